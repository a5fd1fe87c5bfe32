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

test_that("ids in any accepted form give what the integer ids give", {
  from <- c(5L, 7L, 5L, NA, 2147483647L)
  to <- c(7L, 5L, 7L, -2147483647L, -1L)
  adj <- call_build(from, to)
  sender <- c(5L, NA, 3L)
  receiver <- c(7L, 5L, 5L)
  counts <- call_counts(adj, sender, receiver)
  cases <- list(
    "named integer vectors" = list(
      quote(build_adjacency(structure(from, names = letters[1:5]), to)), adj),
    "doubles, NA and NaN as NA" = list(
      quote(build_adjacency(c(5, 7, 5, NaN, 2147483647), c(7, 5, 7, -2147483647, -1))), adj),
    "integer matrix by position" = list(quote(build_adjacency(cbind(from, to))), adj),
    "double matrix by name" = list(
      quote(build_adjacency(cbind(weight = 0.5, to = as.double(to), from = as.double(from)))), adj),
    "data frame by name, extra columns ignored" = list(
      quote(build_adjacency(data.frame(to = to, label = "x", from = from))), adj),
    "data frame by position" = list(
      quote(build_adjacency(data.frame(tail = as.double(from), head = to))), adj),
    "zero-row data frame" = list(
      quote(build_adjacency(data.frame(from = integer(0), to = double(0)))),
      call_build(integer(0), integer(0))),
    "bare NA ids" = list(quote(build_adjacency(NA, NA)), call_build(NA_integer_, NA_integer_)),
    "event doubles" = list(quote(triadic_counts(adj, c(5, NA, 3), c(7, 5, 5))), counts),
    "event NA logical" = list(
      quote(triadic_counts(adj, c(NA, NA), c(7L, 5L))), call_counts(adj, c(NA, NA), c(7L, 5L))),
    "event data frame by name" = list(
      quote(triadic_counts(adj, data.frame(day = 1:3, receiver = receiver, sender = sender))), counts),
    "event matrix by position" = list(quote(triadic_counts(adj, cbind(sender, receiver))), counts),
    "event data frame with from and to" = list(
      quote(triadic_counts(adj, data.frame(from = sender, to = receiver, time = 1:3))), counts)
  )
  for (name in names(cases)) {
    got <- collect_warnings(eval(cases[[name]][[1]]))
    expect_identical(got$value, cases[[name]][[2]], label = name)
    expect_identical(got$warnings, character(0), label = name)
  }
})

test_that("integer ids reach the routines without a copy", {
  skip_if_not(capabilities("profmem"))
  from <- c(a = 1L, b = 2L, c = 3L)
  to <- c(2L, 3L, 1L)
  edges <- data.frame(from = from + 0L, to = to + 0L)
  events <- data.frame(day = 1:3, sender = from + 0L, receiver = to + 0L)
  adj <- call_build(from, to)
  traced <- list(from, to, edges$from, edges$to, events$sender, events$receiver)
  copies <- capture.output({
    for (x in traced) tracemem(x)
    build_adjacency(from, to)
    build_adjacency(edges)
    triadic_counts(adj, from, to)
    triadic_counts(adj, events)
    for (x in traced) untracemem(x)
  })
  expect_identical(copies, character(0))
})

test_that("bad arguments are refused with an error naming them", {
  adj <- build_adjacency(1:3, c(2L, 3L, 1L))
  integer64 <- structure(0, class = "integer64")
  type_message <- function(arg, type) sprintf("%s must be an integer vector, not %s.", arg, type)
  edge_shape <- "The edge table must have exactly two columns or columns named `from` and `to`, not %s."
  cases <- list(
    list(quote(build_adjacency()), "tazbo_missing_argument",
         "`from` is absent but must be supplied."),
    list(quote(build_adjacency(1:2)), "tazbo_missing_argument",
         "`to` is absent but must be supplied."),
    list(quote(triadic_counts(sender = 1L, receiver = 2L)), "tazbo_missing_argument",
         "`adjacency` is absent but must be supplied."),
    list(quote(triadic_counts(adj)), "tazbo_missing_argument",
         "`sender` is absent but must be supplied."),
    list(quote(triadic_counts(adj, 1L)), "tazbo_missing_argument",
         "`receiver` is absent but must be supplied."),
    list(quote(build_adjacency(c("1", "2"), 1:2)), "tazbo_invalid_ids",
         type_message("`from`", "a character vector")),
    list(quote(build_adjacency(1:2, factor(c(4, 5)))), "tazbo_invalid_ids",
         type_message("`to`", "a factor")),
    list(quote(build_adjacency(list(1L, 2L), 1:2)), "tazbo_invalid_ids",
         type_message("`from`", "a list")),
    list(quote(build_adjacency(NULL, NULL)), "tazbo_invalid_ids",
         type_message("`from`", "NULL")),
    list(quote(build_adjacency(c(TRUE, NA), 1:2)), "tazbo_invalid_ids",
         type_message("`from`", "a logical vector")),
    list(quote(build_adjacency(1:2, c(1i, 2i))), "tazbo_invalid_ids",
         type_message("`to`", "a complex vector")),
    list(quote(build_adjacency(as.raw(1:2), 1:2)), "tazbo_invalid_ids",
         type_message("`from`", "a raw vector")),
    list(quote(build_adjacency(1L, integer64)), "tazbo_invalid_ids",
         type_message("`to`", "an integer64 vector")),
    list(quote(build_adjacency(1:2, data.frame(x = 1:2, y = 3:4))), "tazbo_invalid_ids",
         type_message("`to`", "a data frame")),
    list(quote(build_adjacency(1L, sum)), "tazbo_invalid_ids",
         type_message("`to`", "a function")),
    list(quote(triadic_counts(adj, 1L, matrix("a"))), "tazbo_invalid_ids",
         type_message("`receiver`", "a character matrix")),
    list(quote(build_adjacency(c(1, 2, 1.5, 0.5), 1:4)), "tazbo_invalid_ids",
         "`from` must hold whole numbers; element 3 is 1.5."),
    list(quote(build_adjacency(1:2, c(1, 2 + 2^-51))), "tazbo_invalid_ids",
         "`to` must hold whole numbers; element 2 is 2.0000000000000004."),
    list(quote(triadic_counts(adj, c(NA, 2, 3e9, 0.5), 1:4)), "tazbo_invalid_ids",
         "`sender` must hold whole numbers between -2147483647 and 2147483647; element 3 is 3e+09."),
    list(quote(triadic_counts(adj, 1:2, c(1, -2147483648))), "tazbo_invalid_ids",
         "`receiver` must hold whole numbers between -2147483647 and 2147483647; element 2 is -2147483648."),
    list(quote(build_adjacency(c(NaN, -Inf), 1:2)), "tazbo_invalid_ids",
         "`from` must hold whole numbers between -2147483647 and 2147483647; element 2 is -Inf."),
    list(quote(build_adjacency(cbind(1:2, 2:3), 1:2)), "tazbo_invalid_edges",
         "`to` must not be supplied when `from` is an edge table."),
    list(quote(build_adjacency(data.frame(a = 1, b = 2, c = 3))), "tazbo_invalid_edges",
         sprintf(edge_shape, "3 columns")),
    list(quote(build_adjacency(matrix(1:2, ncol = 1))), "tazbo_invalid_edges",
         sprintf(edge_shape, "1 column")),
    list(quote(build_adjacency(data.frame(to = 1, head = 2))), "tazbo_invalid_edges",
         "The edge table has a column named `to` but none named `from`."),
    list(quote(build_adjacency(data.frame(from = 1:2, to = c("a", "b")))), "tazbo_invalid_ids",
         "Column `to` of the edge table must be an integer vector, not a character vector."),
    list(quote(build_adjacency(data.frame(tail = 1:2, head = factor(1:2)))), "tazbo_invalid_ids",
         "Column 2 of the edge table must be an integer vector, not a factor."),
    list(quote(build_adjacency(cbind(from = 1:2, to = c(2, 2.5)))), "tazbo_invalid_ids",
         "Column `to` of the edge table must hold whole numbers; element 2 is 2.5."),
    list(quote(triadic_counts(adj, data.frame(sender = 1, receiver = 2), 2L)), "tazbo_invalid_events",
         "`receiver` must not be supplied when `sender` is an event table."),
    list(quote(triadic_counts(adj, data.frame(day = 1, sender = 1, to = 2))), "tazbo_invalid_events",
         "The event table has a column named `sender` but none named `receiver`."),
    list(quote(triadic_counts(adj, cbind(1, 2, 3))), "tazbo_invalid_events",
         paste("The event table must have exactly two columns or columns named `sender` and `receiver`",
               "(or `from` and `to`), not 3 columns.")),
    list(quote(triadic_counts(adj, data.frame(from = 1, receiver = 2, x = 3))), "tazbo_invalid_events",
         "The event table has a column named `receiver` but none named `sender`."),
    list(quote(triadic_counts(adj, data.frame(from = 1, x = 2, y = 3))), "tazbo_invalid_events",
         "The event table has a column named `from` but none named `to`."),
    list(quote(triadic_counts(adj, matrix(c("1", "2"), 1))), "tazbo_invalid_ids",
         "Column 1 of the event table must be an integer vector, not a character vector.")
  )
  for (case in cases) {
    got <- collect_warnings(cnd <- expect_error(eval(case[[1]]), class = case[[2]]))
    expect_identical(class(cnd), c(case[[2]], "tazbo_error", "error", "condition"))
    expect_identical(conditionMessage(cnd), case[[3]])
    expect_identical(conditionCall(cnd), case[[1]])
    expect_identical(got$warnings, character(0))
  }
})

test_that("failures of the routines reach the R functions' callers as tazbo errors", {
  expect_cpp_error(triadic_counts(list(), 1L, 2L), "Rcpp::index_out_of_bounds",
                   "Object was created without names.", r_function = TRUE)
  # Vectors too long for the routines reach them unread: checking the
  # elements of this compact sequence would allocate gigabytes.
  long <- seq_len(2^31)
  peak0 <- peak_mb()
  expect_cpp_error(build_adjacency(long, long), "std::length_error",
                   "Long vectors are not supported: `to` has 2147483648 elements, more than 2147483647.",
                   r_function = TRUE)
  expect_cpp_error(triadic_counts(list(), long, long), "std::length_error",
                   "Long vectors are not supported: `receiver` has 2147483648 elements, more than 2147483647.",
                   r_function = TRUE)
  if (!is.na(peak0)) expect_lt(peak_mb() - peak0, 100)
})

test_that("objects that are neither ids nor tables are refused by their class", {
  # Graph objects are lists with a class: igraph's and network's.
  objects <- list(
    list(structure(list(4, TRUE, c(0, 1)), class = "igraph"), "an object of class `igraph`"),
    list(structure(list(mel = list()), class = "network"), "an object of class `network`"),
    list(new.env(), "an object of type environment"),
    list(function(x) x, "a function"),
    list(list(1:2, 2:3), "a list")
  )
  for (object in objects) {
    x <- object[[1]]
    cases <- list(
      list(quote(build_adjacency(x)), "tazbo_invalid_edges", "`from`", "an edge table"),
      list(quote(triadic_counts(list(), x)), "tazbo_invalid_events", "`sender`", "an event table"),
      list(quote(triadic_history(x)), "tazbo_invalid_events", "`sender`", "an event table"),
      list(quote(triadic_history(x, time = "time")), "tazbo_invalid_events", "`sender`", "an event table"),
      list(quote(sample_candidates(x, controls = 1)), "tazbo_invalid_events", "`sender`", "an event table")
    )
    for (case in cases) {
      cnd <- expect_error(eval(case[[1]]), class = case[[2]])
      expect_identical(conditionMessage(cnd), sprintf("%s must be a vector of node ids or %s, not %s.",
                                                      case[[3]], case[[4]], object[[2]]))
    }
  }
})
