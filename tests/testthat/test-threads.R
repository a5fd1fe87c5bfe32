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
    # Through the routine, as triadic_counts() would cap the counts above
    # the cores of a small machine.
    for (threads in c(2, 3, 8)) {
      expect_identical(call_counts_on(threads, case[[1]], case[[2]], case[[3]]),
                       one, label = paste(name, threads, "threads"))
    }
  }
})

test_that("history statistics are identical for every number of threads and match the oracles", {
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
  fixtures <- list(uniform = list(sender = sender, receiver = receiver, time = time, weight = weight,
                                  candidates = candidates, window = 40,
                                  static_rows = sample(nrow(candidates), 30)))
  # 4,000 events at one time between 300 and 200 at times of their own, ten
  # candidates each: with 45,000 candidates the scoring chunks of whole
  # events (about 2,800 candidates on one thread, 1,400 on two, 1,024
  # beyond) split the events of that time among them, while every
  # candidate there has one history.
  actors <- 40L
  n <- 4500L
  sender <- sample.int(actors, n, TRUE)
  receiver <- sample.int(actors, n, TRUE)
  candidates <- data.frame(event = rep(seq_len(n), 10),
                           sender = c(sender, sample.int(actors + 2L, 9 * n, TRUE)),
                           receiver = c(receiver, sample.int(actors + 2L, 9 * n, TRUE)))
  candidates <- candidates[sample.int(nrow(candidates)), ]
  at_once <- which(candidates$event > 300 & candidates$event <= 4300)
  fixtures$instant <- list(sender = sender, receiver = receiver, time = c(1:300, rep(301, 4000), 302:501),
                           weight = 10^runif(n, -3, 3), candidates = candidates, window = 100,
                           static_rows = c(at_once, which(candidates$event == 4301)),
                           reference_rows = c(head(at_once, 20), sample(nrow(candidates), 10)))
  # Enough events and nodes that the build sorts on several threads and in
  # two radix digits; ids spread too wide for offsets, NA among them,
  # self-loops, and three hubs in 20% of the events' places.
  n <- 140000L
  nodes <- 6000L
  ids <- c(sample(-1000000:1000000, nodes), NA)
  pick <- function(k) {
    node <- sample.int(nodes + 1L, k, TRUE)
    hub <- runif(k) < 0.2
    node[hub] <- sample(1:3, sum(hub), TRUE)
    ids[node]
  }
  sender <- pick(n)
  receiver <- pick(n)
  loop <- runif(n) < 0.02
  receiver[loop] <- sender[loop]
  # The reference would take minutes here: the counts are checked against
  # the static routines.
  m <- 2000L
  candidates <- data.frame(event = sample.int(n, m, TRUE), sender = pick(m), receiver = pick(m))
  fixtures$hubs <- list(sender = sender, receiver = receiver, time = sort(sample.int(n %/% 4L, n, TRUE)),
                        weight = 10^runif(n, -3, 3), candidates = candidates, window = 500,
                        static_rows = sample(m, 20))
  for (name in names(fixtures)) {
    fixture <- fixtures[[name]]
    settings <- list(
      list(memory = "full", statistic = "count"),
      list(memory = "full", statistic = "weight"),
      list(memory = "window", window = fixture$window, statistic = "count"),
      list(memory = "window", window = fixture$window, statistic = "weight"),
      list(memory = "decay", half_life = c(0.5, 20, 500))
    )
    for (setting in settings) {
      label <- paste(name, setting$memory, setting$statistic)
      arguments <- c(fixture[c("sender", "receiver", "time", "weight", "candidates")], setting)
      one <- statistic_columns(do.call(triadic_history, c(arguments, list(threads = 1))))
      routine_arguments <- do.call(history_arguments, arguments)
      # Through the routine, as triadic_history() would cap the counts above
      # the cores of a small machine.
      for (threads in c(1, 2, 3, 4, 7)) {
        expect_identical(call_history_on(threads, routine_arguments), one,
                         label = paste(label, threads, "threads"))
      }
      if (identical(setting$statistic, "count") && !is.null(fixture$static_rows)) {
        expect_identical(lapply(one, `[`, fixture$static_rows),
                         static_history_counts(routine_arguments, fixture$static_rows), label = label)
      }
      if (!is.null(fixture$reference_rows)) {
        expect_statistics(lapply(one, `[`, fixture$reference_rows),
                          reference_rows(routine_arguments, fixture$reference_rows), label = label)
      }
    }
  }
})

test_that("forked workers score after the parent, whose history is freed on a thread of its own", {
  skip_on_os("windows")
  skip_under_check_tool("tsan", "it refuses threads started after a fork")
  set.seed(37)
  n <- 20000L
  events <- data.frame(sender = sample.int(500L, n, TRUE), receiver = sample.int(500L, n, TRUE),
                       time = sort(runif(n)), weight = runif(n))
  settings <- list(list(memory = "full", statistic = "count"),
                   list(memory = "window", window = 0.1, statistic = "weight"),
                   list(memory = "decay", half_life = 0.05, statistic = "weight"))
  score <- function(setting) do.call(triadic_history, c(list(events, threads = 2), setting))
  here <- lapply(settings, score)
  # Each worker is forked right after a call, while the parent may still be
  # freeing its history, and calls again, twice.
  there <- parallel::mclapply(seq_along(settings), function(i) {
    first <- score(settings[[i]])
    identical(first, score(settings[[i]])) && identical(first, here[[i]])
  }, mc.cores = 2)
  expect_identical(unlist(there), rep(TRUE, length(settings)))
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
  cores <- as.integer(parallelly::availableCores())
  half <- max(1L, cores %/% 2L)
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
  three <- min(3L, cores)
  expect_null(set_tazbo_threads(3))
  expect_identical(tazbo_threads(), three)
  expect_identical(getOption("tazbo.threads"), three)
  expect_identical(set_tazbo_threads(NULL), three)
  expect_identical(tazbo_threads(), half)
  # Counts beyond the cores, up to any finite one, are capped to them.
  for (many in c(cores + 1, 1e9, 2^31 - 1, 1e15)) {
    options(tazbo.threads = many)
    expect_identical(tazbo_threads(), cores, label = format(many))
    options(tazbo.threads = NULL)
    set_tazbo_threads(many)
    expect_identical(getOption("tazbo.threads"), cores, label = format(many))
    set_tazbo_threads(NULL)
  }
})

test_that("the default follows the CPU mask of the process", {
  skip_on_os(c("windows", "mac"))
  skip_on_cran()
  skip_if_not_installed("processx")
  skip_if(Sys.which("taskset") == "", "taskset is not installed")
  skip_under_check_tool(c("asan", "tsan", "valgrind"), "the child would need the checker too")
  # The first few CPUs this process may run on, from its allowed list
  # ("0-3,8,10-11").
  allowed <- sub("^Cpus_allowed_list:\\s*", "",
                 grep("^Cpus_allowed_list:", readLines("/proc/self/status"), value = TRUE))
  ranges <- strsplit(strsplit(allowed, ",")[[1]], "-")
  cpus <- unlist(lapply(ranges, function(r) seq(as.integer(r[[1]]), as.integer(r[[length(r)]]))))
  mask <- utils::head(cpus, 4L)
  # What this process may use beside the mask (a container's quota, say),
  # without R CMD check's limit, which the child is given no part of.
  saved <- Sys.getenv("_R_CHECK_LIMIT_CORES_", unset = NA)
  Sys.unsetenv("_R_CHECK_LIMIT_CORES_")
  on.exit(if (!is.na(saved)) Sys.setenv(`_R_CHECK_LIMIT_CORES_` = saved))
  cores <- min(length(mask), as.integer(parallelly::availableCores()))
  # The default, then a count far above the cores, capped to them.
  code <- "cat(tazbo::tazbo_threads()); options(tazbo.threads = 100); cat('', tazbo::tazbo_threads())"
  result <- processx::run(
    Sys.which("taskset"),
    c("-c", paste(mask, collapse = ","), file.path(R.home("bin"), "Rscript"), "--vanilla", "-e", code),
    env = c("current", R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep),
            OMP_THREAD_LIMIT = "", `_R_CHECK_LIMIT_CORES_` = "")
  )
  expect_identical(result$stdout, sprintf("%d %d", max(1L, cores %/% 2L), cores))
})

test_that("bad thread counts are refused with an error naming them", {
  adjacency <- build_adjacency(1:3, c(2L, 3L, 1L))
  cases <- list(
    list(quote(triadic_counts(adjacency, 1L, 2L, threads = 0)), "`threads`"),
    list(quote(triadic_counts(adjacency, 1L, 2L, threads = 1.5)), "`threads`"),
    list(quote(triadic_counts(adjacency, 1L, 2L, threads = NA)), "`threads`"),
    list(quote(triadic_counts(adjacency, 1L, 2L, threads = c(1, 2))), "`threads`"),
    list(quote(triadic_counts(adjacency, 1L, 2L, threads = Inf)), "`threads`"),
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
