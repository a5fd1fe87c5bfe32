// Sizes and distances that trade memory for speed, all in one place: the
// kernels and the fuzz harnesses read them here. Changing one changes no
// result, only how fast it comes. (How often long loops poll, which is about
// how soon an interrupt is seen, lives with the polling in work_poll.h and
// r_poll.h.)
#ifndef TAZBO_TUNING_H
#define TAZBO_TUNING_H

#include <cstddef>

namespace tazbo {

// The counter of a fixed network.

// Events the counter groups by sender at a time: bounds the scratch memory
// of the grouping (five 32-bit words an event). With threads a batch is
// smaller, though never below min_threaded_batch events.
constexpr std::size_t max_event_batch = std::size_t{1} << 18;
constexpr std::size_t min_threaded_batch = std::size_t{1} << 16;

// How many events ahead the counter asks for the nodes of an event; their
// neighbour sets are asked for half as far ahead.
constexpr std::size_t event_prefetch_distance = 64;

// How many ids ahead a run of hash lookups asks for their slots.
constexpr std::size_t lookup_prefetch_distance = 16;

// A node gets bitsets when it has at least min_hub_degree neighbours in all
// and hub_factor times the average, most neighbours first, within
// hub_memory_base bytes plus a quarter of the sets' own size.
constexpr std::size_t min_hub_degree = 128;
constexpr std::size_t hub_factor = 8;
constexpr std::size_t hub_memory_base = std::size_t{4} << 20;

// The adjacency builder and the reader of adjacency structures.

// How many nodes ahead a pass over every neighbour set asks for the sets.
constexpr std::size_t set_prefetch_distance = 8;

// How many elements ahead the builder's scattering passes ask for the cache
// line they will write.
constexpr std::size_t scatter_prefetch_distance = 16;

// The history engine.

// Bits of the node numbers a pass of the build's radix sort takes: 2^11
// buckets keep the places each pass writes to within the first caches.
constexpr unsigned max_radix_bits = 11;

// Runs of the radix sort's scatter by top digit up to which the items of
// each run are gathered into whole cache lines before they are written
// (193 bytes a run): beyond, the gathered items leave the first caches.
constexpr std::size_t max_gathered_runs = 2048;

// A step of the build takes another thread only for at least this many
// items: starting a thread costs about as much as handling them.
constexpr std::size_t min_items_per_thread = std::size_t{1} << 15;

// How many events ahead the build asks for the record it writes an
// event's weights to.
constexpr std::size_t record_prefetch_distance = 16;

// How many points ahead the writing of the degrees asks for a point's
// totals, which lie at random.
constexpr std::size_t slot_prefetch_distance = 8;

// How many ties ahead a pass over a node's ties asks for the record of a
// tie's last event.
constexpr std::size_t tie_prefetch_distance = 16;

// How many cache lines of one array a prefetch of a sender's tie events
// asks for at most.
constexpr std::size_t prefetch_line_cap = 16;

// How many cache lines from the start of each of a node's lists of ties
// scoring asks for ahead of reading them: 4 measured faster than 2, 8 or
// 16 for counts on the benchmark's sampled workload.
constexpr std::size_t list_prefetch_lines = 4;

// How long a node's list must be for a window's bounds in it to be
// searched for from where they were last found: in shorter lists a binary
// search over the whole list costs no more than reading where that was.
// 16 measured faster than 4, 64 or 256 on the benchmark's teams workload
// under a window, where lists of a hundred entries or two missed the
// cache at every step of a search over the whole list.
constexpr std::size_t window_cursor_min_entries = 16;

// How many ties' searches among their events run side by side.
constexpr std::size_t search_batch = 16;

// How many candidates ahead scoring asks for where a receiver's lists
// start, and for the lists themselves.
constexpr std::size_t receiver_prefetch_distance = 4;
constexpr std::size_t list_prefetch_distance = 2;

// Candidates are scored in chunks of whole events, about chunks_per_thread
// chunks a thread and at least min_chunk_candidates candidates each, so
// that threads that finish early take more.
constexpr std::size_t min_chunk_candidates = 1024;
constexpr std::size_t chunks_per_thread = 16;

}  // namespace tazbo

#endif
