// The weighted degrees of the scored dyads' nodes, for full memory and
// decay: each scored candidate's sender and receiver, their total weight
// as sender and as receiver before the candidate's event (the running sum
// of their events' weights, or its decayed sum on the scale of the last
// event's epoch, as TieHistory keeps a tie's, brought to the event's
// time). The points are known before the build, so each node's events are
// walked once, in sequence order, and its totals are taken at each of its
// points on the way and written to the candidates' rows of the degree
// columns: the same doubles as summing the node's events one by one, with
// no table of totals between the build and the scoring, and no search
// among the node's events at every point, which would miss the cache
// several times. A sender's degrees are walked to the row of its first
// candidate of an event only; scoring copies them to the others.
//
// Cost, for n events, q candidates and P threads: a counting sort of the
// events by receiver, one of the points by node and a walk through each
// direction's events, O((n + q) / P) (the events sorted by sender, and
// each event's own weights, come from TieHistory's build); 4 bytes an
// event in each direction and at most 48 a candidate during the build;
// O(1) a degree.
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
  // The degrees of `events` at the points of `candidate_count` candidates,
  // decayed over `epochs`, or running sums for full memory when `epochs`
  // is null, to be written to `columns`.
  NodeHistory(const EventSequence& events, const DecayEpochs* epochs,
              std::size_t candidate_count, DegreeColumns columns)
      : events_(events),
        epochs_(epochs),
        stride_(epochs != nullptr ? epochs->half_life_count() : 1),
        candidate_count_(candidate_count),
        columns_(std::move(columns)) {}

  // Bytes an event the build holds, and at most a candidate: its two
  // points (node, cut and slot, then cut and slot sorted) and their share
  // of the sort's tables of counts.
  static std::size_t bytes_per_event() { return 2 * sizeof(Index); }
  static std::size_t bytes_per_candidate() { return 2 * 6 * sizeof(Index); }

  // The points of the candidates at positions [a, b) of the scoring
  // order, from points_of(a, b, points), which appends them, sorted by
  // node among `node_count`: a counting sort, one table of counts a range
  // of candidates where they cost less than the points. Then sets every
  // asked degree to 0, the degree of a node without events before the
  // point, which the walks leave as it is.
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
    for (const std::vector<double*>& degree : columns_.column) {
      for (double* column : degree) {
        if (column == nullptr) continue;
        run.in_ranges(count, [&](std::size_t a, std::size_t b, unsigned) {
          std::fill(column + a, column + b, 0.0);
        });
      }
    }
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
  // The degrees at the points in both directions, after add_events(),
  // from the weights each event j adds, at own + place_of[j] * the weights
  // kept, `events` holding the event at each place: those TieHistory works
  // out for its records, which the degrees then need not work out again
  // for every event in each direction. Then frees all it holds.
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

 private:
  // A direction's items, each node's in sequence order from start[v]: as
  // receiver the events, as sender their places among TieHistory's.
  struct Direction {
    std::vector<Index> start;
    Buffer<Index> items;
  };

  // Calls f with the weights the totals sum.
  template <class F>
  void with_weights(F f) const {
    if (epochs_ != nullptr) {
      f(DecayTieWeights(events_, *epochs_));
    } else {
      f(RunningTieWeights{events_});
    }
  }

  // The degrees in a direction of a point before `cut` whose node's last
  // event before it is `event`, from its totals on the scale of that
  // event's epoch, brought to the point as scoring brings a tie's weights.
  void write_degrees(const std::vector<double*>& degree, std::size_t row,
                     Index cut, Index event, const double* total,
                     PointScale& scale, double* value) const {
    Index epoch = 0;
    if (epochs_ != nullptr) {
      scale.start(epochs_->epoch_of(cut - 1), events_.time[cut]);
      epoch = epochs_->epoch_of(event);
    }
    scale.to_point_epoch<0>(total, epoch, value);
    for (std::size_t k = 0; k < stride_; ++k) {
      if (degree[k] != nullptr) degree[k][row] = scale.at_time(value[k], k);
    }
  }

  // Walks each node's items in d, which start at d.start, up to its last
  // point, summing its totals as TieHistory sums a tie's, and writes its
  // degrees at each point: item p is event event_of(p), which adds the
  // weights at own_of(p). The own weights are asked for
  // record_prefetch_distance items ahead, what own_of() reads first twice
  // as far, by prefetch_place(), and the rows a point's degrees go to, with
  // its time, slot_prefetch_distance points ahead.
  template <class Poll, class Weights, class EventOf, class OwnOf,
            class PrefetchPlace>
  void walk(const Direction& d, unsigned direction, BuildRun<Poll>& run,
            const Weights& weights, EventOf event_of, OwnOf own_of,
            PrefetchPlace prefetch_place) {
    const std::size_t n = d.items.size();
    const std::vector<double*>* degree[2] = {&columns_.at(0, direction),
                                             &columns_.at(1, direction)};
    if (!has_column(*degree[0]) && !has_column(*degree[1])) return;
    struct Scratch {
      std::vector<double> sums;
      PointScale scale;
    };
    std::vector<Scratch> scratch;
    for (unsigned w = 0; w < run.threads(); ++w)
      scratch.push_back(
          {std::vector<double>(3 * stride_), PointScale(epochs_, stride_)});
    for_each_node(d.start, run, [&](Index v, unsigned worker) {
      double* total = scratch[worker].sums.data();
      double* next = total + stride_;
      double* value = next + stride_;
      PointScale& scale = scratch[worker].scale;
      const Index begin = d.start[v], end = d.start[v + 1];
      Index p = begin;
      Index epoch = 0;         // of the event before p
      Index event = no_index;  // that event
      for (Index q = point_start_[v]; q < point_start_[v + 1]; ++q) {
        if (q + slot_prefetch_distance < point_slot_.size()) {
          const Index ahead = point_slot_[q + slot_prefetch_distance];
          for (double* column : *degree[ahead % 2]) {
            if (column != nullptr) prefetch_for_write(column + ahead / 2);
          }
          if (epochs_ != nullptr)
            tazbo::prefetch(
                &events_.time[point_cut_[q + slot_prefetch_distance]]);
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
        const Index slot = point_slot_[q];
        write_degrees(*degree[slot % 2], slot / 2, point_cut_[q], event, total,
                      scale, value);
      }
    });
  }

  static bool has_column(const std::vector<double*>& degree) {
    return std::any_of(degree.begin(), degree.end(),
                       [](double* column) { return column != nullptr; });
  }

  const EventSequence& events_;
  const DecayEpochs* epochs_;
  std::size_t stride_;
  std::size_t candidate_count_;
  DegreeColumns columns_;
  std::vector<Index> point_start_;
  Buffer<Index> point_cut_, point_slot_;  // sorted by node
  Direction out_, in_;
};

}  // namespace tazbo

#endif
