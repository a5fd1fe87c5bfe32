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
#include <stdexcept>
#include <string>
#include <vector>

#include "decay_network.h"
#include "node_numbering.h"
#include "tie_networks.h"
#include "window_network.h"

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

// Where the statistics of candidate c go: counts[column][c] (OSP, ISP, ITP,
// OTP), or for weights weights[4 k + column][c], k the half-life (0 without
// decay).
struct HistoryColumns {
  std::vector<std::int32_t*> counts;
  std::vector<double*> weights;
};

// How many columns of weights the options give.
inline std::size_t weight_column_count(const HistoryOptions& options) {
  if (options.statistic != Statistic::weight) return 0;
  return 4 * (options.memory == Memory::decay ? options.half_lives.size() : 1);
}

// Refuses inputs the scorer cannot take; the R functions check all of this
// first, with messages that name the argument.
inline void check_history_input(const EventSequence& events,
                                const HistoryOptions& options,
                                const CandidateDyads& candidates) {
  auto fail = [](const std::string& what) { throw std::invalid_argument(what); };
  if (events.count >= (std::size_t{1} << 31) ||
      candidates.count >= (std::size_t{1} << 31)) {
    fail("Event and candidate sequences must be shorter than 2^31.");
  }
  for (std::size_t j = 0; j < events.count; ++j) {
    if (!std::isfinite(events.time[j]) || (j > 0 && events.time[j] < events.time[j - 1])) {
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
  const bool positive_window = options.window > 0 && std::isfinite(options.window);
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
inline std::vector<std::uint32_t> candidate_order(const CandidateDyads& candidates,
                                                  std::size_t event_count) {
  std::vector<std::uint32_t> order;
  if (std::is_sorted(candidates.event, candidates.event + candidates.count)) {
    return order;
  }
  std::vector<std::uint32_t> start(event_count + 2, 0);
  for (std::size_t c = 0; c < candidates.count; ++c) ++start[candidates.event[c] + 1];
  for (std::size_t e = 1; e < start.size(); ++e) start[e] += start[e - 1];
  order.resize(candidates.count);
  for (std::size_t c = 0; c < candidates.count; ++c) {
    order[start[candidates.event[c]]++] = static_cast<std::uint32_t>(c);
  }
  return order;
}

// Per-node marks of the sender, and where a dyad's statistics are written.
class CountScorer {
 public:
  CountScorer(std::size_t node_count, const HistoryColumns& columns)
      : marks_(node_count + 1, 0), columns_(columns) {}
  template <class Network>
  void mark(const Network& net, std::int32_t s) { net.mark(s, marks_.data()); }
  template <class Network>
  void unmark(const Network& net, std::int32_t s) { net.unmark(s, marks_.data()); }
  template <class Network>
  void score(const Network& net, std::int32_t r, double, std::size_t c) {
    write(c, net.count(r, marks_.data()));
  }
  void zero(std::size_t c) { write(c, TriadCounts()); }

 private:
  void write(std::size_t c, TriadCounts counts) {
    columns_.counts[osp_column][c] = counts.osp;
    columns_.counts[isp_column][c] = counts.isp;
    columns_.counts[itp_column][c] = counts.itp;
    columns_.counts[otp_column][c] = counts.otp;
  }
  std::vector<std::uint8_t> marks_;
  const HistoryColumns& columns_;
};

// Weights, for `groups` half-lives (1 without decay), each with a pair of
// marks per node.
class WeightScorer {
 public:
  WeightScorer(std::size_t node_count, std::size_t groups,
               const HistoryColumns& columns)
      : marks_(2 * groups * (node_count + 1), 0.0),
        row_(4 * groups),
        columns_(columns) {}
  template <class Network>
  void mark(const Network& net, std::int32_t s) { net.mark(s, marks_.data()); }
  template <class Network>
  void unmark(const Network& net, std::int32_t s) { net.unmark(s, marks_.data()); }
  void score(const WeightNetwork& net, std::int32_t r, double, std::size_t c) {
    start_row();
    net.sum(r, marks_.data(), row_.data());
    write(c);
  }
  void score(const WindowNetwork& net, std::int32_t r, double, std::size_t c) {
    start_row();
    net.sum(r, marks_.data(), row_.data());
    write(c);
  }
  void score(const DecayNetwork& net, std::int32_t r, double time, std::size_t c) {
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
    for (std::size_t i = 0; i < row_.size(); ++i) columns_.weights[i][c] = row_[i];
  }
  std::vector<double> marks_;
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
    return static_cast<std::size_t>(candidates.event[candidate_at(position)]) - 1;
  }
};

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

// How often the loops below call poll(done, total), in events added or
// events scored.
constexpr std::size_t poll_interval = 4096;

// How many dyads ahead scoring asks for a receiver's record, and for its
// lists.
constexpr std::size_t receiver_prefetch_distance = 4;
constexpr std::size_t list_prefetch_distance = 2;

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
      const std::int32_t later = group.receivers[i + receiver_prefetch_distance];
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
                                std::size_t next, std::size_t e, double window) {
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

// Adds events and scores the candidates, event by event. `add(j, s, r)`
// adds event j between nodes s and r; `window` is the window's length
// (read only by a WindowNetwork).
template <class Network, class Add, class Scorer, class Poll>
void run_history(const HistoryPlan& plan, Network& net, Add add, Scorer& scorer,
                 double window, Poll& poll) {
  const EventSequence& events = plan.events;
  const std::size_t total = plan.candidates.count;
  if (total == 0) return;
  const std::size_t last_event = plan.event_at(total - 1);
  const std::size_t work = last_event + total;
  std::size_t next = 0, scored = 0, since_poll = 0;
  EventGroup group;
  for (std::size_t p = 0; p < total;) {
    const std::size_t e = plan.event_at(p);
    const double time = events.time[e];
    next = enter_window(net, events, next, e, window);
    for (; next < events.count && events.time[next] < time; ++next) {
      add(next, plan.nodes.find(events.sender[next]),
          plan.nodes.find(events.receiver[next]));
      if (++since_poll == poll_interval) {
        since_poll = 0;
        poll(next + scored, work);
      }
    }
    std::size_t p_end = p + 1;
    while (p_end < total && plan.event_at(p_end) == e) ++p_end;
    score_event(plan, p, p_end, time, net, scorer, group);
    scored += p_end - p;
    since_poll += p_end - p;
    if (since_poll >= poll_interval) {
      since_poll = 0;
      poll(next + scored, work);
    }
    p = p_end;
  }
}

}  // namespace history_detail

// Scores every candidate. poll(done, total) is called every few thousand
// events of work, with the work done so far and in all; it may throw to
// stop the scoring.
template <class Poll>
void score_history(const EventSequence& events, const HistoryOptions& options,
                   const CandidateDyads& candidates, const HistoryColumns& columns,
                   Poll& poll) {
  using namespace history_detail;
  check_history_input(events, options, candidates);
  const NodeIndexer nodes = index_event_nodes(events);
  const HistoryPlan plan{events, candidates, nodes,
                         candidate_order(candidates, events.count)};
  const std::size_t node_count = nodes.count();
  const bool weighted = options.statistic == Statistic::weight;
  auto weight_of = [&events](std::size_t j) {
    return events.weight == nullptr ? 1.0 : events.weight[j];
  };
  switch (options.memory) {
    case Memory::full:
      if (weighted) {
        WeightNetwork net(node_count);
        WeightScorer scorer(node_count, 1, columns);
        run_history(plan, net,
                    [&](std::size_t j, std::int32_t s, std::int32_t r) {
                      net.add(s, r, weight_of(j));
                    },
                    scorer, -1, poll);
      } else {
        PresenceNetwork net(node_count);
        CountScorer scorer(node_count, columns);
        run_history(plan, net,
                    [&](std::size_t, std::int32_t s, std::int32_t r) { net.add(s, r); },
                    scorer, -1, poll);
      }
      break;
    case Memory::window: {
      WindowNetwork net(node_count, events.time, events.weight, events.count,
                        weighted);
      auto add = [&](std::size_t j, std::int32_t s, std::int32_t r) { net.add(s, r, j); };
      if (weighted) {
        WeightScorer scorer(node_count, 1, columns);
        run_history(plan, net, add, scorer, options.window, poll);
      } else {
        CountScorer scorer(node_count, columns);
        run_history(plan, net, add, scorer, options.window, poll);
      }
      break;
    }
    case Memory::decay: {
      DecayNetwork net(node_count, options.half_lives);
      WeightScorer scorer(node_count, options.half_lives.size(), columns);
      run_history(plan, net,
                  [&](std::size_t j, std::int32_t s, std::int32_t r) {
                    net.add(s, r, weight_of(j), events.time[j]);
                  },
                  scorer, -1, poll);
      break;
    }
  }
}

}  // namespace tazbo

#endif
