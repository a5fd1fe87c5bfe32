test_that("an edge list with repeats, a self-loop and a negative id gives the exact structure", {
  from <- c(5L, 7L, 5L, 9L, 7L)
  to <- c(7L, 5L, 7L, 9L, -1L)
  expected <- adjacency_of(
    c("5", "7", "9", "-1"),
    out = list(7L, c(-1L, 5L), 9L, integer(0)),
    `in` = list(7L, 5L, 9L, 7L)
  )
  expect_identical(call_build(from, to), expected)
})

test_that("an empty edge list gives two named empty lists", {
  expected <- list(out = structure(list(), names = character(0)),
                   `in` = structure(list(), names = character(0)))
  expect_identical(call_build(integer(0), integer(0)), expected)
  # `to` is only read up to the length of `from`.
  expect_identical(call_build(integer(0), 1:3), expected)
})

test_that("small edge lists give the exact structure", {
  NA_key <- "-2147483648"
  cases <- list(
    list(name = "one edge", from = 5L, to = 7L,
         expected = adjacency_of(c("5", "7"),
                                 out = list(7L, integer(0)),
                                 `in` = list(integer(0), 5L))),
    list(name = "self-loop alone", from = 3L, to = 3L,
         expected = adjacency_of("3", out = list(3L), `in` = list(3L))),
    list(name = "parallel edges listed once", from = c(1L, 1L, 1L), to = c(2L, 2L, 2L),
         expected = adjacency_of(c("1", "2"),
                                 out = list(2L, integer(0)),
                                 `in` = list(integer(0), 1L))),
    list(name = "first appearance, not value order", from = c(2L, 1L), to = c(1L, 3L),
         expected = adjacency_of(c("2", "1", "3"),
                                 out = list(1L, 3L, integer(0)),
                                 `in` = list(integer(0), 2L, 1L))),
    list(name = "tail numbered before head", from = c(10L, 30L, 20L), to = c(20L, 10L, 30L),
         expected = adjacency_of(c("10", "20", "30"),
                                 out = list(20L, 30L, 10L),
                                 `in` = list(30L, 10L, 20L))),
    list(name = "known tail, new head goes last", from = c(1L, 2L, 1L), to = c(2L, 3L, 4L),
         expected = adjacency_of(c("1", "2", "3", "4"),
                                 out = list(c(2L, 4L), 3L, integer(0), integer(0)),
                                 `in` = list(integer(0), 1L, 2L, 1L))),
    list(name = "neighbours sorted ascending, signed", from = c(1L, 1L, 1L), to = c(9L, -4L, 5L),
         expected = adjacency_of(c("1", "9", "-4", "5"),
                                 out = list(c(-4L, 5L, 9L), integer(0), integer(0), integer(0)),
                                 `in` = list(integer(0), 1L, 1L, 1L))),
    list(name = "NA is an ordinary id and sorts first", from = c(NA, 2L, 2L), to = c(1L, 1L, NA),
         expected = adjacency_of(c(NA_key, "1", "2"),
                                 out = list(1L, integer(0), c(NA, 1L)),
                                 `in` = list(2L, c(NA, 2L), integer(0)))),
    list(name = "negative ids, zero and the extremes",
         from = c(-7L, 0L, 2147483647L), to = c(0L, -2147483647L, -7L),
         expected = adjacency_of(c("-7", "0", "-2147483647", "2147483647"),
                                 out = list(0L, -2147483647L, integer(0), -7L),
                                 `in` = list(2147483647L, -7L, 0L, integer(0)))),
    list(name = "extra elements of `to` have no effect", from = c(1L, 2L), to = c(2L, 1L, 99L, 98L),
         expected = adjacency_of(c("1", "2"), out = list(2L, 1L), `in` = list(2L, 1L)))
  )
  for (case in cases) {
    got <- collect_warnings(call_build(case$from, case$to))
    expect_identical(got$value, case$expected, label = case$name)
    expect_identical(got$warnings, character(0), label = case$name)
  }
})

test_that("a `to` shorter than `from` warns per missing element in both passes and reads NA", {
  got <- collect_warnings(call_build(c(1L, 2L, 3L), 5L))
  expect_identical(got$warnings, oob_warning(c(1, 2, 1, 2), 1))
  expected <- adjacency_of(
    c("1", "5", "2", "-2147483648", "3"),
    out = list(5L, integer(0), NA_integer_, integer(0), NA_integer_),
    `in` = list(integer(0), 1L, integer(0), c(2L, 3L), integer(0))
  )
  expect_identical(got$value, expected)

  # An empty `to`: every element is missing.
  got <- collect_warnings(call_build(4L, integer(0)))
  expect_identical(got$warnings, oob_warning(c(0, 0), 0))
  expect_identical(got$value, adjacency_of(c("4", "-2147483648"),
                                           out = list(NA_integer_, integer(0)),
                                           `in` = list(integer(0), 4L)))
})
