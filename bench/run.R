# Benchmark of tazbo's build_adjacency() and triadic_counts() against a plain
# C++ baseline (bench/baseline.cpp) and the Matrix package: times, peak memory
# and a check that all results agree; and triadic_counts() on 1, 2, 4, 8 and
# all cores. From the repository root, after
# Rscript tools/setup.R --bench:
#   Rscript bench/run.R [--quick | --full]
# bench/README.md describes the workloads, the options, how times and peak
# memory are measured, and what each column means.

file_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
source(file.path(dirname(normalizePath(sub("^--file=", "", file_arg[1]))), "common.R"))

# common.R keeps OpenMP and BLAS code on one core.  The package's own threads
# are set by the `threads` argument: 1 in every row but the thread rows (its
# default is several).  The cpu/wall column of the scaling rows shows
# whether a call used more than one core.

# ---------------------------------------------------------------------------
# Workloads

# n distinct 32-bit ids spread over the whole signed range, NA excluded.
random_ids <- function(n) {
  repeat {
    x <- unique(floor(stats::runif(n + n %/% 10 + 100,
                                   -2147483647, 2147483648)))
    if (length(x) >= n) return(as.integer(x[seq_len(n)]))
  }
}

make_workload <- function(kind, nodes, edges, events) {
  nodes <- as.integer(nodes)
  edges <- as.integer(edges)
  events <- as.integer(events)
  seed <- switch(kind, uniform = 1L, sparseids = 1L, powerlaw = 2L)
  set.seed(seed)
  if (kind == "powerlaw") {
    w <- seq_len(nodes)^-0.9
    w_head <- w[sample.int(nodes)]
    from <- sample.int(nodes, edges, replace = TRUE, prob = w)
    to <- sample.int(nodes, edges, replace = TRUE, prob = w_head)
    sender <- sample.int(nodes, events, replace = TRUE, prob = w)
    receiver <- sample.int(nodes, events, replace = TRUE, prob = w)
  } else {
    from <- sample.int(nodes, edges, replace = TRUE)
    to <- sample.int(nodes, edges, replace = TRUE)
    sender <- sample.int(nodes, events, replace = TRUE)
    receiver <- sample.int(nodes, events, replace = TRUE)
    if (kind == "sparseids") {
      ids <- random_ids(nodes)
      from <- ids[from]
      to <- ids[to]
      sender <- ids[sender]
      receiver <- ids[receiver]
    }
  }
  list(kind = kind, nodes = nodes, from = from, to = to,
       sender = sender, receiver = receiver)
}

# ---------------------------------------------------------------------------
# The Matrix-package approach.  A[i, j] = 1 for an edge i -> j, so column j of
# A holds the in-neighbours of j and column j of t(A) its out-neighbours.  A
# spare last row/column stands for event nodes that are not in the graph.

matrix_build <- function(from, to) {
  ids <- unique(c(from, to))
  n <- length(ids)
  # A pattern matrix counts repeated edges once; then make it numeric 0/1.
  A <- Matrix::sparseMatrix(i = match(from, ids), j = match(to, ids),
                            dims = c(n + 1L, n + 1L))
  A <- methods::as(A, "dMatrix")
  list(ids = ids, inn = A, out = Matrix::t(A))
}

matrix_counts <- function(g, sender, receiver, chunk = 2000L) {
  n <- length(sender)
  spare <- length(g$ids) + 1L
  s <- match(sender, g$ids, nomatch = spare)
  r <- match(receiver, g$ids, nomatch = spare)
  res <- matrix(0, n, 4, dimnames = list(NULL, c("OSP", "ISP", "ITP", "OTP")))
  for (a in seq.int(1L, n, by = chunk)) {
    k <- a:min(n, a + chunk - 1L)
    out_s <- g$out[, s[k], drop = FALSE]
    in_s <- g$inn[, s[k], drop = FALSE]
    out_r <- g$out[, r[k], drop = FALSE]
    in_r <- g$inn[, r[k], drop = FALSE]
    res[k, 1] <- Matrix::colSums(out_s * out_r)
    res[k, 2] <- Matrix::colSums(in_s * in_r)
    res[k, 3] <- Matrix::colSums(in_s * out_r)
    res[k, 4] <- Matrix::colSums(out_s * in_r)
  }
  res
}

# ---------------------------------------------------------------------------
# Memory measurement

# A child process: builds one workload and runs one routine of one
# implementation once, printing the resident sizes (report_call_memory()).
run_child <- function() {
  suppressPackageStartupMessages(library(tazbo))
  routine <- arg_value("routine")
  impl <- arg_value("impl")
  kind <- arg_value("kind")
  edges <- as.numeric(arg_value("edges"))
  events <- as.numeric(arg_value("events"))
  if (impl == "baseline") source_bench_cpp("baseline.cpp")
  w <- make_workload(kind, edges / 10, edges, if (routine == "build") 0 else events)
  if (routine == "build") {
    from <- w$from
    to <- w$to
    rm(w)
    f <- if (impl == "package") tazbo::build_adjacency else baseline_build_adjacency
    call <- function() f(from, to)
  } else {
    adj <- tazbo::build_adjacency(w$from, w$to)
    sender <- w$sender
    receiver <- w$receiver
    rm(w)
    call <- if (impl == "package") {
      function() tazbo::triadic_counts(adj, sender, receiver, threads = 1)
    } else {
      function() baseline_triadic_counts(adj, sender, receiver)
    }
  }
  report_call_memory(call)
}

measure_memory <- function(routine, impl, kind, edges, events) {
  child <- run_script_child(c(paste0("--routine=", routine), paste0("--impl=", impl),
                              paste0("--kind=", kind), paste0("--edges=", edges),
                              paste0("--events=", events)))
  result_sizes(child$out)
}

# ---------------------------------------------------------------------------
# Formatting

# Median time and mem_alloc of each expression of a bench::mark() call, and
# (keep = TRUE) the value of each expression from bench::mark's own
# memory-profiling run, so that no extra run is needed to check results.
# Results are compared with identical() by the caller, not by bench::mark.
# The routines allocate many small R objects, so some iterations include one
# of R's garbage collections and some do not; enough iterations keep the
# median stable from run to run.
marks <- function(..., iterations = NULL, min_time = 2, keep = FALSE,
                  memory = TRUE) {
  env <- parent.frame()
  check <- if (keep) function(x, y) TRUE else FALSE
  m <- if (is.null(iterations)) {
    bench::mark(..., min_iterations = 5, max_iterations = 30,
                min_time = min_time, check = check, memory = memory,
                filter_gc = FALSE, env = env)
  } else {
    bench::mark(..., iterations = iterations, check = check, memory = memory,
                filter_gc = FALSE, env = env)
  }
  list(secs = as.numeric(m$median),
       mem = if (memory) as.numeric(m$mem_alloc) else rep(NA, nrow(m)),
       result = if (keep) m$result else NULL)
}

# ---------------------------------------------------------------------------
# Main

# The sizes of a run: every size 10x smaller with --quick.
run_sizes <- function() {
  quick <- "--quick" %in% args
  scale <- if (quick) 0.1 else 1
  list(quick = quick, full = "--full" %in% args, nodes = 1e5 * scale, edges = 1e6 * scale,
       events = 1e6 * scale, n_matrix = 1e5 * scale, mem_size = 1e7 * scale,
       scaling = c(1e5, 1e6, 1e7) * scale)
}

print_header <- function(sizes) {
  cat("tazbo benchmark", if (sizes$quick) "(--quick)", "\n")
  cat(sprintf("R %s, tazbo %s, Rcpp %s, Matrix %s, bench %s; %s\n",
              getRversion(), packageVersion("tazbo"), packageVersion("Rcpp"),
              packageVersion("Matrix"), packageVersion("bench"),
              format(Sys.time(), "%Y-%m-%d %H:%M")))
  print_machine()
  cat("Times are bench::mark medians on one thread (threads = 1), but in the thread rows;",
      "Matrix runs on\nthe first", fmt_n(sizes$n_matrix), "events (times as measured, not scaled).\n")
}

# Package, baseline and Matrix on one workload: the medians of
# bench::mark() and whether the results agree.
time_workload <- function(w, n_matrix) {
  from <- w$from
  to <- w$to
  sender <- w$sender
  receiver <- w$receiver
  ms <- seq_len(n_matrix)
  sender_m <- sender[ms]
  receiver_m <- receiver[ms]
  b <- marks(package = tazbo::build_adjacency(from, to),
             baseline = baseline_build_adjacency(from, to), keep = TRUE)
  pkg_adj <- b$result[[1]]
  build_ok <- identical(pkg_adj, b$result[[2]])
  b$result <- NULL
  # Both count routines read the same adjacency structure.
  cn <- marks(package = tazbo::triadic_counts(pkg_adj, sender, receiver, threads = 1),
              baseline = baseline_triadic_counts(pkg_adj, sender, receiver),
              keep = TRUE)
  pkg_cnt <- cn$result[[1]]
  counts_ok <- identical(pkg_cnt, cn$result[[2]])
  cn$result <- NULL
  cm <- marks(package = tazbo::triadic_counts(pkg_adj, sender_m, receiver_m, threads = 1))
  mb <- marks(Matrix = matrix_build(from, to), iterations = 1, keep = TRUE)
  g <- mb$result[[1]]
  mb$result <- NULL
  mc <- marks(Matrix = matrix_counts(g, sender_m, receiver_m),
              iterations = 1, keep = TRUE)
  matrix_ok <- all(mc$result[[1]] == pkg_cnt[ms, , drop = FALSE])
  mc$result <- NULL
  list(b = b, cn = cn, cm = cm, mb = mb, mc = mc,
       ok = c(build = build_ok, counts = counts_ok, Matrix = matrix_ok))
}

# The table of one workload and the ratios below it; returns the ratios.
print_workload_times <- function(m, edges, events, n_matrix) {
  b <- m$b
  cn <- m$cn
  row <- function(name, build, counts, mem_build, mem_counts, n) {
    c(name, fmt_secs(build), fmt_ns(build, edges), fmt_bytes(mem_build), fmt_secs(counts),
      fmt_ns(counts, n), fmt_bytes(mem_counts), fmt_n(n))
  }
  print_table(
    c("", "build", "ns/edge", "mem_alloc", "counts", "ns/event", "mem_alloc", "events"),
    list(row("package", b$secs[1], cn$secs[1], b$mem[1], cn$mem[1], events),
         row("baseline", b$secs[2], cn$secs[2], b$mem[2], cn$mem[2], events),
         c("package", "", "", "", fmt_secs(m$cm$secs[1]), fmt_ns(m$cm$secs[1], n_matrix),
           fmt_bytes(m$cm$mem[1]), fmt_n(n_matrix)),
         row("Matrix", m$mb$secs, m$mc$secs, m$mb$mem, m$mc$mem, n_matrix)))
  r <- c(build = b$secs[2] / b$secs[1], counts = cn$secs[2] / cn$secs[1],
         matrix = (m$mb$secs + m$mc$secs) / (b$secs[1] + m$cm$secs[1]),
         # The Matrix counts cost grows linearly with the number of events
         # (fixed chunks), so the whole workload is estimated by scaling its time.
         matrix_all = (m$mb$secs + m$mc$secs * events / n_matrix) / (b$secs[1] + cn$secs[1]))
  cat(sprintf("  baseline/package: build %s, counts %s\n",
              fmt_x(r[["build"]]), fmt_x(r[["counts"]])))
  cat(sprintf("  Matrix/package end to end (build + counts of the first %s events): %s\n",
              fmt_n(n_matrix), fmt_x(r[["matrix"]])))
  cat(sprintf("  Matrix/package end to end on all %s events (Matrix counts time x %s): %s\n",
              fmt_n(events), fmt_n(events / n_matrix), fmt_x(r[["matrix_all"]])))
  cat(sprintf("  identical() to baseline: build %s, counts %s; Matrix counts equal: %s\n",
              m$ok[["build"]], m$ok[["counts"]], m$ok[["Matrix"]]))
  r
}

# The rows of the peak-memory table of one routine on one workload, package
# and baseline each in a child process, and its target.
memory_rows <- function(kind, routine, mem_size, full, report) {
  # On powerlaw the baseline needs minutes for 1e7 events, so by default its
  # counts run there uses a tenth of them.  Its working memory does not
  # depend on the number of events (two hash maps built from the adjacency,
  # one intersection buffer), while the package always gets the full number,
  # so any per-event scratch of the package shows.
  impls <- c("package", "baseline")
  ev <- if (routine == "build") c(NA, NA) else
    c(mem_size, if (kind == "powerlaw" && !full) mem_size / 10 else mem_size)
  m <- lapply(1:2, function(i) measure_memory(routine, impls[i], kind, mem_size, ev[i]))
  grown <- vapply(m, function(x) x[["after"]] - x[["before"]], 0)
  # With the same input the two results are identical objects; the smaller
  # of the two resident growths is then the better estimate of their size
  # (the larger one also holds freed memory the allocator could not give back).
  output <- if (identical(ev[1], ev[2])) rep(min(grown), 2) else grown
  extra <- vapply(1:2, function(i) m[[i]][["peak"]] - m[[i]][["before"]] - output[i], 0)
  name <- if (routine == "build") "build_adjacency" else "triadic_counts"
  add_target(report, sprintf("%s: %s extra memory, package/baseline", kind, name),
             extra[1] / extra[2], 0.5, at_least = FALSE)
  lapply(1:2, function(i) {
    c(name, impls[i], fmt_n(mem_size), if (is.na(ev[i])) "-" else fmt_n(ev[i]),
      fmt_bytes(m[[i]][["before"]]), fmt_bytes(m[[i]][["peak"]]),
      fmt_bytes(output[i]), fmt_bytes(extra[i]),
      if (i == 1) sprintf("%.2f", extra[1] / extra[2]) else "")
  })
}

# One workload: times, checks, peak memory and targets.
workload_section <- function(kind, sizes, mem_ok, report) {
  w <- make_workload(kind, sizes$nodes, sizes$edges, sizes$events)
  cat(sprintf("\n== %s: %s nodes, %s edges, %s events ==\n", kind,
              fmt_n(sizes$nodes), fmt_n(sizes$edges), fmt_n(sizes$events)))
  m <- time_workload(w, sizes$n_matrix)
  rm(w)
  invisible(gc())
  r <- print_workload_times(m, sizes$edges, sizes$events, sizes$n_matrix)
  for (what in names(m$ok)[!m$ok]) {
    add_mismatch(report, paste(kind, if (what == "Matrix") "Matrix counts" else what))
  }
  if (mem_ok) {
    rows <- c(memory_rows(kind, "build", sizes$mem_size, sizes$full, report),
              memory_rows(kind, "counts", sizes$mem_size, sizes$full, report))
    cat(sprintf("  Peak RSS of a separate process per routine (%s nodes):\n",
                fmt_n(sizes$mem_size / 10)))
    print_table(c("routine", "impl", "edges", "events", "before", "peak",
                  "output", "extra", "extra pkg/base"), rows)
  }
  add_target(report, sprintf("%s: build_adjacency, baseline/package", kind), r[["build"]], 8)
  add_target(report, sprintf("%s: triadic_counts, baseline/package", kind), r[["counts"]],
             if (kind == "powerlaw") 20 else 8)
  if (kind == "uniform") {
    add_target(report, sprintf("uniform: end to end, Matrix/package, first %s events",
                               fmt_n(sizes$n_matrix)), r[["matrix"]], 20)
    add_target(report, "uniform: end to end, Matrix/package, all events (scaled)",
               r[["matrix_all"]], 20)
  }
  invisible(gc())
}

# The package on uniform at growing sizes, nodes = edges / 10.
scaling_section <- function(scaling) {
  cat("\n== scaling: package on uniform, nodes = edges / 10 ==\n")
  rows <- lapply(scaling, function(size) {
    w <- make_workload("uniform", size / 10, size, size)
    from <- w$from
    to <- w$to
    sender <- w$sender
    receiver <- w$receiver
    rm(w)
    # One plain pass for the CPU/wall-clock ratio (about 1 when the routines
    # run on one thread), then bench::mark without memory profiling.
    tb <- system.time(adj <- tazbo::build_adjacency(from, to))
    tc <- system.time(tazbo::triadic_counts(adj, sender, receiver, threads = 1))
    b <- marks(build = tazbo::build_adjacency(from, to),
               counts = tazbo::triadic_counts(adj, sender, receiver, threads = 1),
               iterations = if (size >= max(scaling)) 2 else NULL,
               memory = FALSE)
    wall <- tb[["elapsed"]] + tc[["elapsed"]]
    cpu <- if (wall < 0.05) NA else
      (sum(tb[c("user.self", "sys.self")]) + sum(tc[c("user.self", "sys.self")])) / wall
    rm(adj, from, to, sender, receiver)
    invisible(gc())
    c(fmt_n(size), fmt_secs(b$secs[1]), fmt_ns(b$secs[1], size), fmt_secs(b$secs[2]),
      fmt_ns(b$secs[2], size), if (is.finite(cpu)) sprintf("%.2f", cpu) else "-")
  })
  print_table(c("edges = events", "build", "ns/edge", "counts", "ns/event",
                "cpu/wall"), rows)
}

# The package's triadic_counts() on 1, 2, 4, 8 and all cores, on the three
# workloads at the size of the memory runs.
threads_section <- function(mem_size, quick, report) {
  threads <- thread_counts()
  thread_runs <- if (quick) 7L else 5L
  cat(sprintf("\n== threads: triadic_counts() on %s edges, %s nodes, %s events ==\n",
              fmt_n(mem_size), fmt_n(mem_size / 10), fmt_n(mem_size)))
  cat(sprintf("  %d rounds over the thread counts (%s), each call after gc(); speedup: the median (and\n",
              thread_runs, paste(threads, collapse = ", ")),
      " range) over the rounds of the 1-thread time over the time in the same round; identical: every\n",
      " result identical() to the 1-thread result\n")
  for (kind in c("uniform", "powerlaw", "sparseids")) {
    w <- make_workload(kind, mem_size / 10, mem_size, mem_size)
    adj <- tazbo::build_adjacency(w$from, w$to)
    sender <- w$sender
    receiver <- w$receiver
    rm(w)
    r <- thread_rounds(function(k) tazbo::triadic_counts(adj, sender, receiver, threads = k),
                       threads, thread_runs)
    cat(sprintf("  %s:\n", kind))
    print_table(c("threads", "runs", "median", "ns/event", "cpu/wall", "speedup", "range",
                  "identical"), thread_rows(r, threads, mem_size))
    two <- stats::median(r$secs[, threads == 2L] / r$secs[, 1])
    if (kind != "sparseids") {
      eight <- if (any(threads == 8L)) stats::median(r$secs[, 1] / r$secs[, threads == 8L]) else NA
      add_target(report, sprintf("%s: triadic_counts, 8 threads over 1 thread", kind), eight, 6)
    }
    add_target(report, sprintf("%s: triadic_counts time, 2 threads / 1 thread", kind), two, 1,
               at_least = FALSE)
    if (!all(r$same)) add_mismatch(report, paste(kind, "counts across thread counts"))
    rm(adj, sender, receiver, r)
    invisible(gc())
  }
}

run_main <- function() {
  sizes <- run_sizes()
  suppressPackageStartupMessages({
    library(tazbo)
    library(bench)
  })
  share_bench_builds("baseline.cpp")
  print_header(sizes)
  mem_ok <- peak_rss_available()
  report <- new_report()
  for (kind in c("uniform", "powerlaw", "sparseids")) {
    workload_section(kind, sizes, mem_ok, report)
  }
  scaling_section(sizes$scaling)
  threads_section(sizes$mem_size, sizes$quick, report)
  print_targets(report)
  cat("\n")
  if (length(report$mismatches)) {
    cat("MISMATCH:", paste(report$mismatches, collapse = "; "), "\n")
  } else {
    cat("All package results identical() to the baseline and across thread counts;",
        "Matrix counts equal.\n")
  }
  invisible(NULL)
}

if ("--child" %in% args) run_child() else run_main()
