#' @details
#' tazbo computes the triadic statistics of relational event models: for
#' each event of a sequence, a sender acting toward a receiver, how the two
#' are already tied through third nodes in a directed network of past
#' events. It counts them in one fixed network, or computes them for each
#' event of a time-ordered sequence in the network of the events before it,
#' draws the non-events (controls) a conditional logistic regression
#' compares each event with, and runs its core on several threads.
#'
#' # Functions
#'
#' * [build_adjacency()] turns an edge list (two vectors, or a matrix or data
#'   frame of edges) into every node's sorted sets of out- and
#'   in-neighbours.
#' * [triadic_counts()] counts for each event (two vectors, or a matrix or
#'   data frame of events) the shared out-partners (`OSP`), shared
#'   in-partners (`ISP`), incoming two-paths (`ITP`) and outgoing two-paths
#'   (`OTP`) of its sender and receiver in that structure.
#' * [triadic_history()] computes the same statistics for each event of a
#'   time-ordered sequence (numbers, dates or date-times) in the network of
#'   the events before it: with full memory, in a sliding `window`, or with
#'   ties decaying over one or more half-lives (`half_life`, which with
#'   date-times may be given as `"30 days"`); as counts of third nodes or
#'   as sums of (decayed) event weights; for each event's own dyad, for a
#'   table of candidate dyads, or for the event and `controls` drawn for it.
#'   The result is a data frame with an `observed` column and the event as
#'   the stratum, ready for `survival::clogit()`.
#' * [event_statistics()] computes, in the same pass, any set of the
#'   statistics of a standard relational event model beside the triads:
#'   inertia and reciprocity, the activity and popularity of sender and
#'   receiver, recency ranks and participation shifts.
#' * [sample_candidates()] draws, for each event, non-events (controls) from
#'   its risk set, other receivers for its sender or other dyads, with R's
#'   random number generator, so that `set.seed()` reproduces them: the
#'   table of candidate dyads a relational event model is fitted on.
#'   `triadic_history(controls = )` draws and scores them in one call.
#' * [tazbo_threads()] and [set_tazbo_threads()] read and set how many
#'   threads the statistics are computed on: by default half the cores the
#'   process may use. Results are the same, to the last bit, for every
#'   number of threads.
#'
#' Long calls can be interrupted and show a progress bar in interactive
#' sessions (option `tazbo.progress`).
#'
#' Node ids are integers, and any integer, `NA` included, is an id. Doubles
#' holding whole numbers are accepted as ids; other inputs are refused with
#' errors of class `tazbo_error` that name the argument.
#'
#' # Example data and getting started
#'
#' [team_events] is a simulated sequence of 600 messages among 24
#' colleagues in three teams. `vignette("tazbo")` walks through it: the
#' network of the first month, the triads of the second, what each count
#' means, and how often messages close two-paths over time. A shorter tour
#' is `demo("triads", package = "tazbo")`.
#'
#' @examples
#' first_month <- team_events[team_events$day < 30, ]
#' second_month <- team_events[team_events$day >= 30, ]
#' adjacency <- build_adjacency(first_month$sender, first_month$receiver)
#' head(triadic_counts(adjacency, second_month))
"_PACKAGE"

#' @useDynLib tazbo, .registration = TRUE
#' @importFrom Rcpp evalCpp
NULL
