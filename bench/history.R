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

file_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
source(file.path(dirname(normalizePath(sub("^--file=", "", file_arg[1]))), "common.R"))
source(file.path(bench_dir, "history_workloads.R"))

# common.R keeps OpenMP and BLAS code on one core.  The package's own threads
# are set by the routine's thread argument: 1 in every row but the thread
# rows.

# One call of the package routine (call_history()) on `threads` threads, or
# of the baseline, which takes the same arguments and runs on one.
run_impl <- function(impl, routine, ev, cand, a, threads = 1L) {
  if (impl == "package") return(call_history(routine, ev, cand, a, threads))
  baseline_triadic_history(ev$sender, ev$receiver, ev$time, if (a$weighted) ev$weight else NULL,
                           a$memory, a$window, a$half_life, a$statistic,
                           cand$event, cand$sender, cand$receiver, 1L, NULL)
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

# A child process: builds one workload, runs one implementation once on the
# candidates of every 10th event, and prints the resident sizes.
run_child <- function() {
  impl <- arg_value("impl")
  kind <- arg_value("kind")
  setting <- arg_value("setting")
  events <- as.numeric(arg_value("events"))
  actors <- as.numeric(arg_value("actors"))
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
  report_call_memory(function() run_impl(impl, routine, ev, cand, a))
}

# Runs one child; returns its resident sizes, its tazbo stamp and, when it
# gave no sizes, the last line of its error output.
measure_memory <- function(impl, kind, setting, events, actors) {
  child <- run_script_child(c(paste0("--impl=", impl), paste0("--kind=", kind),
                              paste0("--setting=", setting), paste0("--events=", events),
                              paste0("--actors=", actors)))
  stamp <- sub("^STAMP ", "", trimws(grep("^STAMP ", child$out, value = TRUE)))
  v <- result_sizes(child$out)
  why <- ""
  if (anyNA(v[1:3])) {
    got_line <- any(grepl("^RESULT ", child$out))
    why <- if (!got_line && length(child$err)) child$err[length(child$err)] else
      if (impl == "package") "package routine not available" else "no peak memory"
  }
  list(v = v, stamp = if (length(stamp)) stamp[1] else NA, why = why)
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
# Main: the steps of a run.  Each step takes the run's context `ctx` (sizes,
# options, the package routine) and the `report` that collects targets,
# mismatches and notes.

history_sizes <- function() {
  quick <- "--quick" %in% args
  scale <- if (quick) 0.1 else 1
  list(quick = quick, events = 1e6 * scale,
       actors = c(sparse = 1e5, dense = 1e4, teams = 1e4) * scale,
       scaling = c(2.5e5, 5e5, 1e6, 2e6) * scale,
       base_runs = as.integer(arg_value("baseline-runs", if (quick) 3 else 2)),
       full_runs = as.integer(arg_value("full-runs", if (quick) 3 else 1)),
       started = proc.time()[["elapsed"]], every = 10L)
}

# Compiles the baseline, finds the package routine and prints the header;
# returns the context of the run.
start_run <- function(ctx) {
  share_bench_builds("history_baseline.cpp")
  ctx$routine <- package_routine()
  ctx$have_pkg <- !is.null(ctx$routine)
  pkg_version <- if (requireNamespace("tazbo", quietly = TRUE))
    as.character(packageVersion("tazbo")) else "not installed"
  cat("tazbo history benchmark", if (ctx$quick) "(--quick)", "\n")
  cat(sprintf("R %s, tazbo %s, Rcpp %s; %s\n", getRversion(), pkg_version,
              packageVersion("Rcpp"), format(Sys.time(), "%Y-%m-%d %H:%M")))
  ctx$stamp <- package_stamp()
  cat("tazbo from", ctx$stamp, "\n")
  print_machine()
  cat("One thread but in the thread rows. The package is timed through .Call of its registered",
      "routine\n(no R-level checks or data frame), but in the cluster run;",
      "elapsed time of single calls, each after gc().\n")
  if (!ctx$have_pkg) {
    cat("\nNOTE: package routine not available (the installed tazbo has no",
        "_tazbo_triadic_history);\nonly the baseline is run.\n")
    ctx$base_runs <- 1L
  }
  ctx$mem_ok <- peak_rss_available()
  ctx
}

# The baseline (and the package) against the definitions, on a small
# sequence with ties in time, self-loops, and candidates in random order
# that name nodes absent from the events.
check_definitions <- function(ctx, report) {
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
  ev0 <- list(sender = s0, receiver = r0, time = t0, weight = w0)
  ok_base <- ok_pkg <- TRUE
  for (a in small) {
    a$weighted <- a$statistic == "weight"
    ref <- reference_history(s0, r0, t0, if (a$weighted) w0, a$memory, a$window,
                             a$half_life, a$statistic, c0$event, c0$sender, c0$receiver)
    ok_base <- ok_base && compare_columns(run_impl("baseline", NULL, ev0, c0, a), ref, a$statistic)$ok
    if (ctx$have_pkg) {
      p <- tryCatch(run_impl("package", ctx$routine, ev0, c0, a), error = function(e) NULL)
      ok_pkg <- ok_pkg && !is.null(p) && compare_columns(p, ref, a$statistic)$ok
    }
  }
  cat(sprintf("\nCheck against the definitions written out in R (%d events, %d candidates, %d settings): baseline %s%s\n",
              n0, m0, length(small), ok_base, if (ctx$have_pkg) paste(", package", ok_pkg) else ""))
  if (!ok_base) add_mismatch(report, "baseline against the definitions")
  if (ctx$have_pkg && !ok_pkg) add_mismatch(report, "package against the definitions")
  ok_base
}

# ---------------------------------------------------------------------------
# One workload: package and baseline side by side, for each setting

# The workload's header: its ties over all events and in the last window.
print_workload_summary <- function(kind, w, ctx) {
  actors <- ctx$actors[[kind]]
  ts <- tie_summary(w$sender, w$receiver, actors)
  last <- w$time >= max(w$time) - ctx$events / 10
  tw <- tie_summary(w$sender[last], w$receiver[last], actors)
  cat(sprintf("\n== %s: %s actors, %s events, %d controls per event ==\n", kind,
              fmt_n(actors), fmt_n(ctx$events), ncol(w$controls)))
  cat(sprintf("  all events: %s distinct ties, %.1f per actor, largest out-degree %s, in-degree %s\n",
              fmt_n(ts$ties), ts$mean, fmt_n(ts$max_out), fmt_n(ts$max_in)))
  cat(sprintf("  last window (%s time units): %s distinct ties, %.1f per actor, largest out-degree %s, in-degree %s\n",
              fmt_n(ctx$events / 10), fmt_n(tw$ties), tw$mean, fmt_n(tw$max_out), fmt_n(tw$max_in)))
}

# An untimed first call of the package (its result is the one checked), then
# package and baseline alternately, package first and last.  `ratio`: each
# baseline run against the package runs just before and after it.
side_by_side <- function(ev, cand, a, ctx) {
  env <- new.env()
  pkg_res <- base_res <- NULL
  p_secs <- b_secs <- numeric(0)
  package_run <- function() timed(run_impl("package", ctx$routine, ev, cand, a), env)
  if (ctx$have_pkg) {
    package_run()
    pkg_res <- env$value
  }
  for (i in seq_len(ctx$base_runs)) {
    if (ctx$have_pkg) p_secs <- c(p_secs, package_run())
    b_secs <- c(b_secs, timed(run_impl("baseline", NULL, ev, cand, a), env))
    if (i == 1) base_res <- env$value
    env$value <- NULL
  }
  if (ctx$have_pkg) p_secs <- c(p_secs, package_run())
  env$value <- NULL
  n <- seq_len(ctx$base_runs)
  ratio <- if (ctx$have_pkg) c(b_secs / p_secs[n], b_secs / p_secs[n + 1]) else NA
  list(p_secs = p_secs, b_secs = b_secs, ratio = ratio, pkg_res = pkg_res, base_res = base_res)
}

# The history alone: the dyads of 100 events spread evenly over the
# sequence, so that nearly all the time goes into adding (and, under a
# window, expiring) the events.  Their gaps are a tenth of the window, so
# that every event is still needed.  Package, baseline, package.
history_only <- function(ev, cand, a, ctx) {
  env <- new.env()
  p_secs <- numeric(0)
  ok <- TRUE
  if (ctx$have_pkg) {
    p_secs <- timed(run_impl("package", ctx$routine, ev, cand, a), env)
    p_res <- env$value
  }
  b_secs <- timed(run_impl("baseline", NULL, ev, cand, a), env)
  if (ctx$have_pkg) {
    ok <- compare_columns(p_res, env$value, a$statistic)$ok
    p_secs <- c(p_secs, timed(run_impl("package", ctx$routine, ev, cand, a), env))
  }
  env$value <- NULL
  list(p_secs = p_secs, b_secs = b_secs, ok = ok,
       ratio = if (ctx$have_pkg) b_secs / p_secs else NA)
}

# The package on the dyads of every event, and whether the rows of the
# every-10th candidates within the first run equal `pkg_res`.
all_dyads_runs <- function(ev, cand_all, a, pkg_res, ctx) {
  env <- new.env()
  secs <- numeric(0)
  consistent <- NA
  for (i in seq_len(ctx$full_runs)) {
    secs <- c(secs, timed(run_impl("package", ctx$routine, ev, cand_all, a), env))
    if (i == 1) {
      k <- length(cand_all$event) / ctx$events
      rows_side <- rep((seq(ctx$every, ctx$events, by = ctx$every) - 1) * k, each = k) + seq_len(k)
      consistent <- compare_columns(lapply(env$value, `[`, rows_side), pkg_res, a$statistic)$ok
    }
    env$value <- NULL
  }
  list(secs = secs, consistent = consistent)
}

# The R function triadic_history() on all dyads against the .Call just
# before it: the cost of its checks and of building the data frame.
r_overhead_line <- function(ev, cand_all, a, ctx) {
  if (!exists("triadic_history", envir = asNamespace("tazbo"), inherits = FALSE)) {
    return("R function triadic_history() not available")
  }
  env <- new.env()
  cand_df <- data.frame(event = cand_all$event, sender = cand_all$sender,
                        receiver = cand_all$receiver)
  call_secs <- timed(run_impl("package", ctx$routine, ev, cand_all, a), env)
  dot_call <- env$value
  r_secs <- tryCatch(timed(tazbo::triadic_history(
    ev$sender, ev$receiver, ev$time, memory = a$memory,
    statistic = a$statistic, candidates = cand_df), env),
    error = function(e) conditionMessage(e))
  if (!is.numeric(r_secs)) return(paste("R function triadic_history() failed:", r_secs))
  same <- identical(unname(as.list(env$value[c("OSP", "ISP", "ITP", "OTP")])), dot_call)
  sprintf("R function triadic_history() on all %s dyads: %s, .Call %s just before: overhead %s (%.0f%%), same columns: %s",
          fmt_n(nrow(cand_df)), fmt_secs(r_secs), fmt_secs(call_secs),
          fmt_secs(r_secs - call_secs), 100 * (r_secs - call_secs) / call_secs, same)
}

# The line saying whether the package agreed with the baseline on a setting
# (and with itself on the history-only and all-dyads runs).
setting_check <- function(kind, setting, a, cmp, hist_ok, consistent, report) {
  check <- sprintf("%s %s%s", setting,
                   if (cmp$ok) "equal to baseline" else "DIFFERS from baseline",
                   if (a$statistic == "count") paste0(" (", cmp$note, ")") else paste0(", ", cmp$note))
  if (!cmp$ok) add_mismatch(report, paste(kind, setting, cmp$note))
  if (!hist_ok) {
    check <- paste0(check, "; history-only run DIFFERS")
    add_mismatch(report, paste(kind, setting, "history-only run"))
  }
  if (!isTRUE(consistent)) {
    check <- paste0(check, "; full run DIFFERS on the same rows")
    add_mismatch(report, paste(kind, setting, "full run against the every-10th run"))
  }
  check
}

# A row of a workload's table: the median of `secs` per dyad (n_dyads NA:
# "-") and per event, and the median and range of `ratio` when given.
time_row <- function(first, impl, dyads, secs, n_dyads, events, ratio = NULL) {
  med <- stats::median(secs)
  c(first, impl, dyads, length(secs), fmt_secs(med),
    if (is.na(n_dyads)) "-" else fmt_ns(med, n_dyads), fmt_ns(med, events),
    if (is.null(ratio)) "" else fmt_x(stats::median(ratio)),
    if (is.null(ratio)) "" else sprintf("%s-%s", fmt_x(min(ratio)), fmt_x(max(ratio))))
}

setting_rows <- function(setting, side, hist, all_dyads, cand, ctx) {
  n_side <- length(cand$side$event)
  n_all <- length(cand$all$event)
  history <- paste(fmt_n(length(cand$history$event)), "(history)")
  events <- ctx$events
  rows <- list()
  add <- function(row) rows[[length(rows) + 1]] <<- row
  if (ctx$have_pkg) {
    add(time_row(setting, "package", fmt_n(n_side), side$p_secs, n_side, events, side$ratio))
  }
  add(time_row(if (ctx$have_pkg) "" else setting, "baseline", fmt_n(n_side), side$b_secs,
               n_side, events))
  if (ctx$have_pkg) {
    add(time_row("", "package", fmt_n(n_all), all_dyads$secs, n_all, events))
    add(time_row("", "package", history, hist$p_secs, NA, events, hist$ratio))
  }
  add(time_row("", "baseline", history, hist$b_secs, NA, events))
  rows
}

# One setting on one workload: side by side, history alone, all dyads, the
# R function's overhead (sparse, count/full), checks, rows and target.
setting_section <- function(kind, setting, ev, cand, ctx, report) {
  a <- history_args(setting, ctx$events)
  side <- side_by_side(ev, cand$side, a, ctx)
  hist <- history_only(ev, cand$history, a, ctx)
  all_dyads <- if (ctx$have_pkg) all_dyads_runs(ev, cand$all, a, side$pkg_res, ctx) else
    list(secs = NA, consistent = NA)
  r_line <- if (ctx$have_pkg && kind == "sparse" && setting == "count/full") {
    r_overhead_line(ev, cand$all, a, ctx)
  }
  cmp <- if (ctx$have_pkg) compare_columns(side$pkg_res, side$base_res, a$statistic) else
    list(ok = NA, note = "")
  check <- if (ctx$have_pkg) {
    setting_check(kind, setting, a, cmp, hist$ok, all_dyads$consistent, report)
  }
  add_target(report, sprintf("%s %s: baseline/package", kind, setting),
             stats::median(side$ratio), if (kind == "sparse") 10 else 20)
  list(rows = setting_rows(setting, side, hist, all_dyads, cand, ctx), check = check,
       r_line = r_line, cmp = cmp)
}

# Peak memory of package and baseline on one setting, each in a child
# process: the rows of the memory table, and the target.
memory_setting_rows <- function(kind, setting, cmp, n_side, ctx, report) {
  impls <- c("package", "baseline")
  mm <- lapply(impls, function(impl) {
    if (impl == "package" && !ctx$have_pkg) {
      return(list(v = c(before = NA, peak = NA, after = NA, secs = NA), stamp = ctx$stamp, why = ""))
    }
    measure_memory(impl, kind, setting, ctx$events, ctx$actors[[kind]])
  })
  m <- lapply(mm, `[[`, "v")
  for (i in 1:2) {
    if (nzchar(mm[[i]]$why)) {
      add_note(report, sprintf("%s %s %s memory run: %s", kind, setting, impls[i], mm[[i]]$why))
    }
    if (!identical(mm[[i]]$stamp, ctx$stamp)) {
      add_note(report, sprintf("%s %s %s memory run used tazbo from %s", kind, setting,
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
  add_target(report, sprintf("%s %s: extra memory, package/baseline", kind, setting),
             extra[1] / extra[2], 0.5, at_least = FALSE)
  lapply(1:2, function(i) {
    c(if (i == 1) setting else "", impls[i], fmt_n(n_side),
      fmt_bytes(m[[i]][["before"]]), fmt_bytes(m[[i]][["peak"]]),
      fmt_bytes(output[i]), fmt_bytes(extra[i]),
      if (i == 1) sprintf("%.2f", extra[1] / extra[2]) else "")
  })
}

workload_section <- function(kind, ctx, report) {
  w <- history_workload(kind, ctx$events, ctx$actors[[kind]])
  ev <- w[c("sender", "receiver", "time", "weight")]
  cand <- list(side = history_candidates(w, ctx$every), all = history_candidates(w, 1L),
               history = history_candidates(w, ctx$events %/% 100))
  print_workload_summary(kind, w, ctx)
  rm(w)
  rows <- mem_rows <- list()
  checks <- character(0)
  r_line <- NULL
  for (setting in names(history_settings)) {
    s <- setting_section(kind, setting, ev, cand, ctx, report)
    rows <- c(rows, s$rows)
    checks <- c(checks, s$check)
    if (!is.null(s$r_line)) r_line <- s$r_line
    if (ctx$mem_ok) {
      mem_rows <- c(mem_rows, memory_setting_rows(kind, setting, s$cmp, length(cand$side$event),
                                                  ctx, report))
    }
    invisible(gc())
  }
  cat(sprintf("  Dyads: those of every %dth event (%s), of every event (%s), and of every %sth event only (%s, history):\n",
              ctx$every, fmt_n(length(cand$side$event)), fmt_n(length(cand$all$event)),
              fmt_n(ctx$events %/% 100), fmt_n(length(cand$history$event))))
  cat(sprintf("  every run adds all %s events to the history; ns/event is the median time over %s\n",
              fmt_n(ctx$events), fmt_n(ctx$events)))
  print_table(c("statistic", "impl", "dyads", "runs", "median", "ns/dyad",
                "ns/event", "base/pkg", "range"), rows, left = 2)
  if (ctx$have_pkg) {
    cat("  base/pkg: baseline time over package time, the median of the ratios of each baseline run to the\n",
        " package runs just before and after it\n")
    cat(paste0("  ", checks, "\n"), sep = "")
  }
  if (!is.null(r_line)) cat(" ", r_line, "\n")
  if (ctx$mem_ok) {
    cat(sprintf("  Peak RSS of a separate process per run (%s dyads):\n", fmt_n(length(cand$side$event))))
    print_table(c("statistic", "impl", "dyads", "before", "peak", "output",
                  "extra", "extra pkg/base"), mem_rows, left = 2)
  }
  invisible(gc())
}

# ---------------------------------------------------------------------------
# Cost as the sequence grows

# The teams workload at each size: events, candidates of every 10th event,
# and the ties per actor over all events and in the last window.
growth_inputs <- function(ctx) {
  actors <- ctx$actors[["teams"]]
  lapply(ctx$scaling, function(size) {
    w <- history_workload("teams", size, actors)
    ev <- w[c("sender", "receiver", "time", "weight")]
    last <- ev$time >= max(ev$time) - ctx$events / 10
    list(ev = ev, cand = history_candidates(w, ctx$every),
         all = tie_summary(ev$sender, ev$receiver, actors)$mean,
         window = tie_summary(ev$sender[last], ev$receiver[last], actors)$mean)
  })
}

# All sizes are built first, then timed in rounds, each round running every
# size and statistic once, so that a drift of the machine's speed affects
# all sizes alike; each time is the median over the rounds.  The window and
# half-lives stay those of the run's number of events.
growth_section <- function(ctx, report) {
  what <- "teams weight/window: ns/dyad, largest/smallest over sizes"
  cat(sprintf("\n== growth: package on teams, %s actors, candidates of every %dth event ==\n",
              fmt_n(ctx$actors[["teams"]]), ctx$every))
  cat(sprintf("  window and half-lives fixed at those of %s events (window %s; half-lives %s), ~1 event per time unit\n",
              fmt_n(ctx$events), fmt_n(ctx$events / 10),
              paste(fmt_n(ctx$events / c(1000, 100, 10)), collapse = ", ")))
  if (!ctx$have_pkg) {
    cat("  package routine not available\n")
    add_target(report, what, NA, 1.5, at_least = FALSE)
    return(invisible())
  }
  inputs <- growth_inputs(ctx)
  env <- new.env()
  rounds <- 5L
  secs <- array(NA, c(rounds, length(ctx$scaling), length(history_settings)))
  for (round in seq_len(rounds)) {
    for (i in seq_along(ctx$scaling)) {
      for (j in seq_along(history_settings)) {
        a <- history_args(names(history_settings)[j], ctx$events)
        secs[round, i, j] <- timed(run_impl("package", ctx$routine, inputs[[i]]$ev,
                                            inputs[[i]]$cand, a), env)
        env$value <- NULL
      }
    }
  }
  dyads <- vapply(inputs, function(x) length(x$cand$event), 0)
  ns <- apply(secs, c(2, 3), stats::median) / dyads * 1e9
  rows <- lapply(seq_along(ctx$scaling), function(i) {
    c(fmt_n(ctx$scaling[i]), fmt_n(dyads[i]), sprintf("%.1f", ns[i, ]),
      sprintf("%.1f", inputs[[i]]$all), sprintf("%.1f", inputs[[i]]$window))
  })
  spread <- apply(ns, 2, function(x) max(x) / min(x))
  names(spread) <- names(history_settings)
  rows[[length(rows) + 1]] <- c("largest/smallest", "", sprintf("%.2f", spread), "", "")
  print_table(c("events", "dyads", paste("ns/dyad", names(history_settings)),
                "ties/actor all", "ties/actor window"), rows)
  cat(sprintf("  ns/dyad: median of %d rounds. Under full memory and decay every tie stays in the history, so\n", rounds),
      " the number of ties per actor keeps growing with the sequence; in the window it stays the same.\n")
  add_target(report, what, spread[["weight/window"]], 1.5, at_least = FALSE)
}

# ---------------------------------------------------------------------------
# Threads

# One workload's thread table: the package on the dyads of every event.
# Returns the workload's events and candidates.
thread_workload <- function(kind, threads, thread_runs, ctx, report) {
  w <- history_workload(kind, ctx$events, ctx$actors[[kind]])
  ev <- w[c("sender", "receiver", "time", "weight")]
  cand_all <- history_candidates(w, 1L)
  rm(w)
  rows <- list()
  for (setting in names(history_settings)) {
    a <- history_args(setting, ctx$events)
    r <- thread_rounds(function(k) run_impl("package", ctx$routine, ev, cand_all, a, threads = k),
                       threads, thread_runs)
    part <- thread_rows(r, threads, length(cand_all$event))
    rows <- c(rows, lapply(seq_along(part), function(j) c(if (j == 1) setting else "", part[[j]])))
    eight <- if (any(threads == 8L)) stats::median(r$secs[, 1] / r$secs[, threads == 8L]) else NA
    add_target(report, sprintf("%s %s: 8 threads over 1 thread", kind, setting), eight, 5)
    if (!all(r$same)) add_mismatch(report, paste(kind, setting, "across thread counts"))
    rm(r)
    invisible(gc())
  }
  cat(sprintf("  %s (%s actors):\n", kind, fmt_n(ctx$actors[[kind]])))
  print_table(c("statistic", "threads", "runs", "median", "ns/dyad", "cpu/wall", "speedup",
                "range", "identical"), rows)
  list(ev = ev, cand = cand_all)
}

# The thread tables of dense and teams; returns the teams input, for the
# cluster run.
threads_section <- function(ctx, report) {
  threads <- thread_counts()
  thread_runs <- if (ctx$quick) 5L else 3L
  cat(sprintf("\n== threads: package on dense and teams, dyads of every event (%s) ==\n",
              fmt_n(ctx$events * 11)))
  if (!ctx$have_pkg) {
    cat("  package routine not available\n")
    for (kind in c("dense", "teams")) for (setting in names(history_settings)) {
      add_target(report, sprintf("%s %s: 8 threads over 1 thread", kind, setting), NA, 5)
    }
    return(NULL)
  }
  cat(sprintf("  %d rounds over the thread counts (%s), each call after gc(); speedup: the median (and\n",
              thread_runs, paste(threads, collapse = ", ")),
      " range) over the rounds of the 1-thread time over the time in the same round; identical: every\n",
      " result identical() to the 1-thread result\n")
  thread_workload("dense", threads, thread_runs, ctx, report)
  invisible(gc())
  thread_workload("teams", threads, thread_runs, ctx, report)
}

# ---------------------------------------------------------------------------
# Chunks of events on a local socket cluster

# Runs alternate (one process, cluster, in turn, ...), one process first and
# last.  Returns the times of each kind of run, the times of the three steps
# of each chunked run (a cluster run, then a run in turn, ...), and whether
# every chunked result was identical() to the one-process result.
cluster_times <- function(cl, setting, ev, cand_df, workers, runs) {
  a <- history_args(setting, length(ev$time))
  hist_args <- list(memory = a$memory, window = a$window, statistic = a$statistic)
  events_table <- data.frame(sender = ev$sender, receiver = ev$receiver, time = ev$time)
  if (a$weighted) events_table$weight <- ev$weight
  phases <- list()
  chunked <- function(apply) {
    t0 <- clock()
    chunks <- split_by_events(cand_df, workers)
    t1 <- clock()
    scored <- apply(chunks)
    t2 <- clock()
    res <- bind_rows(scored)
    phases[[length(phases) + 1]] <<- c(split = t1 - t0, score = t2 - t1, rbind = clock() - t2)
    res
  }
  one <- function() do.call(tazbo::triadic_history,
                            c(list(events_table, candidates = cand_df, threads = 1L), hist_args))
  on_cluster <- function() {
    chunked(function(chunks) parallel::parLapply(cl, chunks, score_chunk, events = events_table,
                                                 args = hist_args))
  }
  in_turn <- function() {
    chunked(function(chunks) lapply(chunks, score_chunk, events = events_table, args = hist_args))
  }
  env <- new.env()
  s_secs <- c_secs <- l_secs <- numeric(0)
  same <- TRUE
  for (i in seq_len(runs)) {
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
  list(one = s_secs, cluster = c_secs, in_turn = l_secs, steps = do.call(rbind, phases),
       same = same)
}

# The three rows of one setting of the cluster table, and its target.
cluster_setting_rows <- function(cl, setting, ev, cand_df, workers, report) {
  runs <- 3L
  t <- cluster_times(cl, setting, ev, cand_df, workers, runs)
  # Each chunked time against the one-process runs just before and after it.
  pair <- function(x, by) c(x * by / t$one[seq_len(runs)], x * by / t$one[seq_len(runs) + 1])
  overhead <- pair(t$cluster, workers)
  replay <- pair(t$in_turn, 1)
  on_workers <- seq(1, nrow(t$steps), by = 2)
  step_secs <- function(i) vapply(c("split", "score", "rbind"), function(k) {
    fmt_secs(stats::median(t$steps[i, k]))
  }, "")
  add_target(report, sprintf("teams %s: %d-worker cluster, wall time x %d / one process",
                             setting, workers, workers),
             stats::median(overhead), 1.5, at_least = FALSE, strict = TRUE)
  if (!t$same) add_mismatch(report, paste("teams", setting, "chunked run"))
  list(c(setting, "one process", length(t$one), fmt_secs(stats::median(t$one)), "", "", "", "", "",
         if (t$same) "yes" else "NO"),
       c("", sprintf("%d chunks in turn", workers), length(t$in_turn),
         fmt_secs(stats::median(t$in_turn)), sprintf("%.2f", stats::median(replay)),
         sprintf("%.2f-%.2f", min(replay), max(replay)), step_secs(-on_workers), ""),
       c("", sprintf("%d chunks, %d workers", workers, workers), length(t$cluster),
         fmt_secs(stats::median(t$cluster)),
         sprintf("%.2f (x %d)", stats::median(overhead), workers),
         sprintf("%.2f-%.2f", min(overhead), max(overhead)), step_secs(on_workers), ""))
}

cluster_table <- function(cl, teams_input, workers, settings, ctx, report) {
  ev <- teams_input$ev
  cand_df <- data.frame(event = teams_input$cand$event, sender = teams_input$cand$sender,
                        receiver = teams_input$cand$receiver)
  cat(sprintf("  %s dyads of %s events. One process: the R function triadic_history(threads = 1) on all of\n",
              fmt_n(nrow(cand_df)), fmt_n(ctx$events)),
      " them.  Chunks: 4 runs of rows of equal length, cut where the event changes, each scored by\n",
      " triadic_history(threads = 1), then bound column by column; on the workers, parLapply()\n",
      " sends the events and a chunk to each.  Runs alternate (one process, cluster, in turn, ...), one\n",
      " process first and last; the cluster was started, and tazbo loaded on it, before.  / one process:\n",
      sprintf(" the median (and range) of each chunked time, times %d for the cluster, over the one-process\n",
              workers),
      " runs just before and after it.\n")
  rows <- list()
  for (setting in settings) {
    rows <- c(rows, cluster_setting_rows(cl, setting, ev, cand_df, workers, report))
    invisible(gc())
  }
  print_table(c("statistic", "run", "runs", "median", "/ one process", "range", "split",
                "score", "rbind", "identical"), rows, left = 2)
  cat("  split, score, rbind: median times of the three steps of a chunked run; score is parLapply()\n",
      " on the cluster (sending, scoring, sending back).  identical: every chunked result\n",
      " identical() to the one-process result\n")
}

# Teams scored in chunks on a local socket cluster against one process.
cluster_section <- function(teams_input, ctx, report) {
  workers <- 4L
  settings <- c("weight/window", "count/full")
  cat(sprintf("\n== cluster: teams in %d chunks on a local socket cluster of %d workers, against one process ==\n",
              workers, workers))
  done <- FALSE
  if (!ctx$have_pkg || !exists("triadic_history", envir = asNamespace("tazbo"), inherits = FALSE)) {
    cat("  triadic_history() not available\n")
  } else {
    cl <- tryCatch(parallel::makeCluster(workers), error = function(e) e)
    if (inherits(cl, "error")) {
      cat("  no cluster:", conditionMessage(cl), "\n")
    } else {
      parallel::clusterCall(cl, .libPaths, .libPaths())
      worker_stamps <- unlist(parallel::clusterCall(cl, package_stamp))
      if (!all(worker_stamps == ctx$stamp)) {
        add_note(report, sprintf("the cluster's workers load tazbo from %s; no cluster rows",
                                 worker_stamps[1]))
      } else {
        done <- TRUE
        cluster_table(cl, teams_input, workers, settings, ctx, report)
      }
      parallel::stopCluster(cl)
    }
  }
  if (!done) {
    for (setting in settings) {
      add_target(report, sprintf("teams %s: %d-worker cluster, wall time x %d / one process",
                                 setting, workers, workers), NA, 1.5, at_least = FALSE, strict = TRUE)
    }
  }
}

run_main <- function() {
  ctx <- start_run(history_sizes())
  report <- new_report()
  ok_base <- check_definitions(ctx, report)
  for (kind in history_kinds) workload_section(kind, ctx, report)
  growth_section(ctx, report)
  teams_input <- threads_section(ctx, report)
  cluster_section(teams_input, ctx, report)
  rm(teams_input)
  print_targets(report)
  cat("\n")
  if (!identical(package_stamp(), ctx$stamp)) {
    add_note(report, paste("tazbo was reinstalled during the run: now", package_stamp()))
  }
  if (length(report$notes)) cat(paste0("NOTE: ", report$notes, "\n"), sep = "")
  if (length(report$mismatches)) {
    cat("MISMATCH:", paste(report$mismatches, collapse = "; "), "\n")
  } else if (ctx$have_pkg) {
    cat("All package results equal to the baseline's (counts identical(), weights within 1e-9 relative).\n")
  } else {
    cat("Package routine not available: nothing compared; the baseline agrees with the definitions:",
        ok_base, "\n")
  }
  cat(sprintf("Run time %.1f min.\n", (proc.time()[["elapsed"]] - ctx$started) / 60))
  invisible(NULL)
}

if ("--child" %in% args) run_child() else run_main()
