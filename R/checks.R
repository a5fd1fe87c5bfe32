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

# The two id columns of an edge or event table: the columns named by `names`
# when the table has both, else its two columns by position. Returns the
# columns with the labels that errors about them use. `what` describes the
# table ("edge table") and `class` is the class of errors about its shape.
table_columns <- function(table, names, what, class, call) {
  column_names <- colnames(table)
  found <- match(names, column_names)
  if (all(!is.na(found))) {
    labels <- sprintf("Column `%s` of the %s", names, what)
  } else if (any(!is.na(found))) {
    message <- sprintf("The %s has a column named `%s` but none named `%s`.",
                       what, names[!is.na(found)], names[is.na(found)])
    abort_tazbo(message, class, call)
  } else if (ncol(table) == 2L) {
    found <- 1:2
    labels <- sprintf("Column %d of the %s", found, what)
  } else {
    message <- sprintf(
      "The %s must have exactly two columns or columns named `%s` and `%s`, not %d column%s.",
      what, names[1], names[2], ncol(table), if (ncol(table) == 1L) "" else "s"
    )
    abort_tazbo(message, class, call)
  }
  if (is.data.frame(table)) {
    columns <- list(table[[found[1]]], table[[found[2]]])
  } else {
    columns <- list(table[, found[1]], table[, found[2]])
  }
  list(columns = columns, labels = labels)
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
