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
# Ends the process here rather than at the end of the file. R reads this
# script through a stream, which reads the file again from its offset once
# it has handed out what it holds; a child forked by the tests (mclapply())
# that runs to its end rather than being stopped moves that shared offset
# back by what its copy of the stream had not handed out (under valgrind,
# R then ran the last lines twice, or failed to parse the middle of a
# line).
quit(save = "no", status = if (reporter$n_fail > 0 || reporter$n_warn > 0) 1 else 0)
