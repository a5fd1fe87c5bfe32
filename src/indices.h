// Index types, and the one sentinel. Every index into a per-node, per-tie,
// per-event or per-epoch array, and every node number, is an Index (32 bits
// unsigned): every count is below 2^31, which the routines check where the
// data comes in. Where an index may be missing it is no_index, the largest
// Index, which no array reaches. (NA, INT32_MIN, is no sentinel: it is the
// id of a node like any other; see na_id.)
#ifndef TAZBO_INDICES_H
#define TAZBO_INDICES_H

#include <cstdint>

namespace tazbo {

using Index = std::uint32_t;
constexpr Index no_index = UINT32_MAX;

}  // namespace tazbo

#endif
