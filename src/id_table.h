// A map from 32-bit node ids to 32-bit values (node indices or positions).
// Ids that fall in a range not much wider than the number of ids expected go
// to a direct-address table; all others to a flat open-addressing hash map.
// The NA id (INT32_MIN) has a slot of its own so that it does not stretch the
// range of the table.
#ifndef TAZBO_ID_TABLE_H
#define TAZBO_ID_TABLE_H

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tazbo {

constexpr std::int32_t na_id = INT32_MIN;

// Smallest and largest id other than NA in a set of ids.
struct IdRange {
  std::int32_t lo = INT32_MAX;
  std::int32_t hi = INT32_MIN;

  void add(std::int32_t id) {
    if (id == na_id) return;
    lo = std::min(lo, id);
    hi = std::max(hi, id);
  }
  void add(const std::int32_t* ids, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) add(ids[i]);
  }
  bool empty() const { return lo > hi; }
  std::uint64_t width() const {
    return empty() ? 0 : static_cast<std::uint64_t>(std::int64_t{hi} - lo) + 1;
  }
};

class IdTable {
 public:
  static constexpr std::int32_t absent = -1;

  // `range` covers every id that will be stored; `expected` is about how many
  // ids will be stored.
  IdTable(const IdRange& range, std::size_t expected)
      : lo_(range.lo), direct_(range.width() <= expected + direct_slack) {
    // A hash map grows as ids arrive rather than being sized for `expected`:
    // distinct ids are often far fewer, and a small table stays in cache.
    if (direct_) slots_.assign(range.width(), absent);
  }

  bool is_direct() const { return direct_; }

  std::int32_t find(std::int32_t id) const {
    if (id == na_id) return na_slot_;
    if (direct_) {
      const std::uint64_t offset =
          static_cast<std::uint64_t>(std::int64_t{id} - lo_);
      return offset < slots_.size() ? slots_[offset] : absent;
    }
    const auto it = hashed_.find(id);
    return it == hashed_.end() ? absent : it->second;
  }

  // The value stored for `id`, after storing `value` for it if it had none.
  std::int32_t find_or_insert(std::int32_t id, std::int32_t value) {
    std::int32_t& slot = slot_of(id);
    if (slot == absent) slot = value;
    return slot;
  }

  void assign(std::int32_t id, std::int32_t value) { slot_of(id) = value; }

  // Calls f(value) for every stored id in ascending order of id. Only for a
  // direct table; NA, the smallest id, comes first.
  template <class F>
  void for_each_ascending(F f) const {
    if (na_slot_ != absent) f(na_slot_);
    for (const std::int32_t value : slots_) {
      if (value != absent) f(value);
    }
  }

 private:
  // A table this much wider than the id count costs at most 256 KiB.
  static constexpr std::uint64_t direct_slack = 1u << 16;

  // `id` must lie in the range given at construction.
  std::int32_t& slot_of(std::int32_t id) {
    if (id == na_id) return na_slot_;
    if (direct_)
      return slots_[static_cast<std::size_t>(std::int64_t{id} - lo_)];
    return hashed_.try_emplace(id, absent).first->second;
  }

  std::int32_t lo_;
  bool direct_;
  std::int32_t na_slot_ = absent;
  std::vector<std::int32_t> slots_;
  boost::unordered_flat_map<std::int32_t, std::int32_t> hashed_;
};

}  // namespace tazbo

#endif
