# Runs the tests of the installed tazbo and ends with the line
# "N passed, N failed, N skipped, N warnings", counting expectations as
# testthat's reporter does. Exits with status 1 when an expectation fails,
# a test errors or a test warns. Run from the repository root after
# tools/setup.R.
library(testthat)
library(tazbo)
# The whole suite, as a developer runs it: tests that CRAN's machines skip
# (child processes, for one) run here.
Sys.setenv(NOT_CRAN = "true")

# The reporter's own counts: the results test_dir() returns leave out what
# happens outside test_that(), such as a skip of a whole file, which the
# reporter counts once per file.
reporter <- ProgressReporter$new(show_praise = FALSE)
test_dir(
  "tests/testthat",
  package = "tazbo",
  load_package = "installed",
  reporter = reporter,
  stop_on_failure = FALSE
)
cat(sprintf("%d passed, %d failed, %d skipped, %d warnings\n",
            reporter$n_ok, reporter$n_fail, reporter$n_skip, reporter$n_warn))
if (reporter$n_fail > 0 || reporter$n_warn > 0) quit(status = 1)
