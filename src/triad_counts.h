// Counting the third nodes that tie the sender and the receiver of each event,
// given every node's out- and in-neighbour ids as slices of two flat arrays.
#ifndef TAZBO_TRIAD_COUNTS_H
#define TAZBO_TRIAD_COUNTS_H

#include "id_table.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tazbo {

struct NeighbourSets {
  // The neighbours stored at position k are out_ids[out_start[k]] up to
  // out_ids[out_start[k + 1]] (excluded), and likewise for in_ids.
  std::vector<std::int32_t> out_ids, in_ids;
  std::vector<std::size_t> out_start, in_start;
  // Position of each node id's neighbours; the last position of a repeated id.
  std::vector<std::int32_t> position_ids;
};

// A neighbour vector as a range of ids.
struct IdSpan {
  const std::int32_t* data;
  std::size_t size;
};

// Walks two id vectors in step, as a merge of two ascending sequences would,
// and counts the steps at which both hold the same id. For ascending,
// repeat-free vectors that is the size of their intersection; otherwise it is
// whatever the walk meets.
inline std::int32_t merge_count(IdSpan a, IdSpan b) {
  std::size_t i = 0, j = 0, common = 0;
  while (i < a.size && j < b.size) {
    const std::int32_t x = a.data[i];
    const std::int32_t y = b.data[j];
    i += x <= y;
    j += y <= x;
    common += x == y;
  }
  return static_cast<std::int32_t>(common);
}

class TriadCounter {
 public:
  explicit TriadCounter(const NeighbourSets& sets)
      : sets_(sets), positions_(range_of(sets.position_ids),
                                sets.position_ids.size()) {
    const std::size_t count = sets.position_ids.size();
    for (std::size_t k = 0; k < count; ++k) {
      positions_.assign(sets.position_ids[k], static_cast<std::int32_t>(k));
    }
  }

  // Fills column c of the event_count x 4 column-major matrix `counts` with
  // OSP, ISP, ITP and OTP. Events at or past receiver_count have the NA
  // receiver.
  void count(const std::int32_t* sender, std::size_t event_count,
             const std::int32_t* receiver, std::size_t receiver_count,
             std::int32_t* counts) const {
    std::int32_t* osp = counts;
    std::int32_t* isp = osp + event_count;
    std::int32_t* itp = isp + event_count;
    std::int32_t* otp = itp + event_count;
    for (std::size_t k = 0; k < event_count; ++k) {
      const std::int32_t s = positions_.find(sender[k]);
      const std::int32_t r =
          positions_.find(k < receiver_count ? receiver[k] : na_id);
      const IdSpan s_out = out_of(s), s_in = in_of(s);
      const IdSpan r_out = out_of(r), r_in = in_of(r);
      osp[k] = merge_count(s_out, r_out);
      isp[k] = merge_count(s_in, r_in);
      itp[k] = merge_count(s_in, r_out);
      otp[k] = merge_count(s_out, r_in);
    }
  }

 private:
  static IdRange range_of(const std::vector<std::int32_t>& ids) {
    IdRange range;
    range.add(ids.data(), ids.size());
    return range;
  }

  IdSpan out_of(std::int32_t position) const {
    if (position == IdTable::absent) return {nullptr, 0};
    const std::size_t begin = sets_.out_start[position];
    return {sets_.out_ids.data() + begin, sets_.out_start[position + 1] - begin};
  }
  IdSpan in_of(std::int32_t position) const {
    if (position == IdTable::absent) return {nullptr, 0};
    const std::size_t begin = sets_.in_start[position];
    return {sets_.in_ids.data() + begin, sets_.in_start[position + 1] - begin};
  }

  const NeighbourSets& sets_;
  IdTable positions_;
};

}  // namespace tazbo

#endif
