# Failed calls that leave by R's own error (a warning turned into an error, or
# a warning handler unwinding) must release what they hold: C++ containers
# (seen in the resident set) and preserved R objects (seen in R's heap).

# A memory figure of this process from /proc/self/status, in MB.
status_mb <- function(field) {
  status <- readLines("/proc/self/status")
  line <- grep(paste0("^", field, ":"), status, value = TRUE)
  as.numeric(sub(paste0("^", field, ":\\s*([0-9]+).*$"), "\\1", line)) / 1024
}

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

test_that("vectors of 2^31 elements are refused before any coercion", {
  # seq_len(2^31) and 1:2^31 are compact sequences, of integers and of
  # doubles: reading or coercing one would allocate 8 GB, which the peak
  # resident set would show.
  peak_mb <- function() {
    if (!file.exists("/proc/self/status")) return(NA_real_)
    status_mb("VmHWM")
  }
  long <- seq_len(2^31)
  long_double <- 1:2^31
  adj <- call_build(worked_from, worked_to)
  cases <- list(
    list(call = quote(call_build(long, 1L)), name = "`from`"),
    list(call = quote(call_build(long_double, 1L)), name = "`from`"),
    list(call = quote(call_build(1L, long)), name = "`to`"),
    list(call = quote(call_counts(adj, long, 1L)), name = "`sender`"),
    list(call = quote(call_counts(adj, 1L, long_double)), name = "`receiver`"),
    list(call = quote(call_counts(list(out = list(`1` = long), `in` = list(1L)), 1L, 1L)),
         name = "element 1 of the out list"),
    list(call = quote(call_counts(list(out = list(`1` = 1L, `2` = 2L), `in` = list(1L, long_double)),
                                  1L, 1L)),
         name = "element 2 of the in list")
  )
  peak0 <- peak_mb()
  for (case in cases) {
    cnd <- expect_error(eval(case$call), class = "std::length_error")
    expect_identical(class(cnd), c("std::length_error", "C++Error", "error", "condition"))
    expect_identical(conditionMessage(cnd), paste(
      "Long vectors are not supported:", case$name,
      "has 2147483648 elements, more than 2147483647."
    ))
  }
  if (!is.na(peak0)) expect_lt(peak_mb() - peak0, 100)
  expect_worked_example()
})

# Last in this file: freeing blocks of megabytes raises the thresholds below
# which the C library keeps freed memory, and the leak tests above would count
# what it keeps.
test_that("neighbour vectors of a million ids are counted exactly and left as they were", {
  # Node 1's out-neighbours are a compact sequence, whose data R allocates
  # when first asked for it; the other vectors hold their ids.
  million <- seq_len(1e6)
  evens <- million * 2L
  adj <- adjacency_of(c("1", "2"), out = list(million, evens), `in` = list(evens, -rev(million)))
  copy <- unserialize(serialize(adj, NULL))
  got <- collect_warnings(call_counts(adj, c(1L, 2L, 1L), c(2L, 1L, 1L)))
  expect_identical(got$value, counts_of(c(5e5, 5e5, 1e6, 0, 0, 1e6, 1e6, 0, 5e5, 0, 1e6, 5e5)))
  expect_identical(got$warnings, character(0))
  expect_identical(adj, copy)
})
