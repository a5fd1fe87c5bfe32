#' Sample non-events for a relational event model
#'
#' Draws the candidate table of a relational event model: for each scored
#' event its own dyad, followed by `controls` dyads that could have happened
#' instead and did not, drawn at random from the event's risk set. The
#' result is what [triadic_history()] takes as `candidates`; its
#' `controls` argument calls this function directly.
#'
#' # Risk sets
#'
#' The actors are `actors` or, by default, every distinct id that occurs as
#' a sender or receiver in the sequence, `NA` included when it occurs. They
#' are sorted (`NA` last), so that the draw does not depend on the order in
#' which ids first appear or are listed.
#'
#' * `sample = "receiver"`: the event's sender stays, and `controls`
#'   distinct receivers are drawn uniformly from the actors other than the
#'   sender and the event's own receiver. This suits models of whom a
#'   sender chooses.
#' * `sample = "dyad"`: `controls` distinct dyads \eqn{(a, b)} are drawn
#'   uniformly from the pairs of actors with \eqn{a \ne b}{a != b}, the
#'   event's own dyad left out. This suits models of who acts toward whom.
#'
#' A sender or receiver that is not among `actors` simply has nothing to
#' leave out. An event whose risk set holds fewer than `controls` dyads is
#' an error that names it.
#'
#' # Self-loops
#'
#' Controls are never self-loops, so an event from a node to itself is
#' compared with dyads of another kind, which says little about it. When
#' controls are drawn and some scored events are self-loops, a warning of
#' class `tazbo_self_loops` (and `tazbo_warning`) says how many, once per
#' call. Drop them before drawing, as in
#' `events[events$sender != events$receiver, ]` for a data frame `events`.
#'
#' # Events
#'
#' By default every event is scored. `events` gives the positions of the
#' events to score; `n_events` asks for that many events drawn at random
#' without replacement. Either way the events are scored in increasing
#' order, and each keeps the whole sequence before it as its history in
#' [triadic_history()].
#'
#' The two are separate arguments on purpose: one argument meaning a count
#' when it has length one and positions otherwise would be ambiguous, since
#' `events = 5` could then mean five random events or the fifth event.
#'
#' # Random numbers
#'
#' Everything is drawn with R's random number generator, so `set.seed()`
#' makes the table reproducible: the same on every platform and whatever
#' the number of threads. The events come first, with `sample.int()` (for
#' `n_events` only); then the controls of the scored events, one event
#' after the other in increasing order.
#'
#' The controls of an event are the first `controls` places of a shuffle
#' of its risk set (a partial Fisher-Yates shuffle). Its n dyads are
#' numbered from 0 in the order of the actors: for receivers, the actors
#' left after the sender and the event's receiver are taken out; for
#' dyads, the pairs (a, b) of distinct actors, in the order of a and then
#' of b, the event's own dyad taken out. Draw i, from 0 to `controls` - 1, takes
#' a number j uniformly from i to n - 1 and swaps the numbers at places i
#' and j of the list 0, ..., n - 1; the control is the dyad whose number is
#' then at place i. Every ordered set of `controls` distinct dyads has the
#' same chance, and each control costs one draw, however close `controls`
#' comes to the size of the risk set.
#'
#' That j is i plus a number uniform from 0 to n' - 1, n' = n - i, made as
#' R makes its own of groups of 16 random bits, each `floor(65536 * u)` for the next
#' number u of the generator: c groups, the fewest that reach n'
#' (\eqn{2^{16c} \ge n'}{2^(16c) >= n'}), read as one number v with the
#' first group most significant. The number is
#' \eqn{\lfloor v n' / 2^{16c} \rfloor}{floor(v n' / 2^(16c))}, unless
#' \eqn{v n' \bmod 2^{16c}}{v n' mod 2^(16c)} is less than
#' \eqn{2^{16c} \bmod n'}{2^(16c) mod n'}, when v is drawn again (Lemire's
#' method); every number then has exactly the same chance. Unlike
#' `sample.int()`, the controls do not depend on `RNGkind()`'s
#' `sample.kind`.
#'
#' # Long calls
#'
#' The draw can be interrupted (Ctrl-C, or Esc in a GUI) within a fraction
#' of a second. In interactive sessions a draw that runs for more than a
#' couple of seconds shows a progress bar of the rows drawn (when the cli
#' package is installed); the option `tazbo.progress` (`TRUE` or `FALSE`)
#' turns it on or off anywhere.
#'
#' # Result
#'
#' A data frame with one row per dyad and the columns
#'
#' * `event`: the position of the event in the sequence (integer), which is
#'   the stratum of a conditional logistic regression;
#' * `sender`, `receiver`: the dyad (integer ids);
#' * `observed`: `TRUE` for the event's own dyad, `FALSE` for its controls.
#'
#' The rows are grouped by event in increasing order, each event's own dyad
#' first, then its controls in the order drawn.
#'
#' # Errors
#'
#' Every size the arguments imply is checked before anything of that size
#' is allocated: the risk sets first, then the rows of the table, which
#' must number at most 2147483647. Errors have the class `tazbo_error` as
#' well as one of `tazbo_missing_argument`, `tazbo_length_mismatch`,
#' `tazbo_invalid_ids` (ids of events or `actors`), `tazbo_invalid_events`
#' (an event table of the wrong shape, an object that is no table, or more
#' than 2147483647 events) or `tazbo_invalid_argument`, for example:
#'
#' * "`controls` must be a whole number of at least 0, not 2.5."
#' * "`actors` must hold distinct ids; element 3 (2) repeats element 1."
#' * "`events` must hold event positions from 1 to 10; element 2 is 11."
#' * "`n_events` must not be supplied with `events`."
#' * "`controls` is 5, but event 3 has only 4 possible receivers."
#' * "`controls` is 1000000000, so the 5 scored events would take
#'   5000000005 rows, more than the 2147483647 one call can hold; draw fewer
#'   controls, or fewer events at a time with `events` or `n_events`."
#'
#' @param sender Node ids: the sender of each event. Or a matrix or data
#'   frame of events, without `receiver`, with columns named `sender` and
#'   `receiver` (or `from` and `to`) or exactly two columns; other columns,
#'   such as a time, are ignored.
#' @param receiver Node ids: the receiver of each event, the same length as
#'   `sender`.
#' @param controls The number of non-events to draw for each scored event,
#'   a whole number of at least 0.
#' @param sample `"receiver"` to draw other receivers for the event's
#'   sender, or `"dyad"` to draw other dyads of two distinct actors.
#' @param actors `NULL`, or the distinct node ids the non-events are drawn
#'   from.
#' @param events `NULL`, or the distinct positions of the events to score.
#' @param n_events `NULL`, or the number of events to score, drawn at
#'   random.
#' @return A data frame with the columns `event`, `sender`, `receiver` and
#'   `observed` (see the section on the result).
#' @seealso [triadic_history()], which scores the table.
#' @export
#' @examples
#' set.seed(1)
#' # Each message with three receivers its sender did not write to.
#' candidates <- sample_candidates(team_events, controls = 3)
#' head(candidates, 8)
#'
#' # Ten messages drawn at random, each with two other dyads.
#' sample_candidates(team_events, controls = 2, sample = "dyad", n_events = 10)
#'
#' # The last three messages only, with receivers among actors 1 to 8.
#' last <- nrow(team_events) - 2:0
#' sample_candidates(team_events, controls = 2, actors = 1:8, events = last)
#'
#' # The table is scored as it stands.
#' events <- data.frame(sender = team_events$sender,
#'                      receiver = team_events$receiver,
#'                      time = team_events$day)
#' head(triadic_history(events, candidates = candidates))
#'
#' # More controls than an event's risk set holds are refused.
#' try(sample_candidates(c(1, 2), c(2, 3), controls = 2))
sample_candidates <- function(sender, receiver, controls, sample = c("receiver", "dyad"),
                              actors = NULL, events = NULL, n_events = NULL) {
  call <- sys.call()
  check_supplied(missing(sender), "sender", call)
  ids <- id_pair(sender, receiver, c("sender", "receiver"), "event table",
                 "tazbo_invalid_events", call, alternative = c("from", "to"))
  check_sequence_length(length(ids[[1]]), "`sender`", call)
  check_supplied(missing(controls), "controls", call)
  plan <- sampling_plan(controls, sample, actors, events, n_events, length(ids[[1]]), call)
  new_data_frame(draw_candidates(ids[[1]], ids[[2]], plan, call))
}

# The dyads to score under `plan`: the scored events in increasing order,
# each with its own dyad and then its controls. The events are drawn first,
# with sample.int(), then the controls, in compiled code with the same
# generator; every size is checked before anything is drawn.
draw_candidates <- function(sender, receiver, plan, call) {
  scored <- if (!is.null(plan$events)) {
    sort(plan$events)
  } else if (!is.null(plan$n_events)) {
    sort(sample.int(plan$n, plan$n_events))
  } else {
    seq_len(plan$n)
  }
  own_sender <- sender[scored]
  own_receiver <- receiver[scored]
  k <- if (is.null(plan$controls)) 0 else plan$controls
  if (k == 0) {
    return(list(event = scored, sender = own_sender, receiver = own_receiver,
                observed = rep(TRUE, length(scored))))
  }
  check_risk_sets(sender, receiver, own_sender, own_receiver, plan, k, scored, call)
  check_row_count(k, length(scored), call)
  table <- draw_controls(sender, receiver, scored, plan$actors, k, plan$sample)
  warn_self_loops(own_sender, own_receiver, call)
  table
}

# Refuses `k` controls when the risk set of a scored event holds fewer, the
# first such event named. With m actors every risk set holds at least
# m - 2 receivers, or m(m - 1) - 1 dyads, so the sizes of single risk sets
# are worked out only when m is smaller than that needs; and the actors of
# the sequence are counted only as far as needed.
check_risk_sets <- function(sender, receiver, own_sender, own_receiver, plan, k, scored,
                            call) {
  dyads <- plan$sample == "dyad"
  fewest <- if (dyads) ceiling((1 + sqrt(4 * k + 5)) / 2) else k + 2
  # More than 2^26 actors make dyad numbers inexact in a double; a sequence
  # of half as many events may have them.
  most <- 67108864
  m <- if (!is.null(plan$actors)) {
    length(plan$actors)
  } else {
    count_ids(sender, receiver, if (dyads && 2 * length(sender) > most) Inf else fewest)
  }
  if (dyads && m > most) {
    abort_tazbo(sprintf("`sample = \"dyad\"` can draw from at most %d actors, not %.0f.", most, m),
                "tazbo_invalid_argument", call)
  }
  if (m >= fewest) return(invisible())
  # Every id of the sequence is an actor unless `actors` says otherwise.
  is_sender <- is.null(plan$actors) | own_sender %in% plan$actors
  is_receiver <- is.null(plan$actors) | own_receiver %in% plan$actors
  distinct <- !same_id(own_sender, own_receiver)
  size <- if (dyads) {
    m * (m - 1) - (is_sender & is_receiver & distinct)
  } else {
    m - is_sender - (is_receiver & distinct)
  }
  short <- which(size < k)
  if (length(short) == 0L) return(invisible())
  first <- short[[1]]
  available <- size[[first]]
  has <- if (available == 0) {
    sprintf("no possible %ss", plan$sample)
  } else {
    sprintf("only %.0f possible %s%s", available, plan$sample, if (available == 1) "" else "s")
  }
  message <- sprintf("`controls` is %.0f, but event %d has %s.", k, scored[[first]], has)
  abort_tazbo(message, "tazbo_invalid_argument", call)
}

# The number of distinct ids among `sender` and `receiver`, or, when there
# are more than `enough`, a number of at least `enough`: the ids are
# counted on longer and longer stretches from the start.
count_ids <- function(sender, receiver, enough) {
  n <- length(sender)
  stretch <- 1024
  repeat {
    ids <- if (stretch >= n) c(sender, receiver) else c(sender[seq_len(stretch)], receiver[seq_len(stretch)])
    found <- length(unique(ids))
    if (found >= enough || stretch >= n) return(found)
    stretch <- stretch * 8
  }
}

# Refuses a table of more rows than one call can hold, the routines' limit
# of 2^31 - 1, before anything of its size is made.
check_row_count <- function(k, events, call) {
  rows <- (k + 1) * events
  if (rows <= .Machine$integer.max) return(invisible())
  message <- sprintf(
    paste0("`controls` is %.0f, so the %d scored events would take %.0f rows, more than the",
           " 2147483647 one call can hold; draw fewer controls, or fewer events at a time",
           " with `events` or `n_events`."),
    k, events, rows
  )
  abort_tazbo(message, "tazbo_invalid_argument", call)
}

# The candidate table of the `scored` events of the sequence: each event's
# own dyad, then `k` controls from its risk set among `actors` (NULL for
# every id of the sequence), drawn in the order of the events with R's
# generator (see ?sample_candidates). The progress bar, when shown, closes
# when this function returns.
draw_controls <- function(sender, receiver, scored, actors, k, sample) {
  .Call(`_tazbo_draw_controls`, sender, receiver, scored, actors, k, sample,
        progress_reporter("Drawing controls", environment()))
}

# Controls are never self-loops, so a scored event that is one is compared
# with dyads of another kind: said once per call, with the count.
warn_self_loops <- function(sender, receiver, call) {
  loops <- sum(same_id(sender, receiver))
  if (loops == 0L) return(invisible())
  message <- sprintf(
    paste0("%d of the %d scored events %s, but the controls drawn for %s never are; drop %s",
           " first with `events[events$sender != events$receiver, ]`."),
    loops, length(sender), if (loops == 1L) "is a self-loop" else "are self-loops",
    if (loops == 1L) "it" else "them", if (loops == 1L) "it" else "them"
  )
  warning(warningCondition(message, class = c("tazbo_self_loops", "tazbo_warning"), call = call))
}
