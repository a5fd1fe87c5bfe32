// The weighted degrees of the nodes over the event history, for full
// memory and decay: each node's events as sender and as receiver, in
// sequence order, each with the node's total weight in that direction
// after it (the running sum of the events' weights, or their decayed sum
// on the scale of the event's epoch, as TieHistory keeps a tie's). A
// node's total before event i is the one after its last event before i,
// found by binary search.
//
// Cost, for n events on P threads: a radix sort of the events by receiver,
// O(n / P) (the events sorted by sender come from TieHistory's build), and
// 4 bytes an event plus 8 a weight kept, in each direction; O(log d) a
// lookup for a node of d events.
#ifndef TAZBO_NODE_HISTORY_H
#define TAZBO_NODE_HISTORY_H

#include <cstddef>
#include <vector>

#include "buffer.h"
#include "history_index.h"
#include "indices.h"
#include "memory_hints.h"

namespace tazbo {

class NodeHistory {
 public:
  explicit NodeHistory(std::size_t weight_count) : stride_(weight_count) {}

  // The events as sender, from the events sorted by sender, in sequence
  // order for each (EventNodes::sorted_items()), whose nodes start at
  // `start`, each with the weights it adds, weights.own(), stride apart:
  // returns where these lie, which they do until sum_out() turns them into
  // the totals.
  template <class Poll, class Weights>
  const double* add_out(const Buffer<EventItem>& items,
                        const std::vector<Index>& start, BuildRun<Poll>& run,
                        const Weights& weights) {
    out_.start = start;
    write_own_weights(items, stride_, run, weights, out_.events, out_.records);
    return out_.records.data();
  }
  // The totals as sender, after add_out().
  template <class Poll, class Weights>
  void sum_out(BuildRun<Poll>& run, const Weights& weights) {
    sum(run, weights, out_);
  }
  // The totals as receiver, from a sort of the events by receiver.
  template <class Poll, class Weights>
  void add_in(const EventNodes& nodes, BuildRun<Poll>& run,
              const Weights& weights) {
    const Buffer<EventItem> items = nodes.sorted_items(false, run);
    in_.start = node_starts(items, nodes.count(), run);
    write_own_weights(items, stride_, run, weights, in_.events, in_.records);
    sum(run, weights, in_);
  }

  // Where the weights of node v in a direction (as sender when `out`)
  // after its last event before `cut` lie, or no_index when it has none.
  Index last_before(bool out, Index v, Index cut) const {
    const Direction& d = out ? out_ : in_;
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
  // Asks for what last_before() and weights_at() read of node v before
  // `cut`, in both directions: at stage 0 where its events lie, at stage 1
  // the events, all of them when they fill a few cache lines, else those
  // the search reads first, and at stage 2, once they have come, the
  // weights the search finds, by a load: with a prefetch instruction a
  // receiver's two reads took about 1,700 cycles, as many as the sender's,
  // which nothing asks for ahead; with the load, about 200.
  void prefetch(Index v, int stage, Index cut) const {
    for (const bool out : {true, false}) {
      const Direction& d = out ? out_ : in_;
      if (stage == 0) {
        tazbo::prefetch(d.start.data() + v);
      } else if (stage == 1) {
        const Index* begin = d.events.data() + d.start[v];
        const std::size_t size = d.start[v + 1] - d.start[v];
        constexpr std::size_t line = 64 / sizeof(Index);
        if (size <= 8 * line) {
          for (std::size_t i = 0; i < size; i += line)
            tazbo::prefetch(begin + i);
        } else {
          for (std::size_t quarter = 1; quarter < 4; ++quarter)
            tazbo::prefetch(begin + size * quarter / 4);
        }
      } else {
        const Index place = last_before(out, v, cut);
        if (place != no_index) touch(weights_at(out, place));
      }
    }
  }
  Index event_at(bool out, Index place) const {
    return (out ? out_ : in_).events[place];
  }
  const double* weights_at(bool out, Index place) const {
    return (out ? out_ : in_).records.data() + std::size_t{place} * stride_;
  }

 private:
  struct Direction {
    std::vector<Index> start;
    Buffer<Index> events;
    Buffer<double> records;
  };

  // Turns the events' own weights in a direction into the totals after
  // each, node by node.
  template <class Poll, class Weights>
  void sum(BuildRun<Poll>& run, const Weights& weights, Direction& d) {
    for_each_node(d.start, run, [&](Index v, unsigned) {
      for (Index p = d.start[v] + 1; p < d.start[v + 1]; ++p) {
        weights.add(weights.epoch_of(d.events[p - 1]),
                    weights.epoch_of(d.events[p]),
                    d.records.data() + std::size_t{p - 1} * stride_,
                    d.records.data() + std::size_t{p} * stride_);
      }
    });
  }

  std::size_t stride_;
  Direction out_, in_;
};

}  // namespace tazbo

#endif
