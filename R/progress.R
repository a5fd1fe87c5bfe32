# Progress bars for long calls. The compiled routines call a function
# progress(done, total) at most every 100 milliseconds of work; the bar
# appears only when the call has run for a couple of seconds (cli's
# `cli.progress_show_after`), and never in scripts, tests or while knitting,
# unless the option `tazbo.progress` asks for it.

# A progress function for a routine, or NULL when no bar is to be shown.
# The bar belongs to the frame `frame` (the calling R function's), so it is
# closed when that function returns or fails.
progress_reporter <- function(label, frame) {
  if (!show_progress()) return(NULL)
  bar <- NULL
  function(done, total) {
    if (is.null(bar)) {
      bar <<- cli::cli_progress_bar(label, total = total, .envir = frame)
    }
    cli::cli_progress_update(id = bar, set = min(done, total), total = total,
                             .envir = frame)
  }
}

show_progress <- function() {
  wanted <- getOption("tazbo.progress",
                      interactive() && !isTRUE(getOption("knitr.in.progress")))
  isTRUE(wanted) && requireNamespace("cli", quietly = TRUE)
}
