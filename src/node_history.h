// The weighted degrees of the scored dyads' nodes, for full memory and
// decay: each scored candidate's sender and receiver, their total weight
// as sender and as receiver before the candidate's event (the sum of the
// weights of their events before it, or its decayed sum on the scale of
// the event's epoch, brought to the event's time), written to the
// candidates' rows of the degree columns. The points are known before the
// build and are grouped by node. Once TieHistory has worked out the
// weights each event adds, and before it turns them into running sums,
// the nodes are read one by one, shared among threads by their events: a
// node's events as sender lie together there, and as receiver those of
// each tie of its in-list do. Each event adds its weights to the first of
// the node's points after it, found by a binary search among them, and
// the running sums of these are the node's totals at its points. A last
// pass writes them to the candidates' rows in scoring order, as the rows
// lie. A node's totals do not depend on which thread reads it. A sender's
// degrees are written to the row of its first candidate of an event only;
// scoring copies them to the others, and writes those of the candidates
// that have no points (nodes the sequence lacks, events at its first
// time).
//
// Cost, for n events, t ties, q candidates and N nodes: O(n log p + t + q
// + N) over the threads, p the points of an event's node (an event after
// its node's last point takes O(1)); 16 + 16k bytes a point for k
// weights, at most two a candidate; O(1) a degree.
#ifndef TAZBO_NODE_HISTORY_H
#define TAZBO_NODE_HISTORY_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "buffer.h"
#include "decay_scale.h"
#include "history_index.h"
#include "indices.h"
#include "memory_hints.h"
#include "tuning.h"

namespace tazbo {

// Points the degrees are read at: point k asks for the totals of node[k]
// before event cut[k] (above 0) for slot[k], 2c for the sender of
// candidate c and 2c + 1 for its receiver. In scoring order, so that the
// points come in order of cut.
struct NodePoints {
  std::vector<Index> node, cut, slot;
};

// The degree columns of the candidates' rows, of doubles: for the sender
// (role 0) and the receiver (role 1), as sender (direction 0) and as
// receiver (direction 1), at(role, direction)[k] for half-life k, null
// where that degree is not asked.
struct DegreeColumns {
  std::vector<double*> column[4];
  std::vector<double*>& at(unsigned role, unsigned direction) {
    return column[2 * role + direction];
  }
  const std::vector<double*>& at(unsigned role, unsigned direction) const {
    return column[2 * role + direction];
  }
};

class NodeHistory {
 public:
  // The degrees of the nodes of `nodes` at the points of `candidate_count`
  // candidates, decayed over `epochs`, or plain sums for full memory when
  // `epochs` is null, to be written to `columns`.
  NodeHistory(const EventNodes& nodes, const DecayEpochs* epochs,
              std::size_t candidate_count, DegreeColumns columns)
      : nodes_(nodes),
        epochs_(epochs),
        stride_(epochs != nullptr ? epochs->half_life_count() : 1),
        candidate_count_(candidate_count),
        columns_(std::move(columns)) {}

  // Bytes a candidate the build holds at most, for k weights: its two
  // points, in scoring order and grouped by node, with their totals.
  static std::size_t bytes_per_candidate(std::size_t k) {
    return 2 * (4 * sizeof(Index) + 2 * k * sizeof(double));
  }

  // The points of the candidates at positions [a, b) of the scoring order,
  // from points_of(a, b, points), which appends them; then grouped by
  // node.
  template <class Poll, class PointsOf>
  void add_points(PointsOf points_of, BuildRun<Poll>& run) {
    const std::size_t count = candidate_count_;
    lists_.resize(run.table_parts_for(count));
    const std::size_t parts = lists_.size();
    run.in_parts(parts, count, [&](std::size_t part, unsigned, auto&) {
      points_of(count * part / parts, count * (part + 1) / parts, lists_[part]);
    });
    group_points(run);
  }

  // The degrees at the points, after add_points(), from the weights each
  // event adds, as `own` shows them: summed node by node, then written to
  // the candidates' rows in scoring order. Then frees the points.
  template <class Poll>
  void add_totals(const OwnWeights& own, BuildRun<Poll>& run) {
    if (cut_.size() != 0) {
      sum_nodes(own, run);
      write_degrees(run);
    }
    std::vector<NodePoints>().swap(lists_);
    std::vector<Index>().swap(point_start_);
    cut_.release();
    totals_.release();
  }

 private:
  // Groups the points of the lists, in scoring order, by node, each node's
  // in scoring order and so in order of cut: a counting sort, one count of
  // the nodes for each group of lists. A list's nodes are replaced by where
  // their points went.
  template <class Poll>
  void group_points(BuildRun<Poll>& run) {
    const std::size_t node_count = nodes_.count();
    std::size_t point_count = 0;
    for (const NodePoints& list : lists_) point_count += list.node.size();
    const std::size_t groups =
        counting_parts(lists_.size(), point_count, node_count);
    auto first_list = [&](std::size_t group) {
      return lists_.size() * group / groups;
    };
    std::vector<std::vector<Index>> next(groups);
    run.in_parts(groups, point_count, [&](std::size_t group, unsigned, auto&) {
      next[group].assign(node_count, 0);
      for (std::size_t l = first_list(group); l < first_list(group + 1); ++l)
        for (const Index v : lists_[l].node) ++next[group][v];
    });
    point_start_ = places_by_part(next, node_count, run);
    cut_ = Buffer<Index>(point_count);
    totals_ = Buffer<double>(2 * stride_ * point_count);
    run.in_parts(groups, point_count, [&](std::size_t group, unsigned, auto&) {
      std::vector<Index>& at = next[group];
      for (std::size_t l = first_list(group); l < first_list(group + 1); ++l) {
        NodePoints& list = lists_[l];
        for (std::size_t q = 0; q < list.node.size(); ++q) {
          const Index to = at[list.node[q]]++;
          cut_[to] = list.cut[q];
          list.node[q] = to;
        }
      }
    });
  }

  // The position among `count` ascending cuts of the first above j.
  static std::size_t first_after(const Index* cut, std::size_t count, Index j) {
    const Index* first = cut;
    while (count > 1) {
      const std::size_t half = count / 2;
      first = first[half] <= j ? first + half : first;
      count -= half;
    }
    return static_cast<std::size_t>(first - cut) + (*first <= j);
  }

  // What a thread keeps while it sums a node's events: for each of its
  // points p, the epoch of the last event before it, epoch[p], and whether
  // the events since the point before may lie in an earlier epoch,
  // spans[p]; weights brought to another epoch; a scale to the epochs.
  struct Reading {
    Reading(const DecayEpochs* epochs, std::size_t stride)
        : value(stride), scale(epochs, stride) {}
    std::vector<Index> epoch;
    std::vector<std::uint8_t> spans;
    std::vector<double> value;
    PointScale scale;
  };

  // Node by node, on the build's threads, in ranges of the nodes with
  // points that hold about as much work each.
  template <class Poll>
  void sum_nodes(const OwnWeights& own, BuildRun<Poll>& run) {
    const Index node_count = nodes_.count();
    std::vector<std::uint64_t> work(std::size_t{node_count} + 1, 0);
    for (Index v = 0; v < node_count; ++v) {
      std::uint64_t units = 0;
      if (point_start_[v + 1] > point_start_[v]) {
        units = std::uint64_t{1} + (point_start_[v + 1] - point_start_[v]);
        units += own.sender_start[v + 1] - own.sender_start[v];
        units += 2 * std::uint64_t{own.in_start[v + 1] - own.in_start[v]};
      }
      work[v + 1] = work[v] + units;
    }
    std::vector<Reading> readings(run.threads(), Reading(epochs_, stride_));
    for_each_node(work, run, [&](Index v, unsigned worker) {
      if (point_start_[v + 1] > point_start_[v])
        sum_node(v, own, readings[worker]);
    });
  }

  // The totals of node v at each of its points, at totals_ + (2 p + d) *
  // stride_ for point p and direction d (0 as sender, 1 as receiver), on
  // the scale of the epoch of the point's last event before it: first the
  // sums of its events since the point before, each event's added to the
  // first point after it, then their running sums.
  void sum_node(Index v, const OwnWeights& own, Reading& r) {
    const std::size_t first = point_start_[v];
    const std::size_t count = point_start_[v + 1] - first;
    const Index* cut = cut_.data() + first;
    double* totals = totals_.data() + 2 * stride_ * first;
    std::fill(totals, totals + 2 * stride_ * count, 0.0);
    if (epochs_ != nullptr) {
      r.epoch.resize(count);
      r.spans.resize(count);
      for (std::size_t p = 0; p < count; ++p) {
        r.epoch[p] = epochs_->epoch_of(cut[p] - 1);
        const Index from = p == 0 ? 0 : epochs_->epoch_of(cut[p - 1]);
        r.spans[p] = from != r.epoch[p];
      }
    }
    const Index end = cut[count - 1];
    auto add_events = [&](Index begin, Index stop, unsigned direction) {
      for (Index place = begin; place < stop; ++place) {
        const Index j = own.event[place];
        if (j >= end) continue;
        const std::size_t p = first_after(cut, count, j);
        const double* x = own.own + std::size_t{place} * stride_;
        double* sum = totals + (2 * p + direction) * stride_;
        if (epochs_ != nullptr && r.spans[p]) {
          const Index epoch = epochs_->epoch_of(j);
          if (epoch != r.epoch[p]) {
            r.scale.start_epoch(r.epoch[p]);
            r.scale.to_point_epoch<0>(x, epoch, r.value.data());
            x = r.value.data();
          }
        }
        for (std::size_t k = 0; k < stride_; ++k) sum[k] += x[k];
      }
    };
    // The in-ties' events lie at random: those of the first are asked for
    // while the events as sender, which lie together, are summed.
    const Index in_first = own.in_start[v], in_last = own.in_start[v + 1];
    auto ask_for = [&](Index i) {
      const TieInfo& e = own.in[i];
      tazbo::prefetch(own.event + e.begin);
      tazbo::prefetch(own.own + std::size_t{e.begin} * stride_);
    };
    for (Index i = in_first;
         i < std::min<std::size_t>(in_last, in_first + tie_prefetch_distance);
         ++i)
      ask_for(i);
    add_events(own.sender_start[v], own.sender_start[v + 1], 0);
    for (Index i = in_first; i < in_last; ++i) {
      if (i + tie_prefetch_distance < in_last)
        ask_for(i + tie_prefetch_distance);
      const TieInfo& e = own.in[i];
      add_events(e.begin, e.begin + e.count, 1);
    }
    for (std::size_t p = 1; p < count; ++p) {
      double* before = totals + 2 * stride_ * (p - 1);
      double* total = before + 2 * stride_;
      if (epochs_ != nullptr && r.epoch[p] != r.epoch[p - 1]) {
        r.scale.start_epoch(r.epoch[p]);
        for (std::size_t at = 0; at < 2 * stride_; at += stride_) {
          r.scale.to_point_epoch<0>(before + at, r.epoch[p - 1],
                                    r.value.data());
          for (std::size_t k = 0; k < stride_; ++k) total[at + k] += r.value[k];
        }
      } else {
        for (std::size_t k = 0; k < 2 * stride_; ++k) total[k] += before[k];
      }
    }
  }

  // Each point's totals, brought to the time of its event, written to its
  // candidate's row: list by list, in scoring order, so that the rows and
  // the events' times are read one after the other, the scale to an
  // event's time worked out once for all its candidates' points.
  template <class Poll>
  void write_degrees(BuildRun<Poll>& run) {
    run.in_parts(
        lists_.size(), cut_.size(), [&](std::size_t l, unsigned, auto&) {
          const NodePoints& list = lists_[l];
          PointScale scale(epochs_, stride_);
          Index scaled_cut = no_index;
          const std::size_t size = list.node.size();
          for (std::size_t q = 0; q < size; ++q) {
            if (q + slot_prefetch_distance < size) {
              tazbo::prefetch(totals_.data() +
                              2 * stride_ *
                                  list.node[q + slot_prefetch_distance]);
            }
            const Index cut = list.cut[q];
            if (epochs_ != nullptr && cut != scaled_cut) {
              scale.start(epochs_->epoch_of(cut - 1),
                          nodes_.events().time[cut]);
              scaled_cut = cut;
            }
            const double* total = totals_.data() + 2 * stride_ * list.node[q];
            const Index slot = list.slot[q];
            for (unsigned direction = 0; direction < 2; ++direction) {
              const std::vector<double*>& degree =
                  columns_.at(slot % 2, direction);
              for (std::size_t k = 0; k < stride_; ++k) {
                if (degree[k] != nullptr)
                  degree[k][slot / 2] =
                      scale.at_time(total[direction * stride_ + k], k);
              }
            }
          }
        });
  }

  const EventNodes& nodes_;
  const DecayEpochs* epochs_;
  std::size_t stride_;
  std::size_t candidate_count_;
  DegreeColumns columns_;
  // The points in scoring order, in lists; once grouped, a list's nodes
  // say where each point went.
  std::vector<NodePoints> lists_;
  // The points grouped by node: node v's at point_start_[v], ...,
  // point_start_[v + 1] - 1, their cuts and their totals, 2 stride_ a
  // point.
  std::vector<Index> point_start_;
  Buffer<Index> cut_;
  Buffer<double> totals_;
};

}  // namespace tazbo

#endif
