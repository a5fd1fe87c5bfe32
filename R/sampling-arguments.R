# The sampling arguments of sample_candidates() and triadic_history(). Each
# error names the argument and, for values, the first offending element.

# The checked sampling arguments: the number of controls (NULL for none),
# the kind of sample, the actors (NULL for the default) and the events to
# score, either as positions or as a count to draw. `n` is the number of
# events.
sampling_plan <- function(controls, sample, actors, events, n_events, n, call) {
  if (!is.null(events) && !is.null(n_events)) {
    abort_tazbo("`n_events` must not be supplied with `events`.", "tazbo_invalid_argument", call)
  }
  list(controls = if (!is.null(controls)) check_count(controls, "controls", 0, Inf, call),
       sample = choose_option(sample, c("receiver", "dyad"), "sample", call),
       actors = if (!is.null(actors)) check_actors(actors, call),
       events = if (!is.null(events)) {
         event_positions(events, "`events`", n, "tazbo_invalid_argument", call, distinct = TRUE)
       },
       n_events = if (!is.null(n_events)) {
         as.integer(check_count(n_events, "n_events", 0, n, call))
       },
       n = n)
}

# The actors non-events are drawn from: distinct node ids.
check_actors <- function(actors, call) {
  ids <- as_node_ids(actors, "`actors`", call)
  first <- anyDuplicated(ids)
  if (first > 0L) {
    message <- sprintf("`actors` must hold distinct ids; element %d (%s) repeats element %d.",
                       first, format(ids[[first]]), match(ids[[first]], ids))
    abort_tazbo(message, "tazbo_invalid_ids", call)
  }
  ids
}

# The sampling arguments of triadic_history() that cannot go together: a
# candidate table is scored as it is, so it takes none of them, and the
# kind of sample and the actors only mean something with controls.
# `sample_given` says whether `sample` was supplied.
history_sampling <- function(candidates, controls, sample_given, actors, events, n_events,
                             call) {
  class <- "tazbo_invalid_argument"
  if (!is.null(candidates)) {
    given <- c(controls = !is.null(controls), sample = sample_given,
               actors = !is.null(actors), events = !is.null(events),
               n_events = !is.null(n_events))
    if (any(given)) {
      message <- sprintf("`%s` must not be supplied with `candidates`.", names(given)[given][[1]])
      abort_tazbo(message, class, call)
    }
  } else if (is.null(controls)) {
    given <- c(sample = sample_given, actors = !is.null(actors))
    if (any(given)) {
      message <- sprintf("`%s` must not be supplied unless `controls` is.", names(given)[given][[1]])
      abort_tazbo(message, class, call)
    }
  }
  invisible()
}
