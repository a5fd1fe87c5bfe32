// Triadic statistics over the event history: the statistics of a dyad at
// event i come from the network of the events strictly before it (events at
// the same time never see each other), all of them under full memory and
// decay, those no older than the window under a window.
//
// The history is built once from the whole sequence (history_index.h) and
// read, without change, by every thread (history_readers.h). The dyads
// scored at one event are taken together, grouped by sender, so a sender's
// ties are marked once for all its receivers.
//
// Cost, for n events, c candidates and P threads: the build (see
// history_index.h), then per candidate a binary search in each of the
// lists of its sender and receiver and a pass over the ties (full memory,
// decay) or the events (window) they hold at its event, each tie's weight
// found by a binary search among its events; O(c / P) scratch-free work
// beyond per-thread marks of 1 byte (counts) or 16 bytes a half-life
// (weights) a node.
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

#include "decay_scale.h"
#include "history_index.h"
#include "history_readers.h"
#include "indices.h"
#include "machine_memory.h"
#include "parallel_work.h"
#include "triads.h"
#include "tuning.h"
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
  std::size_t half_life_count() const { return half_life_count_; }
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

// Bytes an event the history keeps or builds with at least, whatever its
// ties: a refusal beyond the machine's memory comes before any of it is
// allocated.
inline std::size_t history_bytes_per_event(const HistoryOptions& options) {
  const std::size_t sorting = sizeof(EventItem);
  if (options.memory == Memory::window)
    return sorting + 2 * sizeof(WindowEntry);
  if (options.statistic == Statistic::count) return sorting;
  const std::size_t weights =
      options.memory == Memory::decay ? options.half_lives.size() : 1;
  return sorting + 2 * sizeof(Index) + weights * sizeof(double);
}

// Refuses inputs the scorer cannot take, which the scorer assumes it never
// gets; the R functions check all of this first, with messages that name
// the argument. Also refuses a history larger than the machine's memory.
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
  check_fits_in_memory(
      static_cast<double>(events.count) * history_bytes_per_event(options),
      "The history of " + std::to_string(events.count) + " events");
}

namespace history_detail {

// The order candidates are scored in: by event, in their given order within
// an event. Empty when they already come that way.
inline std::vector<Index> candidate_order(const CandidateDyads& candidates,
                                          std::size_t event_count) {
  std::vector<Index> order;
  if (std::is_sorted(candidates.event, candidates.event + candidates.count)) {
    return order;
  }
  std::vector<Index> start(event_count + 2, 0);
  for (std::size_t c = 0; c < candidates.count; ++c)
    ++start[candidates.event[c] + 1];
  for (std::size_t e = 1; e < start.size(); ++e) start[e] += start[e - 1];
  order.resize(candidates.count);
  for (std::size_t c = 0; c < candidates.count; ++c) {
    order[start[candidates.event[c]]++] = static_cast<Index>(c);
  }
  return order;
}

// The events, their nodes, the candidates in scoring order and what locates
// the point of each scored event.
struct HistoryPlan {
  const EventSequence& events;
  const CandidateDyads& candidates;
  const EventNodes& nodes;
  const HistoryOptions& options;
  const DecayEpochs* epochs;
  std::vector<Index> order;

  std::size_t candidate_at(std::size_t position) const {
    return order.empty() ? position : order[position];
  }
  // 0-based event of the candidate at `position` in scoring order.
  std::size_t event_at(std::size_t position) const {
    return static_cast<std::size_t>(candidates.event[candidate_at(position)]) -
           1;
  }
  HistoryPoint point_of(std::size_t e) const {
    HistoryPoint point;
    point.time = events.time[e];
    point.cut = events.first_at_or_after(point.time);
    if (options.memory == Memory::window) {
      point.from = events.first_at_or_after(point.time - options.window);
    }
    if (epochs != nullptr && point.cut > 0)
      point.epoch = epochs->epoch_of(point.cut - 1);
    return point;
  }
};

// Counts of a reader, written to four integer columns.
template <class Reader>
class CountWriter {
 public:
  CountWriter(Reader reader, const HistoryColumns& columns)
      : reader_(std::move(reader)),
        columns_(columns.counts[osp_column], columns.counts[isp_column],
                 columns.counts[itp_column], columns.counts[otp_column]) {}
  void start(const HistoryPoint& point) { reader_.start(point); }
  void mark(Index s) { reader_.mark(s); }
  void unmark() { reader_.unmark(); }
  void prefetch(Index v, int stage) const { reader_.prefetch(v, stage); }
  void score(Index r, std::size_t c) { columns_.set(c, reader_.count(r)); }
  void zero(std::size_t c) { columns_.set(c, TriadCounts()); }

 private:
  Reader reader_;
  CountColumns columns_;
};

// Weights of a reader, for `half_life_count` half-lives (1 without decay).
template <class Reader>
class WeightWriter {
 public:
  WeightWriter(Reader reader, std::size_t half_life_count,
               const HistoryColumns& columns)
      : reader_(std::move(reader)),
        row_(triad_column_count * half_life_count),
        columns_(columns) {}
  void start(const HistoryPoint& point) { reader_.start(point); }
  void mark(Index s) { reader_.mark(s); }
  void unmark() { reader_.unmark(); }
  void prefetch(Index v, int stage) const { reader_.prefetch(v, stage); }
  void score(Index r, std::size_t c) {
    std::fill(row_.begin(), row_.end(), 0.0);
    reader_.sum(r, row_.data());
    write(c);
  }
  void zero(std::size_t c) {
    std::fill(row_.begin(), row_.end(), 0.0);
    write(c);
  }

 private:
  void write(std::size_t c) {
    for (std::size_t i = 0; i < row_.size(); ++i)
      columns_.weights[i][c] = row_[i];
  }
  Reader reader_;
  std::vector<double> row_;
  const HistoryColumns& columns_;
};

// Scratch of score_event: the candidates of an event, sorted by sender, and
// their receivers' node numbers.
struct EventGroup {
  std::vector<Index> candidates;
  std::vector<Index> receivers;
};

// Scores the candidates at positions [first, last) of the scoring order, all
// of event e, grouped by sender.
template <class Writer>
void score_event(const HistoryPlan& plan, std::size_t first, std::size_t last,
                 std::size_t e, Writer& writer, EventGroup& group) {
  std::vector<Index>& candidates = group.candidates;
  candidates.clear();
  for (std::size_t p = first; p < last; ++p) {
    candidates.push_back(static_cast<Index>(plan.candidate_at(p)));
  }
  const HistoryPoint point = plan.point_of(e);
  if (point.cut == 0) {
    for (const Index c : candidates) writer.zero(c);
    return;
  }
  writer.start(point);
  const std::int32_t* sender = plan.candidates.sender;
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [sender](Index a, Index b) { return sender[a] < sender[b]; });
  group.receivers.clear();
  for (const Index c : candidates) {
    group.receivers.push_back(plan.nodes.find(plan.candidates.receiver[c]));
  }
  for (std::size_t g = 0; g < candidates.size();) {
    std::size_t g_end = g + 1;
    while (g_end < candidates.size() &&
           sender[candidates[g_end]] == sender[candidates[g]]) {
      ++g_end;
    }
    const Index s = plan.nodes.find(sender[candidates[g]]);
    if (s == no_index) {
      for (std::size_t i = g; i < g_end; ++i) writer.zero(candidates[i]);
    } else {
      // The first receivers' lists are asked for before the sender is
      // marked, which takes long enough for them to come.
      for (std::size_t i = g;
           i < std::min(g_end, g + receiver_prefetch_distance); ++i) {
        if (group.receivers[i] != no_index)
          writer.prefetch(group.receivers[i], 0);
      }
      writer.mark(s);
      for (std::size_t i = g; i < g_end; ++i) {
        // A receiver's lists are asked for two receivers ahead, where they
        // start four ahead.
        if (i + receiver_prefetch_distance < g_end &&
            group.receivers[i + receiver_prefetch_distance] != no_index) {
          writer.prefetch(group.receivers[i + receiver_prefetch_distance], 0);
        }
        if (i + list_prefetch_distance < g_end &&
            group.receivers[i + list_prefetch_distance] != no_index) {
          writer.prefetch(group.receivers[i + list_prefetch_distance], 1);
        }
        const Index r = group.receivers[i];
        if (r == no_index) {
          writer.zero(candidates[i]);
        } else {
          writer.score(r, candidates[i]);
        }
      }
      writer.unmark();
    }
    g = g_end;
  }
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

// Scores the chunks on `threads` threads, each worker with a writer of its
// own, made by make_writer() when it takes its first chunk. `done` units
// of work came before, of `total` in all.
template <class Writer, class MakeWriter, class Poll>
void score_chunks(const HistoryPlan& plan, unsigned threads,
                  MakeWriter make_writer, std::size_t done, std::size_t total,
                  Poll& poll) {
  const unsigned worker_count = std::max(1u, threads);
  const std::size_t chunk = std::max(
      min_chunk_candidates,
      plan.candidates.count / (std::size_t{worker_count} * chunks_per_thread));
  const std::vector<std::size_t> starts = plan_chunks(plan, chunk);
  const std::size_t chunk_count = starts.size() - 1;
  std::vector<std::unique_ptr<Writer>> writers(
      std::min<std::size_t>(worker_count, chunk_count));
  std::vector<EventGroup> groups(writers.size());
  auto scoring_poll = [&](std::size_t scored, std::size_t) {
    poll(done + scored, total);
  };
  run_tasks(
      chunk_count, threads, plan.candidates.count,
      [&](std::size_t chunk_index, unsigned w,
          auto& chunk_poll) -> std::size_t {
        if (!writers[w]) writers[w].reset(new Writer(make_writer()));
        const std::size_t first = starts[chunk_index],
                          last = starts[chunk_index + 1];
        for (std::size_t p = first, since_poll = 0; p < last;) {
          const std::size_t e = plan.event_at(p);
          std::size_t p_end = p + 1;
          while (p_end < last && plan.event_at(p_end) == e) ++p_end;
          score_event(plan, p, p_end, e, *writers[w], groups[w]);
          since_poll += p_end - p;
          if (since_poll >= poll_chunk) {
            since_poll = 0;
            chunk_poll(p_end - first, 0);
          }
          p = p_end;
        }
        return last - first;
      },
      scoring_poll);
}

// Running sums of the weights of a tie's events, for full memory: the same
// doubles as adding the events one by one.
struct RunningTieWeights {
  const EventSequence& events;

  std::size_t weight_count() const { return 1; }
  Index epoch_of(Index) const { return 0; }
  void own(Index j, double* weights) const { weights[0] = events.weight_of(j); }
  void add(Index, Index, const double* before, double* weights) const {
    weights[0] = before[0] + weights[0];
  }
};

// Decayed sums of the weights of a tie's events, one for each half-life,
// on the scale of the epoch of the tie's last event: those after its
// previous event brought to that epoch, plus the event's own weight on its
// scale.
class DecayTieWeights {
 public:
  DecayTieWeights(const EventSequence& events, const DecayEpochs& epochs)
      : events_(events), epochs_(epochs) {}

  std::size_t weight_count() const { return epochs_.half_life_count(); }
  Index epoch_of(Index j) const { return epochs_.epoch_of(j); }
  void own(Index j, double* weights) const {
    const Index epoch = epochs_.epoch_of(j);
    for (std::size_t k = 0; k < weight_count(); ++k) {
      weights[k] = events_.weight_of(j) *
                   std::exp2(epochs_.gap(epoch, events_.time[j], k));
    }
  }
  void add(Index from, Index to, const double* before, double* weights) const {
    for (std::size_t k = 0; k < weight_count(); ++k) {
      double x = before[k];
      if (from != to) {
        const double gap =
            (epochs_.start(to) - epochs_.start(from)) / epochs_.half_life(k);
        x = decayed(x, decay_factor(gap), gap);
      }
      weights[k] = x + weights[k];
    }
  }

 private:
  const EventSequence& events_;
  const DecayEpochs& epochs_;
};

}  // namespace history_detail

// Scores every candidate, on `threads` threads, for an input that
// check_history_input() accepts. poll(done, total) is called every few
// thousand units of work (events built, candidates scored), with the work
// done so far and in all; it may throw to stop the work. The statistics are
// the same, to the bit, for every number of threads: each candidate is read
// off the same history by the same steps, whichever worker scores it.
template <class Poll>
void score_history(const EventSequence& events, const HistoryOptions& options,
                   const CandidateDyads& candidates,
                   const HistoryColumns& columns, Poll& poll,
                   unsigned threads = 1) {
  using namespace history_detail;
  if (candidates.count == 0) return;
  const std::size_t n = events.count;
  // The build handles each event about eight times, in all its steps.
  const std::size_t build = 8 * n;
  const std::size_t total = build + candidates.count;
  BuildRun<Poll> run(threads, poll, build, total);
  EventNodes nodes(events, run);
  const ColumnLayout layout(options);
  std::unique_ptr<DecayEpochs> epochs;
  if (options.memory == Memory::decay) {
    double weight_total = 0;
    for (std::size_t j = 0; j < n; ++j) weight_total += events.weight_of(j);
    epochs.reset(
        new DecayEpochs(events.time, n, options.half_lives, weight_total));
  }
  HistoryPlan plan{events,  candidates,   nodes,
                   options, epochs.get(), candidate_order(candidates, n)};
  if (options.memory == Memory::window) {
    const WindowHistory history(nodes, run);
    if (layout.counts()) {
      using Writer = CountWriter<WindowCountReader>;
      score_chunks<Writer>(
          plan, threads,
          [&] { return Writer(WindowCountReader(history), columns); }, build,
          total, poll);
    } else {
      using Writer = WeightWriter<WindowWeightReader>;
      score_chunks<Writer>(
          plan, threads,
          [&] {
            return Writer(WindowWeightReader(history, events), 1, columns);
          },
          build, total, poll);
    }
    return;
  }
  if (layout.counts()) {
    const TieHistory<TieKey> history(nodes, run, NoTieWeights());
    using Writer = CountWriter<TieCountReader>;
    score_chunks<Writer>(
        plan, threads, [&] { return Writer(TieCountReader(history), columns); },
        build, total, poll);
    return;
  }
  const TieHistory<TieEntry> history =
      epochs
          ? TieHistory<TieEntry>(nodes, run, DecayTieWeights(events, *epochs))
          : TieHistory<TieEntry>(nodes, run, RunningTieWeights{events});
  using Writer = WeightWriter<TieWeightReader>;
  score_chunks<Writer>(
      plan, threads,
      [&] {
        return Writer(TieWeightReader(history, epochs.get()),
                      layout.half_life_count(), columns);
      },
      build, total, poll);
}

}  // namespace tazbo

#endif
