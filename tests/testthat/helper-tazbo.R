# Shared helpers for the tazbo tests.

# The registered routines, called exactly as R code reaches them.
call_build <- function(from, to) {
  .Call("_tazbo_build_adjacency", from, to, PACKAGE = "tazbo")
}
call_counts <- function(adjacency, sender, receiver) {
  .Call("_tazbo_triadic_counts", adjacency, sender, receiver, PACKAGE = "tazbo")
}
# The counting routine of triadic_counts() on `threads` threads, which the R
# function would cap to the cores available.
call_counts_on <- function(threads, adjacency, sender, receiver) {
  .Call("_tazbo_triadic_counts_interruptible", adjacency, sender, receiver, as.integer(threads),
        NULL, PACKAGE = "tazbo")
}

# The adjacency structure as a literal: both inner lists carry the same keys.
adjacency_of <- function(keys, out, `in`) {
  list(out = structure(out, names = keys), `in` = structure(`in`, names = keys))
}

count_columns <- c("OSP", "ISP", "ITP", "OTP")

# The triadic count matrix as a literal, given its data in storage order.
counts_of <- function(data, n = length(data) %/% 4L) {
  structure(as.integer(data), dim = c(as.integer(n), 4L),
            dimnames = list(NULL, count_columns))
}

# The network used throughout: edges (1,2), (1,3), (2,3), (3,1), (4,1), (4,2),
# its adjacency structure, and the counts of three events in it.
worked_from <- c(1L, 1L, 2L, 3L, 4L, 4L)
worked_to <- c(2L, 3L, 3L, 1L, 1L, 2L)
worked_adjacency <- adjacency_of(
  c("1", "2", "3", "4"),
  out = list(c(2L, 3L), 3L, 1L, c(1L, 2L)),
  `in` = list(c(3L, 4L), c(1L, 4L), c(1L, 2L), integer(0))
)
worked_sender <- c(1L, 4L, 5L)
worked_receiver <- c(2L, 3L, 1L)
worked_counts <- counts_of(c(1, 1, 0, 1, 0, 0, 1, 0, 0, 0, 2, 0))

# Expects both routines to give the worked example exactly: after a failed
# call, the next one runs as if it had not happened.
expect_worked_example <- function(label = "worked example") {
  expect_identical(call_build(worked_from, worked_to), worked_adjacency, label = label)
  expect_identical(call_counts(worked_adjacency, worked_sender, worked_receiver),
                   worked_counts, label = label)
}

# Evaluates `expr`, muffling every warning, and returns its value together
# with the messages of all warnings in the order they were raised.
collect_warnings <- function(expr) {
  messages <- character(0)
  value <- withCallingHandlers(
    expr,
    warning = function(w) {
      messages <<- c(messages, conditionMessage(w))
      invokeRestart("muffleWarning")
    }
  )
  list(value = value, warnings = messages)
}

# What evaluating `expr` gives: its value, or its error's class, message and
# call; with the messages of the warnings raised before. With `muffle` false,
# warnings are left to R, so that options(warn = 2) turns them into errors.
outcome_of <- function(expr, muffle = TRUE) {
  warnings <- character(0)
  keep <- function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  }
  result <- tryCatch(
    if (muffle) withCallingHandlers(list(value = expr), warning = keep) else list(value = expr),
    error = function(e) {
      list(error = class(e), message = conditionMessage(e), call = conditionCall(e))
    }
  )
  c(result, list(warnings = warnings))
}

oob_warning <- function(index, size) {
  sprintf("subscript out of bounds (index %s >= vector size %s)", index, size)
}

# Expects an error condition from the C++ layer: the exception's type name,
# then "C++Error", "error", "condition", and the exception's text as message.
# Through the package's R functions (`r_function`), "tazbo_error" follows
# the type name.
expect_cpp_error <- function(expr, type, message, r_function = FALSE) {
  cnd <- expect_error(expr, class = type)
  if (!is.null(cnd)) {
    expected <- c(type, if (r_function) "tazbo_error", "C++Error", "error", "condition")
    expect_identical(class(cnd), expected)
    expect_identical(conditionMessage(cnd), message)
  }
  invisible(cnd)
}

not_compatible_message <- function(type) {
  sprintf("Not compatible with requested type: [type=%s; target=integer].", type)
}

# A memory figure of this process from /proc/self/status, in MB.
status_mb <- function(field) {
  status <- readLines("/proc/self/status")
  line <- grep(paste0("^", field, ":"), status, value = TRUE)
  as.numeric(sub(paste0("^", field, ":\\s*([0-9]+).*$"), "\\1", line)) / 1024
}

# The peak resident set of this process in MB, NA where /proc is missing.
peak_mb <- function() {
  if (!file.exists("/proc/self/status")) return(NA_real_)
  status_mb("VmHWM")
}

# Evaluates `expr`, muffling the warning that scored self-loops get when
# controls are drawn, for fixtures that hold self-loops on purpose.
without_self_loop_warning <- function(expr) {
  withCallingHandlers(expr, tazbo_self_loops = function(w) invokeRestart("muffleWarning"))
}

# Evaluates `expr` with warnings turned into errors.
with_warn_2 <- function(expr) {
  old <- options(warn = 2)
  on.exit(options(old))
  expr
}

# Skips the test when the suite runs under one of `tools`, the checkers that
# tools/sanitize.sh, tools/tsan.sh and tools/valgrind.sh name in
# TAZBO_CHECK_TOOL ("asan", "tsan", "valgrind"). `reason` says why the test
# cannot hold there.
skip_under_check_tool <- function(tools = c("asan", "valgrind"),
                                  reason = "the test does not hold there") {
  tool <- Sys.getenv("TAZBO_CHECK_TOOL")
  if (tool %in% tools) skip(sprintf("under %s: %s", tool, reason))
}

# The number of random trials a test runs: `n`, or a tenth of it under
# valgrind, where each trial takes tens of times as long and the paths they
# take are the same.
random_trials <- function(n) {
  if (Sys.getenv("TAZBO_CHECK_TOOL") == "valgrind") max(1L, n %/% 10L) else n
}
