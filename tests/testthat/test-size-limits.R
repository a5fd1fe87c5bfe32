# Sizes that arguments imply (controls, sequences, threads) are refused or
# capped before anything of that size is allocated. Each call runs in a
# child R process whose address space is limited to about 4 GB, so that a
# regression fails there, with R's "cannot allocate" or a C++ allocation
# error, instead of taking the memory of the machine.

test_that("sizes implied by the arguments are refused or capped before allocating", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("processx")
  skip_under_check_tool(c("asan", "tsan", "valgrind"),
                        "the checkers reserve more address space than the limit allows")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "suppressPackageStartupMessages(library(tazbo))",
    "s <- 1:5",
    "r <- c(2:5, 1L)",
    "long <- seq_len(2^31)",
    "long_time <- 1:2^31",
    "adjacency <- build_adjacency(1:3, c(2L, 3L, 1L))",
    "# A history of 1e5 events and enough half-lives that its weights alone",
    "# would take twice the machine's memory (taken as 1 TB where /proc does",
    "# not say).",
    "machine <- if (file.exists('/proc/meminfo')) {",
    "  meminfo <- grep('^MemTotal:', readLines('/proc/meminfo'), value = TRUE)",
    "  as.numeric(gsub('[^0-9]', '', meminfo)) * 1024",
    "} else 2^40",
    "big <- rep_len(1:7, 1e5)",
    "half_lives <- seq_len(ceiling(2 * machine / (8 * 1e5)))",
    "calls <- list(",
    "  quote(sample_candidates(s, r, controls = 1e9)),",
    "  quote(sample_candidates(s, r, controls = 1e10)),",
    "  quote(triadic_history(s, r, 1:5, controls = 1e9)),",
    "  quote(sample_candidates(s, r, controls = 1e9, sample = 'dyad', actors = 1:1e5)),",
    "  quote(triadic_history(s, r, 1:5, controls = 5e8, sample = 'dyad', actors = 1:1e5,",
    "                        n_events = 5)),",
    "  quote(triadic_history(long, long, long_time)),",
    "  quote(sample_candidates(long, long, controls = 1)),",
    "  quote(identical(triadic_counts(adjacency, 1:3, 3:1, threads = 1e9),",
    "                  triadic_counts(adjacency, 1:3, 3:1, threads = 1))),",
    "  quote(identical(triadic_history(s, r, 1:5, threads = 2^31 - 1),",
    "                  triadic_history(s, r, 1:5, threads = 1))),",
    "  quote(triadic_history(big, rev(big), seq_along(big), memory = 'decay',",
    "                        half_life = half_lives, threads = 4,",
    "                        candidates = data.frame(event = 1e5, sender = 1, receiver = 2)))",
    ")",
    "for (call in calls) {",
    "  outcome <- tryCatch(paste('value', eval(call)), error = function(e) {",
    "    paste(paste(class(e), collapse = ' '), conditionMessage(e))",
    "  })",
    "  cat(outcome, '\\n', sep = '')",
    "}"
  ), script)
  command <- sprintf("ulimit -v 4000000 && exec %s --vanilla %s",
                     shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script))
  child <- processx::run("bash", c("-c", command), error_on_status = FALSE, timeout = 120,
                         env = c("current", R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep)))
  expect_identical(child$status, 0L, label = child$stderr)
  refused <- function(message, class = "tazbo_invalid_argument") {
    paste(class, "tazbo_error error condition", message)
  }
  rows <- paste("`controls` is %s, so the 5 scored events would take %s rows, more than the",
                "2147483647 one call can hold; draw fewer controls, or fewer events at a time with",
                "`events` or `n_events`.")
  long <- "`sender` has 2147483648 elements, more than the 2147483647 events one call can take."
  expected <- c(
    refused("`controls` is 1000000000, but event 1 has only 3 possible receivers."),
    refused("`controls` is 10000000000, but event 1 has only 3 possible receivers."),
    refused("`controls` is 1000000000, but event 1 has only 3 possible receivers."),
    refused(sprintf(rows, "1000000000", "5000000005")),
    refused(sprintf(rows, "500000000", "2500000005")),
    refused(long, "tazbo_invalid_events"),
    refused(long, "tazbo_invalid_events"),
    "value TRUE",
    "value TRUE"
  )
  lines <- strsplit(child$stdout, "\n")[[1]]
  expect_identical(head(lines, -1), expected)
  expect_match(tail(lines, 1),
               paste("^std::length_error tazbo_error C\\+\\+Error error condition The history of",
                     "100000 events needs at least [0-9.]+ GB of memory, more than this",
                     "machine's [0-9.]+ GB\\.$"))
})
