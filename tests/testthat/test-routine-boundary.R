# The registered routines, called through .Call as R code reaches them: which
# are registered, how R converts their arguments and in which order, the
# conditions their failures raise, and what a call leaves behind. Tables of
# hostile values go to test-hostile-input.R, warnings turned into errors and
# leaks to test-warnings-and-leaks.R.

test_that("exactly the package's routines are registered and dynamic lookup is off", {
  routines <- getDLLRegisteredRoutines("tazbo")
  calls <- routines$.Call
  # The two table routines come first, with their argument counts unchanged.
  expected <- c("_tazbo_build_adjacency" = 2L, "_tazbo_triadic_counts" = 3L,
                "_tazbo_build_adjacency_interruptible" = 3L,
                "_tazbo_triadic_counts_interruptible" = 5L,
                "_tazbo_triadic_history" = 13L, "_tazbo_event_statistics" = 14L,
                "_tazbo_draw_controls" = 7L)
  expect_identical(vapply(calls, function(r) r$name, ""), names(expected),
                   ignore_attr = TRUE)
  expect_identical(vapply(calls, function(r) as.integer(r$numParameters), 0L),
                   unname(expected), ignore_attr = TRUE)
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
  expect_false(unclass(getLoadedDLLs()[["tazbo"]])$dynamicLookup)
})

test_that("R refuses calls with the wrong number of arguments or unregistered names", {
  cases <- list(
    list(call = quote(.Call("_tazbo_build_adjacency", 1L, PACKAGE = "tazbo")),
         message = "Incorrect number of arguments (1), expecting 2 for '_tazbo_build_adjacency'"),
    list(call = quote(.Call("_tazbo_build_adjacency", 1L, 2L, 3L, PACKAGE = "tazbo")),
         message = "Incorrect number of arguments (3), expecting 2 for '_tazbo_build_adjacency'"),
    list(call = quote(.Call("_tazbo_triadic_counts", list(), 1L, PACKAGE = "tazbo")),
         message = "Incorrect number of arguments (2), expecting 3 for '_tazbo_triadic_counts'"),
    list(call = quote(.Call("_tazbo_triadic_counts", list(), 1L, 2L, 3L, PACKAGE = "tazbo")),
         message = "Incorrect number of arguments (4), expecting 3 for '_tazbo_triadic_counts'"),
    list(call = quote(.Call("build_adjacency", 1L, 2L, PACKAGE = "tazbo")),
         message = "\"build_adjacency\" not available for .Call() for package \"tazbo\""),
    list(call = quote(.Call("triadic_counts", list(), 1L, 2L, PACKAGE = "tazbo")),
         message = "\"triadic_counts\" not available for .Call() for package \"tazbo\"")
  )
  for (case in cases) {
    cnd <- expect_error(eval(case$call), case$message, fixed = TRUE)
    expect_false(inherits(cnd, "C++Error"))
  }
})

test_that("edge vectors of other atomic types are coerced by R like integers", {
  cases <- list(
    list(from = c(5, 7), to = c(7, 5), int_from = c(5L, 7L), int_to = c(7L, 5L)),
    list(from = c(2.9, -1.5, NaN), to = c(1, 1, 1), int_from = c(2L, -1L, NA), int_to = c(1L, 1L, 1L)),
    list(from = c(TRUE, FALSE, NA), to = c(FALSE, TRUE, TRUE),
         int_from = c(1L, 0L, NA), int_to = c(0L, 1L, 1L)),
    list(from = complex(real = c(3, 4)), to = as.raw(c(4, 255)),
         int_from = c(3L, 4L), int_to = c(4L, 255L)),
    # A factor is read through its codes, a matrix through its cells.
    list(from = factor(c("b", "a", "b"), levels = c("a", "b")), to = c(9L, 9L, 8L),
         int_from = c(2L, 1L, 2L), int_to = c(9L, 9L, 8L)),
    list(from = matrix(c(1L, 2L, 3L, 1L), 2), to = c(a = 2L, b = 3L, c = 1L, d = 3L),
         int_from = c(1L, 2L, 3L, 1L), int_to = c(2L, 3L, 1L, 3L)),
    list(from = c(1, 3e9), to = c(2L, 2L), int_from = c(1L, NA), int_to = c(2L, 2L),
         warnings = "NAs introduced by coercion to integer range")
  )
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    got <- collect_warnings(call_build(case$from, case$to))
    expect_identical(got$value, call_build(case$int_from, case$int_to), label = paste("case", i))
    expect_identical(got$warnings, if (is.null(case$warnings)) character(0) else case$warnings,
                     label = paste("case", i))
  }
})

test_that("unusable edge vectors fail by type, `to` converted before `from`", {
  cases <- list(
    list(from = c("1", "2"), to = 1:2, type = "character"),
    list(from = 1:2, to = NULL, type = "NULL"),
    list(from = list(1L), to = 1L, type = "list"),
    list(from = c("1", "2"), to = list(1L, 2L), type = "list"),
    list(from = sum, to = globalenv(), type = "environment"),
    list(from = function(x) x, to = 1L, type = "closure")
  )
  for (case in cases) {
    expect_cpp_error(call_build(case$from, case$to), "Rcpp::not_compatible",
                     not_compatible_message(case$type))
  }
  # Coercion warnings show the same order.
  got <- collect_warnings(call_build(c(1, 3e9), complex(real = c(2, 3), imaginary = 1)))
  expect_identical(got$warnings, c("imaginary parts discarded in coercion",
                                   "NAs introduced by coercion to integer range"))
})

test_that("event vectors are coerced by R, `receiver` before `sender`, the structure last", {
  adj <- call_build(worked_from, worked_to)
  expect_identical(call_counts(adj, c(1, 4, 5), c(2, 3, TRUE)), worked_counts)
  expect_identical(
    call_counts(adj, factor(c("a", "d", "e"), levels = letters[1:5]), as.raw(c(2, 3, 1))),
    worked_counts
  )

  cases <- list(
    list(sender = c("1", "2"), receiver = 1:2, type = "character"),
    list(sender = 1:2, receiver = NULL, type = "NULL"),
    list(sender = c("1", "2"), receiver = list(1L, 2L), type = "list")
  )
  for (case in cases) {
    expect_cpp_error(call_counts(adj, case$sender, case$receiver), "Rcpp::not_compatible",
                     not_compatible_message(case$type))
  }

  # The warnings of all three conversions, in the order they run.
  registerS3method("as.list", "tazbo_noisy_adjacency", function(x, ...) {
    warning("as.list ran", call. = FALSE)
    adj
  })
  noisy <- structure(0L, class = "tazbo_noisy_adjacency")
  got <- collect_warnings(call_counts(noisy, c(1, 4, 3e9), complex(real = c(2, 3, 1), imaginary = 1)))
  expect_identical(got$warnings, c("imaginary parts discarded in coercion",
                                   "NAs introduced by coercion to integer range",
                                   "as.list ran"))
  expect_identical(got$value, worked_counts)
})

test_that("a structure that is not a list goes through as.list", {
  adj <- call_build(worked_from, worked_to)
  # as.list of an environment lists its bindings in no fixed order: found by name.
  expect_identical(call_counts(list2env(adj), worked_sender, worked_receiver), worked_counts)

  refusal <- structure(class = c("tazbo_test_refusal", "error", "condition"),
                       list(message = "as.list refused", call = NULL))
  seen <- new.env()
  seen$calls <- 0L
  registerS3method("as.list", "tazbo_refusing", function(x, ...) {
    seen$calls <- seen$calls + 1L
    stop(refusal)
  })
  # Not a list itself, so that as.list is called on it.
  refusing <- structure(0L, class = "tazbo_refusing")

  # An R error inside as.list reaches the caller as R raised it, for the
  # structure itself and for its "out" element, which is converted before
  # "in" is looked up, and for its "in" element.
  arguments <- list(refusing, list(out = refusing), list(out = refusing, `in` = list()),
                    list(out = adj$out, `in` = refusing))
  for (arg in arguments) {
    cnd <- expect_error(call_counts(arg, 1L, 2L), class = "tazbo_test_refusal")
    expect_identical(class(cnd), class(refusal))
    expect_identical(conditionMessage(cnd), "as.list refused")
  }
  expect_identical(seen$calls, 4L)

  # An unusable event vector is reported first, and as.list never runs.
  expect_cpp_error(call_counts(refusing, "1", 2L), "Rcpp::not_compatible",
                   not_compatible_message("character"))
  expect_cpp_error(call_counts(refusing, 1L, list()), "Rcpp::not_compatible",
                   not_compatible_message("list"))
  expect_identical(seen$calls, 4L)
})

test_that("an error condition carries message, call and an empty native stack", {
  make_call <- function(x) call_build(x, 1L)
  cnd <- tryCatch(make_call("a"), error = function(e) e)
  expect_identical(class(cnd), c("Rcpp::not_compatible", "C++Error", "error", "condition"))
  expect_identical(names(cnd), c("message", "call", "cppstack"))
  expect_identical(cnd$message, not_compatible_message("character"))
  expect_identical(conditionCall(cnd), quote(call_build(x, 1L)))
  expect_null(cnd$cppstack)
})

test_that("a failed call leaves nothing behind for the next one", {
  adj <- call_build(worked_from, worked_to)
  for (i in 1:3) {
    expect_cpp_error(call_build("x", 1L), "Rcpp::not_compatible", not_compatible_message("character"))
    expect_identical(call_build(worked_from, worked_to), adj)
    expect_cpp_error(call_counts(list(`in` = adj$`in`), 1L, 2L),
                     "Rcpp::index_out_of_bounds", "Index out of bounds: [index='out'].")
    expect_identical(call_counts(adj, worked_sender, worked_receiver), worked_counts)
  }
})

test_that("the history routine refuses a broken time or weight wherever it lies, on any thread count", {
  # Each thread checks a range of its own, comparing its first time with the
  # one before it: faults at the first and last events, at range starts for
  # several thread counts and inside them.
  n <- 200000L
  arguments <- history_arguments(rep(1:2, n / 2), rep(2:1, n / 2), seq_len(n),
                                 weight = rep(1, n), memory = "decay", half_life = 10,
                                 candidates = data.frame(event = n, sender = 1L, receiver = 2L))
  time_message <- "`time` must hold finite numbers in non-decreasing order."
  weight_message <- "`weight` must hold positive finite numbers."
  places <- c(1L, 2L, 8334L, 25001L, 65537L, n %/% 2L + 1L, n)
  for (threads in c(1L, 3L, 8L)) {
    for (at in places) {
      label <- paste("event", at, "on", threads, "threads")
      broken <- arguments
      broken$time[at] <- if (at == 1L) NaN else broken$time[at - 1L] - 0.5
      expect_cpp_error(call_history_on(threads, broken), "std::invalid_argument",
                       time_message, r_function = TRUE)
      broken <- arguments
      broken$weight[at] <- if (at %% 2L == 0L) 0 else Inf
      expect_cpp_error(call_history_on(threads, broken), "std::invalid_argument",
                       weight_message, r_function = TRUE)
    }
    # Both broken: the time is named, wherever each lies.
    broken <- arguments
    broken$weight[2L] <- -1
    broken$time[n] <- Inf
    expect_cpp_error(call_history_on(threads, broken), "std::invalid_argument",
                     time_message, r_function = TRUE)
    expect_identical(call_history_on(threads, arguments), call_history_on(1L, arguments),
                     label = paste(threads, "threads"))
  }
})

test_that("failures are signalled by R's own stop, whatever `stop` means elsewhere", {
  assign("stop", function(...) "not an error", envir = globalenv())
  on.exit(rm("stop", envir = globalenv()), add = TRUE)
  expect_cpp_error(call_build("x", 1L), "Rcpp::not_compatible", not_compatible_message("character"))
  expect_cpp_error(call_counts(list(), 1L, 2L), "Rcpp::index_out_of_bounds",
                   "Object was created without names.")
})

test_that("every call enters and leaves R's random-number scope, also on failure", {
  env <- globalenv()
  saved <- if (exists(".Random.seed", envir = env, inherits = FALSE)) get(".Random.seed", envir = env)
  on.exit(if (is.null(saved)) {
    if (exists(".Random.seed", envir = env, inherits = FALSE)) rm(".Random.seed", envir = env)
  } else {
    assign(".Random.seed", saved, envir = env)
  }, add = TRUE)
  # Leaving the scope saves the generator's state to .Random.seed.
  seed_written_by <- function(expr) {
    if (exists(".Random.seed", envir = env, inherits = FALSE)) rm(".Random.seed", envir = env)
    try(expr, silent = TRUE)
    exists(".Random.seed", envir = env, inherits = FALSE)
  }
  adj <- call_build(1:3, c(2L, 3L, 1L))
  refusing <- structure(0L, class = "tazbo_refusing_again")
  registerS3method("as.list", "tazbo_refusing_again", function(x, ...) stop("no"))
  calls <- list(
    quote(call_build(1:3, c(2L, 3L, 1L))),
    quote(call_counts(adj, 1:3, 3:1)),
    quote(call_build("x", 1L)),
    quote(call_counts(list(), 1L, 2L)),
    quote(call_counts(refusing, 1L, 2L))
  )
  for (call in calls) {
    expect_true(seed_written_by(eval(call)), label = deparse(call))
  }

  # The state itself is left as it was.
  set.seed(42)
  before <- get(".Random.seed", envir = env)
  call_counts(adj, 1:3, 3:1)
  expect_identical(get(".Random.seed", envir = env), before)
})

test_that("vectors of 2^31 elements are refused before any coercion", {
  # seq_len(2^31) and 1:2^31 are compact sequences, of integers and of
  # doubles: reading or coercing one would allocate 8 GB, which the peak
  # resident set would show.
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
