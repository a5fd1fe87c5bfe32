# Drawing controls against scoring them: sample_candidates() times beside
# triadic_history(memory = "decay", candidates = ) on 4 threads scoring the
# table it drew, on two workloads:
#   uniform: 1e6 events among 1e5 actors (senders and receivers uniform, one
#            event per time unit), 10 controls each, half-life 1e4;
#   enron:   the Enron e-mails of igraphdata (125,409 events among 184
#            actors, self-loops included), 100 controls each, half-life
#            "30 days"; without igraphdata, a simulated sequence of that
#            shape (125,409 events, 184 actors, one event a minute).
# After a first draw and score, timed apart (they also fault in memory that
# later calls reuse), each round draws the table (set.seed() first) and then
# scores it, so that the two alternate, A B A B; every call runs after gc().
# The script prints the median times and the median over the rounds of the
# ratio draw / score of each round, against the target of at most 0.25, and
# checks that every round drew the same table.
# From the repository root, with tazbo installed (R_LIBS=DIR in front for
# the tazbo installed in DIR):
#   Rscript bench/draws.R [--rounds=N] [--threads=N]
# Defaults: 7 rounds, 4 threads. About 2 minutes.

args <- commandArgs(trailingOnly = TRUE)
file_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
bench_dir <- dirname(normalizePath(sub("^--file=", "", file_arg[1])))
source(file.path(bench_dir, "common.R"))
suppressPackageStartupMessages(library(tazbo))

rounds <- as.integer(arg_value("rounds", "7"))
threads <- as.integer(arg_value("threads", "4"))

uniform_workload <- function() {
  set.seed(20261223)
  n <- 1e6
  actors <- 1e5
  list(name = "uniform", controls = 10, half_life = 1e4,
       events = data.frame(sender = sample.int(actors, n, TRUE),
                           receiver = sample.int(actors, n, TRUE),
                           time = as.double(seq_len(n))))
}

enron_workload <- function() {
  events <- NULL
  if (requireNamespace("igraphdata", quietly = TRUE) &&
      requireNamespace("igraph", quietly = TRUE)) {
    utils::data("enron", package = "igraphdata", envir = environment())
    edges <- suppressMessages(igraph::as_data_frame(igraph::upgrade_graph(enron), "edges"))
    events <- data.frame(sender = as.integer(edges$from), receiver = as.integer(edges$to),
                         time = as.POSIXct(edges$Time, tz = "UTC"))
    source <- "igraphdata's enron"
  } else {
    set.seed(20261224)
    n <- 125409
    events <- data.frame(sender = sample.int(184, n, TRUE), receiver = sample.int(184, n, TRUE),
                         time = as.POSIXct("2001-01-01", tz = "UTC") + 60 * seq_len(n))
    source <- "simulated (igraphdata not installed)"
  }
  events <- events[order(events$time), ]
  list(name = paste0("enron, ", source), controls = 100, half_life = "30 days",
       events = events)
}

# Seconds of one call of `f` after gc(), and its value.
timed <- function(f) {
  gc()
  start <- clock()
  value <- f()
  list(seconds = clock() - start, value = value)
}

run_workload <- function(workload) {
  events <- workload$events
  draw <- function() {
    set.seed(1)
    withCallingHandlers(sample_candidates(events, controls = workload$controls),
                        tazbo_self_loops = function(w) invokeRestart("muffleWarning"))
  }
  score <- function(table) {
    triadic_history(events, memory = "decay", half_life = workload$half_life,
                    candidates = table, threads = threads)
  }
  # The first calls of the session, which also fault in memory the later
  # calls reuse, are timed apart.
  first_draw <- timed(draw)
  reference <- first_draw$value
  first_score <- timed(function() score(reference))$seconds
  times <- matrix(NA_real_, rounds, 2, dimnames = list(NULL, c("draw", "score")))
  same <- TRUE
  for (r in seq_len(rounds)) {
    drawn <- timed(draw)
    same <- same && identical(drawn$value, reference)
    times[r, "draw"] <- drawn$seconds
    times[r, "score"] <- timed(function() score(drawn$value))$seconds
    rm(drawn)
  }
  ratio <- times[, "draw"] / times[, "score"]
  cat(sprintf("\n== %s: %s events, %s controls each, %s rows ==\n", workload$name,
              fmt_n(nrow(events)), fmt_n(workload$controls),
              fmt_n(nrow(events) * (workload$controls + 1))))
  print_table(c("", "median", "min", "max"), list(
    c("draw", fmt_secs(median(times[, "draw"])), fmt_secs(min(times[, "draw"])),
      fmt_secs(max(times[, "draw"]))),
    c(sprintf("score (%d threads)", threads), fmt_secs(median(times[, "score"])),
      fmt_secs(min(times[, "score"])), fmt_secs(max(times[, "score"]))),
    c("draw / score", sprintf("%.3f", median(ratio)), sprintf("%.3f", min(ratio)),
      sprintf("%.3f", max(ratio)))
  ))
  cat(sprintf("  draw / score: median of the %d rounds' ratios (target <= 0.25: %s); every draw identical to the first: %s\n",
              rounds, if (median(ratio) <= 0.25) "met" else "NOT met", same))
  cat(sprintf("  first calls of the session, not in the rounds: draw %s, score %s, draw / score %.3f\n",
              fmt_secs(first_draw$seconds), fmt_secs(first_score),
              first_draw$seconds / first_score))
  median(ratio)
}

cat("tazbo draws benchmark\n")
cat(sprintf("R %s, tazbo %s; %s\n", getRversion(), utils::packageVersion("tazbo"),
            format(Sys.time(), "%Y-%m-%d %H:%M")))
cat("Load average at start:", tryCatch(readLines("/proc/loadavg")[1], error = function(e) "?"), "\n")
cat(sprintf("%d rounds of draw then score, each call after gc()\n", rounds))
started <- clock()
invisible(lapply(list(uniform_workload(), enron_workload()), run_workload))
cat(sprintf("\nRun time %.1f min.\n", (clock() - started) / 60))
