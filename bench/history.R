# Benchmark of tazbo's history statistics (the routine behind
# triadic_history()) against a plain incremental C++ baseline
# (bench/history_baseline.cpp): times side by side, peak memory, cost as the
# sequence grows, and a check that all results agree; then the package on 1,
# 2, 4, 8 and all cores, and chunks of events scored on a local socket
# cluster against one process.  From the repository root, after
# Rscript tools/setup.R --bench:
#   Rscript bench/history.R [--quick] [--baseline-runs=N] [--full-runs=N]
# With R_LIBS=DIR in front it times the tazbo installed in DIR, child
# processes included.  Without the routine in the installed tazbo only the
# baseline runs.  bench/README.md describes the workloads, how times and peak
# memory are measured, and what each column means.

args <- commandArgs(trailingOnly = TRUE)
file_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
script <- normalizePath(sub("^--file=", "", file_arg[1]))
bench_dir <- dirname(script)
source(file.path(bench_dir, "common.R"))

# OpenMP and BLAS code stays on one core, here, in the child processes and
# in the workers of the cluster run.  The package's own threads are set by
# the routine's thread argument: 1 in every row but the thread rows.
Sys.setenv(OMP_NUM_THREADS = "1", OPENBLAS_NUM_THREADS = "1",
           MKL_NUM_THREADS = "1")

source(file.path(bench_dir, "history_workloads.R"))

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

# One call of the package routine (through .Call, so that the R function's
# argument checks and data-frame building stay out of the times) on
# `threads` threads, or of the baseline, which takes the same arguments and
# runs on one.
run_impl <- function(impl, routine, ev, cand, a, threads = 1L) {
  weight <- if (a$weighted) ev$weight else NULL
  if (impl == "package") {
    .Call(routine, ev$sender, ev$receiver, ev$time, weight, a$memory,
          a$window, a$half_life, a$statistic, cand$event, cand$sender,
          cand$receiver, as.integer(threads), NULL)
  } else {
    baseline_triadic_history(ev$sender, ev$receiver, ev$time, weight,
                             a$memory, a$window, a$half_life, a$statistic,
                             cand$event, cand$sender, cand$receiver, 1L, NULL)
  }
}

# ---------------------------------------------------------------------------
# The definitions written out in R, slowly: for each candidate the tie
# weights of its history from scratch.  Used on a small sequence to check the
# baseline (and the package) before anything is timed.

reference_history <- function(sender, receiver, time, weight, memory, window,
                              half_life, statistic, cand_event, cand_sender,
                              cand_receiver) {
  ids <- unique(c(sender, receiver, cand_sender, cand_receiver))
  N <- length(ids)
  from <- match(sender, ids)
  to <- match(receiver, ids)
  if (is.null(weight)) weight <- rep(1, length(sender))
  K <- if (memory == "decay") length(half_life) else 1L
  m <- length(cand_event)
  res <- if (statistic == "count") matrix(0L, m, 4) else matrix(0, m, 4 * K)
  for (c in seq_len(m)) {
    t <- time[cand_event[c]]
    h <- which(time < t)
    if (memory == "window") h <- h[t - window <= time[h]]
    s <- match(cand_sender[c], ids)
    r <- match(cand_receiver[c], ids)
    if (statistic == "count") {
      P <- matrix(FALSE, N, N)
      P[cbind(from[h], to[h])] <- TRUE
      res[c, ] <- c(sum(P[s, ] & P[r, ]), sum(P[, s] & P[, r]),
                    sum(P[r, ] & P[, s]), sum(P[s, ] & P[, r]))
      next
    }
    for (k in seq_len(K)) {
      f <- if (memory == "decay") 2^(-(t - time[h]) / half_life[k]) else 1
      X <- matrix(0, N, N)  # X[a, b] = x(a, b)
      if (length(h)) {
        x <- tapply(weight[h] * f, from[h] + (to[h] - 1) * N, sum)
        X[as.integer(names(x))] <- x
      }
      res[c, 4 * (k - 1) + 1:4] <- c(
        sum(pmin(X[s, ], X[r, ])), sum(pmin(X[, s], X[, r])),
        sum(pmin(X[r, ], X[, s])), sum(pmin(X[s, ], X[, r])))
    }
  }
  lapply(seq_len(ncol(res)), function(j) res[, j])
}

# ---------------------------------------------------------------------------
# Comparing results

max_rel_diff <- function(a, b) {
  max(0, vapply(seq_along(a), function(j) {
    d <- abs(a[[j]] - b[[j]])
    s <- pmax(abs(a[[j]]), abs(b[[j]]))
    max(0, d[d > 0] / s[d > 0])
  }, 0))
}

# Whether the package's columns equal the baseline's: identical() for counts,
# within `tol` relative for weights.  Returns the verdict and a short note.
compare_columns <- function(pkg, base, statistic, tol = 1e-9) {
  if (!is.list(pkg) || length(pkg) != length(base)) {
    return(list(ok = FALSE, note = sprintf("%d columns, expected %d",
                                           length(pkg), length(base))))
  }
  if (statistic == "count") {
    if (identical(pkg, base)) return(list(ok = TRUE, note = "identical"))
    if (!is.null(names(pkg))) return(list(ok = FALSE, note = "columns have names"))
    types <- vapply(pkg, typeof, "")
    if (any(types != "integer")) {
      return(list(ok = FALSE, note = paste("column types", paste(unique(types), collapse = ","))))
    }
    wrong <- sum(vapply(seq_along(pkg), function(j) sum(pkg[[j]] != base[[j]]), 0))
    return(list(ok = FALSE, note = sprintf("%s values differ", fmt_n(wrong))))
  }
  types <- vapply(pkg, typeof, "")
  lens <- vapply(pkg, length, 0)
  if (any(types != "double") || any(lens != length(base[[1]]))) {
    return(list(ok = FALSE, note = "column types or lengths differ"))
  }
  d <- max_rel_diff(pkg, base)
  list(ok = d <= tol, note = sprintf("max rel diff %.1e", d))
}

# ---------------------------------------------------------------------------
# Memory measurement

reset_peak_rss <- function() {
  tryCatch({
    cat("5", file = "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
}

settle <- function() {
  invisible(gc())
  invisible(gc())
  bench_malloc_trim()
}

# A child process: builds one workload, runs one implementation once on the
# candidates of every 10th event, and prints the resident sizes.
run_child <- function() {
  impl <- arg_value("impl")
  kind <- arg_value("kind")
  setting <- arg_value("setting")
  events <- as.numeric(arg_value("events"))
  actors <- as.numeric(arg_value("actors"))
  source_bench_cpp("malloc_trim.cpp")
  routine <- NULL
  cat("STAMP", package_stamp(), "\n")
  if (impl == "package") {
    routine <- package_routine()
    if (is.null(routine)) {
      cat("RESULT NA NA NA NA\n")
      return(invisible())
    }
  } else {
    source_bench_cpp("history_baseline.cpp")
  }
  w <- history_workload(kind, events, actors)
  cand <- history_candidates(w, 10L)
  ev <- w[c("sender", "receiver", "time", "weight")]
  rm(w)
  a <- history_args(setting, events)
  settle()
  if (!reset_peak_rss()) {
    cat("RESULT NA NA NA NA\n")
    return(invisible())
  }
  before <- proc_status_kb("VmRSS")
  t0 <- proc.time()[["elapsed"]]
  res <- run_impl(impl, routine, ev, cand, a)
  secs <- proc.time()[["elapsed"]] - t0
  peak <- proc_status_kb("VmHWM")
  settle()
  after <- proc_status_kb("VmRSS")
  cat(sprintf("RESULT %.0f %.0f %.0f %.3f\n", before, peak, after, secs))
}

# Runs one child; returns its resident sizes, its tazbo stamp and, when it
# gave no sizes, the last line of its error output.
measure_memory <- function(impl, kind, setting, events, actors) {
  err <- tempfile("history-child-")
  on.exit(unlink(err))
  out <- suppressWarnings(system2(
    file.path(R.home("bin"), "Rscript"),
    c("--vanilla", shQuote(script), "--child",
      paste0("--impl=", impl), paste0("--kind=", kind),
      shQuote(paste0("--setting=", setting)),
      paste0("--events=", events), paste0("--actors=", actors)),
    stdout = TRUE, stderr = err))
  stamp <- sub("^STAMP ", "", trimws(grep("^STAMP ", out, value = TRUE)))
  line <- grep("^RESULT ", out, value = TRUE)
  v <- if (length(line))
    suppressWarnings(as.numeric(strsplit(sub("^RESULT ", "", line[length(line)]), " ")[[1]]))
  else rep(NA, 4)
  why <- ""
  if (anyNA(v[1:3])) {
    e <- readLines(err, warn = FALSE)
    why <- if (!length(line) && length(e)) e[length(e)] else
      if (impl == "package") "package routine not available" else "no peak memory"
  }
  list(v = c(before = v[1], peak = v[2], after = v[3], secs = v[4]),
       stamp = if (length(stamp)) stamp[1] else NA, why = why)
}

# ---------------------------------------------------------------------------
# Formatting

# Elapsed seconds of one call, after a garbage collection so that every
# call starts from the same heap; the value is kept in `env$value`.
timed <- function(expr, env) {
  invisible(gc())
  t0 <- clock()
  env$value <- expr
  clock() - t0
}

# What a worker of the cluster run does with its chunk of candidates: the
# R function on one thread.  Defined at the top level, so that the cluster
# gets the function alone, not the frame it was made in.
score_chunk <- function(chunk, events, args) {
  do.call(tazbo::triadic_history,
          c(list(events, candidates = chunk, threads = 1L), args))
}

# The candidate rows of `workers` ranges of events of about equal size, as
# contiguous slices: candidates come sorted by event, so each chunk is one
# run of rows, cut where the event changes.
split_by_events <- function(candidates, workers) {
  n <- nrow(candidates)
  cuts <- round(seq(0, n, length.out = workers + 1))
  event <- candidates$event
  # Move each inner cut forward to the end of its event's run.
  for (k in seq_len(workers - 1) + 1) {
    while (cuts[k] > 0 && cuts[k] < n && event[cuts[k] + 1] == event[cuts[k]]) {
      cuts[k] <- cuts[k] + 1
    }
  }
  lapply(seq_len(workers), function(k) {
    candidates[seq.int(cuts[k] + 1, length.out = cuts[k + 1] - cuts[k]), , drop = FALSE]
  })
}

# Data frames with the same columns, one under the other, column by column:
# much faster than rbind() on millions of rows, and the same result.
bind_rows <- function(parts) {
  columns <- lapply(names(parts[[1]]), function(name) {
    do.call(c, lapply(parts, `[[`, name))
  })
  names(columns) <- names(parts[[1]])
  rows <- sum(vapply(parts, nrow, 0L))
  structure(columns, class = "data.frame", row.names = .set_row_names(rows))
}

# Distinct ties and out-/in-degrees of a set of events.
tie_summary <- function(sender, receiver, actors) {
  key <- unique((as.numeric(sender) - 1) * actors + receiver)
  from <- (key - 1) %/% actors + 1
  to <- key - (from - 1) * actors
  out_deg <- tabulate(from, actors)
  in_deg <- tabulate(to, actors)
  list(ties = length(key), mean = length(key) / actors,
       max_out = max(out_deg), max_in = max(in_deg))
}

# ---------------------------------------------------------------------------
# Main

run_main <- function() {
  quick <- "--quick" %in% args
  scale <- if (quick) 0.1 else 1
  events <- 1e6 * scale
  actors <- c(sparse = 1e5, dense = 1e4, teams = 1e4) * scale
  scaling <- c(2.5e5, 5e5, 1e6, 2e6) * scale
  base_runs <- as.integer(arg_value("baseline-runs", if (quick) 3 else 2))
  full_runs <- as.integer(arg_value("full-runs", if (quick) 3 else 1))
  started <- proc.time()[["elapsed"]]
  every <- 10L

  cache <- source_bench_cpp("history_baseline.cpp")
  source_bench_cpp("malloc_trim.cpp")
  Sys.setenv(TAZBO_BENCH_CACHE = cache)
  routine <- package_routine()
  have_pkg <- !is.null(routine)
  pkg_version <- if (requireNamespace("tazbo", quietly = TRUE))
    as.character(packageVersion("tazbo")) else "not installed"

  cat("tazbo history benchmark", if (quick) "(--quick)", "\n")
  cat(sprintf("R %s, tazbo %s, Rcpp %s; %s\n", getRversion(), pkg_version,
              packageVersion("Rcpp"), format(Sys.time(), "%Y-%m-%d %H:%M")))
  stamp <- package_stamp()
  cat("tazbo from", stamp, "\n")
  cat("CPU:", cpu_description(), "\n")
  if (file.exists("/proc/loadavg")) {
    cat("Load average at start:", paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " "), "\n")
  }
  cat("One thread but in the thread rows. The package is timed through .Call of its registered",
      "routine\n(no R-level checks or data frame), but in the cluster run;",
      "elapsed time of single calls, each after gc().\n")
  if (!have_pkg) {
    cat("\nNOTE: package routine not available (the installed tazbo has no",
        "_tazbo_triadic_history);\nonly the baseline is run.\n")
    base_runs <- 1L
  }
  mem_ok <- reset_peak_rss()
  if (!mem_ok) cat("Note: /proc/self/clear_refs is not writable; peak memory is skipped.\n")

  mismatches <- character(0)
  notes <- character(0)
  targets <- list()
  target <- function(...) targets[[length(targets) + 1]] <<- target_row(...)

  # -------------------------------------------------------------------------
  # The baseline (and the package) against the definitions, on a small
  # sequence with ties in time, self-loops, and candidates in random order
  # that name nodes absent from the events.
  set.seed(11)
  n0 <- 200L
  s0 <- sample.int(8L, n0, TRUE) * 7L - 20L
  r0 <- sample.int(8L, n0, TRUE) * 7L - 20L
  t0 <- sort(round(stats::runif(n0, 0, 50)))
  w0 <- stats::rexp(n0) + 0.1
  m0 <- 150L
  c0 <- list(event = sample.int(n0, m0, TRUE), sender = sample(c(s0, 99L), m0, TRUE),
             receiver = sample(c(r0, 101L), m0, TRUE))
  small <- list(
    list(memory = "full", statistic = "count", window = NULL, half_life = NULL),
    list(memory = "window", statistic = "count", window = 8, half_life = NULL),
    list(memory = "full", statistic = "weight", window = NULL, half_life = NULL),
    list(memory = "window", statistic = "weight", window = 8, half_life = NULL),
    list(memory = "decay", statistic = "weight", window = NULL, half_life = c(2, 15, 40)))
  ok_base <- ok_pkg <- TRUE
  for (a in small) {
    a$weighted <- a$statistic == "weight"
    ev0 <- list(sender = s0, receiver = r0, time = t0, weight = w0)
    ref <- reference_history(s0, r0, t0, if (a$weighted) w0, a$memory, a$window,
                             a$half_life, a$statistic, c0$event, c0$sender, c0$receiver)
    ok_base <- ok_base && compare_columns(run_impl("baseline", NULL, ev0, c0, a), ref, a$statistic)$ok
    if (have_pkg) {
      p <- tryCatch(run_impl("package", routine, ev0, c0, a), error = function(e) NULL)
      ok_pkg <- ok_pkg && !is.null(p) && compare_columns(p, ref, a$statistic)$ok
    }
  }
  cat(sprintf("\nCheck against the definitions written out in R (%d events, %d candidates, %d settings): baseline %s%s\n",
              n0, m0, length(small), ok_base, if (have_pkg) paste(", package", ok_pkg) else ""))
  if (!ok_base) mismatches <- c(mismatches, "baseline against the definitions")
  if (have_pkg && !ok_pkg) mismatches <- c(mismatches, "package against the definitions")

  # -------------------------------------------------------------------------
  # Workloads

  r_overhead_done <- FALSE
  for (kind in history_kinds) {
    w <- history_workload(kind, events, actors[[kind]])
    ev <- w[c("sender", "receiver", "time", "weight")]
    cand <- history_candidates(w, every)
    cand_all <- history_candidates(w, 1L)
    cand_h <- history_candidates(w, events %/% 100)
    n_side <- length(cand$event)
    n_all <- length(cand_all$event)
    ts <- tie_summary(ev$sender, ev$receiver, actors[[kind]])
    last <- ev$time >= max(ev$time) - events / 10
    tw <- tie_summary(ev$sender[last], ev$receiver[last], actors[[kind]])
    cat(sprintf("\n== %s: %s actors, %s events, %d controls per event ==\n", kind,
                fmt_n(actors[[kind]]), fmt_n(events), ncol(w$controls)))
    cat(sprintf("  all events: %s distinct ties, %.1f per actor, largest out-degree %s, in-degree %s\n",
                fmt_n(ts$ties), ts$mean, fmt_n(ts$max_out), fmt_n(ts$max_in)))
    cat(sprintf("  last window (%s time units): %s distinct ties, %.1f per actor, largest out-degree %s, in-degree %s\n",
                fmt_n(events / 10), fmt_n(tw$ties), tw$mean, fmt_n(tw$max_out), fmt_n(tw$max_in)))
    rm(w)

    rows <- list()
    mem_rows <- list()
    checks <- character(0)
    for (setting in names(history_settings)) {
      a <- history_args(setting, events)
      env <- new.env()
      pkg_res <- base_res <- NULL
      p_secs <- b_secs <- numeric(0)
      # Untimed first call of the package (its result is the one checked),
      # then package and baseline alternately, package first and last.
      if (have_pkg) {
        timed(run_impl("package", routine, ev, cand, a), env)
        pkg_res <- env$value
      }
      for (i in seq_len(base_runs)) {
        if (have_pkg) p_secs <- c(p_secs, timed(run_impl("package", routine, ev, cand, a), env))
        b_secs <- c(b_secs, timed(run_impl("baseline", NULL, ev, cand, a), env))
        if (i == 1) base_res <- env$value
        env$value <- NULL
      }
      if (have_pkg) p_secs <- c(p_secs, timed(run_impl("package", routine, ev, cand, a), env))
      env$value <- NULL
      # Each baseline run against the package runs just before and after it.
      ratio <- if (have_pkg) c(b_secs / p_secs[seq_len(base_runs)],
                               b_secs / p_secs[seq_len(base_runs) + 1]) else NA
      r_med <- stats::median(ratio)

      # The history alone: the dyads of 100 events spread evenly over the
      # sequence, so that nearly all the time goes into adding (and, under a
      # window, expiring) the events.  Their gaps are a tenth of the window,
      # so that every event is still needed.  Package, baseline, package.
      hp_secs <- hb_secs <- numeric(0)
      hist_ok <- TRUE
      if (have_pkg) {
        hp_secs <- timed(run_impl("package", routine, ev, cand_h, a), env)
        hp_res <- env$value
      }
      hb_secs <- timed(run_impl("baseline", NULL, ev, cand_h, a), env)
      if (have_pkg) {
        hist_ok <- compare_columns(hp_res, env$value, a$statistic)$ok
        hp_secs <- c(hp_secs, timed(run_impl("package", routine, ev, cand_h, a), env))
      }
      env$value <- NULL
      h_ratio <- if (have_pkg) hb_secs / hp_secs else NA

      full_secs <- NA
      consistent <- NA
      if (have_pkg) {
        fs <- numeric(0)
        for (i in seq_len(full_runs)) {
          fs <- c(fs, timed(run_impl("package", routine, ev, cand_all, a), env))
          if (i == 1) {
            # The rows of the every-10th candidates, within the full run.
            k <- n_all / events
            rows_side <- rep((seq(every, events, by = every) - 1) * k, each = k) + seq_len(k)
            part <- lapply(env$value, `[`, rows_side)
            consistent <- compare_columns(part, pkg_res, a$statistic)$ok
            rm(part)
          }
          env$value <- NULL
        }
        full_secs <- stats::median(fs)
        if (!r_overhead_done && setting == "count/full") {
          r_overhead_done <- TRUE
          r_line <- "R function triadic_history() not available"
          if (exists("triadic_history", envir = asNamespace("tazbo"), inherits = FALSE)) {
            cand_df <- data.frame(event = cand_all$event, sender = cand_all$sender,
                                  receiver = cand_all$receiver)
            call_secs <- timed(run_impl("package", routine, ev, cand_all, a), env)
            dot_call <- env$value
            r_secs <- tryCatch(timed(tazbo::triadic_history(
              ev$sender, ev$receiver, ev$time, memory = a$memory,
              statistic = a$statistic, candidates = cand_df), env),
              error = function(e) conditionMessage(e))
            if (is.numeric(r_secs)) {
              same <- identical(unname(as.list(env$value[c("OSP", "ISP", "ITP", "OTP")])), dot_call)
              r_line <- sprintf("R function triadic_history() on all %s dyads: %s, .Call %s just before: overhead %s (%.0f%%), same columns: %s",
                                fmt_n(n_all), fmt_secs(r_secs), fmt_secs(call_secs),
                                fmt_secs(r_secs - call_secs), 100 * (r_secs - call_secs) / call_secs, same)
            } else {
              r_line <- paste("R function triadic_history() failed:", r_secs)
            }
            env$value <- NULL
            rm(cand_df, dot_call)
          }
        }
      }

      cmp <- if (have_pkg) compare_columns(pkg_res, base_res, a$statistic) else list(ok = NA, note = "")
      if (have_pkg) {
        checks <- c(checks, sprintf("%s %s%s", setting,
                                    if (cmp$ok) "equal to baseline" else "DIFFERS from baseline",
                                    if (a$statistic == "count") paste0(" (", cmp$note, ")") else paste0(", ", cmp$note)))
        if (!cmp$ok) mismatches <- c(mismatches, paste(kind, setting, cmp$note))
        if (!hist_ok) {
          checks[length(checks)] <- paste0(checks[length(checks)], "; history-only run DIFFERS")
          mismatches <- c(mismatches, paste(kind, setting, "history-only run"))
        }
        if (!isTRUE(consistent)) {
          checks[length(checks)] <- paste0(checks[length(checks)], "; full run DIFFERS on the same rows")
          mismatches <- c(mismatches, paste(kind, setting, "full run against the every-10th run"))
        }
        rows[[length(rows) + 1]] <- c(setting, "package", fmt_n(n_side), length(p_secs),
                                      fmt_secs(stats::median(p_secs)),
                                      fmt_ns(stats::median(p_secs), n_side),
                                      fmt_ns(stats::median(p_secs), events),
                                      fmt_x(r_med), sprintf("%s-%s", fmt_x(min(ratio)), fmt_x(max(ratio))))
      }
      rows[[length(rows) + 1]] <- c(if (have_pkg) "" else setting, "baseline", fmt_n(n_side),
                                    length(b_secs), fmt_secs(stats::median(b_secs)),
                                    fmt_ns(stats::median(b_secs), n_side),
                                    fmt_ns(stats::median(b_secs), events), "", "")
      if (have_pkg) {
        rows[[length(rows) + 1]] <- c("", "package", fmt_n(n_all), full_runs,
                                      fmt_secs(full_secs), fmt_ns(full_secs, n_all),
                                      fmt_ns(full_secs, events), "", "")
        rows[[length(rows) + 1]] <- c("", "package", paste(fmt_n(length(cand_h$event)), "(history)"),
                                      length(hp_secs), fmt_secs(stats::median(hp_secs)), "-",
                                      fmt_ns(stats::median(hp_secs), events),
                                      fmt_x(stats::median(h_ratio)),
                                      sprintf("%s-%s", fmt_x(min(h_ratio)), fmt_x(max(h_ratio))))
      }
      rows[[length(rows) + 1]] <- c("", "baseline", paste(fmt_n(length(cand_h$event)), "(history)"),
                                    length(hb_secs), fmt_secs(hb_secs), "-",
                                    fmt_ns(hb_secs, events), "", "")
      target(sprintf("%s %s: baseline/package", kind, setting), r_med,
             if (kind == "sparse") 10 else 20)
      rm(pkg_res, base_res)

      if (mem_ok) {
        impls <- c("package", "baseline")
        mm <- lapply(impls, function(impl) {
          if (impl == "package" && !have_pkg) {
            return(list(v = c(before = NA, peak = NA, after = NA, secs = NA), stamp = stamp, why = ""))
          }
          measure_memory(impl, kind, setting, events, actors[[kind]])
        })
        m <- lapply(mm, `[[`, "v")
        for (i in 1:2) {
          if (nzchar(mm[[i]]$why)) {
            notes <- c(notes, sprintf("%s %s %s memory run: %s", kind, setting, impls[i], mm[[i]]$why))
          }
          if (!identical(mm[[i]]$stamp, stamp)) {
            notes <- c(notes, sprintf("%s %s %s memory run used tazbo from %s", kind, setting,
                                      impls[i], mm[[i]]$stamp))
            if (impls[i] == "package") m[[i]][] <- NA
          }
        }
        grown <- vapply(m, function(x) x[["after"]] - x[["before"]], 0)
        # With results checked equal above, the smaller of the two resident
        # growths is the better estimate of the output's size (the larger one
        # also holds freed memory the allocator could not give back).
        output <- if (isTRUE(cmp$ok) && !anyNA(grown)) rep(min(grown), 2) else grown
        extra <- vapply(1:2, function(i) m[[i]][["peak"]] - m[[i]][["before"]] - output[i], 0)
        for (i in 1:2) {
          mem_rows[[length(mem_rows) + 1]] <- c(
            if (i == 1) setting else "", impls[i], fmt_n(n_side),
            fmt_bytes(m[[i]][["before"]]), fmt_bytes(m[[i]][["peak"]]),
            fmt_bytes(output[i]), fmt_bytes(extra[i]),
            if (i == 1) sprintf("%.2f", extra[1] / extra[2]) else "")
        }
        target(sprintf("%s %s: extra memory, package/baseline", kind, setting),
               extra[1] / extra[2], 0.5, at_least = FALSE)
      }
      invisible(gc())
    }
    cat(sprintf("  Dyads: those of every %dth event (%s), of every event (%s), and of every %sth event only (%s, history):\n",
                every, fmt_n(n_side), fmt_n(n_all), fmt_n(events %/% 100), fmt_n(length(cand_h$event))))
    cat(sprintf("  every run adds all %s events to the history; ns/event is the median time over %s\n",
                fmt_n(events), fmt_n(events)))
    print_table(c("statistic", "impl", "dyads", "runs", "median", "ns/dyad",
                  "ns/event", "base/pkg", "range"), rows, left = 2)
    if (have_pkg) {
      cat("  base/pkg: baseline time over package time, the median of the ratios of each baseline run to the\n",
          " package runs just before and after it\n")
      cat(paste0("  ", checks, "\n"), sep = "")
    }
    if (kind == "sparse" && have_pkg) cat(" ", r_line, "\n")
    if (mem_ok) {
      cat(sprintf("  Peak RSS of a separate process per run (%s dyads):\n", fmt_n(n_side)))
      print_table(c("statistic", "impl", "dyads", "before", "peak", "output",
                    "extra", "extra pkg/base"), mem_rows, left = 2)
    }
    rm(ev, cand, cand_all, cand_h)
    invisible(gc())
  }

  # -------------------------------------------------------------------------
  # Cost as the sequence grows

  cat(sprintf("\n== growth: package on teams, %s actors, candidates of every %dth event ==\n",
              fmt_n(actors[["teams"]]), every))
  cat(sprintf("  window and half-lives fixed at those of %s events (window %s; half-lives %s), ~1 event per time unit\n",
              fmt_n(events), fmt_n(events / 10), paste(fmt_n(events / c(1000, 100, 10)), collapse = ", ")))
  if (have_pkg) {
    # All sizes are built first, then timed in rounds, each round running
    # every size and statistic once, so that a drift of the machine's speed
    # affects all sizes alike; each time is the median over the rounds.
    inputs <- lapply(scaling, function(size) {
      w <- history_workload("teams", size, actors[["teams"]])
      ev <- w[c("sender", "receiver", "time", "weight")]
      last <- ev$time >= max(ev$time) - events / 10
      list(ev = ev, cand = history_candidates(w, every),
           all = tie_summary(ev$sender, ev$receiver, actors[["teams"]])$mean,
           window = tie_summary(ev$sender[last], ev$receiver[last], actors[["teams"]])$mean)
    })
    env <- new.env()
    rounds <- 5L
    secs <- array(NA, c(rounds, length(scaling), length(history_settings)))
    for (round in seq_len(rounds)) {
      for (i in seq_along(scaling)) {
        for (j in seq_along(history_settings)) {
          a <- history_args(names(history_settings)[j], events)  # fixed window and half-lives
          secs[round, i, j] <- timed(run_impl("package", routine, inputs[[i]]$ev,
                                              inputs[[i]]$cand, a), env)
          env$value <- NULL
        }
      }
    }
    dyads <- vapply(inputs, function(x) length(x$cand$event), 0)
    ns <- apply(secs, c(2, 3), stats::median) / dyads * 1e9
    rows <- lapply(seq_along(scaling), function(i) {
      c(fmt_n(scaling[i]), fmt_n(dyads[i]), sprintf("%.1f", ns[i, ]),
        sprintf("%.1f", inputs[[i]]$all), sprintf("%.1f", inputs[[i]]$window))
    })
    spread <- apply(ns, 2, function(x) max(x) / min(x))
    names(spread) <- names(history_settings)
    rows[[length(rows) + 1]] <- c("largest/smallest", "", sprintf("%.2f", spread), "", "")
    print_table(c("events", "dyads", paste("ns/dyad", names(history_settings)),
                  "ties/actor all", "ties/actor window"), rows)
    cat(sprintf("  ns/dyad: median of %d rounds. Under full memory and decay every tie stays in the history, so\n", rounds),
        " the number of ties per actor keeps growing with the sequence; in the window it stays the same.\n")
    target("teams weight/window: ns/dyad, largest/smallest over sizes", spread[["weight/window"]],
           1.5, at_least = FALSE)
    rm(inputs)
  } else {
    cat("  package routine not available\n")
    target("teams weight/window: ns/dyad, largest/smallest over sizes", NA, 1.5, at_least = FALSE)
  }

  # -------------------------------------------------------------------------
  # Threads

  threads <- thread_counts()
  thread_runs <- if (quick) 5L else 3L
  cat(sprintf("\n== threads: package on dense and teams, dyads of every event (%s) ==\n",
              fmt_n(events * 11)))
  teams_input <- NULL
  if (have_pkg) {
    cat(sprintf("  %d rounds over the thread counts (%s), each call after gc(); speedup: the median (and\n",
                thread_runs, paste(threads, collapse = ", ")),
        " range) over the rounds of the 1-thread time over the time in the same round; identical: every\n",
        " result identical() to the 1-thread result\n")
    for (kind in c("dense", "teams")) {
      w <- history_workload(kind, events, actors[[kind]])
      ev <- w[c("sender", "receiver", "time", "weight")]
      cand_all <- history_candidates(w, 1L)
      rm(w)
      rows <- list()
      for (setting in names(history_settings)) {
        a <- history_args(setting, events)
        r <- thread_rounds(function(k) run_impl("package", routine, ev, cand_all, a, threads = k),
                           threads, thread_runs)
        part <- thread_rows(r, threads, length(cand_all$event))
        rows <- c(rows, lapply(seq_along(part), function(j) c(if (j == 1) setting else "", part[[j]])))
        eight <- if (any(threads == 8L)) stats::median(r$secs[, 1] / r$secs[, threads == 8L]) else NA
        target(sprintf("%s %s: 8 threads over 1 thread", kind, setting), eight, 5)
        if (!all(r$same)) mismatches <- c(mismatches, paste(kind, setting, "across thread counts"))
        rm(r)
        invisible(gc())
      }
      cat(sprintf("  %s (%s actors):\n", kind, fmt_n(actors[[kind]])))
      print_table(c("statistic", "threads", "runs", "median", "ns/dyad", "cpu/wall", "speedup",
                    "range", "identical"), rows)
      if (kind == "teams") teams_input <- list(ev = ev, cand = cand_all)
      rm(ev, cand_all)
      invisible(gc())
    }
  } else {
    cat("  package routine not available\n")
    for (kind in c("dense", "teams")) for (setting in names(history_settings)) {
      target(sprintf("%s %s: 8 threads over 1 thread", kind, setting), NA, 5)
    }
  }

  # -------------------------------------------------------------------------
  # Chunks of events on a local socket cluster

  workers <- 4L
  cluster_runs <- 3L
  cluster_settings <- c("weight/window", "count/full")
  cat(sprintf("\n== cluster: teams in %d chunks on a local socket cluster of %d workers, against one process ==\n",
              workers, workers))
  cluster_done <- FALSE
  if (have_pkg && exists("triadic_history", envir = asNamespace("tazbo"), inherits = FALSE)) {
    cl <- tryCatch(parallel::makeCluster(workers), error = function(e) e)
    if (inherits(cl, "error")) {
      cat("  no cluster:", conditionMessage(cl), "\n")
    } else {
      parallel::clusterCall(cl, .libPaths, .libPaths())
      worker_stamps <- unlist(parallel::clusterCall(cl, package_stamp))
      if (!all(worker_stamps == stamp)) {
        notes <- c(notes, sprintf("the cluster's workers load tazbo from %s; no cluster rows",
                                  worker_stamps[1]))
      } else {
        cluster_done <- TRUE
        ev <- teams_input$ev
        cand_df <- data.frame(event = teams_input$cand$event, sender = teams_input$cand$sender,
                              receiver = teams_input$cand$receiver)
        teams_input <- NULL
        cat(sprintf("  %s dyads of %s events. One process: the R function triadic_history(threads = 1) on all of\n",
                    fmt_n(nrow(cand_df)), fmt_n(events)),
            " them.  Chunks: 4 runs of rows of equal length, cut where the event changes, each scored by\n",
            " triadic_history(threads = 1), then bound column by column; on the workers, parLapply()\n",
            " sends the events and a chunk to each.  Runs alternate (one process, cluster, in turn, ...), one\n",
            " process first and last; the cluster was started, and tazbo loaded on it, before.  / one process:\n",
            sprintf(" the median (and range) of each chunked time, times %d for the cluster, over the one-process\n",
                    workers),
            " runs just before and after it.\n")
        rows <- list()
        for (setting in cluster_settings) {
          a <- history_args(setting, events)
          args <- list(memory = a$memory, window = a$window, statistic = a$statistic)
          events_table <- data.frame(sender = ev$sender, receiver = ev$receiver, time = ev$time)
          if (a$weighted) events_table$weight <- ev$weight
          chunks_of <- function() split_by_events(cand_df, workers)
          # Each chunked run also keeps the time of its three steps.
          phases <- list()
          chunked <- function(apply) {
            t0 <- clock()
            chunks <- chunks_of()
            t1 <- clock()
            scored <- apply(chunks)
            t2 <- clock()
            res <- bind_rows(scored)
            phases[[length(phases) + 1]] <<- c(split = t1 - t0, score = t2 - t1, rbind = clock() - t2)
            res
          }
          one <- function() do.call(tazbo::triadic_history,
                                    c(list(events_table, candidates = cand_df, threads = 1L), args))
          on_cluster <- function() {
            chunked(function(chunks) parallel::parLapply(cl, chunks, score_chunk, events = events_table,
                                                         args = args))
          }
          in_turn <- function() {
            chunked(function(chunks) lapply(chunks, score_chunk, events = events_table, args = args))
          }
          env <- new.env()
          s_secs <- c_secs <- l_secs <- numeric(0)
          same <- TRUE
          for (i in seq_len(cluster_runs)) {
            s_secs <- c(s_secs, timed(one(), env))
            if (i == 1) reference <- env$value
            env$value <- NULL
            c_secs <- c(c_secs, timed(on_cluster(), env))
            same <- same && identical(env$value, reference)
            env$value <- NULL
            l_secs <- c(l_secs, timed(in_turn(), env))
            same <- same && identical(env$value, reference)
            env$value <- NULL
          }
          s_secs <- c(s_secs, timed(one(), env))
          env$value <- NULL
          rm(reference)
          pair <- function(x, by) c(x * by / s_secs[seq_len(cluster_runs)],
                                    x * by / s_secs[seq_len(cluster_runs) + 1])
          overhead <- pair(c_secs, workers)
          replay <- pair(l_secs, 1)
          # The rows of `steps` alternate: a cluster run, then a run in turn.
          steps <- do.call(rbind, phases)
          on_workers <- seq(1, nrow(steps), by = 2)
          step_secs <- function(i) vapply(c("split", "score", "rbind"), function(k) {
            fmt_secs(stats::median(steps[i, k]))
          }, "")
          rows[[length(rows) + 1]] <- c(setting, "one process", length(s_secs),
                                        fmt_secs(stats::median(s_secs)), "", "", "", "", "",
                                        if (same) "yes" else "NO")
          rows[[length(rows) + 1]] <- c("", sprintf("%d chunks in turn", workers), length(l_secs),
                                        fmt_secs(stats::median(l_secs)),
                                        sprintf("%.2f", stats::median(replay)),
                                        sprintf("%.2f-%.2f", min(replay), max(replay)),
                                        step_secs(-on_workers), "")
          rows[[length(rows) + 1]] <- c("", sprintf("%d chunks, %d workers", workers, workers),
                                        length(c_secs), fmt_secs(stats::median(c_secs)),
                                        sprintf("%.2f (x %d)", stats::median(overhead), workers),
                                        sprintf("%.2f-%.2f", min(overhead), max(overhead)),
                                        step_secs(on_workers), "")
          target(sprintf("teams %s: %d-worker cluster, wall time x %d / one process", setting,
                         workers, workers), stats::median(overhead), 1.5, at_least = FALSE,
                 strict = TRUE)
          if (!same) mismatches <- c(mismatches, paste("teams", setting, "chunked run"))
          rm(events_table)
          invisible(gc())
        }
        print_table(c("statistic", "run", "runs", "median", "/ one process", "range", "split",
                      "score", "rbind", "identical"), rows, left = 2)
        cat("  split, score, rbind: median times of the three steps of a chunked run; score is parLapply()\n",
            " on the cluster (sending, scoring, sending back).  identical: every chunked result\n",
            " identical() to the one-process result\n")
        rm(ev, cand_df)
      }
      parallel::stopCluster(cl)
    }
  } else {
    cat("  triadic_history() not available\n")
  }
  if (!cluster_done) {
    for (setting in cluster_settings) {
      target(sprintf("teams %s: %d-worker cluster, wall time x %d / one process", setting,
                     workers, workers), NA, 1.5, at_least = FALSE, strict = TRUE)
    }
  }
  rm(teams_input)

  cat("\n== targets ==\n")
  print_table(c("", "target", "measured", "met"), targets)

  cat("\n")
  if (!identical(package_stamp(), stamp)) {
    notes <- c(notes, paste("tazbo was reinstalled during the run: now", package_stamp()))
  }
  if (length(notes)) cat(paste0("NOTE: ", notes, "\n"), sep = "")
  if (length(mismatches)) {
    cat("MISMATCH:", paste(mismatches, collapse = "; "), "\n")
  } else if (have_pkg) {
    cat("All package results equal to the baseline's (counts identical(), weights within 1e-9 relative).\n")
  } else {
    cat("Package routine not available: nothing compared; the baseline agrees with the definitions:", ok_base, "\n")
  }
  cat(sprintf("Run time %.1f min.\n", (proc.time()[["elapsed"]] - started) / 60))
  invisible(NULL)
}

if ("--child" %in% args) run_child() else run_main()
