// Sizes that trade memory for speed, shared by the builder, the counter,
// the code that reads R objects and the fuzz harness.
#ifndef TAZBO_TUNING_H
#define TAZBO_TUNING_H

#include <cstddef>

namespace tazbo {

// Events the counter groups by sender at a time: bounds the scratch memory
// of the grouping (five 32-bit words an event).
constexpr std::size_t event_window = std::size_t{1} << 18;

// How many events ahead the counter asks for the nodes of an event; their
// neighbour sets are asked for half as far ahead.
constexpr std::size_t event_prefetch_distance = 64;

// How many nodes ahead a pass over every neighbour set asks for the sets.
constexpr std::size_t set_prefetch_distance = 8;

// How many elements ahead the builder's scattering passes ask for the cache
// line they will write.
constexpr std::size_t scatter_prefetch_distance = 16;

}  // namespace tazbo

#endif
