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
#' own out- and in-set. Double, logical, complex and raw vectors are coerced
#' to integer as [as.integer()] would.
#'
#' @param from Integer vector of node ids: the tail of each edge.
#' @param to Integer vector of node ids: the head of each edge, the same
#'   length as `from`.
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
build_adjacency <- function(from, to) {
  check_same_length(to, from, "to", "from")
  .Call(`_tazbo_build_adjacency`, from, to)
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
#' @param adjacency An adjacency structure as returned by [build_adjacency()].
#' @param sender Integer vector of node ids: the sender of each event.
#' @param receiver Integer vector of node ids: the receiver of each event, the
#'   same length as `sender`.
#' @return An integer matrix with one row per event and the columns `OSP`,
#'   `ISP`, `ITP` and `OTP`.
#' @export
#' @examples
#' adjacency <- build_adjacency(
#'   from = c(1L, 1L, 2L, 3L, 4L, 4L),
#'   to = c(2L, 3L, 3L, 1L, 1L, 2L)
#' )
#' triadic_counts(adjacency, sender = c(1L, 4L, 5L), receiver = c(2L, 3L, 1L))
triadic_counts <- function(adjacency, sender, receiver) {
  check_same_length(receiver, sender, "receiver", "sender")
  .Call(`_tazbo_triadic_counts`, adjacency, sender, receiver)
}

check_same_length <- function(x, y, x_name, y_name, call = sys.call(-1)) {
  if (length(x) != length(y)) {
    message <- sprintf("`%s` must have the same length as `%s`.", x_name, y_name)
    stop(errorCondition(
      message,
      class = c("tazbo_length_mismatch", "tazbo_error"),
      call = call
    ))
  }
  invisible()
}
