// An open-addressing hash map from integer keys to integer values: linear
// probing in a power-of-two table that is kept at most half full, so that a
// lookup mostly reads one slot. The slot a lookup starts at can be asked for
// ahead of time (prefetch), which lets a loop overlap the cache misses of
// many lookups. One key value, `empty_key`, marks free slots and cannot be
// stored.
#ifndef TAZBO_FLAT_MAP_H
#define TAZBO_FLAT_MAP_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "memory_hints.h"

namespace tazbo {

template <class Key, class Value, Key empty_key>
class FlatMap {
 public:
  explicit FlatMap(std::size_t expected = 0) { reserve(expected); }

  std::size_t size() const { return size_; }

  // Room for `count` keys without growing.
  void reserve(std::size_t count) {
    std::size_t capacity = min_capacity;
    while (capacity / 2 < count) capacity *= 2;
    if (capacity > slots_.size()) rehash(capacity);
  }

  // The value stored for `key`, or null.
  const Value* find(Key key) const {
    for (std::size_t at = home(key);; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.key == key) return &slot.value;
      if (slot.key == empty_key) return nullptr;
    }
  }

  // The value stored for `key`, storing `value` first when there is none;
  // `inserted` says which.
  Value& try_emplace(Key key, Value value, bool& inserted) {
    if (2 * (size_ + 1) > slots_.size()) rehash(2 * slots_.size());
    for (std::size_t at = home(key);; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.key == key) {
        inserted = false;
        return slot.value;
      }
      if (slot.key == empty_key) {
        slot.key = key;
        slot.value = value;
        ++size_;
        inserted = true;
        return slot.value;
      }
    }
  }

  // Removes `key`, which must be stored. The keys after it in its run move
  // back into the gap when their home slot allows, so that lookups stay as
  // short as if the key had never been there.
  void erase(Key key) {
    std::size_t gap = home(key);
    while (slots_[gap].key != key) gap = (gap + 1) & mask_;
    for (std::size_t at = (gap + 1) & mask_; slots_[at].key != empty_key;
         at = (at + 1) & mask_) {
      // A key may fill the gap unless its home lies after the gap and at or
      // before its own slot, going round the table.
      const std::size_t from_home = (at - home(slots_[at].key)) & mask_;
      const std::size_t from_gap = (at - gap) & mask_;
      if (from_home >= from_gap) {
        slots_[gap] = slots_[at];
        gap = at;
      }
    }
    slots_[gap].key = empty_key;
    --size_;
  }

  // Asks for the cache line that a lookup of `key` reads first.
  void prefetch(Key key) const { tazbo::prefetch(&slots_[home(key)]); }

 private:
  struct Slot {
    Key key;
    Value value;
  };

  static constexpr std::size_t min_capacity = 16;

  // Fibonacci hashing: the top bits of the key times 2^64 / phi, which
  // spreads runs and strides of keys over the whole table.
  std::size_t home(Key key) const {
    const std::uint64_t bits = static_cast<std::uint64_t>(key);
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15u) >> shift_);
  }

  void rehash(std::size_t capacity) {
    if (capacity > (std::size_t{1} << 40)) {
      throw std::length_error("Too many keys for a hash table.");
    }
    std::vector<Slot> old(capacity, Slot{empty_key, Value()});
    old.swap(slots_);
    mask_ = capacity - 1;
    shift_ = 64;
    for (std::size_t c = capacity; c > 1; c /= 2) --shift_;
    for (const Slot& slot : old) {
      if (slot.key == empty_key) continue;
      std::size_t at = home(slot.key);
      while (slots_[at].key != empty_key) at = (at + 1) & mask_;
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  int shift_ = 64;
  std::size_t size_ = 0;
};

}  // namespace tazbo

#endif
