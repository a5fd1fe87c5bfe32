# Faults found by fuzzing the core (tools/fuzz.sh), reached from R.

# A sorted set that starts with NA has its smallest other id second. When
# that id lay below every key and every other set's ends, the counter's node
# numbers did not cover it, and marking or setting bits for it wrote far out
# of bounds.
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

# A decayed tie of a very large weight read as Inf: its value was kept
# scaled up by up to 2^64 half-lives' worth and overflowed, where the
# weight itself, 1e300 halved, is an ordinary double.
test_that("decayed weights near the top of the double range stay finite", {
  stats <- triadic_history(c(1, 2, 2), c(2, 3, 2), c(1, 41, 42),
                           weight = c(7, 1e300, 2), memory = "decay", half_life = 1,
                           candidates = data.frame(event = 3L, sender = 2L, receiver = 2L))
  expect_equal(stats$OSP, 1e300 / 2, tolerance = 1e-12)
  expect_equal(stats$ISP, 7 * 2^-41, tolerance = 1e-12)
  expect_identical(c(stats$ITP, stats$OTP), c(0, 0))
})
