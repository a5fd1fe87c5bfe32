#!/usr/bin/env bash
# Writes the seed inputs of fuzz_core into tools/fuzz/corpus/, in the input
# layout described at the top of fuzz_core.cpp. Rerun after changing that
# layout; the seeds are committed. Inputs named regression-* are crashes the
# fuzzer found, kept as they were; this script leaves them alone.
set -euo pipefail
corpus="$(cd "$(dirname "$0")" && pwd)/corpus"
mkdir -p "$corpus"

# Bytes given as decimal numbers.
b() { local v; for v in "$@"; do printf "\\x$(printf %02x "$v")"; done; }
u16() { b $(( ($1 >> 8) & 255 )) $(( $1 & 255 )); }
u32() { u16 $(( ($1 >> 16) & 65535 )); u16 $(( $1 & 65535 )); }
# Ids: the base plus a small offset (spans of at most 256), NA, one of the
# extremes (INT32_MAX, INT32_MAX - 1, INT32_MIN + 1, -1, 0, 1), any value,
# an id drawn before.
near() { b 0 "$1"; }
na() { b 4; }
extreme() { b 5 "$1"; }
any() { b 6; u32 "$1"; }
again() { b 7 "$1"; }
# Event nodes: a node of the network by index, NA, or any id as above.
node() { b 0 "$1"; }
event_na() { b 3; }
event_id() { b 2; }
# A key string: its length, then its text (printf escapes allowed).
key() { b "$(printf '%b' "$1" | wc -c)"; printf '%b' "$1"; }

# Six edges among the ids 1 to 4, events between them and to an
# absent node, and keys in the forms std::stoi accepts and refuses.
{
  b 0; u32 1; b 4
  b 6; near 0; near 1; near 0; near 2; near 1; near 2; near 2; near 0
  near 3; near 0; near 3; near 1
  b 0
  b 3; node 0; node 1; node 3; node 2; event_id; near 4; node 0
  b 0
  u32 2147483647
  key '007'; key ' 12'; key '+12'; key '12abc'; key ''; key 'NA'
  key '2147483648'; key '-2147483648'; key '-2147483649'; key '\t\n\v\f\r-5'
  key '1\x002'; key '-'; key '+-1'; key '0x1f'; key '99999999999999999999'
} >"$corpus/small-network"

# NA, extremes and arbitrary ids, heads missing at the end, receivers missing
# at the end.
{
  b 10; u32 4294967290; b 8
  b 5; na; near 1; extreme 0; na; extreme 2; extreme 0; any 2147483648
  any 123456789; again 0; extreme 3
  b 2
  b 0
  b 4; event_na; node 1; node 2; event_id; extreme 4; node 0; node 3
  event_na; node 1
  b 2
  u32 2147483648
  key '-2147483648'; key '\3772'
} >"$corpus/extremes"

# Two hubs of 384 and 128 neighbours among 1024 ids from the base, the first
# all out, the second both ways, with events between the hubs and their
# neighbours.
{
  b 1; u32 1000; b 8
  b 2; near 0; near 1; near 1; near 0
  b 1; u32 12345; near 0; u16 256; b 0; near 1; u16 0; b 2
  b 0
  b 5; node 0; node 1; node 1; node 0; node 0; node 0; node 2; node 1
  node 3; node 4
  b 0
  u32 0
} >"$corpus/hubs"

# A hub among ids 2^24 wide near INT32_MAX, so ids go to a hash map, with
# two entries added to the network, one repeating the hub's key, and its
# vectors sorted again.
{
  b 5; u32 2147480000; b 24
  b 1; any 7; any 2147483647
  b 0; u32 99; any 5; u16 300; b 1
  b 2; b 0; any 5; any 7; b 0; again 0; extreme 0
  b 4; node 0; node 1; node 2; node 3; node 1; node 1; event_na; event_na
  b 0
  u32 4294967295
} >"$corpus/hub-sparse"

# Edits that leave neighbour vectors unsorted and with repeats: a reversed
# out-vector, an id put in twice, a repeated key.
{
  b 0; u32 4294967293; b 3
  b 4; near 0; near 1; near 0; near 2; near 0; near 3; near 1; near 2
  b 3
  b 7 0 1 0 0
  b 4 0 1 1 1
  b 1 1 0 0 0
  b 4; node 0; node 1; node 0; node 0; node 1; node 0; node 2; node 1
  b 1
  u32 16
} >"$corpus/unsorted"

# A few events among a small network, repeated past the counter's event
# window, the last receivers missing; a last key pads the sum of the bytes to
# a multiple of 64, which asks for that run.
{
  b 8; u32 4294967200; b 6
  b 5; near 0; near 1; near 1; near 2; near 2; near 0; near 0; near 3; na
  near 0
  b 0
  b 4; node 0; node 1; node 1; node 2; node 4; node 0; event_na; node 3
  b 1
  u32 100
} >"$corpus/long-run"
sum=$(od -An -v -tu1 "$corpus/long-run" | tr -s ' ' '\n' | awk '{s += $1} END {print s}')
padding=$(( (64 - (sum + 1) % 64) % 64 ))
b 1 "$padding" >>"$corpus/long-run"
