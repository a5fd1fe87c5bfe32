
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

# The method of ?sample_candidates's section on random numbers, in R code
# drawing from runif(), which takes the generator's numbers as the routine
# does.

# v n = index 2^(16c) + rest for v given as its c groups of 16 bits (least
# significant first) and n < 2^52, worked out in 16-bit pieces so that no
# double is rounded; the remainder stays in pieces.
split_product <- function(v, n) {
  pieces <- floor(n / 65536^(0:3)) %% 65536
  product <- numeric(length(v) + 4)
  for (i in seq_along(v)) {
    at <- i + 0:3
    product[at] <- product[at] + v[[i]] * pieces
  }
  for (i in seq_len(length(product) - 1)) {
    carry <- floor(product[[i]] / 65536)
    product[[i]] <- product[[i]] - carry * 65536
    product[[i + 1]] <- product[[i + 1]] + carry
  }
  low <- seq_along(v)
  list(index = sum(product[-low] * 65536^(0:3)), rest = product[low])
}

# Whether the number in 16-bit pieces `a` (least significant first) is at
# least the double `b`.
at_least <- function(a, b) {
  b <- floor(b / 65536^(seq_along(a) - 1)) %% 65536
  differ <- which(a != b)
  length(differ) == 0L || a[[max(differ)]] > b[[max(differ)]]
}

# A number uniform from 0 to n - 1: c groups of 16 bits, the first most
# significant, floor(v n / 2^(16c)) unless v n mod 2^(16c) < 2^(16c) mod n.
documented_index <- function(n) {
  groups <- findInterval(n - 1, 2^c(16, 32, 48)) + 1
  power_mod <- 1
  for (bit in seq_len(16 * groups)) power_mod <- (2 * power_mod) %% n
  repeat {
    v <- rev(floor(65536 * runif(groups)))
    split <- split_product(v, n)
    if (at_least(split$rest, power_mod)) return(split$index)
  }
}

# The first k places of a shuffle of the numbers 0 to n - 1.
documented_shuffle <- function(n, k) {
  moved <- list()
  at <- function(place) {
    value <- moved[[sprintf("%.0f", place)]]
    if (is.null(value)) place else value
  }
  numbers <- numeric(k)
  for (i in seq_len(k) - 1) {
    j <- i + documented_index(n - i)
    numbers[[i + 1]] <- at(j)
    if (j != i) moved[[sprintf("%.0f", j)]] <- at(i)
  }
  numbers
}

# The candidate table of sample_candidates(), drawn as documented.
documented_table <- function(sender, receiver, k, sample = "receiver", actors = NULL,
                             n_events = NULL) {
  scored <- seq_along(sender)
  if (!is.null(n_events)) scored <- sort(sample.int(length(sender), n_events))
  if (is.null(actors)) actors <- unique(c(sender, receiver))
  actors <- sort(actors, na.last = TRUE)
  m <- length(actors)
  rows <- lapply(scored, function(e) {
    s <- sender[[e]]
    r <- receiver[[e]]
    if (sample == "receiver") {
      others <- actors[!actors %in% c(s, r)]
      return(list(rep(s, k + 1), c(r, others[documented_shuffle(length(others), k) + 1])))
    }
    a <- match(s, actors) - 1
    b <- match(r, actors) - 1
    own <- if (!is.na(a) && !is.na(b) && a != b) a * (m - 1) + b - (b > a) else Inf
    number <- documented_shuffle(m * (m - 1) - is.finite(own), k)
    number <- number + (number >= own)
    first <- number %/% (m - 1)
    second <- number - first * (m - 1)
    second <- second + (second >= first)
    list(c(s, actors[first + 1]), c(r, actors[second + 1]))
  })
  list(event = rep(as.integer(scored), each = k + 1),
       sender = as.integer(unlist(lapply(rows, `[[`, 1))),
       receiver = as.integer(unlist(lapply(rows, `[[`, 2))),
       observed = rep(c(TRUE, rep(FALSE, k)), length(scored)))
}

test_that("the controls are those of the method the documentation gives", {
  far <- c(-2147483647L, 2147483647L, 0L, 5L)
  cases <- list(
    # Ids with NA and a self-loop; nine of ten receivers keep every place
    # of the shuffle in an array, two of ten only the moved ones.
    list(args = list(c(1L, NA, -5L, 3L, 3L), c(NA, 3L, 1L, 3L, 7L), controls = 2)),
    list(args = list(c(1L, 2L, 12L), c(2L, 2L, 5L), controls = 9, actors = 1:12)),
    list(args = list(c(1L, 2L, 12L), c(2L, 2L, 5L), controls = 2, actors = 1:12)),
    # Ids spread over the integer range, found by binary search; given
    # actors that leave out some ids of the sequence.
    list(args = list(far, rev(far), controls = 1)),
    list(args = list(c(far, NA), c(rev(far), 3L), controls = 2, sample = "dyad")),
    list(args = list(far, rev(far), controls = 2, actors = c(9L, NA, 2147483647L, -7L, 0L))),
    # Events drawn first; then numbers of 32 and 48 bits, with own dyads at
    # both ends of the numbering.
    list(args = list(c(3L, 1L, 4L, 1L, 5L), c(1L, 4L, 1L, 5L, 9L), controls = 3,
                     sample = "dyad", n_events = 3)),
    list(args = list(c(1L, 100000L, 5L), c(100000L, 1L, 5L), controls = 6, actors = 1:100000)),
    list(args = list(c(1L, 100000L), c(100000L, 1L), controls = 6, sample = "dyad",
                     actors = 100000:1))
  )
  # Numbers of 64 bits, among 2^24 + 1 actors: a second's work, minutes
  # under the checkers.
  if (!nzchar(Sys.getenv("TAZBO_CHECK_TOOL"))) {
    cases <- c(cases, list(list(args = list(c(1L, 16777217L), c(16777217L, 3L), controls = 3,
                                            sample = "dyad", actors = seq_len(16777217)))))
  }
  for (i in seq_along(cases)) {
    args <- cases[[i]]$args
    set.seed(100 + i)
    drawn <- without_self_loop_warning(do.call(sample_candidates, args))
    next_number <- runif(1)
    set.seed(100 + i)
    expected <- documented_table(args[[1]], args[[2]], args$controls,
                                 if (is.null(args$sample)) "receiver" else args$sample,
                                 args$actors, args$n_events)
    expect_identical(as.list(drawn), expected, label = paste("case", i))
    # The generator goes on from where the draws left it.
    expect_identical(next_number, runif(1), label = paste("case", i, "(next number)"))
  }
})

test_that("every ordered set of controls is equally likely", {
  # Two kinds of events with risk sets of different sizes: for receivers,
  # 1 -> 2 among actors 1 to 8 leaves six, while 9 -> 3 (9 is no actor)
  # leaves seven; for dyads, 1 -> 2 leaves 11 of the 12 dyads of actors 1
  # to 4, and the self-loop 3 -> 3 all 12. Two controls are drawn for each:
  # there the shuffle keeps only the places it moved, while among
  # receivers of actors 1 to 4 (two or three of them) it keeps them all.
  cases <- list(
    list(sample = "receiver", actors = 1:8, sender = c(1L, 9L), receiver = c(2L, 3L),
         times = 4000),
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
  for (threads in c(1, 3)) {
    expect_identical(
      drawn(triadic_history(history, memory = "window", window = 2, controls = 2,
                            sample = "dyad", n_events = 4, threads = threads)),
      scored
    )
  }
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

test_that("the drawing routine refuses bad arguments given to it directly", {
  s <- c(1L, 2L, 3L)
  r <- c(2L, 3L, 1L)
  draw <- function(sender = s, receiver = r, event = 1:3, actors = NULL, controls = 1,
                   sample = "receiver", progress = NULL) {
    .Call("_tazbo_draw_controls", sender, receiver, event, actors, controls, sample, progress,
          PACKAGE = "tazbo")
  }
  controls_value <- "`controls` must be one whole number from 0 to 2147483647."
  cases <- list(
    list(quote(draw(receiver = 1:2)), "`receiver` must have the same length as `sender`."),
    list(quote(draw(event = c(1L, 4L))), "`event` must hold positions from 1 to 3; element 2 is 4."),
    list(quote(draw(event = c(0L, 1L))), "`event` must hold positions from 1 to 3; element 1 is 0."),
    list(quote(draw(event = NA_integer_)), "`event` must hold positions from 1 to 3; element 1 is NA."),
    list(quote(draw(controls = -1)), controls_value),
    list(quote(draw(controls = 1.5)), controls_value),
    list(quote(draw(controls = NA)), controls_value),
    list(quote(draw(controls = 2^31)), controls_value),
    list(quote(draw(controls = c(1, 1))), controls_value),
    list(quote(draw(controls = 2^31 - 1)),
         "`controls` is 2147483647, so the table would take more than 2147483647 rows."),
    list(quote(draw(sample = "sender")), '`sample` must be "receiver" or "dyad".'),
    list(quote(draw(sample = NA_character_)), "`sample` must be a single string."),
    list(quote(draw(actors = c(2L, 1L, 2L))), "`actors` must hold distinct ids."),
    list(quote(draw(controls = 2)), "`controls` is 2, but event 1 has only 1 possible receiver."),
    # No actors given is no actor at all, not every id of the sequence.
    list(quote(draw(actors = integer(0))), "`controls` is 1, but event 1 has no possible receivers."),
    list(quote(draw(controls = 6, actors = 1:3, sample = "dyad")),
         "`controls` is 6, but event 1 has only 5 possible dyads."),
    list(quote(draw(controls = 1, actors = 7L, sample = "dyad")),
         "`controls` is 1, but event 1 has no possible dyads."),
    list(quote(draw(progress = 1)), "`progress` must be NULL or a function."),
    list(quote(draw(actors = list(1L))),
         "Not compatible with requested type: [type=list; target=integer].")
  )
  for (case in cases) {
    cnd <- expect_error(eval(case[[1]]), class = "tazbo_error")
    expect_identical(conditionMessage(cnd), case[[2]])
  }
  # Nothing is left behind: the next call draws as the R function does.
  set.seed(6)
  table <- draw(controls = 1, sample = "dyad")
  set.seed(6)
  expect_identical(table, as.list(sample_candidates(s, r, controls = 1, sample = "dyad")))
})

test_that("the draw reports its progress, stops at an interrupt, and draws the same either way", {
  skip_on_os("windows")
  set.seed(13)
  # Long enough for reports, which come at most every 100 ms.
  n <- 2e5
  s <- sample.int(5000L, n, TRUE)
  r <- sample.int(5000L, n, TRUE)
  draw <- function(progress) {
    set.seed(14)
    .Call("_tazbo_draw_controls", s, r, seq_len(n), NULL, 20, "receiver", progress,
          PACKAGE = "tazbo")
  }
  quiet <- draw(NULL)
  reports <- list()
  expect_identical(draw(function(done, total) reports[[length(reports) + 1L]] <<- c(done, total)),
                   quiet)
  expect_gt(length(reports), 0)
  done <- vapply(reports, `[[`, 0, 1)
  expect_true(all(vapply(reports, `[[`, 0, 2) == n * 21))
  expect_false(is.unsorted(done, strictly = TRUE))
  expect_true(all(done > 0 & done <= n * 21))

  outcome <- tryCatch({
    draw(function(done, total) tools::pskill(Sys.getpid(), tools::SIGINT))
    "finished"
  }, interrupt = function(e) "interrupted")
  expect_identical(outcome, "interrupted")
  expect_identical(draw(NULL), quiet)
})
