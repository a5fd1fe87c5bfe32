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
#include "triads.h"

namespace tazbo {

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
template <class List>
struct NodeTies {
  List out, in;
  bool has_ties() const { return !out.empty() || !in.empty(); }
};

// A list of ties in storage that a TieArena owns, with room for as many
// entries as the node has events in that direction: a tie needs an event.
template <class Entry>
class TieSlice {
 public:
  void bind(Entry* data) { data_ = data; }
  const Entry* begin() const { return data_; }
  const Entry* end() const { return data_ + size_; }
  const Entry* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Entry& operator[](std::size_t i) { return data_[i]; }
  void push_back(const Entry& entry) { data_[size_++] = entry; }
  // Appends `count` entries left for the caller to fill.
  Entry* append(std::size_t count) {
    Entry* at = data_ + size_;
    size_ += static_cast<std::uint32_t>(count);
    return at;
  }

 private:
  Entry* data_ = nullptr;
  std::uint32_t size_ = 0;
};

// How many events each node sends and receives: a bound on its ties in
// each direction.
struct EventDegrees {
  std::vector<std::uint32_t> out, in;
};

// Every distinct tie of an event sequence, numbered in order of first
// event, made once and shared by the networks that keep every tie (full
// memory and decay): the tie of each event, and where each tie sits in its
// tail's out-list and its head's in-list when every list takes its ties in
// order of first event, as those networks' lists do. `counts` holds how
// many ties each node has in each direction.
struct TieIndex {
  std::vector<std::uint32_t> event_tie;
  std::vector<std::uint32_t> out_position, in_position;
  EventDegrees counts;

  // Events j in [0, event_count), whose sender and receiver node indices
  // nodes_of(j, s, r) sets.
  template <class NodesOf>
  TieIndex(std::size_t event_count, std::size_t node_count, NodesOf nodes_of)
      : event_tie(event_count) {
    counts.out.assign(node_count, 0);
    counts.in.assign(node_count, 0);
    TieMap ties;
    for (std::size_t j = 0; j < event_count; ++j) {
      std::int32_t s, r;
      nodes_of(j, s, r);
      bool inserted = false;
      std::uint32_t& tie = ties.try_emplace(
          tie_key(s, r), static_cast<std::uint32_t>(out_position.size()),
          inserted);
      if (inserted) {
        out_position.push_back(counts.out[s]++);
        in_position.push_back(counts.in[r]++);
      }
      event_tie[j] = tie;
    }
  }
};

// One block of storage for every node's lists, room for sizes.out[v] and
// sizes.in[v] ties of `stride` entries each, so that adding ties never
// allocates.
template <class Entry>
class TieArena {
 public:
  TieArena(const EventDegrees& sizes, std::size_t stride,
           std::vector<NodeTies<TieSlice<Entry>>>& nodes) {
    std::size_t total = 0;
    for (std::size_t v = 0; v < nodes.size(); ++v) {
      total += sizes.out[v] + sizes.in[v];
    }
    storage_.resize(total * stride);
    Entry* at = storage_.data();
    for (std::size_t v = 0; v < nodes.size(); ++v) {
      nodes[v].out.bind(at);
      at += sizes.out[v] * stride;
      nodes[v].in.bind(at);
      at += sizes.in[v] * stride;
    }
  }

 private:
  std::vector<Entry> storage_;
};

inline std::int32_t node_of(std::int32_t entry) { return entry; }
inline std::int32_t node_of(const TieEntry& entry) { return entry.node; }

// Asks for a node's record, then, once it is there, for the start of its
// lists.
template <class List>
void prefetch_node(const NodeTies<List>& ties) {
  prefetch(&ties);
}
template <class List>
void prefetch_lists(const NodeTies<List>& ties) {
  prefetch(ties.out.data());
  prefetch(ties.in.data());
}

// Asks for what adding a tie s -> r to a network of NodeTies will touch:
// `stage` 0 some events ahead (the hash slot and the two nodes' records),
// stage 1 fewer events ahead, once those have come (the ends of the lists
// that may grow).
template <class Node>
void prefetch_tie(const TieMap& ties, const std::vector<Node>& nodes,
                  std::int32_t s, std::int32_t r, int stage) {
  if (stage == 0) {
    ties.prefetch(tie_key(s, r));
    prefetch(&nodes[s]);
    prefetch(&nodes[r]);
  } else {
    prefetch(nodes[s].out.data() + nodes[s].out.size());
    prefetch(nodes[r].in.data() + nodes[r].in.size());
  }
}

// The counts of a receiver with ties `r` against the sender's marks.
template <class List>
TriadCounts count_marked(const NodeTies<List>& r, const std::uint8_t* marks) {
  const auto slot_of = [](const auto& entry) { return node_of(entry); };
  return triad_counts_of(scan_marked(r.out, slot_of, marks),
                         scan_marked(r.in, slot_of, marks));
}

// The weighted statistics of a receiver with ties `r` against the sender's
// weights marked at marks[2 h] (s -> h) and marks[2 h + 1] (h -> s), added
// to row[0..3].
template <class List>
void sum_marked(const NodeTies<List>& r, const double* marks, double* row) {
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

template <class List>
void mark_weights(const NodeTies<List>& s, double* marks) {
  for (const TieEntry& e : s.out)
    marks[2 * static_cast<std::size_t>(e.node)] = e.weight;
  for (const TieEntry& e : s.in)
    marks[2 * static_cast<std::size_t>(e.node) + 1] = e.weight;
}
template <class List>
void unmark_weights(const NodeTies<List>& s, double* marks) {
  for (const List* list : {&s.out, &s.in}) {
    for (const TieEntry& e : *list) {
      marks[2 * static_cast<std::size_t>(e.node)] = 0;
      marks[2 * static_cast<std::size_t>(e.node) + 1] = 0;
    }
  }
}

// Asks for what adding event j between s and r to a network kept in the
// order of a TieIndex will touch: `stage` 0 some events ahead (the two
// nodes' records), stage 1 fewer events ahead, once those have come (the
// tie's entries).
template <class Node>
void prefetch_indexed(const TieIndex& index, const std::vector<Node>& nodes,
                      std::size_t j, std::int32_t s, std::int32_t r, int stage,
                      std::size_t stride) {
  if (stage == 0) {
    prefetch(&nodes[s]);
    prefetch(&nodes[r]);
    return;
  }
  const std::uint32_t tie = index.event_tie[j];
  prefetch(nodes[s].out.data() + stride * index.out_position[tie]);
  prefetch(nodes[r].in.data() + stride * index.in_position[tie]);
}

// The per-node records of a network, and what scoring reads of every
// network: a node's ties, and whether it has any.
template <class Node>
class TieNodes {
 public:
  const Node& ties(std::int32_t node) const { return nodes_[node]; }
  bool has_ties(std::int32_t node) const { return nodes_[node].has_ties(); }

 protected:
  explicit TieNodes(std::size_t node_count) : nodes_(node_count) {}
  std::vector<Node> nodes_;
};

// The nodes of a network whose lists hold TieEntry ties, and the weighted
// statistics read from them: marks[2 h] = x(s, h), marks[2 h + 1] = x(h, s).
// The time of the scored event does not change these weights.
template <class Node>
class WeightedTies : public TieNodes<Node> {
 public:
  void mark(std::int32_t s, double* marks) const {
    mark_weights(this->nodes_[s], marks);
  }
  void unmark(std::int32_t s, double* marks) const {
    unmark_weights(this->nodes_[s], marks);
  }
  void sum(std::int32_t r, double, const double* marks, double* row) const {
    sum_marked(this->nodes_[r], marks, row);
  }

 protected:
  explicit WeightedTies(std::size_t node_count) : TieNodes<Node>(node_count) {}
};

// Ties that are present from their first event on: counts only.
class PresenceNetwork : public TieNodes<NodeTies<TieSlice<std::int32_t>>> {
 private:
  using Ties = TieSlice<std::int32_t>;

 public:
  PresenceNetwork(std::size_t node_count, const TieIndex& index)
      : TieNodes(node_count), index_(index), arena_(index.counts, 1, nodes_) {}

  // Adds event j, from s to r: its tie's first event puts it in the lists.
  void add(std::size_t j, std::int32_t s, std::int32_t r) {
    const std::uint32_t tie = index_.event_tie[j];
    if (index_.out_position[tie] == nodes_[s].out.size()) {
      nodes_[s].out.push_back(r);
      nodes_[r].in.push_back(s);
    }
  }

  void prefetch_add(std::size_t j, std::int32_t s, std::int32_t r,
                    int stage) const {
    prefetch_indexed(index_, nodes_, j, s, r, stage, 1);
  }

  void mark(std::int32_t s, std::uint8_t* marks) const {
    const auto slot_of = [](std::int32_t h) { return h; };
    set_marks(nodes_[s].out, out_mark, slot_of, marks);
    set_marks(nodes_[s].in, in_mark, slot_of, marks);
  }
  void unmark(std::int32_t s, std::uint8_t* marks) const {
    const auto slot_of = [](std::int32_t h) { return h; };
    clear_marks(nodes_[s].out, slot_of, marks);
    clear_marks(nodes_[s].in, slot_of, marks);
  }
  TriadCounts count(std::int32_t r, const std::uint8_t* marks) const {
    return count_marked(nodes_[r], marks);
  }

 private:
  const TieIndex& index_;
  TieArena<std::int32_t> arena_;
};

// Ties weighing the sum of their events' weights.
class WeightNetwork : public WeightedTies<NodeTies<TieSlice<TieEntry>>> {
 private:
  using Ties = TieSlice<TieEntry>;

 public:
  WeightNetwork(std::size_t node_count, const TieIndex& index)
      : WeightedTies(node_count),
        index_(index),
        arena_(index.counts, 1, nodes_) {}

  void add(std::size_t j, std::int32_t s, std::int32_t r, double weight) {
    const std::uint32_t tie = index_.event_tie[j];
    Ties& out = nodes_[s].out;
    Ties& in = nodes_[r].in;
    const std::uint32_t at_out = index_.out_position[tie];
    if (at_out == out.size()) {
      out.push_back({r, tie, weight});
      in.push_back({s, tie, weight});
    } else {
      // Both copies of the weight take the same additions, so stay equal.
      out[at_out].weight += weight;
      in[index_.in_position[tie]].weight += weight;
    }
  }

  void prefetch_add(std::size_t j, std::int32_t s, std::int32_t r,
                    int stage) const {
    prefetch_indexed(index_, nodes_, j, s, r, stage, 1);
  }

 private:
  const TieIndex& index_;
  TieArena<TieEntry> arena_;
};

}  // namespace tazbo

#endif
