# Runs the tests of the installed tazbo and ends with the line
# "N passed, N failed, N skipped, N warnings", counting expectations. Exits
# with status 1 when an expectation fails, a test errors or a test warns.
# Run from the repository root after tools/setup.R.
library(testthat)
library(tazbo)
# The whole suite, as a developer runs it: tests that CRAN's machines skip
# (child processes, for one) run here.
Sys.setenv(NOT_CRAN = "true")

results <- test_dir(
  "tests/testthat",
  package = "tazbo",
  load_package = "installed",
  reporter = ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE
)
outcomes <- unlist(lapply(results, function(test) {
  vapply(test$results, function(expectation) {
    if (inherits(expectation, "expectation_success")) return("passed")
    if (inherits(expectation, "expectation_skip")) return("skipped")
    if (inherits(expectation, "expectation_warning")) return("warning")
    "failed"
  }, character(1))
}))
count <- function(outcome) sum(outcomes == outcome)
cat(sprintf("%d passed, %d failed, %d skipped, %d warnings\n",
            count("passed"), count("failed"), count("skipped"), count("warning")))
if (count("failed") > 0 || count("warning") > 0) quit(status = 1)
