skip_under_check_tool("valgrind", "the model fits are R code, tens of times slower there, and the history tests check the routine they use")

# Events from a known relational event model: each event's sender is drawn
# uniformly from `actors` actors, and its receiver among the others with
# probability proportional to exp(beta[["inertia"]] * inertia +
# beta[["reciprocity"]] * reciprocity + beta[["OTP"]] * OTP), effects left
# out of `beta` being 0: inertia and reciprocity whether the tie from sender
# to receiver or back is present, OTP the number of two-paths from sender
# to receiver, in the network of the last `window` events. With one event
# per time unit that network is what memory "window" with `window` keeps,
# and `ties` counts the events of each tie in it.
simulate_events <- function(actors, n, beta, window) {
  effect <- function(name) if (name %in% names(beta)) beta[[name]] else 0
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
    weight <- exp(effect("inertia") * present[s, ] + effect("reciprocity") * present[, s] +
                    effect("OTP") * otp)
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
    events <- simulate_events(actors = 40, n = 800, beta = c(OTP = beta), window = 200)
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

test_that("inertia, reciprocity and two-paths are recovered beside a statistic without effect", {
  skip_if_not_installed("survival")
  # 30 actors, 2000 events, a window of 150 events and 10 controls per
  # event: the standard errors are about 0.054 (inertia), 0.057
  # (reciprocity), 0.033 (OTP) and 0.035 (ISP). Over 300 seeds every
  # estimate was within 3 standard errors of its effect 98.3% of the time.
  set.seed(20261220)
  beta <- c(inertia = 1, reciprocity = 0.7, OTP = 0.3, ISP = 0)
  events <- simulate_events(actors = 30, n = 2000, beta = beta, window = 150)
  stats <- event_statistics(events, memory = "window", window = 150, statistics = names(beta),
                            controls = 10, actors = 1:30)
  fit <- with_survival(clogit(observed ~ inertia + reciprocity + OTP + ISP + strata(event),
                              data = stats))
  z <- (coef(fit) - beta) / sqrt(diag(vcov(fit)))
  expect_true(all(abs(z) < 3), label = paste(sprintf("%s: %.3f (z = %.2f)", names(beta), coef(fit), z),
                                             collapse = ", "))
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
