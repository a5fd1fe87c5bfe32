# Pure-R reference: neighbour sets by set operations, counts by intersections.
reference_adjacency <- function(from, to) {
  ids <- unique(as.vector(rbind(from, to)))
  keys <- as.character(ids)
  keys[is.na(ids)] <- "-2147483648"
  neighbours <- function(id, side, other) {
    sort(unique(other[side %in% id]), na.last = FALSE)
  }
  out <- lapply(ids, neighbours, side = from, other = to)
  inn <- lapply(ids, neighbours, side = to, other = from)
  list(out = structure(out, names = keys), `in` = structure(inn, names = keys))
}

reference_counts <- function(from, to, sender, receiver) {
  ids <- unique(as.vector(rbind(from, to)))
  set_of <- function(id, side, other) unique(other[side %in% id])
  counts <- vapply(seq_along(sender), function(k) {
    s <- sender[k]
    r <- receiver[k]
    c(OSP = length(intersect(set_of(s, from, to), set_of(r, from, to))),
      ISP = length(intersect(set_of(s, to, from), set_of(r, to, from))),
      ITP = length(intersect(set_of(s, to, from), set_of(r, from, to))),
      OTP = length(intersect(set_of(s, from, to), set_of(r, to, from))))
  }, integer(4))
  structure(as.integer(t(counts)), dim = c(length(sender), 4L),
            dimnames = list(NULL, count_columns))
}

test_that("random small networks agree with the set-based reference", {
  set.seed(4711)
  pool <- c(NA, -2147483647L, -3L, -1L, 0L, 1L, 2L, 5L, 8L, 2147483647L)
  for (trial in 1:300) {
    nodes <- sample(pool, sample(1:length(pool), 1))
    n_edges <- sample(0:25, 1)
    from <- nodes[sample.int(length(nodes), n_edges, replace = TRUE)]
    to <- nodes[sample.int(length(nodes), n_edges, replace = TRUE)]
    # Events between nodes of the network and ids it does not contain.
    event_ids <- c(nodes, 99L, -99L)
    n_events <- sample(0:12, 1)
    sender <- event_ids[sample.int(length(event_ids), n_events, replace = TRUE)]
    receiver <- event_ids[sample.int(length(event_ids), n_events, replace = TRUE)]

    adj <- call_build(from, to)
    label <- paste("trial", trial)
    expect_identical(adj, reference_adjacency(from, to), label = label)
    expect_identical(call_counts(adj, sender, receiver),
                     reference_counts(from, to, sender, receiver), label = label)
  }
})
