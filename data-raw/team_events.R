# Simulates the team_events data set: messages among 24 colleagues in three
# teams, where a message is likelier to go to a colleague of the same team, to
# someone who wrote to the sender before, and to a partner of the sender's
# partners. Run from the package root: Rscript data-raw/team_events.R
set.seed(20261220)
actors <- 24L
team <- rep(1:3, each = 8)
event_count <- 600L
ties <- matrix(0, actors, actors)
sender <- receiver <- integer(event_count)
for (k in seq_len(event_count)) {
  s <- sample.int(actors, 1L)
  closure <- (ties + t(ties)) %*% (ties + t(ties))
  weight <- exp(1.5 * (team == team[s]) + 1.0 * (ties[, s] > 0) +
    0.4 * pmin(closure[s, ], 5))
  weight[s] <- 0
  r <- sample.int(actors, 1L, prob = weight)
  sender[k] <- s
  receiver[k] <- r
  ties[s, r] <- ties[s, r] + 1
}
team_events <- data.frame(
  day = sort(round(stats::runif(event_count, 0, 60), 2)),
  sender = sender,
  receiver = receiver
)
save(team_events, file = "data/team_events.rda", compress = "xz")
