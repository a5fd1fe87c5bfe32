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
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "id_table.h"
#include "memory_hints.h"

namespace tazbo {

// A neighbour vector as a range of ids.
struct IdSpan {
  const std::int32_t* data;
  std::size_t size;
};

// The neighbour vectors of the adjacency structure, by key position.
struct KeyedNeighbours {
  std::vector<std::int32_t> key_ids;
  std::vector<IdSpan> out, in;
};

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

inline bool strictly_ascending(IdSpan s) {
  for (std::size_t i = 1; i < s.size; ++i) {
    if (s.data[i - 1] >= s.data[i]) return false;
  }
  return true;
}

// Both ends of a set: short sets, the common case, lie on one or two lines.
inline void prefetch_span(IdSpan s) {
  if (s.size > 0) {
    prefetch(s.data);
    prefetch(s.data + s.size - 1);
  }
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
  // Takes the sets and releases `neighbours` once it has read them.
  explicit TriadCounter(KeyedNeighbours&& neighbours) {
    const std::size_t key_count = neighbours.key_ids.size();
    sets_ = true;
    IdRange range;
    range.add(neighbours.key_ids.data(), key_count);
    bool na_in_data = false;
    for (std::size_t k = 0; k < key_count && sets_; ++k) {
      if (k + prefetch_ahead < key_count) {
        prefetch_span(neighbours.out[k + prefetch_ahead]);
        prefetch_span(neighbours.in[k + prefetch_ahead]);
      }
      for (const IdSpan s : {neighbours.out[k], neighbours.in[k]}) {
        sets_ = sets_ && strictly_ascending(s);
        if (s.size > 0) {
          // Ascending: the ends bound the range. NA can only come first, and
          // then the smallest other id is the second.
          const bool starts_with_na = s.data[0] == na_id;
          range.add(s.data[starts_with_na && s.size > 1 ? 1 : 0]);
          range.add(s.data[s.size - 1]);
          na_in_data = na_in_data || starts_with_na;
        }
      }
    }
    if (!sets_) {
      range = IdRange();
      range.add(neighbours.key_ids.data(), key_count);
    }

    // Node numbers: the offset from the smallest id where ids are dense
    // enough, with NA after the largest; otherwise numbers handed out by a
    // hash map. Marks and bitsets are indexed by these numbers.
    // Numbers, NA's included, must fit in 32 bits.
    direct_ = range.width() <= 4 * std::uint64_t{key_count} + (1u << 16) &&
              range.width() < (std::uint64_t{1} << 31);
    lo_ = range.lo;
    if (direct_) {
      domain_ = static_cast<std::uint32_t>(range.width()) + 1;
      na_number_ = domain_ - 1;
    } else {
      numbers_.reserve(key_count);
      for (const std::int32_t id : neighbours.key_ids) number_or_add(id);
    }

    // Repeated keys: the later position replaces the earlier one.
    std::vector<std::int32_t> position_of;
    for (std::size_t k = 0; k < key_count; ++k) {
      const std::uint32_t number = node_number(neighbours.key_ids[k]);
      if (number >= position_of.size()) position_of.resize(number + 1, -1);
      position_of[number] = static_cast<std::int32_t>(k);
    }

    // Sets are looked up through node numbers; unless they hold the NA id
    // they are read in place when numbers are offsets, else copied as numbers.
    const bool in_place = !sets_ || (direct_ && !na_in_data);
    bias_ = sets_ && in_place ? static_cast<std::uint32_t>(lo_) : 0u;
    nodes_.resize(std::max<std::size_t>(position_of.size(), 1));
    std::size_t surviving_entries = 0;
    for (std::size_t number = 0; number < position_of.size(); ++number) {
      const std::int32_t k = position_of[number];
      if (k < 0) continue;
      Node& node = nodes_[number];
      node.set_out(neighbours.out[k]);
      node.set_in(neighbours.in[k]);
      surviving_entries += degree(node);
    }
    release(position_of);
    release(neighbours.key_ids);
    release(neighbours.out);
    release(neighbours.in);
    if (sets_ && !in_place) {
      // Reserved in full, so the copies never move while the sets point at
      // them.
      renumbered_.reserve(surviving_entries);
      for (Node& node : nodes_) {
        node.set_out(renumber(node.out()));
        node.set_in(renumber(node.in()));
      }
    }
    if (!direct_) domain_ = static_cast<std::uint32_t>(numbers_.size());
    if (sets_) build_bitsets();
  }

  // Fills the event_count x 4 column-major matrix `counts` with OSP, ISP,
  // ITP and OTP. Events at or past receiver_count have the NA receiver.
  void count(const std::int32_t* sender, std::size_t event_count,
             const std::int32_t* receiver, std::size_t receiver_count,
             std::int32_t* counts) const {
    if (sets_) {
      count_sets(sender, event_count, receiver, receiver_count, counts);
    } else {
      count_walks(sender, event_count, receiver, receiver_count, counts);
    }
  }

 private:
  static constexpr std::uint32_t no_number =
      std::numeric_limits<std::uint32_t>::max();
  static constexpr std::int32_t no_hub = -1;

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

  // Per-event counts, in column order.
  struct Counts {
    std::int32_t osp = 0, isp = 0, itp = 0, otp = 0;
  };

  // The four columns of the event_count x 4 column-major count matrix.
  class CountColumns {
   public:
    CountColumns(std::int32_t* counts, std::size_t event_count)
        : counts_(counts), rows_(event_count) {}
    void set(std::size_t e, Counts c) const {
      counts_[e] = c.osp;
      counts_[e + rows_] = c.isp;
      counts_[e + 2 * rows_] = c.itp;
      counts_[e + 3 * rows_] = c.otp;
    }

   private:
    std::int32_t* counts_;
    std::size_t rows_;
  };

  std::uint32_t node_number(std::int32_t id) const {
    if (direct_) {
      if (id == na_id) return na_number_;
      const std::uint32_t offset =
          static_cast<std::uint32_t>(id) - static_cast<std::uint32_t>(lo_);
      return offset < na_number_ ? offset : no_number;
    }
    const auto it = numbers_.find(id);
    return it == numbers_.end() ? no_number : it->second;
  }

  std::uint32_t number_or_add(std::int32_t id) {
    if (direct_) return node_number(id);
    if (numbers_.size() >= no_number - 1) {
      throw std::length_error("More than 4294967294 distinct node ids.");
    }
    return numbers_.try_emplace(id, static_cast<std::uint32_t>(numbers_.size()))
        .first->second;
  }

  // Appends the node numbers of a set's ids to the copies and returns them.
  IdSpan renumber(IdSpan s) {
    const std::size_t begin = renumbered_.size();
    for (std::size_t i = 0; i < s.size; ++i) {
      renumbered_.push_back(
          static_cast<std::int32_t>(number_or_add(s.data[i])));
    }
    return {renumbered_.data() + begin, s.size};
  }

  // The receiver of event e: NA at or past the end of `receiver`.
  static std::int32_t receiver_id(const std::int32_t* receiver,
                                  std::size_t receiver_count, std::size_t e) {
    return e < receiver_count ? receiver[e] : na_id;
  }

  const Node& node_at(std::uint32_t number) const {
    return number < nodes_.size() ? nodes_[number] : empty_node_;
  }

  // Index of a set element into the marks and bitsets.
  std::uint32_t slot(std::int32_t element) const {
    return static_cast<std::uint32_t>(element) - bias_;
  }

  // Nodes with many more neighbours than the average get a bitset per
  // direction, within a memory budget of a quarter of the sets' own size
  // (plus a little), most neighbours first: events toward them then cost as
  // much as the other node's sets, however large theirs.
  void build_bitsets() {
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
    const std::size_t budget = (std::size_t{4} << 20) + entry_count;
    std::vector<std::uint32_t> hubs;
    for (std::uint32_t number = 0; number < nodes_.size(); ++number) {
      if (degree(nodes_[number]) >= hub_degree) hubs.push_back(number);
    }
    std::sort(hubs.begin(), hubs.end(), [&](std::uint32_t a, std::uint32_t b) {
      return degree(nodes_[a]) > degree(nodes_[b]);
    });
    hubs.resize(std::min(hubs.size(), budget / bytes_per_hub));
    bits_.assign(hubs.size() * 2 * words_, 0);
    for (std::size_t h = 0; h < hubs.size(); ++h) {
      Node& node = nodes_[hubs[h]];
      node.hub = static_cast<std::int32_t>(h);
      std::uint64_t* bits = bits_.data() + h * 2 * words_;
      set_bits(node.out(), bits);
      set_bits(node.in(), bits + words_);
    }
  }

  static std::size_t degree(const Node& node) {
    return std::size_t{node.out_size} + node.in_size;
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

  void mark(const Node& node, std::uint8_t* marks) const {
    const IdSpan out = node.out(), in = node.in();
    for (std::size_t i = 0; i < out.size; ++i) marks[slot(out.data[i])] |= 1;
    for (std::size_t i = 0; i < in.size; ++i) marks[slot(in.data[i])] |= 2;
  }
  void unmark(const Node& node, std::uint8_t* marks) const {
    const IdSpan out = node.out(), in = node.in();
    for (std::size_t i = 0; i < out.size; ++i) marks[slot(out.data[i])] = 0;
    for (std::size_t i = 0; i < in.size; ++i) marks[slot(in.data[i])] = 0;
  }

  // Two counts of the sender's out-set and in-set against one set of the
  // receiver.
  struct Pair {
    std::int32_t with_out = 0, with_in = 0;
  };

  // One set of the receiver looked up in the sender's marks.
  static Pair scan_marked(IdSpan receiver_set, const std::uint8_t* marks,
                          std::uint32_t bias) {
    std::int32_t with_out = 0, with_in = 0;
    for (std::size_t i = 0; i < receiver_set.size; ++i) {
      const std::uint8_t m =
          marks[static_cast<std::uint32_t>(receiver_set.data[i]) - bias];
      with_out += m & 1;
      with_in += m >> 1;
    }
    return {with_out, with_in};
  }

  // The sender's sets looked up in one bitset of the receiver.
  Pair scan_bits(const Node& s, const std::uint64_t* receiver_bits) const {
    const IdSpan out = s.out(), in = s.in();
    std::int32_t with_out = 0, with_in = 0;
    for (std::size_t i = 0; i < out.size; ++i) {
      with_out += test_bit(receiver_bits, slot(out.data[i]));
    }
    for (std::size_t i = 0; i < in.size; ++i) {
      with_in += test_bit(receiver_bits, slot(in.data[i]));
    }
    return {with_out, with_in};
  }

  // The sender's bitsets intersected with one bitset of the receiver.
  Pair intersect_bits(const Node& s, const std::uint64_t* receiver_bits) const {
    const std::uint64_t *s_out = out_bits(s), *s_in = in_bits(s);
    std::int32_t with_out = 0, with_in = 0;
    for (std::size_t w = 0; w < words_; ++w) {
      with_out += popcount64(s_out[w] & receiver_bits[w]);
      with_in += popcount64(s_in[w] & receiver_bits[w]);
    }
    return {with_out, with_in};
  }

  void count_sets(const std::int32_t* sender, std::size_t event_count,
                  const std::int32_t* receiver, std::size_t receiver_count,
                  std::int32_t* counts) const {
    const CountColumns columns(counts, event_count);

    std::vector<std::uint8_t> marks(domain_, 0);
    const std::size_t node_count = nodes_.size();
    const std::size_t window = std::min<std::size_t>(event_count, event_window);
    // Per window: the sender of each event, then, in sender order, each
    // event's position, sender and receiver.
    std::vector<std::uint32_t> sender_number(window), order(window),
        sorted_sender(window), sorted_receiver(window);
    std::vector<std::uint32_t> group_start(node_count + 2);

    for (std::size_t first = 0; first < event_count; first += window) {
      const std::size_t size = std::min(window, event_count - first);
      // Group the window's events by sender (a counting sort, stable);
      // senders without neighbours go last.
      std::fill(group_start.begin(), group_start.end(), 0);
      for (std::size_t i = 0; i < size; ++i) {
        std::uint32_t number = node_number(sender[first + i]);
        if (number >= node_count || degree(nodes_[number]) == 0) {
          number = static_cast<std::uint32_t>(node_count);
        }
        sender_number[i] = number;
        ++group_start[number + 1];
      }
      for (std::size_t g = 1; g < group_start.size(); ++g) {
        group_start[g] += group_start[g - 1];
      }
      const std::size_t counted = group_start[node_count];
      for (std::size_t i = 0; i < size; ++i) {
        const std::uint32_t at = group_start[sender_number[i]]++;
        order[at] = static_cast<std::uint32_t>(i);
        sorted_sender[at] = sender_number[i];
        sorted_receiver[at] =
            node_number(receiver_id(receiver, receiver_count, first + i));
      }
      for (std::size_t j = counted; j < size; ++j) {
        columns.set(first + order[j], Counts());
      }

      // The nodes of an event are fetched `ahead` events early and their
      // sets half as early, so that the memory reads overlap.
      constexpr std::size_t ahead = 64;
      std::uint32_t marked = no_number;
      for (std::size_t j = 0; j < counted; ++j) {
        if (j + ahead < counted) {
          prefetch(&nodes_[sorted_sender[j + ahead]]);
          prefetch(&node_at(sorted_receiver[j + ahead]));
        }
        if (j + ahead / 2 < counted) {
          const Node& next_s = nodes_[sorted_sender[j + ahead / 2]];
          prefetch_span(next_s.out());
          prefetch_span(next_s.in());
          const Node& next_r = node_at(sorted_receiver[j + ahead / 2]);
          prefetch_span(next_r.out());
          prefetch_span(next_r.in());
        }
        const std::uint32_t s_number = sorted_sender[j];
        const Node& s = nodes_[s_number];
        const Node& r = node_at(sorted_receiver[j]);

        // OSP and ITP meet the receiver's out-set, ISP and OTP its in-set;
        // each half takes its cheapest way: scanning the receiver's set
        // against the sender's marks, scanning the sender's sets against the
        // receiver's bitset, or intersecting bitsets word by word.
        const bool r_hub = r.hub != no_hub;
        const std::size_t by_bits = r_hub ? degree(s) : SIZE_MAX;
        const std::size_t by_words =
            r_hub && s.hub != no_hub ? 4 * words_ : SIZE_MAX;
        auto half = [&](IdSpan receiver_set, const std::uint64_t* bits) {
          const std::size_t by_marks = receiver_set.size;
          if (by_marks == 0) return Pair();
          if (by_marks <= by_bits && by_marks <= by_words) {
            if (marked != s_number) {
              if (marked != no_number) unmark(nodes_[marked], marks.data());
              mark(s, marks.data());
              marked = s_number;
            }
            return scan_marked(receiver_set, marks.data(), bias_);
          }
          return by_bits <= by_words ? scan_bits(s, bits)
                                     : intersect_bits(s, bits);
        };
        const Pair with_r_out = half(r.out(), r_hub ? out_bits(r) : nullptr);
        const Pair with_r_in = half(r.in(), r_hub ? in_bits(r) : nullptr);
        const Counts c{with_r_out.with_out, with_r_in.with_in,
                       with_r_out.with_in, with_r_in.with_out};
        columns.set(first + order[j], c);
      }
      if (marked != no_number) unmark(nodes_[marked], marks.data());
    }
  }

  void count_walks(const std::int32_t* sender, std::size_t event_count,
                   const std::int32_t* receiver, std::size_t receiver_count,
                   std::int32_t* counts) const {
    const CountColumns columns(counts, event_count);
    for (std::size_t e = 0; e < event_count; ++e) {
      const Node& s = node_at(node_number(sender[e]));
      const Node& r =
          node_at(node_number(receiver_id(receiver, receiver_count, e)));
      columns.set(e,
                  {merge_count(s.out(), r.out()), merge_count(s.in(), r.in()),
                   merge_count(s.in(), r.out()), merge_count(s.out(), r.in())});
    }
  }

  // A node may get bitsets when it has at least this many neighbours in all,
  // and this many times the average.
  static constexpr std::size_t min_hub_degree = 128;
  static constexpr std::size_t hub_factor = 8;
  // How many nodes ahead the pass over all sets asks for their data.
  static constexpr std::size_t prefetch_ahead = 8;
  // Events grouped at a time: bounds the scratch memory of the grouping.
  static constexpr std::size_t event_window = std::size_t{1} << 18;

  bool sets_ = true;
  bool direct_ = true;
  std::int32_t lo_ = 0;
  std::uint32_t domain_ = 0;
  std::uint32_t na_number_ = 0;
  std::uint32_t bias_ = 0;
  boost::unordered_flat_map<std::int32_t, std::uint32_t> numbers_;
  std::vector<std::int32_t> renumbered_;
  std::vector<Node> nodes_;
  Node empty_node_;
  std::size_t words_ = 0;
  std::vector<std::uint64_t> bits_;
};

}  // namespace tazbo

#endif
