#' @details
#' tazbo computes the triadic statistics of relational event models: for
#' each event of a sequence, a sender acting toward a receiver, how the two
#' are already tied through third nodes in a directed network of past
#' events.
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
#'   time-ordered sequence in the network of the events before it, under
#'   full memory, a sliding window or exponential decay, as counts or as
#'   weights, for the event's own dyad or any candidate dyads.
#' * [sample_candidates()] draws, for each event, non-events (controls) from
#'   its risk set, the table of candidate dyads a relational event model is
#'   fitted on; `triadic_history(controls = )` draws and scores them in one
#'   call.
#' * [tazbo_threads()] and [set_tazbo_threads()] read and set how many
#'   threads the statistics are computed on; results do not depend on it.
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
