#' Messages among the members of three teams
#'
#' A simulated relational event sequence: 600 messages among 24 colleagues
#' who work in three teams of eight (actors 1 to 8, 9 to 16 and 17 to 24).
#' Messages go more often to members of the sender's own team, to colleagues
#' who wrote to the sender before, and to partners of the sender's partners.
#'
#' @format A data frame with 600 rows, in order of time, and 3 columns:
#' \describe{
#'   \item{day}{Time of the message, in days since the start of observation.}
#'   \item{sender}{Integer id of the actor who sent the message.}
#'   \item{receiver}{Integer id of the actor who received it.}
#' }
#' @source Simulated with a fixed seed by `data-raw/team_events.R` in the
#'   package's source repository.
#' @examples
#' past <- team_events[team_events$day < 30, ]
#' later <- team_events[team_events$day >= 30, ]
#' adjacency <- build_adjacency(past$sender, past$receiver)
#' head(triadic_counts(adjacency, later$sender, later$receiver))
"team_events"
