#' The statistics of a relational event model over a growing event history
#'
#' Computes, in one pass over the history of each scored event, any set of
#' the statistics a relational event model carries: repetition and
#' reciprocity of the dyad, the activity and popularity of its sender and
#' receiver, how recently they interacted, the participation shifts from the
#' event before, and the four triadic statistics of [triadic_history()]. It
#' takes every argument [triadic_history()] takes, with the same meaning,
#' and `statistics`, the names of the statistics to compute.
#'
#' # Definitions
#'
#' The history \eqn{H_i} of event \eqn{i}, the tie weight \eqn{x(a, b)} and
#' the memories are those of [triadic_history()]: the events strictly before
#' \eqn{t_i}, all of them, those in the window, or all of them decaying.
#' With `measure = "count"` each \eqn{x} below is 1 for a tie present in
#' \eqn{H_i} and 0 otherwise. For the scored dyad \eqn{(s, r)}, with
#' \eqn{h} running over every node, the sender and receiver included:
#'
#' * `inertia` \eqn{= x(s, r)}, `reciprocity` \eqn{= x(r, s)};
#' * `sender_out` \eqn{= \sum_h x(s, h)}{= sum_h x(s, h)}, `sender_in`
#'   \eqn{= \sum_h x(h, s)}{= sum_h x(h, s)}, `receiver_out`
#'   \eqn{= \sum_h x(r, h)}{= sum_h x(r, h)}, `receiver_in`
#'   \eqn{= \sum_h x(h, r)}{= sum_h x(h, r)}: with counts, the numbers of
#'   distinct partners; with weights, the (decayed) weights of the node's
#'   events in that direction, summed in sequence order (they can differ
#'   from a sum of the tie weights in the last bits);
#' * `recency_send`: among the nodes \eqn{s} has sent to in \eqn{H_i},
#'   ordered by the time of \eqn{s}'s latest event to each, 1 / rank of
#'   \eqn{r}, where the rank is 1 plus the number of those nodes with a
#'   strictly later latest event (equal times share the better rank); 0
#'   when \eqn{s} has not sent to \eqn{r}. `recency_receive`: the same among
#'   the nodes that have sent to \eqn{s}, for \eqn{r}. Under decay they read
#'   the events as full memory does; under a window, those in it. They do
#'   not depend on `measure`;
#' * participation shifts, from the previous event \eqn{(a, b)}: the latest
#'   event with a time strictly before \eqn{t_i} (the last in sequence order
#'   among those at that time), whatever the memory; "outside" means
#'   neither \eqn{a} nor \eqn{b}. `AB_BA`: \eqn{s = b} and \eqn{r = a};
#'   `AB_BY`: \eqn{s = b}, \eqn{r} outside; `AB_XA`: \eqn{s} outside,
#'   \eqn{r = a}; `AB_XB`: \eqn{s} outside, \eqn{r = b}; `AB_AY`:
#'   \eqn{s = a}, \eqn{r} outside; `AB_XY`: both outside. Each is 1 or 0,
#'   all 0 for an event with no earlier one; ids are compared as given
#'   (`NA` equal to `NA`);
#' * `OSP`, `ISP`, `ITP`, `OTP`: as in [triadic_history()].
#'
#' # Columns
#'
#' The statistics come in the order asked. With several half-lives, those
#' that read tie weights (the triads, `inertia`, `reciprocity` and the
#' degrees) come once for each half-life in turn, named with the half-life
#' as a suffix as in [triadic_history()], and the others (recency and
#' participation shifts) once, in the first half-life's turn: `statistics =
#' c("inertia", "recency_send", "OTP")` with `half_life = c(2, 14)` gives
#' `inertia_h2`, `recency_send`, `OTP_h2`, `inertia_h14`, `OTP_h14`. The
#' statistics that read tie weights are integers for counts and doubles for
#' weights; recency is double, and participation shifts are integers.
#'
#' The argument is called `measure` here, where [triadic_history()] calls it
#' `statistic`, so that it does not read like `statistics`.
#'
#' @inheritParams triadic_history
#' @param statistics The statistics to compute: distinct names among
#'   `"inertia"`, `"reciprocity"`, `"sender_out"`, `"sender_in"`,
#'   `"receiver_out"`, `"receiver_in"`, `"recency_send"`,
#'   `"recency_receive"`, `"AB_BA"`, `"AB_BY"`, `"AB_XA"`, `"AB_XB"`,
#'   `"AB_AY"`, `"AB_XY"`, `"OSP"`, `"ISP"`, `"ITP"` and `"OTP"`, in any
#'   order.
#' @param measure `"count"` or `"weight"`: whether ties count as present or
#'   weigh their (decayed) event weights; `NULL` for counts under full and
#'   window memory and weights under decay.
#' @return A data frame with the columns `event`, `time`, `sender`,
#'   `receiver` and `observed` of [triadic_history()], then the statistics
#'   (see the section on columns).
#' @seealso [triadic_history()], which gives the four triads alone.
#' @export
#' @examples
#' # Each message with five receivers it did not go to, and a standard
#' # model: repetition, reciprocity, activity, popularity and closure.
#' set.seed(1)
#' stats <- event_statistics(team_events$sender, team_events$receiver,
#'                           team_events$day, memory = "window", window = 30,
#'                           statistics = c("inertia", "reciprocity",
#'                                          "sender_out", "receiver_in", "OTP"),
#'                           controls = 5)
#' head(stats)
#' if (requireNamespace("survival", quietly = TRUE)) {
#'   library(survival)
#'   clogit(observed ~ inertia + reciprocity + receiver_in + OTP + strata(event),
#'          data = stats)
#' }
#'
#' # Decayed weights with two half-lives, recency and a participation shift.
#' tail(event_statistics(team_events$sender, team_events$receiver,
#'                       team_events$day, memory = "decay", half_life = c(2, 14),
#'                       statistics = c("inertia", "recency_send", "AB_BA")), 3)
event_statistics <- function(sender, receiver, time, weight = NULL,
                             memory = c("full", "window", "decay"),
                             window = NULL, half_life = NULL,
                             statistics = c("OSP", "ISP", "ITP", "OTP"), measure = NULL,
                             candidates = NULL, controls = NULL,
                             sample = c("receiver", "dyad"), actors = NULL,
                             events = NULL, n_events = NULL,
                             threads = tazbo_threads()) {
  call <- sys.call()
  check_supplied(missing(sender), "sender", call)
  statistics <- check_statistics(statistics, call)
  sequence <- history_events(sender, receiver, time, weight, missing(receiver),
                             missing(time), call)
  score_dyads(sequence, memory, window, half_life, measure, "measure", statistics,
              candidates, controls, !missing(sample), sample, actors, events, n_events,
              threads, environment(), call)
}

# The names event_statistics() knows, in the order of the documentation,
# and those of them that read tie weights.
statistic_choices <- c("inertia", "reciprocity", "sender_out", "sender_in", "receiver_out",
                       "receiver_in", "recency_send", "recency_receive", "AB_BA", "AB_BY",
                       "AB_XA", "AB_XB", "AB_AY", "AB_XY", "OSP", "ISP", "ITP", "OTP")
weighted_statistics <- c("inertia", "reciprocity", "sender_out", "sender_in",
                         "receiver_out", "receiver_in", "OSP", "ISP", "ITP", "OTP")

check_statistics <- function(statistics, call) {
  if (!is.character(statistics) || length(statistics) == 0L || anyNA(statistics)) {
    abort_tazbo(sprintf("`statistics` must be a character vector of statistic names, not %s.",
                        describe_value(statistics)),
                "tazbo_invalid_argument", call)
  }
  unknown <- setdiff(statistics, statistic_choices)
  if (length(unknown) > 0L) {
    abort_tazbo(sprintf("`statistics` holds %s, which %s not a statistic; choose among %s.",
                        and_list(unknown, '"'),
                        if (length(unknown) == 1L) "is" else "are",
                        and_list(statistic_choices, '"')),
                "tazbo_invalid_argument", call)
  }
  repeated <- unique(statistics[duplicated(statistics)])
  if (length(repeated) > 0L) {
    abort_tazbo(sprintf("`statistics` must name each statistic once; %s %s repeated.",
                        and_list(repeated, '"'),
                        if (length(repeated) == 1L) "is" else "are"),
                "tazbo_invalid_argument", call)
  }
  statistics
}
