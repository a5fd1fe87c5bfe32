# The arguments of triadic_history(): the events, the memory and its window
# or half-lives, the statistic and a candidate table. Each error names the
# argument, or the column of a table, and, for values, the first offending
# element.

# The event times as doubles for the routine. Integer and double vectors,
# dates and date-times are accepted; the values must be finite and in
# non-decreasing order, and are checked as the numbers they hold (days or
# seconds since 1970-01-01). `column` names the time column in the advice
# on sorting.
history_times <- function(x, label, column, call) {
  if (!(is_plain_number(x) ||
        ((inherits(x, "Date") || inherits(x, "POSIXct")) && (is.double(x) || is.integer(x))))) {
    message <- sprintf("%s must be a numeric, Date or POSIXct vector, not %s.",
                       label, describe_value(x))
    abort_tazbo(message, "tazbo_invalid_time", call)
  }
  times <- as.double(unclass(x))
  attributes(times) <- NULL
  if (!all(is.finite(times))) {
    first <- which(!is.finite(times))[1]
    message <- sprintf("%s must hold finite numbers; element %d is %s.",
                       label, first, format_number(times[[first]]))
    abort_tazbo(message, "tazbo_invalid_time", call)
  }
  n <- length(times)
  if (n > 1L && is.unsorted(times)) {
    first <- which(times[-1L] < times[-n])[1] + 1L
    shown <- format_times(x, times, c(first, first - 1L))
    accessor <- if (make.names(column) == column) {
      paste0("events$", column)
    } else {
      sprintf("events[[%s]]", encodeString(column, quote = '"'))
    }
    message <- sprintf(paste0("%s must be in non-decreasing order; element %d (%s) comes after %s;",
                              " sort the events in time order, e.g. `events[order(%s), ]`."),
                       label, first, shown[[1]], shown[[2]], accessor)
    abort_tazbo(message, "tazbo_invalid_time", call)
  }
  times
}

# Elements `at` of the event times `x` (held as the doubles `times`) for a
# message: dates and date-times as R prints them, the time zone included;
# date-times that print alike with fractions of seconds; numbers with enough
# digits to tell them apart.
format_times <- function(x, times, at) {
  if (inherits(x, "Date")) return(format(x[at]))
  if (inherits(x, "POSIXct")) {
    shown <- format(x[at], usetz = TRUE)
    if (anyDuplicated(shown)) shown <- format(x[at], usetz = TRUE, digits = 6)
    return(shown)
  }
  vapply(times[at], format_double, character(1))
}

# The event weights as doubles, or NULL when none are given (every event
# then weighs 1).
history_weights <- function(x, label, call) {
  if (is.null(x)) return(NULL)
  if (!is_plain_number(x)) {
    message <- sprintf("%s must be a numeric vector, not %s.", label, describe_value(x))
    abort_tazbo(message, "tazbo_invalid_weight", call)
  }
  weights <- as.double(x)
  attributes(weights) <- NULL
  check_positive_finite(weights, label, "tazbo_invalid_weight", call)
}

# A window or the half-lives as numbers in the units of the event times,
# days for dates and seconds for date-times. With dates and date-times they
# may come with a unit, as a difftime or as strings such as "30 days"; a
# bare number means days with dates, as in R's date arithmetic, and is
# refused with date-times, where it would silently mean seconds. With plain
# numeric times, whose unit is unknown, units are refused. `time` is the
# event times as given.
history_durations <- function(x, arg, time, call) {
  class <- "tazbo_invalid_argument"
  units <- if (inherits(time, "Date")) "days" else if (inherits(time, "POSIXct")) "secs"
  if (is.null(units) && inherits(x, "difftime")) {
    message <- sprintf(
      "`%s` cannot be a difftime when `time` holds plain numbers; give it in the units of `time`.",
      arg
    )
    abort_tazbo(message, class, call)
  }
  if (is.null(units) && is.character(x)) {
    message <- sprintf(
      "`%s` is a string (%s) but `time` holds plain numbers; give it as a number in the units of `time`.",
      arg, encodeString(x[[1]], quote = '"')
    )
    abort_tazbo(message, class, call)
  }
  if (inherits(x, "difftime")) {
    values <- as.double(x, units = units)
  } else if (is.character(x)) {
    values <- parse_durations(x, arg, units, call)
  } else if (is_plain_number(x)) {
    if (identical(units, "secs")) abort_bare_duration(x, arg, call)
    values <- as.double(x)
  } else {
    message <- sprintf('`%s` must be a number, a difftime or a string such as "30 days", not %s.',
                       arg, describe_value(x))
    abort_tazbo(message, class, call)
  }
  attributes(values) <- NULL
  check_positive_finite(values, sprintf("`%s`", arg), class, call)
}

# The refusal of a bare number as a duration of date-times, showing the two
# ways to give its unit with the number given (or 30 when it could be none).
abort_bare_duration <- function(x, arg, call) {
  first <- as.double(x[[1]])
  shown <- if (is.finite(first) && first > 0) format_double(first) else "30"
  message <- sprintf(
    paste0('`%s` is a bare number but `time` holds date-times; give a unit, as in "%s days"',
           ' or as.difftime(%s, units = "days").'),
    arg, shown, shown
  )
  abort_tazbo(message, "tazbo_invalid_argument", call)
}

# Strings such as "30 days", "1.5 hours" or "90 mins" as numbers of `units`
# ("days" or "secs"), converted as difftimes are.
parse_durations <- function(x, arg, units, call) {
  pattern <- "^\\s*([0-9]*\\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\\s*([A-Za-z]+)\\s*$"
  matched <- !is.na(x) & grepl(pattern, x, perl = TRUE)
  unit <- rep(NA_character_, length(x))
  unit[matched] <- duration_units[tolower(sub(pattern, "\\2", x[matched], perl = TRUE))]
  if (anyNA(unit)) {
    first <- which(is.na(unit))[1]
    message <- sprintf(
      paste0('`%s` must hold a number and a unit (secs, mins, hours, days or weeks), as in',
             ' "30 days"; element %d is %s.'),
      arg, first, encodeString(x[[first]], quote = '"')
    )
    abort_tazbo(message, "tazbo_invalid_argument", call)
  }
  number <- as.double(sub(pattern, "\\1", x, perl = TRUE))
  vapply(seq_along(x), function(i) {
    as.double(as.difftime(number[[i]], units = unit[[i]]), units = units)
  }, double(1))
}

# The unit words of duration strings, as difftime's units.
duration_units <- c(
  sec = "secs", secs = "secs", second = "secs", seconds = "secs",
  min = "mins", mins = "mins", minute = "mins", minutes = "mins",
  hour = "hours", hours = "hours", day = "days", days = "days",
  week = "weeks", weeks = "weeks"
)

# Whether the argument `arg` of one memory, `used_by`, is to be read: it
# must be supplied for that memory and not for another.
memory_argument_used <- function(value, arg, memory, used_by, call) {
  if (memory != used_by) {
    if (!is.null(value)) {
      abort_tazbo(sprintf("`%s` must not be supplied unless `memory` is \"%s\".",
                          arg, used_by), "tazbo_invalid_argument", call)
    }
    return(FALSE)
  }
  if (is.null(value)) {
    abort_tazbo(sprintf("`%s` must be supplied when `memory` is \"%s\".", arg, used_by),
                "tazbo_invalid_argument", call)
  }
  TRUE
}

# The window of memory "window": one positive finite duration.
history_window <- function(window, memory, time, call) {
  if (!memory_argument_used(window, "window", memory, "window", call)) return(NULL)
  if (length(window) != 1L) {
    abort_tazbo(sprintf("`window` must have length 1, not %d.", length(window)),
                "tazbo_invalid_argument", call)
  }
  history_durations(window, "window", time, call)
}

# The half-lives of memory "decay": one or more distinct positive finite
# durations. Each names its columns, so values that are the same at 15
# significant digits count as repeats.
history_half_lives <- function(half_life, memory, time, call) {
  if (!memory_argument_used(half_life, "half_life", memory, "decay", call)) return(NULL)
  if (length(half_life) == 0L) {
    abort_tazbo("`half_life` must hold at least one number.", "tazbo_invalid_argument", call)
  }
  values <- history_durations(half_life, "half_life", time, call)
  labels <- half_life_labels(values)
  if (anyDuplicated(labels)) {
    first <- anyDuplicated(labels)
    message <- sprintf("`half_life` must hold distinct values; element %d (%s) repeats element %d.",
                       first, labels[[first]], match(labels[[first]], labels))
    abort_tazbo(message, "tazbo_invalid_argument", call)
  }
  values
}

# The half-lives as their columns' suffix: rounded to 15 significant digits
# and written out without an exponent ("1000000000000000", "0.00001").
# format(digits = 15) would not round: in fixed notation it writes every
# digit of a large double.
half_life_labels <- function(half_lives) {
  text <- sprintf("%.15g", half_lives)
  scientific <- grepl("e", text, fixed = TRUE)
  text[scientific] <- vapply(text[scientific], without_exponent, character(1), USE.NAMES = FALSE)
  text
}

# A positive number written by "%g" with an exponent ("1.5e+20", "2e-05")
# in fixed notation.
without_exponent <- function(text) {
  parts <- strsplit(text, "e", fixed = TRUE)[[1]]
  digits <- sub(".", "", parts[[1]], fixed = TRUE)
  point <- regexpr(".", parts[[1]], fixed = TRUE)
  # The position of the decimal point once the exponent is applied.
  whole <- (if (point < 0) nchar(parts[[1]]) else point - 1L) + as.integer(parts[[2]])
  if (whole <= 0L) return(paste0("0.", strrep("0", -whole), digits))
  if (whole >= nchar(digits)) return(paste0(digits, strrep("0", whole - nchar(digits))))
  paste0(substr(digits, 1L, whole), ".", substring(digits, whole + 1L))
}

# The statistic (the argument `arg`): "count" or "weight", by default
# "count" for full and window memory and "weight" for decay, where ties fade
# and a count would change with no event.
history_statistic <- function(statistic, memory, arg, call) {
  if (is.null(statistic)) return(if (memory == "decay") "weight" else "count")
  statistic <- choose_option(statistic, c("count", "weight"), arg, call,
                             listed_default = FALSE)
  if (statistic == "count" && memory == "decay") {
    abort_tazbo(sprintf('`%s = "count"` cannot be used with `memory = "decay"`; use "weight".',
                        arg),
                "tazbo_invalid_argument", call)
  }
  statistic
}

# The events of triadic_history() from its arguments: `sender`, `receiver`,
# `time` and `weight` as vectors, or one table in `sender` (see
# event_table_columns()). Returns the ids as integers, the times as given
# (for the result) and as doubles, and the weights as doubles or NULL. The
# `*_missing` flags say which arguments the caller left out.
history_events <- function(sender, receiver, time, weight, receiver_missing, time_missing,
                           call) {
  events <- if (is_table(sender)) {
    event_table_columns(sender, receiver_missing, time, time_missing, weight, call)
  } else {
    event_vectors(sender, receiver, time, weight, receiver_missing, time_missing, call)
  }
  labels <- events$labels
  check_sequence_length(length(events$sender), labels[[1]], call)
  list(sender = as_node_ids(events$sender, labels[[1]], call),
       receiver = as_node_ids(events$receiver, labels[[2]], call),
       time = events$time,
       times = history_times(events$time, labels[[3]], events$time_column, call),
       weight = history_weights(events$weight, labels[[4]], call))
}

# The events given as vectors of one length, with their labels for errors.
event_vectors <- function(sender, receiver, time, weight, receiver_missing, time_missing,
                          call) {
  if (receiver_missing) {
    check_id_source(sender, "sender", "event table", "tazbo_invalid_events", call)
  }
  check_supplied(receiver_missing, "receiver", call)
  check_supplied(time_missing, "time", call)
  check_same_length(receiver, sender, "receiver", "sender", call)
  check_same_length(time, sender, "time", "sender", call)
  if (!is.null(weight)) check_same_length(weight, sender, "weight", "sender", call)
  list(sender = sender, receiver = receiver, time = time, weight = weight,
       labels = sprintf("`%s`", c("sender", "receiver", "time", "weight")),
       time_column = "time")
}

# The events given as one table: columns `sender` and `receiver` (or `from`
# and `to`, as igraph's edge data frames have them), `time` or the column
# that the argument `time` names, and `weight` when there is one; other
# columns are ignored. `receiver` and `weight` must then be left out.
event_table_columns <- function(table, receiver_missing, time, time_missing, weight, call) {
  what <- "event table"
  class <- "tazbo_invalid_events"
  not_supplied <- function(arg) {
    abort_tazbo(sprintf("`%s` must not be supplied when `sender` is an %s.", arg, what),
                class, call)
  }
  if (!receiver_missing) not_supplied("receiver")
  if (!time_missing && !(is.character(time) && length(time) == 1L && !is.na(time))) {
    message <- sprintf("`time` must be a column name when `sender` is an %s, not %s.",
                       what, describe_value(time))
    abort_tazbo(message, class, call)
  }
  if (!is.null(weight)) not_supplied("weight")
  names <- colnames(table)
  time_column <- if (time_missing) "time" else time
  if (!time_missing && !time_column %in% names) {
    abort_tazbo(sprintf("The %s has no column named `%s`, which `time` names.", what, time),
                class, call)
  }
  ids <- c("sender", "receiver")
  if (!all(ids %in% names) && (all(c("from", "to") %in% names) ||
                                 (!any(ids %in% names) && any(c("from", "to") %in% names)))) {
    ids <- c("from", "to")
  }
  absent <- setdiff(c(ids, time_column), names)
  if (length(absent) > 0L) {
    message <- sprintf(
      "The %s must have columns named `sender`, `receiver` and `%s`, or `from`, `to` and `%s`; %s %s missing.",
      what, time_column, time_column, and_list(absent), if (length(absent) == 1L) "is" else "are"
    )
    abort_tazbo(message, class, call)
  }
  column <- function(name) if (is.data.frame(table)) table[[name]] else table[, name]
  list(sender = column(ids[[1]]), receiver = column(ids[[2]]), time = column(time_column),
       weight = if ("weight" %in% names) column("weight"),
       labels = sprintf("Column `%s` of the %s", c(ids, time_column, "weight"), what),
       time_column = time_column)
}

# The dyads of a candidate table of (event, sender, receiver), by name or as
# exactly three columns by position. `n` is the number of events.
history_candidates <- function(candidates, n, call) {
  what <- "candidate table"
  class <- "tazbo_invalid_candidates"
  if (!is_table(candidates)) {
    message <- sprintf("`candidates` must be a data frame or matrix, not %s.",
                       describe_value(candidates))
    abort_tazbo(message, class, call)
  }
  table <- table_columns(candidates, c("event", "sender", "receiver"), what, class, call)
  columns <- table$columns
  labels <- table$labels
  list(event = event_positions(columns[[1]], labels[[1]], n, class, call),
       sender = as_node_ids(columns[[2]], labels[[2]], call),
       receiver = as_node_ids(columns[[3]], labels[[3]], call))
}
