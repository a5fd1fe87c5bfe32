// Dense numbers for 32-bit node ids, so that per-node data can live in flat
// arrays. Where the ids are dense enough, a node's number is its offset from
// the smallest id, and NA (INT32_MIN) comes after the largest: numbering is
// arithmetic, and numbers ascend with the ids. Otherwise a hash map hands
// numbers out in the order the ids are first added. NodeIndexer builds on
// it the indices 0, 1, 2, ... of nodes in order of first appearance.
#ifndef TAZBO_NODE_NUMBERING_H
#define TAZBO_NODE_NUMBERING_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "flat_map.h"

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

class NodeNumbering {
 public:
  static constexpr std::uint32_t none =
      std::numeric_limits<std::uint32_t>::max();

  // `range` covers every id that will be numbered (NA aside), `expected` is
  // about how many distinct ids there will be, and `slots_per_id` how many
  // entries per expected id the caller's per-number arrays may spend on ids
  // of the range that never occur.
  NodeNumbering(const IdRange& range, std::size_t expected,
                std::uint64_t slots_per_id)
      : lo_(range.lo),
        direct_(range.width() < (std::uint64_t{1} << 31) &&
                range.width() <= slots_per_id * expected + sparse_slack),
        na_number_(direct_ ? static_cast<std::uint32_t>(range.width()) : none) {
  }

  bool is_direct() const { return direct_; }

  // Room in the hash map for `count` ids, for a caller that knows they are
  // distinct; otherwise the map grows as ids arrive, and a small one stays
  // in cache.
  void reserve(std::size_t count) {
    if (!direct_) hashed_.reserve(count);
  }

  // Numbers handed out lie below size(): with offsets every id of the range
  // and NA have one.
  std::uint32_t size() const { return direct_ ? na_number_ + 1 : next_number_; }

  // The number of `id`, or `none`. With offsets, an id outside the range has
  // none.
  std::uint32_t find(std::int32_t id) const {
    if (direct_) return offset(id);
    if (id == na_id) return na_number_;
    const std::uint32_t* number = hashed_.find(id);
    return number != nullptr ? *number : none;
  }

  // The number of `id`, handing out the next one when the hash map has none
  // yet. With offsets, `id` must lie in the range.
  std::uint32_t add(std::int32_t id) {
    if (direct_) return offset(id);
    if (next_number_ == max_numbers) {
      throw std::length_error("More than 4294967294 distinct node ids.");
    }
    if (id == na_id) {
      if (na_number_ == none) na_number_ = next_number_++;
      return na_number_;
    }
    bool inserted = false;
    const std::uint32_t number =
        hashed_.try_emplace(id, next_number_, inserted);
    if (inserted) ++next_number_;
    return number;
  }

  // Asks for the memory that find(id) will read.
  void prefetch(std::int32_t id) const {
    if (!direct_ && id != na_id) hashed_.prefetch(id);
  }

  // With offsets: the number of `id`, or `none` outside the range.
  std::uint32_t offset(std::int32_t id) const {
    if (id == na_id) return na_number_;
    const std::uint32_t at =
        static_cast<std::uint32_t>(id) - static_cast<std::uint32_t>(lo_);
    return at < na_number_ ? at : none;
  }

  // With offsets: the number of NA.
  std::uint32_t na_number() const { return na_number_; }

 private:
  // Ids this much more spread out than the slots allowed still get offsets:
  // 2^16 slots cost little whatever they hold.
  static constexpr std::uint64_t sparse_slack = std::uint64_t{1} << 16;
  static constexpr std::uint32_t max_numbers = none - 1;

  std::int32_t lo_;
  bool direct_;
  std::uint32_t na_number_;
  std::uint32_t next_number_ = 0;
  FlatMap<std::int32_t, std::uint32_t, na_id> hashed_;
};

// Node indices 0, 1, 2, ... handed out in order of first appearance, and
// the id of each index.
class NodeIndexer {
 public:
  static constexpr std::int32_t absent = -1;

  // As for NodeNumbering: `range` covers the ids (NA aside) and `expected`
  // is about how many there will be.
  NodeIndexer(const IdRange& range, std::size_t expected)
      : numbering_(range, expected, 1) {
    if (numbering_.is_direct())
      index_of_number_.assign(numbering_.size(), absent);
  }

  bool is_direct() const { return numbering_.is_direct(); }
  std::size_t count() const { return ids_.size(); }

  // Calls f(add), where add(id) is the index of `id`, the next one handed
  // out when `id` is new (`id` must lie in the range). It is compiled once
  // for offsets and once for the hash map, so that a loop over many ids in f
  // inlines it.
  template <class F>
  void with_adder(F f) {
    if (numbering_.is_direct()) {
      f([this](std::int32_t id) { return add_direct(id); });
    } else {
      f([this](std::int32_t id) { return add_hashed(id); });
    }
  }

  // The index of `id`, or absent.
  std::int32_t find(std::int32_t id) const {
    const std::uint32_t number = numbering_.find(id);
    if (number == NodeNumbering::none) return absent;
    return numbering_.is_direct() ? index_of_number_[number]
                                  : static_cast<std::int32_t>(number);
  }

  // Index -> id, taken from the indexer.
  std::vector<std::int32_t> take_ids() { return std::move(ids_); }

  // Indices in ascending order of id.
  std::vector<std::int32_t> ascending_by_id() const {
    std::vector<std::int32_t> by_id;
    by_id.reserve(ids_.size());
    if (numbering_.is_direct()) {
      // Offsets ascend with the ids; NA, the smallest id, has the last.
      const std::uint32_t na = numbering_.na_number();
      if (index_of_number_[na] != absent) by_id.push_back(index_of_number_[na]);
      for (std::uint32_t number = 0; number < na; ++number) {
        if (index_of_number_[number] != absent) {
          by_id.push_back(index_of_number_[number]);
        }
      }
      return by_id;
    }
    // Sort (id, index) pairs packed so that unsigned order is signed order.
    std::vector<std::uint64_t> keyed(ids_.size());
    for (std::size_t t = 0; t < ids_.size(); ++t) {
      const std::uint32_t biased =
          static_cast<std::uint32_t>(ids_[t]) ^ 0x80000000u;
      keyed[t] = (std::uint64_t{biased} << 32) | t;
    }
    std::sort(keyed.begin(), keyed.end());
    for (const std::uint64_t key : keyed) {
      by_id.push_back(static_cast<std::int32_t>(key & 0xffffffffu));
    }
    return by_id;
  }

  // Makes room for `count` nodes without growing.
  void reserve(std::size_t count) { ids_.reserve(count); }

 private:
  std::int32_t add_direct(std::int32_t id) {
    std::int32_t& index = index_of_number_[numbering_.offset(id)];
    if (index == absent) index = new_index(id);
    return index;
  }
  // Numbers are handed out in order of first appearance too: they are the
  // indices.
  std::int32_t add_hashed(std::int32_t id) {
    const std::uint32_t number = numbering_.add(id);
    if (number == ids_.size()) new_index(id);
    return static_cast<std::int32_t>(number);
  }

  std::int32_t new_index(std::int32_t id) {
    if (ids_.size() == static_cast<std::size_t>(INT32_MAX)) {
      throw std::length_error("More than 2147483646 distinct node ids.");
    }
    ids_.push_back(id);
    return static_cast<std::int32_t>(ids_.size() - 1);
  }

  NodeNumbering numbering_;
  std::vector<std::int32_t> index_of_number_;
  std::vector<std::int32_t> ids_;
};

}  // namespace tazbo

#endif
