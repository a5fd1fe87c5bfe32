# Triadic statistics of a relational event sequence: how messages in the
# second month of team_events relate to the network of the first month.
library(tazbo)

first_month <- team_events[team_events$day < 30, ]
second_month <- team_events[team_events$day >= 30, ]

# The network of who wrote to whom in the first month.
adjacency <- build_adjacency(first_month$sender, first_month$receiver)
cat("Nodes in the first month's network:", length(adjacency$out), "\n")
cat("Out-neighbours of actor 1:", adjacency$out[["1"]], "\n")

# For each message of the second month, the third nodes tying its sender and
# receiver in that network.
counts <- triadic_counts(adjacency, second_month$sender, second_month$receiver)
print(head(cbind(second_month, counts)))

# The same statistics for a receiver drawn at random (other than the sender):
# messages that were sent are tied by more triads than chance would give.
set.seed(1)
actors <- sort(unique(c(team_events$sender, team_events$receiver)))
random_receiver <- vapply(second_month$sender, function(s) {
  others <- actors[actors != s]
  others[sample.int(length(others), 1L)]
}, integer(1))
random_counts <- triadic_counts(adjacency, second_month$sender, random_receiver)
print(rbind(
  observed = colMeans(counts),
  random = colMeans(random_counts)
))
