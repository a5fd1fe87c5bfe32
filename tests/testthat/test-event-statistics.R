# A hand-made sequence: events 1 and 2 at time 1, events 4 and 5 at time 3.
# Before event 6 the ties are x(1, 2) = 2 + 0.5, x(2, 1) = 1, x(1, 3) = 4
# and x(3, 1) = 1.
hand <- list(sender = c(1, 2, 1, 3, 1, 2), receiver = c(2, 1, 3, 1, 2, 3),
             time = c(1, 1, 2, 3, 3, 5), weight = c(2, 1, 4, 1, 0.5, 1))
hand_candidates <- data.frame(event = c(6, 6, 6, 6, 6, 6, 6, 6, 6, 5, 4, 3, 1),
                              sender = c(1, 1, 2, 2, 3, 3, 3, 1, 9, 1, 3, 1, 1),
                              receiver = c(2, 3, 1, 3, 1, 2, 4, 1, 1, 2, 1, 3, 2))

test_that("tie statistics and recency follow their definitions on a hand-made sequence", {
  # Rows: the dyads (1, 2), the self-loop (1, 1) and (9, 1), 9 absent from
  # the sequence, all at event 6. Columns: inertia, reciprocity, sender_out,
  # sender_in, receiver_out, receiver_in, recency_send, recency_receive.
  # 1 last sent to 2 at time 3 and to 3 at time 2; 3 wrote to 1 after 2 did.
  decayed <- 0.75 + 4 * 2^-1.5
  cases <- list(
    list(name = "full, weights", args = list(measure = "weight"),
         expected = rbind(c(2.5, 1, 6.5, 2, 1, 2.5, 1, 0.5), c(0, 0, 6.5, 2, 6.5, 2, 0, 0),
                          c(0, 0, 0, 0, 6.5, 2, 0, 0))),
    list(name = "full, counts", args = list(),
         expected = rbind(c(1, 1, 2, 2, 1, 1, 1, 0.5), c(0, 0, 2, 2, 2, 2, 0, 0),
                          c(0, 0, 0, 0, 2, 2, 0, 0))),
    # The window keeps events 4 and 5 only: 3 -> 1 and 1 -> 2 (0.5).
    list(name = "window, weights", args = list(memory = "window", window = 2.5, measure = "weight"),
         expected = rbind(c(0.5, 0, 0.5, 1, 0, 0.5, 1, 0), c(0, 0, 0.5, 1, 0.5, 1, 0, 0),
                          c(0, 0, 0, 0, 0.5, 1, 0, 0))),
    # Recency reads every earlier event under decay.
    list(name = "decay", args = list(memory = "decay", half_life = 2),
         expected = rbind(c(0.75, 0.25, decayed, 0.75, 0.25, 0.75, 1, 0.5),
                          c(0, 0, decayed, 0.75, decayed, 0.75, 0, 0),
                          c(0, 0, 0, 0, decayed, 0.75, 0, 0)))
  )
  statistics <- c(tie_statistic_names, recency_names)
  for (case in cases) {
    args <- c(hand, case$args, list(statistics = statistics, candidates = hand_candidates))
    result <- do.call(event_statistics, args)
    expect_equal(unname(as.matrix(result[c(1, 8, 9), statistics])), case$expected,
                 label = case$name)
    reference <- do.call(reference_statistics, args)
    expect_reference(result, reference, exact = c("inertia", "reciprocity"), label = case$name)
  }

  # Equal latest times share the better rank: before event 7, 1 wrote to 2
  # and 3 at time 2, to 4 before; 3 and 2 wrote to 1 at time 2.5, 4 after.
  result <- event_statistics(c(1, 1, 1, 3, 2, 4, 1), c(4, 2, 3, 1, 1, 1, 1),
                             c(1, 2, 2, 2.5, 2.5, 3, 4), statistics = recency_names,
                             candidates = data.frame(event = 7, sender = c(1, 1, 1, 1, 4),
                                                     receiver = c(4, 2, 3, 5, 1)))
  expect_identical(result$recency_send, c(1 / 3, 1, 1, 0, 1))
  expect_identical(result$recency_receive, c(1, 0.5, 0.5, 0, 1))
})

test_that("recency ranks a sender's many partners whose ties go on after the scored event", {
  # Node 1 has 40 partners in each direction, each tie with events all
  # through the sequence, so that at each scored event most of its ties
  # must be searched for their last event before it: more than one batch
  # of searches. Times repeat, so that some latest events tie, and events
  # 200 to 449 share one time, so that the latest events of many partners
  # lie in one long run of equal times that ends right before the events
  # at event 451's time.
  set.seed(21)
  n <- 600
  partner <- sample(2:41, n, TRUE)
  outgoing <- runif(n) < 0.5
  sender <- ifelse(outgoing, 1L, partner)
  receiver <- ifelse(outgoing, partner, 1L)
  time <- sort(sample(0:300, n, TRUE))
  time[200:449] <- time[200]
  scored <- c(150, 300, 451, 599)
  candidates <- data.frame(event = rep(scored, each = 40), sender = 1L,
                           receiver = rep(2:41, length(scored)))
  memories <- list(list(memory = "full"), list(memory = "decay", half_life = 20))
  for (memory in memories) {
    args <- c(list(sender, receiver, time, statistics = recency_names,
                   candidates = candidates), memory)
    expect_reference_on(args, recency_names, label = memory$memory)
  }
})

test_that("participation shifts follow the last event of the latest earlier time, whatever the memory", {
  # Event 6 follows event 5 (1 -> 2), the later of the two at time 3; events
  # 4 and 5 both follow event 3 (1 -> 3), event 3 follows event 2 (2 -> 1),
  # and events 1 and 2 have none. (1, 2) after 1 -> 2 and (1, 1) after
  # 1 -> 2 are no shift at all.
  expected <- rbind(
    c(0, 0, 0, 0, 0, 0), c(0, 0, 0, 0, 1, 0), c(1, 0, 0, 0, 0, 0), c(0, 1, 0, 0, 0, 0),
    c(0, 0, 1, 0, 0, 0), c(0, 0, 0, 1, 0, 0), c(0, 0, 0, 0, 0, 1), c(0, 0, 0, 0, 0, 0),
    c(0, 0, 1, 0, 0, 0), c(0, 0, 0, 0, 1, 0), c(1, 0, 0, 0, 0, 0), c(0, 1, 0, 0, 0, 0),
    c(0, 0, 0, 0, 0, 0)
  )
  storage.mode(expected) <- "integer"
  # The window of 0.5 holds no event before event 6; the shifts do not care.
  memories <- list(list(), list(memory = "window", window = 0.5),
                   list(memory = "decay", half_life = c(1, 4)))
  for (memory in memories) {
    result <- do.call(event_statistics, c(hand, memory, list(statistics = shift_names,
                                                              candidates = hand_candidates)))
    expect_identical(unname(as.matrix(result[shift_names])), expected)
  }
})

test_that("every statistic matches the reference on random sequences", {
  set.seed(20261220)
  for (run in seq_len(random_trials(100L))) {
    n <- sample(1:25, 1)
    actors <- sample(c(1:8, NA, -3L), sample(2:8, 1))
    sender <- sample(actors, n, replace = TRUE)
    receiver <- sample(actors, n, replace = TRUE)
    # Many events share a time; some draws give self-loops.
    time <- sort(sample(0:(n %/% 2), n, replace = TRUE)) / 2
    weight <- if (run %% 4 != 0) 10^runif(n, -3, 3)
    memory <- sample(c("full", "window", "decay"), 1)
    window <- if (memory == "window") sample(c(0.5, 1, 2.5, 6), 1)
    half_life <- if (memory == "decay") sample(c(0.3, 1, 5), sample(1:3, 1))
    measure <- if (memory == "decay") sample(list(NULL, "weight"), 1)[[1]] else
      sample(list(NULL, "count", "weight"), 1)[[1]]
    statistics <- sample(all_statistic_names, sample(1:18, 1))
    m <- sample(1:15, 1)
    candidates <- data.frame(event = sample(n, m, replace = TRUE),
                             sender = sample(c(actors, 99L), m, replace = TRUE),
                             receiver = sample(c(actors, 99L), m, replace = TRUE))
    args <- list(sender, receiver, time, weight, memory = memory, window = window,
                 half_life = half_life, measure = measure, statistics = statistics,
                 candidates = candidates)
    exact <- if (memory != "decay") c("inertia", "reciprocity")
    expect_reference_on(args, exact,
                        label = sprintf("run %d (%s, %s)", run, memory,
                                        if (is.null(measure)) "default measure" else measure))
  }
})

test_that("tie and degree weights of sixteen orders of magnitude stay exact in every memory", {
  # Weights of 1e-4, 1 and 1e12 on five nodes: a window or decay that
  # subtracted the heavy events from a running sum would leave the light
  # ones far off.
  set.seed(3)
  n <- 300
  sender <- sample(1:5, n, TRUE)
  receiver <- sample(1:5, n, TRUE)
  time <- sort(sample(0:150, n, TRUE))
  weight <- 10^sample(c(-4, 0, 12), n, TRUE, prob = c(0.6, 0.3, 0.1))
  scored <- seq(1, n, by = 7)
  candidates <- data.frame(event = rep(scored, each = 2),
                           sender = sample(1:5, 2 * length(scored), TRUE),
                           receiver = sample(1:6, 2 * length(scored), TRUE))
  statistics <- c(tie_statistic_names, triad_names)
  memories <- list(list(memory = "full"), list(memory = "window", window = 6),
                   list(memory = "decay", half_life = c(0.5, 3)))
  for (memory in memories) {
    args <- c(list(sender, receiver, time, weight, statistics = statistics, measure = "weight",
                   candidates = candidates), memory)
    exact <- if (memory$memory != "decay") c("inertia", "reciprocity")
    expect_reference_on(args, exact, label = memory$memory)
  }
})

test_that("degrees of busy nodes among many more follow their events in every direction", {
  # More nodes than events, so that the sort of the events by node takes
  # two passes, and a few hubs with hundreds of events each way, whose
  # totals are read at many points, some after runs of events at one time.
  set.seed(57)
  n <- 6000L
  hubs <- 1:4
  pick <- function() ifelse(runif(n) < 0.3, sample(hubs, n, TRUE), sample.int(20000L, n, TRUE))
  sender <- pick()
  receiver <- pick()
  time <- sort(sample.int(n %/% 4L, n, TRUE))
  weight <- sample(1:5, n, TRUE)
  scored <- sort(sample.int(n, 150L))
  candidates <- data.frame(event = rep(scored, each = 2),
                           sender = c(rbind(sender[scored], sample(hubs, 150L, TRUE))),
                           receiver = c(rbind(sample(hubs, 150L, TRUE), receiver[scored])))
  half_life <- 700
  before <- lapply(candidates$event, function(i) which(time < time[i]))
  degree <- function(node, side, partner, total) {
    mapply(function(v, earlier, i) {
      own <- earlier[side[earlier] == v]
      total(own, partner[own], time[i])
    }, node, before, candidates$event)
  }
  totals <- list(
    count = function(own, partners, t) length(unique(partners)),
    weight = function(own, partners, t) sum(weight[own]),
    decay = function(own, partners, t) sum(weight[own] * 2^(-(t - time[own]) / half_life))
  )
  degree_names <- c("sender_out", "sender_in", "receiver_out", "receiver_in")
  for (measure in names(totals)) {
    total <- totals[[measure]]
    expected <- list(
      sender_out = degree(candidates$sender, sender, receiver, total),
      sender_in = degree(candidates$sender, receiver, sender, total),
      receiver_out = degree(candidates$receiver, sender, receiver, total),
      receiver_in = degree(candidates$receiver, receiver, sender, total)
    )
    # Counts read a receiver's degrees in the scans of the triads when those
    # are asked too, else on their own.
    for (statistics in list(degree_names, c(degree_names, "OTP"))) {
      args <- list(sender, receiver, time, weight,
                   memory = if (measure == "decay") "decay" else "full",
                   half_life = if (measure == "decay") half_life,
                   measure = if (measure == "count") "count" else "weight",
                   statistics = statistics, candidates = candidates)
      scores <- do.call(event_statistics, args)
      label <- paste(measure, length(statistics), "statistics,")
      for (column in names(expected)) {
        got <- scores[[column]]
        if (measure == "decay") {
          expect_equal(got, expected[[column]], tolerance = 1e-12,
                       label = paste(label, column))
        } else {
          expect_identical(as.double(got), as.double(expected[[column]]),
                           label = paste(label, column))
        }
      }
    }
  }
})

test_that("degrees at tens of thousands of points land in their candidates' rows", {
  # More candidates than the degrees' points are gathered in one part, and
  # enough events for the pass through them to be split among threads,
  # given out of event order, some of ids the sequence lacks, some at its
  # first time, which have no history, and some of other senders, which
  # fall between a sender's candidates of an event: each row's degrees
  # against sums of the node's earlier events in R (whole weights, so full
  # memory is exact).
  set.seed(58)
  n <- 150000L
  sender <- sample.int(40L, n, TRUE)
  receiver <- sample.int(40L, n, TRUE)
  time <- sort(sample.int(40000L, n, TRUE))
  weight <- sample(1:4, n, TRUE)
  m <- 70000L
  event <- sample.int(n, m, TRUE)
  drawn <- runif(m)
  candidates <- data.frame(event = event,
                           sender = ifelse(drawn < 0.02, 99L,
                                           ifelse(drawn < 0.2, sample.int(40L, m, TRUE),
                                                  sender[event])),
                           receiver = ifelse(runif(m) < 0.02, 98L, sample.int(40L, m, TRUE)))
  cut <- findInterval(time[event] - 0.5, time)
  half_life <- 100
  degree <- function(node, side, own_weight) {
    total <- numeric(m)
    for (v in unique(node)) {
      mine <- which(side == v)
      running <- c(0, cumsum(own_weight[mine]))
      rows <- which(node == v)
      total[rows] <- running[findInterval(cut[rows], mine) + 1]
    }
    total
  }
  for (memory in c("full", "decay")) {
    own <- if (memory == "full") weight else weight * 2^(time / half_life)
    at <- if (memory == "full") 1 else 2^(-time[event] / half_life)
    expected <- list(
      sender_out = degree(candidates$sender, sender, own) * at,
      sender_in = degree(candidates$sender, receiver, own) * at,
      receiver_out = degree(candidates$receiver, sender, own) * at,
      receiver_in = degree(candidates$receiver, receiver, own) * at
    )
    for (threads in c(1L, 3L)) {
      scores <- event_statistics(sender, receiver, time, weight, memory = memory,
                                 half_life = if (memory == "decay") half_life,
                                 measure = "weight", statistics = names(expected),
                                 candidates = candidates, threads = threads)
      for (column in names(expected)) {
        label <- paste(memory, column, threads)
        if (memory == "full") {
          expect_identical(scores[[column]], expected[[column]], label = label)
        } else {
          expect_equal(scores[[column]], expected[[column]], tolerance = 1e-12, label = label)
        }
      }
    }
  }
})

test_that("window weights of long ties stay exact whatever their running sums hold", {
  # 600 events among 3 nodes: ties of about 70 events each, read in windows
  # that hold none of a tie's events, one, a few, or all of them. Node 1
  # sends weights from 1e-300 to 1e300, whose running sums soon need more
  # than two doubles; the others send weights near 1, whose sums two
  # doubles hold exactly.
  set.seed(41)
  n <- 600
  sender <- sample(1:3, n, TRUE)
  receiver <- sample(1:3, n, TRUE)
  time <- sort(sample(0:300, n, TRUE))
  weight <- ifelse(sender == 1, 10^runif(n, -300, 300), rexp(n) + 0.1)
  candidates <- data.frame(event = rep(seq_len(n), each = 2),
                           sender = sample(1:3, 2 * n, TRUE),
                           receiver = sample(1:3, 2 * n, TRUE))
  statistics <- c("inertia", "reciprocity", triad_names)
  for (window in c(0.5, 4, 60, 1000)) {
    args <- list(sender, receiver, time, weight, statistics = statistics, measure = "weight",
                 memory = "window", window = window, candidates = candidates)
    expect_reference_on(args, c("inertia", "reciprocity"), label = paste("window", window))
  }
})

test_that("windows in long lists are right however far they move between scored events", {
  # 2,400 events among 4 nodes: every node lists about 600 events each way,
  # enough for its windows to be searched for from where a thread last
  # found them. Scored events come in runs and far apart, in a shuffled
  # order, so that windows move by one event, by hundreds, and not at all.
  set.seed(42)
  n <- 2400
  sender <- sample(1:4, n, TRUE)
  receiver <- sample(1:4, n, TRUE)
  time <- sort(sample(0:800, n, TRUE))
  weight <- rexp(n) + 0.1
  scored <- c(1:60, seq(61, n, by = 97), 1500:1540, n)
  candidates <- data.frame(event = rep(scored, each = 2), sender = sample(c(1:4, 9L), 2 * length(scored), TRUE),
                           receiver = sample(c(1:4, 9L), 2 * length(scored), TRUE))
  candidates <- candidates[sample.int(nrow(candidates)), ]
  statistics <- c("inertia", "reciprocity", "sender_out", "receiver_in", triad_names)
  for (window in c(0.5, 20, 300)) {
    for (measure in c("count", "weight")) {
      args <- list(sender, receiver, time, weight, statistics = statistics, measure = measure,
                   memory = "window", window = window, candidates = candidates)
      expect_reference_on(args, c("inertia", "reciprocity"), paste("window", window, measure),
                          threads = c(1L, 3L))
    }
  }
})

test_that("statistics are identical for every number of threads", {
  # Three dyads drawn beside each of 4000 events: many chunks per thread.
  set.seed(33)
  n <- 4000L
  events <- data.frame(sender = sample.int(120L, n, TRUE), receiver = sample.int(120L, n, TRUE),
                       time = sort(sample.int(n %/% 3L, n, TRUE)), weight = 10^runif(n, -3, 3))
  settings <- list(
    list(memory = "full", measure = "count"),
    list(memory = "full", measure = "weight"),
    list(memory = "window", window = 40, measure = "count"),
    list(memory = "window", window = 40, measure = "weight"),
    list(memory = "decay", half_life = c(0.5, 20, 500))
  )
  for (setting in settings) {
    arguments <- c(list(events, statistics = rev(all_statistic_names), controls = 3,
                        sample = "dyad"), setting)
    scored <- lapply(c(1, 3), function(threads) {
      set.seed(1)
      without_self_loop_warning(do.call(event_statistics, c(arguments, list(threads = threads))))
    })
    expect_identical(scored[[2]], scored[[1]], label = setting$memory)
  }
})

test_that("columns come in the order asked, named and typed by memory and measure", {
  events <- list(sender = c(1, 3, 1), receiver = c(2, 2, 3), time = c(0, 0, 2))
  cases <- list(
    list(args = list(statistics = c("inertia", "recency_send", "OTP"), memory = "decay",
                     half_life = c(2, 14)),
         names = c("inertia_h2", "recency_send", "OTP_h2", "inertia_h14", "OTP_h14"),
         types = c("double", "double", "double", "double", "double")),
    list(args = list(statistics = c("AB_XY", "receiver_in", "recency_receive", "sender_out"),
                     memory = "decay", half_life = c(0.5, 1e6, 3)),
         names = c("AB_XY", "receiver_in_h0.5", "recency_receive", "sender_out_h0.5",
                   "receiver_in_h1000000", "sender_out_h1000000", "receiver_in_h3",
                   "sender_out_h3"),
         types = c("integer", rep("double", 7))),
    # Statistics that do not depend on the half-life come once, unsuffixed.
    list(args = list(statistics = c("AB_BA", "recency_send"), memory = "decay",
                     half_life = c(1, 2)),
         names = c("AB_BA", "recency_send"), types = c("integer", "double")),
    list(args = list(statistics = c("reciprocity", "ISP", "AB_BY", "recency_send", "sender_in"),
                     memory = "decay", half_life = 5),
         names = c("reciprocity", "ISP", "AB_BY", "recency_send", "sender_in"),
         types = c("double", "double", "integer", "double", "double")),
    list(args = list(statistics = c("receiver_out", "inertia", "OSP", "AB_AY", "recency_receive")),
         names = c("receiver_out", "inertia", "OSP", "AB_AY", "recency_receive"),
         types = c("integer", "integer", "integer", "integer", "double")),
    list(args = list(statistics = c("receiver_out", "inertia", "OSP", "AB_AY", "recency_receive"),
                     memory = "window", window = 1, measure = "weight"),
         names = c("receiver_out", "inertia", "OSP", "AB_AY", "recency_receive"),
         types = c("double", "double", "double", "integer", "double")),
    list(args = list(statistics = all_statistic_names, measure = "weight"),
         names = all_statistic_names,
         types = ifelse(all_statistic_names %in% shift_names, "integer", "double"))
  )
  none <- data.frame(event = integer(0), sender = integer(0), receiver = integer(0))
  for (case in cases) {
    result <- do.call(event_statistics, c(events, case$args))
    label <- paste(case$args$statistics, collapse = " ")
    expect_identical(names(result), c("event", "time", "sender", "receiver", "observed",
                                      case$names), label = label)
    expect_identical(unname(vapply(result[-(1:5)], typeof, character(1))), case$types,
                     label = label)
    # No candidates: the same columns, no rows.
    empty <- do.call(event_statistics, c(events, case$args, list(candidates = none)))
    expect_identical(nrow(empty), 0L, label = label)
    expect_identical(lapply(empty, typeof), lapply(result, typeof), label = label)
  }
})

test_that("the default statistics give what triadic_history() gives", {
  events <- team_events[seq(1, 600, by = 3), ]
  candidates <- data.frame(event = c(200, 5, 120, 120), sender = c(1, 2, 99, 3),
                           receiver = c(4, 2, 1, 99))
  settings <- list(
    list(),
    list(memory = "window", window = 5, measure = "weight"),
    list(memory = "decay", half_life = c(1, 7)),
    list(candidates = candidates, memory = "window", window = 5),
    list(controls = 4, sample = "dyad", memory = "decay", half_life = 7)
  )
  for (setting in settings) {
    arguments <- c(list(sender = events$sender, receiver = events$receiver, time = events$day),
                   setting)
    history <- arguments
    names(history)[names(history) == "measure"] <- "statistic"
    set.seed(5)
    expected <- do.call(triadic_history, history)
    set.seed(5)
    expect_identical(do.call(event_statistics, arguments), expected,
                     label = paste(names(setting), collapse = " "))
  }
})

test_that("bad statistics and measures are refused with an error naming them", {
  events <- list(sender = c(1, 2), receiver = c(2, 1), time = c(1, 2))
  cases <- list(
    list(args = list(statistics = c("inertia", "closure")), shows = c("closure", all_statistic_names)),
    list(args = list(statistics = c("OSP", "inertia", "OSP")), shows = c("OSP", "statistics")),
    list(args = list(statistics = 1:2), shows = "statistics"),
    list(args = list(statistics = factor("OSP")), shows = "statistics"),
    list(args = list(measure = "sum"), shows = "measure"),
    list(args = list(memory = "decay", half_life = 1, measure = "count"), shows = "measure")
  )
  for (case in cases) {
    error <- expect_error(do.call(event_statistics, c(events, case$args)),
                          class = "tazbo_invalid_argument")
    expect_s3_class(error, "tazbo_error")
    for (text in case$shows) {
      expect_true(grepl(text, conditionMessage(error), fixed = TRUE),
                  label = sprintf("%s in \"%s\"", text, conditionMessage(error)))
    }
  }
})
