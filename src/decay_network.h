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
#include <cstring>
#include <utility>
#include <vector>

#include "memory_hints.h"
#include "tie_networks.h"

namespace tazbo {

class DecayNetwork {
 public:
  DecayNetwork(std::size_t node_count, std::vector<double> half_lives)
      : half_lives_(std::move(half_lives)),
        k_count_(half_lives_.size()),
        stride_(1 + k_count_),
        shortest_(*std::min_element(half_lives_.begin(), half_lives_.end())),
        gain_(k_count_),
        nodes_(node_count),
        rescaled_(k_count_),
        scale_(k_count_) {}

  std::size_t half_life_count() const { return k_count_; }

  void add(std::int32_t s, std::int32_t r, double weight, double time) {
    if (epoch_start_.empty() ||
        (time - epoch_start_.back()) / shortest_ > epoch_span) {
      epoch_start_.push_back(time);
    }
    for (std::size_t k = 0; k < k_count_; ++k) {
      gain_[k] = weight * std::exp2((time - epoch_start_.back()) / half_lives_[k]);
    }
    bool inserted = false;
    const std::uint32_t tie = ties_.try_emplace(
        tie_key(s, r), static_cast<std::uint32_t>(positions_.size()), inserted);
    std::vector<double>& out = nodes_[s].out;
    std::vector<double>& in = nodes_[r].in;
    if (inserted) {
      positions_.push_back({static_cast<std::uint32_t>(out.size() / stride_),
                            static_cast<std::uint32_t>(in.size() / stride_)});
      push(out, r);
      push(in, s);
    } else {
      const TiePosition at = positions_[tie];
      add_gain(&out[at.out * stride_]);
      add_gain(&in[at.in * stride_]);
    }
  }

  bool has_ties(std::int32_t node) const {
    return !nodes_[node].out.empty() || !nodes_[node].in.empty();
  }
  const NodeTies<double>& ties(std::int32_t node) const { return nodes_[node]; }

  // Per node h, 2K marks: at 2K h + k the stored x(s, h) for half-life k,
  // at 2K h + K + k the stored x(h, s).
  void mark(std::int32_t s, double* marks) const {
    set_marks(nodes_[s].out, marks, 0);
    set_marks(nodes_[s].in, marks, k_count_);
  }
  void unmark(std::int32_t s, double* marks) const {
    for (const std::vector<double>* list : {&nodes_[s].out, &nodes_[s].in}) {
      for (std::size_t i = 0; i < list->size(); i += stride_) {
        std::fill_n(marks + 2 * k_count_ * node_at(&(*list)[i]), 2 * k_count_, 0.0);
      }
    }
  }

  // Adds the statistics of receiver r at time t to row: for half-life k,
  // row[4 k + column]. Row must start at zero.
  void sum(std::int32_t r, double time, const double* marks, double* row) const {
    switch (k_count_) {
      case 1: sum_scaled<1>(r, marks, row); break;
      case 2: sum_scaled<2>(r, marks, row); break;
      case 3: sum_scaled<3>(r, marks, row); break;
      case 4: sum_scaled<4>(r, marks, row); break;
      default: sum_scaled<0>(r, marks, row); break;
    }
    const double* scale = scales_at(time);
    for (std::size_t k = 0; k < k_count_; ++k) {
      for (std::size_t c = 0; c < 4; ++c) {
        double& x = row[4 * k + c];
        x = scale[k] != 0 ? x * scale[k] : decayed(x, gap_to(time, k));
      }
    }
  }

 private:
  // Shortest half-lives an epoch spans: stored values grow by at most 2^64.
  static constexpr double epoch_span = 64;

  // A tie's entry is 1 + K doubles: the first holds the other node and the
  // epoch of the values, the others the K stored values.
  static std::size_t node_at(const double* entry) {
    std::int32_t node;
    std::memcpy(&node, entry, sizeof node);
    return static_cast<std::size_t>(node);
  }
  static std::uint32_t epoch_at(const double* entry) {
    std::uint32_t epoch;
    std::memcpy(&epoch, reinterpret_cast<const char*>(entry) + 4, sizeof epoch);
    return epoch;
  }
  static void set_epoch(double* entry, std::uint32_t epoch) {
    std::memcpy(reinterpret_cast<char*>(entry) + 4, &epoch, sizeof epoch);
  }

  // The sums on the stored scale; K_FIXED is the half-life count when known
  // at compile time (0 otherwise), so that the common counts unroll.
  template <std::size_t K_FIXED>
  void sum_scaled(std::int32_t r, const double* marks, double* row) const {
    const std::size_t k_count = K_FIXED != 0 ? K_FIXED : k_count_;
    const std::size_t stride = 1 + k_count;
    const std::vector<double>& out = nodes_[r].out;
    for (std::size_t i = 0; i < out.size(); i += stride) {
      const double* x = current_values(&out[i]);
      const double* m = marks + 2 * k_count * node_at(&out[i]);
      for (std::size_t k = 0; k < k_count; ++k) {
        row[4 * k + osp_column] += std::min(m[k], x[k]);
        row[4 * k + itp_column] += std::min(m[k_count + k], x[k]);
      }
    }
    const std::vector<double>& in = nodes_[r].in;
    for (std::size_t i = 0; i < in.size(); i += stride) {
      const double* x = current_values(&in[i]);
      const double* m = marks + 2 * k_count * node_at(&in[i]);
      for (std::size_t k = 0; k < k_count; ++k) {
        row[4 * k + isp_column] += std::min(m[k_count + k], x[k]);
        row[4 * k + otp_column] += std::min(m[k], x[k]);
      }
    }
  }

  // Half-lives from the current epoch's start to `time`.
  double gap_to(double time, std::size_t k) const {
    return (time - epoch_start_.back()) / half_lives_[k];
  }

  // 2^-gap_to(time, k) for each k, kept for the last time asked; 0 where it
  // is too small for a double.
  const double* scales_at(double time) const {
    if (!(time == scale_time_ && scale_epoch_ == current_epoch())) {
      for (std::size_t k = 0; k < k_count_; ++k) {
        const double gap = gap_to(time, k);
        scale_[k] = gap < 1000 ? std::exp2(-gap) : 0;
      }
      scale_time_ = time;
      scale_epoch_ = current_epoch();
    }
    return scale_.data();
  }

  void push(std::vector<double>& list, std::int32_t node) {
    const std::size_t at = list.size();
    list.resize(at + stride_);
    std::memcpy(&list[at], &node, sizeof node);
    set_epoch(&list[at], current_epoch());
    std::copy(gain_.begin(), gain_.end(), list.begin() + at + 1);
  }

  static constexpr std::uint32_t no_epoch = ~std::uint32_t{0};

  // x * 2^-gap where 2^-gap alone is too small for a double.
  static double decayed(double x, double gap) {
    return x == 0 ? 0 : std::exp2(std::log2(x) - gap);
  }

  std::uint32_t current_epoch() const {
    return static_cast<std::uint32_t>(epoch_start_.size() - 1);
  }

  // The entry's values on the current epoch's scale: in place, or rescaled
  // into a buffer that the next call overwrites.
  const double* current_values(const double* entry) const {
    const std::uint32_t epoch = epoch_at(entry);
    if (epoch == current_epoch()) return entry + 1;
    const double* factor = factors_from(epoch);
    for (std::size_t k = 0; k < k_count_; ++k) {
      rescaled_[k] = factor[k] != 0
                         ? entry[1 + k] * factor[k]
                         : decayed(entry[1 + k], (epoch_start_.back() -
                                                  epoch_start_[epoch]) /
                                                     half_lives_[k]);
    }
    return rescaled_.data();
  }

  // 2^(-(current start - start of `epoch`) / h_k) for each k, 0 where it is
  // too small for a double; worked out once per epoch and current epoch.
  const double* factors_from(std::uint32_t epoch) const {
    if (factor_stamp_.size() < epoch_start_.size()) {
      factor_stamp_.resize(epoch_start_.size(), no_epoch);
      factors_.resize(epoch_start_.size() * k_count_);
    }
    double* factor = &factors_[epoch * k_count_];
    if (factor_stamp_[epoch] != current_epoch()) {
      const double elapsed = epoch_start_.back() - epoch_start_[epoch];
      for (std::size_t k = 0; k < k_count_; ++k) {
        const double gap = elapsed / half_lives_[k];
        factor[k] = gap < 1000 ? std::exp2(-gap) : 0;
      }
      factor_stamp_[epoch] = current_epoch();
    }
    return factor;
  }

  void add_gain(double* entry) {
    const double* x = current_values(entry);
    for (std::size_t k = 0; k < k_count_; ++k) entry[1 + k] = x[k] + gain_[k];
    set_epoch(entry, current_epoch());
  }

  void set_marks(const std::vector<double>& list, double* marks,
                 std::size_t side) const {
    for (std::size_t i = 0; i < list.size(); i += stride_) {
      const double* x = current_values(&list[i]);
      double* m = marks + 2 * k_count_ * node_at(&list[i]) + side;
      std::copy(x, x + k_count_, m);
    }
  }

  std::vector<double> half_lives_;
  std::size_t k_count_;
  std::size_t stride_;
  double shortest_;
  std::vector<double> epoch_start_;
  std::vector<double> gain_;
  std::vector<NodeTies<double>> nodes_;
  TieMap ties_;
  std::vector<TiePosition> positions_;
  // Scratch and caches of the reading functions.
  mutable std::vector<double> rescaled_;
  mutable std::vector<double> factors_;
  mutable std::vector<std::uint32_t> factor_stamp_;
  mutable std::vector<double> scale_;
  mutable double scale_time_ = 0;
  mutable std::uint32_t scale_epoch_ = no_epoch;
};

}  // namespace tazbo

#endif
