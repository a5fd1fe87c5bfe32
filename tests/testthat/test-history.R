test_that("statistics follow their definitions on small sequences", {
  # Each case gives the arguments of triadic_history() as vectors; every
  # result is compared with the reference, and with `expected`, worked by
  # hand, where given (columns OSP, ISP, ITP, OTP, or 4 per half-life).
  cases <- list(
    # Events 2 and 3 happen at once: 1 -> 3 at time 2 does not see 2 -> 3,
    # the 1 -> 3 at time 3 does and closes the two-path 1 -> 2 -> 3.
    list(name = "events at the same time",
         args = list(sender = c(1, 2, 1, 1), receiver = c(2, 3, 3, 3), time = c(1, 2, 2, 3)),
         expected = list(rep(0L, 4), rep(0L, 4), rep(0L, 4), c(0L, 0L, 0L, 1L))),
    list(name = "all events at one time",
         args = list(sender = c(1, 2, 1), receiver = c(2, 3, 3), time = c(4, 4, 4)),
         expected = rep(list(rep(0L, 3)), 4)),
    # 1 -> 2 leaves the window of 2 before time 5 and comes back at time 6;
    # 2 -> 3 leaves before time 7 and comes back at 7.5.
    list(name = "window drops ties and they come back",
         args = list(sender = c(1, 2, 1, 1, 1, 2, 1), receiver = c(2, 3, 3, 2, 3, 3, 3),
                     time = c(0, 1, 5, 6, 7, 7.5, 8), memory = "window", window = 2),
         expected = list(rep(0L, 7), c(0L, 0L, 0L, 0L, 0L, 1L, 0L), rep(0L, 7),
                         c(0L, 0L, 0L, 0L, 0L, 0L, 1L))),
    # The window's edge is t_i - d <= t_j in double: 0.8 - 0.5 and 1.1 - 0.5
    # are just above 0.3 and 0.6, which fall out, while 10.5 - 0.5 is 10.
    list(name = "window edges in double",
         args = list(sender = c(1, 3, 4, 1, 1, 1, 1, 3, 1), receiver = c(2, 2, 5, 3, 5, 4, 2, 2, 3),
                     time = c(0.3, 0.3, 0.6, 0.8, 1, 1.1, 10, 10, 10.5),
                     memory = "window", window = 0.5),
         expected = list(c(rep(0L, 8), 1L), rep(0L, 9), rep(0L, 9), rep(0L, 9))),
    list(name = "tie partly leaving the window, weights",
         args = list(sender = c(1, 1, 3, 1), receiver = c(2, 2, 2, 3), time = c(0, 3, 3, 4),
                     weight = c(5, 2, 10, 1), memory = "window", window = 2, statistic = "weight"),
         expected = list(c(0, 0, 0, 2), rep(0, 4), rep(0, 4), rep(0, 4))),
    list(name = "weights under full memory",
         args = list(sender = c(1, 1, 3, 2, 1), receiver = c(2, 2, 2, 3, 3), time = 1:5,
                     weight = c(5, 2, 10, 0.25, 1), statistic = "weight"),
         expected = list(c(0, 0, 0, 0, 7), c(0, 0, 0, 0, 0), c(0, 0, 0, 0, 0),
                         c(0, 0, 0, 0, 0.25))),
    # At time 2, 1 -> 2 (weight 2) and 3 -> 2 have decayed over two half-lives.
    list(name = "decay",
         args = list(sender = c(1, 3, 1), receiver = c(2, 2, 3), time = c(0, 0, 2),
                     weight = c(2, 1, 1), memory = "decay", half_life = 1),
         expected = list(c(0, 0, 0.25), rep(0, 3), rep(0, 3), rep(0, 3))),
    list(name = "several half-lives",
         args = list(sender = c(1, 3, 1), receiver = c(2, 2, 3), time = c(0, 0, 2),
                     weight = c(2, 1, 1), memory = "decay", half_life = c(1, 2)),
         expected = list(c(0, 0, 0.25), rep(0, 3), rep(0, 3), rep(0, 3),
                         c(0, 0, 0.5), rep(0, 3), rep(0, 3), rep(0, 3))),
    list(name = "decay over hundreds of half-lives",
         args = list(sender = c(1, 2, 3, 1, 2, 3, 1), receiver = c(2, 3, 1, 3, 1, 2, 2),
                     time = c(0, 100, 200, 300, 300, 700, 1000), weight = c(1e6, 1, 1e-6, 3, 1, 2, 1),
                     memory = "decay", half_life = c(1, 250, 2))),
    list(name = "candidates in any order, with other senders",
         args = list(sender = c(1, 2, 3, 1, 4, 2), receiver = c(2, 3, 1, 3, 2, 4),
                     time = c(1, 2, 3, 4, 5, 6), memory = "window", window = 3),
         candidates = data.frame(event = c(6, 2, 6, 4, 4, 1, 6),
                                 sender = c(2, 1, 3, 4, 1, 3, 1),
                                 receiver = c(4, 3, 2, 1, 3, 2, 3))),
    # Before event 6, x(1, 1) = 6, x(1, 2) = 3, x(2, 2) = 1 and x(3, 3) = 5:
    # the self-loops count as ties out of and into their node, so that
    # OTP(1, 2) = min(x(1, 1), x(1, 2)) + min(x(1, 2), x(2, 2)) = 4.
    list(name = "self-loops",
         args = list(sender = c(2, 1, 1, 1, 3, 3), receiver = c(2, 1, 2, 1, 3, 2),
                     time = 1:6, weight = c(1, 2, 3, 4, 5, 6), statistic = "weight"),
         candidates = data.frame(event = c(3, 6, 6, 6, 5), sender = c(1, 1, 2, 1, 2),
                                 receiver = c(2, 2, 2, 1, 1)),
         expected = list(c(0, 1, 1, 9, 1), c(0, 3, 4, 6, 3), c(0, 0, 1, 6, 4), c(0, 4, 1, 6, 0))),
    # NA is a node: before event 5, NA -> -5, -5 -> 7, NA -> 7 and -5 -> NA.
    list(name = "NA, negative and absent ids",
         args = list(sender = c(NA, -5, NA, -5, 7), receiver = c(-5, 7, 7, NA, NA),
                     time = c(1, 2, 3, 4, 5)),
         candidates = data.frame(event = c(5, 5, 4, 5, 3, 5), sender = c(NA, -5, 99, -5, NA, -5),
                                 receiver = c(-5, NA, 7, 98, NA, -5)),
         expected = list(c(1L, 1L, 0L, 0L, 1L, 2L), c(0L, 0L, 0L, 0L, 0L, 1L),
                         c(0L, 0L, 0L, 0L, 0L, 1L), c(0L, 0L, 0L, 0L, 0L, 1L))),
    # Ids that fill their range are numbered by their offsets: NA and ids
    # just outside the range, named by candidates only, are no nodes.
    list(name = "ids filling their range, NA only among the candidates",
         args = list(sender = c(1, 2, 3, 1, 2), receiver = c(2, 3, 1, 3, 1), time = 1:5),
         candidates = data.frame(event = c(5, 5, 5, 4, 5), sender = c(NA, 0, 1, 4, 2),
                                 receiver = c(3, 1, NA, 2, 3))),
    list(name = "ids filling their range, NA among them",
         args = list(sender = c(1, NA, 3, 1, 2, NA), receiver = c(NA, 3, 1, 3, NA, 2),
                     time = 1:6, weight = c(1, 2, 3, 4, 5, 6), statistic = "weight"),
         candidates = data.frame(event = c(6, 6, 5, 6), sender = c(NA, 1, 2, 4),
                                 receiver = c(3, NA, 1, NA))),
    list(name = "integer times and weights",
         args = list(sender = c(1L, 2L, 1L, 3L), receiver = c(2L, 1L, 3L, 1L), time = c(1L, 1L, 3L, 5L),
                     weight = c(3L, 1L, 2L, 1L), memory = "window", window = 2L, statistic = "weight"))
  )
  for (case in cases) {
    result <- do.call(triadic_history, c(case$args, list(candidates = case$candidates)))
    reference <- do.call(reference_history,
                         do.call(history_arguments, c(case$args, list(candidates = case$candidates))))
    expect_statistics(statistic_columns(result), reference, label = case$name)
    if (!is.null(case$expected)) {
      expect_statistics(statistic_columns(result), case$expected, label = paste(case$name, "by hand"))
    }
    dyads <- case$candidates
    if (is.null(dyads)) {
      n <- length(case$args$sender)
      dyads <- data.frame(event = seq_len(n), sender = case$args$sender, receiver = case$args$receiver)
    }
    expect_identical(result$event, as.integer(dyads$event), label = case$name)
    expect_identical(result$sender, as.integer(dyads$sender), label = case$name)
    expect_identical(result$receiver, as.integer(dyads$receiver), label = case$name)
  }
})

test_that("ties that begin at the scored event's time, or after it, are absent under every memory", {
  # Ties begin at times 1 to 6, several at once, and 1 -> 2 has events at
  # every time up to 4, two of them at time 1: each time's events come
  # before, at and after the scored ones. Weights are powers of two, so
  # that a tie read with an event too many, or too few, is off.
  sender <- c(1, 2, 1, 3, 1, 2, 1, 4, 1, 1, 3, 2, 4, 1, 5, 5, 1)
  receiver <- c(2, 3, 2, 1, 3, 3, 2, 2, 4, 2, 1, 4, 3, 2, 1, 2, 5)
  time <- c(1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 5, 5, 6)
  weight <- 2^(0:16)
  # Every dyad among the five nodes, at the first and the last event of
  # each time from 2 on.
  dyads <- expand.grid(receiver = 1:5, sender = 1:5)
  scored <- c(4, 7, 8, 11, 12, 14, 15, 16, 17)
  candidates <- data.frame(event = rep(scored, each = 25), sender = dyads$sender,
                           receiver = dyads$receiver)
  settings <- list(
    list(memory = "full", statistic = "count"),
    list(memory = "full", statistic = "weight"),
    list(memory = "window", window = 1, statistic = "count"),
    list(memory = "window", window = 2, statistic = "weight"),
    list(memory = "decay", half_life = c(0.5, 3))
  )
  for (setting in settings) {
    label <- paste(setting$memory, setting$statistic)
    arguments <- c(list(sender, receiver, time, weight, candidates = candidates), setting)
    got <- statistic_columns(do.call(triadic_history, arguments))
    routine_arguments <- do.call(history_arguments, arguments)
    rows <- seq_len(nrow(candidates))
    expect_statistics(got, reference_rows(routine_arguments, rows), label = label)
    if (identical(setting$statistic, "count")) {
      expect_identical(got, static_history_counts(routine_arguments, rows), label = label)
    }
  }
})

test_that("the result carries the event, its time, the dyad and whether it was observed", {
  sender <- c(1L, 2L, NA, 1L)
  receiver <- c(2L, 3L, 1L, 3L)
  day <- c(0, 1, 1, 8)
  candidates <- data.frame(event = c(4, 3, 3, 1, 2), sender = c(1, NA, NA, 2, 2),
                           receiver = c(3, 1, NA, 1, 3))
  observed <- c(TRUE, TRUE, FALSE, FALSE, TRUE)
  times <- list(
    double = day,
    integer = as.integer(day),
    Date = as.Date("2024-03-01") + day,
    POSIXct = as.POSIXct("2024-03-01 09:00:00", tz = "Pacific/Auckland") + day * 86400
  )
  for (name in names(times)) {
    time <- times[[name]]
    result <- triadic_history(sender, receiver, time, candidates = candidates)
    expect_identical(names(result),
                     c("event", "time", "sender", "receiver", "observed", "OSP", "ISP", "ITP", "OTP"))
    expect_identical(result$time, time[candidates$event], label = name)
    expect_identical(result$observed, observed, label = name)
    expect_identical(attr(result, "row.names"), 1:5, label = name)
  }
  expect_identical(attr(triadic_history(sender, receiver, times$POSIXct)$time, "tzone"),
                   "Pacific/Auckland")
  # Without candidates every row is its event's own dyad.
  expect_identical(triadic_history(sender, receiver, day)$observed, rep(TRUE, 4))
})

test_that("a window or half-life with a unit is taken in the units of the times", {
  sender <- c(1, 2, 1, 3, 1)
  receiver <- c(2, 3, 3, 2, 3)
  day <- c(0, 1, 3, 6, 10)
  date <- as.Date("2024-01-01") + day
  instant <- as.POSIXct("2024-01-01", tz = "UTC") + day * 86400
  same <- function(result, expected, label) {
    expect_identical(statistic_columns(result), statistic_columns(expected), label = label)
  }
  # Each unit on dates and date-times, against the same events in days.
  by_days <- triadic_history(sender, receiver, day, memory = "window", window = 4)
  windows <- list(as.difftime(96, units = "hours"), as.difftime(4, units = "days"), "4 days",
                  "96 hours", " 5760 mins ", "345600 secs", "0.5 weeks", "4day", "3.456e5 secs")
  for (window in windows) {
    for (time in list(date, instant)) {
      same(triadic_history(sender, receiver, time, memory = "window", window = window), by_days,
           label = paste(class(time)[[1]], format(window)))
    }
  }
  # Bare numbers are days with dates, as date arithmetic has it.
  same(triadic_history(sender, receiver, date, memory = "window", window = 4), by_days, "Date, 4")
  decayed <- triadic_history(sender, receiver, day, memory = "decay", half_life = c(2, 7))
  same(triadic_history(sender, receiver, date, memory = "decay",
                       half_life = as.difftime(c(2, 7), units = "days")), decayed, "Date")
  same(triadic_history(sender, receiver, date, memory = "decay", half_life = c("48 hours", "1 week")),
       decayed, "Date, strings")
  fading <- triadic_history(sender, receiver, instant, memory = "decay",
                            half_life = as.difftime(c(2, 7), units = "days"))
  same(fading, decayed, "POSIXct")
  spelled <- triadic_history(sender, receiver, instant, memory = "decay",
                             half_life = c("2 Days", "1 week"))
  expect_identical(spelled, fading)
  # The names give the half-lives in seconds, the unit of date-times, and in
  # days for dates.
  expect_identical(names(fading)[6:13], c(paste0(c("OSP", "ISP", "ITP", "OTP"), "_h172800"),
                                          paste0(c("OSP", "ISP", "ITP", "OTP"), "_h604800")))
  dated <- triadic_history(sender, receiver, date, memory = "decay", half_life = c("12 hours", "2 weeks"))
  expect_identical(names(dated)[c(6, 10)], c("OSP_h0.5", "OSP_h14"))
})

test_that("half-lives name their columns, a single one leaves the names plain", {
  events <- list(sender = c(1, 3, 1), receiver = c(2, 2, 3), time = c(0, 0, 2), memory = "decay")
  cases <- list(
    list(half_life = 30, names = c("OSP", "ISP", "ITP", "OTP")),
    list(half_life = c(30, 0.5, 1e6, 1/3),
         names = paste0(c("OSP", "ISP", "ITP", "OTP"),
                        rep(c("_h30", "_h0.5", "_h1000000", "_h0.333333333333333"), each = 4))),
    # 15 significant digits, however large or small, and no exponent.
    list(half_life = c(1e15 + 2, 1.23456789012345e17, 2^60, 1e-5, 1.5e-20),
         names = paste0(c("OSP", "ISP", "ITP", "OTP"),
                        rep(c("_h1000000000000000", "_h123456789012345000", "_h1152921504606850000",
                              "_h0.00001", "_h0.000000000000000000015"), each = 4)))
  )
  for (case in cases) {
    result <- do.call(triadic_history, c(events, list(half_life = case$half_life)))
    expect_identical(names(result)[-(1:5)], case$names)
    expect_true(all(vapply(result[-(1:5)], is.double, logical(1))))
  }
})

test_that("event and candidate tables give what the vectors give", {
  sender <- c(1L, 2L, 3L, 1L, 2L)
  receiver <- c(2L, 3L, 1L, 3L, 1L)
  time <- c(1, 2, 2, 4, 5)
  weight <- c(1, 2, 3, 4, 0.5)
  candidates <- data.frame(event = c(5L, 4L, 5L), sender = c(2L, 3L, 1L), receiver = c(1L, 2L, 3L))
  plain <- triadic_history(sender, receiver, time)
  weighed <- triadic_history(sender, receiver, time, weight, statistic = "weight",
                             candidates = candidates)
  cases <- list(
    "data frame, extra columns ignored" = list(
      quote(triadic_history(data.frame(note = "x", time = time, receiver = receiver,
                                       sender = sender))), plain),
    "numeric matrix" = list(quote(triadic_history(cbind(sender, receiver, time))), plain),
    "data frame with weights" = list(
      quote(triadic_history(data.frame(sender, receiver, time, weight), statistic = "weight",
                            candidates = candidates)), weighed),
    # As igraph's as_data_frame(graph, "edges") gives them.
    "edge data frame with a named time column" = list(
      quote(triadic_history(data.frame(from = sender, to = receiver, Time = time, weight),
                            time = "Time", statistic = "weight", candidates = candidates)), weighed),
    "from and to beside sender and receiver" = list(
      quote(triadic_history(data.frame(from = 0, to = 0, sender, receiver, time))), plain),
    "matrix with from and to" = list(quote(triadic_history(cbind(to = receiver, time, from = sender))),
                                     plain),
    "candidate matrix by position" = list(
      quote(triadic_history(sender, receiver, time, weight, statistic = "weight",
                            candidates = unname(as.matrix(candidates)))), weighed),
    "candidate columns by name in any order, doubles" = list(
      quote(triadic_history(sender, receiver, time, weight, statistic = "weight",
                            candidates = data.frame(receiver = c(1, 2, 3), note = "x",
                                                    sender = c(2, 3, 1), event = c(5, 4, 5)))),
      weighed)
  )
  for (name in names(cases)) {
    expect_identical(eval(cases[[name]][[1]]), cases[[name]][[2]], label = name)
  }
})

test_that("counts under full and window memory are triadic_counts() of each history", {
  set.seed(20240611)
  for (run in seq_len(random_trials(300L))) {
    n <- sample(0:40, 1)
    actors <- sample(c(1:15, NA, -3L), sample(2:15, 1))
    sender <- sample(actors, n, replace = TRUE)
    receiver <- sample(actors, n, replace = TRUE)
    # Few distinct times, so that many events share one.
    time <- sort(sample(0:(n %/% 2), n, replace = TRUE)) / 2
    memory <- sample(c("full", "window"), 1)
    window <- if (memory == "window") sample(c(0.5, 1, 2.5, 6), 1)
    if (n > 0 && run %% 2 == 0) {
      m <- sample(1:30, 1)
      event <- sample(n, m, replace = TRUE)
      dyads <- data.frame(event = event, sender = sample(c(actors, 99L), m, replace = TRUE),
                          receiver = sample(c(actors, 99L), m, replace = TRUE))
    } else {
      dyads <- data.frame(event = seq_len(n), sender = sender, receiver = receiver)
    }
    result <- triadic_history(sender, receiver, time, memory = memory, window = window,
                              candidates = if (run %% 2 == 0) dyads)
    expected <- vapply(seq_len(nrow(dyads)), function(k) {
      i <- dyads$event[k]
      past <- time < time[i]
      if (memory == "window") past <- past & time[i] - window <= time
      adjacency <- build_adjacency(sender[past], receiver[past])
      triadic_counts(adjacency, dyads$sender[k], dyads$receiver[k])[1, ]
    }, integer(4))
    expected <- lapply(1:4, function(j) matrix(expected, nrow = 4)[j, ])
    expect_identical(statistic_columns(result), expected, label = sprintf("run %d (%s)", run, memory))
  }
})

test_that("a long sequence of few ties scores every dyad at its last event as its network says", {
  # Many events among few ties: the in-lists fill a small part of the
  # storage the events were sorted in, and its pages past them go back to
  # the system. Every dyad is scored, against the network of the earlier
  # events worked out in R; whole weights keep every sum exact in any
  # order.
  set.seed(71)
  nodes <- 40L
  n <- 60000L
  sender <- sample.int(nodes, n, TRUE)
  receiver <- (sender + sample.int(nodes - 1L, n, TRUE) - 1L) %% nodes + 1L
  weight <- as.double(sample(1:5, n, TRUE))
  dyads <- expand.grid(sender = seq_len(nodes), receiver = seq_len(nodes))
  candidates <- data.frame(event = n, sender = dyads$sender, receiver = dyads$receiver)
  past <- seq_len(n - 1L)
  for (statistic in c("count", "weight")) {
    x <- tapply(weight[past], list(factor(sender[past], seq_len(nodes)),
                                   factor(receiver[past], seq_len(nodes))), sum, default = 0)
    pair <- if (statistic == "count") function(a, b) (a > 0) & (b > 0) else pmin
    s <- dyads$sender
    r <- dyads$receiver
    expected <- list(
      vapply(seq_along(s), function(k) sum(pair(x[s[k], ], x[r[k], ])), 0),
      vapply(seq_along(s), function(k) sum(pair(x[, s[k]], x[, r[k]])), 0),
      vapply(seq_along(s), function(k) sum(pair(x[r[k], ], x[, s[k]])), 0),
      vapply(seq_along(s), function(k) sum(pair(x[s[k], ], x[, r[k]])), 0))
    if (statistic == "count") expected <- lapply(expected, as.integer)
    result <- triadic_history(sender, receiver, seq_len(n),
                              weight = if (statistic == "weight") weight,
                              statistic = statistic, candidates = candidates)
    expect_identical(statistic_columns(result), expected, label = statistic)
  }
})

test_that("counts on a long sequence among thousands of nodes are those of its networks", {
  # Enough events and nodes for the build's sort to take its widest paths
  # (several top digits, items gathered and written a cache line at a
  # time, in parts on several threads): dyads scored at three events, under
  # full memory and a window, against triadic_counts() of the networks of
  # the earlier events.
  set.seed(97)
  n <- 250000L
  nodes <- 5000L
  sender <- sample.int(nodes, n, TRUE)
  receiver <- sample.int(nodes, n, TRUE)
  time <- sort(sample.int(n %/% 2L, n, TRUE))
  scored <- c(n %/% 4L, n %/% 2L, n)
  candidates <- data.frame(event = rep(scored, each = 100),
                           sender = sample(sender, 300, TRUE),
                           receiver = sample(receiver, 300, TRUE))
  window <- n / 10
  for (memory in c("full", "window")) {
    expected <- static_history_counts(
      history_arguments(sender, receiver, time, memory = memory,
                        window = if (memory == "window") window, candidates = candidates),
      seq_len(nrow(candidates)))
    for (threads in c(1L, 3L)) {
      result <- triadic_history(sender, receiver, time, memory = memory,
                                window = if (memory == "window") window,
                                candidates = candidates, threads = threads)
      expect_identical(statistic_columns(result), expected,
                       label = paste(memory, "on", threads, "threads"))
    }
  }
})

test_that("weights under every memory match the reference on random sequences", {
  set.seed(20240612)
  for (run in seq_len(random_trials(150L))) {
    n <- sample(1:40, 1)
    actors <- sample(c(1:10, NA, -3L), sample(2:10, 1))
    sender <- sample(actors, n, replace = TRUE)
    receiver <- sample(actors, n, replace = TRUE)
    time <- sort(sample(0:(n %/% 2), n, replace = TRUE)) / 2
    weight <- 10^runif(n, -3, 3)
    memory <- sample(c("full", "window", "decay"), 1)
    window <- if (memory == "window") sample(c(0.5, 1, 2.5, 6), 1)
    half_life <- if (memory == "decay") sample(c(0.3, 1, 5), sample(1:2, 1))
    m <- sample(1:20, 1)
    dyads <- data.frame(event = sample(n, m, replace = TRUE),
                        sender = sample(c(actors, 99L), m, replace = TRUE),
                        receiver = sample(c(actors, 99L), m, replace = TRUE))
    result <- triadic_history(sender, receiver, time, weight, memory = memory, window = window,
                              half_life = half_life, statistic = "weight", candidates = dyads)
    reference <- reference_history(sender, receiver, time, weight, memory, window, half_life,
                                   "weight", dyads$event, dyads$sender, dyads$receiver)
    expect_statistics(statistic_columns(result), reference, label = sprintf("run %d (%s)", run, memory))
  }
})

test_that("decayed weights stay exact over 10,000 half-lives", {
  # Four actors send every one of the 16 ties (self-loops included) once in
  # each round of 16 events, in a new order each round, one event per time
  # unit. With 25 half-lives per unit the sequence spans 10,000 half-lives,
  # while each tie is renewed often enough that no weight underflows. The
  # weights range over twelve orders of magnitude.
  set.seed(7)
  pairs <- expand.grid(sender = 1:4, receiver = 1:4)
  order <- unlist(lapply(1:25, function(round) sample(16)))
  sender <- pairs$sender[order]
  receiver <- pairs$receiver[order]
  time <- as.double(seq_along(order) - 1)
  weight <- 10^runif(length(order), -6, 6)
  half_life <- c(max(time) / 10000, 40)
  result <- triadic_history(sender, receiver, time, weight, memory = "decay",
                            half_life = half_life)
  reference <- reference_history(sender, receiver, time, weight, "decay", NULL, half_life,
                                 "weight", seq_along(sender), sender, receiver)
  expect_statistics(statistic_columns(result), reference, label = "10,000 half-lives")
  expect_true(all(vapply(reference, function(column) all(is.finite(column)), logical(1))))
})

test_that("decayed weights stay exact across huge gaps and weights from 1e-300 to 1e300", {
  # Each case is compared with the reference within a relative 1e-12, zero
  # exactly where the reference underflows, and with `expected`, worked by
  # hand, where given (OSP, ISP, ITP, OTP, 4 columns per half-life).
  set.seed(8)
  cases <- list(
    # Ties of 1e300 at time 0, read a million half-lives of 1 later: zero,
    # beside the recent ties of 1 -> 4 and 3 -> 4; a half-life of 1e6 keeps
    # half of them.
    list(name = "a million half-lives",
         args = list(sender = c(1, 3, 1, 3, 1), receiver = c(2, 2, 4, 4, 3),
                     time = c(0, 0, 1e6 - 2, 1e6 - 1, 1e6), weight = c(1e300, 1e300, 1, 1, 1),
                     half_life = c(1, 1e6)),
         candidates = data.frame(event = 5, sender = 1, receiver = 3),
         expected = list(0.25, 0, 0, 0,
                         1e300 * 2^-1 + 2^(-2 / 1e6), 0, 0, 0)),
    # Past 1,000 half-lives the factor 2^-gap alone is subnormal, while
    # 1e300 times it is not (OTP, through node 2); 1e-300 over 5 to 21
    # half-lives stays a normal number, over 100 it underflows (OSP,
    # through nodes 5 and 4).
    list(name = "1e300 and 1e-300 past 1,000 half-lives",
         args = list(sender = c(1, 2, 1, 3, 1, 3, 1, 1, 1),
                     receiver = c(2, 3, 4, 4, 5, 5, 3, 3, 3),
                     time = c(0, 0, 900, 950, 1045, 1046, 1050, 1058, 1066),
                     weight = c(1e300, 1e300, 1e-300, 1e-300, 1e-300, 1e-300, 1, 1, 1),
                     half_life = 1),
         candidates = data.frame(event = c(7, 8, 9), sender = 1, receiver = 3),
         expected = list(1e-300 * 2^-c(5, 13, 21), rep(0, 3), rep(0, 3),
                         1e300 * 2^-c(1050, 1058, 1066))),
    # Weights of 1e300 make epochs of one half-life, a hundred and more of
    # them, and ties are renewed after gaps of hundreds of half-lives: the
    # sequence spans under 1,000, so that the reference's factors are
    # normal numbers.
    list(name = "epochs of one half-life",
         args = list(sender = sample(1:4, 200, TRUE), receiver = sample(1:4, 200, TRUE),
                     time = cumsum(c(0, sample(c(rep(0, 5), runif(60, 0, 2)), 199, TRUE))) +
                       c(rep(0, 70), rep(300, 70), rep(750, 60)),
                     weight = sample(c(1e300, 1e150, 1, 1e-5), 200, TRUE),
                     half_life = c(1, 50)))
  )
  for (case in cases) {
    args <- c(case$args, list(memory = "decay", candidates = case$candidates))
    result <- do.call(triadic_history, args)
    reference <- do.call(reference_history, do.call(history_arguments, args))
    expect_statistics(statistic_columns(result), reference, label = case$name, tolerance = 1e-12)
    if (!is.null(case$expected)) {
      expect_statistics(statistic_columns(result), case$expected, label = paste(case$name, "by hand"),
                        tolerance = 1e-12)
    }
  }
  # 1e300 read 1,500 half-lives on is about 2.85e-152, which the reference,
  # taking 2^-1500 first, rounds to zero.
  stats <- triadic_history(c(1, 3, 1), c(2, 2, 3), c(0, 0, 1500), c(1e300, 1e300, 1),
                           memory = "decay", half_life = 1,
                           candidates = data.frame(event = 3, sender = 1, receiver = 3))
  expect_equal(stats$OSP, 1e300 * 2^-750 * 2^-750, tolerance = 1e-12)
})

test_that("weights of very different sizes on one tie stay exact in a window", {
  # The tie 1 -> 2 gets 1e12 at time 0, then 1e-3 at times 5 and 6; the large
  # weight leaves the window of 10 after time 10, the small ones after 15
  # and 16. 3 -> 2 and 2 -> 4 make OSP(1, 3) and OTP(1, 4) equal x(1, 2).
  sender <- c(1, 1, 1, 3, 2, 5, 1, 5, 1)
  receiver <- c(2, 2, 2, 2, 4, 5, 3, 5, 4)
  time <- c(0, 5, 6, 6, 6, 9, 12, 15.5, 16)
  weight <- c(1e12, 1e-3, 1e-3, 1, 1, 1, 1, 1, 1)
  candidates <- data.frame(event = rep(6:9, each = 2), sender = 1, receiver = c(3, 4))
  x12 <- c(1, 1, 2e-3, 2e-3, 1e-3, 1e-3, 1e-3, 1e-3)
  cases <- list(
    weight = list(x12 * c(1, 0), rep(0, 8), rep(0, 8), x12 * c(0, 1)),
    # A tie is present while it has an event in the window, however light.
    count = list(rep(1:0, 4), rep(0L, 8), rep(0L, 8), rep(0:1, 4))
  )
  for (statistic in names(cases)) {
    result <- triadic_history(sender, receiver, time, weight, memory = "window", window = 10,
                              statistic = statistic, candidates = candidates)
    reference <- reference_history(sender, receiver, time, weight, "window", 10, NULL, statistic,
                                   candidates$event, candidates$sender, candidates$receiver)
    expect_statistics(statistic_columns(result), reference, label = statistic)
    expect_statistics(statistic_columns(result), cases[[statistic]], label = paste(statistic, "by hand"))
  }
})

test_that("no events or no candidates give a zero-row data frame with every column", {
  none <- data.frame(event = integer(0), sender = integer(0), receiver = integer(0))
  cases <- list(
    list(call = quote(triadic_history(integer(0), integer(0), double(0))), type = "integer",
         time = double(0), stats = c("OSP", "ISP", "ITP", "OTP")),
    list(call = quote(triadic_history(integer(0), integer(0), as.Date(character(0)),
                                      memory = "decay", half_life = c(1, 3))),
         type = "double", time = as.Date(character(0)),
         stats = paste0(c("OSP", "ISP", "ITP", "OTP"), rep(c("_h1", "_h3"), each = 4))),
    list(call = quote(triadic_history(c(1, 2), c(2, 1), c(1L, 2L), statistic = "weight",
                                      candidates = none)),
         type = "double", time = integer(0), stats = c("OSP", "ISP", "ITP", "OTP")),
    list(call = quote(triadic_history(data.frame(sender = 1, receiver = 2, time = 0),
                                      memory = "window", window = 1, candidates = matrix(1L, 0, 3))),
         type = "integer", time = double(0), stats = c("OSP", "ISP", "ITP", "OTP"))
  )
  for (case in cases) {
    result <- eval(case$call)
    label <- deparse(case$call)[[1]]
    expect_s3_class(result, "data.frame", exact = TRUE)
    expect_identical(nrow(result), 0L, label = label)
    expect_identical(names(result), c("event", "time", "sender", "receiver", "observed", case$stats),
                     label = label)
    expect_identical(result$event, integer(0), label = label)
    expect_identical(result$time, case$time, label = label)
    expect_identical(result$sender, integer(0), label = label)
    expect_identical(result$receiver, integer(0), label = label)
    expect_identical(result$observed, logical(0), label = label)
    for (name in case$stats) expect_type(result[[name]], case$type)
  }
})

test_that("the result works as it stands in a model formula", {
  events <- team_events[team_events$day < 60, ]
  n <- nrow(events)
  # Each event with one dyad that did not happen.
  candidates <- data.frame(event = rep(seq_len(n), 2),
                           sender = rep(events$sender, 2),
                           receiver = c(events$receiver, (events$receiver %% 24) + 1))
  stats <- triadic_history(events$sender, events$receiver, events$day,
                           memory = "window", window = 14, candidates = candidates)
  expect_true(all(vapply(stats[-2], function(column) is.null(attributes(column)), logical(1))))
  fit <- glm(observed ~ OTP + ISP, family = binomial, data = stats)
  expect_identical(names(coef(fit)), c("(Intercept)", "OTP", "ISP"))
  expect_identical(nobs(fit), 2L * n)
})

test_that("bad arguments are refused before the routine runs, with an error naming them", {
  skip_under_check_tool("valgrind", "the checks are R code alone")
  s <- c(1, 2, 1)
  r <- c(2, 3, 3)
  t <- c(1, 2, 3)
  events <- data.frame(sender = s, receiver = r, time = t)
  table_shape <- paste("The event table must have columns named `sender`, `receiver` and `time`,",
                       "or `from`, `to` and `time`; %s missing.")
  candidate_shape <- paste("The candidate table must have exactly three columns or columns named",
                           "`event`, `sender` and `receiver`, not %s.")
  decay_count <- '`statistic = "count"` cannot be used with `memory = "decay"`; use "weight".'
  sort_hint <- "; sort the events in time order, e.g. `events[order(events$time), ]`."
  date <- as.Date("2024-01-01") + t
  instant <- as.POSIXct("2024-01-01", tz = "UTC") + t * 86400
  cases <- list(
    list(quote(triadic_history()), "tazbo_missing_argument", "`sender` is absent but must be supplied."),
    list(quote(triadic_history(s)), "tazbo_missing_argument", "`receiver` is absent but must be supplied."),
    list(quote(triadic_history(s, r)), "tazbo_missing_argument", "`time` is absent but must be supplied."),
    list(quote(triadic_history(s, r[1:2], t)), "tazbo_length_mismatch",
         "`receiver` must have the same length as `sender`."),
    list(quote(triadic_history(s, r, t[1:2])), "tazbo_length_mismatch",
         "`time` must have the same length as `sender`."),
    list(quote(triadic_history(s, r, t, weight = 1)), "tazbo_length_mismatch",
         "`weight` must have the same length as `sender`."),
    list(quote(triadic_history(c(1, 2.5, 3), r, t)), "tazbo_invalid_ids",
         "`sender` must hold whole numbers; element 2 is 2.5."),
    list(quote(triadic_history(s, c("2", "3", "3"), t)), "tazbo_invalid_ids",
         "`receiver` must be an integer vector, not a character vector."),
    # Times.
    list(quote(triadic_history(1:7, 1:7, c(0, 1, 1, 2, 3, 3, 2.5))), "tazbo_invalid_time",
         paste0("`time` must be in non-decreasing order; element 7 (2.5) comes after 3", sort_hint)),
    list(quote(triadic_history(s, r, as.Date("2024-01-10") - 0:2)), "tazbo_invalid_time",
         paste0("`time` must be in non-decreasing order; element 2 (2024-01-09) comes after 2024-01-10",
                sort_hint)),
    # Date-times as R prints them, with fractions of seconds where they tell
    # two apart.
    list(quote(triadic_history(s, r, as.POSIXct("2024-03-01 08:00", tz = "Pacific/Auckland") + c(0, 7200, 3600))),
         "tazbo_invalid_time",
         paste0("`time` must be in non-decreasing order; element 3 (2024-03-01 09:00:00 NZDT) comes after ",
                "2024-03-01 10:00:00 NZDT", sort_hint)),
    list(quote(triadic_history(s, r, as.POSIXct("2024-03-01", tz = "UTC") + c(0, 0.75, 0.5))),
         "tazbo_invalid_time",
         paste0("`time` must be in non-decreasing order; element 3 (2024-03-01 00:00:00.50 UTC) comes after ",
                "2024-03-01 00:00:00.75 UTC", sort_hint)),
    list(quote(triadic_history(s, r, c(1, 1 + 2^-40, 1))), "tazbo_invalid_time",
         paste0("`time` must be in non-decreasing order; element 3 (1) comes after 1.0000000000009095",
                sort_hint)),
    list(quote(triadic_history(s, r, c(1, NA, 3))), "tazbo_invalid_time",
         "`time` must hold finite numbers; element 2 is NA."),
    list(quote(triadic_history(s, r, c(1, 2, NaN))), "tazbo_invalid_time",
         "`time` must hold finite numbers; element 3 is NaN."),
    list(quote(triadic_history(s, r, c(-Inf, 2, 3))), "tazbo_invalid_time",
         "`time` must hold finite numbers; element 1 is -Inf."),
    list(quote(triadic_history(s, r, c(1L, NA, 3L))), "tazbo_invalid_time",
         "`time` must hold finite numbers; element 2 is NA."),
    list(quote(triadic_history(s, r, c("1", "2", "3"))), "tazbo_invalid_time",
         "`time` must be a numeric, Date or POSIXct vector, not a character vector."),
    list(quote(triadic_history(s, r, factor(t))), "tazbo_invalid_time",
         "`time` must be a numeric, Date or POSIXct vector, not a factor."),
    list(quote(triadic_history(s, r, as.difftime(t, units = "days"))), "tazbo_invalid_time",
         "`time` must be a numeric, Date or POSIXct vector, not an object of class `difftime`."),
    list(quote(triadic_history(s, r, c(TRUE, TRUE, FALSE))), "tazbo_invalid_time",
         "`time` must be a numeric, Date or POSIXct vector, not a logical vector."),
    list(quote(triadic_history(s, r, as.POSIXlt(as.POSIXct(t, origin = "1970-01-01")))),
         "tazbo_invalid_time",
         "`time` must be a numeric, Date or POSIXct vector, not an object of class `POSIXlt`."),
    # Weights.
    list(quote(triadic_history(s, r, t, c(1, 0, 2))), "tazbo_invalid_weight",
         "`weight` must hold positive finite numbers; element 2 is 0."),
    list(quote(triadic_history(s, r, t, c(1, 2, -0.5))), "tazbo_invalid_weight",
         "`weight` must hold positive finite numbers; element 3 is -0.5."),
    list(quote(triadic_history(s, r, t, c(NA, 2, 1))), "tazbo_invalid_weight",
         "`weight` must hold positive finite numbers; element 1 is NA."),
    list(quote(triadic_history(s, r, t, c(1, Inf, 1))), "tazbo_invalid_weight",
         "`weight` must hold positive finite numbers; element 2 is Inf."),
    list(quote(triadic_history(s, r, t, c("1", "2", "3"))), "tazbo_invalid_weight",
         "`weight` must be a numeric vector, not a character vector."),
    list(quote(triadic_history(s, r, t, c(TRUE, TRUE, TRUE))), "tazbo_invalid_weight",
         "`weight` must be a numeric vector, not a logical vector."),
    # Memory, window, half-life and statistic.
    list(quote(triadic_history(s, r, t, memory = "sliding")), "tazbo_invalid_argument",
         '`memory` must be one of "full", "window" or "decay", not "sliding".'),
    list(quote(triadic_history(s, r, t, memory = "win", window = 1)), "tazbo_invalid_argument",
         '`memory` must be one of "full", "window" or "decay", not "win".'),
    list(quote(triadic_history(s, r, t, memory = c("window", "decay"))), "tazbo_invalid_argument",
         '`memory` must be one of "full", "window" or "decay", not a character vector of length 2.'),
    list(quote(triadic_history(s, r, t, memory = 2)), "tazbo_invalid_argument",
         '`memory` must be one of "full", "window" or "decay", not a double vector.'),
    list(quote(triadic_history(s, r, t, statistic = "sum")), "tazbo_invalid_argument",
         '`statistic` must be one of "count" or "weight", not "sum".'),
    # Its default is NULL: every choice at once is no default.
    list(quote(triadic_history(s, r, t, statistic = c("count", "weight"))), "tazbo_invalid_argument",
         '`statistic` must be one of "count" or "weight", not a character vector of length 2.'),
    list(quote(triadic_history(s, r, t, memory = "decay", half_life = 1, statistic = "count")),
         "tazbo_invalid_argument", decay_count),
    list(quote(triadic_history(s, r, t, memory = "window")), "tazbo_invalid_argument",
         '`window` must be supplied when `memory` is "window".'),
    list(quote(triadic_history(s, r, t, window = 2)), "tazbo_invalid_argument",
         '`window` must not be supplied unless `memory` is "window".'),
    list(quote(triadic_history(s, r, t, memory = "decay", half_life = 1, window = 2)),
         "tazbo_invalid_argument", '`window` must not be supplied unless `memory` is "window".'),
    list(quote(triadic_history(s, r, t, memory = "window", window = c(1, 2))),
         "tazbo_invalid_argument", "`window` must have length 1, not 2."),
    list(quote(triadic_history(s, r, t, memory = "window", window = 0)),
         "tazbo_invalid_argument", "`window` must hold positive finite numbers; element 1 is 0."),
    list(quote(triadic_history(s, r, t, memory = "window", window = Inf)),
         "tazbo_invalid_argument", "`window` must hold positive finite numbers; element 1 is Inf."),
    list(quote(triadic_history(s, r, t, memory = "window", window = "7")),
         "tazbo_invalid_argument",
         '`window` is a string ("7") but `time` holds plain numbers; give it as a number in the units of `time`.'),
    list(quote(triadic_history(s, r, t, memory = "decay", half_life = c("2 days", "3 days"))),
         "tazbo_invalid_argument",
         '`half_life` is a string ("2 days") but `time` holds plain numbers; give it as a number in the units of `time`.'),
    # Durations of date-times need a unit; strings must hold one.
    list(quote(triadic_history(s, r, instant, memory = "decay", half_life = c(30, 7))),
         "tazbo_invalid_argument",
         paste('`half_life` is a bare number but `time` holds date-times; give a unit, as in "30 days"',
               'or as.difftime(30, units = "days").')),
    list(quote(triadic_history(s, r, instant, memory = "window", window = -2L)),
         "tazbo_invalid_argument",
         paste('`window` is a bare number but `time` holds date-times; give a unit, as in "30 days"',
               'or as.difftime(30, units = "days").')),
    list(quote(triadic_history(s, r, instant, memory = "window", window = "7")), "tazbo_invalid_argument",
         paste('`window` must hold a number and a unit (secs, mins, hours, days or weeks), as in "30 days";',
               'element 1 is "7".')),
    list(quote(triadic_history(s, r, instant, memory = "decay", half_life = c("2 days", "3 months"))),
         "tazbo_invalid_argument",
         paste('`half_life` must hold a number and a unit (secs, mins, hours, days or weeks), as in "30 days";',
               'element 2 is "3 months".')),
    list(quote(triadic_history(s, r, instant, memory = "decay", half_life = c("-2 days", NA))),
         "tazbo_invalid_argument",
         paste('`half_life` must hold a number and a unit (secs, mins, hours, days or weeks), as in "30 days";',
               'element 1 is "-2 days".')),
    list(quote(triadic_history(s, r, instant, memory = "decay", half_life = c("2 days", NA))),
         "tazbo_invalid_argument",
         paste('`half_life` must hold a number and a unit (secs, mins, hours, days or weeks), as in "30 days";',
               'element 2 is NA.')),
    list(quote(triadic_history(s, r, instant, memory = "window", window = "0 hours")), "tazbo_invalid_argument",
         "`window` must hold positive finite numbers; element 1 is 0."),
    list(quote(triadic_history(s, r, date, memory = "decay", half_life = c("2 days", "48 hours"))),
         "tazbo_invalid_argument", "`half_life` must hold distinct values; element 2 (2) repeats element 1."),
    list(quote(triadic_history(s, r, t, memory = "window", window = as.difftime(1, units = "days"))),
         "tazbo_invalid_argument",
         "`window` cannot be a difftime when `time` holds plain numbers; give it in the units of `time`."),
    list(quote(triadic_history(s, r, t, memory = "decay")), "tazbo_invalid_argument",
         '`half_life` must be supplied when `memory` is "decay".'),
    list(quote(triadic_history(s, r, t, memory = "window", window = 1, half_life = 2)),
         "tazbo_invalid_argument", '`half_life` must not be supplied unless `memory` is "decay".'),
    list(quote(triadic_history(s, r, t, half_life = 2)), "tazbo_invalid_argument",
         '`half_life` must not be supplied unless `memory` is "decay".'),
    list(quote(triadic_history(s, r, t, memory = "decay", half_life = numeric(0))),
         "tazbo_invalid_argument", "`half_life` must hold at least one number."),
    list(quote(triadic_history(s, r, t, memory = "decay", half_life = c(2, 5, NA))),
         "tazbo_invalid_argument", "`half_life` must hold positive finite numbers; element 3 is NA."),
    list(quote(triadic_history(s, r, t, memory = "decay", half_life = c(2, -1))),
         "tazbo_invalid_argument", "`half_life` must hold positive finite numbers; element 2 is -1."),
    list(quote(triadic_history(s, r, t, memory = "decay", half_life = c(30, 7, 30))),
         "tazbo_invalid_argument", "`half_life` must hold distinct values; element 3 (30) repeats element 1."),
    # Values that would give the same column names count as repeats too.
    list(quote(triadic_history(s, r, t, memory = "decay", half_life = c(0.1, 0.1 + 1e-17 * 2))),
         "tazbo_invalid_argument", "`half_life` must hold distinct values; element 2 (0.1) repeats element 1."),
    list(quote(triadic_history(s, r, t, memory = "decay", half_life = c(3, 1e15 + 2, 1e15))),
         "tazbo_invalid_argument",
         "`half_life` must hold distinct values; element 3 (1000000000000000) repeats element 2."),
    list(quote(triadic_history(s, r, t, memory = "decay", half_life = TRUE)),
         "tazbo_invalid_argument",
         '`half_life` must be a number, a difftime or a string such as "30 days", not a logical vector.'),
    # Event tables.
    list(quote(triadic_history(events, r)), "tazbo_invalid_events",
         "`receiver` must not be supplied when `sender` is an event table."),
    list(quote(triadic_history(events, time = t)), "tazbo_invalid_events",
         "`time` must be a column name when `sender` is an event table, not a double vector."),
    list(quote(triadic_history(events, time = "Time")), "tazbo_invalid_events",
         "The event table has no column named `Time`, which `time` names."),
    list(quote(triadic_history(data.frame(from = s, receiver = r, time = t))), "tazbo_invalid_events",
         sprintf(table_shape, "`sender` is")),
    list(quote(triadic_history(data.frame(from = s, Time = t), time = "Time")), "tazbo_invalid_events",
         paste("The event table must have columns named `sender`, `receiver` and `Time`,",
               "or `from`, `to` and `Time`; `to` is missing.")),
    list(quote(triadic_history(data.frame(from = s, to = r, day = c(3, 1, 2)), time = "day")),
         "tazbo_invalid_time",
         paste("Column `day` of the event table must be in non-decreasing order; element 2 (1) comes",
               "after 3; sort the events in time order, e.g. `events[order(events$day), ]`.")),
    list(quote(triadic_history(events, weight = c(1, 1, 1))), "tazbo_invalid_events",
         "`weight` must not be supplied when `sender` is an event table."),
    list(quote(triadic_history(events[c("sender", "receiver")])), "tazbo_invalid_events",
         sprintf(table_shape, "`time` is")),
    list(quote(triadic_history(cbind(s, r, t))), "tazbo_invalid_events",
         sprintf(table_shape, "`sender`, `receiver` and `time` are")),
    list(quote(triadic_history(data.frame(sender = s, time = t))), "tazbo_invalid_events",
         sprintf(table_shape, "`receiver` is")),
    list(quote(triadic_history(data.frame(sender = s, receiver = r, time = c(3, 1, 2)))),
         "tazbo_invalid_time",
         paste0("Column `time` of the event table must be in non-decreasing order; element 2 (1) comes after 3",
                sort_hint)),
    list(quote(triadic_history(data.frame(events, weight = c(1, -1, 1)))), "tazbo_invalid_weight",
         "Column `weight` of the event table must hold positive finite numbers; element 2 is -1."),
    list(quote(triadic_history(data.frame(sender = factor(s), receiver = r, time = t))),
         "tazbo_invalid_ids", "Column `sender` of the event table must be an integer vector, not a factor."),
    # Candidates.
    list(quote(triadic_history(s, r, t, candidates = data.frame(event = c(1, 4), sender = 1, receiver = 2))),
         "tazbo_invalid_candidates",
         "Column `event` of the candidate table must hold event positions from 1 to 3; element 2 is 4."),
    list(quote(triadic_history(s, r, t, candidates = cbind(c(1, 0), 1, 2))),
         "tazbo_invalid_candidates",
         "Column 1 of the candidate table must hold event positions from 1 to 3; element 2 is 0."),
    list(quote(triadic_history(s, r, t, candidates = cbind(c(1, 2.5), 1, 2))),
         "tazbo_invalid_candidates",
         "Column 1 of the candidate table must hold event positions from 1 to 3; element 2 is 2.5."),
    list(quote(triadic_history(s, r, t, candidates = cbind(c(NA, 1), 1, 2))),
         "tazbo_invalid_candidates",
         "Column 1 of the candidate table must hold event positions from 1 to 3; element 1 is NA."),
    list(quote(triadic_history(integer(0), integer(0), double(0), candidates = cbind(1, 1, 2))),
         "tazbo_invalid_candidates",
         "Column 1 of the candidate table must hold event positions, but there are no events; element 1 is 1."),
    list(quote(triadic_history(s, r, t, candidates = data.frame(event = "1", sender = 1, receiver = 2))),
         "tazbo_invalid_candidates",
         "Column `event` of the candidate table must hold event positions, not a character vector."),
    list(quote(triadic_history(s, r, t, candidates = c(1, 1, 2))), "tazbo_invalid_candidates",
         "`candidates` must be a data frame or matrix, not a double vector."),
    list(quote(triadic_history(s, r, t, candidates = cbind(1, 2))), "tazbo_invalid_candidates",
         sprintf(candidate_shape, "2 columns")),
    list(quote(triadic_history(s, r, t, candidates = data.frame(event = 1, from = 1, to = 2))),
         "tazbo_invalid_candidates",
         "The candidate table has a column named `event` but none named `sender` or `receiver`."),
    list(quote(triadic_history(s, r, t, candidates = data.frame(event = 1, sender = 1, to = 2, x = 0))),
         "tazbo_invalid_candidates",
         "The candidate table has a column named `event` and a column named `sender` but none named `receiver`."),
    list(quote(triadic_history(s, r, t, candidates = data.frame(event = 1, sender = 1.5, receiver = 2))),
         "tazbo_invalid_ids", "Column `sender` of the candidate table must hold whole numbers; element 1 is 1.5.")
  )
  for (case in cases) {
    got <- collect_warnings(cnd <- expect_error(eval(case[[1]]), class = case[[2]]))
    expect_identical(class(cnd), c(case[[2]], "tazbo_error", "error", "condition"))
    expect_identical(conditionMessage(cnd), case[[3]])
    expect_identical(conditionCall(cnd), case[[1]])
    expect_identical(got$warnings, character(0))
  }
  # The session goes on as before.
  result <- triadic_history(s, r, t)
  expect_identical(result$OTP, c(0L, 0L, 1L))
})

# Found by fuzzing the history engine (tools/fuzz.sh). A decayed tie of a
# very large weight read as Inf: its value was kept scaled up by up to 2^64
# half-lives' worth and overflowed, where the weight itself, 1e300 halved,
# is an ordinary double.
test_that("decayed weights near the top of the double range stay finite", {
  stats <- triadic_history(c(1, 2, 2), c(2, 3, 2), c(1, 41, 42),
                           weight = c(7, 1e300, 2), memory = "decay", half_life = 1,
                           candidates = data.frame(event = 3L, sender = 2L, receiver = 2L))
  expect_equal(stats$OSP, 1e300 / 2, tolerance = 1e-12)
  expect_equal(stats$ISP, 7 * 2^-41, tolerance = 1e-12)
  expect_identical(c(stats$ITP, stats$OTP), c(0, 0))
})
