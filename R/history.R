#' Triadic statistics over a growing event history
#'
#' For each event of a time-ordered sequence, a sender acting toward a
#' receiver at a time, computes how the two are tied through third nodes in
#' the network of the events before it: the network grows as events happen.
#' By default each event's own sender and receiver are scored; `controls`
#' adds dyads that could have happened instead, drawn at random, and
#' `candidates` scores any other dyads against the history of an event, as
#' the risk set of a relational event model needs.
#'
#' # Definitions
#'
#' The history \eqn{H_i} of event \eqn{i}, at time \eqn{t_i}, is the set of
#' events \eqn{j} with \eqn{t_j < t_i}: strictly earlier, so that events at
#' the same time do not see each other. `memory` limits it further (see the
#' section on memory). The tie weight \eqn{x_i(a, b)} is the sum of the
#' (decayed) weights of the events from \eqn{a} to \eqn{b} in \eqn{H_i}. For
#' a scored dyad \eqn{(s, r)} at event \eqn{i}, with \eqn{h} running over
#' every node, the sender and the receiver themselves included (self-loops
#' count like any other tie):
#'
#' * `OSP`, shared out-partners: nodes that both \eqn{s} and \eqn{r} point to;
#' * `ISP`, shared in-partners: nodes that point to both;
#' * `ITP`, incoming two-paths: nodes on a path \eqn{r \to h \to s}{r -> h -> s};
#' * `OTP`, outgoing two-paths: nodes on a path \eqn{s \to h \to r}{s -> h -> r}.
#'
#' With `statistic = "count"` each column counts those nodes:
#' \deqn{OSP = \#\{h : x(s,h) > 0, x(r,h) > 0\}, \quad ISP = \#\{h : x(h,s) > 0, x(h,r) > 0\},}{OSP = #{h : x(s,h) > 0 and x(r,h) > 0}, ISP = #{h : x(h,s) > 0 and x(h,r) > 0},}
#' \deqn{ITP = \#\{h : x(r,h) > 0, x(h,s) > 0\}, \quad OTP = \#\{h : x(s,h) > 0, x(h,r) > 0\}.}{ITP = #{h : x(r,h) > 0 and x(h,s) > 0}, OTP = #{h : x(s,h) > 0 and x(h,r) > 0}.}
#' For full and window memory this is what [triadic_counts()] gives for the
#' network [build_adjacency()] builds from the events of \eqn{H_i}. A tie is
#' present when it has an event in the history.
#'
#' With `statistic = "weight"` each node adds the smaller of its two tie
#' weights:
#' \deqn{OSP = \sum_h \min(x(s,h), x(r,h)), \quad ISP = \sum_h \min(x(h,s), x(h,r)),}{OSP = sum_h min(x(s,h), x(r,h)), ISP = sum_h min(x(h,s), x(h,r)),}
#' \deqn{ITP = \sum_h \min(x(r,h), x(h,s)), \quad OTP = \sum_h \min(x(s,h), x(h,r)).}{ITP = sum_h min(x(r,h), x(h,s)), OTP = sum_h min(x(s,h), x(h,r)).}
#'
#' By default (`statistic = NULL`) counts are computed for full and window
#' memory and weights for decay, where ties fade rather than end; counts
#' cannot be asked for with decay.
#'
#' # Memory
#'
#' * `"full"`: the history holds every earlier event.
#' * `"window"`: it holds the earlier events no older than `window`, those
#'   with \eqn{t_i - d \le t_j}{t_i - d <= t_j} for `window` \eqn{d}, computed
#'   in double precision as written. A tie is present while it has an event
#'   in the window, whatever its weight.
#' * `"decay"`: it holds every earlier event, event \eqn{j} weighing
#'   \eqn{w_j 2^{-(t_i - t_j) / h}}{w_j * 2^(-(t_i - t_j) / h)} for half-life
#'   \eqn{h}: half as much for every `half_life` that has passed. `half_life`
#'   may hold several distinct values; the four columns are then computed
#'   for each, in the order given.
#'
#' `window` and `half_life` are in the units of `time`. When `time` holds
#' dates or date-times they may come with a unit: as strings such as
#' `"30 days"`, `"2 weeks"`, `"12 hours"`, `"90 mins"` or `"45 secs"` (one
#' or more for `half_life`; the units are secs, mins, hours, days and weeks,
#' singular or plural), or as a `difftime`. They are converted to days for
#' dates and to seconds for date-times, the units in which the columns of
#' several half-lives are named (`OSP_h172800` for two days of date-times).
#' A bare number means days with dates, as in R's date arithmetic, and is
#' refused with date-times, where it would silently mean seconds. With plain
#' numeric times, whose unit is unknown, strings and `difftime` objects are
#' refused.
#'
#' # Events and weights
#'
#' `sender` and `receiver` are node ids as [build_adjacency()] accepts them
#' (see its section on node ids). `time` is an integer or double vector, a
#' `Date` or a `POSIXct` vector, taken as the numbers it holds; it must be
#' finite and in non-decreasing order. Character vectors, factors, logical
#' vectors and `difftime` objects are refused. `weight` gives each event a
#' positive finite weight; by default every event weighs 1, so that weight
#' statistics under full or window memory are sums of event counts.
#'
#' The events may also come as one matrix or data frame in `sender`, with
#' columns named `sender` and `receiver` (or `from` and `to`, as igraph's
#' `as_data_frame(graph, "edges")` gives them), `time`, and optionally
#' `weight`; other columns are ignored. `time` may then name the time column
#' (`time = "Time"`), and `receiver` and `weight` must be left out. An
#' object that is neither a vector nor a table, such as a graph object, is
#' refused: turn it into an edge data frame first.
#'
#' # Candidates
#'
#' `candidates` is a matrix or data frame with one row per dyad to score:
#' the event whose history is used (its position in the sequence, a whole
#' number from 1 to the number of events), then the sender and receiver of
#' the dyad (node ids, as for the events). Its columns are found by the
#' names `event`, `sender` and `receiver`, or, when it has none of these
#' names, taken by position from exactly three columns. Other named columns
#' are ignored; an `observed` column, as [sample_candidates()] gives, is
#' worked out again from the events. The rows may come in any order and name
#' nodes absent from the sequence; each gives one row of the result, in the
#' order given.
#'
#' # Sampled non-events
#'
#' A relational event model compares each event with the events that could
#' have happened instead. With `controls = k`, each scored event's own dyad
#' comes with `k` distinct dyads drawn at random from its risk set, as
#' [sample_candidates()] draws them (see there for the risk sets,
#' `sample` and `actors`): by default other receivers for the event's
#' sender, among every id of the sequence. `events` scores only the events
#' at the given positions and `n_events` that many events drawn at random
#' (two arguments, since one that meant a count at length one and positions
#' otherwise would leave `events = 5` ambiguous); without `controls` they
#' select among the events' own dyads. Each scored event keeps every
#' earlier event in its history.
#'
#' Controls are never self-loops: when some scored events are, a warning
#' of class `tazbo_self_loops` says how many, once per call; drop them first
#' with `events[events$sender != events$receiver, ]` (see the section on
#' self-loops in [sample_candidates()]).
#'
#' The draws use R's random number generator, before the statistics are
#' computed, so `set.seed()` makes the result reproducible. `controls`,
#' `sample`, `actors`, `events` and `n_events` cannot be combined with
#' `candidates`, and `sample` and `actors` need `controls`.
#'
#' The result then has the rows of each event together, the events in
#' increasing order, its own dyad first, and `event` identifies the stratum
#' of a conditional logistic regression: with the survival package attached,
#' `clogit(observed ~ OTP + ITP + OSP + ISP + strata(event), data = stats)`
#' fits the model as it stands.
#'
#' # Result
#'
#' A data frame with one row per scored dyad and the columns
#'
#' * `event`: the position of the event (integer);
#' * `time`: the time of the event, of the class of `time` (a `Date` stays a
#'   `Date`, a `POSIXct` keeps its time zone);
#' * `sender`, `receiver`: the dyad scored (integer ids);
#' * `observed`: `TRUE` where the dyad is the event's own, its sender and
#'   receiver both equal to the event's (`NA` ids equal to `NA`), else
#'   `FALSE`; every row is `TRUE` without `candidates` and `controls`;
#' * `OSP`, `ISP`, `ITP`, `OTP`: integer columns for counts, double columns
#'   for weights. With several half-lives the columns carry the half-life
#'   as a suffix, written with up to 15 significant digits and never in
#'   scientific notation: `OSP_h2`, `ISP_h2`, `ITP_h2`, `OTP_h2`, `OSP_h14`,
#'   and so on.
#'
#' The columns are plain vectors, ready for model formulas such as
#' `observed ~ OTP + ISP`. An empty sequence, or a candidate table without
#' rows, gives a data frame with these columns and no rows.
#'
#' # Long calls
#'
#' The scoring can be interrupted (Ctrl-C, or Esc in a GUI) within a
#' fraction of a second, leaving nothing behind. In interactive sessions a
#' call that runs for more than a couple of seconds shows a progress bar of
#' the dyads scored (when the cli package is installed); the option
#' `tazbo.progress` (`TRUE` or `FALSE`) turns it on or off anywhere.
#'
#' # Errors
#'
#' Every argument is checked before anything is computed, and every size
#' an argument implies before anything of that size is allocated. Errors
#' have the class `tazbo_error` as well as one of `tazbo_missing_argument`,
#' `tazbo_length_mismatch` (`receiver`, `time` or `weight` of another length
#' than `sender`), `tazbo_invalid_ids`, `tazbo_invalid_events` (an event
#' table of the wrong shape, an object that is no table, or more than
#' 2147483647 events), `tazbo_invalid_time`, `tazbo_invalid_weight`,
#' `tazbo_invalid_argument` (`memory`, `window`, `half_life`, `statistic`
#' and the sampling arguments) or `tazbo_invalid_candidates`. Messages name
#' the argument, or the column of a table, and the first offending element,
#' for example:
#'
#' * "`time` must have the same length as `sender`."
#' * "`time` must be in non-decreasing order; element 7 (2.5) comes after
#'   3; sort the events in time order, e.g. `events[order(events$time), ]`."
#'   Dates and date-times are shown as R prints them, date-times with their
#'   time zone.
#' * "`weight` must hold positive finite numbers; element 2 is 0."
#' * "`window` must be supplied when `memory` is "window"."
#' * "`half_life` is a bare number but `time` holds date-times; give a unit,
#'   as in "30 days" or as.difftime(30, units = "days")."
#' * "`statistic = "count"` cannot be used with `memory = "decay"`; use
#'   "weight"."
#' * "Column `event` of the candidate table must hold event positions from 1
#'   to 10; element 3 is 11."
#' * "`controls` must not be supplied with `candidates`."
#' * "`controls` is 30, but event 1 has only 22 possible receivers."
#' * "`controls` is 1000000000, so the 5 scored events would take
#'   5000000005 rows, more than the 2147483647 one call can hold; draw fewer
#'   controls, or fewer events at a time with `events` or `n_events`."
#'
#' @param sender Node ids: the sender of each event. Or a matrix or data
#'   frame of events, without `receiver` and `weight` (see the section on
#'   events and weights).
#' @param receiver Node ids: the receiver of each event, the same length as
#'   `sender`.
#' @param time The time of each event, in non-decreasing order: numbers,
#'   dates or date-times. When `sender` is a table, the name of its time
#'   column, `"time"` if left out.
#' @param weight `NULL`, or the positive finite weight of each event.
#' @param memory Which earlier events make the history: `"full"` (all),
#'   `"window"` (those within `window`) or `"decay"` (all, fading with
#'   `half_life`).
#' @param window For `memory = "window"`: how far back the history reaches,
#'   one positive number in the units of `time`; with dates or date-times
#'   also a string such as `"7 days"` or a `difftime` (see the section on
#'   memory).
#' @param half_life For `memory = "decay"`: one or more distinct positive
#'   half-lives in the units of `time`; with dates or date-times also
#'   strings such as `c("2 days", "2 weeks")` or a `difftime`.
#' @param statistic `"count"` or `"weight"`; `NULL` for counts under full
#'   and window memory and weights under decay.
#' @param candidates `NULL` to score each event's own dyad, or a matrix or
#'   data frame of dyads to score (see the section on candidates).
#' @param controls `NULL`, or the number of non-events to draw for each
#'   scored event, a whole number of at least 0 (see the section on sampled
#'   non-events).
#' @param sample With `controls`: `"receiver"` to draw other receivers for
#'   the event's sender, or `"dyad"` to draw other dyads.
#' @param actors With `controls`: `NULL`, or the distinct node ids the
#'   non-events are drawn from.
#' @param events `NULL`, or the distinct positions of the events to score.
#' @param n_events `NULL`, or the number of events to score, drawn at
#'   random.
#' @param threads How many threads score the dyads: see [tazbo_threads()].
#'   More threads than the machine has cores are capped to that number; the
#'   statistics are the same, to the last bit, for every number of threads.
#' @return A data frame with the columns `event`, `time`, `sender`,
#'   `receiver`, `observed` and the statistics (see the section on the
#'   result).
#' @seealso [triadic_counts()] for the counts in one fixed network,
#'   [sample_candidates()] for the table `controls` draws.
#' @export
#' @examples
#' # Counts in a sliding window of a week.
#' weekly <- triadic_history(team_events$sender, team_events$receiver,
#'                           team_events$day, memory = "window", window = 7)
#' head(weekly)
#'
#' # Decayed weights with half-lives of two days and two weeks; the columns
#' # carry the half-life in their names.
#' fading <- triadic_history(team_events$sender, team_events$receiver,
#'                           team_events$day, memory = "decay",
#'                           half_life = c(2, 14))
#' names(fading)
#'
#' # The same events as a table, and one dyad that did not happen scored
#' # next to each of the last three events.
#' events <- data.frame(sender = team_events$sender,
#'                      receiver = team_events$receiver,
#'                      time = team_events$day)
#' last <- nrow(events) - 2:0
#' candidates <- data.frame(event = rep(last, each = 2),
#'                          sender = rep(events$sender[last], each = 2),
#'                          receiver = c(rbind(events$receiver[last], 1L)))
#' triadic_history(events, candidates = candidates)
#'
#' # Each message with ten receivers it did not go to, and a relational
#' # event model fitted to them.
#' set.seed(1)
#' stats <- triadic_history(events, memory = "decay", half_life = 7, controls = 10)
#' head(stats, 3)
#' if (requireNamespace("survival", quietly = TRUE)) {
#'   library(survival)
#'   clogit(observed ~ OTP + ITP + OSP + ISP + strata(event), data = stats)
#' }
#'
#' # Date-times take a window or half-lives with a unit.
#' sent <- as.POSIXct("2024-01-01", tz = "UTC") + team_events$day * 86400
#' tail(triadic_history(team_events$sender, team_events$receiver, sent,
#'                      memory = "decay", half_life = c("1 day", "1 week")), 3)
#'
#' # Times out of order are refused.
#' try(triadic_history(c(1, 2), c(2, 1), time = c(5, 3)))
triadic_history <- function(sender, receiver, time, weight = NULL,
                            memory = c("full", "window", "decay"),
                            window = NULL, half_life = NULL, statistic = NULL,
                            candidates = NULL, controls = NULL,
                            sample = c("receiver", "dyad"), actors = NULL,
                            events = NULL, n_events = NULL,
                            threads = tazbo_threads()) {
  call <- sys.call()
  check_supplied(missing(sender), "sender", call)
  sequence <- history_events(sender, receiver, time, weight, missing(receiver),
                             missing(time), call)
  score_dyads(sequence, memory, window, half_life, statistic, "statistic", NULL,
              candidates, controls, !missing(sample), sample, actors, events, n_events,
              threads, environment(), call)
}

# What triadic_history() and event_statistics() share once the events are
# read: the options, the dyads to score, the routine's call and the data
# frame. `statistics` NULL stands for the four triads of triadic_history();
# `measure_arg` names the argument that chooses counts or weights.
score_dyads <- function(sequence, memory, window, half_life, measure, measure_arg,
                        statistics, candidates, controls, sample_given, sample, actors,
                        events, n_events, threads, caller, call) {
  memory <- choose_option(memory, c("full", "window", "decay"), "memory", call)
  window <- history_window(window, memory, sequence$time, call)
  half_life <- history_half_lives(half_life, memory, sequence$time, call)
  measure <- history_statistic(measure, memory, measure_arg, call)
  n <- length(sequence$sender)
  history_sampling(candidates, controls, sample_given, actors, events, n_events, call)
  if (is.null(candidates)) {
    plan <- sampling_plan(controls, sample, actors, events, n_events, n, call)
    dyads <- draw_candidates(sequence$sender, sequence$receiver, plan, call)
  } else {
    dyads <- history_candidates(candidates, n, call)
  }
  threads <- check_threads(threads, "`threads`", call)
  progress <- progress_reporter("Scoring dyads", caller)
  columns <- if (is.null(statistics)) {
    .Call(`_tazbo_triadic_history`, sequence$sender, sequence$receiver, sequence$times,
          sequence$weight, memory, window, half_life, measure, dyads$event, dyads$sender,
          dyads$receiver, threads, progress)
  } else {
    .Call(`_tazbo_event_statistics`, sequence$sender, sequence$receiver, sequence$times,
          sequence$weight, memory, window, half_life, measure, statistics, dyads$event,
          dyads$sender, dyads$receiver, threads, progress)
  }
  names(columns) <- statistic_names(if (is.null(statistics)) triad_names else statistics,
                                    half_life)
  history_frame(sequence, dyads, columns)
}

triad_names <- c("OSP", "ISP", "ITP", "OTP")

# The columns' names of `statistics`: with several half-lives, those that
# read tie weights once for each with the half-life as a suffix, the others
# once, in the first half-life's turn.
statistic_names <- function(statistics, half_life) {
  if (length(half_life) < 2L) return(statistics)
  weighted <- statistics %in% weighted_statistics
  labels <- half_life_labels(half_life)
  unlist(lapply(seq_along(half_life), function(k) {
    kept <- if (k == 1L) statistics else statistics[weighted]
    ifelse(kept %in% weighted_statistics, paste0(kept, "_h", labels[k]), kept)
  }))
}

history_frame <- function(events, dyads, columns) {
  time <- events$time[dyads$event]
  names(time) <- NULL
  frame <- c(
    list(event = dyads$event, time = time, sender = dyads$sender, receiver = dyads$receiver,
         observed = same_id(dyads$sender, events$sender[dyads$event]) &
           same_id(dyads$receiver, events$receiver[dyads$event])),
    columns
  )
  new_data_frame(frame)
}
