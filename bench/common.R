# Helpers of the scripts in bench/, which source this file first:
#   file_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
#   source(file.path(dirname(normalizePath(sub("^--file=", "", file_arg[1]))), "common.R"))
# It sets `args` (the script's arguments), `script` (its path) and
# `bench_dir` (its directory).

args <- commandArgs(trailingOnly = TRUE)
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(trailingOnly = FALSE),
                                                 value = TRUE)[1]))
bench_dir <- dirname(script)

# OpenMP and BLAS code stays on one core, in the scripts, in their child
# processes and in the workers of a cluster.  The package's own threads are
# set by the routines' `threads` argument.
Sys.setenv(OMP_NUM_THREADS = "1", OPENBLAS_NUM_THREADS = "1",
           MKL_NUM_THREADS = "1")

arg_value <- function(name, default = NULL) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[1]) else default
}

# Compiles (or reuses the cached build of) a C++ file in bench/.
source_bench_cpp <- function(file) {
  cache <- Sys.getenv("TAZBO_BENCH_CACHE", file.path(tempdir(), "bench-cpp"))
  dir.create(cache, showWarnings = FALSE, recursive = TRUE)
  Rcpp::sourceCpp(file.path(bench_dir, file), cacheDir = cache,
                  env = globalenv())
  cache
}

# Compiles the bench C++ files `files` and malloc_trim.cpp (which every
# child's memory report uses), and points the child processes at the cached
# builds, so that they reuse them instead of compiling their own.
share_bench_builds <- function(files) {
  for (file in c(files, "malloc_trim.cpp")) cache <- source_bench_cpp(file)
  Sys.setenv(TAZBO_BENCH_CACHE = cache)
}

proc_status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"),
               value = TRUE)
  as.numeric(sub("^[^:]+:\\s*([0-9]+).*$", "\\1", line)) * 1024
}

# ---------------------------------------------------------------------------
# Peak memory of one call, measured in a child process

# Resets the kernel's peak-RSS mark of this process (VmHWM); FALSE where
# /proc/self/clear_refs is not writable.
reset_peak_rss <- function() {
  tryCatch({
    cat("5", file = "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
}

# Whether peak memory can be measured here, with a note when it cannot.
peak_rss_available <- function() {
  ok <- reset_peak_rss()
  if (!ok) cat("Note: /proc/self/clear_refs is not writable; peak memory is skipped.\n")
  ok
}

# Two garbage collections and malloc_trim(0), so that the resident size read
# next holds what is still in use and not memory freed but kept by malloc.
settle <- function() {
  if (!exists("bench_malloc_trim", mode = "function")) source_bench_cpp("malloc_trim.cpp")
  invisible(gc())
  invisible(gc())
  bench_malloc_trim()
}

# In a child process: runs `call()` once on a settled heap and prints
# "RESULT before peak after secs gc": the resident set before the call, its
# peak during the call, the resident set after it with the result still held
# (in bytes), the call's elapsed seconds, and the seconds of those that R's
# garbage collector took (which the allocation of the call's results can
# set off).  Returns the result.
report_call_memory <- function(call) {
  settle()
  if (!reset_peak_rss()) {
    cat("RESULT NA NA NA NA NA\n")
    return(invisible())
  }
  before <- proc_status_kb("VmRSS")
  gc0 <- gc.time()[3]
  t0 <- clock()
  res <- call()
  secs <- clock() - t0
  gc_secs <- gc.time()[3] - gc0
  peak <- proc_status_kb("VmHWM")
  settle()
  after <- proc_status_kb("VmRSS")
  cat(sprintf("RESULT %.0f %.0f %.0f %.6f %.3f\n", before, peak, after, secs, gc_secs))
  invisible(res)
}

# Waits before a timed child process starts.  On the virtual machines
# these benchmarks run on, memory a process frees goes back to the host
# within a second or two, and a process started before then reuses it
# already backed: started back to back, children alternate fast and slow
# (the same call 0.10 s and 0.14 s in turn, every time), so that the order
# of a pair decides its ratio.  After a pause every child starts alike.
# TAZBO_BENCH_PAUSE sets the pause in seconds (default 2).
pause_before_child <- function() {
  Sys.sleep(as.numeric(Sys.getenv("TAZBO_BENCH_PAUSE", "2")))
}

# Runs this script again as a child process, `Rscript --vanilla script
# --child child_args`, with the environment variables `env` ("NAME=value")
# set, after pause_before_child().  Returns its output lines and the lines
# of its error output.
run_script_child <- function(child_args, env = character(0)) {
  err <- tempfile("bench-child-")
  on.exit(unlink(err))
  pause_before_child()
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                  c("--vanilla", shQuote(script), "--child", shQuote(child_args)),
                                  stdout = TRUE, stderr = err, env = env))
  list(out = out, err = readLines(err, warn = FALSE))
}

# The sizes, seconds and garbage collector's seconds of the last RESULT line
# a child printed, NA where it printed none.
result_sizes <- function(out) {
  line <- grep("^RESULT ", out, value = TRUE)
  v <- if (length(line)) {
    suppressWarnings(as.numeric(strsplit(sub("^RESULT ", "", line[length(line)]), " ")[[1]]))
  } else {
    rep(NA_real_, 5)
  }
  c(before = v[1], peak = v[2], after = v[3], secs = v[4], gc = v[5])
}

# Wall-clock seconds, to the microsecond or better on Linux and macOS
# (proc.time() counts milliseconds, too coarse for the --quick runs).
# Sys.time() needs no package, so that a child process does not spend a
# second loading bench before it measures anything.
clock <- function() as.numeric(Sys.time())

fmt_secs <- function(s) {
  if (is.na(s)) return("NA")
  if (s < 1e-3) sprintf("%.1f us", s * 1e6)
  else if (s < 1) sprintf("%.1f ms", s * 1e3)
  else sprintf("%.2f s", s)
}

fmt_bytes <- function(b) {
  if (is.na(b)) return("NA")
  if (abs(b) < 1024^2) sprintf("%.1f KB", b / 1024)
  else if (abs(b) < 1024^3) sprintf("%.1f MB", b / 1024^2)
  else sprintf("%.2f GB", b / 1024^3)
}

fmt_x <- function(x, digits = 1) if (is.na(x)) "NA" else sprintf(paste0("%.", digits, "fx"), x)

fmt_n <- function(x) format(x, big.mark = ",", scientific = FALSE, trim = TRUE)

fmt_ns <- function(s, n) if (is.na(s)) "NA" else sprintf("%.1f", s / n * 1e9)

print_table <- function(header, rows, left = 1) {
  tab <- rbind(header, do.call(rbind, rows))
  width <- apply(nchar(tab), 2, max)
  for (i in seq_len(nrow(tab))) {
    cells <- vapply(seq_along(width), function(j) {
      formatC(tab[i, j], width = width[j], flag = if (j <= left) "-" else " ")
    }, "")
    cat("  ", paste(cells, collapse = "  "), "\n", sep = "")
    if (i == 1) cat("  ", paste(strrep("-", width), collapse = "  "), "\n", sep = "")
  }
}

# A row of the targets table: what is measured, the goal (at least `goal`
# when `at_least`, else at most, or below when `strict`), the value (a
# ratio with `digits` decimals when `at_least`) and whether it is met ("not
# run" when the value is missing).
target_row <- function(what, value, goal, at_least = TRUE, strict = FALSE, digits = 1) {
  met <- if (is.na(value)) NA else if (at_least) value >= goal else
    if (strict) value < goal else value <= goal
  shown <- if (is.na(value)) "NA" else if (at_least) fmt_x(value, digits) else sprintf("%.2f", value)
  limit <- if (at_least) paste(">=", fmt_x(goal, digits)) else
    paste(if (strict) "<" else "<=", sprintf("%.2f", goal))
  c(what, limit, shown, if (is.na(met)) "not run" else if (met) "yes" else "NO")
}

# What a run collects as it goes: the rows of the targets table, the results
# that disagree, and notes for the end of the output.
new_report <- function() {
  report <- new.env()
  report$targets <- list()
  report$mismatches <- character(0)
  report$notes <- character(0)
  report
}

add_target <- function(report, ...) {
  report$targets[[length(report$targets) + 1]] <- target_row(...)
}

add_mismatch <- function(report, what) report$mismatches <- c(report$mismatches, what)

add_note <- function(report, what) report$notes <- c(report$notes, what)

print_targets <- function(report) {
  cat("\n== targets ==\n")
  print_table(c("", "target", "measured", "met"), report$targets)
}

# The largest relative difference between the columns of two lists of
# numeric columns (0 where they are equal).
max_rel_diff <- function(a, b) {
  max(0, vapply(seq_along(a), function(j) {
    d <- abs(a[[j]] - b[[j]])
    s <- pmax(abs(a[[j]]), abs(b[[j]]))
    max(0, d[d > 0] / s[d > 0])
  }, 0))
}

# The CPU and the load average at the start, for the header of a run.
print_machine <- function() {
  cat("CPU:", cpu_description(), "\n")
  if (file.exists("/proc/loadavg")) {
    cat("Load average at start:",
        paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " "), "\n")
  }
}

# The CPU as lscpu shows it (model name and cache sizes), and the number of
# cores this process may use (nproc) and the machine has (detectCores()).
cpu_description <- function() {
  run <- function(command, args = character(0)) {
    tryCatch(suppressWarnings(system2(command, args, stdout = TRUE, stderr = FALSE)),
             error = function(e) character(0))
  }
  lines <- run("lscpu")
  field <- function(name) {
    hit <- grep(paste0("^", name, ":"), lines, value = TRUE)
    if (length(hit)) trimws(sub("^[^:]+:", "", hit[1])) else NA
  }
  model <- field("Model name")
  if (is.na(model) && file.exists("/proc/cpuinfo")) {
    hit <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)
    if (length(hit)) model <- trimws(sub("^[^:]+:", "", hit[1]))
  }
  caches <- c(L1d = field("L1d cache"), L2 = field("L2 cache"), L3 = field("L3 cache"))
  caches <- caches[!is.na(caches)]
  # nproc counts OMP_NUM_THREADS as a limit, and the script sets it to 1.
  nproc <- suppressWarnings(as.integer(run("env", c("-u", "OMP_NUM_THREADS", "-u",
                                                    "OMP_THREAD_LIMIT", "nproc"))[1]))
  paste0(if (is.na(model)) "unknown CPU" else model,
         if (length(caches)) paste0("; ", paste(names(caches), caches, collapse = ", ")),
         "; nproc ", if (is.na(nproc)) "unknown" else nproc,
         ", detectCores() ", parallel::detectCores())
}

# The thread counts of the thread rows: 1, 2, 4, 8 and all cores.
thread_counts <- function() {
  cores <- parallel::detectCores()
  sort(unique(c(1L, 2L, 4L, 8L, if (!is.na(cores)) as.integer(cores))))
}

# Runs `run(threads)` once on one thread (untimed; its value is the
# reference), then in `rounds` rounds over all thread counts (1, 2, 4, 8,
# all, 1, 2, ...), each call after gc(), so that a drift of the machine's
# speed touches every thread count alike.  Returns the elapsed and CPU
# seconds of each call (a row per round, a column per thread count) and,
# for each thread count, whether every value was identical() to the
# reference.
thread_rounds <- function(run, threads, rounds) {
  reference <- run(1L)
  secs <- cpu <- matrix(NA_real_, rounds, length(threads))
  same <- rep(TRUE, length(threads))
  for (round in seq_len(rounds)) {
    for (j in seq_along(threads)) {
      invisible(gc())
      p0 <- proc.time()
      t0 <- clock()
      value <- run(threads[j])
      secs[round, j] <- clock() - t0
      used <- proc.time() - p0
      cpu[round, j] <- used[["user.self"]] + used[["sys.self"]]
      same[j] <- same[j] && identical(value, reference)
      rm(value)
    }
  }
  list(secs = secs, cpu = cpu, same = same)
}

# The rows of one thread table: median time, ns per item, CPU over wall
# time, and the speedup over one thread as the median (and range) of the
# ratios within each round.  Thread counts above the cores are marked.
thread_rows <- function(r, threads, items) {
  cores <- parallel::detectCores()
  lapply(seq_along(threads), function(j) {
    med <- stats::median(r$secs[, j])
    speedup <- r$secs[, 1] / r$secs[, j]
    c(paste0(threads[j], if (!is.na(cores) && threads[j] > cores) " (> cores)"),
      nrow(r$secs), fmt_secs(med), fmt_ns(med, items),
      sprintf("%.2f", stats::median(r$cpu[, j] / r$secs[, j])),
      fmt_x(stats::median(speedup)),
      sprintf("%s-%s", fmt_x(min(speedup)), fmt_x(max(speedup))),
      if (r$same[j]) "yes" else "NO")
  })
}
