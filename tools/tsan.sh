#!/usr/bin/env bash
# Builds tazbo with gcc's ThreadSanitizer into a temporary library and runs
# tests with the runtime preloaded into R, and into the child R processes
# that tests start. Fails when ThreadSanitizer reports anything in any of
# those processes, or a test fails. Run from anywhere:
#   tools/tsan.sh       # the tests of the worker threads and of interrupts
#   tools/tsan.sh all   # the whole suite (tools/test.R), which also uses
#                       # the threads throughout; several times as long
# Needs what tools/setup.R installs (Rcpp, testthat, processx) and gcc's
# libtsan.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/check-helpers.sh
check_start tsan

scope="${1:-threads}"
case "$scope" in
  threads) suite="the tests of threads and interrupts" ;;
  all) suite="the whole test suite" ;;
  *)
    echo "usage: $0 [threads | all]   (no name: threads)" >&2
    exit 2
    ;;
esac

gcc_runtime tsan_runtime libtsan.so libtsan2
sanitizer_makevars "-fsanitize=thread"

# An executable built with -fsanitize=thread starts the runtime before
# anything else runs. R is not built so, and the shell that starts R calls
# _setjmp, which the runtime intercepts, before the runtime has started:
# that call jumps through a null pointer. This library, preloaded after the
# runtime, starts it from a constructor instead.
cat >"$work/tsan_start.c" <<'EOF'
void __tsan_init(void);
__attribute__((constructor)) static void start_tsan(void) { __tsan_init(); }
EOF
gcc -shared -fPIC -o "$work/tsan_start.so" "$work/tsan_start.c" "$tsan_runtime" ||
  fail "could not build the library that starts ThreadSanitizer"

# tsan_run PREFIX COMMAND...: runs COMMAND with the runtime preloaded. Each
# process writes what the runtime reports to a file of its own, PREFIX.PID,
# so that reports from child R processes, whose output a test reads and
# drops, are seen too; and stops at its first report.
tsan_run() {
  local prefix="$1"
  shift
  env LD_PRELOAD="$tsan_runtime $work/tsan_start.so" \
    TSAN_OPTIONS="log_path=$prefix:halt_on_error=1" "$@"
}

# A data race in a small library of our own, loaded into R as tazbo is: the
# run below proves nothing unless this one is reported.
cat >"$work/race.c" <<'EOF'
#include <pthread.h>
static int shared;
static void* bump(void* arg) { ++shared; return arg; }
void race(int* out) {
  pthread_t a, b;
  pthread_create(&a, 0, bump, 0);
  pthread_create(&b, 0, bump, 0);
  pthread_join(a, 0);
  pthread_join(b, 0);
  *out = shared;
}
EOF
mkdir "$work/probe"
gcc -shared -fPIC -g -O1 -fsanitize=thread -o "$work/race.so" "$work/race.c" ||
  fail "could not build the racy library"
tsan_run "$work/probe/tsan" Rscript --vanilla \
  -e "dyn.load('$work/race.so'); invisible(.C('race', 0L))" >/dev/null 2>&1 || true
# grep reads all its input (no -q): under pipefail, a writer cut off by an
# early exit would fail the pipe.
cat "$work"/probe/tsan.* 2>/dev/null | grep 'WARNING: ThreadSanitizer: data race' >/dev/null ||
  fail "ThreadSanitizer missed a data race in R; it cannot check tazbo here"

echo "== building tazbo with ThreadSanitizer"
# The instrumented library cannot be loaded without the runtime preloaded, so
# the load test is left to the test run below.
install_copy "$work" --no-test-load || fail "the instrumented build did not install"
nm -D "$work/lib/tazbo/libs/tazbo.so" | grep __tsan_func_entry >/dev/null ||
  fail "tazbo.so was built without ThreadSanitizer"

echo "== $suite under ThreadSanitizer"
root=$PWD
if [ "$scope" = threads ]; then
  # tools/test.R runs the tests in tests/testthat below the directory it
  # runs in: there, the helpers and the chosen tests.
  mkdir -p "$work/chosen/tests/testthat"
  cp tests/testthat/helper-*.R tests/testthat/test-threads.R \
    tests/testthat/test-interrupt.R "$work/chosen/tests/testthat/"
  cd "$work/chosen"
fi
mkdir "$work/reports"
run_tests tsan "$work/tests.log" tsan_run "$work/reports/tsan" \
  Rscript --vanilla "$root/tools/test.R"
cd "$root"

# The runtime writes nothing when all is well.
for report in "$work"/reports/tsan.*; do
  [ -e "$report" ] || continue
  echo "== ThreadSanitizer in process ${report##*.}"
  cat "$report"
done
if compgen -G "$work/reports/tsan.*" >/dev/null; then
  warnings=$(cat "$work"/reports/tsan.* | grep -c 'WARNING: ThreadSanitizer' || true)
  fail "ThreadSanitizer wrote the output above, $warnings report(s) (test run exit status $test_status)"
fi
finish_tests "$work/tests.log" "no ThreadSanitizer report from $suite in ${test_seconds}s"
