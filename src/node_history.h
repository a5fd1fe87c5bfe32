// The weighted degrees of the scored dyads' nodes, for full memory and
// decay: each scored candidate's sender and receiver, their total weight
// as sender and as receiver before the candidate's event (the running sum
// of their events' weights, or its decayed sum on the scale of the last
// event's epoch, as TieHistory keeps a tie's). The points are known before
// the build, so each node's events are walked once, in sequence order, and
// its totals are taken at each of its points on the way: the same doubles
// as summing the node's events one by one, and for scoring a read in
// candidate order, where a search among the node's events at every point
// would miss the cache several times.
//
// Cost, for n events, q candidates and P threads: a counting sort of the
// events by receiver, one of the points by node and a walk through each
// direction's events, O((n + q) / P) (the events sorted by sender, and
// each event's own weights, come from TieHistory's build); 4 bytes an
// event in each direction and 48 a candidate during the build, then
// 4 (4 + 8k) bytes a candidate for k weights; O(1) a degree.
#ifndef TAZBO_NODE_HISTORY_H
#define TAZBO_NODE_HISTORY_H

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "buffer.h"
#include "decay_scale.h"
#include "history_index.h"
#include "indices.h"
#include "memory_hints.h"
#include "tie_weights.h"
#include "tuning.h"

namespace tazbo {

// Points the degrees are read at: point k asks for the totals of node[k]
// before event cut[k] (above 0) for slot[k], 2c for the sender of
// candidate c and 2c + 1 for its receiver. In scoring order, so that each
// node's points come in order of cut.
struct NodePoints {
  std::vector<Index> node, cut, slot;
};

class NodeHistory {
 public:
  // The totals of `events` at the points of `candidate_count` candidates,
  // decayed over `epochs`, or running sums for full memory when `epochs`
  // is null.
  NodeHistory(const EventSequence& events, const DecayEpochs* epochs,
              std::size_t candidate_count)
      : events_(events),
        epochs_(epochs),
        stride_(epochs != nullptr ? epochs->half_life_count() : 1),
        candidate_count_(candidate_count),
        last_(4 * candidate_count),
        totals_(4 * candidate_count * stride_) {}

  // Bytes an event the build holds, and bytes a candidate, for
  // `weight_count` weights: its two points (node, cut and slot, then cut
  // and slot sorted), their share of the sort's tables of counts, and the
  // totals kept.
  static std::size_t bytes_per_event() { return 2 * sizeof(Index); }
  static std::size_t bytes_per_candidate(std::size_t weight_count) {
    return 2 * 6 * sizeof(Index) +
           4 * (sizeof(Index) + weight_count * sizeof(double));
  }

  // The points of the candidates at positions [a, b) of the scoring
  // order, from points_of(a, b, points), which appends them, sorted by
  // node among `node_count`: a counting sort, one table of counts a range
  // of candidates where they cost less than the points.
  template <class Poll, class PointsOf>
  void add_points(Index node_count, PointsOf points_of, BuildRun<Poll>& run) {
    const std::size_t count = candidate_count_;
    const std::size_t parts = std::max<std::size_t>(
        1, std::min(run.table_parts_for(count),
                    (2 * count + node_count) /
                        std::max<std::size_t>(node_count, 1)));
    std::vector<NodePoints> part_points(parts);
    std::vector<std::vector<Index>> next(parts);
    run.in_parts(parts, count, [&](std::size_t part, unsigned, auto&) {
      NodePoints& points = part_points[part];
      points_of(count * part / parts, count * (part + 1) / parts, points);
      next[part].assign(node_count, 0);
      for (const Index v : points.node) ++next[part][v];
    });
    point_start_ = places_by_part(next, node_count, run);
    point_cut_ = Buffer<Index>(point_start_.back());
    point_slot_ = Buffer<Index>(point_start_.back());
    run.in_parts(parts, count, [&](std::size_t part, unsigned, auto&) {
      NodePoints& points = part_points[part];
      std::vector<Index>& at = next[part];
      for (std::size_t k = 0; k < points.node.size(); ++k) {
        const Index q = at[points.node[k]]++;
        point_cut_[q] = points.cut[k];
        point_slot_[q] = points.slot[k];
      }
      points = NodePoints();
    });
    run.in_ranges(last_.size(), [&](std::size_t a, std::size_t b, unsigned) {
      std::fill(last_.data() + a, last_.data() + b, no_index);
    });
  }

  // The events as sender, from the events sorted by sender, in sequence
  // order for each (EventNodes::sorted_items()), whose nodes start at
  // `start`, and as receiver, from a sort of the events by receiver.
  // Returns where TieHistory is to write the place each sorted item takes
  // once grouped by tie: the walk as sender reads its events' own weights
  // from those places, near each other in the sender's records, instead
  // of looking each event up at random.
  template <class Poll>
  Index* add_events(const EventNodes& nodes, const Buffer<EventItem>& items,
                    const std::vector<Index>& start, BuildRun<Poll>& run) {
    out_.start = start;
    out_.items = Buffer<Index>(items.size());
    in_.items = nodes.sorted_events(false, run, in_.start);
    return out_.items.data();
  }
  // The totals at the points in both directions, after add_events(), from
  // the weights each event j adds, at own + place_of[j] * the weights
  // kept, `events` holding the event at each place: those TieHistory works
  // out for its records, which the totals then need not work out again
  // for every event in each direction. Then frees all but the totals.
  template <class Poll>
  void add_totals(const double* own, const Buffer<Index>& place_of,
                  const Buffer<Index>& events, BuildRun<Poll>& run) {
    with_weights([&](const auto& weights) {
      walk(
          out_, 0, run, weights, [&](Index p) { return events[out_.items[p]]; },
          [&](Index p) { return own + std::size_t{out_.items[p]} * stride_; },
          [](Index) {});
      walk(
          in_, 1, run, weights, [&](Index p) { return in_.items[p]; },
          [&](Index p) {
            return own + std::size_t{place_of[in_.items[p]]} * stride_;
          },
          [&](Index p) { tazbo::prefetch(&place_of[in_.items[p]]); });
    });
    for (Direction* d : {&out_, &in_}) {
      release(d->start);
      d->items.release();
    }
    release(point_start_);
    point_cut_.release();
    point_slot_.release();
  }

  // The total weights in a direction (as sender when `out`) of candidate
  // c's sender (when `sender`) or receiver before its event, on the scale
  // of the epoch of the node's last event before it, at `total`; returns
  // that event, or no_index when there is none (and leaves `total`).
  Index total_of(std::size_t c, bool sender, bool out,
                 const double*& total) const {
    const std::size_t r = slot_of(2 * c + (sender ? 0 : 1), out ? 0 : 1);
    total = totals_.data() + r * stride_;
    return last_[r];
  }
  // Asks for what total_of() reads of candidate c's receiver.
  void prefetch_receiver(std::size_t c) const {
    const std::size_t r = slot_of(2 * c + 1, 0);
    tazbo::prefetch(&last_[r]);
    tazbo::prefetch(totals_.data() + r * stride_);
    tazbo::prefetch(totals_.data() + (r + 2) * stride_ - 1);
  }

 private:
  // A direction's items, each node's in sequence order from start[v]: as
  // receiver the events, as sender their places among TieHistory's.
  struct Direction {
    std::vector<Index> start;
    Buffer<Index> items;
  };

  static std::size_t slot_of(std::size_t point_slot, unsigned direction) {
    return 2 * point_slot + direction;
  }

  // Calls f with the weights the totals sum.
  template <class F>
  void with_weights(F f) const {
    if (epochs_ != nullptr) {
      f(DecayTieWeights(events_, *epochs_));
    } else {
      f(RunningTieWeights{events_});
    }
  }

  // Walks each node's items in d, which start at d.start, up to its last
  // point, summing its totals as TieHistory sums a tie's, and keeps them
  // at each point: item p is event event_of(p), which adds the weights at
  // own_of(p). The own weights are asked for record_prefetch_distance
  // items ahead, what own_of() reads first twice as far, by
  // prefetch_place(), and where a point's totals go slot_prefetch_distance
  // points ahead.
  template <class Poll, class Weights, class EventOf, class OwnOf,
            class PrefetchPlace>
  void walk(const Direction& d, unsigned direction, BuildRun<Poll>& run,
            const Weights& weights, EventOf event_of, OwnOf own_of,
            PrefetchPlace prefetch_place) {
    const std::size_t n = d.items.size();
    std::vector<std::vector<double>> scratch(run.threads(),
                                             std::vector<double>(2 * stride_));
    for_each_node(d.start, run, [&](Index v, unsigned worker) {
      double* total = scratch[worker].data();
      double* next = total + stride_;
      const Index begin = d.start[v], end = d.start[v + 1];
      Index p = begin;
      Index epoch = 0;         // of the event before p
      Index event = no_index;  // that event
      for (Index q = point_start_[v]; q < point_start_[v + 1]; ++q) {
        if (q + slot_prefetch_distance < point_slot_.size()) {
          const std::size_t ahead =
              slot_of(point_slot_[q + slot_prefetch_distance], direction);
          prefetch_for_write(&last_[ahead]);
          prefetch_for_write(totals_.data() + ahead * stride_);
        }
        for (; p < end; ++p) {
          const Index j = event_of(p);
          if (j >= point_cut_[q]) break;
          if (p + 2 * record_prefetch_distance < n)
            prefetch_place(p + 2 * record_prefetch_distance);
          if (p + record_prefetch_distance < n)
            tazbo::prefetch(own_of(p + record_prefetch_distance));
          copy_weights(own_of(p), stride_, next);
          const Index event_epoch = weights.epoch_of(j);
          if (p > begin) weights.add(epoch, event_epoch, total, next);
          epoch = event_epoch;
          event = j;
          std::swap(total, next);
        }
        if (p == begin) continue;
        const std::size_t r = slot_of(point_slot_[q], direction);
        last_[r] = event;
        copy_weights(total, stride_, totals_.data() + r * stride_);
      }
    });
  }

  const EventSequence& events_;
  const DecayEpochs* epochs_;
  std::size_t stride_;
  std::size_t candidate_count_;
  std::vector<Index> point_start_;
  Buffer<Index> point_cut_, point_slot_;  // sorted by node
  Direction out_, in_;
  Buffer<Index> last_;
  Buffer<double> totals_;
};

}  // namespace tazbo

#endif
