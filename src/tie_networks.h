// The growing networks behind triadic_history(): each node's ties in both
// directions, kept up to date as events are added (and, for a window, as
// they leave it), and the triad statistics of a dyad read from them.
//
// A statistic of a dyad (s, r) sums over the third nodes h of r's ties,
// looked up in a per-node array where s's ties are marked: s is marked once
// for all the dyads of an event that share it. A node's ties in both
// directions lie in one record, and each tie's other node and weight in one
// entry, so that scoring a receiver touches few cache lines, which can be
// asked for ahead of time.
#ifndef TAZBO_TIE_NETWORKS_H
#define TAZBO_TIE_NETWORKS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "flat_map.h"
#include "memory_hints.h"

namespace tazbo {

// Counts of one dyad, in column order.
struct TriadCounts {
  std::int32_t osp = 0, isp = 0, itp = 0, otp = 0;
};

// Column order of the statistics of one dyad.
enum TriadColumn { osp_column = 0, isp_column = 1, itp_column = 2, otp_column = 3 };

// A tie a -> b between node indices, as a hash key.
inline std::uint64_t tie_key(std::int32_t a, std::int32_t b) {
  return (std::uint64_t{static_cast<std::uint32_t>(a)} << 32) |
         static_cast<std::uint32_t>(b);
}
constexpr std::uint64_t no_tie_key = ~std::uint64_t{0};
using TieMap = FlatMap<std::uint64_t, std::uint32_t, no_tie_key>;

// Where a tie sits in its tail's out-list and its head's in-list.
struct TiePosition {
  std::uint32_t out = 0, in = 0;
};

// A tie as one of its nodes lists it: the other node, the tie's number, and
// its weight.
struct TieEntry {
  std::int32_t node;
  std::uint32_t tie;
  double weight;
};

// A node's ties in both directions.
template <class Entry>
struct NodeTies {
  std::vector<Entry> out, in;
};

inline std::int32_t node_of(std::int32_t entry) { return entry; }
inline std::int32_t node_of(const TieEntry& entry) { return entry.node; }

// Asks for a node's record, then, once it is there, for the start of its
// lists.
template <class Entry>
void prefetch_node(const NodeTies<Entry>& ties) {
  prefetch(&ties);
}
template <class Entry>
void prefetch_lists(const NodeTies<Entry>& ties) {
  prefetch(ties.out.data());
  prefetch(ties.in.data());
}

// The counts of a receiver with ties `r` against marks of the sender (bit
// 0: out-neighbour of the sender, bit 1: in-neighbour).
template <class Entry>
TriadCounts count_marked(const NodeTies<Entry>& r, const std::uint8_t* marks) {
  TriadCounts c;
  for (const Entry& e : r.out) {
    const std::uint8_t m = marks[node_of(e)];
    c.osp += m & 1;
    c.itp += m >> 1;
  }
  for (const Entry& e : r.in) {
    const std::uint8_t m = marks[node_of(e)];
    c.isp += m >> 1;
    c.otp += m & 1;
  }
  return c;
}

// The weighted statistics of a receiver with ties `r` against the sender's
// weights marked at marks[2 h] (s -> h) and marks[2 h + 1] (h -> s), added
// to row[0..3].
inline void sum_marked(const NodeTies<TieEntry>& r, const double* marks,
                       double* row) {
  double osp = 0, isp = 0, itp = 0, otp = 0;
  for (const TieEntry& e : r.out) {
    const double* m = marks + 2 * static_cast<std::size_t>(e.node);
    osp += std::min(m[0], e.weight);
    itp += std::min(m[1], e.weight);
  }
  for (const TieEntry& e : r.in) {
    const double* m = marks + 2 * static_cast<std::size_t>(e.node);
    isp += std::min(m[1], e.weight);
    otp += std::min(m[0], e.weight);
  }
  row[osp_column] += osp;
  row[isp_column] += isp;
  row[itp_column] += itp;
  row[otp_column] += otp;
}

inline void mark_weights(const NodeTies<TieEntry>& s, double* marks) {
  for (const TieEntry& e : s.out) marks[2 * static_cast<std::size_t>(e.node)] = e.weight;
  for (const TieEntry& e : s.in) marks[2 * static_cast<std::size_t>(e.node) + 1] = e.weight;
}
inline void unmark_weights(const NodeTies<TieEntry>& s, double* marks) {
  for (const std::vector<TieEntry>* list : {&s.out, &s.in}) {
    for (const TieEntry& e : *list) {
      marks[2 * static_cast<std::size_t>(e.node)] = 0;
      marks[2 * static_cast<std::size_t>(e.node) + 1] = 0;
    }
  }
}

// Ties that are present from their first event on: counts only.
class PresenceNetwork {
 public:
  explicit PresenceNetwork(std::size_t node_count) : nodes_(node_count) {}

  void add(std::int32_t s, std::int32_t r) {
    bool inserted = false;
    ties_.try_emplace(tie_key(s, r), 0, inserted);
    if (inserted) {
      nodes_[s].out.push_back(r);
      nodes_[r].in.push_back(s);
    }
  }

  bool has_ties(std::int32_t node) const {
    return !nodes_[node].out.empty() || !nodes_[node].in.empty();
  }
  const NodeTies<std::int32_t>& ties(std::int32_t node) const { return nodes_[node]; }

  void mark(std::int32_t s, std::uint8_t* marks) const {
    for (const std::int32_t h : nodes_[s].out) marks[h] |= 1;
    for (const std::int32_t h : nodes_[s].in) marks[h] |= 2;
  }
  void unmark(std::int32_t s, std::uint8_t* marks) const {
    for (const std::int32_t h : nodes_[s].out) marks[h] = 0;
    for (const std::int32_t h : nodes_[s].in) marks[h] = 0;
  }
  TriadCounts count(std::int32_t r, const std::uint8_t* marks) const {
    return count_marked(nodes_[r], marks);
  }

 private:
  std::vector<NodeTies<std::int32_t>> nodes_;
  TieMap ties_;
};

// Ties weighing the sum of their events' weights.
class WeightNetwork {
 public:
  explicit WeightNetwork(std::size_t node_count) : nodes_(node_count) {}

  void add(std::int32_t s, std::int32_t r, double weight) {
    bool inserted = false;
    const std::uint32_t tie = ties_.try_emplace(
        tie_key(s, r), static_cast<std::uint32_t>(positions_.size()), inserted);
    std::vector<TieEntry>& out = nodes_[s].out;
    std::vector<TieEntry>& in = nodes_[r].in;
    if (inserted) {
      positions_.push_back({static_cast<std::uint32_t>(out.size()),
                            static_cast<std::uint32_t>(in.size())});
      out.push_back({r, tie, weight});
      in.push_back({s, tie, weight});
    } else {
      // Both copies of the weight take the same additions, so stay equal.
      const TiePosition at = positions_[tie];
      out[at.out].weight += weight;
      in[at.in].weight += weight;
    }
  }

  bool has_ties(std::int32_t node) const {
    return !nodes_[node].out.empty() || !nodes_[node].in.empty();
  }
  const NodeTies<TieEntry>& ties(std::int32_t node) const { return nodes_[node]; }

  // marks[2 h] = x(s, h), marks[2 h + 1] = x(h, s).
  void mark(std::int32_t s, double* marks) const { mark_weights(nodes_[s], marks); }
  void unmark(std::int32_t s, double* marks) const {
    unmark_weights(nodes_[s], marks);
  }
  void sum(std::int32_t r, const double* marks, double* row) const {
    sum_marked(nodes_[r], marks, row);
  }

 private:
  std::vector<NodeTies<TieEntry>> nodes_;
  TieMap ties_;
  std::vector<TiePosition> positions_;
};

}  // namespace tazbo

#endif
