test_that("a six-edge network gives the exact count matrix", {
  adj <- call_build(worked_from, worked_to)
  expect_identical(adj, worked_adjacency)
  got <- collect_warnings(call_counts(adj, worked_sender, worked_receiver))
  expect_identical(got$value, worked_counts)
  expect_identical(got$warnings, character(0))
})

test_that("counts follow the neighbour sets of sender and receiver", {
  cases <- list(
    list(name = "no events", edges = list(1L, 2L), sender = integer(0), receiver = integer(0),
         expected = counts_of(integer(0), 0)),
    list(name = "empty network", edges = list(integer(0), integer(0)),
         sender = c(1L, NA), receiver = c(2L, NA), expected = counts_of(rep(0, 8))),
    list(name = "nodes without an entry", edges = list(1L, 2L),
         sender = c(7L, 1L), receiver = c(8L, 9L), expected = counts_of(rep(0, 8))),
    # Node 1 points to 2 and 3 and is pointed to by 3 and 4.
    list(name = "sender equals receiver", edges = list(c(1L, 1L, 3L, 4L), c(2L, 3L, 1L, 1L)),
         sender = 1L, receiver = 1L, expected = counts_of(c(2, 2, 1, 1))),
    # 1 -> 2 -> 2: the receiver itself closes the two-path.
    list(name = "self-loop", edges = list(c(1L, 2L), c(2L, 2L)),
         sender = 1L, receiver = 2L, expected = counts_of(c(1, 0, 0, 1))),
    # NA and 1 both point to 2: the NA node is found like any other.
    list(name = "NA node", edges = list(c(NA, 1L), c(2L, 2L)),
         sender = c(NA, 1L), receiver = c(1L, NA), expected = counts_of(c(1, 1, 0, 0, 0, 0, 0, 0))),
    # 200 shared out- and in-partners: more common ids than the first buffer holds.
    list(name = "large intersections",
         edges = list(c(rep(1:2, each = 200), rep(301:500, 2)),
                      c(rep(101:300, 2), rep(1:2, each = 200))),
         sender = c(1L, 2L), receiver = c(2L, 1L),
         expected = counts_of(c(200, 200, 200, 200, 0, 0, 0, 0)))
  )
  for (case in cases) {
    adj <- call_build(case$edges[[1]], case$edges[[2]])
    got <- collect_warnings(call_counts(adj, case$sender, case$receiver))
    expect_identical(got$value, case$expected, label = case$name)
    expect_identical(got$warnings, character(0), label = case$name)
  }
})

test_that("the two lists are found by whole name, the first match winning", {
  adj <- worked_adjacency
  sender <- c(1L, 4L, 5L)
  receiver <- c(2L, 3L, 1L)
  layouts <- list(
    reordered_with_extras = list(meta = "x", `in` = adj$`in`, extra = 1:3, out = adj$out),
    first_out_wins = list(out = adj$out, `in` = adj$`in`, out = list(), `in` = list()),
    pairlists_via_as_list = list(out = as.pairlist(adj$out), `in` = as.pairlist(adj$`in`))
  )
  for (name in names(layouts)) {
    expect_identical(call_counts(layouts[[name]], sender, receiver), worked_counts, label = name)
  }
})

test_that("keys are parsed leniently back to node ids", {
  # Key k and key "3" both point to 5: the event (id, 3) shares that partner
  # only when k was read as id.
  cases <- list(
    list(key = "007", id = 7L),
    list(key = " 12", id = 12L),
    list(key = "+12", id = 12L),
    list(key = "12abc", id = 12L),
    list(key = "-2147483648", id = NA_integer_),
    list(key = "2147483647", id = 2147483647L)
  )
  for (case in cases) {
    adj <- adjacency_of(c(case$key, "3"), out = list(5L, 5L),
                        `in` = list(integer(0), integer(0)))
    expect_identical(call_counts(adj, case$id, 3L), counts_of(c(1, 0, 0, 0)),
                     label = encodeString(case$key, quote = '"'))
  }
})

test_that("structural details of the stored neighbour vectors decide the counts", {
  # Keys "1" and "2": the OSP column of event 1 -> 2 intersects out[[1]] with out[[2]].
  cases <- list(
    list(name = "not ascending", a = c(3L, 1L), b = c(1L, 3L), osp = 1),
    list(name = "not ascending, exchanged", a = c(1L, 3L), b = c(3L, 1L), osp = 1),
    list(name = "repeats on both sides", a = c(1L, 1L), b = c(1L, 1L), osp = 2),
    list(name = "repeat on one side", a = c(1L, 1L), b = 1L, osp = 1),
    list(name = "NA first in ascending order", a = c(NA, 5L), b = c(NA, 5L), osp = 2),
    list(name = "doubles", a = c(2, 3), b = c(1L, 3L), osp = 1),
    list(name = "logical", a = TRUE, b = c(1L, 3L), osp = 1),
    list(name = "raw", a = as.raw(c(1, 3)), b = c(1L, 3L), osp = 2),
    list(name = "complex", a = complex(real = c(1, 3)), b = c(1L, 3L), osp = 2)
  )
  for (case in cases) {
    adj <- adjacency_of(c("1", "2"), out = list(case$a, case$b),
                        `in` = list(integer(0), integer(0)))
    got <- collect_warnings(call_counts(adj, 1L, 2L))
    expect_identical(got$value, counts_of(c(case$osp, 0, 0, 0)), label = case$name)
    expect_identical(got$warnings, character(0), label = case$name)
  }

  # R's coercion of a neighbour vector keeps R's own warning.
  adj <- adjacency_of(c("1", "2"), out = list(c(3, 3e9), c(1L, 3L)),
                      `in` = list(integer(0), integer(0)))
  got <- collect_warnings(call_counts(adj, 1L, 2L))
  expect_identical(got$value, counts_of(c(1, 0, 0, 0)))
  expect_identical(got$warnings, "NAs introduced by coercion to integer range")
})

test_that("a repeated key takes the later position in both maps", {
  adj <- adjacency_of(c("1", "2", "1"), out = list(5L, 6L, 6L), `in` = list(7L, 8L, 8L))
  expect_identical(call_counts(adj, 1L, 2L), counts_of(c(1, 1, 0, 0)))
})

test_that("the in list is paired with the out keys by position", {
  # ITP of 1 -> 2 intersects in[[1]] with out[[2]] = 3, OTP out[[1]] = 3 with in[[2]].
  adj <- adjacency_of(c("1", "2"), out = list(3L, 3L), `in` = list(3L, 9L))
  expected <- counts_of(c(1, 0, 1, 0))
  expect_identical(call_counts(adj, 1L, 2L), expected)

  renamed <- adj
  names(renamed$`in`) <- c("2", "1")
  expect_identical(call_counts(renamed, 1L, 2L), expected)
  unnamed <- adj
  names(unnamed$`in`) <- NULL
  expect_identical(call_counts(unnamed, 1L, 2L), expected)

  reordered <- adj
  reordered$`in` <- adj$`in`[2:1]
  expect_identical(call_counts(reordered, 1L, 2L), counts_of(c(1, 0, 0, 1)))
})

test_that("an in list longer than the keys is read up to the keys, silently", {
  adj <- worked_adjacency
  adj$`in` <- c(adj$`in`, list(`9` = 1:4, `10` = "not read"))
  got <- collect_warnings(call_counts(adj, worked_sender, worked_receiver))
  expect_identical(got$value, worked_counts)
  expect_identical(got$warnings, character(0))
})

test_that("an in list shorter than the keys warns per missing key and reads no in-neighbours", {
  adj <- list(out = list(`1` = 2L, `2` = 3L, `3` = 1L), `in` = list(`1` = c(2L, 3L)))
  got <- collect_warnings(call_counts(adj, 1:3, 1:3))
  expect_identical(got$warnings, oob_warning(1:2, 1))
  expect_identical(got$value, counts_of(c(1, 1, 1, 2, 0, 0, 1, 0, 0, 1, 0, 0)))
})

test_that("events past the end of `receiver` warn and use the NA receiver", {
  # NA and 1 both point to 2.
  adj <- call_build(c(1L, NA, 3L), c(2L, 2L, 4L))
  got <- collect_warnings(call_counts(adj, c(NA, 1L, 3L), 1L))
  expect_identical(got$warnings, oob_warning(1:2, 1))
  expect_identical(got$value, counts_of(c(1, 1, 0, rep(0, 9))))

  # Extra receivers are ignored without a warning.
  got <- collect_warnings(call_counts(adj, 1L, c(NA, 5L, 6L)))
  expect_identical(got$warnings, character(0))
  expect_identical(got$value, counts_of(c(1, 0, 0, 0)))
})

test_that("malformed adjacency structures fail with the exception's type and text", {
  out <- list(`1` = 2L, `2` = integer(0))
  inn <- list(`1` = integer(0), `2` = 1L)
  oob <- "Rcpp::index_out_of_bounds"
  cases <- list(
    list(adj = list(), type = oob, message = "Object was created without names."),
    list(adj = list(out, inn), type = oob, message = "Object was created without names."),
    list(adj = NULL, type = oob, message = "Object was created without names."),
    list(adj = list(a = 1), type = oob, message = "Index out of bounds: [index='out']."),
    list(adj = list(outgoing = out, `in` = inn), type = oob,
         message = "Index out of bounds: [index='out']."),
    list(adj = list(Out = out, `in` = inn), type = oob,
         message = "Index out of bounds: [index='out']."),
    list(adj = list(out = out), type = oob, message = "Index out of bounds: [index='in']."),
    list(adj = list(out = out, inn = inn, `in ` = inn), type = oob,
         message = "Index out of bounds: [index='in']."),
    # "in" is looked up before the key vector is read.
    list(adj = list(out = list()), type = oob, message = "Index out of bounds: [index='in']."),
    list(adj = list(out = list(), `in` = list()), type = "Rcpp::not_compatible",
         message = "Not compatible with STRSXP: [type=NULL]."),
    list(adj = list(out = list(2L, integer(0)), `in` = inn), type = "Rcpp::not_compatible",
         message = "Not compatible with STRSXP: [type=NULL]."),
    list(adj = list(out = list(`1` = "2"), `in` = list(2L)), type = "Rcpp::not_compatible",
         message = not_compatible_message("character")),
    list(adj = list(out = list(`1` = list(2L)), `in` = list(2L)), type = "Rcpp::not_compatible",
         message = not_compatible_message("list")),
    list(adj = list(out = list(`1` = 2L), `in` = list(NULL)), type = "Rcpp::not_compatible",
         message = not_compatible_message("NULL")),
    list(adj = list(out = list(`1` = NULL), `in` = list(2L)), type = "Rcpp::not_compatible",
         message = not_compatible_message("NULL")),
    list(adj = list(out = list(`1` = 2L), `in` = list(list(list(2L)))),
         type = "Rcpp::not_compatible", message = not_compatible_message("list")),
    # Within one key: the out element is converted before the in element.
    list(adj = list(out = list(`1` = "2"), `in` = list(list())), type = "Rcpp::not_compatible",
         message = not_compatible_message("character"))
  )
  for (case in cases) {
    expect_cpp_error(call_counts(case$adj, 1L, 2L), case$type, case$message)
  }
})

test_that("keys that cannot be parsed fail with stoi, before their vectors are read", {
  invalid <- c("", NA, "NA", "abc", "-", "+", " ")
  out_of_range <- c("2147483648", "-2147483649", "99999999999999999999")
  for (key in c(invalid, out_of_range)) {
    type <- if (key %in% out_of_range) "std::out_of_range" else "std::invalid_argument"
    # The bad key stands second, and its own out element is unusable too:
    # the key is parsed first.
    adj <- list(out = structure(list(2L, "x"), names = c("1", key)),
                `in` = list(integer(0), integer(0)))
    expect_cpp_error(call_counts(adj, 1L, 2L), type, "stoi")
  }
})

# Found by fuzzing the core (tools/fuzz.sh). A sorted set that starts with
# NA has its smallest other id second. When that id lay below every key and
# every other set's ends, the counter's node numbers did not cover it, and
# marking or setting bits for it wrote far out of bounds.
test_that("sorted sets that start with NA count their smallest id", {
  hub_leaves <- as.character(1:20)
  cases <- list(
    list(name = "out-set, marked",
         adjacency = adjacency_of("1", out = list(c(NA, -5L, 3L)),
                                  `in` = list(integer(0))),
         sender = 1L, receiver = 1L, expected = counts_of(c(3, 0, 0, 0))),
    list(name = "in-sets sharing NA and the id",
         adjacency = adjacency_of(c("1", "2"), out = list(integer(0), integer(0)),
                                  `in` = list(c(NA, -9L, 2L), c(NA, -9L, 1L))),
         sender = c(1L, 2L, 1L), receiver = c(2L, 1L, 1L),
         expected = counts_of(c(0, 0, 0, 2, 2, 3, 0, 0, 0, 0, 0, 0))),
    # Node 0 has 200 in-neighbours, enough for bitsets of its own.
    list(name = "hub with bitsets",
         adjacency = adjacency_of(
           c("0", hub_leaves),
           out = c(list(integer(0)), rep(list(c(NA, -1000L, 199L)), 20)),
           `in` = c(list(c(NA, -1000L, 1:198)), rep(list(integer(0)), 20))
         ),
         sender = c(1L, 0L), receiver = c(0L, 0L),
         expected = counts_of(c(0, 0, 0, 200, 0, 0, 2, 0)))
  )
  for (case in cases) {
    expect_identical(call_counts(case$adjacency, case$sender, case$receiver),
                     case$expected, label = case$name)
  }
})
