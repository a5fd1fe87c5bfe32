# Worker threads: the same results, to the bit, for every thread count, and
# the thread setting as documented.

test_that("counts are identical for every number of threads", {
  set.seed(31)
  nodes <- 3000L
  # Enough events for several windows of the worker threads, hubs with
  # bitsets, ids spread over the integer range, and vectors that are no
  # sets (counted by walks).
  from <- c(sample.int(nodes, 40000, TRUE), rep(1:3, each = 2000))
  to <- c(sample.int(nodes, 40000, TRUE), sample.int(nodes, 6000, TRUE))
  sender <- sample.int(nodes + 10L, 300000, TRUE)
  receiver <- c(sample(1:3, 1000, TRUE), sample.int(nodes + 10L, 299000, TRUE))
  spread <- sample(-2147483647:2147483647, nodes + 10L)
  unsorted <- build_adjacency(from, to)
  unsorted$out[[1]] <- rev(unsorted$out[[1]])
  cases <- list(
    dense = list(build_adjacency(from, to), sender, receiver),
    spread = list(build_adjacency(spread[from], spread[to]), spread[sender], spread[receiver]),
    walks = list(unsorted, sender, receiver)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    one <- triadic_counts(case[[1]], case[[2]], case[[3]], threads = 1)
    expect_identical(one, call_counts(case[[1]], case[[2]], case[[3]]), label = name)
    for (threads in c(2, 3, 8)) {
      expect_identical(triadic_counts(case[[1]], case[[2]], case[[3]], threads = threads),
                       one, label = paste(name, threads, "threads"))
    }
  }
})

test_that("history statistics are identical for every number of threads", {
  set.seed(32)
  n <- 6000L
  actors <- 150L
  sender <- sample.int(actors, n, TRUE)
  receiver <- sample.int(actors, n, TRUE)
  time <- sort(sample.int(n %/% 3L, n, TRUE))
  weight <- 10^runif(n, -3, 3)
  # Three candidates per event, in a shuffled order: many chunks per thread.
  candidates <- data.frame(event = rep(seq_len(n), 3),
                           sender = c(sender, sample.int(actors, 2 * n, TRUE)),
                           receiver = c(receiver, sample.int(actors, 2 * n, TRUE)))
  candidates <- candidates[sample.int(nrow(candidates)), ]
  settings <- list(
    list(memory = "full", statistic = "count"),
    list(memory = "full", statistic = "weight"),
    list(memory = "window", window = 40, statistic = "count"),
    list(memory = "window", window = 40, statistic = "weight"),
    list(memory = "decay", half_life = c(0.5, 20, 500))
  )
  for (setting in settings) {
    run <- function(threads) {
      do.call(triadic_history, c(list(sender, receiver, time, weight = weight,
                                      candidates = candidates, threads = threads),
                                 setting))
    }
    one <- run(1)
    for (threads in c(2, 4, 7)) {
      expect_identical(run(threads), one,
                       label = paste(setting$memory, setting$statistic, threads, "threads"))
    }
  }
})

test_that("the thread setting defaults to half the cores within the limits", {
  old <- options(tazbo.threads = NULL)
  on.exit(options(old))
  env <- c("OMP_THREAD_LIMIT", "_R_CHECK_LIMIT_CORES_")
  saved <- Sys.getenv(env, unset = NA)
  on.exit(for (v in env) {
    if (is.na(saved[[v]])) Sys.unsetenv(v) else do.call(Sys.setenv, as.list(saved[v]))
  }, add = TRUE)
  Sys.unsetenv(env)
  half <- max(1L, parallel::detectCores() %/% 2L)
  cases <- list(
    list(env = character(0), expected = half),
    list(env = c(OMP_THREAD_LIMIT = "1"), expected = 1L),
    list(env = c(`_R_CHECK_LIMIT_CORES_` = "TRUE"), expected = min(half, 2L)),
    list(env = c(`_R_CHECK_LIMIT_CORES_` = "false"), expected = half)
  )
  for (case in cases) {
    Sys.unsetenv(env)
    if (length(case$env)) do.call(Sys.setenv, as.list(case$env))
    expect_identical(tazbo_threads(), case$expected, label = paste(names(case$env), case$env))
  }
  Sys.unsetenv(env)
  expect_null(set_tazbo_threads(3))
  expect_identical(tazbo_threads(), 3L)
  expect_identical(getOption("tazbo.threads"), 3L)
  expect_identical(set_tazbo_threads(NULL), 3L)
  expect_identical(tazbo_threads(), half)
})

test_that("bad thread counts are refused with an error naming them", {
  adjacency <- build_adjacency(1:3, c(2L, 3L, 1L))
  cases <- list(
    list(quote(triadic_counts(adjacency, 1L, 2L, threads = 0)), "`threads`"),
    list(quote(triadic_counts(adjacency, 1L, 2L, threads = 1.5)), "`threads`"),
    list(quote(triadic_counts(adjacency, 1L, 2L, threads = NA)), "`threads`"),
    list(quote(triadic_counts(adjacency, 1L, 2L, threads = c(1, 2))), "`threads`"),
    list(quote(triadic_history(1L, 2L, 1, threads = "2")), "`threads`"),
    list(quote(set_tazbo_threads(-1)), "`threads`")
  )
  for (case in cases) {
    cnd <- expect_error(eval(case[[1]]), class = "tazbo_invalid_argument")
    expect_identical(conditionMessage(cnd),
                     paste(case[[2]], "must be a single whole number of at least 1."))
  }
  old <- options(tazbo.threads = "many")
  on.exit(options(old))
  cnd <- expect_error(tazbo_threads(), class = "tazbo_invalid_argument")
  expect_identical(conditionMessage(cnd),
                   "Option `tazbo.threads` must be a single whole number of at least 1.")
})
