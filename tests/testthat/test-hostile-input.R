# Hostile inputs given straight to the routines. Each case must give its
# value, or its error, together with its warnings; leave its inputs exactly
# as they were (integer vectors are read in place); and, with warnings turned
# into errors, fail at its first warning and leave the next call unharmed.

# A copy that shares no memory with `x`, so that a change made in place to
# `x` shows.
deep_copy <- function(x) unserialize(serialize(x, NULL))

# An outcome without its error's call, which for these cases is only the
# call do.call() made.
without_call <- function(outcome) {
  outcome$call <- NULL
  outcome
}

returns <- function(value, warnings = character(0)) {
  list(value = value, warnings = warnings)
}
fails <- function(class, message) {
  list(error = class, message = message, warnings = character(0))
}
cpp_fails <- function(type, message) {
  fails(c(type, "C++Error", "error", "condition"), message)
}
r_fails <- function(message) fails(c("simpleError", "error", "condition"), message)

coercion_warning <- "NAs introduced by coercion to integer range"

# Runs `case$routine` on `case$args`, first with warnings collected, then with
# options(warn = 2). `case$global_as_list`, if given, is bound to "as.list" in
# the global environment for both runs.
expect_hostile_case <- function(case) {
  if (!is.null(case$global_as_list)) {
    assign("as.list", case$global_as_list, envir = globalenv())
    on.exit(rm("as.list", envir = globalenv()))
  }
  copies <- deep_copy(case$args)
  run <- function() do.call(case$routine, case$args)

  expect_identical(without_call(outcome_of(run())), case$expected, label = case$name)
  expect_identical(case$args, copies, label = paste(case$name, "(inputs)"))

  under_warn_2 <- case$expected
  if (length(case$expected$warnings) > 0) {
    under_warn_2 <- r_fails(paste("(converted from warning)", case$expected$warnings[1]))
  }
  expect_identical(without_call(outcome_of(with_warn_2(run()), muffle = FALSE)), under_warn_2,
                   label = paste(case$name, "(warn = 2)"))
  expect_identical(case$args, copies, label = paste(case$name, "(inputs, warn = 2)"))
  expect_worked_example(paste(case$name, "(next call)"))
}

imax <- .Machine$integer.max
na_key <- "-2147483648"

# Ids at both ends of the integer range with NA: the NA node, the hashed
# nodes and self-loops in one network. It has the cycle
# imax -> -imax -> -5 -> NA -> imax and the loops 0 -> 0 and NA -> NA.
extreme_from <- c(NA, 0L, -5L, imax, -imax, NA)
extreme_to <- c(imax, 0L, NA, -imax, -5L, NA)
extreme_adjacency <- adjacency_of(
  c(na_key, "2147483647", "0", "-5", "-2147483647"),
  out = list(c(NA, imax), -imax, 0L, NA_integer_, -5L),
  `in` = list(c(NA, -5L), NA_integer_, 0L, -imax, imax)
)

# A class of no known coercion, and one that is a named list.
s4_classes <- new.env()
setClass("tazbo_opaque", representation(x = "numeric"), where = s4_classes)
setClass("tazbo_named_list", contains = "namedList", where = s4_classes)
opaque <- new("tazbo_opaque", x = 1)
s4_coercion_error <- "no method for coercing this S4 class to a vector"

worked_frame <- data.frame(id = 1:4)
worked_frame$out <- worked_adjacency$out
worked_frame$`in` <- worked_adjacency$`in`

builder_cases <- list(
  list(name = "extreme ids, NA and self-loops",
       args = list(extreme_from, extreme_to), expected = returns(extreme_adjacency)),
  list(name = "doubles with fractions and out of the integer range",
       args = list(c(2147483648, -2147483648, Inf, -Inf, NaN, NA, 2147483647.9, -2147483647.9,
                     1.9, -1.9, 1e300), rep(1, 11)),
       expected = returns(adjacency_of(
         c(na_key, "1", "2147483647", "-2147483647", "-1"),
         out = rep(list(1L), 5),
         `in` = list(integer(0), c(NA, -imax, -1L, 1L, imax), integer(0), integer(0), integer(0))
       ), coercion_warning)),
  list(name = "factors with an NA code and unsorted levels",
       args = list(factor(c("b", NA, "a")), factor(c("a", "a", "b"), levels = c("b", "a"))),
       expected = returns(adjacency_of(c("2", na_key, "1"),
                                       out = list(2L, 2L, 1L),
                                       `in` = list(c(NA, 2L), integer(0), 1L)))),
  list(name = "empty double and logical vectors",
       args = list(double(0), logical(0)),
       expected = returns(list(out = structure(list(), names = character(0)),
                               `in` = structure(list(), names = character(0))))),
  list(name = "NULL `to` with an empty `from`", args = list(integer(0), NULL),
       expected = cpp_fails("Rcpp::not_compatible", not_compatible_message("NULL"))),
  list(name = "empty character `from`", args = list(character(0), integer(0)),
       expected = cpp_fails("Rcpp::not_compatible", not_compatible_message("character"))),
  list(name = "NULL `from`", args = list(NULL, 1L),
       expected = cpp_fails("Rcpp::not_compatible", not_compatible_message("NULL"))),
  list(name = "S4 `from`", args = list(opaque, 1L),
       expected = cpp_fails("Rcpp::not_compatible", not_compatible_message("S4"))),
  list(name = "data frame `to`", args = list(1:2, data.frame(x = 1:2)),
       expected = cpp_fails("Rcpp::not_compatible", not_compatible_message("list")))
)
for (i in seq_along(builder_cases)) builder_cases[[i]]$routine <- call_build

counts_cases <- list(
  list(name = "extreme ids and NA as events",
       args = list(extreme_adjacency, c(NA, imax, -5L, 0L, 7L, -imax),
                   c(NA, -5L, imax, 0L, NA, NA)),
       expected = returns(counts_of(c(2, 0, 0, 1, 0, 0, 2, 0, 0, 1, 0, 0,
                                      1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1)))),
  list(name = "events as doubles out of the integer range",
       args = list(worked_adjacency, c(1.9, 3e9, 4), c(2.2, 1, -Inf)),
       expected = returns(counts_of(c(1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0)),
                          rep(coercion_warning, 2))),
  list(name = "an in-list element of doubles out of range",
       args = list(adjacency_of(c("1", "2"), out = list(integer(0), 0L),
                                `in` = list(c(1e10, -0.5, 2.5), c(NA, 2L))), 1L, 2L),
       expected = returns(counts_of(c(0, 2, 1, 0)), coercion_warning)),
  list(name = "empty double and logical events",
       args = list(worked_adjacency, double(0), logical(0)),
       expected = returns(counts_of(integer(0), 0))),
  list(name = "a structure without names, and no events",
       args = list(list(), integer(0), integer(0)),
       expected = cpp_fails("Rcpp::index_out_of_bounds", "Object was created without names.")),
  list(name = "NULL sender", args = list(worked_adjacency, NULL, 1L),
       expected = cpp_fails("Rcpp::not_compatible", not_compatible_message("NULL"))),
  list(name = "an empty in list",
       args = list(list(out = worked_adjacency$out, `in` = list()), worked_sender, worked_receiver),
       expected = returns(counts_of(c(1, 1, 0, rep(0, 9))), oob_warning(0:3, 0))),
  # Counted by the merge walk, which meets only 3 of the out-neighbours and
  # one 2 of each in-vector; the stored vectors must stay unsorted.
  list(name = "unsorted and repeated neighbour vectors",
       args = list(adjacency_of(c("1", "2"), out = list(c(3L, 1L, 2L), c(1L, 2L, 3L)),
                                `in` = list(c(2L, 2L), 2L)), 1L, 2L),
       expected = returns(counts_of(c(1, 1, 1, 0)))),
  list(name = "a data frame holding the structure",
       args = list(worked_frame, worked_sender, worked_receiver),
       expected = returns(worked_counts)),
  list(name = "a data frame of integer columns",
       args = list(data.frame(out = 1:2, `in` = 2:1, check.names = FALSE), 1L, 2L),
       expected = cpp_fails("Rcpp::not_compatible", "Not compatible with STRSXP: [type=NULL].")),
  list(name = "a named character vector as the structure",
       args = list(c(out = "x", `in` = "y"), 1L, 2L),
       expected = cpp_fails("Rcpp::not_compatible", "Not compatible with STRSXP: [type=NULL].")),
  list(name = "a character vector as the structure", args = list("x", 1L, 2L),
       expected = cpp_fails("Rcpp::index_out_of_bounds", "Object was created without names.")),
  list(name = "an S4 named list as the structure",
       args = list(new("tazbo_named_list", worked_adjacency), worked_sender, worked_receiver),
       expected = returns(worked_counts)),
  list(name = "an S4 object as the structure", args = list(opaque, 1L, 2L),
       expected = r_fails(s4_coercion_error)),
  list(name = "an S4 object as the out list",
       args = list(list(out = opaque, `in` = list()), 1L, 2L),
       expected = r_fails(s4_coercion_error)),
  list(name = "an S4 object as a neighbour vector",
       args = list(adjacency_of("1", out = list(opaque), `in` = list(1L)), 1L, 2L),
       expected = cpp_fails("Rcpp::not_compatible", not_compatible_message("S4")))
)
for (i in seq_along(counts_cases)) counts_cases[[i]]$routine <- call_counts

test_that("hostile edge lists give their documented outcome and leave the inputs alone", {
  for (case in builder_cases) expect_hostile_case(case)
})

test_that("hostile structures and events give their documented outcome and leave the inputs alone", {
  for (case in counts_cases) expect_hostile_case(case)
})

test_that("the as.list visible from the global environment converts non-lists", {
  seen <- new.env()
  seen$calls <- 0L
  counting <- function(x, ...) {
    seen$calls <- seen$calls + 1L
    base::as.list(x, ...)
  }
  refusal <- structure(class = c("tazbo_global_refusal", "error", "condition"),
                       list(message = "global as.list refused", call = NULL))
  worked_events <- function(adjacency) list(adjacency, worked_sender, worked_receiver)
  cases <- list(
    list(name = "a pairlist structure", global_as_list = counting,
         args = worked_events(as.pairlist(worked_adjacency)), expected = returns(worked_counts),
         calls = 1L),
    list(name = "pairlists as both inner lists", global_as_list = counting,
         args = worked_events(lapply(worked_adjacency, as.pairlist)),
         expected = returns(worked_counts), calls = 2L),
    # A list is used as it is, whatever its class.
    list(name = "a list with a class", global_as_list = counting,
         args = worked_events(structure(worked_adjacency, class = "tazbo_classed")),
         expected = returns(worked_counts), calls = 0L),
    list(name = "a value that is not a list",
         global_as_list = function(x, ...) 42,
         args = worked_events(as.pairlist(worked_adjacency)),
         expected = cpp_fails("Rcpp::not_compatible",
                              "Not compatible with requested type: [type=double; target=list].")),
    list(name = "an error", global_as_list = function(x, ...) stop(refusal),
         args = worked_events(as.pairlist(worked_adjacency)),
         expected = fails(class(refusal), "global as.list refused")),
    list(name = "a warning",
         global_as_list = function(x, ...) {
           warning("global as.list warned", call. = FALSE)
           base::as.list(x)
         },
         args = worked_events(as.pairlist(worked_adjacency)),
         expected = returns(worked_counts, "global as.list warned")),
    # A binding that is not a function is passed over in favour of base's.
    list(name = "a global binding that is not a function", global_as_list = 1,
         args = worked_events(as.pairlist(worked_adjacency)), expected = returns(worked_counts))
  )
  for (case in cases) {
    case$routine <- call_counts
    seen$calls <- 0L
    expect_hostile_case(case)
    if (!is.null(case$calls)) {
      # Once in the collected run, once under warn = 2.
      expect_identical(seen$calls, 2L * case$calls, label = case$name)
    }
  }
  expect_false(exists("as.list", envir = globalenv(), inherits = FALSE))
})

test_that("an S4 as.list method that fails reaches the caller unchanged", {
  setMethod("as.list", "tazbo_opaque", function(x, ...) stop("refused by the S4 method"),
            where = globalenv())
  on.exit(removeGeneric("as.list", where = globalenv()))
  cases <- list(
    list(name = "the structure", args = list(opaque, 1L, 2L)),
    list(name = "the out list", args = list(list(out = opaque), 1L, 2L)),
    list(name = "the in list",
         args = list(list(out = worked_adjacency$out, `in` = opaque), 1L, 2L))
  )
  for (case in cases) {
    case$routine <- call_counts
    case$expected <- r_fails("refused by the S4 method")
    expect_hostile_case(case)
  }
})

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
