# Scoring a sequence in chunks of events, one after another or on the
# workers of a socket cluster: the chunks bound together in order are the
# result of one run over all candidates, to the last bit.

# A seeded sequence of 3000 events among 30 actors, about five at each time
# (times are multiples of 0.5), with weights over six orders of magnitude,
# and ten controls per event drawn once. The window of 12.5 ends exactly on
# event times; the sequence spans 600 half-lives of 0.5. With this few
# actors most dyads scored at the start of a chunk touch a tie of the events
# just before it, so that an event too many or too few in the history
# replayed for a chunk changes the result.
chunk_fixture <- function() {
  set.seed(61)
  n <- 3000L
  events <- data.frame(sender = sample.int(30L, n, TRUE),
                       receiver = sample.int(30L, n, TRUE),
                       time = sort(sample.int(600L, n, TRUE)) / 2,
                       weight = 10^runif(n, -3, 3))
  # About a thirtieth of the events are self-loops, scored as the others.
  list(events = events,
       candidates = without_self_loop_warning(sample_candidates(events, controls = 10)))
}

chunk_settings <- list(
  "count/full" = list(memory = "full", statistic = "count"),
  "weight/full" = list(memory = "full", statistic = "weight"),
  "count/window" = list(memory = "window", window = 12.5, statistic = "count"),
  "weight/window" = list(memory = "window", window = 12.5, statistic = "weight"),
  "weight/decay" = list(memory = "decay", half_life = c(0.5, 40), statistic = "weight")
)

score_chunk <- function(chunk, events, setting) {
  do.call(tazbo::triadic_history,
          c(list(events, candidates = chunk, threads = 1), setting))
}

bind_chunks <- function(scored) do.call(rbind, unname(scored))

test_that("chunks of events scored one after another bind to the whole result", {
  fixture <- chunk_fixture()
  events <- fixture$events
  candidates <- fixture$candidates
  # Two dozen chunks, each starting inside a run of events at the same
  # time, one of them a single event; and the equal ranges cut() gives.
  tied <- which(diff(events$time) == 0) + 1L
  starts <- tied[seq(50, length(tied), by = 100)]
  starts <- sort(c(1L, starts, starts[[10]] + 1L))
  splits <- list(
    "at events of tied times" = findInterval(candidates$event, starts),
    "cut() into five" = cut(candidates$event, 5, labels = FALSE)
  )
  for (setting in names(chunk_settings)) {
    whole <- do.call(triadic_history, c(list(events, candidates = candidates),
                                        chunk_settings[[setting]]))
    for (split in names(splits)) {
      chunks <- split(candidates, splits[[split]])
      scored <- lapply(chunks, score_chunk, events = events,
                      setting = chunk_settings[[setting]])
      expect_identical(bind_chunks(scored), whole, label = paste(setting, split))
    }
  }
})

test_that("chunks scored on a two-worker socket cluster bind to the one-process result", {
  skip_on_cran()
  skip_under_check_tool("valgrind", "the workers would run outside valgrind, the main process slowly in it")
  cl <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  # The workers look for packages where this session does; the tazbo they
  # load must be the one under test.
  parallel::clusterCall(cl, .libPaths, .libPaths())
  here <- normalizePath(getNamespaceInfo("tazbo", "path"))
  there <- unlist(parallel::clusterCall(cl, function() {
    normalizePath(getNamespaceInfo(loadNamespace("tazbo"), "path"))
  }))
  if (!all(there == here)) {
    skip(sprintf("the workers load tazbo from %s, this session from %s", there[[1]], here))
  }
  fixture <- chunk_fixture()
  events <- fixture$events
  candidates <- fixture$candidates
  # Four chunks, two on each worker, returned in chunk order.
  chunks <- split(candidates, cut(candidates$event, 4, labels = FALSE))
  for (setting in names(chunk_settings)) {
    whole <- do.call(triadic_history, c(list(events, candidates = candidates),
                                        chunk_settings[[setting]]))
    scored <- parallel::parLapply(cl, chunks, score_chunk, events = events,
                                 setting = chunk_settings[[setting]])
    expect_identical(bind_chunks(scored), whole, label = setting)
  }
})
