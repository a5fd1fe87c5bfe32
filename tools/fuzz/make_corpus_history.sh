#!/usr/bin/env bash
# Writes the seed inputs of fuzz_history into tools/fuzz/corpus-history/, in
# the input layout described at the top of fuzz_history.cpp. Rerun after
# changing that layout; the seeds are committed. Inputs named regression-*
# are failures the fuzzer found, kept as they were; this script leaves them
# alone.
set -euo pipefail
corpus="$(cd "$(dirname "$0")" && pwd)/corpus-history"
mkdir -p "$corpus"

# Bytes given as decimal numbers.
b() { local v; for v in "$@"; do printf "\\x$(printf %02x "$v")"; done; }
u32() { b $(( ($1 >> 24) & 255 )) $(( ($1 >> 16) & 255 )) $(( ($1 >> 8) & 255 )) $(( $1 & 255 )); }

# Flags: the memory, then what else the input asks for.
full=0 window=1 decay=2
weight_statistic=4 weights_given=8 sorted=16 one_event_at_a_time=32

# The id pool: a base (0 to 7: 0, 1, -16, 1000, INT32_MAX - 31,
# INT32_MIN + 1, -1000000, 2^30), then twelve ids, each the base plus k
# (off k), NA, extreme i (INT32_MAX, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1),
# or the base plus k 2^26 (far k).
off() { b $(( 8 * $1 )); }
na() { b 5; }
extreme() { b $(( 8 * $1 + 6 )); }
far() { b $(( 8 * $1 + 7 )); }
dense_pool() { b "$1"; local k; for k in 0 1 2 3 4 5 6 7 8 9 10 11; do off $k; done; }

# Times: a base (0, 1, -1000.5, 0.1, 1e15, -1e15, 2^52, 1e300) and a unit
# (1, 0.1, 0.25, 1/3, 1e-3, 1e3, 1e-9, 7), then a window and half-lives,
# each a choice from the tables of fuzz_history.cpp. Window 0 is one unit,
# 6 is 0.3; half-life 0 is one unit, 3 a thousandth of one, 9 is 1e300,
# 10 is 1e-300, 11 the smallest subnormal, 12 the largest double.
clock() { b "$1" "$2"; }

# An event: sender and receiver as pool positions, a step (tie, one unit,
# or n units for n from 2 to 65), a weight (16 magnitudes from 1 to 1e300
# and 5e-324, and a factor 1, 1.5, 1/3 or 1 - 2^-53 times 16).
tie=0 unit=100
steps() { echo $(( 190 + $1 )); }
event() { b "$1" "$2" "$3" "$4"; }
w1=0 w3=3 w_tenth=4 w_tiny=5 w_huge=6 w_subnormal=9 w_min_normal=10
w_7=13 w_third=$(( 2 * 16 )) w_huge_third=$(( 2 * 16 + 6 ))

# A candidate: its event (0-based), then sender and receiver, each the
# event's own sender (0) or receiver (1), or pool position p (4 p + 2); p
# from 12 to 15 is an id no event has (the first pool id plus 77,
# INT32_MAX, NA, INT32_MIN + 1).
own_sender=0 own_receiver=1
pos() { echo $(( 4 * $1 + 2 )); }
candidate() { b "$1" "$2" "$3"; }

# After the candidates: the permutation seed, chunk cuts (a count, then
# 1-based events), what check_history_input gets broken (kind, where),
# then the terms of the exact sums.
tail_of() { u32 "$1"; shift; b "$@"; }

# Counts under full memory among six ids, with ties in time, self-loops,
# candidates of every event in order, and candidates of other nodes.
{
  b $(( full | sorted ))
  dense_pool 0
  clock 0 0; b 0 0
  b 12
  event 0 1 $tie $w1; event 1 2 $tie $w1; event 2 0 $unit $w1
  event 0 2 $tie $w1; event 3 3 $unit $w1; event 3 0 $tie $w1
  event 1 0 $(steps 3) $w1; event 2 1 $unit $w1; event 0 1 $tie $w1
  event 4 5 $unit $w1; event 5 4 $tie $w1; event 1 3 $unit $w1
  b 10
  candidate 0 $own_sender $own_receiver; candidate 2 $own_sender $own_receiver
  candidate 3 $own_receiver $own_sender; candidate 5 $(pos 1) $(pos 2)
  candidate 6 $own_sender $(pos 0); candidate 7 $(pos 3) $(pos 3)
  candidate 8 $(pos 0) $(pos 12); candidate 9 $(pos 14) $own_receiver
  candidate 11 $own_sender $own_receiver; candidate 11 $(pos 0) $(pos 1)
  tail_of 1 2 4 9 0 0
  b 0
} >"$corpus/full-count"

# Weights under full memory, of magnitudes from 5e-324 to 1e300 on the
# same ties, candidates out of order and each event also scored alone.
{
  b $(( full | weight_statistic | weights_given | one_event_at_a_time ))
  dense_pool 3
  clock 2 3; b 0 0
  b 10
  event 0 1 $tie $w_huge; event 0 1 $tie $w_tiny; event 1 0 $unit $w_subnormal
  event 0 2 $tie $w_third; event 2 1 $unit $w_min_normal; event 1 2 $tie $w_huge_third
  event 0 1 $(steps 2) $w_tenth; event 2 0 $tie $w_7; event 1 1 $unit $w3
  event 0 0 $unit $w_huge
  b 8
  candidate 9 $own_sender $own_receiver; candidate 4 $(pos 0) $(pos 1)
  candidate 2 $own_receiver $own_sender; candidate 7 $(pos 1) $(pos 2)
  candidate 9 $(pos 0) $(pos 0); candidate 6 $(pos 2) $(pos 1)
  candidate 1 $(pos 0) $(pos 1); candidate 8 $(pos 1) $(pos 13)
  tail_of 7 1 5 3 17
  b 0
} >"$corpus/full-weight"

# Counts in a window of 0.3 with steps of 0.1, whose sums round, so that
# events fall just inside and just outside; chunks start inside the
# sequence.
{
  b $(( window | sorted ))
  dense_pool 0
  clock 3 1; b 6 0
  b 14
  event 0 1 $unit $w1; event 1 2 $unit $w1; event 2 0 $unit $w1
  event 0 1 $tie $w1; event 1 0 $unit $w1; event 0 2 $unit $w1
  event 2 1 $unit $w1; event 0 1 $(steps 3) $w1; event 1 2 $unit $w1
  event 2 0 $unit $w1; event 0 1 $unit $w1; event 1 0 $unit $w1
  event 0 2 $unit $w1; event 2 1 $unit $w1
  b 10
  candidate 2 $own_sender $own_receiver; candidate 3 $own_sender $own_receiver
  candidate 5 $own_sender $own_receiver; candidate 6 $(pos 0) $(pos 1)
  candidate 7 $own_sender $own_receiver; candidate 8 $(pos 2) $(pos 0)
  candidate 10 $own_sender $own_receiver; candidate 11 $(pos 1) $(pos 2)
  candidate 12 $own_sender $own_receiver; candidate 13 $(pos 0) $(pos 1)
  tail_of 3 3 4 8 11 4 8
  b 0
} >"$corpus/window-count"

# Weights in a window of one unit on ties whose events weigh 1e300, 1e-300
# and 5e-324 and a third of those, so that two doubles no longer hold a
# tie's exact sum as events come and go.
{
  b $(( window | weight_statistic | weights_given | one_event_at_a_time ))
  dense_pool 0
  clock 0 0; b 0 0
  b 16
  event 0 1 $tie $w_huge; event 0 1 $tie $w_tiny; event 0 1 $unit $w_third
  event 0 1 $tie $w_subnormal; event 1 0 $tie $w_huge_third; event 0 1 $unit $w_tiny
  event 1 0 $tie $w_huge; event 0 1 $unit $w_huge; event 0 2 $tie $w_tiny
  event 2 1 $unit $w_huge_third; event 0 1 $tie $w_subnormal; event 0 1 $unit $w_third
  event 1 0 $unit $w_tiny; event 0 1 $tie $w_huge; event 0 1 $unit $w_huge
  event 0 1 $unit $w1
  b 9
  candidate 2 $own_sender $own_receiver; candidate 5 $own_sender $own_sender
  candidate 7 $own_sender $own_receiver; candidate 9 $(pos 0) $(pos 0)
  candidate 11 $own_sender $own_receiver; candidate 12 $(pos 0) $(pos 1)
  candidate 14 $(pos 1) $(pos 0); candidate 15 $own_sender $own_sender
  candidate 15 $(pos 2) $(pos 1)
  tail_of 11 2 6 12 5 200
  b 0
} >"$corpus/window-weight"

# Weights in a window of ten units on one tie: its first event leaves the
# window just before 1e300 and a third of 1e-300 join it, which two doubles
# cannot hold, so the tie's events in the window are summed again.
{
  b $(( window | weight_statistic | weights_given | sorted ))
  dense_pool 0
  clock 0 0; b 4 0
  b 6
  event 0 1 $tie $w1; event 0 1 $unit $w1; event 0 1 $unit $w1
  event 0 1 $(steps 3) $w_huge; event 0 1 $tie $(( 2 * 16 + w_tiny ))
  event 0 1 $(steps 6) $w1
  b 3
  candidate 2 $own_sender $own_sender; candidate 5 $own_sender $own_sender
  candidate 5 $(pos 1) $(pos 1)
  tail_of 2 1 5 0 0
  b 0
} >"$corpus/window-resum"

# Decay with one half-life of one unit, moderate weights, long gaps.
{
  b $(( decay | weights_given | sorted ))
  dense_pool 1
  clock 1 0; b 0 0 0
  b 10
  event 0 1 $tie $w1; event 1 2 $unit $w3; event 2 0 $tie $w_7
  event 0 1 $(steps 40) $w_tenth; event 1 0 $unit $w1; event 0 2 $(steps 30) $w3
  event 2 1 $tie $w1; event 0 1 $(steps 65) $w_7; event 1 2 $unit $w1
  event 2 0 $unit $w3
  b 6
  candidate 1 $own_sender $own_receiver; candidate 3 $own_sender $own_receiver
  candidate 5 $(pos 0) $(pos 2); candidate 7 $own_sender $own_sender
  candidate 8 $(pos 2) $(pos 1); candidate 9 $own_sender $own_receiver
  tail_of 5 1 6 7 0
  b 0
} >"$corpus/decay-one"

# Decay with five half-lives: a thousandth of a unit, so that times span
# millions of them, one unit, 1e-300, the smallest subnormal and the
# largest double.
{
  b $(( decay | weights_given | one_event_at_a_time ))
  dense_pool 2
  clock 0 0; b 0 4 3 0 10 11 12
  b 12
  event 0 1 $tie $w1; event 1 0 $tie $w_tiny; event 0 1 $unit $w3
  event 1 2 $tie $w_tenth; event 2 0 $(steps 2) $w_7; event 0 1 $tie $w1
  event 0 2 $unit $w_min_normal; event 2 1 $tie $w3; event 1 0 $(steps 5) $w1
  event 0 1 $unit $w_third; event 1 2 $tie $w1; event 0 0 $unit $w1
  b 8
  candidate 2 $own_sender $own_receiver; candidate 4 $(pos 0) $(pos 1)
  candidate 6 $own_sender $own_receiver; candidate 8 $(pos 1) $(pos 0)
  candidate 9 $own_sender $own_receiver; candidate 11 $(pos 0) $(pos 2)
  candidate 11 $own_sender $own_sender; candidate 10 $(pos 2) $(pos 0)
  tail_of 9 2 4 9 7 33
  b 0
} >"$corpus/decay-five"

# NA, extremes and ids 2^26 apart, so that nodes are numbered through a
# hash map; candidates of ids no event has, in no order.
{
  b $(( window | weights_given ))
  b 6; na; extreme 0; extreme 1; extreme 2; extreme 3; far 1; far 2; far 31
  off 0; off 1; na; extreme 5
  clock 4 2; b 14 0
  b 12
  event 0 1 $tie $w1; event 1 2 $unit $w3; event 2 0 $tie $w1
  event 0 0 $unit $w1; event 3 4 $tie $w1; event 4 5 $unit $w1
  event 5 6 $tie $w1; event 6 0 $unit $w1; event 7 8 $tie $w1
  event 8 0 $unit $w1; event 0 7 $tie $w1; event 1 1 $unit $w1
  b 9
  candidate 11 $own_sender $own_receiver; candidate 3 $(pos 12) $(pos 0)
  candidate 7 $(pos 13) $(pos 14); candidate 0 $(pos 15) $(pos 1)
  candidate 10 $own_sender $own_receiver; candidate 5 $(pos 0) $(pos 6)
  candidate 9 $(pos 0) $(pos 1); candidate 2 $own_receiver $own_sender
  candidate 11 $(pos 1) $(pos 0)
  tail_of 12345 2 3 8 4 9
  b 0
} >"$corpus/sparse-ids"

# No events; then terms of exact sums: numbers of every magnitude, the
# sum taken away, halves of its last place (ties to even), terms taken
# away again and weights.
{
  b 0
  dense_pool 0
  clock 0 0; b 0 0
  b 0
  tail_of 0 0 0 0
  b 24
  b 0 255 255; b 16 128 0; b 24 0 10; b 32 64 0 1 2 3 4 5
  b 6; b 14; b 6; b 4 0; b 5; b 1 1 20; b 9 7 250; b 6
  b 7 6; b 15 5; b 7 9; b 12 2; b 5; b 48 255 0 9 8 7 6 5 4
  b 6; b 14; b 4 3; b 4 4; b 2 40 0; b 10 40 1
} >"$corpus/sums"

# Pads an input with a last byte, after everything it reads, so that the sum
# of its bytes is a multiple of 256, which asks for the long run.
pad_for_long_run() {
  local sum
  sum=$(od -An -v -tu1 "$1" | tr -s ' ' '\n' | awk '{s += $1} END {print s}')
  b $(( (256 - sum % 256) % 256 )) >>"$1"
}

# A few events and candidates, repeated into a run long enough to be split
# into chunks and spread over threads: under a window, which scores one
# chunk on one thread, long enough for the progress callback to be called
# within it; and under decay with two half-lives, one a thousandth of a
# unit, over many epochs.
{
  b $(( window | weight_statistic | weights_given ))
  dense_pool 0
  clock 0 0; b 1 0
  b 6
  event 0 1 $tie $w1; event 1 2 $unit $w3; event 2 0 $tie $w_tenth
  event 0 1 $unit $w1; event 1 0 $unit $w_7; event 0 2 $tie $w1
  b 3
  candidate 1 $own_sender $own_receiver; candidate 3 $(pos 0) $(pos 1)
  candidate 5 $own_sender $own_receiver
  tail_of 3 0 0 0
  b 0
} >"$corpus/long-run-window"
pad_for_long_run "$corpus/long-run-window"
{
  b $(( decay | weights_given ))
  dense_pool 0
  clock 0 0; b 0 1 0 3
  b 5
  event 0 1 $tie $w1; event 1 2 $unit $w3; event 2 0 $tie $w_tenth
  event 0 1 $(steps 20) $w1; event 1 0 $unit $w_7
  b 4
  candidate 1 $own_sender $own_receiver; candidate 3 $(pos 0) $(pos 1)
  candidate 4 $own_sender $own_receiver; candidate 4 $(pos 1) $(pos 0)
  tail_of 8 0 0 0
  b 0
} >"$corpus/long-run-decay"
pad_for_long_run "$corpus/long-run-decay"
