# Benchmark of two builds of the engine behind triadic_history() (the
# registered routine _tazbo_triadic_history), each installed in a library of
# its own, on sampled events: a long sequence of which a sample of events is
# scored with controls, as users of long sequences do.  Every measurement
# runs in a child process of its own, new and old in turn (A B A B ...), and
# each row gives both medians and the median of the paired ratios old/new.
# From the repository root:
#   Rscript bench/sampled.R --new-lib=DIR --old-lib=DIR [--pairs=N] [--quick]
#                           [--sections=sampled,check,existing,large]
# bench/README.md describes the workloads, the rows and the targets.

file_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
source(file.path(dirname(normalizePath(sub("^--file=", "", file_arg[1]))), "common.R"))
source(file.path(bench_dir, "history_workloads.R"))

sections <- c("sampled", "check", "existing", "large")
controls <- team_controls

# The settings of the check and how the two engines' results must agree on
# each: identical(), equal (==), or within 1e-12 relative.
check_rules <- c("count/full" = "identical", "weight/full" = "identical",
                 "count/window" = "identical", "weight/window" = "equal",
                 "weight/decay" = "relative")

# ---------------------------------------------------------------------------
# Child processes

# One measurement: the routine once, with the resident sizes around it.
score_child <- function() {
  cat("STAMP", package_stamp(), "\n")
  routine <- package_routine()
  if (is.null(routine)) {
    cat("RESULT NA NA NA NA\n")
    return(invisible())
  }
  input <- job_input(arg_value("workload"), arg_value("setting"), arg_value("dyads"),
                     "--quick" %in% args)
  threads <- as.integer(arg_value("threads"))
  report_call_memory(function() call_history(routine, input$ev, input$cand, input$a, threads))
  invisible()
}

# The plain parallel sort of the workload's (tie, time) keys, rounds over
# the thread counts; one line "SORT threads seconds" per run.
sort_child <- function() {
  source_bench_cpp("tie_sort.cpp")
  ev <- team_events(team_sizes("--quick" %in% args)[[arg_value("workload")]])
  threads <- as.integer(strsplit(arg_value("threads"), ",")[[1]])
  for (round in seq_len(as.integer(arg_value("runs")))) {
    for (k in threads) {
      s <- bench_tie_sort(ev$sender, ev$receiver, ev$time, k, 1L)
      cat("SORT", k, if (s$sorted) s$secs else NA, "\n")
    }
  }
}

# The results of every check setting on the check workload, at each thread
# count, saved to the file `--out`.
check_child <- function() {
  cat("STAMP", package_stamp(), "\n")
  routine <- package_routine()
  if (is.null(routine)) return(saveRDS(NULL, arg_value("out")))
  size <- team_sizes("--quick" %in% args)$check
  ev <- team_events(size)
  cand <- sampled_dyads(ev, size)
  threads <- as.integer(strsplit(arg_value("threads"), ",")[[1]])
  res <- lapply(names(check_rules), function(setting) {
    a <- team_args(setting, size$events)
    lapply(threads, function(k) {
      tryCatch(call_history(routine, ev, cand, a, k), error = function(e) conditionMessage(e))
    })
  })
  names(res) <- names(check_rules)
  saveRDS(res, arg_value("out"))
}

run_child <- function() {
  switch(arg_value("mode"), score = score_child(), sort = sort_child(), check = check_child())
}

# Runs one child on the tazbo of `lib`; `stamp_ok`: whether it loaded
# tazbo from there.
lib_child <- function(lib, child_args) {
  child <- run_script_child(child_args, env = paste0("R_LIBS=", lib))
  stamp <- sub("^STAMP ", "", trimws(grep("^STAMP ", child$out, value = TRUE)))
  c(child, list(stamp = stamp[1], stamp_ok = length(stamp) > 0 && startsWith(stamp[1], paste0(lib, " built"))))
}

# Why a child gave no result: another tazbo, or the last line of its error
# output.
child_failure <- function(child) {
  if (!is.na(child$stamp) && !child$stamp_ok) return(paste("loaded tazbo from", child$stamp))
  if (length(child$err)) child$err[length(child$err)] else "no result"
}

# One measurement of `job` on the tazbo of `lib`: the call's seconds, the
# resident set before it (R and the input), and its peak above that.
run_job <- function(job, lib, quick, report) {
  child <- lib_child(lib, c("--mode=score", paste0("--workload=", job$workload),
                            paste0("--setting=", job$setting), paste0("--dyads=", job$dyads),
                            paste0("--threads=", job$threads), if (quick) "--quick"))
  v <- result_sizes(child$out)
  if (!child$stamp_ok || anyNA(v)) {
    add_note(report, sprintf("%s %s, %s threads, %s: %s", job$workload, job$setting,
                             job$threads, lib, child_failure(child)))
    v[] <- NA
  }
  c(secs = v[["secs"]], before = v[["before"]], above = v[["peak"]] - v[["before"]])
}

# ---------------------------------------------------------------------------
# Measurements in pairs

job <- function(workload, setting, threads, dyads = "drawn") {
  list(workload = workload, setting = setting, threads = threads, dyads = dyads)
}

# Runs every job on the new build, then on the old one, job after job, in
# `ctx$pairs` rounds.  Returns m[pair, job, side, c(secs, before, above)].
paired_runs <- function(jobs, label, ctx, report) {
  m <- array(NA_real_, c(ctx$pairs, length(jobs), 2, 3),
             dimnames = list(NULL, names(jobs), c("new", "old"), c("secs", "before", "above")))
  t0 <- clock()
  for (p in seq_len(ctx$pairs)) {
    for (j in names(jobs)) {
      for (side in c("new", "old")) m[p, j, side, ] <- run_job(jobs[[j]], ctx$libs[[side]], ctx$quick, report)
    }
    cat(sprintf("  %s: pair %d of %d done after %.1f min\n", label, p, ctx$pairs, (clock() - t0) / 60))
  }
  m
}

side_median <- function(m, j, side, what = "secs") stats::median(m[, j, side, what])

# The old/new time ratio of each pair of runs of job `j`.
paired_ratio <- function(m, j) m[, j, "old", "secs"] / m[, j, "new", "secs"]

ratio_cells <- function(r) {
  c(fmt_x(stats::median(r), 2), sprintf("%s-%s", fmt_x(min(r), 2), fmt_x(max(r), 2)))
}

# The 1-thread time over the 8-thread time of one side, pair by pair.
paired_speedup <- function(m, setting, side) {
  m[, paste(setting, 1), side, "secs"] / m[, paste(setting, 8), side, "secs"]
}

# A row per job: both medians, the paired ratios, both peaks above the
# resident set before the call.  `drawn`: the number of drawn dyads.
pair_rows <- function(m, jobs, drawn) {
  lapply(names(jobs), function(j) {
    x <- jobs[[j]]
    c(x$setting, if (x$dyads == "last") "1 (last event)" else fmt_n(drawn), x$threads,
      fmt_secs(side_median(m, j, "new")), fmt_secs(side_median(m, j, "old")),
      ratio_cells(paired_ratio(m, j)),
      fmt_bytes(side_median(m, j, "new", "above")), fmt_bytes(side_median(m, j, "old", "above")))
  })
}

# ---------------------------------------------------------------------------
# sampled: 1 and 8 threads, thread speedups, memory, the build against a sort

sampled_jobs <- function() {
  jobs <- list()
  for (setting in names(history_settings)) {
    for (k in c(1L, 8L)) jobs[[paste(setting, k)]] <- job("sampled", setting, k)
  }
  for (setting in c("count/full", "weight/decay")) {
    for (k in c(1L, 8L)) jobs[[paste("last", setting, k)]] <- job("sampled", setting, k, "last")
  }
  jobs
}

# Per setting: each side's speedup from 1 to 8 threads (the median over the
# pairs) and its peak memory at 1 and 8 threads; and their targets.
thread_memory_rows <- function(m, report) {
  lapply(names(history_settings), function(setting) {
    j1 <- paste(setting, 1)
    j8 <- paste(setting, 8)
    speedup <- vapply(c("new", "old"), function(side) {
      if (is.null(m)) NA else stats::median(paired_speedup(m, setting, side))
    }, 0)
    peak <- if (is.null(m)) matrix(NA, 2, 2, dimnames = list(c("new", "old"), NULL)) else
      t(vapply(c("new", "old"), function(side) {
        c(side_median(m, j1, side, "above"), side_median(m, j8, side, "above"))
      }, c(0, 0)))
    grows <- peak[, 2] / peak[, 1]
    add_target(report, sprintf("sampled %s: new, 1 -> 8 threads", setting), speedup[["new"]], 5)
    add_target(report, sprintf("sampled %s: new peak memory, 8 / 1 threads", setting),
               grows[["new"]], 1.25, at_least = FALSE)
    c(setting, fmt_x(speedup[["new"]]), fmt_x(speedup[["old"]]),
      fmt_bytes(peak["new", 1]), fmt_bytes(peak["new", 2]), sprintf("%.2f", grows[["new"]]),
      fmt_bytes(peak["old", 1]), fmt_bytes(peak["old", 2]), sprintf("%.2f", grows[["old"]]))
  })
}

# The plain parallel sort of a workload's keys in a child process, `runs`
# rounds over the thread counts; the median seconds at each.
sort_times <- function(workload, threads, runs, ctx, report) {
  child <- lib_child(ctx$libs$new, c("--mode=sort", paste0("--workload=", workload),
                                     paste0("--threads=", paste(threads, collapse = ",")),
                                     paste0("--runs=", runs), if (ctx$quick) "--quick"))
  lines <- strsplit(trimws(grep("^SORT ", child$out, value = TRUE)), " +")
  got <- do.call(rbind, lapply(lines, function(x) suppressWarnings(as.numeric(x[2:3]))))
  if (is.null(got) || anyNA(got)) {
    add_note(report, paste(workload, "sort:", child_failure(child)))
    return(stats::setNames(rep(NA_real_, length(threads)), threads))
  }
  stats::setNames(vapply(threads, function(k) stats::median(got[got[, 1] == k, 2]), 0), threads)
}

sampled_targets <- function(m, report) {
  for (setting in c("count/full", "weight/decay")) {
    r <- if (is.null(m)) NA else stats::median(paired_ratio(m, paste(setting, 1)))
    add_target(report, sprintf("sampled %s: 1 thread, old/new", setting), r, 3, digits = 2)
  }
}

# The whole-call time of the last event's dyad (mostly the build) beside a
# plain parallel sort of the same events' (tie, time) keys.
print_build_rows <- function(m, sort_secs) {
  rows <- lapply(c(1L, 8L), function(k) {
    cells <- unlist(lapply(c("new", "old"), function(side) {
      vapply(c("count/full", "weight/decay"), function(setting) {
        fmt_secs(side_median(m, paste("last", setting, k), side))
      }, "")
    }))
    c(k, cells, fmt_secs(sort_secs[[as.character(k)]]))
  })
  print_table(c("threads", "new last full", "new last decay", "old last full", "old last decay",
                "plain sort"), rows)
}

sampled_section <- function(ctx, report) {
  size <- team_sizes(ctx$quick)$sampled
  cat(sprintf("\n== sampled: %s events among %s actors in teams of %d (%.0f%% of events inside the team), %s events drawn with %d controls each: %s dyads ==\n",
              fmt_n(size$events), fmt_n(size$actors), team_size, 100 * inside_team,
              fmt_n(size$drawn), controls, fmt_n(size$drawn * (controls + 1))))
  if (!"sampled" %in% ctx$sections) {
    cat("  not run (--sections)\n")
    sampled_targets(NULL, report)
    thread_memory_rows(NULL, report)
    return(invisible())
  }
  cat(sprintf("  window %s; half-lives %s\n", fmt_n(size$events / 20),
              paste(fmt_n(size$events / c(100, 10)), collapse = ", ")))
  jobs <- sampled_jobs()
  m <- paired_runs(jobs, "sampled", ctx, report)
  print_table(c("setting", "dyads", "threads", "new", "old", "old/new", "range", "new peak",
                "old peak"), pair_rows(m, jobs, size$drawn * (controls + 1)))
  sampled_targets(m, report)
  cat("  Speedup from 1 to 8 threads (median over the pairs of runs) and peak memory above the resident set before the call:\n")
  print_table(c("setting", "new 1->8", "old 1->8", "new peak 1", "new peak 8", "new 8/1",
                "old peak 1", "old peak 8", "old 8/1"), thread_memory_rows(m, report))
  sort_secs <- sort_times("sampled", c(1L, 8L), ctx$pairs, ctx, report)
  cat(sprintf("  The whole call for the last event's dyad alone (the build, for an engine that builds its history\n  once), beside a plain parallel sort of the same %s events' (tie, time) keys (tie_sort.cpp;\n  median of %d runs):\n",
              fmt_n(size$events), ctx$pairs))
  print_build_rows(m, sort_secs)
}

# ---------------------------------------------------------------------------
# check: both engines' results on a smaller sampled sequence

# Whether x agrees with y under `rule` ("identical", "equal", "relative"),
# with a short note.
agreement <- function(x, y, rule) {
  if (is.character(x) || is.character(y)) {
    return(list(ok = FALSE, note = paste("error:", if (is.character(x)) x else y)))
  }
  if (!is.list(x) || !is.list(y) || length(x) != length(y) || any(lengths(x) != lengths(y))) {
    return(list(ok = FALSE, note = "columns differ in number or length"))
  }
  if (identical(x, y)) return(list(ok = TRUE, note = "identical"))
  differ <- sum(mapply(function(a, b) sum(!(a == b) | is.na(a) != is.na(b), na.rm = TRUE), x, y))
  if (rule == "relative") {
    d <- max_rel_diff(x, y)
    return(list(ok = d <= 1e-12, note = sprintf("max rel diff %.1e", d)))
  }
  if (differ == 0) {
    return(list(ok = rule == "equal", note = "equal (==), not identical()"))
  }
  list(ok = FALSE, note = sprintf("%s values differ", fmt_n(differ)))
}

# The check settings' results of one build at the given thread counts.
check_results <- function(lib, threads, ctx, report) {
  out <- tempfile("sampled-check-", fileext = ".rds")
  on.exit(unlink(out))
  child <- lib_child(lib, c("--mode=check", paste0("--threads=", paste(threads, collapse = ",")),
                            paste0("--out=", out), if (ctx$quick) "--quick"))
  res <- if (file.exists(out)) readRDS(out)
  if (!child$stamp_ok || is.null(res)) {
    add_note(report, paste("check on", lib, "gave no results:", child_failure(child)))
    return(NULL)
  }
  res
}

check_section <- function(ctx, report) {
  size <- team_sizes(ctx$quick)$check
  cat(sprintf("\n== check: %s events among %s actors, teams as in sampled, %s events drawn: %s dyads ==\n",
              fmt_n(size$events), fmt_n(size$actors), fmt_n(size$drawn),
              fmt_n(size$drawn * (controls + 1))))
  if (!"check" %in% ctx$sections) return(cat("  not run (--sections)\n"))
  new <- check_results(ctx$libs$new, c(1L, 8L), ctx, report)
  old <- check_results(ctx$libs$old, 1L, ctx, report)
  rows <- lapply(names(check_rules), function(setting) {
    rule <- check_rules[[setting]]
    a <- if (is.null(new) || is.null(old)) list(ok = FALSE, note = "no result") else
      agreement(new[[setting]][[1]], old[[setting]][[1]], rule)
    b <- if (is.null(new)) list(ok = FALSE, note = "no result") else
      agreement(new[[setting]][[2]], new[[setting]][[1]], "identical")
    if (!a$ok) add_mismatch(report, paste("check", setting, "new against old:", a$note))
    if (!b$ok) add_mismatch(report, paste("check", setting, "new on 8 threads against 1:", b$note))
    c(setting, switch(rule, identical = "identical()", equal = "identical() or ==",
                      relative = "within 1e-12 relative"),
      a$note, b$note, if (a$ok && b$ok) "yes" else "NO")
  })
  print_table(c("setting", "required", "new (1 thread) against old", "new 8 threads against 1",
                "agree"), rows)
}

# ---------------------------------------------------------------------------
# existing: bench/history.R's rows, candidates of every 10th event

existing_section <- function(ctx, report) {
  sizes <- existing_sizes(ctx$quick)
  jobs <- list()
  for (kind in history_kinds) for (setting in names(history_settings)) {
    jobs[[paste(kind, setting)]] <- job(kind, setting, 1L, "every 10th")
  }
  cat(sprintf("\n== existing: the workloads of history.R at %s events, the dyads of every 10th event (%s), 1 thread ==\n",
              fmt_n(sizes$events), fmt_n(sizes$events * (controls + 1) / 10)))
  run <- "existing" %in% ctx$sections
  m <- if (run) paired_runs(jobs, "existing", ctx, report)
  rows <- lapply(names(jobs), function(j) {
    r <- if (run) paired_ratio(m, j) else NA
    add_target(report, sprintf("existing %s: old/new", j), stats::median(r), 0.9, digits = 2)
    if (run) c(jobs[[j]]$workload, jobs[[j]]$setting, fmt_secs(side_median(m, j, "new")),
               fmt_secs(side_median(m, j, "old")), ratio_cells(r))
  })
  if (!run) return(cat("  not run (--sections)\n"))
  print_table(c("workload", "setting", "new", "old", "old/new", "range"), rows, left = 2)
}

# ---------------------------------------------------------------------------
# large: 1e8 events on 8 threads, each side once

mem_available <- function() {
  line <- grep("^MemAvailable:", readLines("/proc/meminfo"), value = TRUE)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line)) * 1024
}

# What a large child needs at the most: R and its input (24 bytes an event)
# and the call's peak above them, for the old engine as measured (5 GB under
# full memory, 17 GB under decay at 1e8 events), for the new one its target
# of 6 GB; scaled with the number of events, plus 1 GB to spare.
large_need <- function(side, setting, events) {
  above <- if (side == "new") 6 else if (setting == "weight/decay") 17 else 5
  (0.2 + (24 + above * 10) * events / 1e9) * 1024^3 + 1024^3
}

# One large measurement, or none (with a note) when the machine has not the
# memory free for it now.
large_run <- function(j, side, events, ctx, report) {
  need <- large_need(side, j$setting, events)
  free <- mem_available()
  if (free < need) {
    add_note(report, sprintf("large %s %s not run: %s available, needs %s", j$setting, side,
                             fmt_bytes(free), fmt_bytes(need)))
    return(c(secs = NA, before = NA, above = NA))
  }
  run_job(j, ctx$libs[[side]], ctx$quick, report)
}

large_targets <- function(v, setting, report) {
  add_target(report, sprintf("large %s: 8 threads, old/new", setting),
             v[["old"]][["secs"]] / v[["new"]][["secs"]], 8, digits = 2)
  add_target(report, sprintf("large %s: new peak above input, GB", setting),
             v[["new"]][["above"]] / 1024^3, 6, at_least = FALSE)
}

large_section <- function(ctx, report) {
  size <- team_sizes(ctx$quick)$large
  cat(sprintf("\n== large: %s events among %s actors, teams as in sampled, %s events drawn with %d controls each (%s dyads), 8 threads ==\n",
              fmt_n(size$events), fmt_n(size$actors), fmt_n(size$drawn), controls,
              fmt_n(size$drawn * (controls + 1))))
  settings <- c("count/full", "weight/decay")
  none <- list(new = c(secs = NA, before = NA, above = NA), old = c(secs = NA, before = NA, above = NA))
  if (!"large" %in% ctx$sections) {
    cat("  not run (--sections)\n")
    for (setting in settings) large_targets(none, setting, report)
    return(invisible())
  }
  cat("  Each side once, one child after the other, each started only when the memory it may need is free.\n")
  rows <- lapply(settings, function(setting) {
    j <- job("large", setting, 8L)
    v <- lapply(c(new = "new", old = "old"), function(side) large_run(j, side, size$events, ctx, report))
    large_targets(v, setting, report)
    c(setting, fmt_secs(v$new[["secs"]]), fmt_secs(v$old[["secs"]]),
      fmt_x(v$old[["secs"]] / v$new[["secs"]], 2), fmt_bytes(v$new[["before"]]),
      fmt_bytes(v$new[["above"]]), fmt_bytes(v$old[["above"]]))
  })
  print_table(c("setting", "new", "old", "old/new", "before (R + input)", "new peak above",
                "old peak above"), rows)
  sort_secs <- if (mem_available() > (0.2 + 56 * size$events / 1e9) * 1024^3 + 1024^3) {
    sort_times("large", 8L, 1L, ctx, report)
  } else {
    add_note(report, "large sort not run: not enough memory available")
    c("8" = NA)
  }
  cat(sprintf("  A plain parallel sort of the %s events' (tie, time) keys on 8 threads (tie_sort.cpp): %s\n",
              fmt_n(size$events), fmt_secs(sort_secs[["8"]])))
}

# ---------------------------------------------------------------------------
# Main

sampled_options <- function() {
  usage <- paste("usage: Rscript bench/sampled.R --new-lib=DIR --old-lib=DIR [--pairs=N] [--quick]",
                 "[--sections=sampled,check,existing,large]")
  libs <- c(new = arg_value("new-lib", ""), old = arg_value("old-lib", ""))
  if (!all(nzchar(libs)) || !all(dir.exists(libs))) stop(usage, call. = FALSE)
  quick <- "--quick" %in% args
  chosen <- strsplit(arg_value("sections", paste(sections, collapse = ",")), ",")[[1]]
  pairs <- suppressWarnings(as.integer(arg_value("pairs", if (quick) 2 else 5)))
  if (!all(chosen %in% sections) || is.na(pairs) || pairs < 1) stop(usage, call. = FALSE)
  list(libs = stats::setNames(as.list(normalizePath(libs)), names(libs)), quick = quick, pairs = pairs, sections = chosen,
       started = clock())
}

lib_stamp <- function(lib) {
  d <- tryCatch(utils::packageDescription("tazbo", lib.loc = lib), warning = function(w) NULL)
  if (!is.list(d)) return(paste(lib, "(no tazbo)"))
  paste(lib, "built", sub("^.*; ([^;]+ UTC);.*$", "\\1", d$Built))
}

print_header <- function(ctx) {
  cat("tazbo sampled-events benchmark, new engine against old", if (ctx$quick) "(--quick)", "\n")
  cat(sprintf("R %s, Rcpp %s; %s\n", getRversion(), packageVersion("Rcpp"),
              format(Sys.time(), "%Y-%m-%d %H:%M")))
  cat("new:", lib_stamp(ctx$libs$new), "\nold:", lib_stamp(ctx$libs$old), "\n")
  print_machine()
  cat(sprintf("Each measurement in a child process of its own, new then old, in %d pairs of runs. Times: the\n", ctx$pairs),
      "elapsed time of the .Call of the routine (median over the pairs); old/new: the median (and range)\n",
      "of the paired ratios; peak: the peak RSS during the call above the RSS before it (R and the input),\n",
      "median over the pairs.\n")
}

run_main <- function() {
  ctx <- sampled_options()
  share_bench_builds(c("team_events.cpp", "tie_sort.cpp"))
  print_header(ctx)
  peak_rss_available()
  report <- new_report()
  sampled_section(ctx, report)
  check_section(ctx, report)
  existing_section(ctx, report)
  large_section(ctx, report)
  print_targets(report)
  cat("\n")
  if (length(report$notes)) cat(paste0("NOTE: ", report$notes, "\n"), sep = "")
  if (length(report$mismatches)) {
    cat("MISMATCH:", paste(report$mismatches, collapse = "; "), "\n")
  } else if ("check" %in% ctx$sections) {
    cat("Both engines agree on the check workload, and the new one with itself on 1 and 8 threads.\n")
  }
  cat(sprintf("Run time %.1f min.\n", (clock() - ctx$started) / 60))
  invisible(NULL)
}

if ("--child" %in% args) run_child() else run_main()
