# With a garbage collection at every allocation, an R object the routines
# make or hold without protection is collected at once, and the result or the
# error shows it.

# Evaluates f() with gctorture on. The byte-code compiler is kept off
# meanwhile: compiling R closures under torture takes many seconds.
under_gctorture <- function(f) {
  jit <- compiler::enableJIT(0)
  on.exit(compiler::enableJIT(jit))
  gctorture(TRUE)
  on.exit(gctorture(FALSE), add = TRUE, after = FALSE)
  f()
}

test_that("the routines give the same results and failures under gctorture", {
  skip_under_check_tool("valgrind", "a collection at every allocation takes too long there")
  adj <- call_build(worked_from, worked_to)
  registerS3method("as.list", "tazbo_torture_refusal", function(x, ...) stop("as.list refused"))
  refusing <- structure(0L, class = "tazbo_torture_refusal")
  succeeding <- list(
    "building" = function() call_build(c(5, 7, 5, 9, 7), c(7L, 5L, 7L, 9L, NA)),
    "`to` shorter than `from`" = function() call_build(1:2, 1L),
    "counting" = function() call_counts(adj, c(1L, 4L, 5L), c(2L, 3L, 1L)),
    # Compact sequences, whose data R allocates when first asked for it.
    "compact sequences" = function() call_counts(call_build(1:4, 4:1), 1:4, 5:2),
    "coerced neighbour vectors and a short receiver" = function() {
      call_counts(list(out = list(`1` = c(2, 3), `2` = 3:4), `in` = list(integer(0), 1)),
                  c(1L, 2L, 1L), c(2, 1))
    },
    "a structure through as.list" = function() call_counts(as.pairlist(adj), 1L, 2L)
  )
  failing <- list(
    "a failed conversion" = function() call_build(c(1L, 2L), "2"),
    "a missing out list" = function() call_counts(list(`in` = adj$`in`), 1L, 2L),
    "a bad key" = function() call_counts(list(out = list(x = 1L), `in` = list(1L)), 1L, 2L),
    "an as.list method that errors" = function() call_counts(refusing, 1L, 2L)
  )
  warn_2 <- function(f) {
    force(f)
    function() with_warn_2(f())
  }
  failing_under_warn_2 <- lapply(list(
    "an out-of-bounds warning" = function() call_build(1:3, 1L),
    "a coercion warning" = function() call_counts(adj, 3e9, 1)
  ), warn_2)
  calls <- c(succeeding, failing, failing_under_warn_2)
  for (name in names(calls)) {
    run <- calls[[name]]
    warned <- name %in% names(failing_under_warn_2)
    expected <- outcome_of(run(), muffle = !warned)
    expect_identical(is.null(expected$error), name %in% names(succeeding), label = name)
    if (warned) expect_match(expected$message, "^\\(converted from warning\\) ", label = name)
    expect_identical(outcome_of(under_gctorture(run), muffle = !warned), expected, label = name)
  }
  # gctorture() returns the setting it replaces: off again after every run.
  expect_false(gctorture(FALSE))
})
