skip_under_check_tool("valgrind", "the model fits are R code, tens of times slower there, and the history tests check the routine they use")

# Events from a known relational event model: each event's sender is drawn
# uniformly from `actors` actors, and its receiver among the others with
# probability proportional to exp(beta * OTP), OTP counting the two-paths
# from sender to receiver in the network of the last `window` events. With
# one event per time unit that network is what memory "window" with
# `window` keeps, and `ties` counts the events of each tie in it.
simulate_two_paths <- function(actors, n, beta, window) {
  ties <- matrix(0L, actors, actors)
  sender <- receiver <- integer(n)
  for (i in seq_len(n)) {
    if (i > window + 1) {
      gone <- i - window - 1
      ties[sender[gone], receiver[gone]] <- ties[sender[gone], receiver[gone]] - 1L
    }
    present <- ties > 0L
    s <- sample.int(actors, 1L)
    otp <- drop(present[s, ] %*% present)
    weight <- exp(beta * otp)
    weight[s] <- 0
    r <- sample.int(actors, 1L, prob = weight)
    sender[i] <- s
    receiver[i] <- r
    ties[s, r] <- ties[s, r] + 1L
  }
  data.frame(sender = sender, receiver = receiver, time = seq_len(n))
}

# Evaluates `code` with survival attached: clogit() calls coxph() by name
# from where it is called.
with_survival <- function(code) {
  if (!"package:survival" %in% search()) {
    suppressPackageStartupMessages(library(survival))
    on.exit(detach("package:survival"))
  }
  code
}

test_that("conditional logistic regression on sampled controls recovers the two-path effect", {
  skip_if_not_installed("survival")
  # 40 actors, 800 events, a window of 200 events and 10 controls per event:
  # OTP then ranges from 0 to about 7 and the standard error is about 0.05.
  # Over 500 seeds the estimate of 0.5 was within both bounds below 99.4% of
  # the time, and the one of 0 had p > 0.01 99.2% of the time.
  set.seed(20261222)
  for (beta in c(0.5, 0)) {
    events <- simulate_two_paths(actors = 40, n = 800, beta = beta, window = 200)
    stats <- triadic_history(events, memory = "window", window = 200, controls = 10,
                             actors = 1:40)
    fit <- with_survival(clogit(observed ~ OTP + strata(event), data = stats))
    estimate <- unname(coef(fit))
    se <- sqrt(vcov(fit)[1, 1])
    if (beta > 0) {
      expect_lt(abs(estimate - beta), 3 * se)
      expect_lt(abs(estimate - beta), 0.25 * beta)
    } else {
      expect_gt(2 * pnorm(-abs(estimate / se)), 0.01)
    }
  }
})

test_that("the four statistics with decay and controls go into clogit as they stand", {
  skip_if_not_installed("survival")
  set.seed(1)
  stats <- triadic_history(team_events$sender, team_events$receiver, team_events$day,
                           memory = "decay", half_life = 7, controls = 10)
  fit <- with_survival(clogit(observed ~ OTP + ITP + OSP + ISP + strata(event), data = stats))
  expect_identical(names(coef(fit)), c("OTP", "ITP", "OSP", "ISP"))
  expect_true(all(is.finite(coef(fit))))
  expect_equal(fit$n, nrow(team_events) * 11)
  expect_equal(fit$nevent, nrow(team_events))
})
