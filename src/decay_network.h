// Ties whose events decay: an event of weight w at time t_j weighs
// w * 2^(-(t - t_j) / h) at time t, for each of several half-lives h.
//
// A tie keeps, per half-life, sum_j w_j * 2^((t_j - t0) / h) for a
// reference time t0, its epoch's start; its weight at time t is that times
// 2^(-(t - t0) / h), a factor common to every tie, so the statistics are
// summed on the stored values and scaled once. A new epoch starts when an
// event comes more than an epoch's span of shortest half-lives after the
// current epoch's start, so stored values stay far from overflow. Then every
// tie is brought to the new epoch, unless few events came since that was last
// done (times that span very many half-lives): a tie is then brought to
// the new epoch when it next changes, and read with the factor between the
// two epochs until then. Epochs and rescaling depend only on the events
// added, so the same events give the same values however the work is
// split.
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

class DecayNetwork : public TieNodes<NodeTies<TieSlice<double>>> {
 private:
  using Ties = TieSlice<double>;

 public:
  // `weight_total` is the sum of the weights of all the events, a bound on
  // any tie's undecayed weight.
  DecayNetwork(std::size_t node_count, const TieIndex& index,
               std::vector<double> half_lives, double weight_total)
      : TieNodes(node_count),
        index_(index),
        half_lives_(std::move(half_lives)),
        k_count_(half_lives_.size()),
        stride_(1 + k_count_),
        shortest_(*std::min_element(half_lives_.begin(), half_lives_.end())),
        epoch_span_(epoch_span_for(weight_total)),
        gain_(k_count_),
        arena_(index.counts, stride_, nodes_),
        rescaled_(k_count_),
        scale_(k_count_) {}

  // Adds event j, from s to r.
  void add(std::size_t j, std::int32_t s, std::int32_t r, double weight,
           double time) {
    if (epoch_start_.empty() ||
        (time - epoch_start_.back()) / shortest_ > epoch_span_) {
      epoch_start_.push_back(time);
      // Bringing every tie to the new epoch keeps reads on the fast path;
      // it is worth it when ties have been added since the last time.
      if (8 * adds_since_rescale_ >= ties_seen_) {
        rescale_all();
        adds_since_rescale_ = 0;
      }
    }
    ++adds_since_rescale_;
    for (std::size_t k = 0; k < k_count_; ++k) {
      gain_[k] =
          weight * std::exp2((time - epoch_start_.back()) / half_lives_[k]);
    }
    const std::uint32_t tie = index_.event_tie[j];
    Ties& out = nodes_[s].out;
    Ties& in = nodes_[r].in;
    const std::uint32_t at_out = index_.out_position[tie];
    if (at_out * stride_ == out.size()) {
      push(out, r);
      push(in, s);
      ++ties_seen_;
    } else {
      add_gain(&out[at_out * stride_]);
      add_gain(&in[index_.in_position[tie] * stride_]);
    }
  }

  void prefetch_add(std::size_t j, std::int32_t s, std::int32_t r,
                    int stage) const {
    prefetch_indexed(index_, nodes_, j, s, r, stage, stride_);
  }

  // Per node h, 2K marks: at 2K h + k the stored x(s, h) for half-life k,
  // at 2K h + K + k the stored x(h, s).
  void mark(std::int32_t s, double* marks) const {
    set_marks(nodes_[s].out, marks, 0);
    set_marks(nodes_[s].in, marks, k_count_);
  }
  void unmark(std::int32_t s, double* marks) const {
    for (const Ties* list : {&nodes_[s].out, &nodes_[s].in}) {
      for (std::size_t i = 0; i < list->size(); i += stride_) {
        std::fill_n(marks + 2 * k_count_ * node_at(list->data() + i),
                    2 * k_count_, 0.0);
      }
    }
  }

  // Adds the statistics of receiver r at time t to row, in the columns of
  // weight_column(). Row must start at zero.
  void sum(std::int32_t r, double time, const double* marks,
           double* row) const {
    switch (k_count_) {
      case 1: sum_scaled<1>(r, marks, row); break;
      case 2: sum_scaled<2>(r, marks, row); break;
      case 3: sum_scaled<3>(r, marks, row); break;
      case 4: sum_scaled<4>(r, marks, row); break;
      default: sum_scaled<0>(r, marks, row); break;
    }
    const double* scale = scales_at(time);
    for (std::size_t k = 0; k < k_count_; ++k) {
      for (const TriadColumn c :
           {osp_column, isp_column, itp_column, otp_column}) {
        double& x = row[weight_column(k, c)];
        x = scale[k] != 0 ? x * scale[k] : decayed(x, gap_to(time, k));
      }
    }
  }

 private:
  // Shortest half-lives an epoch spans: stored values grow by at most 2^64
  // over the weights, and less when the weights are so large that that
  // could overflow: a stored value is at most weight_total * 2^span.
  static double epoch_span_for(double weight_total) {
    const double room = 1000 - std::log2(std::max(weight_total, 1.0));
    return std::min(64.0, std::max(1.0, room));
  }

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
  // at compile time (0 otherwise), so that the common counts unroll and
  // keep their sums in registers.
  template <std::size_t K_FIXED>
  void sum_scaled(std::int32_t r, const double* marks, double* row) const {
    const std::size_t k_count = K_FIXED != 0 ? K_FIXED : k_count_;
    const std::size_t stride = 1 + k_count;
    constexpr std::size_t sums_held =
        K_FIXED != 0 ? triad_column_count * K_FIXED : 1;
    double held[sums_held] = {};
    double* sums = K_FIXED != 0 ? held : row;
    // A list of the receiver against the sender's two marks of each node:
    // x(s, h) adds to `with_out`, x(h, s) to `with_in`.
    auto scan = [&](const Ties& list, TriadColumn with_out,
                    TriadColumn with_in) {
      for (const double* e = list.begin(); e < list.end(); e += stride) {
        const double* x = current_values(e);
        const double* m = marks + 2 * k_count * node_at(e);
        for (std::size_t k = 0; k < k_count; ++k) {
          sums[weight_column(k, with_out)] += std::min(m[k], x[k]);
          sums[weight_column(k, with_in)] += std::min(m[k_count + k], x[k]);
        }
      }
    };
    scan(nodes_[r].out, osp_column, itp_column);
    scan(nodes_[r].in, otp_column, isp_column);
    if (K_FIXED != 0) {
      for (std::size_t i = 0; i < triad_column_count * k_count; ++i)
        row[i] += held[i];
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

  void push(Ties& list, std::int32_t node) {
    double* entry = list.append(stride_);
    std::memcpy(entry, &node, sizeof node);
    set_epoch(entry, current_epoch());
    std::copy(gain_.begin(), gain_.end(), entry + 1);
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
    rescale(entry, epoch, factors_from(epoch), rescaled_.data());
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

  void rescale_all() {
    const std::uint32_t current = current_epoch();
    std::uint32_t last_epoch = current;
    const double* factor = nullptr;
    for (NodeTies<Ties>& node : nodes_) {
      for (Ties* list : {&node.out, &node.in}) {
        double* end = &(*list)[0] + list->size();
        for (double* entry = &(*list)[0]; entry < end; entry += stride_) {
          const std::uint32_t epoch = epoch_at(entry);
          if (epoch == current) continue;
          if (epoch != last_epoch) {
            factor = factors_from(epoch);
            last_epoch = epoch;
          }
          rescale(entry, epoch, factor);
          set_epoch(entry, current);
        }
      }
    }
  }

  // The values of an entry of `epoch` brought to the current epoch's scale,
  // in `to` (which may be the entry's own values).
  void rescale(const double* entry, std::uint32_t epoch, const double* factor,
               double* to) const {
    for (std::size_t k = 0; k < k_count_; ++k) {
      to[k] = factor[k] != 0
                  ? entry[1 + k] * factor[k]
                  : decayed(entry[1 + k],
                            (epoch_start_.back() - epoch_start_[epoch]) /
                                half_lives_[k]);
    }
  }
  void rescale(double* entry, std::uint32_t epoch, const double* factor) const {
    rescale(entry, epoch, factor, entry + 1);
  }

  void add_gain(double* entry) {
    const double* x = current_values(entry);
    for (std::size_t k = 0; k < k_count_; ++k) entry[1 + k] = x[k] + gain_[k];
    set_epoch(entry, current_epoch());
  }

  void set_marks(const Ties& list, double* marks, std::size_t side) const {
    for (const double* e = list.begin(); e < list.end(); e += stride_) {
      const double* x = current_values(e);
      double* m = marks + 2 * k_count_ * node_at(e) + side;
      std::copy(x, x + k_count_, m);
    }
  }

  const TieIndex& index_;
  std::vector<double> half_lives_;
  std::size_t k_count_;
  std::size_t stride_;
  double shortest_;
  double epoch_span_;
  std::vector<double> epoch_start_;
  std::size_t adds_since_rescale_ = 0;
  std::vector<double> gain_;
  TieArena<double> arena_;
  std::size_t ties_seen_ = 0;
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
