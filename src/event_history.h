// Triadic statistics over the event history: the statistics of a dyad at
// event i come from the network of the events before it, which grows as
// events happen (and, with a window, forgets them again).
//
// Events are added in time order; before the dyads of event i are scored,
// every event strictly earlier than it has been added, so events at the
// same time never see each other. The dyads scored at one event are taken
// together, grouped by sender, so a sender's ties are marked once for all
// its receivers. Work stops after the last event that has dyads to score;
// with a window it starts at the first event still inside the window of the
// first scored event, since nothing earlier can count.
#ifndef TAZBO_EVENT_HISTORY_H
#define TAZBO_EVENT_HISTORY_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "decay_network.h"
#include "node_numbering.h"
#include "parallel_work.h"
#include "tie_networks.h"
#include "triads.h"
#include "tuning.h"
#include "window_network.h"
#include "work_poll.h"

namespace tazbo {

enum class Memory { full, window, decay };
enum class Statistic { count, weight };

struct HistoryOptions {
  Memory memory = Memory::full;
  Statistic statistic = Statistic::count;
  double window = 0;               // with Memory::window
  std::vector<double> half_lives;  // with Memory::decay
};

// Event j goes from sender[j] to receiver[j] at time[j], weighing weight[j]
// (every event 1 when weight is null). Times do not decrease.
struct EventSequence {
  const std::int32_t* sender = nullptr;
  const std::int32_t* receiver = nullptr;
  const double* time = nullptr;
  const double* weight = nullptr;
  std::size_t count = 0;
};

// Candidate c is the dyad sender[c] -> receiver[c] scored against the
// history of event event[c], a position counted from 1.
struct CandidateDyads {
  const std::int32_t* event = nullptr;
  const std::int32_t* sender = nullptr;
  const std::int32_t* receiver = nullptr;
  std::size_t count = 0;
};

// The columns of the statistics the options ask for: the four counts, or
// the four weights for each half-life in turn (see weight_column()).
class ColumnLayout {
 public:
  explicit ColumnLayout(const HistoryOptions& options)
      : counts_(options.statistic == Statistic::count),
        half_life_count_(
            options.memory == Memory::decay ? options.half_lives.size() : 1) {}
  bool counts() const { return counts_; }
  std::size_t column_count() const {
    return triad_column_count * (counts_ ? 1 : half_life_count_);
  }

 private:
  bool counts_;
  std::size_t half_life_count_;
};

// Where the statistics of candidate c go: counts[column][c] (OSP, ISP, ITP,
// OTP), or weights[weight_column(k, column)][c] for half-life k.
struct HistoryColumns {
  std::vector<std::int32_t*> counts;
  std::vector<double*> weights;

  HistoryColumns() = default;
  // The columns of `layout` at data[0], data[1], ...
  HistoryColumns(const ColumnLayout& layout, const std::vector<void*>& data) {
    for (void* column : data) {
      if (layout.counts()) {
        counts.push_back(static_cast<std::int32_t*>(column));
      } else {
        weights.push_back(static_cast<double*>(column));
      }
    }
  }
};

// Refuses inputs the scorer cannot take, which the scorer assumes it never
// gets; the R functions check all of this first, with messages that name
// the argument.
inline void check_history_input(const EventSequence& events,
                                const HistoryOptions& options,
                                const CandidateDyads& candidates) {
  auto fail = [](const std::string& what) {
    throw std::invalid_argument(what);
  };
  if (events.count >= (std::size_t{1} << 31) ||
      candidates.count >= (std::size_t{1} << 31)) {
    fail("Event and candidate sequences must be shorter than 2^31.");
  }
  for (std::size_t j = 0; j < events.count; ++j) {
    if (!std::isfinite(events.time[j]) ||
        (j > 0 && events.time[j] < events.time[j - 1])) {
      fail("`time` must hold finite numbers in non-decreasing order.");
    }
    if (events.weight != nullptr &&
        !(events.weight[j] > 0 && std::isfinite(events.weight[j]))) {
      fail("`weight` must hold positive finite numbers.");
    }
  }
  for (std::size_t c = 0; c < candidates.count; ++c) {
    const std::int32_t e = candidates.event[c];
    if (e < 1 || static_cast<std::size_t>(e) > events.count) {
      fail("Candidate events must be positions in the event sequence.");
    }
  }
  const bool positive_window =
      options.window > 0 && std::isfinite(options.window);
  if (options.memory == Memory::window && !positive_window) {
    fail("`window` must be a positive finite number.");
  }
  if (options.memory == Memory::decay) {
    if (options.half_lives.empty()) fail("`half_life` must be supplied.");
    for (const double h : options.half_lives) {
      if (!(h > 0 && std::isfinite(h))) {
        fail("`half_life` must hold positive finite numbers.");
      }
    }
    if (options.statistic == Statistic::count) {
      fail("Counts cannot be taken under decay.");
    }
  }
}

namespace history_detail {

// The order candidates are scored in: by event, in their given order within
// an event. Empty when they already come that way.
inline std::vector<std::uint32_t> candidate_order(
    const CandidateDyads& candidates, std::size_t event_count) {
  std::vector<std::uint32_t> order;
  if (std::is_sorted(candidates.event, candidates.event + candidates.count)) {
    return order;
  }
  std::vector<std::uint32_t> start(event_count + 2, 0);
  for (std::size_t c = 0; c < candidates.count; ++c)
    ++start[candidates.event[c] + 1];
  for (std::size_t e = 1; e < start.size(); ++e) start[e] += start[e - 1];
  order.resize(candidates.count);
  for (std::size_t c = 0; c < candidates.count; ++c) {
    order[start[candidates.event[c]]++] = static_cast<std::uint32_t>(c);
  }
  return order;
}

// The per-node marks of the sender, which a network sets and clears.
template <class Mark>
class MarkingScorer {
 public:
  template <class Network>
  void mark(const Network& net, std::int32_t s) {
    net.mark(s, marks_.data());
  }
  template <class Network>
  void unmark(const Network& net, std::int32_t s) {
    net.unmark(s, marks_.data());
  }

 protected:
  explicit MarkingScorer(std::size_t size) : marks_(size, Mark()) {}
  std::vector<Mark> marks_;
};

// Counts, and where a dyad's counts are written. Marks have room for two
// slots past the nodes' (see WindowNetwork::mark).
class CountScorer : public MarkingScorer<std::uint8_t> {
 public:
  CountScorer(std::size_t node_count, const HistoryColumns& columns)
      : MarkingScorer(node_count + 2),
        columns_(columns.counts[osp_column], columns.counts[isp_column],
                 columns.counts[itp_column], columns.counts[otp_column]) {}
  template <class Network>
  void score(const Network& net, std::int32_t r, double, std::size_t c) {
    columns_.set(c, net.count(r, marks_.data()));
  }
  void zero(std::size_t c) { columns_.set(c, TriadCounts()); }

 private:
  CountColumns columns_;
};

// Weights, for `groups` half-lives (1 without decay), each with a pair of
// marks per node.
class WeightScorer : public MarkingScorer<double> {
 public:
  WeightScorer(std::size_t node_count, std::size_t groups,
               const HistoryColumns& columns)
      : MarkingScorer(2 * groups * (node_count + 1)),
        row_(triad_column_count * groups),
        columns_(columns) {}
  template <class Network>
  void score(const Network& net, std::int32_t r, double time, std::size_t c) {
    start_row();
    net.sum(r, time, marks_.data(), row_.data());
    write(c);
  }
  void zero(std::size_t c) {
    start_row();
    write(c);
  }

 private:
  void start_row() { std::fill(row_.begin(), row_.end(), 0.0); }
  void write(std::size_t c) {
    for (std::size_t i = 0; i < row_.size(); ++i)
      columns_.weights[i][c] = row_[i];
  }
  std::vector<double> row_;
  const HistoryColumns& columns_;
};

// The events, their nodes and the candidates in scoring order.
struct HistoryPlan {
  const EventSequence& events;
  const CandidateDyads& candidates;
  const NodeIndexer& nodes;
  std::vector<std::uint32_t> order;

  std::size_t candidate_at(std::size_t position) const {
    return order.empty() ? position : order[position];
  }
  // 0-based event of the candidate at `position` in scoring order.
  std::size_t event_at(std::size_t position) const {
    return static_cast<std::size_t>(candidates.event[candidate_at(position)]) -
           1;
  }
};

inline EventDegrees event_degrees(const EventSequence& events,
                                  const NodeIndexer& nodes) {
  EventDegrees degrees;
  degrees.out.assign(nodes.count(), 0);
  degrees.in.assign(nodes.count(), 0);
  for (std::size_t j = 0; j < events.count; ++j) {
    ++degrees.out[nodes.find(events.sender[j])];
    ++degrees.in[nodes.find(events.receiver[j])];
  }
  return degrees;
}

inline NodeIndexer index_event_nodes(const EventSequence& events) {
  IdRange range;
  range.add(events.sender, events.count);
  range.add(events.receiver, events.count);
  NodeIndexer nodes(range, 2 * events.count);
  nodes.with_adder([&events](auto add) {
    for (std::size_t j = 0; j < events.count; ++j) {
      add(events.sender[j]);
      add(events.receiver[j]);
    }
  });
  return nodes;
}

// Scratch of score_event: the candidates of an event, sorted by sender, and
// their receivers' node indices.
struct EventGroup {
  std::vector<std::uint32_t> candidates;
  std::vector<std::int32_t> receivers;
};

// Scores the candidates with one sender, candidates [first, last) of
// `group`, the sender's ties marked.
template <class Network, class Scorer>
void score_sender(const Network& net, Scorer& scorer, const EventGroup& group,
                  std::size_t first, std::size_t last, double time) {
  for (std::size_t i = first; i < last; ++i) {
    if (i + receiver_prefetch_distance < last) {
      const std::int32_t later =
          group.receivers[i + receiver_prefetch_distance];
      if (later != NodeIndexer::absent) prefetch_node(net.ties(later));
    }
    if (i + list_prefetch_distance < last) {
      const std::int32_t later = group.receivers[i + list_prefetch_distance];
      if (later != NodeIndexer::absent) prefetch_lists(net.ties(later));
    }
    const std::int32_t r = group.receivers[i];
    const std::size_t c = group.candidates[i];
    if (r != NodeIndexer::absent && net.has_ties(r)) {
      scorer.score(net, r, time, c);
    } else {
      scorer.zero(c);
    }
  }
}

// Scores the candidates at positions [first, last) of the scoring order, all
// of one event at `time`, grouped by sender.
template <class Network, class Scorer>
void score_event(const HistoryPlan& plan, std::size_t first, std::size_t last,
                 double time, const Network& net, Scorer& scorer,
                 EventGroup& group) {
  std::vector<std::uint32_t>& candidates = group.candidates;
  candidates.clear();
  for (std::size_t p = first; p < last; ++p) {
    candidates.push_back(static_cast<std::uint32_t>(plan.candidate_at(p)));
  }
  const std::int32_t* sender = plan.candidates.sender;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [sender](std::uint32_t a, std::uint32_t b) {
                     return sender[a] < sender[b];
                   });
  group.receivers.clear();
  for (const std::uint32_t c : candidates) {
    group.receivers.push_back(plan.nodes.find(plan.candidates.receiver[c]));
  }
  for (std::size_t g = 0; g < candidates.size();) {
    std::size_t g_end = g + 1;
    while (g_end < candidates.size() &&
           sender[candidates[g_end]] == sender[candidates[g]]) {
      ++g_end;
    }
    const std::int32_t s = plan.nodes.find(sender[candidates[g]]);
    if (s != NodeIndexer::absent && net.has_ties(s)) {
      scorer.mark(net, s);
      score_sender(net, scorer, group, g, g_end, time);
      scorer.unmark(net, s);
    } else {
      for (std::size_t i = g; i < g_end; ++i) scorer.zero(candidates[i]);
    }
    g = g_end;
  }
}

// With a window: forgets the events that left the window of an event at
// `time`, and returns where adding events resumes: when the window is
// empty, past the events that would leave it at once.
inline std::size_t enter_window(WindowNetwork& net, const EventSequence& events,
                                std::size_t next, std::size_t e,
                                double window) {
  const double threshold = events.time[e] - window;
  net.expire_before(threshold);
  if (!net.empty()) return next;
  return std::partition_point(events.time + next, events.time + e,
                              [threshold](double t) { return t < threshold; }) -
         events.time;
}
template <class Network>
std::size_t enter_window(Network&, const EventSequence&, std::size_t next,
                         std::size_t, double) {
  return next;
}

// The node indices of the next events to add, worked out once each,
// add_prefetch_distance events ahead.
class UpcomingNodes {
 public:
  // Makes sure events next, ..., next + add_prefetch_distance have theirs.
  void fill(const HistoryPlan& plan, std::size_t next) {
    if (end_ < next || end_ > next + size) end_ = next;
    const std::size_t until =
        std::min(plan.events.count, next + add_prefetch_distance + 1);
    for (; end_ < until; ++end_) {
      sender_[end_ % size] = plan.nodes.find(plan.events.sender[end_]);
      receiver_[end_ % size] = plan.nodes.find(plan.events.receiver[end_]);
    }
  }
  std::int32_t sender(std::size_t j) const { return sender_[j % size]; }
  std::int32_t receiver(std::size_t j) const { return receiver_[j % size]; }

 private:
  static constexpr std::size_t size = 2 * add_prefetch_distance;
  std::int32_t sender_[size] = {};
  std::int32_t receiver_[size] = {};
  std::size_t end_ = 0;  // events before it (and after the last jump) are done
};

// A worker's network and scorer, and the next event to add to the network:
// a worker scores chunks in increasing order, so its network only moves
// forward, adding every event in turn (with a window, skipping those that
// would leave it at once), and so passes through the same states as in one
// pass over all the events.
template <class Network, class Scorer>
struct HistoryWorker {
  template <class MakeNetwork, class MakeScorer>
  HistoryWorker(MakeNetwork make_network, MakeScorer make_scorer)
      : net(make_network()), scorer(make_scorer()) {}
  Network net;
  Scorer scorer;
  std::size_t next = 0;
  EventGroup group;
  UpcomingNodes upcoming;
};

// Adds events and scores the candidates at positions [first, last) of the
// scoring order, event by event. `add(net, j, s, r)` adds event j between
// nodes s and r; `window` is the window's length (read only by a
// WindowNetwork). Returns the units of work done: events added and
// candidates scored, as reported to poll.
template <class Network, class Scorer, class Add, class Poll>
std::size_t run_history(const HistoryPlan& plan, std::size_t first,
                        std::size_t last,
                        HistoryWorker<Network, Scorer>& worker, Add add,
                        double window, Poll& poll) {
  const EventSequence& events = plan.events;
  std::size_t& next = worker.next;
  std::size_t added = 0, scored = 0, since_poll = 0;
  UpcomingNodes& upcoming = worker.upcoming;
  for (std::size_t p = first; p < last;) {
    const std::size_t e = plan.event_at(p);
    const double time = events.time[e];
    next = enter_window(worker.net, events, next, e, window);
    for (; next < events.count && events.time[next] < time; ++next) {
      upcoming.fill(plan, next);
      if (next + add_prefetch_distance < events.count) {
        worker.net.prefetch_add(next + add_prefetch_distance,
                                upcoming.sender(next + add_prefetch_distance),
                                upcoming.receiver(next + add_prefetch_distance),
                                0);
      }
      if (next + add_prefetch_distance / 2 < events.count) {
        worker.net.prefetch_add(
            next + add_prefetch_distance / 2,
            upcoming.sender(next + add_prefetch_distance / 2),
            upcoming.receiver(next + add_prefetch_distance / 2), 1);
      }
      add(worker.net, next, upcoming.sender(next), upcoming.receiver(next));
      ++added;
      if (++since_poll == poll_chunk) {
        since_poll = 0;
        poll(added + scored, 0);
      }
    }
    std::size_t p_end = p + 1;
    while (p_end < last && plan.event_at(p_end) == e) ++p_end;
    score_event(plan, p, p_end, time, worker.net, worker.scorer, worker.group);
    scored += p_end - p;
    since_poll += p_end - p;
    if (since_poll >= poll_chunk) {
      since_poll = 0;
      poll(added + scored, 0);
    }
    p = p_end;
  }
  return added + scored;
}

// Splits the scoring order into runs of whole events, about
// `chunk_candidates` candidates each, for workers to take in turn. Returns
// the chunks' starts, followed by the end.
inline std::vector<std::size_t> plan_chunks(const HistoryPlan& plan,
                                            std::size_t chunk_candidates) {
  const std::size_t total = plan.candidates.count;
  std::vector<std::size_t> starts{0};
  while (starts.back() < total) {
    std::size_t end = std::min(total, starts.back() + chunk_candidates);
    const std::size_t e = plan.event_at(end - 1);
    while (end < total && plan.event_at(end) == e) ++end;
    starts.push_back(end);
  }
  return starts;
}

// Candidates a chunk holds. With full memory or decay, a worker adds every
// event whichever chunks it takes, and statistics cost more as the network
// grows: many chunks for each thread spread the costly late events over
// the threads. With a window a worker that skips ahead starts again from
// the window before its next chunk, and the network's size settles: one
// chunk per thread.
inline std::size_t chunk_size(std::size_t candidate_count, unsigned threads,
                              Memory memory) {
  const std::size_t chunks_per_thread =
      memory == Memory::window ? 1 : growing_chunks_per_thread;
  const std::size_t chunks = chunks_per_thread * std::max(1u, threads);
  return std::max(min_chunk_candidates,
                  (candidate_count + chunks - 1) / chunks);
}

// Scores the chunks on `threads` threads, each worker with a network and
// scorer of its own, made when it takes its first chunk.
template <class Network, class Scorer, class MakeNetwork, class MakeScorer,
          class Add, class Poll>
void score_chunks(const HistoryPlan& plan,
                  const std::vector<std::size_t>& starts, unsigned threads,
                  MakeNetwork make_network, MakeScorer make_scorer, Add add,
                  double window, Poll& poll) {
  using Worker = HistoryWorker<Network, Scorer>;
  const unsigned worker_count = std::max(1u, threads);
  std::vector<std::unique_ptr<Worker>> workers(worker_count);
  const std::size_t chunk_count = starts.size() - 1;
  // Each worker may add every event; a rough total is enough for progress.
  const std::size_t total =
      plan.candidates.count +
      worker_count * (plan.event_at(plan.candidates.count - 1) + 1);
  run_tasks(
      chunk_count, threads, total,
      [&](std::size_t chunk, unsigned w, auto& chunk_poll) -> std::size_t {
        if (!workers[w])
          workers[w].reset(new Worker(make_network, make_scorer));
        return run_history(plan, starts[chunk], starts[chunk + 1], *workers[w],
                           add, window, chunk_poll);
      },
      poll);
}

inline double event_weight(const EventSequence& events, std::size_t j) {
  return events.weight == nullptr ? 1.0 : events.weight[j];
}

// What the scoring under every memory shares: the plan, its chunks, the
// node count, the output and the threads.
struct ScoringRun {
  const HistoryPlan& plan;
  const std::vector<std::size_t>& starts;
  std::size_t node_count;
  const HistoryColumns& columns;
  unsigned threads;
};

template <class Poll>
void score_full_memory(const ScoringRun& run, const TieIndex& ties,
                       bool weighted, Poll& poll) {
  const EventSequence& events = run.plan.events;
  if (weighted) {
    score_chunks<WeightNetwork, WeightScorer>(
        run.plan, run.starts, run.threads,
        [&]() { return WeightNetwork(run.node_count, ties); },
        [&]() { return WeightScorer(run.node_count, 1, run.columns); },
        [&](WeightNetwork& net, std::size_t j, std::int32_t s, std::int32_t r) {
          net.add(j, s, r, event_weight(events, j));
        },
        -1, poll);
  } else {
    score_chunks<PresenceNetwork, CountScorer>(
        run.plan, run.starts, run.threads,
        [&]() { return PresenceNetwork(run.node_count, ties); },
        [&]() { return CountScorer(run.node_count, run.columns); },
        [](PresenceNetwork& net, std::size_t j, std::int32_t s,
           std::int32_t r) { net.add(j, s, r); },
        -1, poll);
  }
}

template <class Poll>
void score_window_memory(const ScoringRun& run, double window, bool weighted,
                         Poll& poll) {
  const EventSequence& events = run.plan.events;
  const EventDegrees degrees = event_degrees(events, run.plan.nodes);
  auto make_network = [&]() {
    return WindowNetwork(run.node_count, degrees, events.time, events.weight,
                         events.count, weighted);
  };
  auto add = [](WindowNetwork& net, std::size_t j, std::int32_t s,
                std::int32_t r) { net.add(j, s, r); };
  if (weighted) {
    score_chunks<WindowNetwork, WeightScorer>(
        run.plan, run.starts, run.threads, make_network,
        [&]() { return WeightScorer(run.node_count, 1, run.columns); }, add,
        window, poll);
  } else {
    score_chunks<WindowNetwork, CountScorer>(
        run.plan, run.starts, run.threads, make_network,
        [&]() { return CountScorer(run.node_count, run.columns); }, add, window,
        poll);
  }
}

template <class Poll>
void score_decay_memory(const ScoringRun& run, const TieIndex& ties,
                        const std::vector<double>& half_lives, Poll& poll) {
  const EventSequence& events = run.plan.events;
  double weight_total = 0;
  for (std::size_t j = 0; j < events.count; ++j)
    weight_total += event_weight(events, j);
  score_chunks<DecayNetwork, WeightScorer>(
      run.plan, run.starts, run.threads,
      [&]() {
        return DecayNetwork(run.node_count, ties, half_lives, weight_total);
      },
      [&]() {
        return WeightScorer(run.node_count, half_lives.size(), run.columns);
      },
      [&](DecayNetwork& net, std::size_t j, std::int32_t s, std::int32_t r) {
        net.add(j, s, r, event_weight(events, j), events.time[j]);
      },
      -1, poll);
}

// One numbering of every tie of the sequence, which the networks that keep
// every tie (full memory and decay) share.
inline TieIndex index_ties(const EventSequence& events,
                           const NodeIndexer& nodes) {
  return TieIndex(events.count, nodes.count(),
                  [&](std::size_t j, std::int32_t& s, std::int32_t& r) {
                    s = nodes.find(events.sender[j]);
                    r = nodes.find(events.receiver[j]);
                  });
}

}  // namespace history_detail

// Scores every candidate, on `threads` threads, for an input that
// check_history_input() accepts. poll(done, total) is called
// every few thousand events of work, with the work done so far and in all;
// it may throw to stop the scoring. The statistics are the same, to the
// bit, for every number of threads: each worker scores whole events in
// increasing order on a network of its own, which passes through the same
// states as in one pass.
template <class Poll>
void score_history(const EventSequence& events, const HistoryOptions& options,
                   const CandidateDyads& candidates,
                   const HistoryColumns& columns, Poll& poll,
                   unsigned threads = 1) {
  using namespace history_detail;
  if (candidates.count == 0) return;
  const NodeIndexer nodes = index_event_nodes(events);
  const HistoryPlan plan{events, candidates, nodes,
                         candidate_order(candidates, events.count)};
  const std::vector<std::size_t> starts =
      plan_chunks(plan, chunk_size(candidates.count, threads, options.memory));
  const ScoringRun run{plan, starts, nodes.count(), columns, threads};
  const bool weighted = options.statistic == Statistic::weight;
  switch (options.memory) {
    case Memory::full:
      score_full_memory(run, index_ties(events, nodes), weighted, poll);
      break;
    case Memory::window:
      score_window_memory(run, options.window, weighted, poll);
      break;
    case Memory::decay:
      score_decay_memory(run, index_ties(events, nodes), options.half_lives,
                         poll);
      break;
  }
}

}  // namespace tazbo

#endif
