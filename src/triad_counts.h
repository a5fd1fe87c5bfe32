// Counting, for each event, the third nodes that tie its sender and its
// receiver, given every node's out- and in-neighbour ids.
//
// When every neighbour vector is strictly ascending (sets, as
// build_adjacency writes them) the counts are set-intersection sizes. The two
// counts that meet the receiver's out-set, and the two that meet its in-set,
// each take whichever of three methods is cheapest: the receiver's set looked
// up in a byte array where the sender's sets are marked; the sender's sets
// looked up in the receiver's bitset; or, for two nodes with very many
// neighbours, bitsets intersected word by word. Events are handled grouped by
// sender, so each sender is marked once per group. Otherwise every count is a
// merge walk over the two vectors as they stand.
#ifndef TAZBO_TRIAD_COUNTS_H
#define TAZBO_TRIAD_COUNTS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "memory_hints.h"
#include "neighbour_sets.h"
#include "node_numbering.h"
#include "parallel_work.h"
#include "triads.h"
#include "tuning.h"
#include "work_poll.h"

namespace tazbo {

// Walks two id vectors in step, as a merge of two ascending sequences would,
// and counts the steps at which both hold the same id. For ascending,
// repeat-free vectors that is the size of their intersection; otherwise it is
// whatever the walk meets.
inline std::int32_t merge_count(IdSpan a, IdSpan b) {
  std::size_t i = 0, j = 0, common = 0;
  while (i < a.size && j < b.size) {
    const std::int32_t x = a.data[i];
    const std::int32_t y = b.data[j];
    i += x <= y;
    j += y <= x;
    common += x == y;
  }
  return static_cast<std::int32_t>(common);
}

// Bits set in a word, by the usual parallel sums; portable code cannot assume
// a popcount instruction, and the library call is slower than this.
inline int popcount64(std::uint64_t word) {
  word -= (word >> 1) & 0x5555555555555555u;
  word = (word & 0x3333333333333333u) + ((word >> 2) & 0x3333333333333333u);
  word = (word + (word >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<int>((word * 0x0101010101010101u) >> 56);
}

class TriadCounter {
 public:
  // Takes the sets and releases `neighbours` once it has read them. `poll`
  // is called now and then (see work_poll.h), with no work done.
  template <class Poll = NoPoll>
  explicit TriadCounter(KeyedNeighbours&& neighbours, Poll&& poll = Poll())
      : TriadCounter(neighbours, survey_sets(neighbours, poll)) {
    poll(0, 1);
  }

  // Fills the event_count x 4 column-major matrix `counts` with OSP, ISP,
  // ITP and OTP. Events at or past receiver_count have the NA receiver.
  // Reports the events counted to `poll`. With more than one thread the
  // events are counted in batches on worker threads (see parallel_work.h);
  // the counts are the same for every number of threads.
  template <class Poll = NoPoll>
  void count(const std::int32_t* sender, std::size_t event_count,
             const std::int32_t* receiver, std::size_t receiver_count,
             std::int32_t* counts, Poll&& poll = Poll(),
             unsigned threads = 1) const {
    const EventList events{sender, event_count, receiver, receiver_count};
    const CountColumns columns(counts, event_count);
    const std::size_t batch = batch_size(event_count, threads);
    const std::size_t tasks = (event_count + batch - 1) / batch;
    if (!sets_) {
      run_tasks(
          tasks, threads, event_count,
          [&](std::size_t task, unsigned, auto& task_poll) {
            return count_walks(events, task * batch, batch, columns, task_poll);
          },
          poll);
      return;
    }
    std::vector<BatchScratch> scratch;
    scratch.reserve(std::max(1u, threads));
    for (unsigned w = 0; w < std::max(1u, threads) && w < tasks; ++w) {
      scratch.emplace_back(*this, std::min(batch, event_count));
    }
    run_tasks(
        tasks, threads, event_count,
        [&](std::size_t task, unsigned worker, auto& task_poll) {
          return count_batch(events, task * batch, batch, columns,
                             scratch[worker], task_poll);
        },
        poll);
  }

 private:
  static constexpr std::uint32_t no_number = NodeNumbering::none;
  static constexpr std::int32_t no_hub = -1;

  // Index of a set element into the marks and bitsets: its id less the
  // smallest id where sets are read in place, else its node number.
  struct SlotOf {
    std::uint32_t bias;
    std::uint32_t operator()(std::int32_t element) const {
      return static_cast<std::uint32_t>(element) - bias;
    }
  };

  // Whether every neighbour vector is a strictly ascending set, the range of
  // the ids that must be numbered, and whether a set holds NA.
  struct SetSurvey {
    bool sets = true;
    bool na_in_sets = false;
    IdRange range;
  };

  // A node's two sets, packed into half a cache line.
  struct Node {
    const std::int32_t* out_data = nullptr;
    const std::int32_t* in_data = nullptr;
    std::uint32_t out_size = 0, in_size = 0;
    std::int32_t hub = no_hub;

    IdSpan out() const { return {out_data, out_size}; }
    IdSpan in() const { return {in_data, in_size}; }
    void set_out(IdSpan s) {
      out_data = s.data;
      out_size = static_cast<std::uint32_t>(s.size);
    }
    void set_in(IdSpan s) {
      in_data = s.data;
      in_size = static_cast<std::uint32_t>(s.size);
    }
  };

  // The events of one batch grouped by sender: for the j-th event in
  // sender order, its position in the batch, its sender's and its
  // receiver's node numbers.
  struct SenderGroups {
    explicit SenderGroups(std::size_t batch, std::size_t node_count)
        : sender_number(batch),
          receiver_number(batch),
          order(batch),
          sorted_sender(batch),
          sorted_receiver(batch),
          group_start(node_count + 2) {}
    std::vector<std::uint32_t> sender_number, receiver_number, order,
        sorted_sender, sorted_receiver;
    std::vector<std::uint32_t> group_start;
  };

  // A byte per node number: bit 0 set on the out-neighbours of the sender
  // marked last, bit 1 on its in-neighbours.
  class SenderMarks {
   public:
    explicit SenderMarks(const TriadCounter& counter)
        : counter_(counter), marks_(counter.domain_, 0) {}

    const std::uint8_t* of(std::uint32_t s_number) {
      if (marked_ != s_number) {
        if (marked_ != no_number) unmark(counter_.nodes_[marked_]);
        mark(counter_.nodes_[s_number]);
        marked_ = s_number;
      }
      return marks_.data();
    }

   private:
    void mark(const Node& node) {
      set_marks(node.out(), out_mark, counter_.slot_of(), marks_.data());
      set_marks(node.in(), in_mark, counter_.slot_of(), marks_.data());
    }
    void unmark(const Node& node) {
      clear_marks(node.out(), counter_.slot_of(), marks_.data());
      clear_marks(node.in(), counter_.slot_of(), marks_.data());
    }

    const TriadCounter& counter_;
    std::vector<std::uint8_t> marks_;
    std::uint32_t marked_ = no_number;
  };

  // The events to count; receivers at or past receiver_count are NA.
  struct EventList {
    const std::int32_t* sender;
    std::size_t count;
    const std::int32_t* receiver;
    std::size_t receiver_count;
  };

  // What counting one batch of events needs of its own.
  struct BatchScratch {
    BatchScratch(const TriadCounter& counter, std::size_t batch)
        : marks(counter), groups(batch, counter.nodes_.size()) {}
    SenderMarks marks;
    SenderGroups groups;
  };

  // Events grouped at a time: a batch of max_event_batch events keeps the
  // grouping's scratch small; with threads, batches are smaller so that
  // every thread gets several, though not so small that resetting the
  // per-node group counts outweighs the batch's work.
  std::size_t batch_size(std::size_t event_count, unsigned threads) const {
    if (threads <= 1) {
      return std::max<std::size_t>(1, std::min(event_count, max_event_batch));
    }
    const std::size_t shared = event_count / (4 * std::size_t{threads});
    const std::size_t floor =
        std::max<std::size_t>(min_threaded_batch, nodes_.size() / 4);
    return std::min(max_event_batch, std::max(shared, floor));
  }

  TriadCounter(KeyedNeighbours& neighbours, const SetSurvey& survey)
      : sets_(survey.sets),
        numbering_(survey.range, neighbours.key_ids.size(), 4) {
    numbering_.reserve(neighbours.key_ids.size());
    for (const std::int32_t id : neighbours.key_ids) numbering_.add(id);
    // Sets are looked up through node numbers; unless they hold the NA id
    // they are read in place when numbers are offsets, else copied as
    // numbers.
    const bool in_place =
        !sets_ || (numbering_.is_direct() && !survey.na_in_sets);
    bias_ =
        sets_ && in_place ? static_cast<std::uint32_t>(survey.range.lo) : 0u;
    const std::size_t entry_count = attach_sets(neighbours);
    if (sets_ && !in_place) renumber_sets(entry_count);
    domain_ = numbering_.size();
    if (sets_) build_bitsets();
  }

  // Checks whether every vector is a strictly ascending set, and finds the
  // range of the keys and, for sets, of their elements. A vector that is no
  // set ends the check: only keys are numbered then.
  template <class Poll>
  static SetSurvey survey_sets(const KeyedNeighbours& neighbours, Poll& poll) {
    SetSurvey survey;
    const std::size_t key_count = neighbours.key_ids.size();
    for (std::size_t k = 0; k < key_count && survey.sets; ++k) {
      if (k % poll_chunk == 0) poll(0, 1);
      if (k + set_prefetch_distance < key_count) {
        prefetch_span(neighbours.out[k + set_prefetch_distance]);
        prefetch_span(neighbours.in[k + set_prefetch_distance]);
      }
      for (const IdSpan s : {neighbours.out[k], neighbours.in[k]}) {
        survey.sets = survey.sets && strictly_ascending(s);
        if (s.size > 0) {
          // Ascending: the ends bound the range. NA can only come first, and
          // then the smallest other id is the second.
          const bool starts_with_na = s.data[0] == na_id;
          survey.range.add(s.data[starts_with_na && s.size > 1 ? 1 : 0]);
          survey.range.add(s.data[s.size - 1]);
          survey.na_in_sets = survey.na_in_sets || starts_with_na;
        }
      }
    }
    if (!survey.sets) survey.range = IdRange();
    survey.range.add(neighbours.key_ids.data(), key_count);
    return survey;
  }

  // Gives each numbered key the sets of its last position (a repeated key's
  // later vectors replace the earlier ones), then releases `neighbours`.
  // Returns how many set entries the nodes hold.
  std::size_t attach_sets(KeyedNeighbours& neighbours) {
    std::vector<std::int32_t> position_of;
    for (std::size_t k = 0; k < neighbours.key_ids.size(); ++k) {
      const std::uint32_t number = numbering_.find(neighbours.key_ids[k]);
      if (number >= position_of.size()) position_of.resize(number + 1, -1);
      position_of[number] = static_cast<std::int32_t>(k);
    }
    nodes_.resize(std::max<std::size_t>(position_of.size(), 1));
    std::size_t entry_count = 0;
    for (std::size_t number = 0; number < position_of.size(); ++number) {
      const std::int32_t k = position_of[number];
      if (k < 0) continue;
      Node& node = nodes_[number];
      node.set_out(neighbours.out[k]);
      node.set_in(neighbours.in[k]);
      entry_count += degree(node);
    }
    release(position_of);
    release(neighbours.key_ids);
    release(neighbours.out);
    release(neighbours.in);
    return entry_count;
  }

  // Copies every set as the node numbers of its ids, so that marks and
  // bitsets are indexed by number.
  void renumber_sets(std::size_t entry_count) {
    // Reserved in full, so the copies never move while the sets point at
    // them.
    renumbered_.reserve(entry_count);
    for (Node& node : nodes_) {
      node.set_out(renumber(node.out()));
      node.set_in(renumber(node.in()));
    }
  }

  IdSpan renumber(IdSpan s) {
    const std::size_t begin = renumbered_.size();
    for (std::size_t i = 0; i < s.size; ++i) {
      if (i + lookup_prefetch_distance < s.size) {
        numbering_.prefetch(s.data[i + lookup_prefetch_distance]);
      }
      renumbered_.push_back(
          static_cast<std::int32_t>(numbering_.add(s.data[i])));
    }
    return {renumbered_.data() + begin, s.size};
  }

  // The node numbers of ids[0], ..., ids[count - 1] in `numbers`, their
  // hash slots asked for ahead when the numbers come from a hash map.
  void find_numbers(const std::int32_t* ids, std::size_t count,
                    std::uint32_t* numbers) const {
    for (std::size_t i = 0; i < count; ++i) {
      if (i + lookup_prefetch_distance < count) {
        numbering_.prefetch(ids[i + lookup_prefetch_distance]);
      }
      numbers[i] = numbering_.find(ids[i]);
    }
  }

  // The receiver of event e: NA at or past the end of `receiver`.
  static std::int32_t receiver_id(const std::int32_t* receiver,
                                  std::size_t receiver_count, std::size_t e) {
    return e < receiver_count ? receiver[e] : na_id;
  }

  const Node& node_at(std::uint32_t number) const {
    return number < nodes_.size() ? nodes_[number] : empty_node_;
  }

  SlotOf slot_of() const { return {bias_}; }
  std::uint32_t slot(std::int32_t element) const { return slot_of()(element); }

  static std::size_t degree(const Node& node) {
    return std::size_t{node.out_size} + node.in_size;
  }

  // Nodes with many more neighbours than the average get a bitset per
  // direction, within a memory budget of a quarter of the sets' own size
  // (plus a little), most neighbours first: events toward them then cost as
  // much as the other node's sets, however large theirs.
  void build_bitsets() {
    const std::vector<std::uint32_t> hubs = choose_hubs();
    bits_.assign(hubs.size() * 2 * words_, 0);
    for (std::size_t h = 0; h < hubs.size(); ++h) {
      Node& node = nodes_[hubs[h]];
      node.hub = static_cast<std::int32_t>(h);
      std::uint64_t* bits = bits_.data() + h * 2 * words_;
      set_bits(node.out(), bits);
      set_bits(node.in(), bits + words_);
    }
  }

  std::vector<std::uint32_t> choose_hubs() {
    std::size_t entry_count = 0, nodes_with_sets = 0;
    for (const Node& node : nodes_) {
      entry_count += degree(node);
      nodes_with_sets += degree(node) > 0;
    }
    const std::size_t hub_degree = std::max<std::size_t>(
        min_hub_degree,
        hub_factor * entry_count / std::max<std::size_t>(nodes_with_sets, 1));
    words_ = (static_cast<std::size_t>(domain_) + 63) / 64;
    const std::size_t bytes_per_hub = 2 * words_ * sizeof(std::uint64_t);
    const std::size_t budget = hub_memory_base + entry_count;
    std::vector<std::uint32_t> hubs;
    for (std::uint32_t number = 0; number < nodes_.size(); ++number) {
      if (degree(nodes_[number]) >= hub_degree) hubs.push_back(number);
    }
    std::sort(hubs.begin(), hubs.end(), [&](std::uint32_t a, std::uint32_t b) {
      return degree(nodes_[a]) > degree(nodes_[b]);
    });
    hubs.resize(std::min(hubs.size(), budget / bytes_per_hub));
    return hubs;
  }

  void set_bits(IdSpan s, std::uint64_t* bits) const {
    for (std::size_t i = 0; i < s.size; ++i) {
      const std::uint32_t at = slot(s.data[i]);
      bits[at >> 6] |= std::uint64_t{1} << (at & 63);
    }
  }
  const std::uint64_t* out_bits(const Node& node) const {
    return bits_.data() + static_cast<std::size_t>(node.hub) * 2 * words_;
  }
  const std::uint64_t* in_bits(const Node& node) const {
    return out_bits(node) + words_;
  }

  static bool test_bit(const std::uint64_t* bits, std::uint32_t at) {
    return (bits[at >> 6] >> (at & 63)) & 1u;
  }

  // The sender's sets looked up in one bitset of the receiver.
  MarkedCounts scan_bits(const Node& s,
                         const std::uint64_t* receiver_bits) const {
    const IdSpan out = s.out(), in = s.in();
    MarkedCounts counts;
    for (std::size_t i = 0; i < out.size; ++i) {
      counts.of_out += test_bit(receiver_bits, slot(out.data[i]));
    }
    for (std::size_t i = 0; i < in.size; ++i) {
      counts.of_in += test_bit(receiver_bits, slot(in.data[i]));
    }
    return counts;
  }

  // The sender's bitsets intersected with one bitset of the receiver.
  MarkedCounts intersect_bits(const Node& s,
                              const std::uint64_t* receiver_bits) const {
    const std::uint64_t *s_out = out_bits(s), *s_in = in_bits(s);
    MarkedCounts counts;
    for (std::size_t w = 0; w < words_; ++w) {
      counts.of_out += popcount64(s_out[w] & receiver_bits[w]);
      counts.of_in += popcount64(s_in[w] & receiver_bits[w]);
    }
    return counts;
  }

  // Groups the events first, ..., first + size - 1 by sender (a counting
  // sort, stable), senders without neighbours last, and returns how many
  // events have a sender with neighbours.
  std::size_t group_by_sender(const std::int32_t* sender,
                              const std::int32_t* receiver,
                              std::size_t receiver_count, std::size_t first,
                              std::size_t size, SenderGroups& groups) const {
    const std::size_t node_count = nodes_.size();
    std::vector<std::uint32_t>& start = groups.group_start;
    std::fill(start.begin(), start.end(), 0);
    std::uint32_t* senders = groups.sender_number.data();
    std::uint32_t* receivers = groups.receiver_number.data();
    find_numbers(sender + first, size, senders);
    // Receivers past the end of `receiver` are NA.
    const std::size_t present =
        std::min(size, receiver_count > first ? receiver_count - first : 0);
    find_numbers(receiver + first, present, receivers);
    std::fill(receivers + present, receivers + size, numbering_.find(na_id));
    for (std::size_t i = 0; i < size; ++i) {
      if (i + lookup_prefetch_distance < size &&
          senders[i + lookup_prefetch_distance] < node_count) {
        prefetch(&nodes_[senders[i + lookup_prefetch_distance]]);
      }
      std::uint32_t& number = senders[i];
      if (number >= node_count || degree(nodes_[number]) == 0) {
        number = static_cast<std::uint32_t>(node_count);
      }
      ++start[number + 1];
    }
    for (std::size_t g = 1; g < start.size(); ++g) start[g] += start[g - 1];
    const std::size_t counted = start[node_count];
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint32_t at = start[senders[i]]++;
      groups.order[at] = static_cast<std::uint32_t>(i);
      groups.sorted_sender[at] = senders[i];
      groups.sorted_receiver[at] = receivers[i];
    }
    return counted;
  }

  // Counts the first `counted` events of a batch in sender order. The nodes
  // of an event are asked for event_prefetch_distance events early and their
  // sets half as early, so that the memory reads overlap.
  template <class Poll>
  void count_grouped(const SenderGroups& groups, std::size_t counted,
                     std::size_t first, SenderMarks& marks,
                     const CountColumns& columns, std::size_t event_count,
                     Poll& poll) const {
    constexpr std::size_t ahead = event_prefetch_distance;
    for (std::size_t j = 0; j < counted; ++j) {
      if (j % poll_chunk == 0) poll(j, event_count);
      if (j + ahead < counted) {
        prefetch(&nodes_[groups.sorted_sender[j + ahead]]);
        prefetch(&node_at(groups.sorted_receiver[j + ahead]));
      }
      if (j + ahead / 2 < counted) {
        const Node& next_s = nodes_[groups.sorted_sender[j + ahead / 2]];
        prefetch_span(next_s.out());
        prefetch_span(next_s.in());
        const Node& next_r = node_at(groups.sorted_receiver[j + ahead / 2]);
        prefetch_span(next_r.out());
        prefetch_span(next_r.in());
      }
      const TriadCounts c = count_event(
          groups.sorted_sender[j], node_at(groups.sorted_receiver[j]), marks);
      columns.set(first + groups.order[j], c);
    }
  }

  // OSP and ITP meet the receiver's out-set, ISP and OTP its in-set.
  TriadCounts count_event(std::uint32_t s_number, const Node& r,
                          SenderMarks& marks) const {
    const Node& s = nodes_[s_number];
    const bool r_hub = r.hub != no_hub;
    return triad_counts_of(
        count_half(s, s_number, r.out(), r_hub ? out_bits(r) : nullptr, marks),
        count_half(s, s_number, r.in(), r_hub ? in_bits(r) : nullptr, marks));
  }

  // The sender's two sets against one set of the receiver, by the cheapest
  // way: scanning the receiver's set against the sender's marks, scanning the
  // sender's sets against the receiver's bitset (`receiver_bits`, null when
  // the receiver has none), or intersecting bitsets word by word.
  MarkedCounts count_half(const Node& s, std::uint32_t s_number,
                          IdSpan receiver_set,
                          const std::uint64_t* receiver_bits,
                          SenderMarks& marks) const {
    const std::size_t by_marks = receiver_set.size;
    if (by_marks == 0) return MarkedCounts();
    const std::size_t by_bits = receiver_bits ? degree(s) : SIZE_MAX;
    const std::size_t by_words =
        receiver_bits && s.hub != no_hub ? 4 * words_ : SIZE_MAX;
    if (by_marks <= by_bits && by_marks <= by_words) {
      return scan_marked(receiver_set, slot_of(), marks.of(s_number));
    }
    return by_bits <= by_words ? scan_bits(s, receiver_bits)
                               : intersect_bits(s, receiver_bits);
  }

  // Counts the events first, ..., first + batch - 1 (fewer at the end);
  // returns how many it counted.
  template <class Poll>
  std::size_t count_batch(const EventList& events, std::size_t first,
                          std::size_t batch, const CountColumns& columns,
                          BatchScratch& scratch, Poll& poll) const {
    const std::size_t size = std::min(batch, events.count - first);
    const std::size_t counted =
        group_by_sender(events.sender, events.receiver, events.receiver_count,
                        first, size, scratch.groups);
    for (std::size_t j = counted; j < size; ++j) {
      columns.set(first + scratch.groups.order[j], TriadCounts());
    }
    count_grouped(scratch.groups, counted, first, scratch.marks, columns,
                  events.count, poll);
    return size;
  }

  // Counts events like count_batch() does, each by merge walks over its
  // vectors as they stand.
  template <class Poll>
  std::size_t count_walks(const EventList& events, std::size_t first,
                          std::size_t batch, const CountColumns& columns,
                          Poll& poll) const {
    const std::size_t last = std::min(events.count, first + batch);
    for (std::size_t e = first; e < last; ++e) {
      if ((e - first) % poll_chunk == 0) poll(e - first, events.count);
      const Node& s = node_at(numbering_.find(events.sender[e]));
      const Node& r = node_at(numbering_.find(
          receiver_id(events.receiver, events.receiver_count, e)));
      columns.set(e,
                  {merge_count(s.out(), r.out()), merge_count(s.in(), r.in()),
                   merge_count(s.in(), r.out()), merge_count(s.out(), r.in())});
    }
    return last - first;
  }

  bool sets_;
  NodeNumbering numbering_;
  std::uint32_t domain_ = 0;
  std::uint32_t bias_ = 0;
  std::vector<std::int32_t> renumbered_;
  std::vector<Node> nodes_;
  Node empty_node_;
  std::size_t words_ = 0;
  std::vector<std::uint64_t> bits_;
};

}  // namespace tazbo

#endif
