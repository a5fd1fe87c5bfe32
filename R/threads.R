#' Number of threads used by tazbo
#'
#' [triadic_counts()] and [triadic_history()] spread their work over
#' several threads; their argument `threads` defaults to `tazbo_threads()`.
#' `set_tazbo_threads()` sets that default for the session, as the option
#' `tazbo.threads` does.
#'
#' Without the option, the default is half the logical cores (as
#' [parallel::detectCores()] counts them), at least 1, and never more than
#' the environment variable `OMP_THREAD_LIMIT` allows or, when
#' `_R_CHECK_LIMIT_CORES_` is set (as `R CMD check --as-cran` does), 2.
#' The results are the same, to the last bit, for every number of threads.
#'
#' @param threads The number of threads, a whole number of at least 1, or
#'   `NULL` to go back to the default.
#' @return `tazbo_threads()` returns the number of threads as an integer.
#'   `set_tazbo_threads()` returns the previous setting of the option
#'   (`NULL` when it was unset), invisibly.
#' @export
#' @examples
#' tazbo_threads()
#' old <- set_tazbo_threads(1)
#' tazbo_threads()
#' set_tazbo_threads(old)
tazbo_threads <- function() {
  set <- getOption("tazbo.threads")
  if (!is.null(set)) {
    return(check_threads(set, "Option `tazbo.threads`", sys.call()))
  }
  default_threads()
}

#' @rdname tazbo_threads
#' @export
set_tazbo_threads <- function(threads) {
  if (!is.null(threads)) threads <- check_threads(threads, "`threads`", sys.call())
  invisible(options(tazbo.threads = threads)$tazbo.threads)
}

default_threads <- function() {
  cores <- logical_cores()
  threads <- if (is.na(cores)) 1L else max(1L, cores %/% 2L)
  limit <- suppressWarnings(as.integer(Sys.getenv("OMP_THREAD_LIMIT")))
  if (!is.na(limit) && limit >= 1L) threads <- min(threads, limit)
  check_limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_")
  if (nzchar(check_limit) && !toupper(check_limit) %in% c("FALSE", "F", "NO")) {
    threads <- min(threads, 2L)
  }
  as.integer(threads)
}

# The logical cores, counted once per session: parallel::detectCores() runs
# a shell command on Linux, which costs milliseconds on every small call.
logical_cores <- local({
  cores <- NULL
  function() {
    if (is.null(cores)) cores <<- parallel::detectCores(logical = TRUE)
    cores
  }
})

# A thread count as an integer, or an error naming `what`.
check_threads <- function(threads, what, call) {
  if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) ||
      threads < 1 || threads != floor(threads) || threads > .Machine$integer.max) {
    abort_tazbo(sprintf("%s must be a single whole number of at least 1.", what),
                "tazbo_invalid_argument", call)
  }
  as.integer(threads)
}
