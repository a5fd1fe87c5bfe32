# Helpers for the tests of event_statistics().

tie_statistic_names <- c("inertia", "reciprocity", "sender_out", "sender_in",
                         "receiver_out", "receiver_in")
recency_names <- c("recency_send", "recency_receive")
shift_names <- c("AB_BA", "AB_BY", "AB_XA", "AB_XB", "AB_AY", "AB_XY")
triad_names <- c("OSP", "ISP", "ITP", "OTP")
all_statistic_names <- c(tie_statistic_names, recency_names, shift_names, triad_names)

# The exact sum of `x` correctly rounded to a double: the partials of the
# sum are kept without loss, then added from the largest with the final
# rounding done once (half to even).
exact_sum <- function(x) {
  partials <- numeric(0)
  for (value in x) {
    kept <- numeric(0)
    for (partial in partials) {
      if (abs(value) < abs(partial)) {
        swap <- value
        value <- partial
        partial <- swap
      }
      high <- value + partial
      low <- partial - (high - value)
      if (low != 0) kept <- c(kept, low)
      value <- high
    }
    partials <- c(kept, value)
  }
  left <- length(partials)
  if (left == 0L) return(0)
  high <- partials[left]
  low <- 0
  left <- left - 1L
  while (left > 0L) {
    before <- high
    term <- partials[left]
    left <- left - 1L
    high <- before + term
    low <- term - (high - before)
    if (low != 0) break
  }
  # A remainder exactly half an ulp, with more below it of the same sign,
  # rounds away from the half.
  if (left > 0L && ((low < 0 && partials[left] < 0) || (low > 0 && partials[left] > 0))) {
    twice <- low * 2
    rounded <- high + twice
    if (twice == rounded - high) high <- rounded
  }
  high
}

# The statistics of event_statistics() by their definitions, one candidate
# row at a time. Ids may be NA (NA equals NA); `candidates` is NULL for the
# events' own dyads, or a table of event positions, senders and receivers,
# whose nodes need not occur in the sequence. Returns the named list of
# statistic columns in the order event_statistics() gives them. Tie weights
# are summed as the package sums them: a running sum in event order under
# full memory, the exact sum in a window, so that inertia and reciprocity
# can be compared to the bit there.
reference_statistics <- function(sender, receiver, time, weight = NULL, memory = "full",
                                 window = NULL, half_life = NULL, measure = NULL,
                                 statistics = triad_names, candidates = NULL) {
  arguments <- history_arguments(sender, receiver, time, weight, memory, window, half_life,
                                 measure, candidates)
  half_lives <- if (memory == "decay") arguments$half_life else NA
  suffixes <- if (length(half_lives) > 1L) paste0("_h", sprintf("%.15g", half_lives)) else ""
  columns <- list()
  for (block in seq_along(half_lives)) {
    triads <- NULL
    if (any(statistics %in% triad_names)) {
      triads <- do.call(reference_history,
                        utils::modifyList(arguments, list(half_life = half_lives[block])))
      names(triads) <- triad_names
    }
    for (name in statistics) {
      if (name %in% triad_names) {
        columns[[paste0(name, suffixes[block])]] <- triads[[name]]
      } else if (name %in% tie_statistic_names) {
        columns[[paste0(name, suffixes[block])]] <-
          reference_ties(arguments, name, half_lives[block])
      } else if (block == 1L) {
        columns[[name]] <- reference_order(arguments, name)
      }
    }
  }
  columns
}

# The events of the history of event `i` under `memory` (a window, or all
# earlier events), with their weights decayed over half-life `h` under decay.
reference_past <- function(arguments, i, memory, h = NA) {
  time <- arguments$time
  past <- time < time[i]
  if (memory == "window") past <- past & time[i] - arguments$window <= time
  past <- which(past)
  decayed <- if (is.null(arguments$weight)) rep(1, length(past)) else arguments$weight[past]
  if (memory == "decay") decayed <- decayed * 2^(-(time[i] - time[past]) / h)
  list(from = arguments$sender[past], to = arguments$receiver[past], time = time[past],
       weight = decayed)
}

# A column of inertia, reciprocity or a degree: the tie weight x(a, b) of
# the history, or whether the tie is present for counts, looked up or
# summed over every node h.
reference_ties <- function(arguments, name, h) {
  count <- arguments$statistic == "count"
  add <- switch(arguments$memory, full = function(w) Reduce(`+`, w, 0), window = exact_sum, sum)
  column <- vapply(seq_along(arguments$cand_event), function(k) {
    past <- reference_past(arguments, arguments$cand_event[k], arguments$memory, h)
    tie <- function(a, b) {
      on <- same_node(past$from, a) & same_node(past$to, b)
      if (count) as.numeric(any(on)) else add(past$weight[on])
    }
    s <- arguments$cand_sender[k]
    r <- arguments$cand_receiver[k]
    nodes <- unique(c(past$from, past$to))
    over <- function(f) sum(vapply(nodes, f, numeric(1)))
    switch(name,
           inertia = tie(s, r), reciprocity = tie(r, s),
           sender_out = over(function(v) tie(s, v)), sender_in = over(function(v) tie(v, s)),
           receiver_out = over(function(v) tie(r, v)), receiver_in = over(function(v) tie(v, r)))
  }, numeric(1))
  if (count) as.integer(column) else column
}

# A column of a recency rank or a participation shift, which do not depend
# on the weights.
reference_order <- function(arguments, name) {
  # Recency reads the events as full memory does, except in a window.
  memory <- if (arguments$memory == "window") "window" else "full"
  one <- function(k) {
    i <- arguments$cand_event[k]
    s <- arguments$cand_sender[k]
    r <- arguments$cand_receiver[k]
    if (name %in% recency_names) {
      past <- reference_past(arguments, i, memory)
      if (name == "recency_send") {
        mine <- same_node(past$from, s)
        partner <- past$to[mine]
      } else {
        mine <- same_node(past$to, s)
        partner <- past$from[mine]
      }
      if (!any(same_node(partner, r))) return(0)
      # The time of s's latest event with each partner.
      latest <- function(v) max(past$time[mine][same_node(partner, v)])
      latest_r <- latest(r)
      later <- vapply(unique(partner), function(v) latest(v) > latest_r, logical(1))
      return(1 / (1 + sum(later)))
    }
    reference_shift(arguments, i, s, r, name)
  }
  column <- vapply(seq_along(arguments$cand_event), one, numeric(1))
  if (name %in% recency_names) column else as.integer(column)
}

# One participation shift of the dyad (s, r) at event i, from the last
# event of the latest time before t_i.
reference_shift <- function(arguments, i, s, r, name) {
  earlier <- which(arguments$time < arguments$time[i])
  if (length(earlier) == 0L) return(0)
  a <- arguments$sender[max(earlier)]
  b <- arguments$receiver[max(earlier)]
  outside <- function(x) !same_node(x, a) && !same_node(x, b)
  as.numeric(switch(name,
    AB_BA = same_node(s, b) && same_node(r, a),
    AB_BY = same_node(s, b) && outside(r),
    AB_XA = outside(s) && same_node(r, a),
    AB_XB = outside(s) && same_node(r, b),
    AB_AY = same_node(s, a) && outside(r),
    AB_XY = outside(s) && outside(r)))
}

# Expects the statistic columns of a result of event_statistics() to be the
# reference's: the same names and types, counts, ranks and shifts
# identical, and the names in `exact` (inertia and reciprocity under full
# or window memory) identical as weights too; other weights within a
# relative 1e-12, zero where the reference is zero. One expectation per
# call, its message naming each column that differs at its first row.
expect_reference <- function(result, reference, exact, label) {
  got <- as.list(result[-(1:5)])
  problems <- character(0)
  if (!identical(names(got), names(reference))) {
    problems <- sprintf("columns %s, expected %s", paste(names(got), collapse = " "),
                        paste(names(reference), collapse = " "))
  }
  for (name in intersect(names(reference), names(got))) {
    expected <- reference[[name]]
    if (!identical(typeof(got[[name]]), typeof(expected))) {
      problems <- c(problems, sprintf("%s is %s, expected %s", name, typeof(got[[name]]),
                                      typeof(expected)))
      next
    }
    if (length(got[[name]]) != length(expected)) {
      problems <- c(problems, sprintf("%s has %d rows, expected %d", name, length(got[[name]]),
                                      length(expected)))
      next
    }
    if (is.integer(expected) || sub("_h.*$", "", name) %in% c(exact, recency_names)) {
      wrong <- got[[name]] != expected
    } else {
      wrong <- !(abs(got[[name]] - expected) <= 1e-12 * abs(expected))
    }
    wrong[is.na(wrong)] <- TRUE
    if (any(wrong)) {
      row <- which(wrong)[1]
      problems <- c(problems, sprintf("%s at row %d: %s, expected %s", name, row,
                                      format(got[[name]][row], digits = 17),
                                      format(expected[row], digits = 17)))
    }
  }
  expect(length(problems) == 0L, paste0(label, ": ", paste(problems, collapse = "; ")))
}

# expect_reference() of event_statistics() against reference_statistics(),
# both called with `args`: the reference once, the package on each of
# `threads` (its default when NULL).
expect_reference_on <- function(args, exact, label, threads = NULL) {
  reference <- do.call(reference_statistics, args)
  if (is.null(threads)) {
    expect_reference(do.call(event_statistics, args), reference, exact, label)
  }
  for (count in threads) {
    expect_reference(do.call(event_statistics, c(args, threads = count)), reference, exact,
                     paste(label, count, "threads"))
  }
}
