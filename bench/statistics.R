# Benchmark of event_statistics(): all eighteen statistics in one pass
# against the four triads alone, on the sampled workload of bench/sampled.R
# (1e7 events among 1e5 actors in teams of 10, 1e5 events drawn with 10
# controls each), under each memory, at 1 and 8 threads. Every measurement
# runs in a child process of its own, the two sets in turn (A B A B ...),
# and each row gives both medians and the median of the paired ratios.
# From the repository root, with tazbo installed:
#   Rscript bench/statistics.R [--pairs=N] [--quick]

file_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
source(file.path(dirname(normalizePath(sub("^--file=", "", file_arg[1]))), "common.R"))
source(file.path(bench_dir, "history_workloads.R"))

settings <- names(history_settings)

# One call of the routine in a child process, which prints its RESULT line.
score_child <- function() {
  size <- team_sizes("--quick" %in% args)$sampled
  ev <- team_events(size)
  cand <- sampled_dyads(ev, size)
  a <- team_args(arg_value("setting"), size$events)
  statistics <- if (arg_value("set") == "all") all_statistics else triad_statistics
  routine <- asNamespace("tazbo")$`_tazbo_event_statistics`
  report_call_memory(function() {
    call_statistics(routine, ev, cand, a, statistics, arg_value("threads"))
  })
}

# Seconds of R's garbage collector, which gc.time() counts in milliseconds.
gc_text <- function(s) if (!is.na(s) && s == 0) "0" else fmt_secs(s)

run_pairs <- function(pairs, quick) {
  rows <- list()
  for (setting in settings) {
    for (threads in c(1L, 8L)) {
      secs <- matrix(NA_real_, pairs, 2, dimnames = list(NULL, c("triads", "all")))
      gc_secs <- secs
      for (p in seq_len(pairs)) {
        for (set in colnames(secs)) {
          child <- run_script_child(c(paste0("--setting=", setting),
                                      paste0("--set=", set), paste0("--threads=", threads),
                                      if (quick) "--quick"))
          sizes <- result_sizes(child$out)
          secs[p, set] <- sizes[["secs"]]
          gc_secs[p, set] <- sizes[["gc"]]
        }
      }
      ratio <- secs[, "all"] / secs[, "triads"]
      own <- secs - gc_secs
      own_ratio <- own[, "all"] / own[, "triads"]
      rows[[length(rows) + 1L]] <- c(setting, threads, fmt_secs(stats::median(secs[, "triads"])),
                                     fmt_secs(stats::median(secs[, "all"])),
                                     fmt_x(stats::median(ratio), 2),
                                     sprintf("%s-%s", fmt_x(min(ratio), 2), fmt_x(max(ratio), 2)),
                                     gc_text(stats::median(gc_secs[, "triads"])),
                                     gc_text(stats::median(gc_secs[, "all"])),
                                     fmt_x(stats::median(own_ratio), 2))
      cat(sprintf("  %s, %d threads done\n", setting, threads))
    }
  }
  rows
}

if ("--child" %in% args) {
  score_child()
} else {
  print_machine()
  share_bench_builds("team_events.cpp")
  quick <- "--quick" %in% args
  pairs <- as.integer(arg_value("pairs", if (quick) "2" else "3"))
  cat(sprintf("\n== all eighteen statistics against the four triads, %d pairs ==\n", pairs))
  rows <- run_pairs(pairs, quick)
  print_table(c("setting", "threads", "triads", "all 18", "all/triads", "range", "gc triads",
                "gc all 18", "without gc"), rows)
  cat("gc: the median of the seconds R's garbage collector took within the calls (allocating\n",
      "their result columns can set it off); without gc: the median of the paired ratios of the\n",
      "calls' times less those seconds.\n",
      "Target: all/triads at most 1.5x at 1 and at 8 threads.\n", sep = "")
}
