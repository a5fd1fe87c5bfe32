// The weighted degrees of the nodes over the event history, for full
// memory and decay: each node's events as sender and as receiver, in
// sequence order, and the node's total weight in that direction after
// every node_total_interval-th of them (the running sum of the events'
// weights, or their decayed sum on the scale of the event's epoch, as
// TieHistory keeps a tie's). A node's total before event i is the one after
// its last event before i, found by binary search and worked out from the
// total kept at or before it, by the same steps as when the totals were
// summed: the same doubles as a total kept after every event, at a
// fraction of the memory, whose pages cost as much to clear on first use
// as to fill.
//
// Cost, for n events on P threads: a counting sort of the events by
// receiver and a pass over each direction, O(n / P) (the events sorted by
// sender, and each event's own weights, come from TieHistory's build), and
// 4 bytes an event plus 8 a weight kept every node_total_interval events,
// in each direction; O(log d + node_total_interval) a lookup for a node of
// d events.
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

class NodeHistory {
 public:
  // The totals of `events`, decayed over `epochs`, or running sums for
  // full memory when `epochs` is null.
  NodeHistory(const EventSequence& events, const DecayEpochs* epochs)
      : events_(events),
        epochs_(epochs),
        stride_(epochs != nullptr ? epochs->half_life_count() : 1) {}

  // Bytes an event the totals keep, in both directions, for
  // `weight_count` weights.
  static std::size_t bytes_per_event(std::size_t weight_count) {
    return 2 * (sizeof(Index) +
                (weight_count * sizeof(double) + node_total_interval - 1) /
                    node_total_interval);
  }

  // The events as sender, from the events sorted by sender, in sequence
  // order for each (EventNodes::sorted_items()), whose nodes start at
  // `start`, and as receiver, from a sort of the events by receiver.
  template <class Poll>
  void add_events(const EventNodes& nodes, const Buffer<EventItem>& items,
                  const std::vector<Index>& start, BuildRun<Poll>& run) {
    out_.start = start;
    out_.events = Buffer<Index>(items.size());
    run.in_ranges(items.size(), [&](std::size_t a, std::size_t b, unsigned) {
      for (std::size_t p = a; p < b; ++p) out_.events[p] = items[p].event;
    });
    in_.events = nodes.sorted_events(false, run, in_.start);
  }
  // The totals in both directions, after add_events(), from the weights
  // each event j adds, at own + place_of[j] * the weights kept: those
  // TieHistory works out for its records, which the totals then need not
  // work out again for every event in each direction.
  template <class Poll>
  void add_totals(const double* own, const Buffer<Index>& place_of,
                  BuildRun<Poll>& run) {
    with_weights([&](const auto& weights) {
      for (Direction* d : {&out_, &in_})
        write_totals(*d, run, weights, own, place_of);
    });
  }

  // Writes to `total` node v's total weights in a direction (as sender
  // when `out`) after its last event before `cut`, on the scale of that
  // event's epoch, and returns the event; or returns no_index when there
  // is none. `scratch` holds as many weights.
  Index total_before(bool out, Index v, Index cut, double* total,
                     double* scratch) const {
    const Direction& d = out ? out_ : in_;
    const Index place = last_before(d, v, cut);
    if (place == no_index) return no_index;
    with_weights([&](const auto& weights) {
      Index p = d.start[v];
      const Index kept = kept_place(place);
      if (kept >= p) {
        p = kept;
        std::copy_n(kept_total(d, p), stride_, total);
      } else {
        weights.own(d.events[p], total);
      }
      for (++p; p <= place; ++p) {
        weights.own(d.events[p], scratch);
        step_total(weights, d, p, total, scratch);
        std::copy_n(scratch, stride_, total);
      }
    });
    return d.events[place];
  }

  // Asks for what total_before() reads of node v before `cut`, in both
  // directions: at stage 0 where its events lie, at stage 1 the events,
  // all of them when they fill a few cache lines, else those the search
  // reads first, and at stage 2, once they have come, the total kept that
  // the search leads to, by a load (a prefetch instruction there measured
  // the same), and the times and weights of the events after it.
  void prefetch(Index v, int stage, Index cut) const {
    for (const Direction* d : {&out_, &in_}) {
      if (stage == 0) {
        tazbo::prefetch(d->start.data() + v);
      } else if (stage == 1) {
        const Index* begin = d->events.data() + d->start[v];
        const std::size_t size = d->start[v + 1] - d->start[v];
        constexpr std::size_t line = 64 / sizeof(Index);
        if (size <= 8 * line) {
          for (std::size_t i = 0; i < size; i += line)
            tazbo::prefetch(begin + i);
        } else {
          for (std::size_t quarter = 1; quarter < 4; ++quarter)
            tazbo::prefetch(begin + size * quarter / 4);
        }
      } else {
        const Index place = last_before(*d, v, cut);
        if (place == no_index) continue;
        Index p = d->start[v];
        const Index kept = kept_place(place);
        if (kept >= p) {
          touch(kept_total(*d, kept));
          p = kept + 1;
        }
        for (; p <= place; ++p) prefetch_event(d->events[p]);
      }
    }
  }

 private:
  struct Direction {
    std::vector<Index> start;
    Buffer<Index> events;
    // The totals after the events at places 0, node_total_interval, ...
    // (of the node whose events hold each place), stride_ apart.
    Buffer<double> kept;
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

  // The place among d's events of node v's last event before `cut`, or
  // no_index when it has none.
  static Index last_before(const Direction& d, Index v, Index cut) {
    const Index* begin = d.events.data() + d.start[v];
    const Index* end = d.events.data() + d.start[v + 1];
    if (begin == end || *begin >= cut) return no_index;
    std::size_t size = static_cast<std::size_t>(end - begin);
    while (size > 1) {
      const std::size_t half = size / 2;
      begin = begin[half] < cut ? begin + half : begin;
      size -= half;
    }
    return static_cast<Index>(begin - d.events.data());
  }

  // The place of the total kept at or before `place` (another node's, when
  // that comes before the node's first event).
  static Index kept_place(Index place) {
    return place / node_total_interval * node_total_interval;
  }
  // Turns `own`, the own weights of d's event at place p, into the node's
  // total after it, from `total`, the one after the event at p - 1: the
  // step of the build and of total_before() alike.
  template <class Weights>
  static void step_total(const Weights& weights, const Direction& d, Index p,
                         const double* total, double* own) {
    weights.add(weights.epoch_of(d.events[p - 1]),
                weights.epoch_of(d.events[p]), total, own);
  }

  const double* kept_total(const Direction& d, Index place) const {
    return d.kept.data() + std::size_t{place / node_total_interval} * stride_;
  }

  void prefetch_event(Index j) const {
    tazbo::prefetch(events_.time + j);
    if (events_.weight != nullptr) tazbo::prefetch(events_.weight + j);
  }

  // Sums each node's totals in d's events, keeping those after every
  // node_total_interval-th place; each event's own weights are asked for
  // record_prefetch_distance events ahead, and where they lie twice as far.
  template <class Poll, class Weights>
  void write_totals(Direction& d, BuildRun<Poll>& run, const Weights& weights,
                    const double* own, const Buffer<Index>& place_of) {
    const std::size_t n = d.events.size();
    d.kept = Buffer<double>((n + node_total_interval - 1) /
                            node_total_interval * stride_);
    std::vector<std::vector<double>> scratch(run.threads(),
                                             std::vector<double>(2 * stride_));
    for_each_node(d.start, run, [&](Index v, unsigned worker) {
      double* total = scratch[worker].data();
      double* next = total + stride_;
      auto own_of = [&](Index j) {
        return own + std::size_t{place_of[j]} * stride_;
      };
      for (Index p = d.start[v]; p < d.start[v + 1]; ++p) {
        if (p + 2 * record_prefetch_distance < n)
          tazbo::prefetch(
              &place_of[d.events[p + 2 * record_prefetch_distance]]);
        if (p + record_prefetch_distance < n)
          tazbo::prefetch(own_of(d.events[p + record_prefetch_distance]));
        std::copy_n(own_of(d.events[p]), stride_, next);
        if (p > d.start[v]) step_total(weights, d, p, total, next);
        std::swap(total, next);
        if (p % node_total_interval == 0) {
          std::copy_n(
              total, stride_,
              d.kept.data() + std::size_t{p / node_total_interval} * stride_);
        }
      }
    });
  }

  const EventSequence& events_;
  const DecayEpochs* epochs_;
  std::size_t stride_;
  Direction out_, in_;
};

}  // namespace tazbo

#endif
