# Helpers for the tests of triadic_history().

# Whether each of `x` is node `id`: NA is an id like any other.
same_node <- function(x, id) if (is.na(id)) is.na(x) else !is.na(x) & x == id

# The statistics by their definitions, one candidate at a time: select the
# history of the candidate's event, sum the (decayed) weights of each tie
# over it, and compare the ties of sender and receiver node by node.
# Arguments are as the routine takes them: integer ids, double times, double
# weights or NULL, the memory and its window or half-lives, the statistic,
# and the candidates as event positions, senders and receivers. Returns the
# unnamed list of statistic columns the routine returns.
reference_history <- function(sender, receiver, time, weight, memory, window, half_life,
                              statistic, cand_event, cand_sender, cand_receiver) {
  if (is.null(weight)) weight <- rep(1, length(sender))
  one_history <- function(i, s, r, h) {
    past <- time < time[i]
    if (memory == "window") past <- past & time[i] - window <= time
    past <- which(past)
    from <- sender[past]
    to <- receiver[past]
    decayed <- weight[past]
    if (memory == "decay") decayed <- decayed * 2^(-(time[i] - time[past]) / h)
    # x(a, b), or whether the tie has an event in the history at all.
    tie <- function(a, b) {
      on <- same_node(from, a) & same_node(to, b)
      if (statistic == "count") any(on) else sum(decayed[on])
    }
    pair <- if (statistic == "count") function(x, y) x && y else min
    stats <- c(OSP = 0, ISP = 0, ITP = 0, OTP = 0)
    # Nodes without a tie in the history add nothing.
    for (node in unique(c(from, to))) {
      stats <- stats + c(pair(tie(s, node), tie(r, node)),
                         pair(tie(node, s), tie(node, r)),
                         pair(tie(r, node), tie(node, s)),
                         pair(tie(s, node), tie(node, r)))
    }
    stats
  }
  half_lives <- if (memory == "decay") half_life else NA
  columns <- list()
  for (h in half_lives) {
    rows <- vapply(seq_along(cand_event), function(k) {
      one_history(cand_event[k], cand_sender[k], cand_receiver[k], h)
    }, numeric(4))
    rows <- matrix(rows, nrow = 4)
    for (j in 1:4) {
      column <- rows[j, ]
      columns[[length(columns) + 1L]] <- if (statistic == "count") as.integer(column) else column
    }
  }
  columns
}

# The statistic columns of a result of triadic_history().
statistic_columns <- function(result) unname(as.list(result[-(1:5)]))

# Expects the statistic columns to match the reference: counts identical,
# weights within a relative `tolerance` of each element (zero exactly where
# the reference is zero).
expect_statistics <- function(got, expected, label, tolerance = 1e-9) {
  expect_identical(length(got), length(expected), label = label)
  for (j in seq_along(expected)) {
    if (is.integer(expected[[j]])) {
      expect_identical(got[[j]], expected[[j]], label = sprintf("%s, column %d", label, j))
    } else {
      expect_type(got[[j]], "double")
      error <- abs(got[[j]] - expected[[j]])
      worst <- which.max(c(error / abs(expected[[j]]), 0))
      expect_true(all(error <= tolerance * abs(expected[[j]])),
                  label = sprintf("%s, column %d, worst at row %d: %s vs %s", label, j, worst,
                                  format(got[[j]][worst], digits = 17),
                                  format(expected[[j]][worst], digits = 17)))
    }
  }
}

# The arguments of triadic_history() as the routine takes them, for the
# reference: ids as integers, times as doubles, the statistic resolved.
history_arguments <- function(sender, receiver, time, weight = NULL, memory = "full",
                              window = NULL, half_life = NULL, statistic = NULL,
                              candidates = NULL) {
  n <- length(sender)
  if (is.null(statistic)) statistic <- if (memory == "decay") "weight" else "count"
  if (is.null(candidates)) {
    candidates <- data.frame(event = seq_len(n), sender = sender, receiver = receiver)
  }
  list(sender = as.integer(sender), receiver = as.integer(receiver),
       time = as.double(unclass(time)), weight = if (!is.null(weight)) as.double(weight),
       memory = memory, window = if (!is.null(window)) as.double(window),
       half_life = if (!is.null(half_life)) as.double(half_life), statistic = statistic,
       cand_event = as.integer(candidates[[1]]), cand_sender = as.integer(candidates[[2]]),
       cand_receiver = as.integer(candidates[[3]]))
}

# The routine of triadic_history() on `threads` threads, which the R
# function would cap to the cores available, given the arguments as
# history_arguments() makes them. Returns the unnamed statistic columns.
call_history_on <- function(threads, arguments) {
  with(arguments, .Call("_tazbo_triadic_history", sender, receiver, time, weight, memory, window,
                        half_life, statistic, cand_event, cand_sender, cand_receiver,
                        as.integer(threads), NULL, PACKAGE = "tazbo"))
}

# The counts of candidates `rows` of the arguments (as history_arguments()
# makes them) by the static routines: build_adjacency() of each candidate's
# history, which depends on its event's time alone, then triadic_counts().
# Returns the four count columns of those rows.
static_history_counts <- function(arguments, rows) {
  with(arguments, {
    at <- time[cand_event[rows]]
    counts <- matrix(0L, length(rows), 4L)
    for (t in unique(at)) {
      past <- time < t
      if (memory == "window") past <- past & t - window <= time
      k <- which(at == t)
      adjacency <- build_adjacency(sender[past], receiver[past])
      counts[k, ] <- triadic_counts(adjacency, cand_sender[rows[k]], cand_receiver[rows[k]],
                                    threads = 1)
    }
    lapply(1:4, function(j) counts[, j])
  })
}

# The reference's statistics of candidates `rows` of the arguments, as
# history_arguments() makes them.
reference_rows <- function(arguments, rows) {
  with(arguments, reference_history(sender, receiver, time, weight, memory, window, half_life,
                                    statistic, cand_event[rows], cand_sender[rows],
                                    cand_receiver[rows]))
}
