# Two or more builds of the history routine side by side in one R process:
# each build's shared library is loaded under a name of its own, and the
# calls alternate A B A B ... on the same input, so that the drift of a
# shared machine between child processes (bench/sampled.R) does not enter
# the paired ratios. For changes of a few percent; a build's first call in
# a process of its own, which the child-process benchmarks time, can cost
# more than the calls after it.
# From the repository root:
#   Rscript bench/in_process.R --libs=DIR,DIR[,...] [--setting=weight/decay]
#           [--workload=sampled] [--threads=1] [--rounds=8]
#           [--statistics=all|triads|NAME,NAME,...]
# --libs: library directories, each with an installed tazbo; --workload:
# sampled, check or large (bench/sampled.R's team workloads, drawn events
# with controls), sparse, dense, teams (its existing rows, candidates of
# every 10th event) or riskset (5,000 events among 1,000 actors each
# scored against every other actor); --setting: statistic/memory as in
# those scripts; --statistics: event_statistics()'s statistics (all
# eighteen, the four triads, or the names given), where without it the
# triadic_history() routine is timed. Prints each build's median and, for
# each build after the first, the median (and range) of the paired ratios
# of the first build's time over its own: above 1 it is faster.

file_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
source(file.path(dirname(normalizePath(sub("^--file=", "", file_arg[1]))), "common.R"))
source(file.path(bench_dir, "history_workloads.R"))

libs <- strsplit(arg_value("libs", ""), ",")[[1]]
if (length(libs) < 2) stop("--libs must name at least two library directories")
setting <- arg_value("setting", "weight/decay")
workload <- arg_value("workload", "sampled")
threads <- as.integer(arg_value("threads", "1"))
rounds <- as.integer(arg_value("rounds", "8"))

# The builds' libraries call back into Rcpp.
suppressPackageStartupMessages(library(Rcpp))

input <- job_input(workload, setting, "drawn", FALSE)

statistics <- switch(arg_value("statistics", "none"),
  none = NULL,
  triads = triad_statistics,
  all = all_statistics,
  strsplit(arg_value("statistics"), ",")[[1]])
routine_name <- if (is.null(statistics)) "_tazbo_triadic_history" else "_tazbo_event_statistics"

routines <- lapply(seq_along(libs), function(i) {
  copy <- file.path(tempdir(), sprintf("build%d.so", i))
  if (!file.copy(file.path(libs[i], "tazbo", "libs", "tazbo.so"), copy, overwrite = TRUE))
    stop("no tazbo.so in ", libs[i])
  getNativeSymbolInfo(routine_name, dyn.load(copy))
})
run <- function(routine) {
  if (is.null(statistics)) return(call_history(routine, input$ev, input$cand, input$a, threads))
  call_statistics(routine, input$ev, input$cand, input$a, statistics, threads)
}

reference <- run(routines[[1]])
for (i in seq_along(routines)[-1]) {
  if (!isTRUE(all.equal(run(routines[[i]]), reference, tolerance = 1e-12)))
    cat("build", i, "gives other results than build 1\n")
}
secs <- matrix(NA_real_, rounds, length(routines))
for (r in seq_len(rounds)) {
  for (i in seq_along(routines)) secs[r, i] <- system.time(run(routines[[i]]))[["elapsed"]]
}
cat(sprintf("%s on %s, %d thread(s), %d rounds%s\n", setting, workload, threads, rounds,
            if (is.null(statistics)) "" else sprintf(", %d statistics", length(statistics))))
for (i in seq_along(routines)) {
  line <- sprintf("  build %d %s: %s", i, libs[i], fmt_secs(stats::median(secs[, i])))
  if (i > 1) {
    ratio <- secs[, 1] / secs[, i]
    line <- sprintf("%s, build 1 / build %d %s (%s-%s)", line, i, fmt_x(stats::median(ratio), 2),
                    fmt_x(min(ratio), 2), fmt_x(max(ratio), 2))
  }
  cat(line, "\n")
}
