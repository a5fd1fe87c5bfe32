// The weighted degrees of the scored dyads' nodes, for full memory and
// decay: each scored candidate's sender and receiver, their total weight
// as sender and as receiver before the candidate's event (the running sum
// of their events' weights, or its decayed sum on the scale of the last
// event's epoch, as TieHistory keeps a tie's, brought to the event's
// time), written to the candidates' rows of the degree columns. The
// points are known before the build and come in scoring order, which is
// sequence order, so one pass through the events sums every node's totals
// one event after the other and takes them at each point on the way: the
// same doubles as summing each node's events one by one, with no sort of
// the events or the points by node and no search among a node's events at
// every point. On P threads each part of the pass keeps the totals of a
// range of the nodes, reading every event's parts, the nodes and own
// weights of its own events, and its own points, which the build orders
// by part of their node as it makes them. A sender's degrees are written to the
// row of its first candidate of an event only; scoring copies them to the
// others, and writes those of the candidates the pass has no points for
// (nodes the sequence lacks, events at its first time).
//
// Cost, for n events, q candidates, N nodes and P threads: O(n) a part
// for reading the events' parts, and O((n + q) / P + N) for the rest
// (each event's own weights come from TieHistory's build); 12 bytes a
// point, at most two a candidate, and 2 (4 + 8k) + 1 bytes a node for k
// weights; O(1) a degree.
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
#include "tie_weights.h"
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
  // The degrees of the events of `nodes` at the points of
  // `candidate_count` candidates, decayed over `epochs`, or running sums
  // for full memory when `epochs` is null, to be written to `columns`.
  NodeHistory(const EventNodes& nodes, const DecayEpochs* epochs,
              std::size_t candidate_count, DegreeColumns columns)
      : nodes_(nodes),
        epochs_(epochs),
        stride_(epochs != nullptr ? epochs->half_life_count() : 1),
        candidate_count_(candidate_count),
        columns_(std::move(columns)) {}

  // Bytes a candidate the build holds at most: its two points.
  static std::size_t bytes_per_candidate() { return 2 * 3 * sizeof(Index); }

  // The points of the candidates at positions [a, b) of the scoring order,
  // from points_of(a, b, points), which appends them; then ordered by the
  // part of the nodes whose totals the pass keeps.
  template <class Poll, class PointsOf>
  void add_points(PointsOf points_of, BuildRun<Poll>& run) {
    split_nodes(run);
    const std::size_t count = candidate_count_;
    points_.resize(run.table_parts_for(count));
    const std::size_t parts = points_.size();
    run.in_parts(parts, count, [&](std::size_t part, unsigned, auto&) {
      NodePoints points;
      points_of(count * part / parts, count * (part + 1) / parts, points);
      points_[part] = split_points(points);
    });
  }

  // The degrees at the points, after add_points(), from the weights each
  // event j adds, at own + place_of[j] * the weights kept: those
  // TieHistory works out for its records, which the degrees then need not
  // work out again. Then frees the points.
  template <class Poll>
  void add_totals(const double* own, const Buffer<Index>& place_of,
                  BuildRun<Poll>& run) {
    if (epochs_ != nullptr) {
      pass(DecayTieWeights(nodes_.events(), *epochs_), own, place_of, run);
    } else {
      pass(RunningTieWeights{nodes_.events()}, own, place_of, run);
    }
    std::vector<SplitPoints>().swap(points_);
  }

 private:
  // Points in scoring order, those of part p of the nodes at [start[p],
  // start[p + 1]).
  struct SplitPoints {
    NodePoints points;
    std::vector<std::size_t> start;
  };

  // Splits the nodes into as many ranges as the pass has threads, part p
  // from node bound(p), and notes each node's part.
  template <class Poll>
  void split_nodes(BuildRun<Poll>& run) {
    const Index node_count = nodes_.count();
    part_count_ = std::max<std::size_t>(
        1, std::min<std::size_t>({run.parts_for(nodes_.events().count),
                                  node_count, max_pass_parts}));
    node_part_.assign(node_count, 0);
    for (std::size_t part = 0; part < part_count_; ++part)
      std::fill(node_part_.begin() + bound(part),
                node_part_.begin() + bound(part + 1),
                static_cast<std::uint8_t>(part));
  }
  Index bound(std::size_t part) const {
    return static_cast<Index>(std::uint64_t{nodes_.count()} * part /
                              part_count_);
  }

  // `points` ordered by the part of their node, in scoring order within
  // each part.
  SplitPoints split_points(NodePoints& points) const {
    SplitPoints split;
    const std::size_t count = points.node.size();
    split.start.assign(part_count_ + 1, 0);
    if (part_count_ == 1) {
      split.start[1] = count;
      split.points = std::move(points);
      return split;
    }
    for (const Index v : points.node) ++split.start[node_part_[v] + 1];
    for (std::size_t part = 0; part < part_count_; ++part)
      split.start[part + 1] += split.start[part];
    std::vector<std::size_t> next(split.start.begin(), split.start.end() - 1);
    for (std::vector<Index>* v :
         {&split.points.node, &split.points.cut, &split.points.slot})
      v->resize(count);
    for (std::size_t q = 0; q < count; ++q) {
      const std::size_t at = next[node_part_[points.node[q]]]++;
      split.points.node[at] = points.node[q];
      split.points.cut[at] = points.cut[q];
      split.points.slot[at] = points.slot[q];
    }
    return split;
  }

  // The degrees in a direction of a point whose node's totals are on the
  // scale of `epoch`, brought to the point, where `scale` was started, as
  // scoring brings a tie's weights.
  void write_degrees(const std::vector<double*>& degree, std::size_t row,
                     Index epoch, const double* total, PointScale& scale,
                     double* value) const {
    scale.to_point_epoch<0>(total, epoch, value);
    for (std::size_t k = 0; k < stride_; ++k) {
      if (degree[k] != nullptr) degree[k][row] = scale.at_time(value[k], k);
    }
  }

  // Passes through the events up to the last point's cut, in parts that
  // each keep the totals of a range of the nodes, in both directions, and
  // write those nodes' degrees at the points. A node's totals in a
  // direction are at totals[(2v + direction) * stride_], on the scale of
  // epoch[2v + direction], no_index before its first event there. With
  // more than one part, each event's parts as sender and as receiver are
  // worked out once, in two bytes, and a part scans those in batches for
  // its own events, without branches. The own weights of a part's events,
  // and the totals they add to, are asked for pass_prefetch_distance of
  // its events ahead, and the rows a point's degrees go to, with its time,
  // slot_prefetch_distance points ahead.
  template <class Poll, class Weights>
  void pass(const Weights& weights, const double* own,
            const Buffer<Index>& place_of, BuildRun<Poll>& run) {
    const Index node_count = nodes_.count();
    const std::size_t parts = part_count_;
    std::size_t end = 0;  // the last point's cut
    for (const SplitPoints& list : points_)
      for (std::size_t part = 0; part < parts; ++part)
        if (list.start[part + 1] > list.start[part])
          end = std::max<std::size_t>(
              end, list.points.cut[list.start[part + 1] - 1]);
    if (end == 0) return;
    Buffer<double> totals(2 * std::size_t{node_count} * stride_);
    Buffer<Index> epoch(2 * std::size_t{node_count});
    Buffer<std::uint8_t> event_parts;
    if (parts > 1) {
      event_parts = Buffer<std::uint8_t>(2 * end);
      run.in_ranges(end, [&](std::size_t a, std::size_t b, unsigned) {
        for (std::size_t j = a; j < b; ++j) {
          event_parts[2 * j] = node_part_[nodes_.sender_of(j)];
          event_parts[2 * j + 1] = node_part_[nodes_.receiver_of(j)];
        }
      });
    }
    run.in_parts(parts, end, [&](std::size_t part, unsigned, auto& report) {
      std::fill(epoch.data() + 2 * std::size_t{bound(part)},
                epoch.data() + 2 * std::size_t{bound(part + 1)}, no_index);
      std::vector<double> scratch(2 * stride_);
      double* next = scratch.data();
      double* value = next + stride_;
      PointScale scale(epochs_, stride_);
      // The part's events of the last pass_scan_events scanned, and their
      // nodes of the part (no_index for another part's), found when the
      // event is asked for, pass_prefetch_distance events ahead.
      struct PartEvent {
        Index event, sender, receiver;
      };
      std::vector<PartEvent> batch;
      batch.reserve(pass_scan_events);
      std::size_t at = 0, scanned = 0;
      // A node of the event's in a role (0 sender, 1 receiver) when the
      // part keeps it, else no_index; with parts, its node is looked up
      // only then.
      auto node_of = [&](std::size_t j, unsigned role) {
        if (parts > 1 && event_parts[2 * j + role] != part) return no_index;
        return role == 0 ? nodes_.sender_of(j) : nodes_.receiver_of(j);
      };
      auto ask_for = [&](PartEvent& e) {
        e.sender = node_of(e.event, 0);
        e.receiver = node_of(e.event, 1);
        tazbo::prefetch(own + std::size_t{place_of[e.event]} * stride_);
        if (e.sender != no_index)
          prefetch_for_write(&totals[2 * std::size_t{e.sender} * stride_]);
        if (e.receiver != no_index)
          prefetch_for_write(
              &totals[(2 * std::size_t{e.receiver} + 1) * stride_]);
      };
      auto scan = [&] {
        const std::size_t stop = std::min(end, scanned + pass_scan_events);
        batch.clear();
        at = 0;
        if (parts == 1) {
          for (std::size_t j = scanned; j < stop; ++j)
            batch.push_back({static_cast<Index>(j), no_index, no_index});
        } else {
          batch.resize(stop - scanned);
          std::size_t kept = 0;
          for (std::size_t j = scanned; j < stop; ++j) {
            batch[kept].event = static_cast<Index>(j);
            kept +=
                (event_parts[2 * j] == part) | (event_parts[2 * j + 1] == part);
          }
          batch.resize(kept);
        }
        for (std::size_t i = 0;
             i < std::min(batch.size(), pass_prefetch_distance); ++i)
          ask_for(batch[i]);
        report(stop / parts);
        scanned = stop;
      };
      auto add = [&](Index v, unsigned direction, Index event_epoch,
                     const double* x) {
        const std::size_t place = 2 * std::size_t{v} + direction;
        double* total = totals.data() + place * stride_;
        copy_weights(x, stride_, next);
        if (epoch[place] != no_index)
          weights.add(epoch[place], event_epoch, total, next);
        copy_weights(next, stride_, total);
        epoch[place] = event_epoch;
      };
      for (const SplitPoints& list : points_) {
        const NodePoints& points = list.points;
        const std::size_t stop = list.start[part + 1];
        for (std::size_t q = list.start[part]; q < stop; ++q) {
          if (q + slot_prefetch_distance < stop) {
            const std::size_t ahead = q + slot_prefetch_distance;
            const Index slot = points.slot[ahead];
            for (unsigned direction = 0; direction < 2; ++direction) {
              for (double* column : columns_.at(slot % 2, direction)) {
                if (column != nullptr) prefetch_for_write(column + slot / 2);
              }
            }
            if (epochs_ != nullptr)
              tazbo::prefetch(&nodes_.events().time[points.cut[ahead]]);
          }
          const Index cut = points.cut[q];
          for (;;) {
            for (; at < batch.size() && batch[at].event < cut; ++at) {
              if (at + pass_prefetch_distance < batch.size())
                ask_for(batch[at + pass_prefetch_distance]);
              const PartEvent& e = batch[at];
              const double* x = own + std::size_t{place_of[e.event]} * stride_;
              const Index event_epoch = weights.epoch_of(e.event);
              if (e.sender != no_index) add(e.sender, 0, event_epoch, x);
              if (e.receiver != no_index) add(e.receiver, 1, event_epoch, x);
            }
            if (at < batch.size() || scanned >= cut) break;
            scan();
          }
          const Index v = points.node[q];
          const Index slot = points.slot[q];
          if (epochs_ != nullptr)
            scale.start(epochs_->epoch_of(cut - 1), nodes_.events().time[cut]);
          for (unsigned direction = 0; direction < 2; ++direction) {
            const std::size_t place = 2 * std::size_t{v} + direction;
            const std::vector<double*>& degree =
                columns_.at(slot % 2, direction);
            if (epoch[place] == no_index) {
              // No event of the node in this direction before the point.
              for (double* column : degree) {
                if (column != nullptr) column[slot / 2] = 0;
              }
              continue;
            }
            write_degrees(degree, slot / 2, epoch[place],
                          totals.data() + place * stride_, scale, value);
          }
        }
      }
    });
  }

  // Parts of the nodes a pass is split into at most: a node's part fits in
  // a byte.
  static constexpr std::size_t max_pass_parts = 256;

  const EventNodes& nodes_;
  const DecayEpochs* epochs_;
  std::size_t stride_;
  std::size_t candidate_count_;
  DegreeColumns columns_;
  std::size_t part_count_ = 1;
  std::vector<std::uint8_t> node_part_;  // the part of each node
  std::vector<SplitPoints> points_;      // in scoring order
};

}  // namespace tazbo

#endif
