# Interrupts of long calls: acted on within about a second, caught by
# tryCatch(interrupt = ), and the session goes on normally.

# Sends SIGINT to this R process the first time the routine reports
# progress, so that the interrupt arrives while the routine is working.
interrupt_at_first_report <- function() {
  sent <- FALSE
  function(done, total) {
    if (!sent) {
      sent <<- TRUE
      tools::pskill(Sys.getpid(), tools::SIGINT)
    }
  }
}

test_that("an interrupt stops each routine of the R functions", {
  skip_on_os("windows")
  set.seed(11)
  nodes <- 20000L
  from <- sample.int(nodes, 1e6, TRUE)
  to <- sample.int(nodes, 1e6, TRUE)
  adjacency <- build_adjacency(from, to)
  # The build of 1e6 edges takes about as long as two interrupt checks (10
  # ms apart), so it could finish before the second; eight times as many
  # edges leave it time to see the interrupt.
  build_from <- sample.int(nodes, 8e6, TRUE)
  build_to <- sample.int(nodes, 8e6, TRUE)
  sender <- sample.int(nodes, 2e6, TRUE)
  receiver <- sample.int(nodes, 2e6, TRUE)
  time <- as.double(seq_along(from))
  calls <- list(
    build = quote(.Call("_tazbo_build_adjacency_interruptible", build_from, build_to, progress,
                        PACKAGE = "tazbo")),
    "counts, 1 thread" = quote(.Call("_tazbo_triadic_counts_interruptible", adjacency,
                                     sender, receiver, 1L, progress, PACKAGE = "tazbo")),
    "counts, 4 threads" = quote(.Call("_tazbo_triadic_counts_interruptible", adjacency,
                                      sender, receiver, 4L, progress, PACKAGE = "tazbo")),
    "history, 1 thread" = quote(.Call("_tazbo_triadic_history", from, to, time, NULL,
                                      "full", NULL, NULL, "count", seq_along(from),
                                      from, to, 1L, progress, PACKAGE = "tazbo")),
    "history, 4 threads" = quote(.Call("_tazbo_triadic_history", from, to, time, NULL,
                                       "window", 1e4, NULL, "weight", seq_along(from),
                                       from, to, 4L, progress, PACKAGE = "tazbo"))
  )
  for (name in names(calls)) {
    progress <- interrupt_at_first_report()
    outcome <- tryCatch({
      eval(calls[[name]])
      "finished"
    }, interrupt = function(e) "interrupted")
    expect_identical(outcome, "interrupted", label = name)
    expect_worked_example(name)
  }
})

test_that("Ctrl-C stops triadic_counts() in a child R process, which goes on", {
  skip_on_os("windows")
  skip_on_cran()
  skip_if_not_installed("processx")
  skip_under_check_tool("valgrind", "the child's count would take many minutes")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "suppressPackageStartupMessages(library(tazbo))",
    "threads <- as.integer(commandArgs(TRUE)[1])",
    "set.seed(1)",
    # Nodes with a thousand neighbours each and no hubs: every event scans
    # two thousand neighbours, and four million events take seconds.
    "adjacency <- build_adjacency(sample.int(2000L, 2e6, TRUE), sample.int(2000L, 2e6, TRUE))",
    "sender <- sample.int(2000L, 4e6, TRUE)",
    "receiver <- sample.int(2000L, 4e6, TRUE)",
    "cat('counting\\n')",
    "outcome <- tryCatch({",
    "  triadic_counts(adjacency, sender, receiver, threads = threads)",
    "  'finished'",
    "}, interrupt = function(e) 'interrupted')",
    "cat(outcome, '\\n')",
    "worked <- triadic_counts(build_adjacency(c(1, 1, 2, 3, 4, 4), c(2, 3, 3, 1, 1, 2)),",
    "                         c(1, 4, 5), c(2, 3, 1))",
    "cat(identical(as.vector(worked), c(1L, 1L, 0L, 1L, 0L, 0L, 1L, 0L, 0L, 0L, 2L, 0L)), '\\n')"
  ), script)
  r_libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  for (threads in c(1L, 2L)) {
    child <- processx::process$new(
      file.path(R.home("bin"), "Rscript"), c("--vanilla", script, threads),
      stdout = "|", stderr = "|", env = c("current", R_LIBS = r_libs)
    )
    lines <- character(0)
    # Reads the child's output until `pattern` shows or `seconds` pass.
    read_until <- function(pattern, seconds) {
      deadline <- Sys.time() + seconds
      while (!any(grepl(pattern, lines)) && Sys.time() < deadline && child$is_alive()) {
        child$poll_io(100)
        lines <<- c(lines, child$read_output_lines())
      }
      lines <<- c(lines, child$read_output_lines())
      any(grepl(pattern, lines))
    }
    expect_true(read_until("^counting", 120), label = "the child started counting")
    Sys.sleep(1)
    sent <- Sys.time()
    child$interrupt()
    expect_true(read_until("^(interrupted|finished)", 60))
    waited <- as.numeric(difftime(Sys.time(), sent, units = "secs"))
    expect_true(any(grepl("^interrupted", lines)),
                label = paste("the count was interrupted with", threads, "thread(s)"))
    # An instrumented child runs several times slower, its polls and its
    # replies included.
    expect_lt(waited, if (nzchar(Sys.getenv("TAZBO_CHECK_TOOL"))) 10 else 2)
    child$wait(30000)
    lines <- c(lines, child$read_output_lines())
    expect_true(any(grepl("^TRUE", lines)), label = "the next call was right")
    expect_identical(child$get_exit_status(), 0L)
    child$kill()
  }
})

test_that("long calls show a cli progress bar only when asked for", {
  skip_if_not_installed("cli")
  skip_under_check_tool("valgrind", "the call long enough for a report would take minutes")
  set.seed(12)
  adjacency <- build_adjacency(sample.int(2000L, 1e6, TRUE), sample.int(2000L, 1e6, TRUE))
  # Long enough for reports, which come at most every 100 ms.
  sender <- sample.int(2000L, 2e5, TRUE)
  receiver <- sample.int(2000L, 2e5, TRUE)
  expected <- call_counts(adjacency, sender, receiver)
  reports <- function(progress) {
    old <- options(tazbo.progress = progress, cli.progress_show_after = 0,
                   cli.dynamic = FALSE)
    on.exit(options(old))
    shown <- 0
    counts <- withCallingHandlers(
      triadic_counts(adjacency, sender, receiver, threads = 1),
      cliMessage = function(m) {
        shown <<- shown + 1
        invokeRestart("muffleMessage")
      }
    )
    expect_identical(counts, expected)
    shown
  }
  expect_gt(reports(TRUE), 0)
  expect_identical(reports(FALSE), 0)
})
