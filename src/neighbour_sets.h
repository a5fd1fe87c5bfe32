// Neighbour vectors as the counter reads them: ranges of ids lent by their
// owner, by key position.
#ifndef TAZBO_NEIGHBOUR_SETS_H
#define TAZBO_NEIGHBOUR_SETS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "memory_hints.h"

namespace tazbo {

struct IdSpan {
  const std::int32_t* data;
  std::size_t size;

  const std::int32_t* begin() const { return data; }
  const std::int32_t* end() const { return data + size; }
};

// The key ids of an adjacency structure and the out- and in-neighbour
// vectors at each key's position.
struct KeyedNeighbours {
  std::vector<std::int32_t> key_ids;
  std::vector<IdSpan> out, in;
};

inline bool strictly_ascending(IdSpan s) {
  for (std::size_t i = 1; i < s.size; ++i) {
    if (s.data[i - 1] >= s.data[i]) return false;
  }
  return true;
}

// Both ends of a set: short sets, the common case, lie on one or two lines.
inline void prefetch_span(IdSpan s) {
  if (s.size > 0) {
    prefetch(s.data);
    prefetch(s.data + s.size - 1);
  }
}

}  // namespace tazbo

#endif
