# Seeded event sequences and candidate dyads for bench/history.R,
# bench/sampled.R, bench/statistics.R and bench/in_process.R, sourced by
# them (and by their child processes, which rebuild the same inputs from
# the same seeds), and the call of the package's history routine.
# Everything is drawn with vectorised R and takes a few seconds at 1e6
# events.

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

# The scored dyads of the events `idx`, whose senders, receivers and
# controls (a matrix, a row per event) are given: each event's own dyad
# first, then its controls.
event_dyads <- function(idx, sender, receiver, controls) {
  k <- ncol(controls) + 1L
  list(event = rep(idx, each = k), sender = rep(sender, each = k),
       receiver = as.vector(rbind(receiver, t(controls))))
}

# The scored dyads of every `every`-th event (the last of each block of
# `every`).
history_candidates <- function(w, every = 1L) {
  idx <- seq.int(every, length(w$sender), by = every)
  event_dyads(idx, w$sender[idx], w$receiver[idx], w$controls[idx, , drop = FALSE])
}

# The routine's memory arguments for a sequence spanning [0, span]: a window
# of a tenth of it, half-lives of a thousandth, a hundredth and a tenth.
history_args <- function(setting, span) {
  s <- history_settings[[setting]]
  list(memory = s$memory, statistic = s$statistic, weighted = s$weighted,
       window = if (s$memory == "window") span / 10 else NULL,
       half_life = if (s$memory == "decay") span / c(1000, 100, 10) else NULL)
}

# The package's registered routine, or NULL when the installed tazbo does not
# have it (yet).
package_routine <- function() {
  if (!requireNamespace("tazbo", quietly = TRUE)) return(NULL)
  ns <- asNamespace("tazbo")
  if (!exists("_tazbo_triadic_history", envir = ns, inherits = FALSE)) return(NULL)
  get("_tazbo_triadic_history", envir = ns, inherits = FALSE)
}

# Where the tazbo in use is installed and when it was built.  The child
# processes load tazbo afresh, so a reinstall by someone else during the run
# (the site library is shared) would make them time another build; each
# child reports its stamp and the main process compares it with its own.
package_stamp <- function() {
  if (!requireNamespace("tazbo", quietly = TRUE)) return("not installed")
  d <- utils::packageDescription("tazbo")
  paste0(dirname(find.package("tazbo")), " built ", sub("^.*; ([^;]+ UTC);.*$", "\\1", d$Built))
}

# One call of the package routine on `threads` threads, through .Call, so
# that the R function's argument checks and data-frame building stay out of
# the times.  `ev` holds the events, `cand` the candidate dyads and `a` the
# memory arguments (history_args()).
call_history <- function(routine, ev, cand, a, threads = 1L) {
  .Call(routine, ev$sender, ev$receiver, ev$time, if (a$weighted) ev$weight else NULL,
        a$memory, a$window, a$half_life, a$statistic, cand$event, cand$sender,
        cand$receiver, as.integer(threads), NULL)
}

# event_statistics()'s four triads and all eighteen of its statistics.
triad_statistics <- c("OSP", "ISP", "ITP", "OTP")
all_statistics <- c("inertia", "reciprocity", "sender_out", "sender_in", "receiver_out",
                    "receiver_in", "recency_send", "recency_receive", "AB_BA", "AB_BY",
                    "AB_XA", "AB_XB", "AB_AY", "AB_XY", triad_statistics)

# The same for event_statistics()'s routine, with the statistics named by
# `statistics`.
call_statistics <- function(routine, ev, cand, a, statistics, threads = 1L) {
  .Call(routine, ev$sender, ev$receiver, ev$time, if (a$weighted) ev$weight else NULL,
        a$memory, a$window, a$half_life, a$statistic, statistics, cand$event, cand$sender,
        cand$receiver, as.integer(threads), NULL)
}

# ---------------------------------------------------------------------------
# The team workloads of bench/sampled.R and bench/statistics.R: actors in
# teams of 10, 70% of each actor's events inside its team, one event per
# time unit; `drawn` events scored with 10 controls each.

team_size <- 10L
inside_team <- 0.7
team_controls <- 10L

# The team sequences: "sampled" and "large" are timed, "check" compares the
# two engines' results.  Each draws `drawn` events and 10 controls each.
team_sizes <- function(quick) {
  s <- if (quick) 1e-2 else 1
  list(sampled = list(events = 1e7 * s, actors = 1e5 * s, drawn = 1e5 * s, seed = 21),
       check = list(events = 1e6 * s, actors = 1e4 * s, drawn = 1e4 * s, seed = 22),
       large = list(events = 1e8 * s, actors = 1e6 * s, drawn = 1e5 * s, seed = 23))
}

# The routine's arguments of a setting "statistic/memory" on a sequence
# spanning [0, span]: a window of span / 20, half-lives span / 100 and
# span / 10.
team_args <- function(setting, span) {
  part <- strsplit(setting, "/", fixed = TRUE)[[1]]
  list(statistic = part[1], memory = part[2], weighted = part[1] == "weight",
       window = if (part[2] == "window") span / 20,
       half_life = if (part[2] == "decay") span / c(100, 10))
}

team_events <- function(size) {
  if (!exists("bench_team_events", mode = "function")) source_bench_cpp("team_events.cpp")
  bench_team_events(size$events, as.integer(size$actors), team_size, inside_team, size$seed)
}

# The dyads of `size$drawn` events drawn at random, each with its controls:
# receivers other than the event's sender and receiver.
sampled_dyads <- function(ev, size) {
  set.seed(size$seed)
  idx <- sort(sample.int(length(ev$sender), size$drawn))
  cs <- draw_controls(as.integer(size$actors), ev$sender[idx], ev$receiver[idx], team_controls)
  event_dyads(idx, ev$sender[idx], ev$receiver[idx], cs)
}

# ---------------------------------------------------------------------------
# What one measurement of bench/sampled.R or bench/in_process.R scores.

# The sizes of the existing rows (bench/history.R's workloads).
existing_sizes <- function(quick) {
  s <- if (quick) 0.1 else 1
  list(events = 1e6 * s, actors = c(sparse = 1e5, dense = 1e4, teams = 1e4) * s)
}

# The dyad of the last event alone: its score costs the whole history.
last_dyad <- function(ev) {
  n <- length(ev$sender)
  list(event = as.integer(n), sender = ev$sender[n], receiver = ev$receiver[n])
}

# A full risk set: 200,000 events among 1,000 actors (uniform senders,
# uniform other receivers, about one event per time unit), 5,000 of them
# scored against every actor but the sender (4,995,000 dyads), as a model
# of a small network is fitted; a tenth of that with `quick`. Memory
# arguments as team_args() gives them.
riskset_input <- function(setting, quick) {
  s <- if (quick) 0.1 else 1
  actors <- 1000L
  events <- as.integer(2e5 * s)
  set.seed(24)
  sender <- sample.int(actors, events, replace = TRUE)
  receiver <- (sender + sample.int(actors - 1L, events, replace = TRUE) - 1L) %% actors + 1L
  ev <- list(sender = sender, receiver = receiver, time = sort(stats::runif(events, 0, events)),
             weight = stats::rexp(events) + 0.1)
  scored <- sort(sample.int(events, as.integer(5000 * s)))
  others <- lapply(sender[scored], function(v) setdiff(seq_len(actors), v))
  cand <- list(event = rep(scored, lengths(others)), sender = rep(sender[scored], lengths(others)),
               receiver = unlist(others))
  list(ev = ev, cand = cand, a = team_args(setting, events))
}

# What one measurement scores: the events, the dyads and the arguments.
job_input <- function(workload, setting, dyads, quick) {
  if (workload == "riskset") return(riskset_input(setting, quick))
  if (workload %in% history_kinds) {
    sizes <- existing_sizes(quick)
    w <- history_workload(workload, sizes$events, sizes$actors[[workload]])
    return(list(ev = w[c("sender", "receiver", "time", "weight")],
                cand = history_candidates(w, 10L), a = history_args(setting, sizes$events)))
  }
  size <- team_sizes(quick)[[workload]]
  ev <- team_events(size)
  list(ev = ev, cand = if (dyads == "last") last_dyad(ev) else sampled_dyads(ev, size),
       a = team_args(setting, size$events))
}
