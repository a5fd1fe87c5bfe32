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
  // Without branches, so that the compiler can vectorise it: NA is the
  // smallest int32, so it never raises `hi`, and it stands in for the largest
  // when `lo` is taken.
  void add(const std::int32_t* ids, std::size_t count) {
    std::int32_t low = lo, high = hi;
    for (std::size_t i = 0; i < count; ++i) {
      const std::int32_t id = ids[i];
      const std::int32_t as_low = id == na_id ? INT32_MAX : id;
      low = as_low < low ? as_low : low;
      high = id > high ? id : high;
    }
    lo = low;
    hi = high;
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

  // Calls f(slots), where slots(id) is a reference to the value stored for
  // `id` (absent until set; `id` must lie in the range given at
  // construction). f is compiled once for the direct table and once for the
  // hash map, so that the direct lookups in its loops are inlined.
  template <class F>
  void with_slots(F f) {
    if (direct_) {
      f(DirectSlots{slots_.data(), static_cast<std::uint32_t>(lo_), &na_slot_});
    } else {
      f(HashedSlots{&hashed_, &na_slot_});
    }
  }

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
  using HashMap = boost::unordered_flat_map<std::int32_t, std::int32_t>;

  struct DirectSlots {
    std::int32_t* slots;
    std::uint32_t lo;
    std::int32_t* na_slot;
    std::int32_t& operator()(std::int32_t id) const {
      return id == na_id ? *na_slot
                         : slots[static_cast<std::uint32_t>(id) - lo];
    }
  };
  struct HashedSlots {
    HashMap* map;
    std::int32_t* na_slot;
    std::int32_t& operator()(std::int32_t id) const {
      return id == na_id ? *na_slot
                         : map->try_emplace(id, absent).first->second;
    }
  };

  // A table this much wider than the id count costs at most 256 KiB.
  static constexpr std::uint64_t direct_slack = 1u << 16;

  std::int32_t lo_;
  bool direct_;
  std::int32_t na_slot_ = absent;
  std::vector<std::int32_t> slots_;
  HashMap hashed_;
};

}  // namespace tazbo

#endif
