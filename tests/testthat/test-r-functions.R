test_that("the R functions return exactly what the routines return", {
  from <- c(5L, 7L, 5L, 9L, 7L)
  to <- c(7L, 5L, 7L, 9L, -1L)
  adj <- build_adjacency(from, to)
  expect_identical(adj, call_build(from, to))
  expect_identical(triadic_counts(adj, c(5L, 9L, 2L), c(7L, 9L, 5L)),
                   call_counts(adj, c(5L, 9L, 2L), c(7L, 9L, 5L)))
  expect_identical(build_adjacency(integer(0), integer(0)), call_build(integer(0), integer(0)))
  expect_identical(triadic_counts(adj, integer(0), integer(0)), counts_of(integer(0), 0))
})

test_that("vectors of different lengths are refused before the routine runs", {
  adj <- build_adjacency(1:3, c(2L, 3L, 1L))
  cases <- list(
    list(call = quote(build_adjacency(1:3, 1L)), message = "`to` must have the same length as `from`."),
    list(call = quote(build_adjacency(1L, 1:3)), message = "`to` must have the same length as `from`."),
    list(call = quote(build_adjacency(integer(0), 1L)), message = "`to` must have the same length as `from`."),
    list(call = quote(triadic_counts(adj, 1:3, 1L)), message = "`receiver` must have the same length as `sender`."),
    list(call = quote(triadic_counts(adj, 1L, 1:3)), message = "`receiver` must have the same length as `sender`."),
    # The lengths are checked before the arguments' types.
    list(call = quote(triadic_counts(NULL, "a", list(1, 2))),
         message = "`receiver` must have the same length as `sender`.")
  )
  for (case in cases) {
    got <- collect_warnings(
      cnd <- expect_error(eval(case$call), class = "tazbo_length_mismatch")
    )
    expect_identical(class(cnd), c("tazbo_length_mismatch", "tazbo_error", "error", "condition"))
    expect_identical(conditionMessage(cnd), case$message)
    # No out-of-bounds warning: the routine was never reached.
    expect_identical(got$warnings, character(0))
  }
})

test_that("failures of the routines pass through the R functions unchanged", {
  expect_cpp_error(build_adjacency(c("1", "2"), 1:2), "Rcpp::not_compatible",
                   not_compatible_message("character"))
  expect_cpp_error(triadic_counts(list(), 1L, 2L), "Rcpp::index_out_of_bounds",
                   "Object was created without names.")
  got <- collect_warnings(build_adjacency(c(1, 3e9), c(2, 2)))
  expect_identical(got$warnings, "NAs introduced by coercion to integer range")
  expect_identical(got$value, call_build(c(1L, NA), c(2L, 2L)))
})
