#!/usr/bin/env bash
# Installs tazbo into a temporary library and runs the whole test suite
# (tools/test.R) in R under valgrind's memcheck. Fails on any memcheck error,
# on memory definitely lost from an allocation made in tazbo's shared object,
# or on a test failure. R's own losses at exit are counted, not failed on.
# Run from anywhere:
#   tools/valgrind.sh            # the suite in one R process
#   tools/valgrind.sh --jobs=6   # each test file in an R process of its
#                                # own, 6 at a time: valgrind runs one
#                                # thread at a time, so 6 cores take a
#                                # sixth of the time or so
# Needs valgrind and what tools/setup.R installs (Rcpp, testthat).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/check-helpers.sh
check_start valgrind
check_jobs "$@"
[ "${#check_args[@]}" -eq 0 ] || fail "usage: $0 [--jobs=N]"

command -v valgrind >/dev/null || fail "valgrind is not installed"

# R's own flags, which include -g.
: >"$work/Makevars"
echo "== building tazbo"
install_copy "$work" || fail "tazbo did not install"

echo "== tests under valgrind memcheck"
# Leaks are not counted as errors by valgrind itself: R keeps memory to the
# end that it never frees, so the XML report is read below to tell tazbo's
# losses from R's.
memcheck="valgrind --tool=memcheck --leak-check=full --error-exitcode=1"
memcheck="$memcheck --errors-for-leak-kinds=none --num-callers=50"
# valgrind runs one thread at a time. By default a thread that has waited
# (the calling thread, between its polls of the worker threads) may get no
# turn until the workers are done, and an interrupt is seen only after the
# call; with fair scheduling the threads take turns.
memcheck="$memcheck --fair-sched=yes"
# Each R process writes its report in the directory it runs in.
memcheck="$memcheck --xml=yes --xml-file=memcheck.xml"
# Each turn costs a hand-over, and more threads run no faster here: calls
# that leave the thread count to tazbo_threads() get two, which is enough
# for every path of the worker threads. Tests that name a count keep it.
run_test_files valgrind "$work/tests.log" "$check_jobs" env OMP_THREAD_LIMIT=2 \
  R -d "$memcheck" --vanilla --no-echo -f "$PWD/tools/test.R"

reports=()
for dir in "$work"/files/*/; do
  reports+=("${dir}memcheck.xml")
  grep -q '</valgrindoutput>' "${dir}memcheck.xml" 2>/dev/null ||
    fail "valgrind wrote no complete report for ${dir%/} (exit status $test_status)"
done

# Reads the XML reports, one <error> element at a time. Prints each memcheck
# error and each definite loss whose allocation stack passes through
# tazbo.so, with the top of its stack, then a last line of counts: errors;
# bytes and records definitely lost through tazbo; bytes possibly lost
# through tazbo; bytes definitely lost elsewhere.
awk -v shown_frames=16 '
  function unescape(s) {
    gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&amp;/, "\\&", s)
    return s
  }
  function value(tag,    s) {
    s = $0; sub(".*<" tag ">", "", s); sub("</" tag ">.*", "", s)
    return unescape(s)
  }
  /<error>/ {
    in_error = 1; kind = ""; text = ""; bytes = 0; through = 0
    frames = ""; frame_count = 0
    next
  }
  !in_error { next }
  /<kind>/ { kind = value("kind") }
  /<text>/ && text == "" { text = value("text") }
  /<what>/ && text == "" { text = value("what") }
  /<leakedbytes>/ { bytes = value("leakedbytes") + 0 }
  /<frame>/ { obj = ""; fn = ""; file = ""; line = "" }
  /<obj>/ { obj = value("obj") }
  /<fn>/ { fn = value("fn") }
  /<file>/ { file = value("file") }
  /<line>/ { line = value("line") }
  /<\/frame>/ {
    if (obj ~ /\/tazbo\.so$/) through = 1
    if (++frame_count <= shown_frames) {
      frames = frames "\n    " fn " (" (file != "" ? file ":" line : obj) ")"
    }
  }
  /<\/error>/ {
    in_error = 0
    if (frame_count > shown_frames) frames = frames "\n    ..."
    if (kind !~ /^Leak_/) {
      errors++
      print "memcheck error " kind ": " text frames
    } else if (kind == "Leak_DefinitelyLost" && through) {
      lost_bytes += bytes; lost_records++
      print "definitely lost through tazbo: " text frames
    } else if (kind == "Leak_DefinitelyLost") {
      other_bytes += bytes
    } else if (kind == "Leak_PossiblyLost" && through) {
      possible_bytes += bytes
    }
  }
  END {
    printf "%d %d %d %d %d\n", errors, lost_bytes, lost_records,
      possible_bytes, other_bytes
  }
' "${reports[@]}" >"$work/findings.txt"

read -r errors lost_bytes lost_records possible_bytes other_bytes \
  < <(tail -n 1 "$work/findings.txt")
sed '$d' "$work/findings.txt"
echo "memcheck, ${test_seconds}s: $errors error(s); through tazbo.so" \
  "$lost_bytes bytes definitely lost in $lost_records record(s) and" \
  "$possible_bytes possibly lost; elsewhere (R) $other_bytes bytes definitely lost"
if [ "$errors" -gt 0 ]; then
  fail "$errors memcheck error(s) above"
fi
if [ "$lost_records" -gt 0 ]; then
  fail "$lost_bytes bytes definitely lost from tazbo, stacks above"
fi
finish_tests "$work/tests.log" "no memcheck error, nothing lost from tazbo"
