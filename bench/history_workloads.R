# Seeded event sequences and candidate dyads for bench/history.R, sourced by
# it (and by its child processes, which rebuild the same inputs from the same
# seeds).  Everything is drawn with vectorised R and takes a few seconds at
# 1e6 events.

history_kinds <- c("sparse", "dense", "teams")

# The statistics each workload is scored with: memory, statistic, and
# whether the events carry weights.
history_settings <- list(
  "count/full" = list(memory = "full", statistic = "count", weighted = FALSE),
  "weight/window" = list(memory = "window", statistic = "weight", weighted = TRUE),
  "weight/decay" = list(memory = "decay", statistic = "weight", weighted = TRUE)
)

# Draws from 1..actors, none equal to `not`: 1..(actors - 1), then shifted
# past `not`.
sample_other <- function(actors, not) {
  x <- sample.int(actors - 1L, length(not), replace = TRUE)
  x + (x >= not)
}

# `controls` receivers per event, distinct, drawn uniformly from the actors
# other than the event's sender and receiver: a matrix with one row per
# event.  Rows with a repeat or a hit on the sender or receiver are drawn
# again until none is left.
draw_controls <- function(actors, sender, receiver, controls) {
  n <- length(sender)
  res <- matrix(0L, n, controls)
  todo <- seq_len(n)
  while (length(todo)) {
    x <- matrix(sample.int(actors, length(todo) * controls, replace = TRUE),
                ncol = controls)
    bad <- logical(length(todo))
    for (a in seq_len(controls)) {
      bad <- bad | x[, a] == sender[todo] | x[, a] == receiver[todo]
      if (a > 1) for (b in seq_len(a - 1)) bad <- bad | x[, a] == x[, b]
    }
    res[todo[!bad], ] <- x[!bad, , drop = FALSE]
    todo <- todo[bad]
  }
  res
}

# One workload: events (sender, receiver, time, weight) and the controls of
# each event.  Times are sorted uniform draws over [0, events], about one
# event per time unit, so that a window or half-life given in time units
# holds about that many events whatever the length of the sequence.
history_workload <- function(kind, events, actors, controls = 10L) {
  events <- as.integer(events)
  actors <- as.integer(actors)
  set.seed(switch(kind, sparse = 1L, dense = 2L, teams = 3L))
  if (kind == "sparse") {
    sender <- sample.int(actors, events, replace = TRUE)
    receiver <- sample.int(actors, events, replace = TRUE)
  } else if (kind == "dense") {
    p <- seq_len(actors)^-0.9
    p_receiver <- p[sample.int(actors)]
    sender <- sample.int(actors, events, replace = TRUE, prob = p)
    receiver <- sample.int(actors, events, replace = TRUE, prob = p_receiver)
    repeat {
      loop <- which(receiver == sender)
      if (!length(loop)) break
      receiver[loop] <- sample.int(actors, length(loop), replace = TRUE,
                                   prob = p_receiver)
    }
  } else if (kind == "teams") {
    size <- 20L
    sender <- sample.int(actors, events, replace = TRUE)
    seat <- (sender - 1L) %% size
    first <- sender - seat
    mate <- first + (seat + sample.int(size - 1L, events, replace = TRUE)) %% size
    other <- sample_other(actors, sender)
    receiver <- ifelse(stats::runif(events) < 0.9, mate, other)
  } else {
    stop("unknown workload: ", kind)
  }
  time <- sort(stats::runif(events, 0, events))
  weight <- stats::rexp(events) + 0.1
  list(kind = kind, actors = actors, sender = sender, receiver = receiver,
       time = time, weight = weight,
       controls = draw_controls(actors, sender, receiver, controls))
}

# The scored dyads of every `every`-th event (the last of each block of
# `every`): the event's own dyad first, then its controls.
history_candidates <- function(w, every = 1L) {
  idx <- seq.int(every, length(w$sender), by = every)
  k <- ncol(w$controls) + 1L
  list(event = rep(idx, each = k),
       sender = rep(w$sender[idx], each = k),
       receiver = as.vector(rbind(w$receiver[idx], t(w$controls[idx, , drop = FALSE]))))
}

# The routine's memory arguments for a sequence spanning [0, span]: a window
# of a tenth of it, half-lives of a thousandth, a hundredth and a tenth.
history_args <- function(setting, span) {
  s <- history_settings[[setting]]
  list(memory = s$memory, statistic = s$statistic, weighted = s$weighted,
       window = if (s$memory == "window") span / 10 else NULL,
       half_life = if (s$memory == "decay") span / c(1000, 100, 10) else NULL)
}
