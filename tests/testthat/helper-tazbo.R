# Shared helpers for the tazbo tests.

# The registered routines, called exactly as R code reaches them.
call_build <- function(from, to) {
  .Call("_tazbo_build_adjacency", from, to, PACKAGE = "tazbo")
}
call_counts <- function(adjacency, sender, receiver) {
  .Call("_tazbo_triadic_counts", adjacency, sender, receiver, PACKAGE = "tazbo")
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

oob_warning <- function(index, size) {
  sprintf("subscript out of bounds (index %s >= vector size %s)", index, size)
}

# Expects an error condition from the C++ layer: the exception's type name,
# then "C++Error", "error", "condition", and the exception's text as message.
expect_cpp_error <- function(expr, type, message) {
  cnd <- expect_error(expr, class = type)
  if (!is.null(cnd)) {
    expect_identical(class(cnd), c(type, "C++Error", "error", "condition"))
    expect_identical(conditionMessage(cnd), message)
  }
  invisible(cnd)
}

not_compatible_message <- function(type) {
  sprintf("Not compatible with requested type: [type=%s; target=integer].", type)
}

# Evaluates `expr` with warnings turned into errors.
with_warn_2 <- function(expr) {
  old <- options(warn = 2)
  on.exit(options(old))
  expr
}

# Skips the test when the suite runs under one of `tools`, the memory checkers
# that tools/sanitize.sh and tools/valgrind.sh name in TAZBO_CHECK_TOOL
# ("asan", "valgrind"). `reason` says why the test cannot hold there.
skip_under_check_tool <- function(tools = c("asan", "valgrind"),
                                  reason = "the test does not hold there") {
  tool <- Sys.getenv("TAZBO_CHECK_TOOL")
  if (tool %in% tools) skip(sprintf("under %s: %s", tool, reason))
}
