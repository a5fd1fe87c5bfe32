# Benchmark of tazbo's build_adjacency() and triadic_counts() against a plain
# C++ baseline (bench/baseline.cpp) and the Matrix package: times, peak memory
# and a check that all results agree; and triadic_counts() on 1, 2, 4, 8 and
# all cores. From the repository root, after
# Rscript tools/setup.R --bench:
#   Rscript bench/run.R [--quick | --full]
# bench/README.md describes the workloads, the options, how times and peak
# memory are measured, and what each column means.

args <- commandArgs(trailingOnly = TRUE)
file_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
script <- normalizePath(sub("^--file=", "", file_arg[1]))
bench_dir <- dirname(script)
source(file.path(bench_dir, "common.R"))

# OpenMP and BLAS code stays on one core, here and in the child processes.
# The package's own threads are set by the `threads` argument: 1 in every
# row but the thread rows (its default is several).  The cpu/wall column of
# the scaling rows shows whether a call used more than one core.
Sys.setenv(OMP_NUM_THREADS = "1", OPENBLAS_NUM_THREADS = "1",
           MKL_NUM_THREADS = "1")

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

reset_peak_rss <- function() {
  ok <- tryCatch({
    cat("5", file = "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  ok
}

run_child <- function() {
  suppressPackageStartupMessages(library(tazbo))
  routine <- arg_value("routine")
  impl <- arg_value("impl")
  kind <- arg_value("kind")
  edges <- as.numeric(arg_value("edges"))
  events <- as.numeric(arg_value("events"))
  source_bench_cpp("malloc_trim.cpp")
  if (impl == "baseline") source_bench_cpp("baseline.cpp")
  w <- make_workload(kind, edges / 10, edges, if (routine == "build") 0 else events)
  if (routine == "build") {
    from <- w$from
    to <- w$to
    rm(w)
    f <- if (impl == "package") tazbo::build_adjacency else baseline_build_adjacency
    call <- quote(f(from, to))
  } else {
    adj <- tazbo::build_adjacency(w$from, w$to)
    sender <- w$sender
    receiver <- w$receiver
    rm(w)
    call <- if (impl == "package") {
      quote(tazbo::triadic_counts(adj, sender, receiver, threads = 1))
    } else {
      quote(baseline_triadic_counts(adj, sender, receiver))
    }
  }
  settle <- function() {
    invisible(gc())
    invisible(gc())
    bench_malloc_trim()
  }
  settle()
  if (!reset_peak_rss()) {
    cat("RESULT NA NA NA NA\n")
    return(invisible())
  }
  before <- proc_status_kb("VmRSS")
  t0 <- proc.time()[["elapsed"]]
  res <- eval(call)
  secs <- proc.time()[["elapsed"]] - t0
  peak <- proc_status_kb("VmHWM")
  settle()
  after <- proc_status_kb("VmRSS")
  cat(sprintf("RESULT %.0f %.0f %.0f %.3f\n", before, peak, after, secs))
}

measure_memory <- function(routine, impl, kind, edges, events) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c("--vanilla", shQuote(script), "--child",
                   paste0("--routine=", routine), paste0("--impl=", impl),
                   paste0("--kind=", kind), paste0("--edges=", edges),
                   paste0("--events=", events)),
                 stdout = TRUE, stderr = FALSE)
  line <- grep("^RESULT ", out, value = TRUE)
  if (!length(line)) return(c(before = NA, peak = NA, after = NA, secs = NA))
  v <- as.numeric(strsplit(sub("^RESULT ", "", line[length(line)]), " ")[[1]])
  c(before = v[1], peak = v[2], after = v[3], secs = v[4])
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

run_main <- function() {
  quick <- "--quick" %in% args
  full <- "--full" %in% args
  scale <- if (quick) 0.1 else 1
  nodes <- 1e5 * scale
  edges <- 1e6 * scale
  events <- 1e6 * scale
  n_matrix <- 1e5 * scale
  mem_size <- 1e7 * scale
  scaling <- c(1e5, 1e6, 1e7) * scale

  suppressPackageStartupMessages({
    library(tazbo)
    library(bench)
  })
  cache <- source_bench_cpp("baseline.cpp")
  source_bench_cpp("malloc_trim.cpp")
  Sys.setenv(TAZBO_BENCH_CACHE = cache)

  cat("tazbo benchmark", if (quick) "(--quick)", "\n")
  cat(sprintf("R %s, tazbo %s, Rcpp %s, Matrix %s, bench %s; %s\n",
              getRversion(), packageVersion("tazbo"), packageVersion("Rcpp"),
              packageVersion("Matrix"), packageVersion("bench"),
              format(Sys.time(), "%Y-%m-%d %H:%M")))
  cat("CPU:", cpu_description(), "\n")
  if (file.exists("/proc/loadavg")) {
    cat("Load average at start:",
        paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " "), "\n")
  }
  cat("Times are bench::mark medians on one thread (threads = 1), but in the thread rows;",
      "Matrix runs on\nthe first", fmt_n(n_matrix), "events (times as measured, not scaled).\n")
  mem_ok <- reset_peak_rss()
  if (!mem_ok) cat("Note: /proc/self/clear_refs is not writable; peak memory is skipped.\n")

  mismatches <- character(0)
  targets <- list()
  target <- function(...) targets[[length(targets) + 1]] <<- target_row(...)

  for (kind in c("uniform", "powerlaw", "sparseids")) {
    w <- make_workload(kind, nodes, edges, events)
    cat(sprintf("\n== %s: %s nodes, %s edges, %s events ==\n", kind,
                fmt_n(nodes), fmt_n(edges), fmt_n(events)))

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
    rm(g)

    print_table(
      c("", "build", "ns/edge", "mem_alloc", "counts", "ns/event", "mem_alloc",
        "events"),
      list(
        c("package", fmt_secs(b$secs[1]), fmt_ns(b$secs[1], edges),
          fmt_bytes(b$mem[1]), fmt_secs(cn$secs[1]), fmt_ns(cn$secs[1], events),
          fmt_bytes(cn$mem[1]), fmt_n(events)),
        c("baseline", fmt_secs(b$secs[2]), fmt_ns(b$secs[2], edges),
          fmt_bytes(b$mem[2]), fmt_secs(cn$secs[2]), fmt_ns(cn$secs[2], events),
          fmt_bytes(cn$mem[2]), fmt_n(events)),
        c("package", "", "", "", fmt_secs(cm$secs[1]),
          fmt_ns(cm$secs[1], n_matrix), fmt_bytes(cm$mem[1]), fmt_n(n_matrix)),
        c("Matrix", fmt_secs(mb$secs), fmt_ns(mb$secs, edges), fmt_bytes(mb$mem),
          fmt_secs(mc$secs), fmt_ns(mc$secs, n_matrix), fmt_bytes(mc$mem),
          fmt_n(n_matrix))))
    r_build <- b$secs[2] / b$secs[1]
    r_counts <- cn$secs[2] / cn$secs[1]
    r_matrix <- (mb$secs + mc$secs) / (b$secs[1] + cm$secs[1])
    # The Matrix counts cost grows linearly with the number of events (fixed
    # chunks), so the whole workload is estimated by scaling its time.
    r_matrix_all <- (mb$secs + mc$secs * events / n_matrix) / (b$secs[1] + cn$secs[1])
    cat(sprintf("  baseline/package: build %s, counts %s\n",
                fmt_x(r_build), fmt_x(r_counts)))
    cat(sprintf("  Matrix/package end to end (build + counts of the first %s events): %s\n",
                fmt_n(n_matrix), fmt_x(r_matrix)))
    cat(sprintf("  Matrix/package end to end on all %s events (Matrix counts time x %s): %s\n",
                fmt_n(events), fmt_n(events / n_matrix), fmt_x(r_matrix_all)))
    cat(sprintf("  identical() to baseline: build %s, counts %s; Matrix counts equal: %s\n",
                build_ok, counts_ok, matrix_ok))
    if (!build_ok) mismatches <- c(mismatches, paste(kind, "build"))
    if (!counts_ok) mismatches <- c(mismatches, paste(kind, "counts"))
    if (!matrix_ok) mismatches <- c(mismatches, paste(kind, "Matrix counts"))

    mem_rows <- list()
    if (mem_ok) {
      # On powerlaw the baseline needs minutes for 1e7 events, so by default
      # its counts run there uses a tenth of them.  Its working memory does
      # not depend on the number of events (two hash maps built from the
      # adjacency, one intersection buffer), while the package always gets
      # the full number, so any per-event scratch of the package shows.
      impls <- c("package", "baseline")
      for (routine in c("build", "counts")) {
        ev <- if (routine == "build") c(NA, NA) else
          c(mem_size, if (kind == "powerlaw" && !full) mem_size / 10 else mem_size)
        m <- lapply(1:2, function(i)
          measure_memory(routine, impls[i], kind, mem_size, ev[i]))
        grown <- vapply(m, function(x) x[["after"]] - x[["before"]], 0)
        # With the same input the two results are identical objects; the
        # smaller of the two resident growths is then the better estimate of
        # their size (the larger one also holds freed memory the allocator
        # could not give back).
        output <- if (identical(ev[1], ev[2])) rep(min(grown), 2) else grown
        extra <- vapply(1:2, function(i) m[[i]][["peak"]] - m[[i]][["before"]] - output[i], 0)
        for (i in 1:2) {
          mem_rows[[length(mem_rows) + 1]] <- c(
            if (routine == "build") "build_adjacency" else "triadic_counts",
            impls[i], fmt_n(mem_size),
            if (is.na(ev[i])) "-" else fmt_n(ev[i]),
            fmt_bytes(m[[i]][["before"]]), fmt_bytes(m[[i]][["peak"]]),
            fmt_bytes(output[i]), fmt_bytes(extra[i]),
            if (i == 1) sprintf("%.2f", extra[1] / extra[2]) else "")
        }
        target(sprintf("%s: %s extra memory, package/baseline", kind,
                       if (routine == "build") "build_adjacency" else "triadic_counts"),
               extra[1] / extra[2], 0.5, at_least = FALSE)
      }
      cat(sprintf("  Peak RSS of a separate process per routine (%s nodes):\n",
                  fmt_n(mem_size / 10)))
      print_table(c("routine", "impl", "edges", "events", "before", "peak",
                    "output", "extra", "extra pkg/base"), mem_rows)
    }
    target(sprintf("%s: build_adjacency, baseline/package", kind), r_build, 8)
    target(sprintf("%s: triadic_counts, baseline/package", kind), r_counts,
           if (kind == "powerlaw") 20 else 8)
    if (kind == "uniform") {
      target(sprintf("uniform: end to end, Matrix/package, first %s events",
                     fmt_n(n_matrix)), r_matrix, 20)
      target(sprintf("uniform: end to end, Matrix/package, all events (scaled)"),
             r_matrix_all, 20)
    }
    rm(w, pkg_adj, pkg_cnt, from, to, sender, receiver)
    invisible(gc())
  }

  cat("\n== scaling: package on uniform, nodes = edges / 10 ==\n")
  rows <- list()
  for (size in scaling) {
    w <- make_workload("uniform", size / 10, size, size)
    from <- w$from
    to <- w$to
    sender <- w$sender
    receiver <- w$receiver
    rm(w)
    # One plain pass for the CPU/wall-clock ratio (about 1 when
    # the routines run on one thread), then bench::mark without memory
    # profiling.
    tb <- system.time(adj <- tazbo::build_adjacency(from, to))
    tc <- system.time(tazbo::triadic_counts(adj, sender, receiver, threads = 1))
    b <- marks(build = tazbo::build_adjacency(from, to),
               counts = tazbo::triadic_counts(adj, sender, receiver, threads = 1),
               iterations = if (size >= max(scaling)) 2 else NULL,
               memory = FALSE)
    wall <- tb[["elapsed"]] + tc[["elapsed"]]
    cpu <- if (wall < 0.05) NA else
      (sum(tb[c("user.self", "sys.self")]) + sum(tc[c("user.self", "sys.self")])) / wall
    rows[[length(rows) + 1]] <- c(fmt_n(size), fmt_secs(b$secs[1]),
                                  fmt_ns(b$secs[1], size), fmt_secs(b$secs[2]),
                                  fmt_ns(b$secs[2], size),
                                  if (is.finite(cpu)) sprintf("%.2f", cpu) else "-")
    rm(adj, from, to, sender, receiver)
    invisible(gc())
  }
  print_table(c("edges = events", "build", "ns/edge", "counts", "ns/event",
                "cpu/wall"), rows)

  # The package's triadic_counts() on 1, 2, 4, 8 and all cores, on the three
  # workloads at the size of the memory runs.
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
      target(sprintf("%s: triadic_counts, 8 threads over 1 thread", kind), eight, 6)
    }
    target(sprintf("%s: triadic_counts time, 2 threads / 1 thread", kind), two, 1,
           at_least = FALSE)
    if (!all(r$same)) mismatches <- c(mismatches, paste(kind, "counts across thread counts"))
    rm(adj, sender, receiver, r)
    invisible(gc())
  }

  cat("\n== targets ==\n")
  print_table(c("", "target", "measured", "met"), targets)

  cat("\n")
  if (length(mismatches)) {
    cat("MISMATCH:", paste(mismatches, collapse = "; "), "\n")
  } else {
    cat("All package results identical() to the baseline and across thread counts;",
        "Matrix counts equal.\n")
  }
  invisible(NULL)
}

if ("--child" %in% args) run_child() else run_main()
