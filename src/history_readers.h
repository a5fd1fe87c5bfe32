// Reading the statistics of dyads off the shared history (history_index.h)
// at one point of the sequence: the events before a cut (and, for a window,
// from a first event on). Each worker thread has readers of its own, which
// hold the marks of the sender being scored (see triads.h): the history
// itself is only read.
//
// A reader marks a sender, then scores receivers against the marks. Counts
// come as TriadCounts; weights are added to a row of the four statistics
// for each half-life (see weight_column()), in the order in which the
// receiver lists its ties, which makes them the same, to the bit, for every
// split of the work.
#ifndef TAZBO_HISTORY_READERS_H
#define TAZBO_HISTORY_READERS_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decay_scale.h"
#include "exact_sum.h"
#include "history_index.h"
#include "indices.h"
#include "memory_hints.h"
#include "triads.h"
#include "tuning.h"

namespace tazbo {

// Where the statistics of one scored event are read: the events before
// `cut`, from `from` on under a window, at `time`, whose decayed weights
// are on the scale of `epoch`.
struct HistoryPoint {
  Index cut = 0;
  Index from = 0;
  double time = 0;
  Index epoch = 0;
};

// A run of list entries, for range-for.
template <class Entry>
struct EntrySpan {
  const Entry* first;
  const Entry* last;
  const Entry* begin() const { return first; }
  const Entry* end() const { return last; }
};

// A list's ties present before `cut` scanned against a sender's marks:
// the prefix of ties whose first event comes before the cut, read up to
// the first that does not, so that no search finds the prefix's end. Gives
// the counts scan_marked() gives, and how many ties are present.
struct PresentScan {
  MarkedCounts marked;
  Index present = 0;
};

inline PresentScan scan_present(const TieKey* first, const TieKey* last,
                                Index cut, const std::uint8_t* marks) {
  PresentScan scan;
  const TieKey* e = first;
  for (; e < last && e->first < cut; ++e) scan.marked.add(marks[e->node]);
  scan.present = static_cast<Index>(e - first);
  return scan;
}

// The ties of a node present at the point, in each direction.
template <class Entry>
struct PresentTies {
  EntrySpan<Entry> out, in;
};

template <class Info>
PresentTies<TieKey> present_ties(const TieHistory<Info>& history, Index v,
                                 Index cut) {
  const TieKey* out = history.out_begin(v);
  const TieKey* in = history.in_begin(v);
  return {{out, TieHistory<Info>::present_end(out, history.out_end(v), cut)},
          {in, TieHistory<Info>::present_end(in, history.in_end(v), cut)}};
}

// Which events share their time with the next one, a bit an event: a
// recency rank, which leaves out the partners whose latest event has the
// time of its own partner's, reads these (1 MiB for 8 million events)
// before it reads any time at random.
class TimeTies {
 public:
  template <class Poll>
  TimeTies(const double* time, std::size_t count, BuildRun<Poll>& run)
      : words_((count + 63) / 64, 0) {
    run.in_ranges(words_.size(), [&](std::size_t a, std::size_t b, unsigned) {
      for (std::size_t w = a; w < b; ++w) {
        const std::size_t first = 64 * w;
        const std::size_t last = std::min(first + 64, count - 1);
        std::uint64_t bits = 0;
        for (std::size_t j = first; j < last; ++j)
          bits |= std::uint64_t{time[j + 1] == time[j]} << (j - first);
        words_[w] = bits;
      }
    });
  }
  // Whether event j + 1 has event j's time.
  bool next_shares(Index j) const { return (words_[j >> 6] >> (j & 63)) & 1; }

 private:
  std::vector<std::uint64_t> words_;
};

// The recency ranks of a sender's partners in one direction: each partner
// h with the sender's latest event with h, and 1 / rank of a node, where
// rank is 1 + the number of partners whose latest event is at a strictly
// later time (0 for a node that is no partner). The events are kept as
// positions in the sequence, whose order is that of time: most ranks are
// found without reading a time at all. Few of a sender's candidates are
// its partners, so a rank counts the later events among the partners',
// O(partners), until the sender's ranks asked have cost as much as a sort
// of the partners' events: from then on each is a binary search in them,
// sorted once, so that a sender with many partners and many candidates
// costs O(partners log partners + candidates log partners).
class RecencyRanks {
 public:
  explicit RecencyRanks(Index node_count) : latest_(node_count, no_index) {}

  void add(Index h, Index event) {
    latest_[h] = event;
    partners_.push_back(h);
    events_.push_back(event);
  }
  // Asks for the cache line of latest_[v], which inverse_rank(v) reads.
  void prefetch(Index v) const { tazbo::prefetch(&latest_[v]); }
  // After the partners are added, before inverse_rank() is asked.
  void rank() {
    sorted_ = false;
    counts_left_ = 1;
    for (std::size_t m = events_.size(); m > 1; m /= 2) ++counts_left_;
  }
  double inverse_rank(Index v, const EventSequence& events,
                      const TimeTies& time_ties) {
    const Index j = latest_[v];
    if (j == no_index) return 0;
    // The partners' latest events after j, less those at j's time, which
    // lie in the run of events at that time and exist only where the event
    // after j shares its time: the sequence is in order of time, and the
    // run ends before the first event at a later time.
    Index last = j;
    if (time_ties.next_shares(j)) {
      const double later = std::nextafter(events.time[j], HUGE_VAL);
      last = events.first_at_or_after(later, j + 1) - 1;
    }
    std::size_t count = 0;
    if (counts_left_ > 0) {
      --counts_left_;
      for (const Index e : events_) count += e > last;
    } else {
      if (!sorted_) {
        std::sort(events_.begin(), events_.end());
        sorted_ = true;
      }
      count = static_cast<std::size_t>(
          events_.end() -
          std::upper_bound(events_.begin(), events_.end(), last));
    }
    return 1.0 / static_cast<double>(1 + count);
  }
  void clear() {
    for (const Index h : partners_) latest_[h] = no_index;
    partners_.clear();
    events_.clear();
  }

 private:
  std::vector<Index> latest_;
  std::vector<Index> partners_;
  std::vector<Index> events_;
  bool sorted_ = false;
  std::size_t counts_left_ = 0;
};

// The sender's recency ranks, to and from each node.
struct SenderRecency {
  RecencyRanks send, receive;
  explicit SenderRecency(Index node_count)
      : send(node_count), receive(node_count) {}
};

// Full memory and decay: adds to `ranks` each present tie of a list with
// its last event before `cut`, which for many ties is their last event;
// events_of(entry) gives where the tie's events lie. The others' searches
// among their events run search_batch at a time, side by side, so that
// their cache misses overlap.
template <class Info, class EventsOf>
void add_latest(const TieHistory<Info>& history, const EntrySpan<TieKey>& ties,
                Index cut, EventsOf events_of, RecencyRanks& ranks) {
  TieEvents searched[search_batch];
  Index nodes[search_batch];
  Index places[search_batch];
  std::size_t count = 0;
  const auto add_searched = [&] {
    history.last_before_each(searched, count, cut, places);
    for (std::size_t j = 0; j < count; ++j)
      ranks.add(nodes[j], history.event_at(places[j]));
    count = 0;
  };
  for (const TieKey& e : ties) {
    const TieEvents events = events_of(e);
    if (events.last < cut) {
      ranks.add(e.node, events.last);
      continue;
    }
    nodes[count] = e.node;
    searched[count++] = events;
    if (count == search_batch) add_searched();
  }
  if (count != 0) add_searched();
}

// add_latest() of a sender's ties in the directions whose marks `sides`
// holds (out_mark, in_mark).
template <class Info>
void add_sender_latest(const TieHistory<Info>& history,
                       const EntrySpan<TieKey>& out,
                       const EntrySpan<TieKey>& in, Index cut,
                       std::uint8_t sides, SenderRecency& recency) {
  if (sides & out_mark) {
    add_latest(
        history, out, cut,
        [&](const TieKey& e) { return history.out_events(&e); }, recency.send);
  }
  if (sides & in_mark) {
    add_latest(
        history, in, cut,
        [&](const TieKey& e) { return history.in_events(&e); },
        recency.receive);
  }
}

// The marks of a sender's nodes, for counts: out_mark on the nodes of its
// out-list and in_mark on those of its in-list (of ties, or of events in a
// window), in `slots` slots.
template <class Entry>
class SenderMarks {
 public:
  explicit SenderMarks(std::size_t slots) : marks_(slots, 0) {}

  void mark(const EntrySpan<Entry>& out, const EntrySpan<Entry>& in) {
    out_ = out;
    in_ = in;
    set_marks(out_, out_mark, node_of, marks_.data());
    set_marks(in_, in_mark, node_of, marks_.data());
  }
  void unmark() {
    clear_marks(out_, node_of, marks_.data());
    clear_marks(in_, node_of, marks_.data());
  }
  const std::uint8_t* data() const { return marks_.data(); }
  const EntrySpan<Entry>& out() const { return out_; }
  const EntrySpan<Entry>& in() const { return in_; }

 private:
  static Index node_of(const Entry& e) { return e.node; }

  std::vector<std::uint8_t> marks_;
  EntrySpan<Entry> out_{}, in_{};
};

// Full memory, counts: a tie is present from its first event on. A
// history that keeps the ties' events also gives the recency ranks.
class TieCountReader {
 public:
  static constexpr bool counts = true;
  static constexpr bool degrees_in_build = false;

  explicit TieCountReader(const TieHistory<TieKey>& history)
      : history_(history), marks_(history.node_count()) {}

  void start(const HistoryPoint& point) { cut_ = point.cut; }
  void prefetch(Index v, int stage) const { history_.prefetch_node(v, stage); }
  void prefetch_recency(Index s, int stage) const {
    history_.prefetch_tie_events(s, stage);
  }
  void mark(Index s) {
    const PresentTies<TieKey> ties = present_ties(history_, s, cut_);
    marks_.mark(ties.out, ties.in);
  }
  void unmark() { marks_.unmark(); }
  TriadCounts count(Index r) const {
    double out, in;
    return count(r, &out, &in);
  }
  // count(r), and the numbers of r's partners from the same scans.
  TriadCounts count(Index r, double* out, double* in) const {
    const PresentScan scan_out = scan_present(
        history_.out_begin(r), history_.out_end(r), cut_, marks_.data());
    const PresentScan scan_in = scan_present(
        history_.in_begin(r), history_.in_end(r), cut_, marks_.data());
    out[0] = static_cast<double>(scan_out.present);
    in[0] = static_cast<double>(scan_in.present);
    return triad_counts_of(scan_out.marked, scan_in.marked);
  }

  // Whether the marked sender has a tie to r, and r one to the sender.
  void dyad(Index r, double* to, double* from) {
    to[0] = (marks_.data()[r] & out_mark) != 0;
    from[0] = (marks_.data()[r] & in_mark) != 0;
  }
  // The numbers of partners of the marked sender, and of v.
  void sender_degrees(double* out, double* in) const {
    out[0] = static_cast<double>(marks_.out().last - marks_.out().first);
    in[0] = static_cast<double>(marks_.in().last - marks_.in().first);
  }
  void degrees(Index v, double* out, double* in) {
    const PresentTies<TieKey> ties = present_ties(history_, v, cut_);
    out[0] = static_cast<double>(ties.out.last - ties.out.first);
    in[0] = static_cast<double>(ties.in.last - ties.in.first);
  }
  // The sides (out_mark, in_mark) on which r is a partner of the sender.
  std::uint8_t partner_sides(Index r) const {
    return marks_.data()[r] & (out_mark | in_mark);
  }
  void add_recency(std::uint8_t sides, SenderRecency& recency) const {
    add_sender_latest(history_, marks_.out(), marks_.in(), cut_, sides,
                      recency);
  }

 private:
  const TieHistory<TieKey>& history_;
  SenderMarks<TieKey> marks_;
  Index cut_ = 0;
};

// Puts the entries of `list` whose node is marked (marked[node] not 0) at
// the front of `picked`, without branches, and returns their number: of
// the list's prefix of entries e with goes_on(e), read up to the first
// without (the ties present before a cut), or of the whole list.
template <class Entry, class GoesOn>
std::size_t pick_marked(const EntrySpan<Entry>& list,
                        const std::uint8_t* marked,
                        std::vector<const Entry*>& picked, GoesOn goes_on) {
  // Grown only: resizing down and up again would zero the pointers each
  // time a long list follows a short one.
  const auto size = static_cast<std::size_t>(list.last - list.first);
  if (picked.size() < size) picked.resize(size);
  // Locals, which the stores to `picked` cannot change.
  const Entry* const last = list.last;
  const Entry** to = picked.data();
  std::size_t count = 0;
  for (const Entry* e = list.first; e < last && goes_on(*e); ++e) {
    to[count] = e;
    count += marked[e->node] != 0;
  }
  return count;
}

template <class Entry>
std::size_t pick_marked(const EntrySpan<Entry>& list,
                        const std::uint8_t* marked,
                        std::vector<const Entry*>& picked) {
  return pick_marked(list, marked, picked, [](const Entry&) { return true; });
}

// Adds to `sums` the weighted statistics of a receiver's list of ties
// against the sender's two weights of each node h at marks[2 K h + k]
// (x(s, h)) and marks[2 K h + K + k] (x(h, s)) for the K half-lives:
// min(x(s, h), x) adds to `with_out`, min(x(h, s), x) to `with_in`, where
// weights(entry) points to the K weights x of the receiver's tie, or is
// null where the entry adds nothing. A node the sender has no tie with
// (marked[h] zero) adds min(0, x) = 0, and its tie is not read at all: a
// first pass picks, without branches, the entries of marked nodes into
// `picked`, so that the second reads their ties one after the other,
// asking for each ahead(entry) tie_prefetch_distance entries before, and
// calling prepare(h) before the sender's marks of h are read.
template <std::size_t K, class Entry, class Weights, class Ahead, class Prepare>
void sum_marked_weights(const EntrySpan<Entry>& list,
                        const std::uint8_t* marked, const double* marks,
                        std::size_t k_count, TriadColumn with_out,
                        TriadColumn with_in, Weights weights, Ahead ahead,
                        Prepare prepare, std::vector<const Entry*>& picked,
                        double* sums) {
  const std::size_t kc = K != 0 ? K : k_count;
  const std::size_t count = pick_marked(list, marked, picked);
  for (std::size_t i = 0; i < std::min(count, tie_prefetch_distance); ++i) {
    ahead(*picked[i]);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (i + tie_prefetch_distance < count)
      ahead(*picked[i + tie_prefetch_distance]);
    const Entry& e = *picked[i];
    const double* x = weights(e);
    if (x == nullptr) continue;
    prepare(e.node);
    const double* m = marks + 2 * kc * std::size_t{e.node};
    for (std::size_t k = 0; k < kc; ++k) {
      sums[weight_column(k, with_out)] += std::min(m[k], x[k]);
      sums[weight_column(k, with_in)] += std::min(m[kc + k], x[k]);
    }
  }
}

// Bit of a weight reader's marks of a node, beside out_mark and in_mark,
// set once the sender's weights with the node are in its marks.
constexpr std::uint8_t weights_marked = 4;

// The mark of the sender's tie on one side of a node: to it (side 0) or
// from it (side 1).
constexpr std::uint8_t side_mark(std::size_t side) {
  return side == 0 ? out_mark : in_mark;
}

// Full memory and decay, weights: a present tie weighs what its weights
// after its last event before the cut say, for decay brought to the
// point's epoch. The sender's ties are marked without their weights, each
// of which is read only when a receiver's tie first needs it: a sender
// with many ties is scored against receivers that meet few of them. The
// degrees are written to their columns by the build (NodeHistory), not
// read here.
class TieWeightReader {
 public:
  static constexpr bool counts = false;
  static constexpr bool degrees_in_build = true;

  // With `epochs` null the weights are running sums, one a tie.
  TieWeightReader(const TieHistory<TieInfo>& history, const DecayEpochs* epochs)
      : history_(history),
        epochs_(epochs),
        k_count_(history.weight_count()),
        scale_(epochs, k_count_),
        marks_(2 * k_count_ * history.node_count(), 0.0),
        marked_(history.node_count(), 0),
        sender_ties_(2 * std::size_t{history.node_count()}, nullptr),
        value_(k_count_) {}

  void start(const HistoryPoint& point) {
    point_ = point;
    scale_.start(point.epoch, point.time);
  }
  void prefetch(Index v, int stage) const { history_.prefetch_node(v, stage); }
  void prefetch_recency(Index, int) const {}

  void mark(Index s) {
    sender_ = present_ties(history_, s, point_.cut);
    for (const TieKey& e : sender_.out) {
      marked_[e.node] |= out_mark;
      sender_ties_[2 * std::size_t{e.node}] = &e;
    }
    for (const TieKey& e : sender_.in) {
      marked_[e.node] |= in_mark;
      sender_ties_[2 * std::size_t{e.node} + 1] = &e;
    }
    // What the history keeps of the sender's ties beside its lists, which
    // the receivers' ties shared with it read.
    if (sender_.out.first != sender_.out.last) {
      prefetch_lines(
          &history_.out_info(sender_.out.first),
          static_cast<std::size_t>(sender_.out.last - sender_.out.first));
    }
    if (sender_.in.first != sender_.in.last) {
      prefetch_lines(
          &history_.in_info(sender_.in.first),
          static_cast<std::size_t>(sender_.in.last - sender_.in.first));
    }
  }
  void unmark() {
    for (const EntrySpan<TieKey>& list : {sender_.out, sender_.in}) {
      for (const TieKey& e : list) {
        // Only the nodes whose weights were read hold marks to clear.
        if (marked_[e.node] & weights_marked) {
          std::fill_n(marks_.data() + 2 * k_count_ * e.node, 2 * k_count_, 0.0);
        }
        marked_[e.node] = 0;
      }
    }
  }

  // Adds the statistics of receiver r to `row`, which starts at zero.
  void sum(Index r, double* row) {
    // The whole lists: the pass that picks the entries shared with the
    // sender stops at the end of the ties present.
    const EntrySpan<TieKey> out{history_.out_begin(r), history_.out_end(r)};
    const EntrySpan<TieKey> in{history_.in_begin(r), history_.in_end(r)};
    switch (k_count_) {
      case 1: sum_lists<1>(out, in, row); break;
      case 2: sum_lists<2>(out, in, row); break;
      case 3: sum_lists<3>(out, in, row); break;
      case 4: sum_lists<4>(out, in, row); break;
      default: sum_lists<0>(out, in, row); break;
    }
    if (!scale_.decays()) return;
    for (std::size_t k = 0; k < k_count_; ++k) {
      for (const TriadColumn c :
           {osp_column, isp_column, itp_column, otp_column}) {
        double& x = row[weight_column(k, c)];
        x = scale_.at_time(x, k);
      }
    }
  }

  // The weights of the marked sender's tie to r and of r's to the sender.
  void dyad(Index r, double* to, double* from) {
    // Most receivers scored are no partner of the sender: their weights
    // are 0, and their marks, read at random, are not read at all.
    if (marked_[r] == 0) {
      std::fill_n(to, k_count_, 0.0);
      std::fill_n(from, k_count_, 0.0);
      return;
    }
    const Index* search = nullptr;
    mark_weights(r, search);
    const double* m = marks_.data() + 2 * k_count_ * std::size_t{r};
    for (std::size_t k = 0; k < k_count_; ++k) {
      to[k] = scale_.at_time(m[k], k);
      from[k] = scale_.at_time(m[k_count_ + k], k);
    }
  }
  std::uint8_t partner_sides(Index r) const {
    return marked_[r] & (out_mark | in_mark);
  }
  void add_recency(std::uint8_t sides, SenderRecency& recency) const {
    add_sender_latest(history_, sender_.out, sender_.in, point_.cut, sides,
                      recency);
  }

 private:
  // The sums of both lists, kept in registers when K, the half-life count,
  // is known at compile time (0 otherwise).
  template <std::size_t K>
  void sum_lists(const EntrySpan<TieKey>& out, const EntrySpan<TieKey>& in,
                 double* row) {
    constexpr std::size_t held_count = K != 0 ? triad_column_count * K : 1;
    double held[held_count] = {};
    double* sums = K != 0 ? held : row;
    sum_list<K>(out, false, osp_column, itp_column, sums);
    sum_list<K>(in, true, otp_column, isp_column, sums);
    if (K != 0) {
      for (std::size_t i = 0; i < held_count; ++i) row[i] += held[i];
    }
  }

  // Adds to `sums` the statistics of the ties present at the point in a
  // list of the receiver's (its in-list when `in_list`) against the
  // sender's weights of each node h at marks[2 K h + k] (x(s, h)) and
  // marks[2 K h + K + k] (x(h, s)): min(x(s, h), x) adds to `with_out`,
  // min(x(h, s), x) to `with_in`, x the receiver's tie's weight. A node the
  // sender has no tie with adds min(0, x) = 0, and its tie is not read at
  // all: a first pass over the present ties picks, without branches, the
  // entries of marked nodes. Their ties are then read search_batch at a
  // time: the searches among the events of those with events from the cut
  // on, the receiver's and the sender's still to be read, run side by side
  // first, while the weights after the last event of the others are asked
  // for.
  template <std::size_t K>
  void sum_list(const EntrySpan<TieKey>& list, bool in_list,
                TriadColumn with_out, TriadColumn with_in, double* sums) {
    const std::size_t kc = K != 0 ? K : k_count_;
    const std::size_t count = pick_marked(
        list, marked_.data(), picked_,
        [cut = point_.cut](const TieKey& e) { return e.first < cut; });
    double held[K != 0 ? K : 1];
    double* value = K != 0 ? held : value_.data();
    // A batch's searches in the order they are used: for each entry, the
    // receiver's tie, then the sender's to and from the node.
    const TieInfo* searched[3 * search_batch];
    Index places[3 * search_batch];
    // The entries' TieInfo lie apart from the list: a batch's are asked
    // for while the batch before is read.
    const auto ask_for_infos = [&](std::size_t from) {
      const std::size_t to = std::min(count, from + search_batch);
      for (std::size_t i = from; i < to; ++i)
        tazbo::prefetch(&info_of(*picked_[i], in_list));
    };
    ask_for_infos(0);
    for (std::size_t base = 0; base < count; base += search_batch) {
      const std::size_t n = std::min(search_batch, count - base);
      std::size_t searches = 0;
      ask_for_infos(base + search_batch);
      for (std::size_t i = 0; i < n; ++i) {
        const TieKey& e = *picked_[base + i];
        const TieInfo& info = info_of(e, in_list);
        if (info.last >= point_.cut) {
          searched[searches++] = &info;
        } else {
          tazbo::prefetch(finals_of(e, in_list));
        }
        if (marked_[e.node] & weights_marked) continue;
        const std::array<const TieKey*, 2> ties = sender_ties_of(e.node);
        for (std::size_t side = 0; side < 2; ++side) {
          const TieKey* tie = ties[side];
          if (tie == nullptr) continue;
          const TieInfo& tie_info = info_of(*tie, side == 1);
          if (tie_info.last >= point_.cut) {
            searched[searches++] = &tie_info;
          } else {
            tazbo::prefetch(finals_of(*tie, side == 1));
          }
        }
      }
      for (std::size_t j = 0; j < searches; j += search_batch) {
        history_.last_before_each(searched + j,
                                  std::min(search_batch, searches - j),
                                  point_.cut, places + j);
      }
      const Index* place = places;
      for (std::size_t i = 0; i < n; ++i) {
        const TieKey& e = *picked_[base + i];
        const TieInfo& info = info_of(e, in_list);
        const Index receiver_place =
            info.last >= point_.cut ? *place++ : no_index;
        mark_weights(e.node, place);
        read_weights_at<K>(info, finals_of(e, in_list), receiver_place, value);
        const double* m = marks_.data() + 2 * kc * std::size_t{e.node};
        for (std::size_t k = 0; k < kc; ++k) {
          sums[weight_column(k, with_out)] += std::min(m[k], value[k]);
          sums[weight_column(k, with_in)] += std::min(m[kc + k], value[k]);
        }
      }
    }
  }

  // The weights after the last event of the tie of entry e of a node's
  // in-list (in_list) or out-list.
  const double* finals_of(const TieKey& e, bool in_list) const {
    return in_list ? history_.in_finals(&e) : history_.out_finals(&e);
  }
  const TieInfo& info_of(const TieKey& e, bool in_list) const {
    return in_list ? history_.in_info(&e) : history_.out_info(&e);
  }

  // The sender's tie to h and from h, or null where it has none.
  std::array<const TieKey*, 2> sender_ties_of(Index h) const {
    const std::size_t at = 2 * std::size_t{h};
    return {(marked_[h] & out_mark) ? sender_ties_[at] : nullptr,
            (marked_[h] & in_mark) ? sender_ties_[at + 1] : nullptr};
  }

  // Puts the sender's weights with h into marks_, the first time they are
  // needed. The places among their events of the sender's ties with h
  // that have events from the cut on are taken from `places` where given,
  // in the order of sender_ties_of(), and advance it; else searched for.
  void mark_weights(Index h, const Index*& places) {
    if (marked_[h] & weights_marked) return;
    const std::array<const TieKey*, 2> ties = sender_ties_of(h);
    for (std::size_t side = 0; side < 2; ++side) {
      const TieKey* tie = ties[side];
      if (tie == nullptr) continue;
      const TieInfo& info = info_of(*tie, side == 1);
      Index place = no_index;
      if (info.last >= point_.cut) {
        place = places != nullptr ? *places++
                                  : history_.last_before(info, point_.cut);
      }
      read_weights_at<0>(info, finals_of(*tie, side == 1), place,
                         marks_.data() + 2 * k_count_ * h + side * k_count_);
    }
    marked_[h] |= weights_marked;
  }

  // Writes the weights of a present tie at the point, on the scale of the
  // point's epoch, to `value`: those after its last event, beside its
  // entry, when `place` is no_index (the tie has no event since), else
  // those after the event at `place` among its events.
  template <std::size_t K>
  void read_weights_at(const TieInfo& e, const double* finals, Index place,
                       double* value) {
    const double* x = finals;
    Index epoch = e.last_epoch;
    if (place != no_index) {
      x = history_.weights_at(place);
      if (epochs_ != nullptr)
        epoch = epochs_->epoch_of(history_.event_at(place));
    }
    scale_.to_point_epoch<K>(x, epoch, value);
  }

  const TieHistory<TieInfo>& history_;
  const DecayEpochs* epochs_;
  std::size_t k_count_;
  PointScale scale_;
  std::vector<double> marks_;
  // Per node h: whether the sender has a tie to h (out_mark) and from h
  // (in_mark), and whether their weights are in marks_; and those ties.
  std::vector<std::uint8_t> marked_;
  std::vector<const TieKey*> sender_ties_;
  std::vector<const TieKey*> picked_;
  std::vector<double> value_;
  HistoryPoint point_;
  PresentTies<TieKey> sender_{};
};

// The events of a node in a window at the point, in each direction.
struct WindowEvents {
  EntrySpan<WindowEntry> out, in;
};

// Where a worker last found each node's window in its long lists, as
// offsets from the lists' starts. A worker scores its points in sequence
// order, so a busy node's window mostly moves forward by a few entries
// from where it was last found: each bound is searched for from there in
// steps that double in length, O(log d) for a move of d entries, where a
// binary search over the whole list costs O(log n) and misses the cache at
// each of its first steps. Lists shorter than window_cursor_min_entries
// are searched whole. 16 bytes a node.
class WindowCursors {
 public:
  explicit WindowCursors(Index node_count)
      : offsets_(4 * std::size_t{node_count}, 0) {}

  // The events of node v in the window at the point, in each direction.
  WindowEvents find(const WindowHistory& history, Index v,
                    const HistoryPoint& point) {
    Index* at = offsets_.data() + 4 * std::size_t{v};
    return {bounds(history.out_begin(v), history.out_end(v), point, at),
            bounds(history.in_begin(v), history.in_end(v), point, at + 2)};
  }
  // Asks for where node v's lists start and where its windows were last
  // found (stage 0), then, once those have come, for where the searches
  // in its lists start (stage 1); nothing at a later stage.
  void prefetch(const WindowHistory& history, Index v, int stage) const {
    const Index* at = offsets_.data() + 4 * std::size_t{v};
    if (stage == 0) {
      history.prefetch_node(v, 0);
      tazbo::prefetch(at);
    } else if (stage == 1) {
      prefetch_list(history.out_begin(v), history.out_end(v), at);
      prefetch_list(history.in_begin(v), history.in_end(v), at + 2);
    }
  }

 private:
  static auto before(Index event) {
    return [event](const WindowEntry& e) { return e.event < event; };
  }
  static bool is_long(const WindowEntry* begin, const WindowEntry* end) {
    return static_cast<std::size_t>(end - begin) >= window_cursor_min_entries;
  }

  static void prefetch_list(const WindowEntry* begin, const WindowEntry* end,
                            const Index* at) {
    if (is_long(begin, end)) {
      tazbo::prefetch(begin + at[0]);
      tazbo::prefetch(begin + at[1]);
    } else {
      tazbo::prefetch(begin + (end - begin) / 2);
    }
  }

  // The events of a list from event point.from on and before point.cut;
  // in a long list searched for from at[0] and at[1], which they replace.
  static EntrySpan<WindowEntry> bounds(const WindowEntry* begin,
                                       const WindowEntry* end,
                                       const HistoryPoint& point, Index* at) {
    if (!is_long(begin, end)) {
      const WindowEntry* first =
          std::partition_point(begin, end, before(point.from));
      return {first, std::partition_point(first, end, before(point.cut))};
    }
    const WindowEntry* first =
        first_from(begin, end, begin + at[0], point.from);
    const WindowEntry* last =
        first_from(first, end, std::max(first, begin + at[1]), point.cut);
    at[0] = static_cast<Index>(first - begin);
    at[1] = static_cast<Index>(last - begin);
    return {first, last};
  }

  // The first entry of [begin, end) whose event is `event` or later,
  // searched for from `hint`, in [begin, end].
  static const WindowEntry* first_from(const WindowEntry* begin,
                                       const WindowEntry* end,
                                       const WindowEntry* hint, Index event) {
    const auto is_before = before(event);
    // A point before the last one found: the window moved back.
    if (hint > begin && !is_before(hint[-1]))
      return std::partition_point(begin, hint, is_before);
    std::size_t step = 1;
    for (const WindowEntry* low = hint; low < end; step *= 2) {
      const std::size_t room = static_cast<std::size_t>(end - low);
      const WindowEntry* probe = low + std::min(step, room) - 1;
      if (!is_before(*probe))
        return std::partition_point(low, probe, is_before);
      low = probe + 1;
    }
    return end;
  }

  std::vector<Index> offsets_;
};

// Of a node's events in a window, those that are the newest of their tie
// there, one a tie.
inline double newest_count(const EntrySpan<WindowEntry>& events, Index cut) {
  std::size_t count = 0;
  for (const WindowEntry& e : events) count += e.next >= cut;
  return static_cast<double>(count);
}

// Adds to `ranks` each tie of a node's events in a window, at its newest
// event there.
inline void add_newest(const EntrySpan<WindowEntry>& events, Index cut,
                       RecencyRanks& ranks) {
  for (const WindowEntry& e : events) {
    if (e.next >= cut) ranks.add(e.node, e.event);
  }
}

// The exact sum, correctly rounded, of the weights that visit(add) passes
// to add(): in two terms while they hold it exactly, as they nearly always
// do, else by an exact accumulator.
template <class Visit>
double exact_weight_sum(Visit visit) {
  TwoTermSum pair;
  bool exact = true;
  visit([&](double w) {
    if (exact) exact = pair.add(w);
  });
  if (exact) return pair.hi;
  ExactSum sum;
  visit([&](double w) { sum.add(w); });
  return sum.rounded();
}

// A window, counts: a tie is present while it has an event in the window.
// Marking every event of the sender marks each of its ties; a receiver's
// tie is counted at its newest event in the window, the other events of
// the tie read a slot that is never marked.
class WindowCountReader {
 public:
  static constexpr bool counts = true;
  static constexpr bool degrees_in_build = false;

  explicit WindowCountReader(const WindowHistory& history)
      : history_(history),
        cursors_(history.node_count()),
        marks_(history.node_count() + 1) {}

  void start(const HistoryPoint& point) { point_ = point; }
  void prefetch(Index v, int stage) const {
    cursors_.prefetch(history_, v, stage);
  }
  void prefetch_recency(Index, int) const {}
  void mark(Index s) {
    const WindowEvents events = cursors_.find(history_, s, point_);
    marks_.mark(events.out, events.in);
  }
  void unmark() { marks_.unmark(); }
  TriadCounts count(Index r) {
    double out, in;
    return count(r, &out, &in);
  }
  // count(r), and the numbers of r's partners in the window from the same
  // scans.
  TriadCounts count(Index r, double* out, double* in) {
    const WindowEvents events = cursors_.find(history_, r, point_);
    const PresentScan scan_out = scan_newest(events.out);
    const PresentScan scan_in = scan_newest(events.in);
    out[0] = static_cast<double>(scan_out.present);
    in[0] = static_cast<double>(scan_in.present);
    return triad_counts_of(scan_out.marked, scan_in.marked);
  }

  // Whether the marked sender has a tie to r in the window, and r one to
  // the sender.
  void dyad(Index r, double* to, double* from) {
    to[0] = (marks_.data()[r] & out_mark) != 0;
    from[0] = (marks_.data()[r] & in_mark) != 0;
  }
  // The numbers of partners in the window of the marked sender, and of v.
  void sender_degrees(double* out, double* in) const {
    out[0] = newest_count(marks_.out(), point_.cut);
    in[0] = newest_count(marks_.in(), point_.cut);
  }
  void degrees(Index v, double* out, double* in) {
    const WindowEvents events = cursors_.find(history_, v, point_);
    out[0] = newest_count(events.out, point_.cut);
    in[0] = newest_count(events.in, point_.cut);
  }
  std::uint8_t partner_sides(Index r) const {
    return marks_.data()[r] & (out_mark | in_mark);
  }
  void add_recency(std::uint8_t sides, SenderRecency& recency) const {
    if (sides & out_mark) add_newest(marks_.out(), point_.cut, recency.send);
    if (sides & in_mark) add_newest(marks_.in(), point_.cut, recency.receive);
  }

 private:
  // A node's events in the window scanned against the sender's marks at
  // the newest event of each tie there (the others read a slot that is
  // never marked), and how many ties they are.
  PresentScan scan_newest(const EntrySpan<WindowEntry>& events) const {
    const Index cut = point_.cut, unmarked = history_.node_count();
    const std::uint8_t* marks = marks_.data();
    PresentScan scan;
    for (const WindowEntry& e : events) {
      const bool newest = e.next >= cut;
      scan.marked.add(marks[newest ? e.node : unmarked]);
      scan.present += newest;
    }
    return scan;
  }

  const WindowHistory& history_;
  WindowCursors cursors_;
  SenderMarks<WindowEntry> marks_;
  HistoryPoint point_;
};

// A window, weights: a tie weighs the exact sum of its events' weights in
// the window, correctly rounded, read at its newest event in the window as
// the difference of the tie's running sums there and before the window.
class WindowWeightReader {
 public:
  static constexpr bool counts = false;
  static constexpr bool degrees_in_build = false;

  WindowWeightReader(const WindowHistory& history, const EventSequence& events)
      : history_(history),
        events_(events),
        cursors_(history.node_count()),
        marks_(2 * history.node_count(), 0.0),
        marked_(history.node_count(), 0),
        sender_newest_(2 * std::size_t{history.node_count()}, nullptr) {}

  void start(const HistoryPoint& point) { point_ = point; }
  void prefetch(Index v, int stage) const {
    cursors_.prefetch(history_, v, stage);
  }
  void prefetch_recency(Index, int) const {}
  // Marks the sender's ties in the window at their newest events there,
  // without their weights, each of which is read only when a receiver's
  // tie first needs it: a sender with many ties is scored against
  // receivers that meet few of them.
  void mark(Index s) {
    sender_ = cursors_.find(history_, s, point_);
    for (const std::size_t side : {0, 1}) {
      for (const WindowEntry& e : side == 0 ? sender_.out : sender_.in) {
        if (e.next < point_.cut) continue;
        marked_[e.node] |= side_mark(side);
        sender_newest_[2 * std::size_t{e.node} + side] = &e;
      }
    }
  }
  void unmark() {
    for (const EntrySpan<WindowEntry>& list : {sender_.out, sender_.in}) {
      for (const WindowEntry& e : list) {
        marks_[2 * std::size_t{e.node}] = 0;
        marks_[2 * std::size_t{e.node} + 1] = 0;
        marked_[e.node] = 0;
      }
    }
  }
  void sum(Index r, double* row) {
    const WindowEvents events = cursors_.find(history_, r, point_);
    double sums[triad_column_count] = {};
    sum_list(events.out, osp_column, itp_column, sums);
    sum_list(events.in, otp_column, isp_column, sums);
    for (std::size_t c = 0; c < triad_column_count; ++c) row[c] += sums[c];
  }

  // The weights in the window of the marked sender's tie to r and of r's
  // to the sender.
  void dyad(Index r, double* to, double* from) {
    if (marked_[r] == 0) {
      to[0] = from[0] = 0;
      return;
    }
    mark_weights(r);
    to[0] = marks_[2 * std::size_t{r}];
    from[0] = marks_[2 * std::size_t{r} + 1];
  }
  // The total weights in the window of the marked sender's events, and of
  // v's.
  void sender_degrees(double* out, double* in) const {
    out[0] = total_weight(sender_.out);
    in[0] = total_weight(sender_.in);
  }
  void degrees(Index v, double* out, double* in) {
    const WindowEvents events = cursors_.find(history_, v, point_);
    out[0] = total_weight(events.out);
    in[0] = total_weight(events.in);
  }
  std::uint8_t partner_sides(Index r) const {
    return marked_[r] & (out_mark | in_mark);
  }
  void add_recency(std::uint8_t sides, SenderRecency& recency) const {
    if (sides & out_mark) add_newest(sender_.out, point_.cut, recency.send);
    if (sides & in_mark) add_newest(sender_.in, point_.cut, recency.receive);
  }

 private:
  double total_weight(const EntrySpan<WindowEntry>& events) const {
    if (events_.weight == nullptr)
      return static_cast<double>(events.last - events.first);
    return exact_weight_sum([&](auto add) {
      for (const WindowEntry& e : events) add(events_.weight[e.event]);
    });
  }

  // Puts the sender's weights with h into marks_, the first time they are
  // needed.
  void mark_weights(Index h) {
    const std::uint8_t marked = marked_[h];
    if (marked == 0 || (marked & weights_marked)) return;
    for (const std::size_t side : {0, 1}) {
      if (marked & side_mark(side)) {
        const std::size_t at = 2 * std::size_t{h} + side;
        marks_[at] = window_weight(*sender_newest_[at]);
      }
    }
    marked_[h] |= weights_marked;
  }

  void sum_list(const EntrySpan<WindowEntry>& list, TriadColumn with_out,
                TriadColumn with_in, double* sums) {
    sum_marked_weights<1>(
        list, marked_.data(), marks_.data(), 1, with_out, with_in,
        [&](const WindowEntry& e) -> const double* {
          if (e.next < point_.cut) return nullptr;
          weight_ = window_weight(e);
          return &weight_;
        },
        [&](const WindowEntry& e) {
          prefetch_tie(e);
          prefetch_sender_ties(e.node);
        },
        [&](Index h) { mark_weights(h); }, picked_, sums);
  }

  // Asks for the tie events that reading the sender's weights with h
  // starts at, where they are still to be read.
  void prefetch_sender_ties(Index h) const {
    const std::uint8_t marked = marked_[h];
    if (marked & weights_marked) return;
    for (const std::size_t side : {0, 1}) {
      if (marked & side_mark(side))
        prefetch_tie(*sender_newest_[2 * std::size_t{h} + side]);
    }
  }

  // Asks for the tie events that reading the weight of an entry's tie
  // starts at, where the entry is its tie's newest in the window.
  void prefetch_tie(const WindowEntry& e) const {
    if (e.next >= point_.cut)
      tazbo::prefetch(history_.tie_events() + e.tie_place);
  }

  // The weight of the tie of `newest`, its newest event in the window:
  // the exact sum of the weights of its events in the window, read off the
  // tie's running sums, which lie side by side, rather than the events'
  // weights, which do not. A running sum that two doubles no longer held
  // leaves the sum to be taken from the events themselves.
  double window_weight(const WindowEntry& newest) const {
    const WindowTieEvent* last = history_.tie_events() + newest.tie_place;
    const WindowTieEvent* first = first_in_window(last);
    if (!std::isnan(last->sum.lo)) {
      return first->ordinal == 0 ? last->sum.hi
                                 : exact_difference(last->sum, first[-1].sum);
    }
    if (first == last) return events_.weight_of(last->event);
    return exact_weight_sum([&](auto add) {
      for (const WindowTieEvent* x = first; x <= last; ++x)
        add(events_.weight_of(x->event));
    });
  }

  // The first of a tie's events in the window, from `last`, its newest
  // there, back: steps that double in length until one leaves the window
  // or the tie, then a binary search in the last step. Costs O(log m) for
  // m events in the window, 1 step for a tie with one.
  const WindowTieEvent* first_in_window(const WindowTieEvent* last) const {
    const WindowTieEvent* tie_first = last - last->ordinal;
    const WindowTieEvent* inside = last;
    std::size_t step = 1;
    while (inside != tie_first) {
      const std::size_t room = static_cast<std::size_t>(inside - tie_first);
      const WindowTieEvent* probe = room > step ? inside - step : tie_first;
      if (probe->event < point_.from) {
        return std::partition_point(
            probe + 1, inside, [from = point_.from](const WindowTieEvent& x) {
              return x.event < from;
            });
      }
      inside = probe;
      step *= 2;
    }
    return tie_first;
  }

  const WindowHistory& history_;
  const EventSequence& events_;
  WindowCursors cursors_;
  std::vector<double> marks_;
  // Per node h: whether the sender has a tie to h (out_mark) and from h
  // (in_mark) in the window, and whether their weights are in marks_; and
  // those ties' newest events.
  std::vector<std::uint8_t> marked_;
  std::vector<const WindowEntry*> sender_newest_;
  std::vector<const WindowEntry*> picked_;
  double weight_ = 0;
  HistoryPoint point_;
  WindowEvents sender_{};
};

}  // namespace tazbo

#endif
