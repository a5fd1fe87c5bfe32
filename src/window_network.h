// Ties made of the events of a sliding window: an event counts while the
// scoring time t has t - d <= its time. A tie is present while it has an
// event in the window; its weight is the exact sum of those events'
// weights, correctly rounded, so it does not depend on which events came
// and went before.
//
// A node's ties are listed in the order of their newest events: an event
// on a tie moves it to the back, leaving a dead entry behind, and a tie
// whose newest event leaves the window is the first live entry. The live
// entries' order thus depends only on the events in the window. Dead
// entries point to a node of their own that is never marked, so scans read
// past them without a test, and a list is packed when they outnumber the
// live ones.
#ifndef TAZBO_WINDOW_NETWORK_H
#define TAZBO_WINDOW_NETWORK_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "exact_sum.h"
#include "memory_hints.h"
#include "tie_networks.h"
#include "tuning.h"

namespace tazbo {

// A node's lists and how many dead entries each holds, in one record.
struct WindowLists : NodeTies<std::vector<TieEntry>> {
  std::uint32_t dead[2] = {0, 0};
  bool has_ties() const { return out.size() + in.size() > dead[0] + dead[1]; }
};

class WindowNetwork : public WeightedTies<WindowLists> {
 public:
  // `weight` may be null (every event weighs 1) and is read only when
  // `weighted`. Weight marks need room for node_count + 1 nodes.
  WindowNetwork(std::size_t node_count, const EventDegrees& degrees,
                const double* time, const double* weight,
                std::size_t event_count, bool weighted)
      : WeightedTies(node_count),
        degrees_(degrees),
        dead_node_(static_cast<std::int32_t>(node_count)),
        time_(time),
        weight_(weight),
        weighted_(weighted),
        event_count_(event_count) {}

  bool empty() const { return first_ == end_; }

  // Removes the events before `threshold` from the window, oldest first,
  // asking for what the later ones will touch ahead of time.
  void expire_before(double threshold) {
    while (first_ < end_ && time_[first_] < threshold) {
      prefetch_expiry(first_);
      expire(first_++);
    }
  }

  // Asks for what adding an event s -> r will touch: `stage` 0 some events
  // ahead, stage 1 fewer events ahead, once stage 0's lines have come.
  void prefetch_add(std::size_t, std::int32_t s, std::int32_t r,
                    int stage) const {
    prefetch_tie(ties_, nodes_, s, r, stage);
    if (stage == 1) {
      const std::uint32_t* tie = ties_.find(tie_key(s, r));
      if (tie != nullptr) prefetch(&records_[*tie]);
    }
  }

  // Adds event j of s -> r; j comes after every event added so far, and
  // right after the last one unless the window is empty.
  void add(std::size_t j, std::int32_t s, std::int32_t r) {
    if (first_ == end_) first_ = j;
    end_ = j + 1;
    bool inserted = false;
    std::uint32_t& slot = ties_.try_emplace(tie_key(s, r), 0, inserted);
    if (inserted) slot = new_record();
    const std::uint32_t tie = slot;
    window_ties_.push(j, first_, tie);
    Record& record = records_[tie];
    if (record.count == 0) {
      record.tail = s;
      record.head = r;
      record.oldest = static_cast<std::uint32_t>(j);
    } else {
      if (links_enabled())
        next_in_tie_[record.newest] = static_cast<std::uint32_t>(j);
      kill(s, out_side, record.at.out);
      kill(r, in_side, record.at.in);
    }
    record.newest = static_cast<std::uint32_t>(j);
    ++record.count;
    if (weighted_) change_weight(record, weight_of(j));
    record.at.out = push(s, out_side, {r, tie, record.weight});
    record.at.in = push(r, in_side, {s, tie, record.weight});
  }

  // Weights are marked and summed as WeightedTies does (dead entries weigh
  // 0); counts mark presence with the overloads below.
  using WeightedTies::mark;
  using WeightedTies::unmark;

  // Marks need room for node_count + 2 nodes: the sender's dead entries
  // are marked in the slot after the dead node's, which no scan reads, so
  // that the dead node itself stays unmarked.
  void mark(std::int32_t s, std::uint8_t* marks) const {
    const auto slot_of = [dead = dead_node_](const TieEntry& e) {
      return e.node == dead ? dead + 1 : e.node;
    };
    set_marks(nodes_[s].out, out_mark, slot_of, marks);
    set_marks(nodes_[s].in, in_mark, slot_of, marks);
  }
  void unmark(std::int32_t s, std::uint8_t* marks) const {
    const auto slot_of = [](const TieEntry& e) { return e.node; };
    clear_marks(nodes_[s].out, slot_of, marks);
    clear_marks(nodes_[s].in, slot_of, marks);
  }
  TriadCounts count(std::int32_t r, const std::uint8_t* marks) const {
    return count_marked(nodes_[r], marks);
  }

 private:
  static constexpr std::uint32_t no_event = ~std::uint32_t{0};

  struct Record {
    std::int32_t tail = 0, head = 0;
    TiePosition at;           // its entries, while present
    std::uint32_t count = 0;  // its events in the window
    std::uint32_t oldest = no_event, newest = no_event;
    TwoTermSum sum;     // their weights, while `exact`
    double weight = 0;  // their weights, correctly rounded
    bool exact = true;  // otherwise summed again from the events
  };

  enum Side { out_side = 0, in_side = 1 };

  double weight_of(std::size_t j) const {
    return weight_ == nullptr ? 1.0 : weight_[j];
  }

  bool links_enabled() const { return !next_in_tie_.empty(); }

  // Expiring events are read in order; ask for an event's record, then its
  // nodes, then its entries, each some events before it expires.
  void prefetch_expiry(std::size_t j) const {
    constexpr std::size_t ahead = expiry_prefetch_distance;
    if (j + ahead < end_) prefetch(&records_[window_ties_.at(j + ahead)]);
    if (j + ahead / 2 < end_) {
      const Record& later = records_[window_ties_.at(j + ahead / 2)];
      prefetch(&nodes_[later.tail]);
      prefetch(&nodes_[later.head]);
    }
    if (j + ahead / 4 < end_) {
      const Record& later = records_[window_ties_.at(j + ahead / 4)];
      prefetch(nodes_[later.tail].out.data() + later.at.out);
      prefetch(nodes_[later.head].in.data() + later.at.in);
    }
  }

  // A record for a new tie: one a tie that left the window gave back, or a
  // new one.
  std::uint32_t new_record() {
    if (free_records_.empty()) {
      records_.emplace_back();
      return static_cast<std::uint32_t>(records_.size() - 1);
    }
    const std::uint32_t tie = free_records_.back();
    free_records_.pop_back();
    return tie;
  }

  void expire(std::size_t j) {
    const std::uint32_t tie = window_ties_.at(j);
    Record& record = records_[tie];
    --record.count;
    if (record.count == 0) {
      kill(record.tail, out_side, record.at.out);
      kill(record.head, in_side, record.at.in);
      ties_.erase(tie_key(record.tail, record.head));
      free_records_.push_back(tie);
      record = Record();
      return;
    }
    record.oldest = links_enabled() ? next_in_tie_[j] : no_event;
    if (weighted_) {
      change_weight(record, -weight_of(j));
      nodes_[record.tail].out[record.at.out].weight = record.weight;
      nodes_[record.head].in[record.at.in].weight = record.weight;
    }
  }

  // Adds `delta` to the tie's weight sum, exactly; where two doubles no
  // longer hold the exact sum, sums the tie's events in the window again.
  void change_weight(Record& record, double delta) {
    if (record.exact && record.sum.add(delta)) {
      record.weight = record.sum.hi;
      return;
    }
    if (!links_enabled()) enable_links();
    ExactSum sum;
    std::uint32_t j = record.oldest;
    for (std::uint32_t left = record.count; left > 0; --left) {
      sum.add(weight_of(j));
      j = next_in_tie_[j];
    }
    record.weight = sum.rounded();
    record.exact = sum.term_count() <= 2;
    if (record.exact) {
      record.sum = TwoTermSum();
      for (const double part : sum.partials()) record.sum.add(part);
    }
  }

  // Links every event in the window to the next event of its tie, and each
  // tie to its oldest event in the window.
  void enable_links() {
    next_in_tie_.assign(event_count_, no_event);
    std::vector<std::uint32_t> last(records_.size(), no_event);
    for (std::size_t j = first_; j < end_; ++j) {
      const std::uint32_t tie = window_ties_.at(j);
      if (last[tie] == no_event) {
        records_[tie].oldest = static_cast<std::uint32_t>(j);
      } else {
        next_in_tie_[last[tie]] = static_cast<std::uint32_t>(j);
      }
      last[tie] = static_cast<std::uint32_t>(j);
    }
  }

  std::vector<TieEntry>& list(std::int32_t node, Side side) {
    return side == out_side ? nodes_[node].out : nodes_[node].in;
  }

  void kill(std::int32_t node, Side side, std::uint32_t i) {
    TieEntry& entry = list(node, side)[i];
    entry.node = dead_node_;
    entry.weight = 0;
    ++nodes_[node].dead[side];
  }

  // Appends an entry and returns its position, packing the list first when
  // dead entries outnumber live ones.
  std::uint32_t push(std::int32_t node, Side side, const TieEntry& entry) {
    std::vector<TieEntry>& entries = list(node, side);
    if (entries.capacity() == 0) {
      // A list starts with room for a few of the node's events rather than
      // growing one entry at a time; a window seldom holds more.
      const std::uint32_t events =
          side == out_side ? degrees_.out[node] : degrees_.in[node];
      entries.reserve(std::min<std::uint32_t>(events, window_list_capacity));
    }
    std::uint32_t& dead = nodes_[node].dead[side];
    if (dead >= min_dead_to_pack && 2 * dead > entries.size()) {
      pack(entries, side);
      dead = 0;
    }
    entries.push_back(entry);
    return static_cast<std::uint32_t>(entries.size() - 1);
  }

  void pack(std::vector<TieEntry>& entries, Side side) {
    std::uint32_t kept = 0;
    for (const TieEntry& entry : entries) {
      if (entry.node == dead_node_) continue;
      TiePosition& at = records_[entry.tie].at;
      (side == out_side ? at.out : at.in) = kept;
      entries[kept++] = entry;
    }
    entries.resize(kept);
  }

  const EventDegrees& degrees_;
  const std::int32_t dead_node_;
  const double* time_;
  const double* weight_;
  const bool weighted_;
  std::size_t first_ = 0, end_ = 0;  // the events in the window
  // The tie of each event in the window, in a ring as long as the window
  // needs.
  class EventTies {
   public:
    std::uint32_t at(std::size_t j) const { return ties_[j & mask_]; }
    // Adds the tie of event j; the window holds the events first, ..., j.
    void push(std::size_t j, std::size_t first, std::uint32_t tie) {
      if (j - first >= ties_.size()) grow(first, j);
      ties_[j & mask_] = tie;
    }

   private:
    void grow(std::size_t first, std::size_t end) {
      std::vector<std::uint32_t> larger(
          std::max<std::size_t>(64, 2 * ties_.size()));
      const std::size_t larger_mask = larger.size() - 1;
      for (std::size_t j = first; j < end; ++j) larger[j & larger_mask] = at(j);
      ties_.swap(larger);
      mask_ = larger_mask;
    }
    std::vector<std::uint32_t> ties_;
    std::size_t mask_ = 0;
  };

  const std::size_t event_count_;
  EventTies window_ties_;
  std::vector<std::uint32_t> free_records_;
  std::vector<std::uint32_t> next_in_tie_;
  TieMap ties_;
  std::vector<Record> records_;
};

}  // namespace tazbo

#endif
