#' Build the adjacency structure of a directed network
#'
#' Turns a directed edge list into, for every node, the sorted and
#' duplicate-free sets of the nodes it points to and of the nodes that point
#' to it.
#'
#' Node ids are integers; any integer value is a valid id, `NA` and negative
#' values included. Nodes are numbered in order of first appearance (the
#' tail of an edge before its head), and both lists of the result follow
#' that order. Parallel edges count once; a self-loop puts the node into its
#' own out- and in-set.
#'
#' # Node ids
#'
#' Integer vectors are used as they are, without a copy, whatever their
#' attributes. Double vectors are accepted when every value is a whole number
#' between -2147483647 and 2147483647 or `NA` (`NaN` reads as `NA`), and a
#' logical vector when it holds only `NA`. Anything else is refused with an
#' error of class `tazbo_invalid_ids` that names the argument: character
#' vectors, factors (their codes are rarely the ids meant; convert with
#' `as.integer(as.character(x))` when the labels are numbers), lists, `NULL`,
#' logical vectors holding `TRUE` or `FALSE`, complex and raw vectors, and
#' doubles with a fraction, an infinity or a value outside the integer range,
#' in which case the error gives the first such element.
#'
#' # Edge tables
#'
#' `from` may also be a matrix or data frame of edges, with `to` left out. If
#' it has columns named `from` and `to`, those are used and any other columns
#' are ignored; otherwise it must have exactly two columns, the tails and
#' then the heads. A table with only one of the two names, with a number of
#' columns other than two and neither name, or given together with `to`, is
#' refused with an error of class `tazbo_invalid_edges`, and so is an object
#' that is neither a vector nor a table, such as a graph object. Its id
#' columns are checked as above.
#'
#' # Errors
#'
#' Every error raised here has the class `tazbo_error` as well as one of
#' `tazbo_missing_argument` (an argument is absent), `tazbo_length_mismatch`
#' (`from` and `to` differ in length), `tazbo_invalid_ids` or
#' `tazbo_invalid_edges`. Messages name the argument, or the column of an
#' edge table, and say what was expected, for example:
#'
#' * "`to` is absent but must be supplied."
#' * "`to` must be an integer vector, not a character vector."
#' * "`from` must hold whole numbers; element 3 is 1.5."
#' * "Column `to` of the edge table must be an integer vector, not a factor."
#' * "Column 2 of the edge table must hold whole numbers between
#'   -2147483647 and 2147483647; element 5 is 3e+09."
#'
#' Vectors of 2^31 or more elements are refused by the compiled routine with
#' an error of class `std::length_error`.
#'
#' @param from Node ids (see the section on node ids): the tail of each edge.
#'   Or a matrix or data frame of edges, without `to` (see the section on edge
#'   tables).
#' @param to Node ids: the head of each edge, the same length as `from`.
#' @return A list with elements `out` and `in`. Each is a list with one
#'   integer vector per node, named by the node's id written in decimal (its
#'   key): the ids of the node's out-neighbours (for `out`) or in-neighbours
#'   (for `in`), in ascending order. Both lists carry the same names.
#' @seealso [triadic_counts()], which reads this structure.
#' @export
#' @examples
#' adjacency <- build_adjacency(
#'   from = c(5L, 7L, 5L, 9L, 7L),
#'   to = c(7L, 5L, 7L, 9L, -1L)
#' )
#' str(adjacency)
#'
#' # The same network from a data frame of edges; doubles holding whole
#' # numbers are ids too.
#' edges <- data.frame(from = c(5, 7, 5, 9, 7), to = c(7, 5, 7, 9, -1))
#' identical(build_adjacency(edges), adjacency)
#'
#' # Columns are taken by position when they are not named `from` and `to`.
#' build_adjacency(cbind(c(1L, 2L), c(2L, 3L)))$out
#'
#' # Ids that are not whole numbers are refused.
#' try(build_adjacency(c(1, 2.5), c(2, 3)))
build_adjacency <- function(from, to) {
  call <- sys.call()
  check_supplied(missing(from), "from", call)
  edges <- id_pair(from, to, c("from", "to"), "edge table",
                   "tazbo_invalid_edges", call)
  .Call(`_tazbo_build_adjacency_interruptible`, edges[[1]], edges[[2]],
        progress_reporter("Building the adjacency structure", environment()))
}

#' Count the triads of a sequence of events
#'
#' For each event, a sender acting toward a receiver, counts the third nodes
#' that tie the two in a network given by [build_adjacency()]:
#'
#' * `OSP`, shared out-partners: nodes that both sender and receiver point to;
#' * `ISP`, shared in-partners: nodes that point to both;
#' * `ITP`, incoming two-paths: nodes on a path receiver -> node -> sender;
#' * `OTP`, outgoing two-paths: nodes on a path sender -> node -> receiver.
#'
#' A node that does not occur in the network has no neighbours, so its
#' events count zero. The sender or receiver itself is counted where it lies
#' in both sets (through self-loops or mutual edges).
#'
#' Senders and receivers are node ids as [build_adjacency()] accepts them
#' (see its section on node ids), checked the same way.
#'
#' # Event tables
#'
#' `sender` may also be a matrix or data frame of events, with `receiver`
#' left out. If it has columns named `sender` and `receiver`, or else `from`
#' and `to` (as igraph's `as_data_frame(graph, "edges")` has them), those are
#' used and any other columns (a time, say) are ignored; otherwise it must
#' have exactly two columns, the senders and then the receivers. A table with
#' only one of the two names, with a number of columns other than two and
#' neither name, or given together with `receiver`, is refused with an error
#' of class `tazbo_invalid_events`, and so is an object that is neither a
#' vector nor a table, such as a graph object.
#'
#' # Errors
#'
#' Every error raised here has the class `tazbo_error` as well as one of
#' `tazbo_missing_argument`, `tazbo_length_mismatch` (`sender` and
#' `receiver` differ in length), `tazbo_invalid_ids` or
#' `tazbo_invalid_events`, with messages worded as those of
#' [build_adjacency()] ("Column `receiver` of the event table must be an
#' integer vector, not a character vector."), or `tazbo_invalid_argument`
#' for `threads`. `adjacency` is read by the compiled routine, which reports
#' a malformed structure with an error of its own.
#'
#' # Long calls
#'
#' [build_adjacency()] and `triadic_counts()` can be interrupted (Ctrl-C, or
#' Esc in a GUI) within a fraction of a second, leaving nothing behind. In
#' interactive sessions a call that runs for more than a couple of seconds
#' shows a progress bar (when the cli package is installed); the option
#' `tazbo.progress` (`TRUE` or `FALSE`) turns it on or off anywhere.
#'
#' @param adjacency An adjacency structure as returned by [build_adjacency()].
#' @param sender Node ids: the sender of each event. Or a matrix or data frame
#'   of events, without `receiver` (see the section on event tables).
#' @param receiver Node ids: the receiver of each event, the same length as
#'   `sender`.
#' @param threads How many threads count the events: see [tazbo_threads()].
#'   More threads than the machine has cores are capped to that number; the
#'   counts are the same for every number of threads.
#' @return An integer matrix with one row per event and the columns `OSP`,
#'   `ISP`, `ITP` and `OTP`.
#' @export
#' @examples
#' adjacency <- build_adjacency(
#'   from = c(1L, 1L, 2L, 3L, 4L, 4L),
#'   to = c(2L, 3L, 3L, 1L, 1L, 2L)
#' )
#' triadic_counts(adjacency, sender = c(1L, 4L, 5L), receiver = c(2L, 3L, 1L))
#'
#' # The same events as a data frame; the column `day` is ignored.
#' events <- data.frame(day = 1:3, sender = c(1, 4, 5), receiver = c(2, 3, 1))
#' triadic_counts(adjacency, events)
triadic_counts <- function(adjacency, sender, receiver,
                           threads = tazbo_threads()) {
  call <- sys.call()
  check_supplied(missing(adjacency), "adjacency", call)
  check_supplied(missing(sender), "sender", call)
  events <- id_pair(sender, receiver, c("sender", "receiver"), "event table",
                    "tazbo_invalid_events", call, alternative = c("from", "to"))
  threads <- check_threads(threads, "`threads`", call)
  .Call(`_tazbo_triadic_counts_interruptible`, adjacency, events[[1]], events[[2]],
        threads, progress_reporter("Counting triads", environment()))
}
