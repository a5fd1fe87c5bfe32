# Warnings of the routines turned into errors (options(warn = 2)) or ended by
# a handler that unwinds: the call fails at the warning, and must release
# what it holds, C++ containers (seen in the resident set) and preserved R
# objects (seen in R's heap).

resident_mb <- function() status_mb("VmRSS")

heap_mb <- function() {
  sum(gc(full = TRUE)[, 2])
}

# Runs `fail` 100 times after a short warm-up, in five batches of 20, and
# expects each run to fail and memory to stay where it was. The containers
# these calls hold come to megabytes, so a leak of them grows the resident
# set by tens of MB in every batch. What the C library keeps of freed memory
# moves the resident set in steps of up to about 50 MB, up or down, in a
# batch here and there: the median batch is the measure, not the sum.
expect_no_leak <- function(fail, heap_tolerance_mb = 5, resident_tolerance_mb = 10) {
  for (i in 1:5) fail()
  heap0 <- heap_mb()
  resident <- resident_mb()
  failures <- 0L
  for (batch in 1:5) {
    for (i in 1:20) {
      if (inherits(fail(), "try-error")) failures <- failures + 1L
    }
    resident <- c(resident, resident_mb())
  }
  heap1 <- heap_mb()
  expect_identical(failures, 100L)
  expect_lt(heap1 - heap0, heap_tolerance_mb)
  expect_lt(stats::median(diff(resident)), resident_tolerance_mb)
}

under_warn_2 <- function(expr) {
  try(with_warn_2(expr), silent = TRUE)
}

unwound_by_handler <- function(expr) {
  tryCatch(expr, warning = function(w) structure("unwound", class = "try-error"))
}

n <- 50000L
from_big <- seq_len(n) * 1L
to_short <- (seq_len(n - 1L) + n) * 1L
adj_big <- call_build(from_big, c(to_short, 1L))
# Many events, one receiver short: the maps are complete when the warning comes.
receiver_big <- seq_len(20000L) * 1L
sender_big <- c(receiver_big, 1L)
adj_short_in <- adj_big
adj_short_in$`in` <- adj_short_in$`in`[-length(adj_short_in$`in`)]
to_double <- as.double(seq_len(10 * n))
from_double_bad <- c(as.double(seq_len(10 * n - 1L)), 3e9)

test_that("warnings turned into errors are errors at the right place", {
  cnd <- expect_error(with_warn_2(call_build(1:3, 1L)))
  expect_match(conditionMessage(cnd), oob_warning(1, 1), fixed = TRUE)
  cnd <- expect_error(with_warn_2(call_counts(adj_big, sender_big, receiver_big)))
  expect_match(conditionMessage(cnd), oob_warning(20000, 20000), fixed = TRUE)
  cnd <- expect_error(with_warn_2(call_counts(adj_short_in, 1L, 1L)))
  expect_match(conditionMessage(cnd), oob_warning(2L * n - 2L, 2L * n - 2L), fixed = TRUE)
  cnd <- expect_error(with_warn_2(call_build(c(1, 3e9), c(2, 2))))
  expect_match(conditionMessage(cnd), "NAs introduced by coercion to integer range", fixed = TRUE)
  expect_worked_example()
})

failing_calls <- list(
  "`to` shorter than `from`" = function() call_build(from_big, to_short),
  "`receiver` shorter than `sender`" =
    function() call_counts(adj_big, sender_big, receiver_big),
  "in list shorter than the keys" = function() call_counts(adj_short_in, 1L, 1L),
  "coercion of `from` after `to`" =
    function() call_build(from_double_bad, to_double),
  "coercion of `sender` after `receiver`" =
    function() call_counts(adj_big, from_double_bad, to_double)
)

exits <- list(
  "under warn = 2" = function(call) under_warn_2(call()),
  "unwound by a handler" = function(call) unwound_by_handler(call())
)

# Once each, so that the memory checkers, under which the next test skips,
# still see every way out of every failing call.
test_that("every failing call fails, whether warn = 2 or a warning handler ends it", {
  for (exit in exits) {
    for (call in failing_calls) {
      expect_s3_class(exit(call), "try-error")
    }
  }
  expect_worked_example()
})

test_that("failed calls do not leak, whether warn = 2 or a warning handler ends them", {
  skip_if_not(file.exists("/proc/self/status"))
  skip_under_check_tool(
    c("asan", "valgrind"),
    "the checker keeps freed memory resident, which the resident set shows"
  )
  for (exit in exits) {
    for (call in failing_calls) {
      expect_no_leak(function() exit(call))
      expect_worked_example()
    }
  }
})
