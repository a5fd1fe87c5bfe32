// Ties whose events decay: an event of weight w at time t_j weighs
// w * 2^(-(t - t_j) / h) at time t, for each of several half-lives h.
//
// A tie keeps, per half-life, sum_j w_j * 2^((t_j - t0) / h) for a
// reference time t0, its epoch's start; its weight at time t is that times
// 2^(-(t - t0) / h), a factor common to every tie, so the statistics are
// summed on the stored values and scaled once. A new epoch starts when an
// event comes more than epoch_span shortest half-lives after the current
// epoch's start, so stored values stay far from overflow; a tie is brought
// to the new epoch when it next changes, and read with the factor between
// the two epochs until then. Epochs depend only on the events added, so the
// same events give the same values however the work is split.
#ifndef TAZBO_DECAY_NETWORK_H
#define TAZBO_DECAY_NETWORK_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tie_networks.h"

namespace tazbo {

class DecayNetwork {
 public:
  DecayNetwork(std::size_t node_count, std::vector<double> half_lives)
      : half_lives_(std::move(half_lives)),
        shortest_(*std::min_element(half_lives_.begin(), half_lives_.end())),
        gain_(half_lives_.size()),
        out_(node_count),
        in_(node_count) {}

  std::size_t half_life_count() const { return half_lives_.size(); }

  void add(std::int32_t s, std::int32_t r, double weight, double time) {
    if (epoch_start_.empty() ||
        (time - epoch_start_.back()) / shortest_ > epoch_span) {
      epoch_start_.push_back(time);
    }
    const std::uint32_t epoch = current_epoch();
    for (std::size_t k = 0; k < half_lives_.size(); ++k) {
      gain_[k] = weight * std::exp2((time - epoch_start_.back()) / half_lives_[k]);
    }
    bool inserted = false;
    const std::uint32_t tie = ties_.try_emplace(
        tie_key(s, r), static_cast<std::uint32_t>(positions_.size()), inserted);
    if (inserted) {
      positions_.push_back({out_[s].size(), in_[r].size()});
      out_[s].push(r, epoch, gain_);
      in_[r].push(s, epoch, gain_);
    } else {
      const TiePosition at = positions_[tie];
      add_gain(out_[s], at.out);
      add_gain(in_[r], at.in);
    }
  }

  bool has_ties(std::int32_t node) const {
    return out_[node].size() > 0 || in_[node].size() > 0;
  }

  // Per node h, 2K marks: at 2K h + k the stored x(s, h) for half-life k,
  // at 2K h + K + k the stored x(h, s).
  void mark(std::int32_t s, double* marks) const {
    set_marks(out_[s], marks, 0);
    set_marks(in_[s], marks, half_lives_.size());
  }
  void unmark(std::int32_t s, double* marks) const {
    const std::size_t stride = 2 * half_lives_.size();
    for (const List* list : {&out_[s], &in_[s]}) {
      for (const std::int32_t h : list->nodes) {
        std::fill_n(marks + stride * static_cast<std::size_t>(h), stride, 0.0);
      }
    }
  }

  // Adds the statistics of receiver r at time t to row: for half-life k,
  // row[4 k + column]. Row must start at zero.
  void sum(std::int32_t r, double time, const double* marks, double* row) const {
    const std::size_t k_count = half_lives_.size();
    const std::size_t stride = 2 * k_count;
    const List& out = out_[r];
    for (std::uint32_t i = 0; i < out.size(); ++i) {
      const double* m = marks + stride * static_cast<std::size_t>(out.nodes[i]);
      for (std::size_t k = 0; k < k_count; ++k) {
        const double x = stored(out, i, k);
        row[4 * k + osp_column] += std::min(m[k], x);
        row[4 * k + itp_column] += std::min(m[k_count + k], x);
      }
    }
    const List& in = in_[r];
    for (std::uint32_t i = 0; i < in.size(); ++i) {
      const double* m = marks + stride * static_cast<std::size_t>(in.nodes[i]);
      for (std::size_t k = 0; k < k_count; ++k) {
        const double x = stored(in, i, k);
        row[4 * k + isp_column] += std::min(m[k_count + k], x);
        row[4 * k + otp_column] += std::min(m[k], x);
      }
    }
    for (std::size_t k = 0; k < k_count; ++k) {
      const double gap = (time - epoch_start_.back()) / half_lives_[k];
      for (std::size_t c = 0; c < 4; ++c) row[4 * k + c] = decayed(row[4 * k + c], gap);
    }
  }

 private:
  // Shortest half-lives an epoch spans: stored values grow by at most 2^64.
  static constexpr double epoch_span = 64;

  struct List {
    std::vector<std::int32_t> nodes;
    std::vector<std::uint32_t> epochs;
    std::vector<double> values;  // half-life count per tie
    std::uint32_t size() const { return static_cast<std::uint32_t>(nodes.size()); }
    void push(std::int32_t node, std::uint32_t epoch, const std::vector<double>& v) {
      nodes.push_back(node);
      epochs.push_back(epoch);
      values.insert(values.end(), v.begin(), v.end());
    }
  };

  // x * 2^-gap, also where 2^-gap alone is too small for a double.
  static double decayed(double x, double gap) {
    if (gap < 1000 || x == 0) return x * std::exp2(-gap);
    return std::exp2(std::log2(x) - gap);
  }

  std::uint32_t current_epoch() const {
    return static_cast<std::uint32_t>(epoch_start_.size() - 1);
  }

  // The value of tie i of a list for half-life k, on the current epoch's
  // scale.
  double stored(const List& list, std::uint32_t i, std::size_t k) const {
    const double v = list.values[i * half_lives_.size() + k];
    const std::uint32_t epoch = list.epochs[i];
    if (epoch == current_epoch()) return v;
    return decayed(v, (epoch_start_.back() - epoch_start_[epoch]) / half_lives_[k]);
  }

  void add_gain(List& list, std::uint32_t i) {
    const std::size_t k_count = half_lives_.size();
    for (std::size_t k = 0; k < k_count; ++k) {
      list.values[i * k_count + k] = stored(list, i, k) + gain_[k];
    }
    list.epochs[i] = current_epoch();
  }

  void set_marks(const List& list, double* marks, std::size_t side) const {
    const std::size_t k_count = half_lives_.size();
    for (std::uint32_t i = 0; i < list.size(); ++i) {
      double* m = marks + 2 * k_count * static_cast<std::size_t>(list.nodes[i]);
      for (std::size_t k = 0; k < k_count; ++k) m[side + k] = stored(list, i, k);
    }
  }

  std::vector<double> half_lives_;
  double shortest_;
  std::vector<double> epoch_start_;
  std::vector<double> gain_;
  std::vector<List> out_, in_;
  TieMap ties_;
  std::vector<TiePosition> positions_;
};

}  // namespace tazbo

#endif
