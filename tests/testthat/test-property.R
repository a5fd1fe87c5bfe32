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
  # Under valgrind, where the full loop takes minutes, a tenth of the
  # networks is enough to check how the routines use memory.
  for (trial in seq_len(random_trials(1000L))) {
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

test_that("networks with hubs agree with the set-based reference", {
  # A few nodes with hundreds of neighbours among many with a handful, so
  # that events between hubs, and between hubs and small nodes, take the
  # paths built for nodes with very many neighbours.
  set.seed(20261220)
  n_nodes <- 600L
  hubs <- 1:3
  hub_edges <- 900L
  small_edges <- 1200L
  from <- c(sample(hubs, hub_edges, TRUE), sample.int(n_nodes, small_edges, TRUE))
  to <- c(sample.int(n_nodes, hub_edges, TRUE), sample.int(n_nodes, small_edges, TRUE))
  flip <- sample(c(TRUE, FALSE), length(from), TRUE)
  tails <- ifelse(flip, to, from)
  heads <- ifelse(flip, from, to)
  sender <- c(rep(hubs, each = 20), sample.int(n_nodes, 100, TRUE), rep(hubs, 20))
  receiver <- c(rep(hubs, 20), sample(hubs, 100, TRUE), sample.int(n_nodes, 60, TRUE))
  expected <- reference_counts(tails, heads, sender, receiver)

  # The same network with dense ids and with ids spread over the 32-bit range.
  spread <- sample(-2147483647:2147483647, n_nodes)
  for (ids in list(seq_len(n_nodes), spread)) {
    adj <- call_build(ids[tails], ids[heads])
    expect_identical(call_counts(adj, ids[sender], ids[receiver]), expected)
  }
})

# Pure-R merge walk: the count for vectors that need not be ascending sets.
walk_count <- function(a, b) {
  i <- j <- 1L
  common <- 0L
  while (i <= length(a) && j <= length(b)) {
    if (a[i] < b[j]) {
      i <- i + 1L
    } else if (b[j] < a[i]) {
      j <- j + 1L
    } else {
      common <- common + 1L
      i <- i + 1L
      j <- j + 1L
    }
  }
  common
}

test_that("unsorted and repeated neighbour vectors count as the merge walk", {
  set.seed(99)
  # NA compares as the smallest integer, as it does in the walk over int32.
  as_signed <- function(x) ifelse(is.na(x), -2147483648, as.numeric(x))
  for (trial in 1:100) {
    keys <- sample(c(-5L, 0L, 1L, 2L, 3L, 7L, 1000000L), sample(1:6, 1))
    random_vector <- function() {
      sample(c(NA, -5L, 0L, 1L, 2L, 3L, 7L, 9L), sample(0:6, 1), TRUE)
    }
    out <- setNames(replicate(length(keys), random_vector(), simplify = FALSE), keys)
    inn <- setNames(replicate(length(keys), random_vector(), simplify = FALSE), keys)
    sender <- sample(c(keys, 4L), 8, TRUE)
    receiver <- sample(c(keys, 4L), 8, TRUE)

    # The last position of a repeated key holds its vectors.
    last <- function(lists, id) {
      at <- rev(which(keys == id))[1]
      if (is.na(at)) integer(0) else as_signed(lists[[at]])
    }
    expected <- t(vapply(seq_along(sender), function(k) {
      s <- sender[k]
      r <- receiver[k]
      c(walk_count(last(out, s), last(out, r)),
        walk_count(last(inn, s), last(inn, r)),
        walk_count(last(inn, s), last(out, r)),
        walk_count(last(out, s), last(inn, r)))
    }, integer(4)))
    dimnames(expected) <- list(NULL, count_columns)
    expect_identical(call_counts(list(out = out, `in` = inn), sender, receiver),
                     expected, label = paste("trial", trial))
  }
})
