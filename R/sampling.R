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
#' Everything is drawn with R's random number generator (`sample.int()`),
#' the events first and then the controls, so `set.seed()` makes the table
#' reproducible, and a seed gives the same table on every platform.
#'
#' For each event, `controls` values are drawn with replacement, and those
#' repeating an earlier value of the same event are drawn again until none
#' does; by symmetry this gives every set of `controls` distinct dyads, in
#' every order, the same chance, and the draw stays fast for millions of
#' events and actors. Events whose risk set holds fewer than twice
#' `controls` dyads, where repeats would be many, are drawn one at a time
#' without replacement instead.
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
# then the controls, all with R's generator.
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
  actors <- plan$actors
  if (is.null(actors)) actors <- unique(c(sender, receiver))
  actors <- sort(actors, na.last = TRUE)
  from <- match(own_sender, actors)
  to <- match(own_receiver, actors)
  controls <- if (plan$sample == "receiver") {
    draw_receivers(actors, own_sender, from, to, scored, k, call)
  } else {
    draw_dyads(actors, from, to, scored, k, call)
  }
  warn_self_loops(own_sender, own_receiver, call)
  # One column per event: its own dyad on top, then its controls.
  interleave <- function(own, drawn) c(rbind(own, matrix(drawn, nrow = k)))
  list(event = rep(scored, each = k + 1),
       sender = interleave(own_sender, controls$sender),
       receiver = interleave(own_receiver, controls$receiver),
       observed = rep(c(TRUE, rep(FALSE, k)), length(scored)))
}

# `k` receivers for each event's sender `sender`, drawn from `actors`
# without the sender and the event's receiver. `from` and `to` are their
# positions in `actors` (NA when they are not actors); `scored` are the
# event positions, for errors. Returns the dyads event by event, `k` for
# each.
draw_receivers <- function(actors, sender, from, to, scored, k, call) {
  to[!is.na(to) & !is.na(from) & to == from] <- NA
  size <- length(actors) - (!is.na(from)) - (!is.na(to))
  check_draw_sizes(size, k, scored, "receiver", call)
  # Rank v of the risk set is the actor at position v, moved past each left
  # out position at or before it, the lower one first.
  left_out <- cbind(from, to)
  left_out[is.na(left_out)] <- Inf
  low <- rep(pmin(left_out[, 1], left_out[, 2]), each = k)
  high <- rep(pmax(left_out[, 1], left_out[, 2]), each = k)
  rank <- draw_distinct(size, k)
  position <- rank + (rank >= low)
  position <- position + (position >= high)
  list(sender = rep(sender, each = k), receiver = actors[position])
}

# `k` dyads (a, b) of distinct actors for each event, its own dyad left out.
# Dyad number d, from 0 to m(m - 1) - 1 for m actors, is (a, b) with a the
# actor at position d %/% (m - 1) (counted from 0) and b the one at
# d %% (m - 1), moved past a. The numbers are doubles, since m(m - 1)
# exceeds the integer range for large m.
draw_dyads <- function(actors, from, to, scored, k, call) {
  m <- as.double(length(actors))
  if (m * (m - 1) > 2^52) {
    abort_tazbo(sprintf("`sample = \"dyad\"` can draw from at most 67108864 actors, not %.0f.", m),
                "tazbo_invalid_argument", call)
  }
  own <- !is.na(from) & !is.na(to) & from != to
  a <- from[own] - 1
  b <- to[own] - 1
  # The own dyad's number, Inf when it is not among the dyads.
  own_number <- rep(Inf, length(from))
  own_number[own] <- a * (m - 1) + b - (b > a)
  size <- m * (m - 1) - own
  check_draw_sizes(size, k, scored, "dyad", call)
  # Rank v of the risk set is dyad number v - 1, or v past the own dyad.
  rank <- draw_distinct(size, k)
  number <- rank - (rank <= rep(own_number, each = k))
  first <- number %/% (m - 1)
  second <- number - first * (m - 1)
  second <- second + (second >= first)
  list(sender = actors[first + 1], receiver = actors[second + 1])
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

# Refuses `k` controls before anything of their size is made: when an
# event's risk set (of `size` dyads, `what` being "receiver" or "dyad")
# holds fewer, or when the table of the `scored` events would have more
# rows than one call can hold, the routines' limit of 2^31 - 1.
check_draw_sizes <- function(size, k, scored, what, call) {
  short <- which(size < k)
  if (length(short) > 0L) {
    first <- short[[1]]
    available <- size[[first]]
    has <- if (available == 0) {
      sprintf("no possible %ss", what)
    } else {
      sprintf("only %.0f possible %s%s", available, what, if (available == 1) "" else "s")
    }
    message <- sprintf("`controls` is %.0f, but event %d has %s.", k, scored[[first]], has)
    abort_tazbo(message, "tazbo_invalid_argument", call)
  }
  rows <- (k + 1) * length(scored)
  if (rows > .Machine$integer.max) {
    message <- sprintf(
      paste0("`controls` is %.0f, so the %d scored events would take %.0f rows, more than the",
             " 2147483647 one call can hold; draw fewer controls, or fewer events at a time",
             " with `events` or `n_events`."),
      k, length(scored), rows
    )
    abort_tazbo(message, "tazbo_invalid_argument", call)
  }
  invisible()
}

# For each of the events, `k` distinct whole numbers from 1 to its `size`,
# in random order, event by event. Where `k` is more than half the size,
# repeats would be drawn again over many rounds, so sample.int() draws
# those events one at a time without replacement.
draw_distinct <- function(size, k) {
  dense <- 2 * k > size
  if (!any(dense)) return(redraw_repeats(size, k))
  value <- double(length(size) * k)
  slots <- matrix(seq_along(value), nrow = k)
  value[slots[, dense]] <- unlist(lapply(size[dense], sample.int, size = k))
  if (!all(dense)) value[slots[, !dense]] <- redraw_repeats(size[!dense], k)
  value
}

# As draw_distinct(), for every event at once: all values are drawn from 1
# to the largest size; a value above its event's size, or equal to an
# earlier value of its event, is drawn again, and only the events that had
# one are looked at in the next round. By symmetry every k-subset, in every
# order, is equally likely.
redraw_repeats <- function(size, k) {
  count <- length(size)
  if (count == 0L) return(double(0))
  top <- max(size)
  limit <- rep(size, each = k)
  value <- sample.int(top, count * k, replace = TRUE)
  rows <- seq_along(value)
  repeat {
    bad <- value[rows] > limit[rows] | repeats_in_groups(value[rows], k)
    if (!any(bad)) break
    again <- rows[bad]
    value[again] <- sample.int(top, length(again), replace = TRUE)
    redo <- unique((again - 1) %/% k)
    rows <- rep(redo * k, each = k) + seq_len(k)
  }
  value
}

# Whether each value repeats an earlier one of its group, the groups being
# runs of `k` values. A stable sort by group and value puts each value's
# first occurrence ahead of its repeats, and leaves every group in its place.
repeats_in_groups <- function(value, k) {
  if (k == 1) return(logical(length(value)))
  group <- rep(seq_len(length(value) %/% k), each = k)
  order <- order(group, value, method = "radix")
  sorted <- matrix(value[order], nrow = k)
  repeated <- logical(length(value))
  repeated[order] <- rbind(FALSE, sorted[-1L, , drop = FALSE] == sorted[-k, , drop = FALSE])
  repeated
}
