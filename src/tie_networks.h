// The growing networks behind triadic_history(): each node's ties in both
// directions, kept up to date as events are added (and, for a window, as
// they leave it), and the triad statistics of a dyad read from them.
//
// A statistic of a dyad (s, r) sums over the third nodes h of r's ties,
// looked up in a per-node array where s's ties are marked: s is marked once
// for all the dyads of an event that share it. Ties of a node are kept in
// the order their (last) events came, so that the sums run over the same
// terms in the same order however the network got to its state.
#ifndef TAZBO_TIE_NETWORKS_H
#define TAZBO_TIE_NETWORKS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "exact_sum.h"
#include "flat_map.h"

namespace tazbo {

// Counts of one dyad, in column order.
struct TriadCounts {
  std::int32_t osp = 0, isp = 0, itp = 0, otp = 0;
};

// Column order of the weighted statistics of one dyad.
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

// The counts of a receiver whose out- and in-neighbours are `out` and `in`,
// against marks of the sender (bit 0: out-neighbour of the sender, bit 1:
// in-neighbour).
inline TriadCounts count_marked(const std::int32_t* out, std::size_t out_size,
                                const std::int32_t* in, std::size_t in_size,
                                const std::uint8_t* marks) {
  TriadCounts c;
  for (std::size_t i = 0; i < out_size; ++i) {
    const std::uint8_t m = marks[out[i]];
    c.osp += m & 1;
    c.itp += m >> 1;
  }
  for (std::size_t i = 0; i < in_size; ++i) {
    const std::uint8_t m = marks[in[i]];
    c.isp += m >> 1;
    c.otp += m & 1;
  }
  return c;
}

// The weighted statistics of a receiver against the sender's weights marked
// at marks[2 h] (s -> h) and marks[2 h + 1] (h -> s), added to row[0..3].
inline void sum_marked(const std::int32_t* out, const double* out_weight,
                       std::size_t out_size, const std::int32_t* in,
                       const double* in_weight, std::size_t in_size,
                       const double* marks, double* row) {
  double osp = 0, isp = 0, itp = 0, otp = 0;
  for (std::size_t i = 0; i < out_size; ++i) {
    const double* m = marks + 2 * static_cast<std::size_t>(out[i]);
    osp += std::min(m[0], out_weight[i]);
    itp += std::min(m[1], out_weight[i]);
  }
  for (std::size_t i = 0; i < in_size; ++i) {
    const double* m = marks + 2 * static_cast<std::size_t>(in[i]);
    isp += std::min(m[1], in_weight[i]);
    otp += std::min(m[0], in_weight[i]);
  }
  row[osp_column] += osp;
  row[isp_column] += isp;
  row[itp_column] += itp;
  row[otp_column] += otp;
}

// Ties that are present from their first event on: counts only.
class PresenceNetwork {
 public:
  explicit PresenceNetwork(std::size_t node_count)
      : out_(node_count), in_(node_count) {}

  void add(std::int32_t s, std::int32_t r) {
    bool inserted = false;
    ties_.try_emplace(tie_key(s, r), 0, inserted);
    if (inserted) {
      out_[s].push_back(r);
      in_[r].push_back(s);
    }
  }

  bool has_ties(std::int32_t node) const {
    return !out_[node].empty() || !in_[node].empty();
  }

  void mark(std::int32_t s, std::uint8_t* marks) const {
    for (const std::int32_t h : out_[s]) marks[h] |= 1;
    for (const std::int32_t h : in_[s]) marks[h] |= 2;
  }
  void unmark(std::int32_t s, std::uint8_t* marks) const {
    for (const std::int32_t h : out_[s]) marks[h] = 0;
    for (const std::int32_t h : in_[s]) marks[h] = 0;
  }
  TriadCounts count(std::int32_t r, const std::uint8_t* marks) const {
    return count_marked(out_[r].data(), out_[r].size(), in_[r].data(),
                        in_[r].size(), marks);
  }

 private:
  std::vector<std::vector<std::int32_t>> out_, in_;
  TieMap ties_;
};

// Ties weighing the sum of their events' weights.
class WeightNetwork {
 public:
  explicit WeightNetwork(std::size_t node_count)
      : out_(node_count), in_(node_count) {}

  void add(std::int32_t s, std::int32_t r, double weight) {
    bool inserted = false;
    const std::uint32_t tie = ties_.try_emplace(
        tie_key(s, r), static_cast<std::uint32_t>(positions_.size()), inserted);
    if (inserted) {
      positions_.push_back({out_[s].size(), in_[r].size()});
      out_[s].push(r, weight);
      in_[r].push(s, weight);
    } else {
      // Both copies of the weight take the same additions, so stay equal.
      const TiePosition at = positions_[tie];
      out_[s].weights[at.out] += weight;
      in_[r].weights[at.in] += weight;
    }
  }

  bool has_ties(std::int32_t node) const {
    return out_[node].size() > 0 || in_[node].size() > 0;
  }

  // marks[2 h] = x(s, h), marks[2 h + 1] = x(h, s).
  void mark(std::int32_t s, double* marks) const {
    set_marks(out_[s], marks, 0);
    set_marks(in_[s], marks, 1);
  }
  void unmark(std::int32_t s, double* marks) const {
    clear_marks(out_[s], marks);
    clear_marks(in_[s], marks);
  }
  void sum(std::int32_t r, const double* marks, double* row) const {
    const List& out = out_[r];
    const List& in = in_[r];
    sum_marked(out.nodes.data(), out.weights.data(), out.size(), in.nodes.data(),
               in.weights.data(), in.size(), marks, row);
  }

 private:
  struct List {
    std::vector<std::int32_t> nodes;
    std::vector<double> weights;
    std::uint32_t size() const { return static_cast<std::uint32_t>(nodes.size()); }
    void push(std::int32_t node, double weight) {
      nodes.push_back(node);
      weights.push_back(weight);
    }
  };

  static void set_marks(const List& list, double* marks, std::size_t side) {
    for (std::uint32_t i = 0; i < list.size(); ++i) {
      marks[2 * static_cast<std::size_t>(list.nodes[i]) + side] = list.weights[i];
    }
  }
  static void clear_marks(const List& list, double* marks) {
    for (const std::int32_t h : list.nodes) {
      marks[2 * static_cast<std::size_t>(h)] = 0;
      marks[2 * static_cast<std::size_t>(h) + 1] = 0;
    }
  }

  std::vector<List> out_, in_;
  TieMap ties_;
  std::vector<TiePosition> positions_;
};

}  // namespace tazbo

#endif
