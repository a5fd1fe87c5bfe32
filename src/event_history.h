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
// history_index.h; node_history.h for weighted degrees), then per
// candidate a pass over the ties (full memory, decay) or the events
// (window) the lists of its sender and receiver hold at its event, each
// tie's weight found beside its entry or by a binary search among its
// events, O(1) for each weighted degree (read where the build put it), a
// scan of a node's present ties for each degree of counts (none beyond the
// triads' scans for the receiver's, where the triads are asked), and O(d)
// for a recency rank among the sender's d ties, or O(log d) once its ranks
// have cost as much as a sort of them, done once for all its receivers; a
// window's events in a list are found in O(log m) from where the thread
// last found them, m entries away. O(c / P) work beyond per-thread marks of
// 1 byte (counts) or 16 bytes a half-life (weights) a node, and 16 bytes a
// node of a window's cursors.
#ifndef TAZBO_EVENT_HISTORY_H
#define TAZBO_EVENT_HISTORY_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "background_release.h"
#include "decay_scale.h"
#include "history_index.h"
#include "history_readers.h"
#include "indices.h"
#include "machine_memory.h"
#include "node_history.h"
#include "parallel_work.h"
#include "statistics_layout.h"
#include "tie_weights.h"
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

// The layout of the columns of `statistics` under the options: counts or
// weights, for each half-life under decay.
inline StatisticsLayout statistics_layout(
    const HistoryOptions& options,
    const std::vector<DyadStatistic>& statistics) {
  return StatisticsLayout(
      statistics, options.statistic == Statistic::count,
      options.memory == Memory::decay ? options.half_lives.size() : 1);
}

// Bytes an event the history keeps or builds with at least, whatever its
// ties: a refusal beyond the machine's memory comes before any of it is
// allocated.
inline std::size_t history_bytes_per_event(const HistoryOptions& options,
                                           const StatisticsLayout& layout) {
  const std::size_t sorting = sizeof(EventItem);
  if (options.memory == Memory::window) {
    return sorting + 2 * sizeof(WindowEntry) +
           (layout.counts() ? 0 : sizeof(WindowTieEvent) + sizeof(Index));
  }
  if (layout.counts())
    return sorting + (layout.asks_recency() ? sizeof(Index) : 0);
  const std::size_t weights =
      options.memory == Memory::decay ? options.half_lives.size() : 1;
  return sorting + 2 * sizeof(Index) + weights * sizeof(double);
}

// Bytes a candidate the history builds with beside the events.
inline std::size_t history_bytes_per_candidate(const HistoryOptions& options,
                                               const StatisticsLayout& layout) {
  if (options.memory == Memory::window || layout.counts() ||
      !layout.asks_degrees())
    return 0;
  return NodeHistory::bytes_per_candidate(
      options.memory == Memory::decay ? options.half_lives.size() : 1);
}

// Refuses inputs the scorer cannot take, which the scorer assumes it never
// gets; the R functions check all of this first, with messages that name
// the argument. Also refuses a history larger than the machine's memory.
// The events' times and weights are read on `threads` threads, each range
// of events on its own, without branches.
inline void check_history_input(const EventSequence& events,
                                const HistoryOptions& options,
                                const StatisticsLayout& layout,
                                const CandidateDyads& candidates,
                                unsigned threads = 1) {
  auto fail = [](const std::string& what) {
    throw std::invalid_argument(what);
  };
  if (events.count >= (std::size_t{1} << 31) ||
      candidates.count >= (std::size_t{1} << 31)) {
    fail("Event and candidate sequences must be shorter than 2^31.");
  }
  std::atomic<bool> bad_time{false}, bad_weight{false};
  NoPoll no_poll;
  BuildRun<NoPoll> run(threads, no_poll, events.count, events.count);
  run.in_ranges(events.count, [&](std::size_t a, std::size_t b, unsigned) {
    const double* time = events.time;
    bool time_ok = a > 0 || std::isfinite(time[0]), weight_ok = true;
    for (std::size_t j = std::max<std::size_t>(a, 1); j < b; ++j) {
      time_ok &= std::isfinite(time[j]) & (time[j] >= time[j - 1]);
    }
    if (events.weight != nullptr) {
      for (std::size_t j = a; j < b; ++j) {
        const double w = events.weight[j];
        weight_ok &= (w > 0) & std::isfinite(w);
      }
    }
    if (!time_ok) bad_time.store(true);
    if (!weight_ok) bad_weight.store(true);
  });
  if (bad_time.load()) {
    fail("`time` must hold finite numbers in non-decreasing order.");
  }
  if (bad_weight.load()) fail("`weight` must hold positive finite numbers.");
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
      static_cast<double>(events.count) *
              history_bytes_per_event(options, layout) +
          static_cast<double>(candidates.count) *
              history_bytes_per_candidate(options, layout),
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
  const TimeTies* time_ties;  // when recency ranks are asked
  std::vector<Index> order;

  std::size_t candidate_at(std::size_t position) const {
    return order.empty() ? position : order[position];
  }
  // 0-based event of the candidate at `position` in scoring order.
  std::size_t event_at(std::size_t position) const {
    return static_cast<std::size_t>(candidates.event[candidate_at(position)]) -
           1;
  }
  // The events before event e: those at earlier times.
  Index cut_of(std::size_t e) const {
    return events.first_at_or_after(events.time[e], static_cast<Index>(e));
  }
  // The point of event e; a window's first event is searched for from
  // `from_hint`, where the worker's last one was, and left there.
  HistoryPoint point_of(std::size_t e, Index& from_hint) const {
    HistoryPoint point;
    point.time = events.time[e];
    point.cut = cut_of(e);
    if (options.memory == Memory::window) {
      point.from =
          events.first_at_or_after(point.time - options.window, from_hint);
      from_hint = point.from;
    }
    if (epochs != nullptr && point.cut > 0)
      point.epoch = epochs->epoch_of(point.cut - 1);
    return point;
  }
};

// The statistics of the dyads scored with a reader, written to the
// columns of a layout. A dyad's sender or receiver may be absent from the
// sequence (no_index): what involves it is 0, the rest is read as usual.
template <class Reader>
class StatisticsWriter {
 public:
  StatisticsWriter(Reader reader, const StatisticsColumns& columns,
                   const HistoryPlan& plan, Index node_count)
      : reader_(std::move(reader)),
        layout_(columns.layout),
        plan_(plan),
        k_count_(layout_.half_life_count()),
        triads_(triad_column_count * k_count_),
        values_(dyad_statistic_count * k_count_),
        sender_degrees_(2 * k_count_),
        recency_(layout_.asks_recency() ? node_count : 0) {
    for (std::size_t i = 0; i < columns.data.size(); ++i) {
      const StatisticsLayout::Column& column = layout_.columns()[i];
      if (Reader::degrees_in_build && is_degree(column.statistic)) {
        degree_columns_[degree_role(column.statistic)].push_back(
            static_cast<double*>(columns.data[i]));
        continue;
      }
      const int at = static_cast<int>(column.statistic);
      sources_.push_back(
          is_triad(column.statistic)
              ? &triads_[weight_column(column.half_life,
                                       static_cast<TriadColumn>(at))]
              : &values_[at * k_count_ + column.half_life]);
      integer_.push_back(column.integer);
      data_.push_back(columns.data[i]);
    }
  }

  void start(const HistoryPoint& point) {
    point_ = point;
    reader_.start(point);
  }
  // Asks for node v's lists at `stage`, and at stage 1 for the line of
  // v's latest events among the sender's partners, which a recency rank of
  // a receiver reads first, at random among all the nodes.
  void prefetch(Index v, int stage) const {
    reader_.prefetch(v, stage);
    if (stage == 1 && layout_.asks_recency()) {
      recency_.send.prefetch(v);
      recency_.receive.prefetch(v);
    }
  }
  // prefetch() of the sender s, and of what its recency ranks read.
  void prefetch_sender(Index s, int stage) const {
    reader_.prefetch(s, stage);
    if (layout_.asks_recency()) reader_.prefetch_recency(s, stage);
  }

  // Marks the sender s of the next dyads, no_index when it is absent,
  // whose receivers are the `count` at `receivers`. The recency ranks on
  // a side are worked out only where one of the receivers is a partner of
  // the sender there: every other rank is 0.
  void mark(Index s, const Index* receivers, std::size_t count) {
    sender_ = s;
    if (s == no_index) return;
    reader_.mark(s);
    sender_degrees_read_ = false;
    if (layout_.asks_recency()) {
      std::uint8_t sides = 0;
      for (std::size_t i = 0; i < count; ++i) {
        if (receivers[i] != no_index)
          sides |= reader_.partner_sides(receivers[i]);
      }
      reader_.add_recency(sides, recency_);
      recency_.send.rank();
      recency_.receive.rank();
    }
  }
  void unmark() {
    if (sender_ == no_index) return;
    reader_.unmark();
    if (layout_.asks_recency()) {
      recency_.send.clear();
      recency_.receive.clear();
    }
  }

  // Scores candidate c, of the marked sender and receiver r.
  void score(Index r, std::size_t c) {
    clear();
    [[maybe_unused]] const bool receiver_degrees_read =
        sender_ != no_index && r != no_index && read_dyad(r);
    if constexpr (Reader::degrees_in_build) {
      // The build wrote the degrees of the nodes the sequence has, the
      // sender's to the row of its first candidate of the event only.
      if (sender_ == no_index) {
        zero_degrees(0, c);
      } else if (!sender_degrees_read_) {
        sender_row_ = c;
        sender_degrees_read_ = true;
      } else {
        for (double* column : degree_columns_[0])
          column[c] = column[sender_row_];
      }
      if (r == no_index) zero_degrees(1, c);
    } else if (layout_.asks_degrees()) {
      if (sender_ != no_index) {
        if (!sender_degrees_read_) {
          reader_.sender_degrees(sender_degrees_.data(),
                                 sender_degrees_.data() + k_count_);
          sender_degrees_read_ = true;
        }
        copy_weights(sender_degrees_.data(), k_count_,
                     at(DyadStatistic::sender_out));
        copy_weights(sender_degrees_.data() + k_count_, k_count_,
                     at(DyadStatistic::sender_in));
      }
      if (r != no_index && !receiver_degrees_read) {
        reader_.degrees(r, at(DyadStatistic::receiver_out),
                        at(DyadStatistic::receiver_in));
      }
    }
    if (layout_.asks_shifts()) shifts(c);
    write(c);
  }
  // Scores candidate c of an event without history: every statistic 0.
  void zero(std::size_t c) {
    clear();
    if constexpr (Reader::degrees_in_build) {
      zero_degrees(0, c);
      zero_degrees(1, c);
    }
    write(c);
  }

 private:
  // Sets the degrees the build writes of candidate c's sender (role 0) or
  // receiver (role 1) to 0: the build has no points for them.
  void zero_degrees(unsigned role, std::size_t c) {
    for (double* column : degree_columns_[role]) column[c] = 0;
  }
  void clear() {
    std::fill(triads_.begin(), triads_.end(), 0.0);
    std::fill(values_.begin(), values_.end(), 0.0);
  }

  double* at(DyadStatistic s) {
    return values_.data() + static_cast<int>(s) * k_count_;
  }

  // What needs both the sender and the receiver. Returns whether it read
  // the receiver's degrees too: counts read them in the triads' scans.
  bool read_dyad(Index r) {
    bool receiver_degrees_read = false;
    if (layout_.asks_triads()) {
      if constexpr (Reader::counts) {
        TriadCounts counts;
        if (layout_.asks_degrees()) {
          counts = reader_.count(r, at(DyadStatistic::receiver_out),
                                 at(DyadStatistic::receiver_in));
          receiver_degrees_read = true;
        } else {
          counts = reader_.count(r);
        }
        triads_[osp_column] = counts.osp;
        triads_[isp_column] = counts.isp;
        triads_[itp_column] = counts.itp;
        triads_[otp_column] = counts.otp;
      } else {
        reader_.sum(r, triads_.data());
      }
    }
    if (layout_.asks(DyadStatistic::inertia) ||
        layout_.asks(DyadStatistic::reciprocity)) {
      reader_.dyad(r, at(DyadStatistic::inertia),
                   at(DyadStatistic::reciprocity));
    }
    if (layout_.asks_recency()) {
      *at(DyadStatistic::recency_send) =
          recency_.send.inverse_rank(r, plan_.events, *plan_.time_ties);
      *at(DyadStatistic::recency_receive) =
          recency_.receive.inverse_rank(r, plan_.events, *plan_.time_ties);
    }
    return receiver_degrees_read;
  }

  // The participation shifts of candidate c from the event before the
  // point, (a, b), by the ids as given: "outside" is neither a nor b.
  void shifts(std::size_t c) {
    const std::int32_t a = plan_.events.sender[point_.cut - 1];
    const std::int32_t b = plan_.events.receiver[point_.cut - 1];
    const std::int32_t s = plan_.candidates.sender[c];
    const std::int32_t r = plan_.candidates.receiver[c];
    const bool s_outside = s != a && s != b, r_outside = r != a && r != b;
    *at(DyadStatistic::ab_ba) = s == b && r == a;
    *at(DyadStatistic::ab_by) = s == b && r_outside;
    *at(DyadStatistic::ab_xa) = s_outside && r == a;
    *at(DyadStatistic::ab_xb) = s_outside && r == b;
    *at(DyadStatistic::ab_ay) = s == a && r_outside;
    *at(DyadStatistic::ab_xy) = s_outside && r_outside;
  }

  void write(std::size_t c) {
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      if (integer_[i]) {
        static_cast<std::int32_t*>(data_[i])[c] =
            static_cast<std::int32_t>(*sources_[i]);
      } else {
        static_cast<double*>(data_[i])[c] = *sources_[i];
      }
    }
  }

  Reader reader_;
  const StatisticsLayout& layout_;
  const HistoryPlan& plan_;
  std::size_t k_count_;
  // The triads of a dyad at weight_column(k, c), and the other statistics
  // at statistic * k_count_ + k.
  std::vector<double> triads_, values_;
  std::vector<double> sender_degrees_;  // out, then in, for each half-life
  bool sender_degrees_read_ = false;    // for the marked sender
  // Where the build writes the degrees: the sender's columns and the
  // receiver's, and the row of the marked sender's first candidate.
  std::vector<double*> degree_columns_[2];
  std::size_t sender_row_ = 0;
  SenderRecency recency_;
  std::vector<const double*> sources_;
  std::vector<bool> integer_;
  std::vector<void*> data_;
  HistoryPoint point_;
  Index sender_ = no_index;
};

// Scratch of score_event, one a worker: the candidates of an event, sorted
// by sender, their receivers' node numbers, and where the window of the
// worker's last event started.
struct EventGroup {
  std::vector<Index> candidates;
  std::vector<Index> receivers;
  Index window_from = 0;
};

// Asks for the time of the event whose candidates start at position
// `next` of the scoring order, and of the event before it (where its cut
// is searched for from), and for the lists of its sender and first
// receivers (stage 0), up to `end`, the end of the worker's chunk: issued
// while the event before is scored, so that they have come when the event
// starts.
template <class Writer>
void prefetch_next_event(const HistoryPlan& plan, std::size_t next,
                         std::size_t end, const Writer& writer) {
  if (next >= end) return;
  const std::size_t e = plan.event_at(next);
  tazbo::prefetch(plan.events.time + e);
  if (e > 0) tazbo::prefetch(plan.events.time + e - 1);
  const Index s =
      plan.nodes.find(plan.candidates.sender[plan.candidate_at(next)]);
  if (s != no_index) writer.prefetch(s, 0);
  const std::size_t stop = std::min(end, next + receiver_prefetch_distance);
  for (std::size_t q = next; q < stop && plan.event_at(q) == e; ++q) {
    const Index r =
        plan.nodes.find(plan.candidates.receiver[plan.candidate_at(q)]);
    if (r != no_index) writer.prefetch(r, 0);
  }
}

// Scores the candidates at positions [first, last) of the scoring order, all
// of event e, grouped by sender; those of the next event, up to `end`, are
// asked for before the last receivers are scored.
template <class Writer>
void score_event(const HistoryPlan& plan, std::size_t first, std::size_t last,
                 std::size_t end, std::size_t e, Writer& writer,
                 EventGroup& group) {
  std::vector<Index>& candidates = group.candidates;
  candidates.clear();
  for (std::size_t p = first; p < last; ++p) {
    candidates.push_back(static_cast<Index>(plan.candidate_at(p)));
  }
  const HistoryPoint point = plan.point_of(e, group.window_from);
  if (point.cut == 0) {
    for (const Index c : candidates) writer.zero(c);
    prefetch_next_event(plan, last, end, writer);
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
    // The sender's and the first receivers' lists, asked for during the
    // event before (or here, when this event starts a chunk or holds more
    // than one sender), are read for what they lead to: the sender's at
    // every stage before it is marked, the first receiver's at the last
    // stage once the sender is.
    for (std::size_t i = g; i < std::min(g_end, g + receiver_prefetch_distance);
         ++i) {
      if (group.receivers[i] != no_index)
        writer.prefetch(group.receivers[i], 0);
    }
    if (s != no_index) {
      writer.prefetch(s, 0);
      writer.prefetch_sender(s, 1);
    }
    for (std::size_t i = g; i < std::min(g_end, g + list_prefetch_distance);
         ++i) {
      if (group.receivers[i] != no_index) {
        writer.prefetch(group.receivers[i], 1);
      }
    }
    if (s != no_index) writer.prefetch_sender(s, 2);
    writer.mark(s, group.receivers.data() + g, g_end - g);
    if (group.receivers[g] != no_index) writer.prefetch(group.receivers[g], 2);
    // The next event's lists are asked for two receivers before the end.
    const std::size_t next_at =
        g_end == candidates.size()
            ? g_end - std::min(g_end - g, list_prefetch_distance)
            : g_end;
    for (std::size_t i = g; i < g_end; ++i) {
      if (i == next_at) prefetch_next_event(plan, last, end, writer);
      // A receiver's lists are asked for two receivers ahead, where they
      // start four ahead, and what is found in them one ahead.
      if (i + receiver_prefetch_distance < g_end &&
          group.receivers[i + receiver_prefetch_distance] != no_index) {
        writer.prefetch(group.receivers[i + receiver_prefetch_distance], 0);
      }
      if (i + list_prefetch_distance < g_end &&
          group.receivers[i + list_prefetch_distance] != no_index) {
        writer.prefetch(group.receivers[i + list_prefetch_distance], 1);
      }
      if (i + 1 < g_end && group.receivers[i + 1] != no_index)
        writer.prefetch(group.receivers[i + 1], 2);
      writer.score(group.receivers[i], candidates[i]);
    }
    writer.unmark();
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
          score_event(plan, p, p_end, last, e, *writers[w], groups[w]);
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

// Appends to `points` those the degrees of the candidates at positions
// [a, b) of the scoring order are read at: of each candidate's sender and
// receiver that the sequence has, before its event, unless that is the
// first. A sender's point is left out where the candidate before it in
// scoring order is of the same event and sender: scoring reads the
// sender's degrees from the row of its first candidate of the event.
inline void add_degree_points(const HistoryPlan& plan, std::size_t a,
                              std::size_t b, NodePoints& points) {
  const CandidateDyads& candidates = plan.candidates;
  for (std::vector<Index>* v : {&points.node, &points.cut, &points.slot})
    v->reserve(2 * (b - a));
  Index cut = 0;
  for (std::size_t p = a; p < b; ++p) {
    const std::size_t c = plan.candidate_at(p);
    const bool event_starts =
        p == a || plan.event_at(p) != plan.event_at(p - 1);
    if (event_starts) cut = plan.cut_of(plan.event_at(p));
    if (cut == 0) continue;
    const bool sender_repeats =
        !event_starts &&
        candidates.sender[c] == candidates.sender[plan.candidate_at(p - 1)];
    const Index nodes[2] = {
        sender_repeats ? no_index : plan.nodes.find(candidates.sender[c]),
        plan.nodes.find(candidates.receiver[c])};
    for (std::size_t role = 0; role < 2; ++role) {
      if (nodes[role] == no_index) continue;
      points.node.push_back(nodes[role]);
      points.cut.push_back(cut);
      points.slot.push_back(static_cast<Index>(2 * c + role));
    }
  }
}

// The degree columns of `columns`, by role and direction.
inline DegreeColumns degree_columns(const StatisticsColumns& columns) {
  const StatisticsLayout& layout = columns.layout;
  DegreeColumns degrees;
  for (std::vector<double*>& degree : degrees.column)
    degree.assign(layout.half_life_count(), nullptr);
  for (std::size_t i = 0; i < columns.data.size(); ++i) {
    const StatisticsLayout::Column& column = layout.columns()[i];
    if (!is_degree(column.statistic)) continue;
    degrees.at(degree_role(column.statistic),
               degree_direction(column.statistic))[column.half_life] =
        static_cast<double*>(columns.data[i]);
  }
  return degrees;
}

// Full memory and decay, weights: the ties' history with their weights,
// and, when degrees are asked, the nodes' totals, scored by score().
template <class Poll, class Weights, class Score>
void score_weights(const HistoryPlan& plan, std::unique_ptr<EventNodes> nodes,
                   BuildRun<Poll>& run, const Weights& weights,
                   const StatisticsColumns& columns, Score score) {
  const DecayEpochs* epochs = plan.epochs;
  std::unique_ptr<NodeHistory> totals;
  if (columns.layout.asks_degrees()) {
    totals.reset(new NodeHistory(*nodes, epochs, plan.candidates.count,
                                 degree_columns(columns)));
    totals->add_points(
        [&](std::size_t a, std::size_t b, NodePoints& points) {
          add_degree_points(plan, a, b, points);
        },
        run);
  }
  // The nodes' totals are summed from the weights TieHistory works out for
  // each event.
  struct TotalsBeside {
    NodeHistory* totals;
    BuildRun<Poll>& run;
    void own_weights(const OwnWeights& own) {
      if (totals != nullptr) totals->add_totals(own, run);
    }
  };
  auto history = std::make_unique<const TieHistory<TieInfo>>(
      *nodes, run, weights, TotalsBeside{totals.get(), run});
  score([&] { return TieWeightReader(*history, epochs); });
  release_thread().release(std::move(history), std::move(totals),
                           std::move(nodes));
}

}  // namespace history_detail

// Scores every candidate, on `threads` threads, for an input that
// check_history_input() accepts, writing the statistics of the columns'
// layout. poll(done, total) is called every few thousand units of work
// (events built, candidates scored), with the work done so far and in
// all; it may throw to stop the work. The statistics are the same, to the
// bit, for every number of threads: each candidate is read off the same
// history by the same steps, whichever worker scores it.
template <class Poll>
void score_history(const EventSequence& events, const HistoryOptions& options,
                   const CandidateDyads& candidates,
                   const StatisticsColumns& columns, Poll& poll,
                   unsigned threads = 1) {
  using namespace history_detail;
  if (candidates.count == 0) return;
  const std::size_t n = events.count;
  const StatisticsLayout& layout = columns.layout;
  // The build handles each event about eight times, in all its steps.
  const std::size_t build = 8 * n;
  const std::size_t total = build + candidates.count;
  BuildRun<Poll> run(threads, poll, build, total);
  auto nodes = std::make_unique<EventNodes>(events, run);
  std::unique_ptr<DecayEpochs> epochs;
  if (options.memory == Memory::decay) {
    // Summed in blocks of one size whatever the thread count, so that the
    // total, and with it the epochs, are the same on any number of threads.
    constexpr std::size_t block = std::size_t{1} << 16;
    std::vector<double> block_total((n + block - 1) / block, 0.0);
    run.in_parts(block_total.size(), n, [&](std::size_t k, unsigned, auto&) {
      // Summed apart from block_total, whose neighbouring blocks other
      // threads write: adding in place there would pass the cache line
      // between them at every event.
      double sum = 0;
      for (std::size_t j = k * block; j < std::min(n, (k + 1) * block); ++j)
        sum += events.weight_of(j);
      block_total[k] = sum;
    });
    double weight_total = 0;
    for (const double total : block_total) weight_total += total;
    epochs.reset(
        new DecayEpochs(events.time, n, options.half_lives, weight_total));
  }
  std::unique_ptr<TimeTies> time_ties;
  if (layout.asks_recency()) time_ties.reset(new TimeTies(events.time, n, run));
  const HistoryPlan plan{events,
                         candidates,
                         *nodes,
                         options,
                         epochs.get(),
                         time_ties.get(),
                         candidate_order(candidates, n)};
  // Scores with readers made by make_reader(), one a worker.
  auto score = [&](auto make_reader) {
    using Writer = StatisticsWriter<decltype(make_reader())>;
    score_chunks<Writer>(
        plan, threads,
        [&] {
          return Writer(make_reader(), columns, plan, plan.nodes.count());
        },
        build, total, poll);
  };
  // Each branch hands its history and the nodes to the freeing thread
  // once the last candidate is scored.
  if (options.memory == Memory::window) {
    auto history = std::make_unique<const WindowHistory>(
        *nodes, run, layout.counts() ? nullptr : &events);
    if (layout.counts()) {
      score([&] { return WindowCountReader(*history); });
    } else {
      score([&] { return WindowWeightReader(*history, events); });
    }
    release_thread().release(std::move(history), std::move(nodes));
  } else if (layout.counts()) {
    auto history = std::make_unique<const TieHistory<TieKey>>(
        *nodes, run, NoTieWeights(), NothingBeside(), layout.asks_recency());
    score([&] { return TieCountReader(*history); });
    release_thread().release(std::move(history), std::move(nodes));
  } else if (epochs) {
    score_weights(plan, std::move(nodes), run, DecayTieWeights(events, *epochs),
                  columns, score);
  } else {
    score_weights(plan, std::move(nodes), run, RunningTieWeights{events},
                  columns, score);
  }
}

}  // namespace tazbo

#endif
