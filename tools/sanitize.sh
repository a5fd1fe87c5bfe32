#!/usr/bin/env bash
# Builds tazbo with gcc's AddressSanitizer and UndefinedBehaviorSanitizer into
# a temporary library and runs the whole test suite (tools/test.R) with the
# sanitizer runtimes preloaded into R. Fails when a sanitizer reports anything
# or a test fails. Run from anywhere:
#   tools/sanitize.sh            # the suite in one R process
#   tools/sanitize.sh --jobs=3   # each test file in an R process of its
#                                # own, 3 at a time
# Needs what tools/setup.R installs (Rcpp, testthat) and gcc's libasan.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/check-helpers.sh
check_start sanitize
check_jobs "$@"
[ "${#check_args[@]}" -eq 0 ] || fail "usage: $0 [--jobs=N]"

gcc_runtime asan_runtime libasan.so libasan8
gcc_runtime ubsan_runtime libubsan.so libubsan1
sanitizer_makevars "-fsanitize=address,undefined -fno-sanitize-recover=undefined"

echo "== building tazbo with AddressSanitizer and UndefinedBehaviorSanitizer"
# The sanitized library cannot be loaded without the runtimes preloaded, so
# the load test is left to the test run below.
install_copy "$work" --no-test-load || fail "the sanitized build did not install"

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# R allocates through malloc and handles a NULL from it, so a huge request
# returns NULL rather than ending the run. Leak detection is off: R keeps
# much of its heap to the end on purpose.
run_test_files asan "$work/tests.log" "$check_jobs" env \
  LD_PRELOAD="$asan_runtime $ubsan_runtime" \
  ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:halt_on_error=1:allocator_may_return_null=1:print_summary=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  Rscript --vanilla "$PWD/tools/test.R"

reports=$(grep -cE 'ERROR: AddressSanitizer|runtime error:|UndefinedBehaviorSanitizer' \
  "$work/tests.log" || true)
if [ "$reports" -gt 0 ]; then
  fail "a sanitizer reported an error, see above ($reports report line(s); test run exit status $test_status)"
fi
finish_tests "$work/tests.log" "no sanitizer report in ${test_seconds}s"
