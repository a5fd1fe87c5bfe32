skip_under_check_tool("valgrind", "the draws are R code, tens of times slower there, and the history tests check the routine they feed")

# Expects `table` to hold, for each event of `scored` in increasing order,
# the event's own dyad and then `k` distinct controls from its risk set:
# other receivers of `actors` for the sender, or dyads of two distinct
# actors other than the own one. When the risk set has no more than `k`
# dyads (counted for up to 10 actors), the controls must be all of it.
expect_candidates <- function(table, sender, receiver, k, sample, actors, scored, label) {
  same <- function(a, b) (is.na(a) & is.na(b)) | (!is.na(a) & !is.na(b) & a == b)
  expect_identical(names(table), c("event", "sender", "receiver", "observed"), label = label)
  expect_identical(table$event, rep(as.integer(scored), each = k + 1), label = label)
  expect_identical(table$observed, rep(c(TRUE, rep(FALSE, k)), length(scored)), label = label)
  expect_type(table$sender, "integer")
  expect_type(table$receiver, "integer")
  for (i in seq_along(scored)) {
    rows <- (i - 1) * (k + 1) + seq_len(k + 1)
    s <- sender[scored[i]]
    r <- receiver[scored[i]]
    what <- sprintf("%s, event %d", label, scored[i])
    expect_identical(table$sender[rows[1]], s, label = what)
    expect_identical(table$receiver[rows[1]], r, label = what)
    a <- table$sender[rows[-1]]
    b <- table$receiver[rows[-1]]
    if (sample == "receiver") {
      expect_true(all(same(a, s)), label = what)
      expect_true(all(b %in% actors & !same(b, s) & !same(b, r)), label = what)
      risk <- length(setdiff(actors, c(s, r)))
    } else {
      expect_true(all(a %in% actors & b %in% actors & !same(a, b)), label = what)
      expect_false(any(same(a, s) & same(b, r)), label = what)
      risk <- length(actors) * (length(actors) - 1) - (s %in% actors && r %in% actors && !same(s, r))
    }
    expect_identical(anyDuplicated(paste(a, b)), 0L, label = what)
    if (length(actors) <= 10) {
      expect_true(k <= risk, label = what)
      if (k == risk) {
        if (sample == "receiver") {
          expect_setequal(b, setdiff(actors, c(s, r)))
        } else {
          pairs <- expand.grid(a = actors, b = actors)
          pairs <- pairs[!same(pairs$a, pairs$b) & !(same(pairs$a, s) & same(pairs$b, r)), ]
          expect_setequal(paste(a, b), paste(pairs$a, pairs$b))
        }
      }
    }
  }
}

test_that("each scored event gets its own dyad, then distinct controls from its risk set", {
  # NA and negative ids are actors like any other; 3 -> 3 and 1 -> 1 are
  # self-loops, whose sender is left out once. Events 1 to 3 have only three
  # other receivers, so three controls are all of them.
  s <- c(1L, NA, -5L, 3L, 1L, 7L)
  r <- c(NA, 3L, 1L, 3L, 1L, -5L)
  # 9 is no actor: its events leave out nothing for it, and 2 -> 9 draws
  # from the three actors other than 2.
  s2 <- c(1L, 9L, 2L, 4L)
  r2 <- c(2L, 1L, 9L, 4L)
  cases <- list(
    list(name = "receivers, every id of the sequence", args = list(s, r, controls = 3),
         actors = c(-5L, 1L, 3L, 7L, NA), scored = 1:6),
    list(name = "receivers among given actors", args = list(s2, r2, controls = 2, actors = c(10, 2, 4, 1)),
         actors = c(1L, 2L, 4L, 10L), scored = 1:4),
    list(name = "dyads, every id of the sequence", args = list(s, r, controls = 7, sample = "dyad"),
         actors = c(-5L, 1L, 3L, 7L, NA), scored = 1:6),
    # Event 1's own dyad is among the six of three actors, so five controls
    # are the other five; the other events have all six to draw from.
    list(name = "dyads, all but the own one",
         args = list(s2, r2, controls = 5, sample = "dyad", actors = c(4, 1, 2)),
         actors = c(1L, 2L, 4L), scored = 1:4),
    list(name = "no controls, two events", args = list(s, r, controls = 0, events = c(5, 2)),
         actors = c(-5L, 1L, 3L, 7L, NA), scored = c(2L, 5L)),
    list(name = "random events", args = list(s, r, controls = 1, sample = "dyad", n_events = 4),
         actors = c(-5L, 1L, 3L, 7L, NA), scored = NULL),
    # Dyad numbers beyond the integer range, and own dyads at both ends.
    list(name = "dyads among 100000 actors",
         args = list(c(1L, 100000L, 5L), c(100000L, 1L, 99999L), controls = 200, sample = "dyad",
                     actors = 1:100000),
         actors = 1:100000, scored = 1:3),
    list(name = "receivers among 100000 actors",
         args = list(c(1L, 100000L, 5L), c(100000L, 1L, 5L), controls = 200, actors = 1:100000),
         actors = 1:100000, scored = 1:3)
  )
  set.seed(11)
  for (case in cases) {
    table <- without_self_loop_warning(do.call(sample_candidates, case$args))
    args <- case$args
    sample <- if (is.null(args$sample)) "receiver" else args$sample
    scored <- case$scored
    if (is.null(scored)) {
      scored <- unique(table$event)
      expect_length(scored, args$n_events)
      expect_false(is.unsorted(scored, strictly = TRUE))
    }
    expect_candidates(table, args[[1]], args[[2]], args$controls, sample, case$actors, scored,
                      case$name)
  }
})

test_that("every ordered set of controls is equally likely", {
  # Two kinds of events with risk sets of different sizes, so that draws
  # beyond the smaller one are drawn again: for receivers, 1 -> 2 among
  # actors 1 to 6 leaves four, while 9 -> 3 (9 is no actor) leaves five;
  # for dyads, 1 -> 2 leaves 11 of the 12 dyads of actors 1 to 4, and the
  # self-loop 3 -> 3 all 12. Two controls are drawn for each, fewer than
  # half of every risk set, so that repeats are drawn again. Among actors 1
  # to 4 the two are more than half of the risk sets, which are drawn
  # without replacement.
  cases <- list(
    list(sample = "receiver", actors = 1:6, sender = c(1L, 9L), receiver = c(2L, 3L),
         times = 3000),
    list(sample = "receiver", actors = 1:4, sender = c(1L, 9L), receiver = c(2L, 3L),
         times = 1200),
    list(sample = "dyad", actors = 1:4, sender = c(1L, 3L), receiver = c(2L, 3L), times = 12000)
  )
  set.seed(20261221)
  for (case in cases) {
    sender <- rep(case$sender, case$times)
    receiver <- rep(case$receiver, case$times)
    table <- without_self_loop_warning(
      sample_candidates(sender, receiver, controls = 2, sample = case$sample, actors = case$actors)
    )
    controls <- table[!table$observed, ]
    dyad <- paste(controls$sender, controls$receiver)
    first <- dyad[c(TRUE, FALSE)]
    second <- dyad[c(FALSE, TRUE)]
    kind <- rep(1:2, case$times)
    for (j in 1:2) {
      pairs <- expand.grid(a = case$actors, b = case$actors)
      if (case$sample == "receiver") pairs$a <- case$sender[j]
      pairs <- unique(pairs[pairs$a != pairs$b, ])
      risk <- setdiff(paste(pairs$a, pairs$b), paste(case$sender[j], case$receiver[j]))
      ordered <- outer(risk, risk, paste, sep = " then ")
      ordered <- ordered[row(ordered) != col(ordered)]
      seen <- factor(paste(first, second, sep = " then ")[kind == j], levels = ordered)
      expect_false(anyNA(seen))
      test <- suppressWarnings(chisq.test(table(seen)))
      expect_gt(test$p.value, 0.001, label = sprintf("%s, kind %d", case$sample, j))
    }
  }
})

test_that("a seed gives one table, whatever form the events and actors take", {
  events <- data.frame(day = c(0.5, 1, 1, 2, 3, 5), sender = c(1, 2, 3, 1, 4, 2),
                       receiver = c(2, 3, 1, 3, 2, 4))
  s <- events$sender
  r <- events$receiver
  drawn <- function(expr, seed = 5) {
    set.seed(seed)
    eval.parent(substitute(expr))
  }
  table <- drawn(sample_candidates(s, r, controls = 2, sample = "dyad", n_events = 4))
  same_table <- list(
    "event data frame with a time column" =
      quote(sample_candidates(events, controls = 2, sample = "dyad", n_events = 4)),
    "event matrix by position" =
      quote(sample_candidates(cbind(s, r), controls = 2, sample = "dyad", n_events = 4)),
    "edge data frame with from and to" =
      quote(sample_candidates(data.frame(from = s, to = r, time = events$day), controls = 2,
                              sample = "dyad", n_events = 4)),
    "actors in another order" =
      quote(sample_candidates(s, r, controls = 2, sample = "dyad", n_events = 4, actors = 4:1))
  )
  for (name in names(same_table)) {
    expect_identical(drawn(eval(same_table[[name]])), table, label = name)
  }
  expect_false(identical(drawn(sample_candidates(s, r, controls = 2, sample = "dyad",
                                                 n_events = 4), seed = 6), table))

  # triadic_history() draws the same table and scores it; an `observed`
  # column in a candidate table is worked out again.
  history <- data.frame(sender = s, receiver = r, time = events$day)
  scored <- triadic_history(history, memory = "window", window = 2, candidates = table)
  expect_identical(
    drawn(triadic_history(history, memory = "window", window = 2, controls = 2,
                          sample = "dyad", n_events = 4)),
    scored
  )
  expect_identical(scored$observed, table$observed)
  flipped <- transform(table, observed = !observed)
  expect_identical(triadic_history(history, memory = "window", window = 2, candidates = flipped),
                   scored)
})

test_that("scored events keep every earlier event in their history", {
  s <- c(1, 2, 3, 1, 2, 3, 1)
  r <- c(2, 3, 1, 3, 1, 2, 2)
  t <- c(1, 2, 3, 4, 5, 6, 7)
  full <- triadic_history(s, r, t, memory = "decay", half_life = 2)
  rows_of <- function(events) {
    rows <- full[events, ]
    row.names(rows) <- NULL
    rows
  }
  expect_identical(triadic_history(s, r, t, memory = "decay", half_life = 2, events = c(7, 4)),
                   rows_of(c(4, 7)))
  set.seed(3)
  drawn <- triadic_history(s, r, t, memory = "decay", half_life = 2, n_events = 3)
  expect_length(unique(drawn$event), 3)
  expect_identical(drawn, rows_of(sort(drawn$event)))
  expect_identical(nrow(triadic_history(s, r, t, n_events = 0)), 0L)
  # With controls, the own dyads score as they do alone.
  set.seed(4)
  sampled <- triadic_history(s, r, t, memory = "decay", half_life = 2, controls = 1,
                             events = c(6, 3, 7))
  own <- sampled[sampled$observed, ]
  row.names(own) <- NULL
  expect_identical(own, rows_of(c(3, 6, 7)))
})

test_that("scored self-loops are reported once per call, with their count", {
  # Events 2, 4 and 5 are self-loops, NA -> NA among them.
  s <- c(1, 2, 3, 3, NA, 2)
  r <- c(2, 2, 1, 3, NA, 1)
  t <- 1:6
  candidates <- data.frame(event = 1:6, sender = s, receiver = r)
  advice <- "first with `events[events$sender != events$receiver, ]`."
  three <- paste("3 of the 6 scored events are self-loops, but the controls drawn for them never are;",
                 "drop them", advice)
  one <- paste("1 of the 2 scored events is a self-loop, but the controls drawn for it never are;",
               "drop it", advice)
  cases <- list(
    list(quote(sample_candidates(s, r, controls = 1)), three),
    list(quote(sample_candidates(s, r, controls = 2, sample = "dyad")), three),
    list(quote(sample_candidates(s, r, controls = 1, events = c(3, 2))), one),
    list(quote(triadic_history(s, r, t, controls = 1)), three),
    list(quote(triadic_history(s, r, t, memory = "decay", half_life = 2, controls = 1, events = 1:2)), one),
    # Without controls, or without self-loops among the scored events, nothing is said.
    list(quote(sample_candidates(s, r, controls = 0)), NULL),
    list(quote(sample_candidates(s, r, controls = 1, events = c(1, 3, 6))), NULL),
    list(quote(triadic_history(s, r, t)), NULL),
    list(quote(triadic_history(s, r, t, candidates = candidates)), NULL)
  )
  set.seed(8)
  for (case in cases) {
    warnings <- list()
    withCallingHandlers(eval(case[[1]]), warning = function(w) {
      warnings[[length(warnings) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
    label <- deparse(case[[1]])
    expect_length(warnings, length(case[[2]]))
    if (!is.null(case[[2]])) {
      expect_identical(class(warnings[[1]]), c("tazbo_self_loops", "tazbo_warning", "warning", "condition"),
                       label = label)
      expect_identical(conditionMessage(warnings[[1]]), case[[2]], label = label)
      expect_identical(conditionCall(warnings[[1]]), case[[1]], label = label)
    }
  }
})

test_that("bad sampling arguments are refused with an error naming them", {
  s <- c(1, 2, 3)
  r <- c(2, 3, 1)
  t <- c(1, 2, 3)
  candidates <- data.frame(event = 1, sender = 1, receiver = 2)
  invalid <- "tazbo_invalid_argument"
  controls_value <- "`controls` must be a whole number of at least 0, not %s."
  cases <- list(
    list(quote(sample_candidates(s, r)), "tazbo_missing_argument",
         "`controls` is absent but must be supplied."),
    list(quote(sample_candidates(controls = 1)), "tazbo_missing_argument",
         "`sender` is absent but must be supplied."),
    list(quote(sample_candidates(s, r[1:2], controls = 1)), "tazbo_length_mismatch",
         "`receiver` must have the same length as `sender`."),
    list(quote(sample_candidates(cbind(s, r), r, controls = 1)), "tazbo_invalid_events",
         "`receiver` must not be supplied when `sender` is an event table."),
    list(quote(sample_candidates(s, c(2, 3.5, 1), controls = 1)), "tazbo_invalid_ids",
         "`receiver` must hold whole numbers; element 2 is 3.5."),
    list(quote(sample_candidates(s, r, controls = 1.5)), invalid, sprintf(controls_value, "1.5")),
    list(quote(sample_candidates(s, r, controls = -1)), invalid, sprintf(controls_value, "-1")),
    list(quote(sample_candidates(s, r, controls = NA_real_)), invalid, sprintf(controls_value, "NA")),
    list(quote(sample_candidates(s, r, controls = Inf)), invalid, sprintf(controls_value, "Inf")),
    list(quote(sample_candidates(s, r, controls = "1")), invalid,
         sprintf(controls_value, "a character vector")),
    list(quote(sample_candidates(s, r, controls = TRUE)), invalid,
         sprintf(controls_value, "a logical vector")),
    list(quote(sample_candidates(s, r, controls = c(1, 2))), invalid,
         "`controls` must have length 1, not 2."),
    list(quote(sample_candidates(s, r, controls = 1, sample = "sender")), invalid,
         '`sample` must be one of "receiver" or "dyad", not "sender".'),
    list(quote(sample_candidates(s, r, controls = 1, actors = c(1, 2.5))), "tazbo_invalid_ids",
         "`actors` must hold whole numbers; element 2 is 2.5."),
    list(quote(sample_candidates(s, r, controls = 1, actors = c(4, 2, 5, 2))), "tazbo_invalid_ids",
         "`actors` must hold distinct ids; element 4 (2) repeats element 2."),
    list(quote(sample_candidates(s, r, controls = 1, events = c(1, 4))), invalid,
         "`events` must hold event positions from 1 to 3; element 2 is 4."),
    list(quote(sample_candidates(s, r, controls = 1, events = c(0, 1))), invalid,
         "`events` must hold event positions from 1 to 3; element 1 is 0."),
    list(quote(sample_candidates(s, r, controls = 1, events = c(2, 1.5))), invalid,
         "`events` must hold event positions from 1 to 3; element 2 is 1.5."),
    list(quote(sample_candidates(s, r, controls = 1, events = NA)), invalid,
         "`events` must hold event positions, not a logical vector."),
    list(quote(sample_candidates(s, r, controls = 1, events = c(3L, NA))), invalid,
         "`events` must hold event positions from 1 to 3; element 2 is NA."),
    list(quote(sample_candidates(integer(0), integer(0), controls = 1, events = 1)), invalid,
         "`events` must hold event positions, but there are no events; element 1 is 1."),
    list(quote(sample_candidates(s, r, controls = 1, events = c(3, 1, 3))), invalid,
         "`events` must hold distinct positions; element 3 (3) repeats element 1."),
    list(quote(sample_candidates(s, r, controls = 1, n_events = 4)), invalid,
         "`n_events` must be a whole number from 0 to 3, not 4."),
    list(quote(sample_candidates(s, r, controls = 1, n_events = 1.5)), invalid,
         "`n_events` must be a whole number from 0 to 3, not 1.5."),
    list(quote(sample_candidates(s, r, controls = 1, n_events = 1:2)), invalid,
         "`n_events` must have length 1, not 2."),
    list(quote(sample_candidates(s, r, controls = 1, events = 1, n_events = 1)), invalid,
         "`n_events` must not be supplied with `events`."),
    # Risk sets too small, the first such event named: with actors 1 to 3,
    # 5 -> 1 has two other receivers and 2 -> 3 one.
    list(quote(sample_candidates(c(5, 2, 3), c(1, 3, 3), controls = 2, actors = 1:3)), invalid,
         "`controls` is 2, but event 2 has only 1 possible receiver."),
    list(quote(sample_candidates(c(5, 2), c(1, 3), controls = 3, actors = 1:3)), invalid,
         "`controls` is 3, but event 1 has only 2 possible receivers."),
    list(quote(sample_candidates(c(1, 2), c(2, 1), controls = 1)), invalid,
         "`controls` is 1, but event 1 has no possible receivers."),
    list(quote(sample_candidates(s, r, controls = 6, sample = "dyad", events = 3:2)), invalid,
         "`controls` is 6, but event 2 has only 5 possible dyads."),
    list(quote(sample_candidates(s, r, controls = 1, sample = "dyad", actors = 7)), invalid,
         "`controls` is 1, but event 1 has no possible dyads."),
    # triadic_history() takes a candidate table or sampling arguments.
    list(quote(triadic_history(s, r, t, candidates = candidates, controls = 1)), invalid,
         "`controls` must not be supplied with `candidates`."),
    list(quote(triadic_history(s, r, t, candidates = candidates, events = 1)), invalid,
         "`events` must not be supplied with `candidates`."),
    list(quote(triadic_history(s, r, t, candidates = candidates, n_events = 1)), invalid,
         "`n_events` must not be supplied with `candidates`."),
    list(quote(triadic_history(s, r, t, candidates = candidates, sample = "dyad")), invalid,
         "`sample` must not be supplied with `candidates`."),
    list(quote(triadic_history(s, r, t, actors = 1:3)), invalid,
         "`actors` must not be supplied unless `controls` is."),
    list(quote(triadic_history(s, r, t, sample = "dyad")), invalid,
         "`sample` must not be supplied unless `controls` is."),
    list(quote(triadic_history(s, r, t, controls = 1, events = 4)), invalid,
         "`events` must hold event positions from 1 to 3; element 1 is 4."),
    list(quote(triadic_history(s, r, t, controls = 2)), invalid,
         "`controls` is 2, but event 1 has only 1 possible receiver.")
  )
  for (case in cases) {
    cnd <- expect_error(eval(case[[1]]), class = case[[2]])
    expect_identical(class(cnd), c(case[[2]], "tazbo_error", "error", "condition"))
    expect_identical(conditionMessage(cnd), case[[3]])
    expect_identical(conditionCall(cnd), case[[1]])
  }
})
