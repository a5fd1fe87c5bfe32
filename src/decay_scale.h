// Decayed weights on an epoch's scale. An event of weight w at time t_j
// weighs w * 2^(-(t - t_j) / h) at time t for half-life h. A weight is kept
// as w * 2^((t_j - t0) / h) for the start t0 of the epoch of its last
// change, and read at time t as that times 2^(-(t - t0) / h), a factor
// common to every weight of one epoch: the statistics are summed on the
// stored values and scaled once. A new epoch starts at the first event more
// than an epoch's span of shortest half-lives after the current epoch's
// start, so that stored values stay far from overflow; the epochs depend
// only on the events.
#ifndef TAZBO_DECAY_SCALE_H
#define TAZBO_DECAY_SCALE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "indices.h"

namespace tazbo {

// 2^-gap, or 0 where it is too small for a double.
inline double decay_factor(double gap) {
  return gap < 1000 ? std::exp2(-gap) : 0;
}

// x * 2^-gap, given factor = decay_factor(gap): where the factor alone is
// too small for a double, the product may not be.
inline double decayed(double x, double factor, double gap) {
  if (factor != 0) return x * factor;
  return x == 0 ? 0 : std::exp2(std::log2(x) - gap);
}

class DecayEpochs {
 public:
  // The epochs of the events at times time[0], ..., time[count - 1], whose
  // weights sum to `weight_total`, a bound on any stored value's weight.
  DecayEpochs(const double* time, std::size_t count,
              std::vector<double> half_lives, double weight_total)
      : half_lives_(std::move(half_lives)) {
    const double shortest =
        *std::min_element(half_lives_.begin(), half_lives_.end());
    const double span = epoch_span_for(weight_total);
    // Times do not decrease, so each epoch's first event is found by a
    // binary search for the first time too far from the epoch's start.
    std::size_t j = 0;
    while (j < count) {
      const double start = time[j];
      start_.push_back(start);
      first_event_.push_back(static_cast<Index>(j));
      j = std::partition_point(time + j, time + count,
                               [&](double t) {
                                 return !((t - start) / shortest > span);
                               }) -
          time;
    }
  }

  std::size_t half_life_count() const { return half_lives_.size(); }
  double half_life(std::size_t k) const { return half_lives_[k]; }
  std::size_t count() const { return start_.size(); }
  double start(Index epoch) const { return start_[epoch]; }

  // The epoch of event j: the last whose first event is at or before j,
  // by a binary search without branches, whose outcome a processor cannot
  // guess.
  Index epoch_of(Index j) const {
    const Index* first = first_event_.data();
    std::size_t size = first_event_.size();
    while (size > 1) {
      const std::size_t half = size / 2;
      first = first[half] <= j ? first + half : first;
      size -= half;
    }
    return static_cast<Index>(first - first_event_.data());
  }
  // Half-lives k from the start of `epoch` to time t.
  double gap(Index epoch, double t, std::size_t k) const {
    return (t - start_[epoch]) / half_lives_[k];
  }

 private:
  // Shortest half-lives an epoch spans: stored values grow by at most 2^64
  // over the weights, and less when the weights are so large that that
  // could overflow: a stored value is at most weight_total * 2^span.
  static double epoch_span_for(double weight_total) {
    const double room = 1000 - std::log2(std::max(weight_total, 1.0));
    return std::min(64.0, std::max(1.0, room));
  }

  std::vector<double> half_lives_;
  std::vector<double> start_;
  std::vector<Index> first_event_;
};

// Brings weights stored on epochs' scales to a point of the sequence, at
// `time` in `epoch`: first to the scale of the point's epoch, by factors
// worked out once per epoch and point epoch, then to the time itself, by
// factors worked out once per point. Without epochs (full memory) the
// weights are read as they are.
class PointScale {
 public:
  PointScale(const DecayEpochs* epochs, std::size_t k_count)
      : epochs_(epochs),
        k_count_(k_count),
        factors_((epochs != nullptr ? epochs->count() : 1) * k_count, 1.0),
        factor_epoch_(epochs != nullptr ? epochs->count() : 0, no_index),
        time_gap_(k_count, 0.0),
        time_factor_(k_count, 1.0) {}

  bool decays() const { return epochs_ != nullptr; }

  void start(Index epoch, double time) {
    epoch_ = epoch;
    if (epochs_ == nullptr) return;
    for (std::size_t k = 0; k < k_count_; ++k) {
      time_gap_[k] = epochs_->gap(epoch, time, k);
      time_factor_[k] = decay_factor(time_gap_[k]);
    }
  }

  // Brings weights to the scale of `epoch` alone, by to_point_epoch(), for
  // sums that are read at a time only later; at_time() waits for start().
  void start_epoch(Index epoch) { epoch_ = epoch; }

  // decay_factor() from the start of `epoch` to that of the point's, for
  // each half-life; for running sums, 1.
  const double* factors_from(Index epoch) {
    double* factor = factors_.data() + std::size_t{epoch} * k_count_;
    if (epochs_ != nullptr && factor_epoch_[epoch] != epoch_) {
      for (std::size_t k = 0; k < k_count_; ++k) {
        factor[k] = decay_factor(gap_between(epoch, k));
      }
      factor_epoch_[epoch] = epoch_;
    }
    return factor;
  }

  // Half-lives k from the start of `epoch` to that of the point's.
  double gap_between(Index epoch, std::size_t k) const {
    return (epochs_->start(epoch_) - epochs_->start(epoch)) /
           epochs_->half_life(k);
  }

  // The weights x, on the scale of `epoch`, on that of the point's epoch.
  template <std::size_t K>
  void to_point_epoch(const double* x, Index epoch, double* value) {
    const std::size_t kc = K != 0 ? K : k_count_;
    const double* factor = factors_from(epoch);
    for (std::size_t k = 0; k < kc; ++k) {
      value[k] = factor[k] != 0 ? x[k] * factor[k]
                                : decayed(x[k], 0, gap_between(epoch, k));
    }
  }

  // A weight for half-life k on the scale of the point's epoch, at the
  // point's time.
  double at_time(double x, std::size_t k) const {
    return epochs_ == nullptr ? x : decayed(x, time_factor_[k], time_gap_[k]);
  }

 private:
  const DecayEpochs* epochs_;
  std::size_t k_count_;
  std::vector<double> factors_;
  std::vector<Index> factor_epoch_;
  std::vector<double> time_gap_, time_factor_;
  Index epoch_ = 0;
};

}  // namespace tazbo

#endif
