#!/usr/bin/env bash
# Builds the libFuzzer harnesses of the R-free core with AddressSanitizer and
# UndefinedBehaviorSanitizer, replays their committed seeds and fuzzes both
# for a bounded time:
#   tools/fuzz/fuzz_core.cpp     numbering, layout, counts and keys
#                                (seeds in tools/fuzz/corpus/)
#   tools/fuzz/fuzz_history.cpp  the event-history engine and its exact sums
#                                (seeds in tools/fuzz/corpus-history/)
#   bash tools/fuzz.sh [seconds]     # default 60
# The seconds cover the whole run: both targets are built at the same time,
# then both fuzz at the same time for what is left (at least 5 s). New inputs
# go to a temporary directory; the committed seeds are only read. Prints
# libFuzzer's final statistics of each target. Exits non-zero when an input
# of either target crashes or fails a check, printing the end of that
# target's log and where the log and the crashing input were kept.
set -euo pipefail

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: $0 [seconds]   (a whole number of seconds, at least 1)" >&2
  exit 2
fi
started=$SECONDS

root="$(cd "$(dirname "$0")/.." && pwd)"
targets=(fuzz_core fuzz_history)
seeds_of() {
  case "$1" in
    fuzz_core) echo "$root/tools/fuzz/corpus" ;;
    fuzz_history) echo "$root/tools/fuzz/corpus-history" ;;
  esac
}
work="$(mktemp -d "${TMPDIR:-/tmp}/tazbo-fuzz.XXXXXX")"
# Crashing inputs are kept after the run, named after their target; the
# directory goes if none was.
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

echo "== building ${targets[*]}"
builds=()
for target in "${targets[@]}"; do
  "$cxx" "${flags[@]}" -I"$root/src" "$root/tools/fuzz/$target.cpp" \
    -o "$work/$target" >"$work/$target.build.log" 2>&1 &
  builds+=($!)
done
for i in "${!targets[@]}"; do
  if ! wait "${builds[$i]}"; then
    cat "$work/${targets[$i]}.build.log" >&2
    echo "fuzz.sh: ${targets[$i]} does not build" >&2
    exit 1
  fi
done

if command -v llvm-symbolizer-14 >/dev/null 2>&1; then
  export ASAN_SYMBOLIZER_PATH
  ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer-14)"
fi
export UBSAN_OPTIONS="print_stacktrace=1"

left=$(( seconds - (SECONDS - started) ))
[ "$left" -ge 5 ] || left=5
runs=()
for target in "${targets[@]}"; do
  seeds="$(seeds_of "$target")"
  echo "== fuzzing $target for ${left}s from $(find "$seeds" -type f | wc -l) seeds"
  mkdir "$work/$target-found"
  # libFuzzer reads every input of both directories first and writes what it
  # finds to the first one only.
  (
    status=0
    "$work/$target" -max_total_time="$left" -timeout=60 -max_len=4096 \
      -len_control=0 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" \
      "$work/$target-found" "$seeds" >"$work/$target.log" 2>&1 || status=$?
    echo "$status" >"$work/$target.status"
  ) &
  runs+=($!)
done
wait "${runs[@]}"

failed=0
for target in "${targets[@]}"; do
  status=$(cat "$work/$target.status")
  crashes=$(find "$artifacts" -type f -name "$target-*" | sort)
  if [ "$status" -ne 0 ] || [ -n "$crashes" ]; then
    failed=1
    tail -n 60 "$work/$target.log" >&2
    cp "$work/$target.log" "$artifacts/$target.log"
    echo "fuzz.sh: $target failed (exit status $status); its log:" \
      "$artifacts/$target.log" >&2
    if [ -n "$crashes" ]; then
      echo "crashing inputs:" >&2
      printf '%s\n' "$crashes" | sed 's/^/  /' >&2
    fi
    continue
  fi
  echo "== $target"
  grep -E '^(Done|stat::)' "$work/$target.log"
done
[ "$failed" -eq 0 ] || exit 1
echo "fuzz.sh: no crash in ${left}s of each target"
