# Argument checks of the R functions. They run on every call, so they cost
# nothing for integer vectors (returned as they are, not copied) and one
# vectorised pass for double vectors. Every error has the class "tazbo_error"
# and the call of the user-facing function.

abort_tazbo <- function(message, class, call) {
  stop(errorCondition(message, class = c(class, "tazbo_error"), call = call))
}

check_supplied <- function(is_missing, arg, call) {
  if (is_missing) {
    abort_tazbo(sprintf("`%s` is absent but must be supplied.", arg),
                "tazbo_missing_argument", call)
  }
  invisible()
}

check_same_length <- function(x, y, x_name, y_name, call) {
  if (length(x) != length(y)) {
    message <- sprintf("`%s` must have the same length as `%s`.", x_name, y_name)
    abort_tazbo(message, "tazbo_length_mismatch", call)
  }
  invisible()
}

is_table <- function(x) is.matrix(x) || is.data.frame(x)

# The columns of a table named by `names` when the table has all of them,
# else, with none of the names, as many columns by position. Returns the
# columns with the labels that errors about them use. `what` describes the
# table ("edge table") and `class` is the class of errors about its shape.
table_columns <- function(table, names, what, class, call) {
  found <- match(names, colnames(table))
  if (all(!is.na(found))) {
    labels <- sprintf("Column `%s` of the %s", names, what)
  } else if (any(!is.na(found))) {
    message <- sprintf(
      "The %s has %s but none named %s.", what,
      paste(sprintf("a column named `%s`", names[!is.na(found)]), collapse = " and "),
      sub(" and ", " or ", and_list(names[is.na(found)]), fixed = TRUE)
    )
    abort_tazbo(message, class, call)
  } else if (ncol(table) == length(names)) {
    found <- seq_along(names)
    labels <- sprintf("Column %d of the %s", found, what)
  } else {
    count <- c("one", "two", "three", "four")[length(names)]
    message <- sprintf(
      "The %s must have exactly %s columns or columns named %s, not %d column%s.",
      what, count, and_list(names), ncol(table), if (ncol(table) == 1L) "" else "s"
    )
    abort_tazbo(message, class, call)
  }
  column <- function(j) if (is.data.frame(table)) table[[j]] else table[, j]
  list(columns = lapply(found, column), labels = labels)
}

# The two id vectors of an edge or event list, given either as two vectors
# (`first` and `second`) or as one table in `first` with `second` missing
# (a missing argument passed on stays missing here).
# `names` are the two argument names, which are also the column names a
# table may use; `what` and `class` describe the table, as in
# table_columns().
id_pair <- function(first, second, names, what, class, call) {
  if (is_table(first)) {
    if (!missing(second)) {
      message <- sprintf("`%s` must not be supplied when `%s` is an %s.",
                         names[2], names[1], what)
      abort_tazbo(message, class, call)
    }
    table <- table_columns(first, names, what, class, call)
    return(list(as_node_ids(table$columns[[1]], table$labels[[1]], call),
                as_node_ids(table$columns[[2]], table$labels[[2]], call)))
  }
  check_supplied(missing(second), names[2], call)
  check_same_length(second, first, names[2], names[1], call)
  list(as_node_ids(first, sprintf("`%s`", names[1]), call),
       as_node_ids(second, sprintf("`%s`", names[2]), call))
}

# `x` as node ids: an integer vector as it is; a double vector of whole
# numbers in the integer range, or an all-NA logical vector, as integer;
# anything else is refused. Vectors too long for the routines go through
# unchanged, since they refuse them before looking at the elements.
# `label` names `x` in errors.
as_node_ids <- function(x, label, call) {
  if (length(x) > .Machine$integer.max) return(x)
  if (is.integer(x) && !is.factor(x)) return(x)
  if (is.double(x) && !inherits(x, "integer64")) {
    return(whole_number_ids(x, label, call))
  }
  if (is.logical(x) && all(is.na(x))) return(as.integer(x))
  abort_tazbo(sprintf("%s must be an integer vector, not %s.", label, describe_type(x)),
              "tazbo_invalid_ids", call)
}

whole_number_ids <- function(x, label, call) {
  # Out-of-range values and infinities become NA here, fractions are cut.
  ids <- suppressWarnings(as.integer(x))
  if (!all(ids == x, na.rm = TRUE) ||
      (anyNA(ids) && sum(is.na(ids)) != sum(is.na(x)))) {
    first <- which(is.na(ids) != is.na(x) | ids != x)[1]
    value <- format_double(x[[first]])
    if (is.na(ids[[first]])) {
      message <- sprintf(
        "%s must hold whole numbers between -2147483647 and 2147483647; element %d is %s.",
        label, first, value
      )
    } else {
      message <- sprintf("%s must hold whole numbers; element %d is %s.",
                         label, first, value)
    }
    abort_tazbo(message, "tazbo_invalid_ids", call)
  }
  ids
}

# Enough digits that a number just off a whole one does not print as whole.
format_double <- function(x) {
  text <- format(x, digits = 15)
  if (as.numeric(text) != x) text <- format(x, digits = 17)
  text
}

describe_type <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.factor(x)) return("a factor")
  if (is.data.frame(x)) return("a data frame")
  if (inherits(x, "integer64")) return("an integer64 vector")
  if (is.list(x)) return("a list")
  if (is.function(x)) return("a function")
  if (is.atomic(x)) {
    shape <- if (is.matrix(x)) "matrix" else if (is.array(x)) "array" else "vector"
    return(sprintf("a %s %s", typeof(x), shape))
  }
  sprintf("an object of type %s", typeof(x))
}

# Checks of triadic_history(). Like the ones above, each error names the
# argument (or the column of a table) and, for values, the first offending
# element.

# Whether `x` holds plain numbers: an integer or double vector without a
# class (names and dimensions allowed), so no factor, date or difftime.
is_plain_number <- function(x) {
  (is.integer(x) || is.double(x)) && !is.object(x)
}

# A number for a message: as format_double() does for finite ones; NA, NaN
# and the infinities as R prints them.
format_number <- function(x) {
  if (is.finite(x)) format_double(x) else format(x)
}

# "`a`", "`a` and `b`", "`a`, `b` and `c`".
and_list <- function(names) {
  quoted <- sprintf("`%s`", names)
  if (length(quoted) == 1L) return(quoted)
  paste(paste(quoted[-length(quoted)], collapse = ", "), "and", quoted[length(quoted)])
}

# What `x` is, for errors about values that must be numbers: classed vectors
# are named by their class, since "a double vector" would be no help for a
# difftime or a date.
describe_value <- function(x) {
  if (is.object(x) && !is.factor(x) && !is.data.frame(x) && !inherits(x, "integer64")) {
    return(sprintf("an object of class `%s`", class(x)[[1]]))
  }
  describe_type(x)
}

# A single string among `choices`, matched exactly; the default, the whole
# vector of choices as in the signature, gives the first.
choose_option <- function(x, choices, arg, call) {
  if (identical(x, choices)) return(choices[[1]])
  if (is.character(x) && length(x) == 1L && !is.na(x) && x %in% choices) return(x)
  quoted <- encodeString(choices, quote = '"')
  listed <- paste(paste(quoted[-length(quoted)], collapse = ", "), "or", quoted[length(quoted)])
  given <- if (is.character(x) && length(x) == 1L) {
    encodeString(x, quote = '"')
  } else if (is.character(x)) {
    sprintf("a character vector of length %d", length(x))
  } else {
    describe_value(x)
  }
  abort_tazbo(sprintf("`%s` must be one of %s, not %s.", arg, listed, given),
              "tazbo_invalid_argument", call)
}

# The event times as doubles for the routine. Integer and double vectors,
# dates and date-times are accepted; the values must be finite and in
# non-decreasing order. Dates and date-times are checked, and shown in
# errors, as the numbers they hold (days or seconds since 1970-01-01).
history_times <- function(x, label, call) {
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
    message <- sprintf("%s must be in non-decreasing order; element %d (%s) comes after %s.",
                       label, first, format_double(times[[first]]),
                       format_double(times[[first - 1L]]))
    abort_tazbo(message, "tazbo_invalid_time", call)
  }
  times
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

# `values` itself when every one is positive and finite, else an error
# naming `label` and the first that is not.
check_positive_finite <- function(values, label, class, call) {
  bad <- !is.finite(values) | values <= 0
  if (any(bad)) {
    first <- which(bad)[1]
    message <- sprintf("%s must hold positive finite numbers; element %d is %s.",
                       label, first, format_number(values[[first]]))
    abort_tazbo(message, class, call)
  }
  values
}

# A window or the half-lives as numbers in the units of the event times: a
# difftime is converted to days for dates and to seconds for date-times, and
# refused for plain numeric times, whose unit is unknown. `time` is the
# event times as given.
history_durations <- function(x, arg, time, call) {
  if (inherits(x, "difftime")) {
    units <- if (inherits(time, "Date")) "days" else if (inherits(time, "POSIXct")) "secs"
    if (is.null(units)) {
      message <- sprintf(
        "`%s` cannot be a difftime when `time` holds plain numbers; give it in the units of `time`.",
        arg
      )
      abort_tazbo(message, "tazbo_invalid_argument", call)
    }
    values <- as.double(x, units = units)
  } else if (is_plain_number(x)) {
    values <- as.double(x)
  } else {
    message <- sprintf("`%s` must be a numeric vector or a difftime, not %s.",
                       arg, describe_value(x))
    abort_tazbo(message, "tazbo_invalid_argument", call)
  }
  attributes(values) <- NULL
  check_positive_finite(values, sprintf("`%s`", arg), "tazbo_invalid_argument", call)
}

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
# durations. Each names its columns, so values that print the same at 15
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

half_life_labels <- function(half_lives) {
  vapply(half_lives, format, character(1), scientific = FALSE, trim = TRUE, digits = 15)
}

# The statistic: "count" or "weight", by default "count" for full and window
# memory and "weight" for decay, where ties fade and a count would change
# with no event.
history_statistic <- function(statistic, memory, call) {
  if (is.null(statistic)) return(if (memory == "decay") "weight" else "count")
  statistic <- choose_option(statistic, c("count", "weight"), "statistic", call)
  if (statistic == "count" && memory == "decay") {
    abort_tazbo('`statistic = "count"` cannot be used with `memory = "decay"`; use "weight".',
                "tazbo_invalid_argument", call)
  }
  statistic
}

# The events of triadic_history() from its arguments: `sender`, `receiver`,
# `time` and `weight` as vectors, or one table in `sender` with columns
# `sender`, `receiver`, `time` and optionally `weight`. Returns the ids as
# integers, the times as given (for the result) and as doubles, and the
# weights as doubles or NULL. The `*_missing` flags say which arguments the
# caller left out.
history_events <- function(sender, receiver, time, weight, receiver_missing, time_missing,
                           call) {
  what <- "event table"
  class <- "tazbo_invalid_events"
  if (is_table(sender)) {
    given <- c(receiver = !receiver_missing, time = !time_missing, weight = !is.null(weight))
    if (any(given)) {
      message <- sprintf("`%s` must not be supplied when `sender` is an %s.",
                         names(given)[given][[1]], what)
      abort_tazbo(message, class, call)
    }
    required <- c("sender", "receiver", "time")
    absent <- setdiff(required, colnames(sender))
    if (length(absent) > 0L) {
      message <- sprintf(
        "The %s must have columns named `sender`, `receiver` and `time`; %s %s missing.",
        what, and_list(absent), if (length(absent) == 1L) "is" else "are"
      )
      abort_tazbo(message, class, call)
    }
    table <- sender
    column <- function(name) if (is.data.frame(table)) table[[name]] else table[, name]
    labels <- sprintf("Column `%s` of the %s", c(required, "weight"), what)
    sender <- column("sender")
    receiver <- column("receiver")
    time <- column("time")
    weight <- if ("weight" %in% colnames(table)) column("weight")
  } else {
    check_supplied(receiver_missing, "receiver", call)
    check_supplied(time_missing, "time", call)
    check_same_length(receiver, sender, "receiver", "sender", call)
    check_same_length(time, sender, "time", "sender", call)
    if (!is.null(weight)) check_same_length(weight, sender, "weight", "sender", call)
    labels <- sprintf("`%s`", c("sender", "receiver", "time", "weight"))
  }
  list(sender = as_node_ids(sender, labels[[1]], call),
       receiver = as_node_ids(receiver, labels[[2]], call),
       time = time,
       times = history_times(time, labels[[3]], call),
       weight = history_weights(weight, labels[[4]], call))
}

# The dyads to score: each event's own by default, or the rows of a
# candidate table of (event, sender, receiver), by name or as exactly three
# columns by position. `n` is the number of events.
history_candidates <- function(candidates, events, n, call) {
  if (is.null(candidates)) {
    return(list(event = seq_len(n), sender = events$sender, receiver = events$receiver))
  }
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
  list(event = candidate_events(columns[[1]], labels[[1]], n, call),
       sender = as_node_ids(columns[[2]], labels[[2]], call),
       receiver = as_node_ids(columns[[3]], labels[[3]], call))
}

# Event positions as integers: whole numbers from 1 to `n`.
candidate_events <- function(x, label, n, call) {
  class <- "tazbo_invalid_candidates"
  if (!is_plain_number(x)) {
    message <- sprintf("%s must hold event positions, not %s.", label, describe_value(x))
    abort_tazbo(message, class, call)
  }
  # The common case, positions in range, costs a few passes at most.
  fine <- length(x) == 0L ||
    (!anyNA(x) && min(x) >= 1 && max(x) <= n && (is.integer(x) || all(x == trunc(x))))
  if (!fine) {
    bad <- is.na(x) | x < 1 | x > n | x != trunc(x)
    first <- which(bad)[1]
    range <- if (n == 0L) ", but there are no events" else sprintf(" from 1 to %d", n)
    message <- sprintf("%s must hold event positions%s; element %d is %s.",
                       label, range, first, format_number(x[[first]]))
    abort_tazbo(message, class, call)
  }
  events <- as.integer(x)
  attributes(events) <- NULL
  events
}

# Checks of the sampling arguments of sample_candidates() and
# triadic_history().

# Whether `x` is one whole number at least `low` and at most `high`.
is_count <- function(x, low, high) {
  is_plain_number(x) && length(x) == 1L && is.finite(x) && x == trunc(x) && x >= low &&
    x <= high
}

# What a one-number argument was, for errors: the number, or the kind of
# object when it is not one plain number.
describe_count <- function(x) {
  if (is_plain_number(x) && length(x) == 1L) format_number(as.double(x)) else describe_value(x)
}

# The number of controls per event: one whole number of at least 0, as a
# double.
check_controls <- function(controls, call) {
  if (is_plain_number(controls) && length(controls) != 1L) {
    abort_tazbo(sprintf("`controls` must have length 1, not %d.", length(controls)),
                "tazbo_invalid_argument", call)
  }
  if (!is_count(controls, 0, Inf)) {
    message <- sprintf("`controls` must be a whole number of at least 0, not %s.",
                       describe_count(controls))
    abort_tazbo(message, "tazbo_invalid_argument", call)
  }
  as.double(controls)
}

# The actors non-events are drawn from: distinct node ids.
check_actors <- function(actors, call) {
  ids <- as_node_ids(actors, "`actors`", call)
  first <- anyDuplicated(ids)
  if (first > 0L) {
    message <- sprintf("`actors` must hold distinct ids; element %d (%s) repeats element %d.",
                       first, format(ids[[first]]), match(ids[[first]], ids))
    abort_tazbo(message, "tazbo_invalid_ids", call)
  }
  ids
}

# The positions of the events to score: distinct whole numbers from 1 to
# `n`, as integers.
check_event_positions <- function(events, n, call) {
  class <- "tazbo_invalid_argument"
  if (!is_plain_number(events)) {
    message <- sprintf("`events` must hold event positions, not %s.", describe_value(events))
    abort_tazbo(message, class, call)
  }
  bad <- is.na(events) | events < 1 | events > n | events != trunc(events)
  if (any(bad)) {
    first <- which(bad)[1]
    range <- if (n == 0L) ", but there are no events" else sprintf(" from 1 to %d", n)
    message <- sprintf("`events` must hold event positions%s; element %d is %s.",
                       range, first, format_number(as.double(events[[first]])))
    abort_tazbo(message, class, call)
  }
  positions <- as.integer(events)
  attributes(positions) <- NULL
  first <- anyDuplicated(positions)
  if (first > 0L) {
    message <- sprintf("`events` must hold distinct positions; element %d (%d) repeats element %d.",
                       first, positions[[first]], match(positions[[first]], positions))
    abort_tazbo(message, class, call)
  }
  positions
}

# The number of events to draw: one whole number from 0 to `n`.
check_event_count <- function(n_events, n, call) {
  if (is_plain_number(n_events) && length(n_events) != 1L) {
    abort_tazbo(sprintf("`n_events` must have length 1, not %d.", length(n_events)),
                "tazbo_invalid_argument", call)
  }
  if (!is_count(n_events, 0, n)) {
    message <- sprintf("`n_events` must be a whole number from 0 to %d, not %s.",
                       n, describe_count(n_events))
    abort_tazbo(message, "tazbo_invalid_argument", call)
  }
  as.integer(n_events)
}

# The sampling arguments of triadic_history() that cannot go together: a
# candidate table is scored as it is, so it takes none of them, and the
# kind of sample and the actors only mean something with controls.
# `sample_given` says whether `sample` was supplied.
history_sampling <- function(candidates, controls, sample_given, actors, events, n_events,
                             call) {
  class <- "tazbo_invalid_argument"
  if (!is.null(candidates)) {
    given <- c(controls = !is.null(controls), sample = sample_given,
               actors = !is.null(actors), events = !is.null(events),
               n_events = !is.null(n_events))
    if (any(given)) {
      message <- sprintf("`%s` must not be supplied with `candidates`.", names(given)[given][[1]])
      abort_tazbo(message, class, call)
    }
  } else if (is.null(controls)) {
    given <- c(sample = sample_given, actors = !is.null(actors))
    if (any(given)) {
      message <- sprintf("`%s` must not be supplied unless `controls` is.", names(given)[given][[1]])
      abort_tazbo(message, class, call)
    }
  }
  invisible()
}
