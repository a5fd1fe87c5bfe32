#!/usr/bin/env bash
# Builds the libFuzzer harness of the R-free core (tools/fuzz/fuzz_core.cpp)
# with AddressSanitizer and UndefinedBehaviorSanitizer, replays the committed
# seeds in tools/fuzz/corpus/ and fuzzes for a bounded time:
#   bash tools/fuzz.sh [seconds]     # default 60
# New inputs go to a temporary directory; the committed corpus is only read.
# Prints libFuzzer's final statistics. Exits non-zero when an input crashes
# or a check fails, printing the end of libFuzzer's log and where the log and
# the crashing input were kept.
set -euo pipefail

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: $0 [seconds]   (a whole number of seconds, at least 1)" >&2
  exit 2
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
seeds="$root/tools/fuzz/corpus"
work="$(mktemp -d "${TMPDIR:-/tmp}/tazbo-fuzz.XXXXXX")"
# Crashing inputs are kept after the run; the directory goes if none was.
artifacts="$(mktemp -d "${TMPDIR:-/tmp}/tazbo-fuzz-crashes.XXXXXX")"
cleanup() {
  rm -rf "$work"
  rmdir "$artifacts" 2>/dev/null || true
}
trap cleanup EXIT

cxx=clang++-14
flags=(-std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined
  -fno-sanitize-recover=undefined -D_GLIBCXX_SANITIZE_VECTOR)

# clang++-14 and its libFuzzer runtime: tools/setup-system.sh checks that they
# link a fuzz target, installs them when it can and says what to install when
# it cannot.
if ! bash "$root/tools/setup-system.sh" fuzz; then
  echo "fuzz.sh: clang++-14 cannot link a fuzz target" >&2
  exit 1
fi

echo "== building fuzz_core"
"$cxx" "${flags[@]}" -I"$root/src" "$root/tools/fuzz/fuzz_core.cpp" \
  -o "$work/fuzz_core"

if command -v llvm-symbolizer-14 >/dev/null 2>&1; then
  export ASAN_SYMBOLIZER_PATH
  ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer-14)"
fi
export UBSAN_OPTIONS="print_stacktrace=1"

echo "== fuzzing for ${seconds}s from $(find "$seeds" -type f | wc -l) seeds"
mkdir "$work/found"
log="$work/fuzz.log"
status=0
# libFuzzer reads every input of both directories first and writes what it
# finds to the first one only.
"$work/fuzz_core" -max_total_time="$seconds" -timeout=60 -max_len=4096 \
  -len_control=0 -print_final_stats=1 -artifact_prefix="$artifacts/" \
  "$work/found" "$seeds" >"$log" 2>&1 || status=$?

crashes=$(find "$artifacts" -type f | sort)
if [ "$status" -ne 0 ] || [ -n "$crashes" ]; then
  tail -n 60 "$log" >&2
  cp "$log" "$artifacts/fuzz.log"
  echo "fuzz.sh: fuzz_core failed (exit status $status); its log:" \
    "$artifacts/fuzz.log" >&2
  if [ -n "$crashes" ]; then
    echo "crashing inputs:" >&2
    printf '%s\n' "$crashes" | sed 's/^/  /' >&2
  fi
  exit 1
fi
grep -E '^(Done|stat::)' "$log"
echo "fuzz.sh: no crash in ${seconds}s"
