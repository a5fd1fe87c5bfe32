// Drawing the controls of scored events: for each event, `controls` distinct
// dyads of its risk set, every ordered set of them equally likely, written
// with the event's own dyad into the rows of a candidate table. R-free: the
// caller passes the source of random bits (R's generator, in
// control_draws.cpp) and the poll that checks for interrupts and reports
// progress.
//
// The risk set of an event is numbered from 0 in a fixed order, and its
// controls are the first `controls` places of a partial Fisher-Yates
// shuffle of those numbers: draw i (from 0) takes j = i + index(n - i),
// uniform from i to n - 1, and swaps places i and j, the control being the
// number then at place i. Each draw is uniform over the numbers not yet
// drawn, so every ordered set has the same chance, and an event takes
// exactly `controls` indices however close that is to the risk set's size.
// Only the places moved are stored: in an array when the risk set holds at
// most about twice `controls` numbers, in a small hash table otherwise.
// Both give the same draws.
#ifndef TAZBO_CONTROL_DRAWS_H
#define TAZBO_CONTROL_DRAWS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "machine_memory.h"
#include "node_numbering.h"
#include "work_poll.h"

namespace tazbo {

// sample = "receiver": other receivers for the event's sender; "dyad": other
// dyads of two distinct actors.
enum class RiskSet { receiver, dyad };

// The most actors whose dyads are numbered exactly in a double,
// m(m - 1) <= 2^52, as the R function documents.
constexpr std::uint64_t max_dyad_actors = 67108864;

// The sequence's ids, the events to score and the actors to draw from.
struct DrawInput {
  const std::int32_t* sender;
  const std::int32_t* receiver;
  std::size_t event_count;
  // Positions (from 1) of the scored events, in the order they are drawn.
  const std::int32_t* scored;
  std::size_t scored_count;
  // Distinct ids, when given; otherwise every id of the sequence.
  bool actors_given;
  const std::int32_t* actors;
  std::size_t actor_count;
};

// The columns of the candidate table, (controls + 1) rows per event: the
// event, the dyad, and whether it is the event's own (1) or a control (0).
struct CandidateColumns {
  std::int32_t* event;
  std::int32_t* sender;
  std::int32_t* receiver;
  std::int32_t* observed;
};

// A whole number uniform from 0 to n - 1, for 1 <= n <= 2^52, made of
// groups of 16 random bits from `bits` (each from 0 to 65535, as R's own
// index draws take them from its generator): v is the fewest groups that
// reach n, read most significant first as a number of B = 16, 32, 48 or 64
// bits; the index is floor(v n / 2^B), and v is drawn again when
// (v n) mod 2^B < 2^B mod n (Lemire's method), which leaves every index
// exactly the same chance. Most draws take one group and no division.
template <class Bits16>
class UniformIndex {
 public:
  explicit UniformIndex(Bits16& bits) : bits_(bits) {}

  std::uint64_t operator()(std::uint64_t n) {
    if (n <= std::uint64_t{1} << 16) return draw<1>(n);
    if (n <= std::uint64_t{1} << 32) return draw<2>(n);
    if (n <= std::uint64_t{1} << 48) return draw<3>(n);
    return draw<4>(n);
  }

 private:
  template <unsigned groups>
  std::uint64_t draw(std::uint64_t n) {
    constexpr unsigned width = 16 * groups;
    for (;;) {
      std::uint64_t v = 0;
      for (unsigned g = 0; g < groups; ++g) v = (v << 16) | bits_();
      std::uint64_t index, rest;
      split_product<width>(v, n, index, rest);
      // 2^B mod n is below n, so a larger remainder needs no division.
      if (rest >= n || rest >= power_mod<width>(n)) return index;
    }
  }

  // v n = index 2^B + rest, with rest < 2^B.
  template <unsigned width>
  static void split_product(std::uint64_t v, std::uint64_t n,
                            std::uint64_t& index, std::uint64_t& rest) {
    if constexpr (width <= 32) {
      const std::uint64_t product = v * n;
      index = product >> width;
      rest = product & ((std::uint64_t{1} << width) - 1);
    } else {
      const std::uint64_t mask = 0xFFFFFFFFu;
      const std::uint64_t low = (v & mask) * (n & mask);
      const std::uint64_t cross1 = (v >> 32) * (n & mask);
      const std::uint64_t cross2 = (v & mask) * (n >> 32);
      const std::uint64_t middle =
          (low >> 32) + (cross1 & mask) + (cross2 & mask);
      const std::uint64_t high = (v >> 32) * (n >> 32) + (cross1 >> 32) +
                                 (cross2 >> 32) + (middle >> 32);
      const std::uint64_t bottom = (middle << 32) | (low & mask);
      if constexpr (width == 64) {
        index = high;
        rest = bottom;
      } else {
        index = (high << (64 - width)) | (bottom >> width);
        rest = bottom & ((std::uint64_t{1} << width) - 1);
      }
    }
  }

  template <unsigned width>
  static std::uint64_t power_mod(std::uint64_t n) {
    if constexpr (width == 64) {
      return (0 - n) % n;
    } else {
      return (std::uint64_t{1} << width) % n;
    }
  }

  Bits16& bits_;
};

// The actors, sorted with NA last, and the place (from 0) of an id among
// them: read from a table over the ids' range when the range is compact,
// found by binary search otherwise.
class ActorPlaces {
 public:
  static constexpr std::uint32_t none = UINT32_MAX;

  // Every distinct id of a[0..n) and b[0..n).
  static ActorPlaces of_sequence(const std::int32_t* a, const std::int32_t* b,
                                 std::size_t n) {
    ActorPlaces actors;
    IdRange range;
    range.add(a, n);
    range.add(b, n);
    if (compact(range, 2 * n)) {
      actors.mark_present(range, a, b, n);
    } else {
      actors.ids_.assign(a, a + n);
      actors.ids_.insert(actors.ids_.end(), b, b + n);
      actors.sort_ids();
      actors.ids_.erase(std::unique(actors.ids_.begin(), actors.ids_.end()),
                        actors.ids_.end());
      actors.index(range);
    }
    return actors;
  }

  // The ids[0..n), which must be distinct.
  static ActorPlaces of_ids(const std::int32_t* ids, std::size_t n) {
    ActorPlaces actors;
    actors.ids_.assign(ids, ids + n);
    actors.sort_ids();
    if (std::adjacent_find(actors.ids_.begin(), actors.ids_.end()) !=
        actors.ids_.end()) {
      throw std::invalid_argument("`actors` must hold distinct ids.");
    }
    IdRange range;
    range.add(ids, n);
    actors.index(range);
    return actors;
  }

  std::size_t count() const { return ids_.size(); }
  const std::int32_t* ids() const { return ids_.data(); }

  std::uint32_t place(std::int32_t id) const {
    if (id == na_id) return has_na_ ? std::uint32_t(ids_.size() - 1) : none;
    if (!table_.empty()) {
      const std::uint32_t offset =
          static_cast<std::uint32_t>(id) - static_cast<std::uint32_t>(lo_);
      return offset < table_.size() ? table_[offset] : none;
    }
    const auto end = ids_.end() - has_na_;
    const auto at = std::lower_bound(ids_.begin(), end, id);
    return at != end && *at == id ? std::uint32_t(at - ids_.begin()) : none;
  }

 private:
  // A table of the range costs at most a few words per id.
  static bool compact(const IdRange& range, std::size_t ids) {
    return range.width() <= 2 * std::uint64_t{ids} + (std::uint64_t{1} << 16);
  }

  // NA, the smallest int32, sorts first: it is moved to the end.
  void sort_ids() {
    std::sort(ids_.begin(), ids_.end());
    has_na_ = !ids_.empty() && ids_.front() == na_id;
    if (has_na_) std::rotate(ids_.begin(), ids_.begin() + 1, ids_.end());
  }

  void index(const IdRange& range) {
    if (!compact(range, ids_.size()) || range.empty()) return;
    lo_ = range.lo;
    table_.assign(range.width(), none);
    for (std::size_t p = 0; p + has_na_ < ids_.size(); ++p) {
      table_[std::uint32_t(ids_[p]) - std::uint32_t(lo_)] = std::uint32_t(p);
    }
  }

  // The ids of a compact range, marked in the table and then numbered in
  // ascending order.
  void mark_present(const IdRange& range, const std::int32_t* a,
                    const std::int32_t* b, std::size_t n) {
    lo_ = range.lo;
    table_.assign(range.empty() ? 0 : range.width(), none);
    for (const std::int32_t* ids : {a, b}) {
      for (std::size_t e = 0; e < n; ++e) {
        if (ids[e] == na_id) {
          has_na_ = true;
        } else {
          table_[std::uint32_t(ids[e]) - std::uint32_t(lo_)] = 0;
        }
      }
    }
    for (std::size_t offset = 0; offset < table_.size(); ++offset) {
      if (table_[offset] == none) continue;
      table_[offset] = std::uint32_t(ids_.size());
      ids_.push_back(std::int32_t(std::uint32_t(lo_) + std::uint32_t(offset)));
    }
    if (has_na_) ids_.push_back(na_id);
  }

  std::vector<std::int32_t> ids_;
  std::vector<std::uint32_t> table_;
  std::int32_t lo_ = 0;
  bool has_na_ = false;
};

// What check_control_draws() found and the draws need: the rows of the
// table, the actors, the places of each scored event's sender and receiver
// among them, and the scratch of the shuffles (array places, hash slots; 0
// when none).
struct DrawPlan {
  std::size_t rows = 0;
  ActorPlaces actors;
  std::vector<std::uint32_t> from, to;
  std::uint64_t dense_places = 0;
  std::size_t hash_slots = 0;
};

namespace detail {

// The risk set of one event under sample = "receiver": the actors other
// than the sender and the receiver, in order. `low` and `high` are the
// places of those two left out, the lower first, or the number of actors.
class ReceiverRisk {
 public:
  ReceiverRisk(const ActorPlaces& actors, std::uint32_t from, std::uint32_t to)
      : ids_(actors.ids()) {
    const std::uint64_t past = actors.count();
    std::uint64_t a = from == ActorPlaces::none ? past : from;
    std::uint64_t b = to == ActorPlaces::none || to == from ? past : to;
    if (b < a) std::swap(a, b);
    low_ = a;
    high_ = b;
    size_ = past - (a < past) - (b < past);
  }

  std::uint64_t size() const { return size_; }

  // The receiver of dyad `number`; the sender is the event's.
  std::int32_t receiver(std::uint64_t number) const {
    std::uint64_t place = number + (number >= low_);
    place += place >= high_;
    return ids_[place];
  }

 private:
  const std::int32_t* ids_;
  std::uint64_t low_, high_, size_;
};

// The risk set of one event under sample = "dyad": dyad number d of m
// actors is (a, b) with a the actor at place d / (m - 1) and b the one at
// d % (m - 1), moved past a; the event's own dyad, when it is one of them,
// is left out.
class DyadRisk {
 public:
  DyadRisk(const ActorPlaces& actors, std::uint32_t from, std::uint32_t to)
      : ids_(actors.ids()), others_(actors.count() - 1) {
    const std::uint64_t m = actors.count();
    size_ = m * others_;
    own_ = UINT64_MAX;
    if (from != ActorPlaces::none && to != ActorPlaces::none && from != to) {
      own_ = std::uint64_t{from} * others_ + to - (to > from);
      --size_;
    }
  }

  std::uint64_t size() const { return size_; }

  void write(std::uint64_t number, std::int32_t* sender,
             std::int32_t* receiver) const {
    const std::uint64_t dyad = number + (number >= own_);
    const std::uint64_t first = dyad / others_;
    std::uint64_t second = dyad - first * others_;
    second += second >= first;
    *sender = ids_[first];
    *receiver = ids_[second];
  }

 private:
  const std::int32_t* ids_;
  std::uint64_t others_, size_, own_;
};

template <RiskSet risk>
using RiskOf =
    std::conditional_t<risk == RiskSet::receiver, ReceiverRisk, DyadRisk>;

// The places of a shuffle of 0, ..., n - 1 with n at most the array's
// size, all stored. take(i, j) gives the number at place j and puts the one
// at place i there (place i is not read again).
class DensePlaces {
 public:
  explicit DensePlaces(std::uint64_t size) : value_(size) {}

  void start(std::uint64_t n) {
    for (std::uint64_t p = 0; p < n; ++p) value_[p] = p;
  }
  std::uint64_t take(std::uint64_t i, std::uint64_t j) {
    const std::uint64_t number = value_[j];
    value_[j] = value_[i];
    return number;
  }

 private:
  std::vector<std::uint64_t> value_;
};

// The places of a shuffle of many more numbers than it draws: the first
// `draws` places, which every draw reads, in an array, and of the others
// those moved, in an open-addressing table of `slots` (a power of two of
// at least 16 and at least twice `draws`: each draw moves one); a place not
// in it holds its own number. take() as for DensePlaces.
class SparsePlaces {
 public:
  SparsePlaces(std::size_t draws, std::size_t slots)
      : low_(draws),
        slot_(slots, Slot{empty, 0}),
        shift_(64 - bit_width(slots)) {
    used_.reserve(draws);
  }

  void start(std::uint64_t) {
    for (std::size_t p = 0; p < low_.size(); ++p) low_[p] = p;
    for (const std::size_t slot : used_) slot_[slot].key = empty;
    used_.clear();
  }
  std::uint64_t take(std::uint64_t i, std::uint64_t j) {
    const std::uint64_t moved = low_[i];
    if (j < low_.size()) {
      const std::uint64_t number = low_[j];
      low_[j] = moved;
      return number;
    }
    std::size_t at = home(j);
    while (slot_[at].key != j && slot_[at].key != empty) at = next(at);
    Slot& slot = slot_[at];
    if (slot.key == empty) {
      slot = Slot{j, moved};
      used_.push_back(at);
      return j;
    }
    const std::uint64_t number = slot.value;
    slot.value = moved;
    return number;
  }

 private:
  struct Slot {
    std::uint64_t key, value;
  };
  static constexpr std::uint64_t empty = UINT64_MAX;

  static unsigned bit_width(std::size_t slots) {
    unsigned bits = 0;
    while ((std::size_t{1} << bits) < slots) ++bits;
    return bits;
  }
  std::size_t home(std::uint64_t place) const {
    return static_cast<std::size_t>((place * 0x9E3779B97F4A7C15u) >> shift_);
  }
  std::size_t next(std::size_t slot) const {
    return (slot + 1) & (slot_.size() - 1);
  }

  std::vector<std::uint64_t> low_;
  std::vector<Slot> slot_;
  std::vector<std::size_t> used_;
  unsigned shift_;
};

// Whether an event's shuffle of `size` numbers keeps its places in an array.
inline bool dense_shuffle(std::uint64_t size, std::size_t controls) {
  return size / 2 <= controls;
}

// Numbers a shuffle draws before their dyads are written: the writes then
// read the actors for many dyads at once.
constexpr std::size_t draw_block = 1024;

[[noreturn]] inline void throw_small_risk_set(std::size_t controls,
                                              std::int32_t event,
                                              std::uint64_t size,
                                              RiskSet risk) {
  const char* what = risk == RiskSet::receiver ? "receiver" : "dyad";
  char has[96];
  if (size == 0) {
    std::snprintf(has, sizeof has, "no possible %ss", what);
  } else {
    std::snprintf(has, sizeof has, "only %llu possible %s%s",
                  static_cast<unsigned long long>(size), what,
                  size == 1 ? "" : "s");
  }
  char message[192];
  std::snprintf(message, sizeof message,
                "`controls` is %llu, but event %d has %s.",
                static_cast<unsigned long long>(controls), event, has);
  throw std::invalid_argument(message);
}

inline void check_scored(const DrawInput& input) {
  for (std::size_t e = 0; e < input.scored_count; ++e) {
    const std::int32_t position = input.scored[e];
    if (position >= 1 && std::size_t(position) <= input.event_count) continue;
    throw std::invalid_argument(
        "`event` must hold positions from 1 to " +
        std::to_string(input.event_count) + "; element " +
        std::to_string(e + 1) + " is " +
        (position == na_id ? std::string("NA") : std::to_string(position)) +
        ".");
  }
}

// The places of the scored events' senders and receivers, each risk set
// checked against `controls`, and the scratch of the shuffles.
template <RiskSet risk>
void plan_shuffles(const DrawInput& input, std::size_t controls,
                   DrawPlan& plan) {
  const std::size_t count = input.scored_count;
  plan.from.resize(count);
  plan.to.resize(count);
  bool sparse = false;
  for (std::size_t e = 0; e < count; ++e) {
    const std::size_t event = std::size_t(input.scored[e]) - 1;
    plan.from[e] = plan.actors.place(input.sender[event]);
    plan.to[e] = plan.actors.place(input.receiver[event]);
    const std::uint64_t size =
        RiskOf<risk>(plan.actors, plan.from[e], plan.to[e]).size();
    if (size < controls) {
      throw_small_risk_set(controls, input.scored[e], size, risk);
    }
    if (!dense_shuffle(size, controls)) {
      sparse = true;
    } else if (size > plan.dense_places) {
      plan.dense_places = size;
    }
  }
  if (sparse) {
    plan.hash_slots = 16;
    while (plan.hash_slots < 2 * controls) plan.hash_slots *= 2;
  }
}

}  // namespace detail

// The plan of the draws, after checking that the scored positions lie in
// the sequence, that the actors are distinct (and, for dyads, at most
// max_dyad_actors), that every risk set holds at least `controls` dyads,
// and that the table and the scratch fit; throws otherwise, before the
// table is allocated.
inline DrawPlan check_control_draws(const DrawInput& input,
                                    std::size_t controls, RiskSet risk) {
  detail::check_scored(input);
  DrawPlan plan;
  const double rows = (double(controls) + 1) * double(input.scored_count);
  if (rows > INT32_MAX) {
    throw std::length_error("`controls` is " + std::to_string(controls) +
                            ", so the table would take more than 2147483647 "
                            "rows.");
  }
  plan.rows = static_cast<std::size_t>(rows);
  if (controls == 0) return plan;
  plan.actors = input.actors_given
                    ? ActorPlaces::of_ids(input.actors, input.actor_count)
                    : ActorPlaces::of_sequence(input.sender, input.receiver,
                                               input.event_count);
  if (risk == RiskSet::dyad && plan.actors.count() > max_dyad_actors) {
    throw std::invalid_argument(
        "`sample = \"dyad\"` can draw from at most 67108864 actors, not " +
        std::to_string(plan.actors.count()) + ".");
  }
  if (risk == RiskSet::receiver) {
    detail::plan_shuffles<RiskSet::receiver>(input, controls, plan);
  } else {
    detail::plan_shuffles<RiskSet::dyad>(input, controls, plan);
  }
  const double block = double(std::min(controls, detail::draw_block));
  const double sparse_draws = plan.hash_slots == 0 ? 0 : double(controls);
  check_fits_in_memory(8.0 * double(plan.dense_places) +
                           16.0 * double(plan.hash_slots) +
                           16.0 * sparse_draws + 8.0 * block,
                       "Drawing the controls");
  return plan;
}

namespace detail {

// The shuffle of one event's risk set, drawn a block of numbers at a time.
template <class Index>
class Shuffle {
 public:
  Shuffle(const DrawPlan& plan, std::size_t controls, Index& index)
      : dense_(plan.dense_places),
        sparse_(plan.hash_slots == 0 ? 0 : controls,
                plan.hash_slots == 0 ? 16 : plan.hash_slots),
        controls_(controls),
        index_(index) {}

  // Starts the shuffle of n numbers.
  void start(std::uint64_t n) {
    n_ = n;
    is_dense_ = dense_shuffle(n, controls_);
    if (is_dense_) {
      dense_.start(n);
    } else {
      sparse_.start(n);
    }
  }

  // Draws i = first, ..., first + count - 1 into numbers[0..count).
  void draw(std::uint64_t first, std::size_t count, std::uint64_t* numbers) {
    if (is_dense_) {
      draw_with(dense_, first, count, numbers);
    } else {
      draw_with(sparse_, first, count, numbers);
    }
  }

 private:
  template <class Places>
  void draw_with(Places& places, std::uint64_t first, std::size_t count,
                 std::uint64_t* numbers) {
    for (std::size_t c = 0; c < count; ++c) {
      const std::uint64_t i = first + c;
      const std::uint64_t j = i + index_(n_ - i);
      numbers[c] = places.take(i, j);
    }
  }

  DensePlaces dense_;
  SparsePlaces sparse_;
  std::size_t controls_;
  Index& index_;
  std::uint64_t n_ = 0;
  bool is_dense_ = false;
};

// Writes the rows of every event: its own dyad, then its controls. `index`
// is called as index(n), n >= 1, for a uniform whole number from 0 to
// n - 1; `poll` after every poll_chunk rows or so, with the rows written
// and in all.
template <RiskSet risk, class Index, class Poll>
void draw_rows(const DrawInput& input, std::size_t controls,
               const DrawPlan& plan, const CandidateColumns& table,
               Index& index, Poll& poll) {
  Shuffle<Index> shuffle(plan, controls, index);
  std::vector<std::uint64_t> numbers(std::min(controls, draw_block));
  std::size_t row = 0, since_poll = 0;
  auto wrote = [&](std::size_t rows) {
    since_poll += rows;
    if (since_poll < poll_chunk) return;
    since_poll = 0;
    poll(row, plan.rows);
  };
  for (std::size_t e = 0; e < input.scored_count; ++e) {
    const std::int32_t event = input.scored[e];
    const std::int32_t sender = input.sender[event - 1];
    table.event[row] = event;
    table.sender[row] = sender;
    table.receiver[row] = input.receiver[event - 1];
    table.observed[row] = 1;
    ++row;
    wrote(1);
    if (controls == 0) continue;
    const RiskOf<risk> risk_set(plan.actors, plan.from[e], plan.to[e]);
    shuffle.start(risk_set.size());
    for (std::size_t first = 0; first < controls; first += draw_block) {
      const std::size_t count = std::min(draw_block, controls - first);
      shuffle.draw(first, count, numbers.data());
      for (std::size_t c = 0; c < count; ++c, ++row) {
        table.event[row] = event;
        table.observed[row] = 0;
        if constexpr (risk == RiskSet::receiver) {
          table.sender[row] = sender;
          table.receiver[row] = risk_set.receiver(numbers[c]);
        } else {
          risk_set.write(numbers[c], table.sender + row, table.receiver + row);
        }
      }
      wrote(count);
    }
  }
}

}  // namespace detail

// Fills `table` (plan.rows rows) for the input under the plan that
// check_control_draws() made of the same arguments, drawing with `index`
// and polling with `poll` as detail::draw_rows() says.
template <class Index, class Poll>
void draw_controls(const DrawInput& input, std::size_t controls, RiskSet risk,
                   const DrawPlan& plan, const CandidateColumns& table,
                   Index& index, Poll& poll) {
  if (risk == RiskSet::receiver) {
    detail::draw_rows<RiskSet::receiver>(input, controls, plan, table, index,
                                         poll);
  } else {
    detail::draw_rows<RiskSet::dyad>(input, controls, plan, table, index, poll);
  }
}

}  // namespace tazbo

#endif
