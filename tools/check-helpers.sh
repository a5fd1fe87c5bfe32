# Functions shared by tools/sanitize.sh, tools/tsan.sh and tools/valgrind.sh,
# which source this file from the repository root.

# check_start NAME: names the check in the lines that fail and
# finish_tests print, and makes the temporary directory $work, which is
# removed at exit.
check_start() {
  check_name="$1"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# fail MESSAGE: prints "NAME: FAILED: MESSAGE" and exits with status 1.
fail() {
  echo "$check_name: FAILED: $*"
  exit 1
}

# gcc_runtime VAR LIBRARY PACKAGE: sets VAR to the path of gcc's runtime
# LIBRARY (libasan.so, say), or fails naming the Debian PACKAGE that has it.
gcc_runtime() {
  local path
  path=$(gcc -print-file-name="$2")
  # gcc prints the bare name back when it has no such file.
  [ -f "$path" ] || fail "gcc has no $2 (install $3)"
  printf -v "$1" '%s' "$path"
}

# sanitizer_makevars SANITIZERS: writes $work/Makevars, which builds C and
# C++ at -O1 with debugging information and the gcc option SANITIZERS
# (-fsanitize=...), and links with them. The user's ~/.R/Makevars is
# neither read nor changed.
sanitizer_makevars() {
  local flags="-g -O1 -fno-omit-frame-pointer $1"
  cat >"$work/Makevars" <<EOF
CFLAGS = $flags
CXXFLAGS = $flags
CXX11FLAGS = $flags
CXX14FLAGS = $flags
CXX17FLAGS = $flags
CXX20FLAGS = $flags
LDFLAGS = $1
EOF
}

# install_copy WORK [R CMD INSTALL option ...]: copies the source tree,
# without .git and build products, to WORK/source and installs it into
# WORK/lib with the Makevars file WORK/Makevars, so that object files in src/
# are neither reused nor overwritten and ~/.R/Makevars is not read. Prints
# the install log and returns 1 when the install fails.
install_copy() {
  local work="$1"
  shift
  mkdir "$work/source" "$work/lib"
  tar --exclude=./.git --exclude='*.o' --exclude='*.so' -cf - . |
    tar -C "$work/source" -xf -
  if ! R_MAKEVARS_USER="$work/Makevars" R CMD INSTALL "$@" \
    --library="$work/lib" "$work/source" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    return 1
  fi
}

# run_tests TOOL LOG COMMAND...: runs COMMAND, which runs tools/test.R, with
# TAZBO_CHECK_TOOL=TOOL (what the tests call the checker) and $work/lib first
# on R's library path; shows its output as it comes and keeps it in LOG.
# Sets test_status to COMMAND's exit status and test_seconds to the time it
# took. Settings for COMMAND alone go in front of it through env.
run_tests() {
  local tool="$1" log="$2" started
  shift 2
  started=$(date +%s)
  set +e
  TAZBO_CHECK_TOOL="$tool" R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}" \
    "$@" 2>&1 | tee "$log"
  test_status=${PIPESTATUS[0]}
  set -e
  test_seconds=$(($(date +%s) - started))
}

# check_jobs ARG...: sets check_jobs to N from the option --jobs=N of the
# script's arguments ARG..., 1 without it, and check_args to the other
# arguments; fails on a count that is not a whole number of at least 1.
check_jobs() {
  check_jobs=1
  check_args=()
  local arg
  for arg in "$@"; do
    case "$arg" in
      --jobs=*) check_jobs="${arg#--jobs=}" ;;
      *) check_args+=("$arg") ;;
    esac
  done
  [[ "$check_jobs" =~ ^[1-9][0-9]*$ ]] ||
    fail "--jobs takes a whole number of at least 1, not '$check_jobs'"
}

# run_test_files TOOL LOG JOBS COMMAND...: as run_tests, but with JOBS above
# 1 each test file runs in an R process of its own, JOBS processes at a
# time, the largest files first. tools/test.R runs the tests below the
# directory it runs in, so COMMAND runs in $work/files/NAME, a copy of
# tests/testthat holding the one test file NAME (all files in one process,
# $work/files/all, with JOBS 1): COMMAND names tools/test.R by its full path
# and what it writes of its own by paths relative to that directory. With
# JOBS above 1, each file's output is shown when all have ended, in the
# order of their names, and LOG ends with the sums of their
# "N passed, ..." lines when every file got to its line; test_status is 0
# only when every process exited with 0.
run_test_files() {
  local tool="$1" log="$2" jobs="$3" root="$PWD" started name dir running=0
  shift 3
  if [ "$jobs" -le 1 ]; then
    copy_tests "$work/files/all"
    cd "$work/files/all"
    run_tests "$tool" "$log" "$@"
    cd "$root"
    return
  fi
  started=$(date +%s)
  for name in $(cd tests/testthat && ls -S test-*.R); do
    dir="$work/files/${name%.R}"
    copy_tests "$dir" "$name"
    (
      cd "$dir"
      set +e
      TAZBO_CHECK_TOOL="$tool" R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}" \
        "$@" >tests.log 2>&1
      echo "$?" >status
    ) &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
      wait -n
      running=$((running - 1))
    fi
  done
  wait
  test_seconds=$(($(date +%s) - started))
  test_status=0
  local summaries="" summary unsummed=0
  for dir in "$work"/files/test-*; do
    [ "$(cat "$dir/status")" -eq 0 ] || test_status=1
    echo "-- ${dir##*/}.R"
    # Shown after the run, the reporter's spinner lines, one per
    # expectation, tell nothing; and only the sums below start a line with
    # "N passed, N failed".
    LC_ALL=C grep -v $'^\xe2\xa0[\x80-\xbf] |' "$dir/tests.log" |
      sed -E "s/^([0-9]+ passed, [0-9]+ failed)/${dir##*/}.R: \1/"
    summary=$(test_summary "$dir/tests.log")
    [ -n "$summary" ] || unsummed=1
    summaries="$summaries$summary"$'\n'
  done >"$log"
  # The sums only when every file's run got to its line.
  if [ "$unsummed" -eq 0 ]; then
    printf '%s' "$summaries" | awk '
      { passed += $1; failed += $3; skipped += $5; warnings += $7 }
      END { printf "%d passed, %d failed, %d skipped, %d warnings\n",
                   passed, failed, skipped, warnings }' >>"$log"
  fi
  cat "$log"
}

# copy_tests DIR [FILE]: makes DIR/tests/testthat a copy of tests/testthat,
# with only the test file FILE when given (helpers and other files all).
copy_tests() {
  mkdir -p "$1/tests"
  cp -R tests/testthat "$1/tests/"
  if [ "$#" -gt 1 ]; then
    find "$1/tests/testthat" -maxdepth 1 -name 'test-*' ! -name "$2" -delete
  fi
}

# test_summary LOG: the last "N passed, N failed ..." line of a test run's
# log, or nothing.
test_summary() {
  grep -E '^[0-9]+ passed, [0-9]+ failed' "$1" | tail -n 1 || true
}

# finish_tests LOG WHAT: fails unless the test run that wrote LOG passed;
# else prints "NAME: OK: WHAT; N passed, ..." as the check's last line.
finish_tests() {
  local summary
  summary=$(test_summary "$1")
  if [ "$test_status" -ne 0 ] || [ -z "$summary" ]; then
    fail "the test run failed (exit status $test_status${summary:+; $summary})"
  fi
  echo "$check_name: OK: $2; $summary"
}
