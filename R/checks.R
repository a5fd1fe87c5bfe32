# Argument checks shared by the R functions; those of one function's own
# arguments sit beside it (history-arguments.R, sampling-arguments.R). They
# run on every call, so they cost nothing for integer vectors (returned as
# they are, not copied) and one vectorised pass for double vectors. Every
# error has the class "tazbo_error" and the call of the user-facing function.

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
# or by `alternative` (other names of the same columns) when it has all of
# those, else, with none of the names, as many columns by position. Returns
# the columns with the labels that errors about them use. `what` describes
# the table ("edge table") and `class` is the class of errors about its
# shape.
table_columns <- function(table, names, what, class, call, alternative = NULL) {
  found <- match(names, colnames(table))
  if (anyNA(found) && !is.null(alternative)) {
    other <- match(alternative, colnames(table))
    if (!anyNA(other) || (all(is.na(found)) && any(!is.na(other)))) {
      names <- alternative
      found <- other
    }
  }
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
    named <- and_list(names)
    if (!is.null(alternative)) named <- sprintf("%s (or %s)", named, and_list(alternative))
    message <- sprintf(
      "The %s must have exactly %s columns or columns named %s, not %d column%s.",
      what, count, named, ncol(table), if (ncol(table) == 1L) "" else "s"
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
# table may use, and `alternative` other names a table may use for them;
# `what` and `class` describe the table, as in table_columns().
id_pair <- function(first, second, names, what, class, call, alternative = NULL) {
  if (is_table(first)) {
    if (!missing(second)) {
      message <- sprintf("`%s` must not be supplied when `%s` is an %s.",
                         names[2], names[1], what)
      abort_tazbo(message, class, call)
    }
    table <- table_columns(first, names, what, class, call, alternative)
    return(list(as_node_ids(table$columns[[1]], table$labels[[1]], call),
                as_node_ids(table$columns[[2]], table$labels[[2]], call)))
  }
  if (missing(second)) check_id_source(first, names[1], what, class, call)
  check_supplied(missing(second), names[2], call)
  check_same_length(second, first, names[2], names[1], call)
  list(as_node_ids(first, sprintf("`%s`", names[1]), call),
       as_node_ids(second, sprintf("`%s`", names[2]), call))
}

# Refuses a first argument that is neither a vector of ids nor a table (a
# graph object, an environment, a function) by its class: taken for ids
# alone, it would be reported as missing its second argument.
check_id_source <- function(x, arg, what, class, call) {
  if (is.atomic(x) || is.null(x) || is_table(x)) return(invisible())
  message <- sprintf("`%s` must be a vector of node ids or an %s, not %s.",
                     arg, what, describe_value(x))
  abort_tazbo(message, class, call)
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
    type <- typeof(x)
    return(sprintf("%s %s %s", if (type == "integer") "an" else "a", type, shape))
  }
  sprintf("an object of type %s", typeof(x))
}

# Refuses a sequence of `n` events longer than the routines take, 2^31 - 1,
# before anything is made of it; `label` names its first vector.
check_sequence_length <- function(n, label, call) {
  if (n > .Machine$integer.max) {
    message <- sprintf("%s has %.0f elements, more than the 2147483647 events one call can take.",
                       label, n)
    abort_tazbo(message, "tazbo_invalid_events", call)
  }
  invisible()
}

# Whether each id of `a` equals the one of `b`: NA ids are ids, and NA
# equals NA.
same_id <- function(a, b) {
  same <- a == b
  if (anyNA(same)) {
    unknown <- which(is.na(same))
    same[unknown] <- is.na(a[unknown]) & is.na(b[unknown])
  }
  same
}

# Checks of values. Like the ones above, each error names the argument (or
# the column of a table) and, for values, the first offending element.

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

# "`a`", "`a` and `b`", "`a`, `b` and `c`"; with `quote = '"'`, the same
# in double quotes.
and_list <- function(names, quote = "`") {
  quoted <- if (quote == "`") sprintf("`%s`", names) else encodeString(names, quote = quote)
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

# A single string among `choices`, matched exactly. With `listed_default`,
# the whole vector of choices, the argument's default in the signature,
# gives the first; arguments whose default is another (NULL) leave it false,
# so that a vector of every choice is refused like any other.
choose_option <- function(x, choices, arg, call, listed_default = TRUE) {
  if (listed_default && identical(x, choices)) return(choices[[1]])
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

# The argument `arg` as one whole number from `low` to `high` (no upper
# bound when `high` is Inf), as a double.
check_count <- function(x, arg, low, high, call) {
  if (is_plain_number(x) && length(x) != 1L) {
    abort_tazbo(sprintf("`%s` must have length 1, not %d.", arg, length(x)),
                "tazbo_invalid_argument", call)
  }
  if (!is_count(x, low, high)) {
    range <- if (is.finite(high)) {
      sprintf("from %.0f to %.0f", low, high)
    } else {
      sprintf("of at least %.0f", low)
    }
    message <- sprintf("`%s` must be a whole number %s, not %s.", arg, range, describe_count(x))
    abort_tazbo(message, "tazbo_invalid_argument", call)
  }
  as.double(x)
}

# Positions of events as integers: whole numbers from 1 to `n`, the number
# of events, and no two the same when `distinct` is true. `label` names
# them in errors, which have the class `class`.
event_positions <- function(x, label, n, class, call, distinct = FALSE) {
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
                       label, range, first, format_number(as.double(x[[first]])))
    abort_tazbo(message, class, call)
  }
  positions <- as.integer(x)
  attributes(positions) <- NULL
  first <- if (distinct) anyDuplicated(positions) else 0L
  if (first > 0L) {
    message <- sprintf("%s must hold distinct positions; element %d (%d) repeats element %d.",
                       label, first, positions[[first]], match(positions[[first]], positions))
    abort_tazbo(message, class, call)
  }
  positions
}

# A data frame of `columns`, a named list of vectors of one length, made
# without data.frame()'s checks and copies: the results of
# triadic_history() and sample_candidates().
new_data_frame <- function(columns) {
  structure(columns, class = "data.frame", row.names = .set_row_names(length(columns[[1]])))
}
