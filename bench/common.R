# Helpers of bench/run.R and bench/history.R, which source this file after
# setting `args` (the script's arguments) and `bench_dir` (its directory).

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

proc_status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"),
               value = TRUE)
  as.numeric(sub("^[^:]+:\\s*([0-9]+).*$", "\\1", line)) * 1024
}

# Wall-clock seconds: bench's high-resolution clock when bench is installed
# (proc.time() counts milliseconds, too coarse for the --quick runs).
clock <- if (requireNamespace("bench", quietly = TRUE)) {
  function() as.numeric(bench::hires_time())
} else {
  function() proc.time()[["elapsed"]]
}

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

fmt_x <- function(x) if (is.na(x)) "NA" else sprintf("%.1fx", x)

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
# when `at_least`, else at most, or below when `strict`), the value and
# whether it is met ("not run" when the value is missing).
target_row <- function(what, value, goal, at_least = TRUE, strict = FALSE) {
  met <- if (is.na(value)) NA else if (at_least) value >= goal else
    if (strict) value < goal else value <= goal
  shown <- if (is.na(value)) "NA" else if (at_least) fmt_x(value) else sprintf("%.2f", value)
  limit <- if (at_least) paste(">=", fmt_x(goal)) else
    paste(if (strict) "<" else "<=", sprintf("%.2f", goal))
  c(what, limit, shown, if (is.na(met)) "not run" else if (met) "yes" else "NO")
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
