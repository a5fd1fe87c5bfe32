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

#include <cstddef>
#include <cstdint>
#include <vector>

#include "exact_sum.h"
#include "tie_networks.h"

namespace tazbo {

class WindowNetwork {
 public:
  // `weight` may be null (every event weighs 1) and is read only when
  // `weighted`. Marks need room for node_count + 1 nodes.
  WindowNetwork(std::size_t node_count, const double* time,
                const double* weight, std::size_t event_count, bool weighted)
      : dead_node_(static_cast<std::int32_t>(node_count)),
        time_(time),
        weight_(weight),
        weighted_(weighted),
        event_tie_(event_count),
        out_(node_count),
        in_(node_count) {}

  bool empty() const { return first_ == end_; }

  // Removes the events before `threshold` from the window, oldest first.
  void expire_before(double threshold) {
    while (first_ < end_ && time_[first_] < threshold) expire(first_++);
  }

  // Adds event j of s -> r; j comes after every event added so far, and
  // right after the last one unless the window is empty.
  void add(std::int32_t s, std::int32_t r, std::size_t j) {
    if (first_ == end_) first_ = j;
    end_ = j + 1;
    bool inserted = false;
    const std::uint32_t tie = ties_.try_emplace(
        tie_key(s, r), static_cast<std::uint32_t>(records_.size()), inserted);
    if (inserted) records_.emplace_back();
    event_tie_[j] = tie;
    Record& record = records_[tie];
    if (record.count == 0) {
      record.tail = s;
      record.head = r;
      record.oldest = static_cast<std::uint32_t>(j);
    } else {
      if (links_enabled()) next_in_tie_[record.newest] = static_cast<std::uint32_t>(j);
      kill(out_[s], record.at.out);
      kill(in_[r], record.at.in);
    }
    record.newest = static_cast<std::uint32_t>(j);
    ++record.count;
    if (weighted_) change_weight(record, weight_of(j));
    record.at.out = push(out_[s], r, tie, record.weight, true);
    record.at.in = push(in_[r], s, tie, record.weight, false);
  }

  bool has_ties(std::int32_t node) const {
    return out_[node].live() > 0 || in_[node].live() > 0;
  }

  void mark(std::int32_t s, std::uint8_t* marks) const {
    for (const std::int32_t h : out_[s].nodes) {
      if (h != dead_node_) marks[h] |= 1;
    }
    for (const std::int32_t h : in_[s].nodes) {
      if (h != dead_node_) marks[h] |= 2;
    }
  }
  void unmark(std::int32_t s, std::uint8_t* marks) const {
    for (const std::int32_t h : out_[s].nodes) marks[h] = 0;
    for (const std::int32_t h : in_[s].nodes) marks[h] = 0;
  }
  TriadCounts count(std::int32_t r, const std::uint8_t* marks) const {
    const List& out = out_[r];
    const List& in = in_[r];
    return count_marked(out.nodes.data(), out.nodes.size(), in.nodes.data(),
                        in.nodes.size(), marks);
  }

  // As WeightNetwork's: marks[2 h] = x(s, h), marks[2 h + 1] = x(h, s).
  // Dead entries weigh 0.
  void mark(std::int32_t s, double* marks) const {
    set_marks(out_[s], marks, 0);
    set_marks(in_[s], marks, 1);
  }
  void unmark(std::int32_t s, double* marks) const {
    for (const List* list : {&out_[s], &in_[s]}) {
      for (const std::int32_t h : list->nodes) {
        marks[2 * static_cast<std::size_t>(h)] = 0;
        marks[2 * static_cast<std::size_t>(h) + 1] = 0;
      }
    }
  }
  void sum(std::int32_t r, const double* marks, double* row) const {
    const List& out = out_[r];
    const List& in = in_[r];
    sum_marked(out.nodes.data(), out.weights.data(), out.nodes.size(),
               in.nodes.data(), in.weights.data(), in.nodes.size(), marks, row);
  }

 private:
  static constexpr std::uint32_t no_event = ~std::uint32_t{0};

  struct Record {
    std::int32_t tail = 0, head = 0;
    TiePosition at;            // its entries, while present
    std::uint32_t count = 0;   // its events in the window
    std::uint32_t oldest = no_event, newest = no_event;
    TwoTermSum sum;            // their weights, while `exact`
    double weight = 0;         // their weights, correctly rounded
    bool exact = true;         // otherwise summed again from the events
  };

  struct List {
    std::vector<std::int32_t> nodes;
    std::vector<std::uint32_t> ties;
    std::vector<double> weights;  // only when weighted
    std::uint32_t dead = 0;
    std::uint32_t live() const {
      return static_cast<std::uint32_t>(nodes.size()) - dead;
    }
  };

  // Packing a list of fewer entries gains too little.
  static constexpr std::uint32_t min_dead_to_pack = 16;

  double weight_of(std::size_t j) const {
    return weight_ == nullptr ? 1.0 : weight_[j];
  }

  bool links_enabled() const { return !next_in_tie_.empty(); }

  void expire(std::size_t j) {
    Record& record = records_[event_tie_[j]];
    --record.count;
    if (record.count == 0) {
      kill(out_[record.tail], record.at.out);
      kill(in_[record.head], record.at.in);
      record = Record();
      return;
    }
    if (links_enabled()) record.oldest = next_in_tie_[j];
    else record.oldest = no_event;
    if (weighted_) {
      change_weight(record, -weight_of(j));
      out_[record.tail].weights[record.at.out] = record.weight;
      in_[record.head].weights[record.at.in] = record.weight;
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
    next_in_tie_.assign(event_tie_.size(), no_event);
    std::vector<std::uint32_t> last(records_.size(), no_event);
    for (std::size_t j = first_; j < end_; ++j) {
      const std::uint32_t tie = event_tie_[j];
      if (last[tie] == no_event) {
        records_[tie].oldest = static_cast<std::uint32_t>(j);
      } else {
        next_in_tie_[last[tie]] = static_cast<std::uint32_t>(j);
      }
      last[tie] = static_cast<std::uint32_t>(j);
    }
  }

  void kill(List& list, std::uint32_t i) {
    list.nodes[i] = dead_node_;
    if (weighted_) list.weights[i] = 0;
    ++list.dead;
  }

  // Appends an entry and returns its position, packing the list first when
  // dead entries outnumber live ones.
  std::uint32_t push(List& list, std::int32_t node, std::uint32_t tie,
                     double weight, bool out_side) {
    if (list.dead >= min_dead_to_pack && list.dead > list.live()) {
      pack(list, out_side);
    }
    list.nodes.push_back(node);
    list.ties.push_back(tie);
    if (weighted_) list.weights.push_back(weight);
    return static_cast<std::uint32_t>(list.nodes.size() - 1);
  }

  void pack(List& list, bool out_side) {
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < list.nodes.size(); ++i) {
      if (list.nodes[i] == dead_node_) continue;
      list.nodes[kept] = list.nodes[i];
      list.ties[kept] = list.ties[i];
      if (weighted_) list.weights[kept] = list.weights[i];
      TiePosition& at = records_[list.ties[i]].at;
      (out_side ? at.out : at.in) = kept;
      ++kept;
    }
    list.nodes.resize(kept);
    list.ties.resize(kept);
    if (weighted_) list.weights.resize(kept);
    list.dead = 0;
  }

  void set_marks(const List& list, double* marks, std::size_t side) const {
    for (std::size_t i = 0; i < list.nodes.size(); ++i) {
      marks[2 * static_cast<std::size_t>(list.nodes[i]) + side] = list.weights[i];
    }
  }

  const std::int32_t dead_node_;
  const double* time_;
  const double* weight_;
  const bool weighted_;
  std::size_t first_ = 0, end_ = 0;  // the events in the window
  std::vector<std::uint32_t> event_tie_;
  std::vector<std::uint32_t> next_in_tie_;
  std::vector<List> out_, in_;
  TieMap ties_;
  std::vector<Record> records_;
};

}  // namespace tazbo

#endif
