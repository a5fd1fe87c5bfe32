#!/usr/bin/env bash
# Builds tazbo with gcc's AddressSanitizer and UndefinedBehaviorSanitizer into
# a temporary library and runs the whole test suite (tools/test.R) with the
# sanitizer runtimes preloaded into R. Fails when a sanitizer reports anything
# or a test fails. Run from anywhere:
#   tools/sanitize.sh
# Needs what tools/setup.R installs (Rcpp, testthat) and gcc's libasan.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/check-helpers.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "sanitize: FAILED: $*"
  exit 1
}

asan_runtime=$(gcc -print-file-name=libasan.so)
ubsan_runtime=$(gcc -print-file-name=libubsan.so)
for runtime in "$asan_runtime" "$ubsan_runtime"; do
  # gcc prints the bare name back when it has no such file.
  [ -f "$runtime" ] || fail "gcc has no $runtime (install libasan8 and libubsan1)"
done

# The flags go through a Makevars file of our own: the user's ~/.R/Makevars
# is neither read nor changed.
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
compile_flags="-g -O1 -fno-omit-frame-pointer $sanitizers"
cat >"$work/Makevars" <<EOF
CFLAGS = $compile_flags
CXXFLAGS = $compile_flags
CXX11FLAGS = $compile_flags
CXX14FLAGS = $compile_flags
CXX17FLAGS = $compile_flags
CXX20FLAGS = $compile_flags
LDFLAGS = $sanitizers
EOF

echo "== building tazbo with AddressSanitizer and UndefinedBehaviorSanitizer"
# The sanitized library cannot be loaded without the runtimes preloaded, so
# the load test is left to the test run below.
install_copy "$work" --no-test-load || fail "the sanitized build did not install"

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# R allocates through malloc and handles a NULL from it, so a huge request
# returns NULL rather than ending the run. Leak detection is off: R keeps
# much of its heap to the end on purpose.
set +e
TAZBO_CHECK_TOOL=asan \
  R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}" \
  LD_PRELOAD="$asan_runtime $ubsan_runtime" \
  ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:halt_on_error=1:allocator_may_return_null=1:print_summary=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  Rscript --vanilla tools/test.R >"$work/tests.log" 2>&1
test_status=$?
set -e
cat "$work/tests.log"

reports=$(grep -cE 'ERROR: AddressSanitizer|runtime error:|UndefinedBehaviorSanitizer' \
  "$work/tests.log" || true)
summary=$(test_summary "$work/tests.log")
if [ "$reports" -gt 0 ]; then
  fail "a sanitizer reported an error, see above ($reports report line(s); test run exit status $test_status)"
fi
if [ "$test_status" -ne 0 ] || [ -z "$summary" ]; then
  fail "the test run failed (exit status $test_status${summary:+; $summary})"
fi
echo "sanitize: OK: no sanitizer report; $summary"
