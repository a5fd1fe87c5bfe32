// The event history as one read-only structure, built once from the whole
// sequence and shared by every thread that scores against it: the ties
// present before any event, and their weights then, are read off it without
// replaying the events.
//
// The events are sorted by node, then within a node by partner: a run of
// one partner is a tie, its events in sequence order. For full memory and
// decay (TieHistory) a node lists its ties in both directions in order of
// their first event, so that the ties present before event i are a prefix,
// found by binary search; each event of a tie keeps the tie's weight after
// it (the running sum, or the decayed sum on its epoch's scale), and a
// tie's weight before event i is the one after its last event before i,
// found by binary search among its events. For a window (WindowHistory) a
// node lists its events in sequence order, each with the next event of its
// tie, so that the events in a window are a range, found by binary search,
// and each tie in it is read once, at its newest event in the range; for
// weights, each event also points to its place among its tie's events,
// which keep the tie's exact running sums, so that a tie's weight in the
// window is the difference of two of them.
//
// Cost, for n events among N nodes with T ties, on P threads: numbering
// O(n / P + N) (O(n) when the ids are too spread out for offsets); the sort
// O(n / P) a pass, in two to four passes of a radix sort of 12 bytes an
// event; the lists O((n + T log d) / P) for nodes of d ties. Memory: 24
// bytes an event while sorting; then for counts 16 bytes a tie (with
// recency ranks 4 bytes an event and 16 a tie more), for weights 48 bytes
// a tie and 4 an event, and 8 for each weight kept (one for full memory,
// one per half-life for decay) of each event and of each tie; 32 bytes an
// event for a window, 24 more for its weights.
#ifndef TAZBO_HISTORY_INDEX_H
#define TAZBO_HISTORY_INDEX_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "buffer.h"
#include "exact_sum.h"
#include "indices.h"
#include "memory_hints.h"
#include "node_numbering.h"
#include "parallel_work.h"
#include "tuning.h"
#include "work_poll.h"

namespace tazbo {

// Event j goes from sender[j] to receiver[j] at time[j], weighing weight[j]
// (every event 1 when weight is null). Times do not decrease.
struct EventSequence {
  const std::int32_t* sender = nullptr;
  const std::int32_t* receiver = nullptr;
  const double* time = nullptr;
  const double* weight = nullptr;
  std::size_t count = 0;

  double weight_of(std::size_t j) const {
    return weight == nullptr ? 1.0 : weight[j];
  }
  // The first event at or after time t, so that the events before it are
  // those strictly earlier than t, searched for from event `hint` in steps
  // that double in length: O(log d) for an answer d events away, most
  // often a read or two, where a search over the whole sequence misses the
  // cache at most of its steps.
  Index first_at_or_after(double t, Index hint) const {
    const std::size_t n = count;
    std::size_t low = std::min<std::size_t>(hint, n), high = low;
    if (low < n && time[low] < t) {
      // The answer lies after the hint: (low, high].
      for (std::size_t step = 1; high < n && time[high] < t; step *= 2) {
        low = high;
        high = std::min(n, high + step);
      }
      return static_cast<Index>(std::lower_bound(time + low, time + high, t) -
                                time);
    }
    // The answer is the hint or lies before it: [low, high].
    for (std::size_t step = 1; low > 0 && !(time[low - 1] < t); step *= 2) {
      high = low;
      low = low > step ? low - step : 0;
    }
    return static_cast<Index>(std::lower_bound(time + low, time + high, t) -
                              time);
  }
};

// Runs the steps of the build on the call's threads and reports their
// progress to poll(done, total), each step counting the items it handles,
// within `budget` units of the call's `total` (the count of items is
// rough: it stops at the budget).
template <class Poll>
class BuildRun {
 public:
  BuildRun(unsigned threads, Poll& poll, std::size_t budget, std::size_t total)
      : threads_(std::max(1u, threads)),
        poll_(poll),
        budget_(budget),
        total_(total) {}

  unsigned threads() const { return threads_; }
  // How many threads to split `items` over: no more than have
  // min_items_per_thread items each.
  unsigned parts_for(std::size_t items) const {
    return static_cast<unsigned>(std::max<std::size_t>(
        1, std::min<std::size_t>(threads_, items / min_items_per_thread)));
  }
  // How many parts to split `items` over where each part keeps a table of
  // its own: a few a thread, so that a thread the machine slows down holds
  // up the others less, each of at least min_items_per_thread items.
  std::size_t table_parts_for(std::size_t items) const {
    return std::max<std::size_t>(
        1, std::min<std::size_t>(std::size_t{4} * threads_,
                                 items / min_items_per_thread));
  }

  // Runs body(part, worker, report) for part = 0, ..., parts - 1 on at
  // most `workers` threads, where part p handles items [bound(p),
  // bound(p + 1)) of `items`, and the body may call report(items handled
  // so far within the part).
  template <class Body>
  void in_parts(std::size_t parts, std::size_t items, Body body,
                unsigned workers = ~0u) {
    auto bound = [=](std::size_t part) { return items * part / parts; };
    auto step_poll = [this](std::size_t step_done, std::size_t) {
      poll_(std::min(done_ + step_done, budget_), total_);
    };
    run_tasks(
        parts, std::min(workers, threads_), items,
        [&](std::size_t part, unsigned worker, auto& task_poll) {
          auto report = [&task_poll](std::size_t handled) {
            task_poll(handled, 0);
          };
          body(part, worker, report);
          return bound(part + 1) - bound(part);
        },
        step_poll);
    done_ += items;
  }

  // Runs body(first, last, worker) over [0, items) in ranges of at most
  // about 2^16 items, at least 8 a thread, on at most `workers` threads and
  // on no more threads than have min_items_per_thread items each.
  template <class Body>
  void in_ranges(std::size_t items, Body body, unsigned workers = ~0u) {
    if (items == 0) return;
    const unsigned used = std::min(workers, parts_for(items));
    const std::size_t parts = std::min(
        items, std::max<std::size_t>(8 * std::size_t{used}, items >> 16));
    in_parts(
        parts, items,
        [&](std::size_t part, unsigned worker, auto&) {
          body(items * part / parts, items * (part + 1) / parts, worker);
        },
        used);
  }

 private:
  unsigned threads_;
  Poll& poll_;
  std::size_t budget_, total_;
  std::size_t done_ = 0;
};

// Calls visit(v, worker) for every node v whose items lie at start[v],
// ..., start[v + 1] - 1, on at most `workers` of the build's threads, in
// ranges of nodes that hold about as many items each.
template <class Poll, class Visit, class Start>
void for_each_node(const std::vector<Start>& starts, BuildRun<Poll>& run,
                   Visit visit, unsigned workers = ~0u) {
  const Start* start = starts.data();
  const std::size_t node_count = starts.size() - 1;
  const std::size_t n = starts.back();
  if (n == 0) return;
  run.in_ranges(
      n,
      [&](std::size_t a, std::size_t b, unsigned worker) {
        // The nodes whose items start within [a, b).
        const std::size_t first =
            std::lower_bound(start, start + node_count, a) - start;
        const std::size_t last =
            b == n ? node_count
                   : std::lower_bound(start, start + node_count, b) - start;
        for (std::size_t v = first; v < last; ++v)
          visit(static_cast<Index>(v), worker);
      },
      workers);
}

// How many parts a counting sort of `items` by `keys` keys is done in, at
// most `most`: no more than cost, in counts of every key, about as much as
// the items.
inline std::size_t counting_parts(std::size_t most, std::size_t items,
                                  std::size_t keys) {
  return std::max<std::size_t>(
      1, std::min(most, (items + keys) / std::max<std::size_t>(keys, 1)));
}

// The places of a counting sort done in parts: turns each part's count of
// each of `keys` keys, next[part][key], into the place of the part's first
// item of that key, the keys in order and the parts in order within a key.
// Returns where each key starts, followed by the end. On the build's
// threads, in ranges of keys: each key's total, then, after their running
// sum, its parts' places.
template <class Poll>
std::vector<Index> places_by_part(std::vector<std::vector<Index>>& next,
                                  std::size_t keys, BuildRun<Poll>& run) {
  std::vector<Index> start(keys + 1, 0);
  const std::size_t ranges = run.parts_for(keys * next.size());
  auto first_key = [&](std::size_t range) { return keys * range / ranges; };
  run.in_parts(ranges, keys, [&](std::size_t range, unsigned, auto&) {
    for (std::size_t key = first_key(range); key < first_key(range + 1);
         ++key) {
      Index total = 0;
      for (const std::vector<Index>& counts : next) total += counts[key];
      start[key + 1] = total;
    }
  });
  for (std::size_t key = 0; key < keys; ++key) start[key + 1] += start[key];
  run.in_parts(ranges, keys, [&](std::size_t range, unsigned, auto&) {
    for (std::size_t key = first_key(range); key < first_key(range + 1);
         ++key) {
      Index offset = start[key];
      for (std::vector<Index>& counts : next) {
        const Index count = counts[key];
        counts[key] = offset;
        offset += count;
      }
    }
  });
  return start;
}

// Sorts [first, last) stably by key(x), a number below `keys`, by counting
// into the scratch `at` and `sorted`. Key b's items start at 0 for b = 0,
// else at at[b - 1], where the count leaves them.
template <class T, class Key>
void counting_sort(T* first, T* last, std::size_t keys, Key key,
                   std::vector<Index>& at, std::vector<T>& sorted) {
  at.assign(keys + 1, 0);
  for (const T* i = first; i < last; ++i) ++at[key(*i) + 1];
  for (std::size_t b = 1; b <= keys; ++b) at[b] += at[b - 1];
  sorted.resize(last - first);
  for (const T* i = first; i < last; ++i) sorted[at[key(*i)]++] = *i;
  std::copy(sorted.begin(), sorted.end(), first);
}

// An event as the sort sees it: the node it is listed under, the other
// node of the event, and the event.
struct EventItem {
  Index node;
  Index partner;
  Index event;
};

// Writes items to runs of a buffer, each item of run d at at[d]++, in the
// order given. Where a run's next place starts a cache line (every 16
// items, 3 lines), its next 16 items are gathered first and written whole
// with stream_copy(): a scatter's store of one item to a line not in the
// cache otherwise waits for the line to be read in, the slowest step of
// the sort. finish() writes what is left and fences the stores. Costs 193
// bytes a run; items are written one by one where the runs are more than
// max_gathered_runs or the buffer does not start a line.
class ItemScatter {
 public:
  ItemScatter(EventItem* items, std::size_t runs)
      : items_(items),
        streams_(runs <= max_gathered_runs &&
                 reinterpret_cast<std::uintptr_t>(items) % line_bytes == 0),
        gathered_(streams_ ? runs * block : 0),
        count_(streams_ ? runs : 0, 0) {}

  void put(const EventItem& item, std::size_t run, std::vector<Index>& at) {
    if (!streams_ || (count_[run] == 0 && at[run] % block != 0)) {
      copy(item, items_[at[run]++]);
      return;
    }
    EventItem* gathered = gathered_.data() + run * block;
    copy(item, gathered[count_[run]++]);
    if (count_[run] == block) {
      stream_copy(gathered, items_ + at[run], sizeof(EventItem) * block);
      at[run] += block;
      count_[run] = 0;
    }
  }

  void finish(std::vector<Index>& at) {
    for (std::size_t run = 0; run < count_.size(); ++run) {
      const EventItem* gathered = gathered_.data() + run * block;
      for (unsigned i = 0; i < count_[run]; ++i)
        items_[at[run]++] = gathered[i];
    }
    if (streams_) stream_fence();
  }

 private:
  // Field by field: an item just built is often still in the store
  // buffer as three 4-byte stores, which a copy by one 8-byte and one
  // 4-byte load cannot be served from, and waits for.
  static void copy(const EventItem& from, EventItem& to) {
    to.node = from.node;
    to.partner = from.partner;
    to.event = from.event;
  }

  static constexpr std::size_t line_bytes = 64;
  // Items in a whole number of lines.
  static constexpr unsigned block = 16;
  static_assert(sizeof(EventItem) * block % line_bytes == 0,
                "a block of items fills whole cache lines");

  EventItem* items_;
  bool streams_;
  std::vector<EventItem> gathered_;
  std::vector<std::uint8_t> count_;
};

// Items sorted by node, and where each node's items start, followed by
// the end.
struct SortedItems {
  Buffer<EventItem> items;
  std::vector<Index> start;
};

// Bits that hold every number below `count`.
inline unsigned bits_for(std::size_t count) {
  unsigned bits = 0;
  while (bits < 32 && (std::uint64_t{1} << bits) < count) ++bits;
  return bits;
}

// Writes the event of each sorted item p to events[p] and, with `stride`
// weights an event, the weights it adds, weights.own(), to records at p *
// stride: in sequence order, so that the events' times and weights are read
// one after the other, each write asked for record_prefetch_distance events
// ahead.
template <class Poll, class Weights>
void write_own_weights(const Buffer<EventItem>& items, std::size_t stride,
                       BuildRun<Poll>& run, const Weights& weights,
                       Buffer<Index>& events, Buffer<double>& records) {
  const std::size_t n = items.size();
  events = Buffer<Index>(n);
  if (stride == 0) {
    run.in_ranges(n, [&](std::size_t a, std::size_t b, unsigned) {
      for (std::size_t p = a; p < b; ++p) events[p] = items[p].event;
    });
    return;
  }
  Buffer<Index> place_of(n);
  run.in_ranges(n, [&](std::size_t a, std::size_t b, unsigned) {
    for (std::size_t p = a; p < b; ++p) {
      events[p] = items[p].event;
      place_of[items[p].event] = static_cast<Index>(p);
    }
  });
  records = Buffer<double>(stride * n);
  auto record = [&](std::size_t j) {
    return records.data() + std::size_t{place_of[j]} * stride;
  };
  run.in_ranges(n, [&](std::size_t a, std::size_t b, unsigned) {
    for (std::size_t j = a; j < b; ++j) {
      if (j + record_prefetch_distance < b)
        prefetch_for_write(record(j + record_prefetch_distance));
      weights.own(static_cast<Index>(j), record(j));
    }
  });
}

// Dense numbers 0, ..., count() - 1 for the nodes of the events.
class EventNodes {
 public:
  template <class Poll>
  EventNodes(const EventSequence& events, BuildRun<Poll>& run)
      : events_(events), numbering_(id_range(events, run), events.count, 1) {
    if (numbering_.is_direct()) {
      rank_offsets(run);
    } else {
      number_by_hash(run);
    }
  }

  Index count() const { return count_; }
  const EventSequence& events() const { return events_; }

  // The numbers of event j's sender and receiver.
  Index sender_of(std::size_t j) const {
    return numbering_.is_direct()
               ? rank_of(numbering_.offset(events_.sender[j]))
               : sender_number_[j];
  }
  Index receiver_of(std::size_t j) const {
    return numbering_.is_direct()
               ? rank_of(numbering_.offset(events_.receiver[j]))
               : receiver_number_[j];
  }

  // The number of `id`, or no_index when no event has it.
  Index find(std::int32_t id) const {
    const std::uint32_t number = numbering_.find(id);
    if (number == NodeNumbering::none) return no_index;
    if (!numbering_.is_direct()) return number;
    if (offsets_are_ranks_) return number < count_ ? number : no_index;
    return rank_[number];
  }

  // The events as items, each under its sender (by_sender) or its
  // receiver, sorted by that node and, for one node, in sequence order: a
  // radix sort from the most significant digit, which scatters the events
  // by the node number's top digit, then sorts each digit's run where it
  // lies. The counts of the sort give where each node's items start.
  // The items go to the storage of `used` where it holds enough.
  template <class Poll>
  SortedItems sorted_items(bool by_sender, BuildRun<Poll>& run,
                           Buffer<EventItem> used = Buffer<EventItem>()) const {
    const unsigned bits = bits_for(count_);
    const unsigned low_bits =
        bits > max_radix_bits ? std::min(max_radix_bits, bits / 2) : 0;
    SortedItems sorted{Buffer<EventItem>::reusing(used, events_.count), {}};
    std::vector<Index> start =
        scatter_by_top_digit(by_sender, low_bits, sorted.items, run);
    if (low_bits == 0) {
      sorted.start = std::move(start);
    } else {
      sorted.start.resize(std::size_t{count_} + 1);
      sort_digit_runs(start, low_bits, sorted.items, sorted.start, run);
      sorted.start[count_] = static_cast<Index>(events_.count);
    }
    return sorted;
  }

 private:
  // The range of the events' ids, each thread's share of the events on
  // its own.
  template <class Poll>
  static IdRange id_range(const EventSequence& events, BuildRun<Poll>& run) {
    const std::size_t parts = run.parts_for(events.count);
    std::vector<IdRange> part_range(parts);
    run.in_parts(parts, events.count, [&](std::size_t part, unsigned, auto&) {
      const std::size_t a = events.count * part / parts;
      const std::size_t b = events.count * (part + 1) / parts;
      part_range[part].add(events.sender + a, b - a);
      part_range[part].add(events.receiver + a, b - a);
    });
    IdRange range;
    for (const IdRange& r : part_range) {
      if (r.empty()) continue;
      range.add(r.lo);
      range.add(r.hi);
    }
    return range;
  }

  // With offsets, the ids that occur are marked, and a node's number is the
  // rank of its offset among them.
  template <class Poll>
  void rank_offsets(BuildRun<Poll>& run) {
    std::vector<std::atomic<std::uint8_t>> seen(numbering_.size());
    for (auto& s : seen) s.store(0, std::memory_order_relaxed);
    // A mark is written only when not yet set, so that threads marking the
    // same nodes share their cache lines instead of taking them in turn.
    auto mark = [&seen](std::uint32_t offset) {
      std::atomic<std::uint8_t>& s = seen[offset];
      if (s.load(std::memory_order_relaxed) == 0)
        s.store(1, std::memory_order_relaxed);
    };
    run.in_ranges(events_.count, [&](std::size_t a, std::size_t b, unsigned) {
      for (std::size_t j = a; j < b; ++j) {
        mark(numbering_.offset(events_.sender[j]));
        mark(numbering_.offset(events_.receiver[j]));
      }
    });
    std::size_t past_last_seen = 0;
    for (std::size_t o = 0; o < seen.size(); ++o) {
      if (seen[o].load(std::memory_order_relaxed)) {
        ++count_;
        past_last_seen = o + 1;
      }
    }
    // Ids that fill their range from its lowest on, as ids numbered 1, 2,
    // ..., n or a factor's codes do, are numbered by their offsets, and
    // each event's nodes are found without a read of rank_ at random.
    offsets_are_ranks_ = past_last_seen == count_;
    if (offsets_are_ranks_) return;
    rank_.assign(seen.size(), no_index);
    Index rank = 0;
    for (std::size_t o = 0; o < seen.size(); ++o) {
      if (seen[o].load(std::memory_order_relaxed)) rank_[o] = rank++;
    }
  }

  // The number of a node of the events from its offset.
  Index rank_of(std::uint32_t offset) const {
    return offsets_are_ranks_ ? offset : rank_[offset];
  }

  // Without offsets a hash map numbers the ids in order of first
  // appearance, on one thread, and each event's numbers are kept.
  template <class Poll>
  void number_by_hash(BuildRun<Poll>& run) {
    sender_number_ = Buffer<Index>(events_.count);
    receiver_number_ = Buffer<Index>(events_.count);
    run.in_parts(1, events_.count, [&](std::size_t, unsigned, auto& report) {
      for (std::size_t j = 0; j < events_.count; ++j) {
        sender_number_[j] = numbering_.add(events_.sender[j]);
        receiver_number_[j] = numbering_.add(events_.receiver[j]);
        if (j % poll_chunk == 0) report(j);
      }
    });
    count_ = numbering_.size();
  }

  // A stable counting sort of the events by node >> low_bits, one histogram
  // for each of P ranges of events, into `items`. Returns where each top
  // digit's run starts, followed by the end.
  template <class Poll>
  std::vector<Index> scatter_by_top_digit(bool by_sender, unsigned low_bits,
                                          Buffer<EventItem>& items,
                                          BuildRun<Poll>& run) const {
    const std::size_t n = events_.count;
    const std::size_t digits = ((std::size_t{count_} - 1) >> low_bits) + 1;
    const std::size_t parts = run.table_parts_for(n);
    auto bound = [&](std::size_t part) { return n * part / parts; };
    auto item_of = [&](std::size_t j) {
      const Index s = sender_of(j), r = receiver_of(j);
      return by_sender ? EventItem{s, r, static_cast<Index>(j)}
                       : EventItem{r, s, static_cast<Index>(j)};
    };
    // Each part's table is cleared by the thread that counts into it.
    std::vector<std::vector<Index>> next(parts);
    run.in_parts(parts, n, [&](std::size_t part, unsigned, auto& report) {
      std::vector<Index>& count = next[part];
      count.assign(digits, 0);
      for (std::size_t j = bound(part); j < bound(part + 1); ++j) {
        ++count[item_of(j).node >> low_bits];
        if (j % poll_chunk == 0) report(j - bound(part));
      }
    });
    std::vector<Index> start = places_by_part(next, digits, run);
    run.in_parts(parts, n, [&](std::size_t part, unsigned, auto& report) {
      std::vector<Index>& at = next[part];
      ItemScatter scatter(items.data(), digits);
      for (std::size_t j = bound(part); j < bound(part + 1); ++j) {
        const EventItem item = item_of(j);
        scatter.put(item, item.node >> low_bits, at);
        if (j % poll_chunk == 0) report(j - bound(part));
      }
      scatter.finish(at);
    });
    return start;
  }

  // Sorts each top digit's run by node by counting, which keeps sequence
  // order within a node, and writes where each node's items start to
  // node_start.
  template <class Poll>
  void sort_digit_runs(const std::vector<Index>& start, unsigned low_bits,
                       Buffer<EventItem>& items, std::vector<Index>& node_start,
                       BuildRun<Poll>& run) const {
    const std::size_t low = std::size_t{1} << low_bits;
    struct Scratch {
      std::vector<Index> at;
      std::vector<EventItem> sorted;
    };
    std::vector<Scratch> scratch(run.threads());
    for_each_node(start, run, [&](Index d, unsigned worker) {
      EventItem* first = items.data() + start[d];
      EventItem* last = items.data() + start[d + 1];
      const std::size_t lowest = std::size_t{d} << low_bits;
      const std::size_t nodes = std::min(low, std::size_t{count_} - lowest);
      Scratch& s = scratch[worker];
      counting_sort(
          first, last, low,
          [&](const EventItem& i) { return i.node & (low - 1); }, s.at,
          s.sorted);
      // The count leaves the end of each low digit's items in at.
      for (std::size_t b = 0; b < nodes; ++b)
        node_start[lowest + b] = start[d] + (b == 0 ? 0 : s.at[b - 1]);
    });
  }

  const EventSequence& events_;
  NodeNumbering numbering_;
  std::vector<Index> rank_;  // empty where offsets_are_ranks_
  bool offsets_are_ranks_ = false;
  Buffer<Index> sender_number_, receiver_number_;
  Index count_ = 0;
};

// Numbers each node's partners in order of first appearance in its
// events, a worker's map of every node to its number among the partners
// of the node at hand. A map costs 4 bytes a node, so that only as many
// workers as cost no more than 8 bytes an event have one.
class PartnerNumbers {
 public:
  PartnerNumbers(Index node_count, std::size_t event_count, unsigned threads)
      : node_count_(node_count),
        maps_(std::max<std::size_t>(
            1, std::min<std::size_t>(
                   threads,
                   2 * event_count / std::max<std::size_t>(node_count, 1)))) {}

  // How many workers may number partners at once.
  unsigned workers() const { return static_cast<unsigned>(maps_.size()); }

  // Calls number(i, p) for each item of [first, last), p the number of its
  // partner (0 for the first partner seen, 1 for the next, ...), and
  // returns how many partners there are.
  template <class Number>
  Index number(const EventItem* first, const EventItem* last, unsigned worker,
               Number number) {
    std::vector<Index>& map = maps_[worker];
    if (map.empty()) map.assign(node_count_, no_index);
    Index partners = 0;
    for (const EventItem* i = first; i < last; ++i) {
      Index& p = map[i->partner];
      if (p == no_index) p = partners++;
      number(i - first, p);
    }
    for (const EventItem* i = first; i < last; ++i) map[i->partner] = no_index;
    return partners;
  }

 private:
  Index node_count_;
  std::vector<std::vector<Index>> maps_;
};

// Where each node's lists in both directions start, side by side, so that
// finding a node's two lists costs one cache miss; the last node's lists
// end where a node past it would start.
class ListStarts {
 public:
  ListStarts() = default;
  ListStarts(const std::vector<Index>& out, const std::vector<Index>& in)
      : starts_(out.size()) {
    for (std::size_t v = 0; v < out.size(); ++v) starts_[v] = {out[v], in[v]};
  }
  Index out(Index v) const { return starts_[v].out; }
  Index in(Index v) const { return starts_[v].in; }
  void prefetch(Index v) const { tazbo::prefetch(&starts_[v]); }

 private:
  struct Starts {
    Index out, in;
  };
  std::vector<Starts> starts_;
};

// Asks for the cache lines of `count` values from `first` on, up to
// `max_lines` of them.
template <class T>
void prefetch_lines(const T* first, std::size_t count,
                    std::size_t max_lines = prefetch_line_cap) {
  constexpr std::size_t per_line = 64 / sizeof(T) > 0 ? 64 / sizeof(T) : 1;
  const std::size_t end = std::min(count, max_lines * per_line);
  for (std::size_t i = 0; i < end; i += per_line) prefetch(first + i);
}

// Asks for where node v's lists in `history` start (stage 0), then, once
// that has come, for the first list_prefetch_lines cache lines of each
// list (stage 1), which a reader scans from the start on: the processor's
// own prefetcher follows a scan only after its first misses, and most
// lists are a few lines long. Nothing at a later stage.
template <class History>
void prefetch_lists(const History& history, const ListStarts& starts, Index v,
                    int stage) {
  if (stage == 0) {
    starts.prefetch(v);
  } else if (stage == 1) {
    prefetch_lines(
        history.out_begin(v),
        static_cast<std::size_t>(history.out_end(v) - history.out_begin(v)),
        list_prefetch_lines);
    prefetch_lines(
        history.in_begin(v),
        static_cast<std::size_t>(history.in_end(v) - history.in_begin(v)),
        list_prefetch_lines);
  }
}

// A tie as one of its nodes lists it: the other node and the tie's first
// event. Scoring scans these, so they are kept apart from the rest.
struct TieKey {
  Index node;
  Index first;
};

// What a weighted history keeps of a tie beside each entry of its lists,
// in an array of its own: its last event, and where its events and its
// weights after each lie in the history. A reader scans a list's entries,
// eight to a cache line, and reads this only for the ties it needs.
struct TieInfo {
  Index last;        // the tie's last event
  Index last_epoch;  // the epoch of its weights after the last
  Index begin;       // its events and weights at begin, ..., begin + count - 1
  Index count;
};

// Where a tie's events lie in a TieHistory: at begin, ..., begin + count -
// 1, the last of them `last`.
struct TieEvents {
  Index begin;
  Index count;
  Index last;
};

// A node's events and the weights each adds, as TieHistory shows them
// while it builds: node v's events as sender lie at places
// sender_start[v], ..., sender_start[v + 1] - 1, and as receiver at those
// of the ties of its in-list, in[in_start[v]], ..., in[in_start[v + 1] -
// 1]; the event at place p is event[p], and the weights it adds, on the
// scale of its epoch, are at own + p * stride.
struct OwnWeights {
  const std::vector<Index>& sender_start;
  const TieInfo* in;
  const std::vector<Index>& in_start;
  const Index* event;
  const double* own;
  std::size_t stride;
};

// For a TieHistory that nothing else is built beside (see TieHistory).
struct NothingBeside {
  void own_weights(const OwnWeights&) {}
};

// What a tie weighs after each of its events, for TieHistory: none (counts
// only), the running sum of the weights, or the decayed sums. own(j,
// weights) writes the weight_count() weights event j adds on the scale of
// its epoch, epoch_of(j); add(from, to, before, weights) adds to them the
// tie's weights after its previous event, on the scale of epoch `from`,
// brought to the scale of epoch `to`.
struct NoTieWeights {
  std::size_t weight_count() const { return 0; }
  Index epoch_of(Index) const { return 0; }
  void own(Index, double*) const {}
  void add(Index, Index, const double*, double*) const {}
};

// Full memory and decay: every node's ties in both directions in order of
// first event, as TieKey entries, and with Info = TieInfo, each tie's
// TieInfo beside its entries (an array beside each list's) and its events
// and its weights after each of them, a tie's one after the other. A tie
// whose last event comes before a cut, as most do, is read with one cache
// miss, in its weights after that event; for another a binary search among
// its events finds them. With Info = TieKey (nothing beside the entries)
// the ties' events can be kept too (for counts with recency ranks), beside
// the lists, which counting reads alone: where each out-list entry's
// events start, and where each in-list entry's lie, which a sender's
// in-ties would otherwise find at random.
template <class Info>
class TieHistory {
  static constexpr bool keeps_events = std::is_same<Info, TieInfo>::value;

 public:
  // For what else is built from them, with TieInfo and weights,
  // beside.own_weights() is shown the weights each event adds, once the
  // lists are built and before the ties' weights after each event are.
  template <class Poll, class Weights, class Beside = NothingBeside>
  TieHistory(EventNodes& nodes, BuildRun<Poll>& run, const Weights& weights,
             Beside&& beside = NothingBeside(), bool keep_tie_events = false)
      : stride_(weights.weight_count()),
        keeps_key_events_(!keeps_events && keep_tie_events) {
    node_count_ = nodes.count();
    SortedItems sorted = nodes.sorted_items(true, run);
    Buffer<EventItem>& items = sorted.items;
    const std::vector<Index>& start = sorted.start;
    group_ties(items, start, run);
    list_out_ties(items, start, run);
    if constexpr (keeps_events) {
      write_own_weights(items, stride_, run, weights, events_, records_);
      write_last_epochs(run, weights);
      list_in_ties(run, items);
      beside.own_weights(OwnWeights{start, in_info_.data(), in_start_,
                                    events_.data(), records_.data(), stride_});
      add_earlier_weights(start, run, weights);
      write_in_finals(run);
    } else {
      if (keeps_key_events_)
        write_own_weights(items, 0, run, weights, events_, records_);
      list_in_ties(run, items);
    }
    starts_ = ListStarts(out_start_, in_start_);
    release(out_start_);
    release(in_start_);
  }

  Index node_count() const { return node_count_; }
  std::size_t weight_count() const { return stride_; }

  const TieKey* out_begin(Index v) const {
    return out_.data() + starts_.out(v);
  }
  const TieKey* out_end(Index v) const {
    return out_.data() + starts_.out(v + 1);
  }
  const TieKey* in_begin(Index v) const { return in_keys_ + starts_.in(v); }
  const TieKey* in_end(Index v) const { return in_keys_ + starts_.in(v + 1); }
  // With TieInfo: what the history keeps of the tie of an entry of a
  // node's out-list, or of its in-list.
  const TieInfo& out_info(const TieKey* e) const {
    return out_info_[static_cast<std::size_t>(e - out_.data())];
  }
  const TieInfo& in_info(const TieKey* e) const {
    return in_info_[static_cast<std::size_t>(e - in_keys_)];
  }

  void prefetch_node(Index v, int stage) const {
    prefetch_lists(*this, starts_, v, stage);
  }
  // Asks for what recency ranks read of sender v's ties beside its lists,
  // with TieKey and the ties' events kept: where its out-ties' events lie,
  // and its in-ties' (stage 1), then the out-ties' events (stage 2), a few
  // cache lines of each at most.
  void prefetch_tie_events(Index v, int stage) const {
    if constexpr (!keeps_events) {
      if (!keeps_key_events_) return;
      const Index first = starts_.out(v), last = starts_.out(v + 1);
      if (stage == 1) {
        prefetch_lines(tie_start_.data() + first, last + 1 - first);
        prefetch_lines(in_events_.data() + starts_.in(v),
                       starts_.in(v + 1) - starts_.in(v));
      } else if (stage == 2) {
        prefetch_lines(events_.data() + tie_start_[first],
                       tie_start_[last] - tie_start_[first]);
      }
    }
  }

  // Of a list of ties, the end of those present before event `cut`: those
  // whose first event comes before it. A reader goes through all of them
  // anyway, and a scan reads the list in order, which costs less than the
  // cache misses of a binary search.
  static const TieKey* present_end(const TieKey* begin, const TieKey* end,
                                   Index cut) {
    while (begin < end && begin->first < cut) ++begin;
    return begin;
  }

  // Where a present tie's last event before `cut` lies among its events:
  // the last, or for a tie with events from the cut on, the last event
  // before the cut, by a binary search without branches, whose outcome a
  // processor cannot guess.
  Index last_before(const TieInfo& e, Index cut) const {
    if (e.last < cut) return e.begin + e.count - 1;
    const Index* first = events_.data() + e.begin;
    std::size_t size = e.count;
    while (size > 1) search_step(first, size, cut);
    return static_cast<Index>(first - events_.data());
  }
  // last_before() of `count` (at most search_batch) ties at once, each
  // with events from the cut on: their binary searches run side by side, a
  // step of each in turn, so that their cache misses overlap instead of
  // following one another.
  template <class Tie>
  void last_before_each(const Tie* ties, std::size_t count, Index cut,
                        Index* places) const {
    const Index* first[search_batch];
    std::size_t size[search_batch];
    for (std::size_t j = 0; j < count; ++j) {
      const TieEvents tie = events_of(ties[j]);
      first[j] = events_.data() + tie.begin;
      size[j] = tie.count;
    }
    for (bool searching = true; searching;) {
      searching = false;
      for (std::size_t j = 0; j < count; ++j) {
        if (size[j] <= 1) continue;
        search_step(first[j], size[j], cut);
        searching = true;
      }
    }
    for (std::size_t j = 0; j < count; ++j) {
      places[j] = static_cast<Index>(first[j] - events_.data());
      if (stride_ != 0) prefetch(record(places[j]));
    }
  }
  Index event_at(Index place) const { return events_[place]; }
  const double* weights_at(Index place) const { return record(place); }
  // The events of the tie of an entry of a node's out-list, or of its
  // in-list; with Info = TieKey, only for a history that keeps them.
  TieEvents out_events(const TieKey* e) const {
    if constexpr (keeps_events) {
      return events_of(&out_info(e));
    } else {
      return tie_events(static_cast<Index>(e - out_.data()));
    }
  }
  TieEvents in_events(const TieKey* e) const {
    if constexpr (keeps_events) {
      return events_of(&in_info(e));
    } else {
      return in_events_[static_cast<std::size_t>(e - in_keys_)];
    }
  }
  // The weights of a tie after its last event, for its entry `e` in a
  // node's out-list: its last record, among the node's own records. An
  // in-list keeps them beside its entries, as the records of a node's
  // in-ties lie at random.
  const double* out_finals(const TieKey* e) const {
    return finals_of(out_info(e));
  }
  const double* in_finals(const TieKey* e) const {
    return in_finals_.data() + static_cast<std::size_t>(e - in_keys_) * stride_;
  }

 private:
  // Where the events of a tie lie, from its TieInfo or as they are.
  static TieEvents events_of(const TieInfo* e) {
    return {e->begin, e->count, e->last};
  }
  static TieEvents events_of(const TieEvents& e) { return e; }

  // The events of the tie at place t of the out-lists, with TieKey.
  TieEvents tie_events(Index t) const {
    const Index begin = tie_start_[t];
    const Index end = tie_start_[std::size_t{t} + 1];
    return {begin, end - begin, events_[end - 1]};
  }

  // A step of the binary search for the last of `size` events from
  // `first` on that comes before `cut`, where the first does: halves the
  // range without a branch.
  static void search_step(const Index*& first, std::size_t& size, Index cut) {
    const std::size_t half = size / 2;
    first = first[half] < cut ? first + half : first;
    size -= half;
  }

  const double* record(Index place) const {
    return records_.data() + std::size_t{place} * stride_;
  }
  // The weights of a tie after its last event.
  const double* finals_of(const TieInfo& e) const {
    return record(e.begin + e.count - 1);
  }
  double* record(Index place) {
    return records_.data() + std::size_t{place} * stride_;
  }

  static bool starts_tie(const EventItem* items, Index i, Index begin) {
    return i == begin || items[i].partner != items[i - 1].partner;
  }

  // Puts each sender's events, in sequence order, in the order of their
  // ties' first events, and sets out_start_ from each sender's tie count.
  template <class Poll>
  void group_ties(Buffer<EventItem>& items, const std::vector<Index>& start,
                  BuildRun<Poll>& run) {
    std::vector<Index> tie_count(node_count_, 0);
    PartnerNumbers partners(node_count_, items.size(), run.threads());
    struct Scratch {
      std::vector<Index> tie_of, at;
      std::vector<EventItem> grouped;
    };
    std::vector<Scratch> scratch(partners.workers());
    for_each_node(
        start, run,
        [&](Index v, unsigned worker) {
          EventItem* first = items.data() + start[v];
          const Index size = start[v + 1] - start[v];
          Scratch& s = scratch[worker];
          s.tie_of.resize(size);
          const Index ties =
              partners.number(first, first + size, worker,
                              [&](Index i, Index p) { s.tie_of[i] = p; });
          s.at.assign(std::size_t{ties} + 1, 0);
          for (Index i = 0; i < size; ++i) ++s.at[s.tie_of[i] + 1];
          for (Index t = 1; t <= ties; ++t) s.at[t] += s.at[t - 1];
          s.grouped.resize(size);
          for (Index i = 0; i < size; ++i) {
            s.grouped[s.at[s.tie_of[i]]++] = first[i];
          }
          std::copy(s.grouped.begin(), s.grouped.end(), first);
          tie_count[v] = ties;
        },
        partners.workers());
    out_start_.assign(std::size_t{node_count_} + 1, 0);
    for (Index v = 0; v < node_count_; ++v)
      out_start_[v + 1] = out_start_[v] + tie_count[v];
  }

  // Each sender's ties from its grouped events, already in order of first
  // event.
  template <class Poll>
  void list_out_ties(const Buffer<EventItem>& items,
                     const std::vector<Index>& start, BuildRun<Poll>& run) {
    out_ = Buffer<TieKey>(out_start_.back());
    if constexpr (keeps_events) out_info_ = Buffer<TieInfo>(out_.size());
    if (keeps_key_events_) {
      tie_start_ = Buffer<Index>(out_.size() + 1);
      tie_start_[out_.size()] = static_cast<Index>(items.size());
    }
    for_each_node(start, run, [&](Index v, unsigned) {
      std::size_t t = out_start_[v];
      for (Index i = start[v]; i < start[v + 1]; ++i) {
        if (starts_tie(items.data(), i, start[v])) {
          if (i != start[v]) ++t;
          out_[t] = {items[i].partner, items[i].event};
          if constexpr (keeps_events) {
            out_info_[t].begin = i;
            out_info_[t].count = 0;
          }
          if (keeps_key_events_) tie_start_[t] = i;
        }
        if constexpr (keeps_events) {
          out_info_[t].last = items[i].event;
          ++out_info_[t].count;
        }
      }
    });
  }

  static void sort_by_first(TieKey* begin, TieKey* end) {
    std::sort(begin, end, [](const TieKey& x, const TieKey& y) {
      return x.first < y.first;
    });
  }

  // The epoch of each tie's weights after its last event, which its
  // in-list entry takes along.
  template <class Poll, class Weights>
  void write_last_epochs(BuildRun<Poll>& run, const Weights& weights) {
    for_each_node(out_start_, run, [&](Index v, unsigned) {
      for (Index t = out_start_[v]; t < out_start_[v + 1]; ++t)
        out_info_[t].last_epoch = weights.epoch_of(out_info_[t].last);
    });
  }

  // Turns each record, the weights its event adds, into the tie's weights
  // after the event: those after its previous event, brought to the
  // event's epoch, added. Node by node, as `start` holds their events.
  template <class Poll, class Weights>
  void add_earlier_weights(const std::vector<Index>& start, BuildRun<Poll>& run,
                           const Weights& weights) {
    for_each_node(start, run, [&](Index v, unsigned) {
      for (Index t = out_start_[v]; t < out_start_[v + 1]; ++t) {
        const Index end = out_info_[t].begin + out_info_[t].count;
        for (Index i = out_info_[t].begin + 1; i < end; ++i) {
          weights.add(weights.epoch_of(events_[i - 1]),
                      weights.epoch_of(events_[i]), record(i - 1), record(i));
        }
      }
    });
  }

  // Each in-list entry's tie's weights after its last event, beside the
  // entry.
  template <class Poll>
  void write_in_finals(BuildRun<Poll>& run) {
    const std::size_t tie_count = out_.size();
    in_finals_ = Buffer<double>(stride_ * tie_count);
    run.in_ranges(tie_count, [&](std::size_t a, std::size_t b, unsigned) {
      for (std::size_t i = a; i < b; ++i) {
        if (i + tie_prefetch_distance < b)
          prefetch(finals_of(in_info_[i + tie_prefetch_distance]));
        copy_weights(finals_of(in_info_[i]), stride_,
                     in_finals_.data() + i * stride_);
      }
    });
  }

  // Each tie once more, in its receiver's in-list, in order of first event:
  // a counting sort of the out-lists' entries by receiver, one histogram a
  // range of senders where they cost less than the ties, then a sort of
  // each in-list. The in-lists take the storage of the sorted `items`,
  // done with, where it holds them; with TieInfo, the ties' TieInfo first,
  // then the lists. With TieKey and the ties' events kept, where those of
  // each entry's tie lie go with it.
  template <class Poll>
  void list_in_ties(BuildRun<Poll>& run, Buffer<EventItem>& items) {
    const std::size_t tie_count = out_.size();
    if constexpr (keeps_events) {
      static_assert(sizeof(TieInfo) == 2 * sizeof(TieKey) &&
                        alignof(TieInfo) == alignof(TieKey),
                    "two entries fill a TieInfo's room");
      in_info_ =
          Buffer<TieInfo>::reusing(items, tie_count + (tie_count + 1) / 2);
      in_keys_ = reinterpret_cast<TieKey*>(in_info_.data() + tie_count);
    } else {
      in_ = Buffer<TieKey>::reusing(items, tie_count);
      in_keys_ = in_.data();
    }
    const std::size_t parts =
        counting_parts(run.table_parts_for(tie_count), tie_count, node_count_);
    auto sender_bound = [&](std::size_t part) {
      return static_cast<Index>(std::size_t{node_count_} * part / parts);
    };
    std::vector<std::vector<Index>> next(parts);
    run.in_parts(parts, tie_count, [&](std::size_t part, unsigned, auto&) {
      next[part].assign(node_count_, 0);
      for (Index v = sender_bound(part); v < sender_bound(part + 1); ++v) {
        for (const TieKey* e = out_.data() + out_start_[v];
             e != out_.data() + out_start_[v + 1]; ++e)
          ++next[part][e->node];
      }
    });
    in_start_ = places_by_part(next, node_count_, run);
    if (keeps_key_events_) in_events_ = Buffer<TieEvents>(tie_count);
    run.in_parts(parts, tie_count, [&](std::size_t part, unsigned, auto&) {
      for (Index v = sender_bound(part); v < sender_bound(part + 1); ++v) {
        for (Index t = out_start_[v]; t < out_start_[v + 1]; ++t) {
          const Index at = next[part][out_[t].node]++;
          in_keys_[at] = {v, out_[t].first};
          if constexpr (keeps_events) in_info_[at] = out_info_[t];
          if (keeps_key_events_) in_events_[at] = tie_events(t);
        }
      }
    });
    if constexpr (keeps_events) {
      sort_in_lists(run, in_info_.data());
    } else if (keeps_key_events_) {
      sort_in_lists(run, in_events_.data());
    } else {
      for_each_node(in_start_, run, [&](Index v, unsigned) {
        sort_by_first(in_keys_ + in_start_[v], in_keys_ + in_start_[v + 1]);
      });
    }
  }

  // The ties of a receiver came in any order; their first events, all
  // different, order them, and what is kept beside each entry, in
  // `beside`, goes with it.
  template <class Poll, class Beside>
  void sort_in_lists(BuildRun<Poll>& run, Beside* beside) {
    struct Scratch {
      std::vector<std::uint64_t> keys;  // first event, place in the list
      std::vector<TieKey> entries;
      std::vector<Beside> beside;
    };
    std::vector<Scratch> scratch(run.threads());
    for_each_node(in_start_, run, [&](Index v, unsigned worker) {
      TieKey* first = in_keys_ + in_start_[v];
      Beside* kept = beside + in_start_[v];
      const Index size = in_start_[v + 1] - in_start_[v];
      Scratch& s = scratch[worker];
      s.keys.resize(size);
      for (Index i = 0; i < size; ++i) {
        s.keys[i] = (std::uint64_t{first[i].first} << 32) | i;
      }
      std::sort(s.keys.begin(), s.keys.end());
      s.entries.assign(first, first + size);
      s.beside.assign(kept, kept + size);
      for (Index i = 0; i < size; ++i) {
        const Index from = static_cast<Index>(s.keys[i]);
        first[i] = s.entries[from];
        kept[i] = s.beside[from];
      }
    });
  }

  std::size_t stride_;     // weights an event
  bool keeps_key_events_;  // TieKey lists with the ties' events beside
  Index node_count_ = 0;
  std::vector<Index> out_start_, in_start_;  // while building
  ListStarts starts_;
  Buffer<TieKey> out_, in_;
  // With TieInfo: that of each entry's tie, beside the lists, the in-lists
  // in the storage of in_info_, past the ties' TieInfo (in_ stays empty);
  // and with weights, each in-list entry's tie's weights after its last
  // event, stride_ doubles an entry.
  Buffer<TieInfo> out_info_, in_info_;
  TieKey* in_keys_ = nullptr;
  Buffer<double> in_finals_;
  Buffer<Index> events_;    // each tie's events, from its entries' begin
  Buffer<double> records_;  // the tie's weights after each, stride_ apart
  // With TieKey and the ties' events: where the events of each out-list
  // entry's tie start, and those of each in-list entry's tie.
  Buffer<Index> tie_start_;
  Buffer<TieEvents> in_events_;
};

// An event as one of its nodes lists it, for a window.
struct WindowEntry {
  Index event;
  Index node;       // the other node
  Index next;       // the tie's next event, or no_index
  Index tie_place;  // where it lies among the tie events, or no_index
};

// An event among its tie's events: every sender's events grouped by
// receiver, each tie's in sequence order, with the exact sum of the tie's
// weights up to and including it, so that a tie's weight in a window is
// the difference of two of them.
struct WindowTieEvent {
  Index event;
  Index ordinal;   // how many of the tie's events come before it
  TwoTermSum sum;  // while two doubles hold it; lo is NaN from then on
};

// A window: every node's events in both directions, in sequence order.
class WindowHistory {
 public:
  // With `tie_weights` the ties' events are kept in tie order too, with
  // the running sums of these events' weights.
  template <class Poll>
  WindowHistory(EventNodes& nodes, BuildRun<Poll>& run,
                const EventSequence* tie_weights = nullptr) {
    std::vector<Index> out_start, in_start;
    Buffer<Index> out_place;
    if (tie_weights != nullptr) {
      tie_events_ = Buffer<WindowTieEvent>(tie_weights->count);
      out_place = Buffer<Index>(tie_weights->count);
    }
    const bool tie_order = tie_weights != nullptr;
    // The second sort reuses the storage of the first's items.
    Buffer<EventItem> items;
    list_events(nodes, true, out_start, out_, run, tie_order, out_place, items);
    if (tie_order) sum_ties(out_start, *tie_weights, out_place, run);
    list_events(nodes, false, in_start, in_, run, tie_order, out_place, items);
    starts_ = ListStarts(out_start, in_start);
  }

  Index node_count() const { return node_count_; }

  // The events in tie order, where the entries' tie_place points; empty
  // when built without tie weights.
  const WindowTieEvent* tie_events() const { return tie_events_.data(); }
  const WindowEntry* out_begin(Index v) const {
    return out_.data() + starts_.out(v);
  }
  const WindowEntry* out_end(Index v) const {
    return out_.data() + starts_.out(v + 1);
  }
  const WindowEntry* in_begin(Index v) const {
    return in_.data() + starts_.in(v);
  }
  const WindowEntry* in_end(Index v) const {
    return in_.data() + starts_.in(v + 1);
  }

  void prefetch_node(Index v, int stage) const {
    prefetch_lists(*this, starts_, v, stage);
  }

 private:
  // The events of each node as sender (or receiver) in sequence order, each
  // with its partner and the tie's next event. With `tie_order`, a
  // sender's events are also put in tie order, and their places there
  // written to `out_place` by event, where a receiver's entries find them.
  // The events are sorted in the storage of `items`, left there.
  template <class Poll>
  void list_events(EventNodes& nodes, bool by_sender, std::vector<Index>& start,
                   Buffer<WindowEntry>& list, BuildRun<Poll>& run,
                   bool tie_order, Buffer<Index>& out_place,
                   Buffer<EventItem>& items_storage) {
    node_count_ = nodes.count();
    SortedItems sorted =
        nodes.sorted_items(by_sender, run, std::move(items_storage));
    const Buffer<EventItem>& items = sorted.items;
    start = std::move(sorted.start);
    list = Buffer<WindowEntry>(items.size());
    PartnerNumbers partners(node_count_, items.size(), run.threads());
    // The place of the last event seen of each of the node's ties, and the
    // ties' runs in tie order.
    std::vector<std::vector<Index>> last_of(partners.workers());
    std::vector<std::vector<TieRun>> runs_of(partners.workers());
    const bool order_ties = tie_order && by_sender;
    for_each_node(
        start, run,
        [&](Index v, unsigned worker) {
          const Index begin = start[v];
          const Index end = start[v + 1];
          const EventItem* events = items.data() + begin;
          std::vector<Index>& last = last_of[worker];
          last.clear();
          partners.number(
              events, items.data() + end, worker, [&](Index i, Index p) {
                if (p == last.size()) last.push_back(no_index);
                WindowEntry& e = list[begin + i];
                e = {events[i].event, events[i].partner, no_index, p};
                if (last[p] != no_index) list[last[p]].next = e.event;
                last[p] = begin + i;
              });
          if (order_ties) {
            put_in_tie_order(list.data() + begin, list.data() + end, begin,
                             last.size(), runs_of[worker], out_place);
          } else if (tie_order) {
            for (Index i = begin; i < end; ++i)
              list[i].tie_place = out_place[list[i].event];
          } else {
            for (Index i = begin; i < end; ++i) list[i].tie_place = no_index;
          }
        },
        partners.workers());
    items_storage = std::move(sorted.items);
  }

  // Where a tie's next event goes in tie order, and how many of its events
  // come before it.
  struct TieRun {
    Index place;
    Index ordinal;
  };

  // Puts a sender's events, entries [first, last) at `begin` in its list
  // whose tie_place holds the number of their partner (of `tie_count`), in
  // tie order: a counting sort by partner, which keeps sequence order
  // within a tie. Points their tie_place there.
  void put_in_tie_order(WindowEntry* first, WindowEntry* last, Index begin,
                        std::size_t tie_count, std::vector<TieRun>& runs,
                        Buffer<Index>& out_place) {
    runs.assign(tie_count, TieRun{0, 0});
    for (const WindowEntry* e = first; e < last; ++e)
      ++runs[e->tie_place].place;
    Index place = begin;
    for (TieRun& tie : runs) place += std::exchange(tie.place, place);
    for (WindowEntry* e = first; e < last; ++e) {
      TieRun& tie = runs[e->tie_place];
      tie_events_[tie.place].event = e->event;
      tie_events_[tie.place].ordinal = tie.ordinal++;
      out_place[e->event] = tie.place;
      e->tie_place = tie.place++;
    }
  }

  // The ties' running sums, in tie order: the events' weights are put in
  // place in sequence order first, since reading them in tie order would
  // miss the cache at nearly every event, then summed a sender at a time.
  template <class Poll>
  void sum_ties(const std::vector<Index>& start, const EventSequence& weights,
                const Buffer<Index>& out_place, BuildRun<Poll>& run) {
    if (weights.weight != nullptr) {
      run.in_ranges(weights.count, [&](std::size_t a, std::size_t b, unsigned) {
        for (std::size_t j = a; j < b; ++j)
          tie_events_[out_place[j]].sum.hi = weights.weight[j];
      });
    }
    for_each_node(start, run, [&](Index v, unsigned) {
      TwoTermSum sum;
      bool exact = true;
      for (Index place = start[v]; place < start[v + 1]; ++place) {
        WindowTieEvent& x = tie_events_[place];
        const double weight = weights.weight != nullptr ? x.sum.hi : 1.0;
        if (x.ordinal == 0) {
          sum = TwoTermSum();
          exact = true;
        }
        if (exact) exact = sum.add(weight);
        x.sum = exact ? sum : TwoTermSum{0, std::nan("")};
      }
    });
  }

  Index node_count_ = 0;
  ListStarts starts_;
  Buffer<WindowEntry> out_, in_;
  Buffer<WindowTieEvent> tie_events_;
};

}  // namespace tazbo

#endif
