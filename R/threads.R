#' Number of threads used by tazbo
#'
#' [triadic_counts()] and [triadic_history()] spread their work over
#' several threads; their argument `threads` defaults to `tazbo_threads()`.
#' `set_tazbo_threads()` sets that default for the session, as the option
#' `tazbo.threads` does.
#'
#' Without the option, the default is half the cores this R process may
#' use, at least 1, as [parallelly::availableCores()] counts them: it
#' honours the CPU affinity mask (`taskset`), cgroups limits (containers),
#' the settings of job schedulers such as Slurm, SGE or PBS, and the option
#' `mc.cores`. The count is taken once per session. The default is never
#' more than the environment variable `OMP_THREAD_LIMIT` allows or, when
#' `_R_CHECK_LIMIT_CORES_` is set (as `R CMD check --as-cran` does), 2.
#'
#' More threads than the machine has cores (the cores available, as
#' counted above) are capped to that number, here and in the `threads`
#' argument of every function: more would only take memory and time. The
#' results are the same, to the last bit, for every number of threads.
#'
#' @param threads The number of threads, a whole number of at least 1 (more
#'   than the cores available are capped to that number), or `NULL` to go
#'   back to the default.
#' @return `tazbo_threads()` returns the number of threads as an integer,
#'   capped to the cores available.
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
  threads <- max(1L, available_cores() %/% 2L)
  limit <- suppressWarnings(as.integer(Sys.getenv("OMP_THREAD_LIMIT")))
  if (!is.na(limit) && limit >= 1L) threads <- min(threads, limit)
  check_limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_")
  if (nzchar(check_limit) && !toupper(check_limit) %in% c("FALSE", "F", "NO")) {
    threads <- min(threads, 2L)
  }
  as.integer(threads)
}

# The cores this process may use, counted once per session: reading the
# affinity mask and the cgroups files on every small call would cost more
# than the call.
available_cores <- local({
  cores <- NULL
  function() {
    if (is.null(cores)) cores <<- count_available_cores()
    cores
  }
})

# parallelly::availableCores() without R CMD check's limit, which
# default_threads() applies on every call as it does OMP_THREAD_LIMIT: the
# count kept for the session is what the machine gives this process.
count_available_cores <- function() {
  check_limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_", unset = NA)
  if (!is.na(check_limit)) {
    Sys.unsetenv("_R_CHECK_LIMIT_CORES_")
    on.exit(Sys.setenv(`_R_CHECK_LIMIT_CORES_` = check_limit))
  }
  max(1L, as.integer(parallelly::availableCores()))
}

# A thread count as an integer, at most the cores available, or an error
# naming `what` when it is not a whole number of at least 1.
check_threads <- function(threads, what, call) {
  if (!is.numeric(threads) || length(threads) != 1L || !is.finite(threads) ||
      threads < 1 || threads != floor(threads)) {
    abort_tazbo(sprintf("%s must be a single whole number of at least 1.", what),
                "tazbo_invalid_argument", call)
  }
  as.integer(min(threads, available_cores()))
}
