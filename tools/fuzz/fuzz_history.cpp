// libFuzzer harness of the event-history engine (event_history.h) and the
// exact sums its windows rely on (exact_sum.h). Each input is checked four
// ways; a mismatch prints what differs and aborts, which libFuzzer reports
// as a crash:
//  - TwoTermSum and ExactSum against an exact fixed-point sum;
//  - score_history() against a reference that follows the definitions of
//    the statistics literally, on a short event sequence;
//  - score_history() against itself: candidates in another order, only the
//    candidates of a range of events, a second run and (in long runs)
//    several threads must give the same bits, as the package promises;
//  - check_history_input() refusing a broken copy of the input.
//
// Input, read front to back (reads past the end give zero bytes):
//   flags (1): memory (bits 0-1), weighted statistic (bit 2), weights given
//     (bit 3), candidates sorted by event (bit 4), each event's candidates
//     also scored alone (bit 5)
//   id base (1), then 12 bytes each drawing an id of the pool
//   time base (1), time unit (1), window (1), half-life count and choices
//   event count (1), then per event sender, receiver, time step and weight
//   candidate count (1), then per candidate its event, sender and receiver
//   a seed for the permuted order (4), chunk cuts: a count (1) and positions
//   what to break in the copy given to check_history_input (2)
//   sum terms: a count (1), then each term's kind and bytes
// When the bytes add up to a multiple of 256, the events and candidates are
// also repeated into a run long enough for chunks, threads and calls of the
// progress callback within a chunk (see check_long_run).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "byte_reader.h"
#include "event_history.h"
#include "exact_sum.h"

namespace {

using tazbo::Memory;
using tazbo::Statistic;
using IdVector = std::vector<std::int32_t>;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

void print_current_history();

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_history mismatch: %s\n", what);
  print_current_history();
  std::abort();
}

void expect(bool ok, const char* what) {
  if (!ok) fail(what);
}


// A copy in a heap block of exactly its size, so that the sanitizer catches
// any access past its end.
template <class T>
std::unique_ptr<T[]> exact_copy(const std::vector<T>& v) {
  std::unique_ptr<T[]> copy(new T[v.size()]);
  std::copy(v.begin(), v.end(), copy.get());
  return copy;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Zeros of either sign are one value; otherwise the same bits.
bool same_value(double a, double b) {
  return (a == 0 && b == 0) || same_bits(a, b);
}

// Exact sums.

// The exact sum of doubles as a fixed-point number in units of 2^-1074, the
// smallest subnormal, in two's complement over enough 64-bit words for any
// sum below 2^1100: no rounding ever happens, whatever the magnitudes.
class FixedPointSum {
 public:
  void add(double x) {
    if (x == 0) return;
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(x), &exponent);
    std::uint64_t mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    int shift = exponent - 53 + 1074;  // the mantissa's last bit
    // A subnormal has no bits below 2^-1074: those shifted out are zero.
    for (; shift < 0; ++shift) mantissa >>= 1;
    const std::size_t w = static_cast<std::size_t>(shift) / 64;
    const int b = shift % 64;
    accumulate(w, mantissa << b, b == 0 ? 0 : mantissa >> (64 - b), x < 0);
  }

  bool operator==(const FixedPointSum& o) const { return words_ == o.words_; }

  // The sum rounded to nearest, ties to even.
  double rounded() const {
    Words magnitude = words_;
    const bool negative = words_.back() >> 63;
    if (negative) negate(magnitude);
    int top = -1;
    for (std::size_t w = word_count; w-- > 0;) {
      if (magnitude[w] != 0) {
        top = static_cast<int>(64 * w) + 63 - __builtin_clzll(magnitude[w]);
        break;
      }
    }
    if (top < 0) return 0;
    double value = 0;
    if (top <= 52) {
      // Below 2^-1021: a multiple of 2^-1074 that a double holds exactly.
      value = std::ldexp(static_cast<double>(magnitude[0]), -1074);
    } else {
      const int low = top - 52;  // the last bit a double keeps
      std::uint64_t mantissa = bits(magnitude, low);
      const bool half = bit(magnitude, low - 1);
      const bool below_half = any_below(magnitude, low - 1);
      if (half && (below_half || (mantissa & 1))) ++mantissa;
      value = std::ldexp(static_cast<double>(mantissa), low - 1074);
    }
    return negative ? -value : value;
  }

 private:
  static constexpr std::size_t word_count = 36;
  using Words = std::vector<std::uint64_t>;

  // Adds or subtracts (high, low) * 2^(64 w).
  void accumulate(std::size_t w, std::uint64_t low, std::uint64_t high,
                  bool subtract) {
    unsigned carry = 0;
    for (std::size_t i = w; i < word_count; ++i) {
      const std::uint64_t part = i == w ? low : i == w + 1 ? high : 0;
      if (i > w + 1 && carry == 0) break;
      const unsigned __int128 word = words_[i];
      const unsigned __int128 result =
          subtract ? word - part - carry : word + part + carry;
      words_[i] = static_cast<std::uint64_t>(result);
      carry = static_cast<std::uint64_t>(result >> 64) != 0;
    }
  }
  static void negate(Words& v) {
    unsigned carry = 1;
    for (std::uint64_t& word : v) {
      const unsigned __int128 result =
          static_cast<unsigned __int128>(~word) + carry;
      word = static_cast<std::uint64_t>(result);
      carry = static_cast<unsigned>(result >> 64);
    }
  }
  static bool bit(const Words& v, int at) { return v[at / 64] >> (at % 64) & 1; }
  // The 53 bits from bit `at` up.
  static std::uint64_t bits(const Words& v, int at) {
    const std::size_t w = static_cast<std::size_t>(at) / 64;
    const int b = at % 64;
    std::uint64_t value = v[w] >> b;
    if (b != 0 && w + 1 < v.size()) value |= v[w + 1] << (64 - b);
    return value & ((std::uint64_t{1} << 53) - 1);
  }
  static bool any_below(const Words& v, int at) {
    const std::size_t w = static_cast<std::size_t>(at) / 64;
    for (std::size_t i = 0; i < w; ++i) {
      if (v[i] != 0) return true;
    }
    const int b = at % 64;
    return b != 0 && (v[w] & ((std::uint64_t{1} << b) - 1)) != 0;
  }

  Words words_ = Words(word_count, 0);
};

// Positive finite weights of very different magnitudes, subnormal and near
// the top of the range included; a factor varies their last bits. Forty of
// the largest still add up to a finite number.
double weight_from(std::uint8_t byte) {
  static constexpr double magnitudes[] = {
      1,      2,       0.5,     3,    0.1, 1e-300, 1e300,  1e-10,
      1e10,   5e-324,  DBL_MIN, 1e150, 1e-150, 7,   0x1p-30, 1 + DBL_EPSILON};
  static constexpr double factors[] = {1, 1.5, 1.0 / 3, 0.9999999999999999};
  const double magnitude = magnitudes[byte % 16];
  const double w = magnitude * factors[(byte >> 4) % 4];
  return w > 0 && std::isfinite(w) ? w : magnitude;
}

// A term of a sum: a double of any magnitude up to 2^1011 with a mantissa
// of one, all, few or arbitrary bits; an earlier term taken away again, as
// a window forgets an event; the current sum taken away; half a unit in the
// last place of the current sum, which puts the exact sum half-way between
// two doubles; or a weight. Sums of 64 terms stay far from overflow.
double draw_term(ByteReader& in, const std::vector<double>& terms,
                 const FixedPointSum& sum) {
  const std::uint8_t kind = in.u8();
  const double sign = kind & 8 ? -1 : 1;
  switch (kind % 8) {
    case 4:
      if (!terms.empty()) return -terms[in.u8() % terms.size()];
      return sign;
    case 5:
      return -sum.rounded();
    case 6: {
      const double r = std::fabs(sum.rounded());
      const double ulp = std::nextafter(r, inf) - r;
      return sign * (ulp / 2 > 0 ? ulp / 2 : ulp);
    }
    case 7:
      return sign * weight_from(in.u8());
    default: {
      const int exponent = -1074 + in.u16() % 2085;  // up to 1010
      std::uint64_t mantissa = std::uint64_t{1} << 52;
      switch ((kind >> 4) % 4) {
        case 1:
          mantissa = (std::uint64_t{1} << 53) - 1;
          break;
        case 2:
          mantissa |= 1;
          break;
        case 3:
          mantissa |= std::uint64_t{in.u32()} << 20 | in.u16();
          break;
        default:
          break;
      }
      return sign * std::ldexp(static_cast<double>(mantissa), exponent - 52);
    }
  }
}

// Adds terms one by one to a TwoTermSum, as a window tie's weight changes,
// and to an ExactSum, checking both against the fixed-point sum after every
// term. Where the TwoTermSum gives up, it is rebuilt from the ExactSum's
// partials once there are at most two, as the window does.
void check_sums(ByteReader& in) {
  const std::size_t count = in.u8() % 65;
  std::vector<double> terms;
  FixedPointSum exact;
  tazbo::TwoTermSum pair;
  bool pair_exact = true;
  tazbo::ExactSum partials;
  for (std::size_t i = 0; i < count; ++i) {
    const double x = draw_term(in, terms, exact);
    terms.push_back(x);
    exact.add(x);
    partials.add(x);
    const double rounded = exact.rounded();

    FixedPointSum of_partials;
    for (const double p : partials.partials()) of_partials.add(p);
    expect(of_partials == exact, "ExactSum: the partials do not add up to the sum");
    if (!same_value(partials.rounded(), rounded)) {
      std::fprintf(stderr, "ExactSum::rounded() after %zu terms: %a, exact %a\n",
                   terms.size(), partials.rounded(), rounded);
      fail("ExactSum::rounded() is not the exact sum correctly rounded");
    }

    pair_exact = pair_exact && pair.add(x);
    if (!pair_exact && partials.term_count() <= 2) {
      pair = tazbo::TwoTermSum();
      for (const double p : partials.partials()) {
        expect(pair.add(p), "TwoTermSum refuses one of two partials");
      }
      pair_exact = true;
    }
    if (pair_exact) {
      FixedPointSum of_pair;
      of_pair.add(pair.hi);
      of_pair.add(pair.lo);
      expect(of_pair == exact, "TwoTermSum: hi + lo is not the exact sum");
      if (!same_value(pair.hi, rounded)) {
        std::fprintf(stderr, "TwoTermSum after %zu terms: hi %a lo %a, exact %a\n",
                     terms.size(), pair.hi, pair.lo, rounded);
        fail("TwoTermSum: hi is not the exact sum correctly rounded");
      }
    }
  }
}

// Event histories.

struct History {
  IdVector sender, receiver;
  std::vector<double> time, weight;  // no weights: every event weighs 1
  tazbo::HistoryOptions options;
  // Candidate c: the dyad candidate_sender[c] -> candidate_receiver[c] at
  // event event[c], counted from 1.
  IdVector event, candidate_sender, candidate_receiver;

  std::size_t events() const { return sender.size(); }
  std::size_t candidates() const { return event.size(); }
  tazbo::StatisticsLayout layout() const {
    return tazbo::statistics_layout(options, tazbo::StatisticsLayout::triads());
  }
  std::size_t columns() const { return layout().columns().size(); }
};

const History* current_history = nullptr;

void print_current_history() {
  const History* h = current_history;
  if (h == nullptr) return;
  static const char* const memories[] = {"full", "window", "decay"};
  std::fprintf(stderr, "memory %s, statistic %s, window %a, half-lives",
               memories[static_cast<int>(h->options.memory)],
               h->options.statistic == Statistic::count ? "count" : "weight",
               h->options.window);
  for (const double hl : h->options.half_lives) std::fprintf(stderr, " %a", hl);
  std::fprintf(stderr, "\n%zu events (sender receiver time weight):\n", h->events());
  for (std::size_t j = 0; j < h->events(); ++j) {
    if (j == 200) {
      std::fprintf(stderr, "  ...\n");
      break;
    }
    std::fprintf(stderr, "  %zu: %d %d %a %a\n", j + 1, h->sender[j], h->receiver[j],
                 h->time[j], h->weight.empty() ? 1.0 : h->weight[j]);
  }
  std::fprintf(stderr, "%zu candidates (event sender receiver):\n", h->candidates());
  for (std::size_t c = 0; c < h->candidates(); ++c) {
    if (c == 200) {
      std::fprintf(stderr, "  ...\n");
      break;
    }
    std::fprintf(stderr, "  %zu: %d %d %d\n", c, h->event[c], h->candidate_sender[c],
                 h->candidate_receiver[c]);
  }
}

// Ids: a base and small offsets from it (a direct table of nodes), NA, the
// extremes (so that the ids span too much for a table and go to a hash map),
// and ids 2^26 apart.
IdVector decode_pool(ByteReader& in) {
  static constexpr std::int32_t bases[] = {0,         1,          -16,
                                           1000,      INT32_MAX - 31, INT32_MIN + 1,
                                           -1000000,  1 << 30};
  static constexpr std::int32_t extremes[] = {INT32_MAX, INT32_MIN + 1, -1, 0, 1,
                                              INT32_MAX - 1};
  const std::uint32_t base = static_cast<std::uint32_t>(bases[in.u8() % 8]);
  IdVector pool;
  for (int i = 0; i < 12; ++i) {
    const std::uint8_t b = in.u8();
    const std::uint32_t k = b >> 3;
    std::uint32_t id = base + k;
    if (b % 8 == 5) id = static_cast<std::uint32_t>(tazbo::na_id);
    if (b % 8 == 6) id = static_cast<std::uint32_t>(extremes[k % 6]);
    if (b % 8 == 7) id = base + (k << 26);
    pool.push_back(static_cast<std::int32_t>(id));
  }
  return pool;
}

// Window lengths and half-lives: multiples of the time unit, so that events
// fall right on a window's edge, a unit a little off, and extremes.
double window_from(std::uint8_t byte, double unit) {
  const double choices[] = {unit,     2 * unit, 3 * unit, unit / 2,
                            10 * unit, 0.1,     0.3,      1,
                            2,        1e-300,   1e300,    DBL_MAX,
                            5e-324,   std::nextafter(unit, 0), std::nextafter(unit, inf),
                            100 * unit};
  return choices[byte % 16];
}

// Half-lives that make thousands of them pass between events, and ones
// next to which the whole history is an instant.
double half_life_from(std::uint8_t byte, double unit) {
  const double choices[] = {unit,    2 * unit, unit / 3,  unit * 1e-3,
                            1e-3,    0.5,      1,         10,
                            1e6,     1e300,    1e-300,    5e-324,
                            DBL_MAX, 0.01 * unit, 64 * unit, unit * 1e3};
  return choices[byte % 16];
}

History decode_history(ByteReader& in) {
  History h;
  const std::uint8_t flags = in.u8();
  const Memory memory = static_cast<Memory>((flags & 3) % 3);
  h.options.memory = memory;
  h.options.statistic = (flags & 4) || memory == Memory::decay ? Statistic::weight
                                                               : Statistic::count;
  const bool weighted = flags & 8;
  const bool sorted = flags & 16;

  const IdVector pool = decode_pool(in);

  static constexpr double time_bases[] = {0, 1, -1000.5, 0.1, 1e15, -1e15, 0x1p52, 1e300};
  static constexpr double units[] = {1, 0.1, 0.25, 1.0 / 3, 1e-3, 1e3, 1e-9, 7};
  double time = time_bases[in.u8() % 8];
  const double unit = units[in.u8() % 8];
  const std::uint8_t window_byte = in.u8();
  if (memory == Memory::window) h.options.window = window_from(window_byte, unit);
  const std::size_t half_life_count = 1 + in.u8() % 5;
  if (memory == Memory::decay) {
    for (std::size_t k = 0; k < half_life_count; ++k) {
      h.options.half_lives.push_back(half_life_from(in.u8(), unit));
    }
  }

  // Times: mostly ties and steps of one unit, some longer steps.
  const std::size_t event_count = in.u8() % 41;
  for (std::size_t j = 0; j < event_count; ++j) {
    h.sender.push_back(pool[in.u8() % pool.size()]);
    h.receiver.push_back(pool[in.u8() % pool.size()]);
    const std::uint8_t step = in.u8();
    time += (step < 96 ? 0 : step < 192 ? 1 : step - 190) * unit;
    h.time.push_back(time);
    const double w = weight_from(in.u8());
    if (weighted) h.weight.push_back(w);
  }

  // Candidates: the event's own sender or receiver, another id of the pool,
  // or an id no event may have.
  const std::size_t candidate_count = event_count == 0 ? 0 : in.u8() % 49;
  const std::int32_t strangers[] = {
      static_cast<std::int32_t>(static_cast<std::uint32_t>(pool[0]) + 77), INT32_MAX,
      tazbo::na_id, INT32_MIN + 1};
  for (std::size_t c = 0; c < candidate_count; ++c) {
    const std::size_t e = in.u8() % event_count;
    h.event.push_back(static_cast<std::int32_t>(e + 1));
    for (IdVector* ids : {&h.candidate_sender, &h.candidate_receiver}) {
      const std::uint8_t b = in.u8();
      const std::size_t other = (b >> 2) % (pool.size() + 4);
      const std::int32_t id =
          b % 4 == 0   ? h.sender[e]
          : b % 4 == 1 ? h.receiver[e]
          : other < pool.size() ? pool[other]
                                : strangers[other - pool.size()];
      ids->push_back(id);
    }
  }
  if (sorted) {
    std::vector<std::size_t> order(candidate_count);
    for (std::size_t c = 0; c < candidate_count; ++c) order[c] = c;
    std::stable_sort(order.begin(), order.end(), [&h](std::size_t a, std::size_t b) {
      return h.event[a] < h.event[b];
    });
    History sorted_h = h;
    for (std::size_t c = 0; c < candidate_count; ++c) {
      sorted_h.event[c] = h.event[order[c]];
      sorted_h.candidate_sender[c] = h.candidate_sender[order[c]];
      sorted_h.candidate_receiver[c] = h.candidate_receiver[order[c]];
    }
    h = sorted_h;
  }
  return h;
}

// The engine.

// Statistics of some candidates, column by column.
struct Scores {
  std::size_t rows = 0, columns = 0;
  std::vector<std::int32_t> counts;
  std::vector<double> weights;
};

// Calls to the progress callback of one scoring; with `stop`, the callback
// throws StopScoring when called, as a user's interrupt does.
struct PollRecord {
  bool stop = false;
  std::size_t calls = 0, done = 0, total = 0;
};
struct StopScoring {};

// A progress callback that checks what it is told: the work done never
// decreases nor passes the total, which stays the same.
auto checking_poll(PollRecord& record) {
  return [&record](std::size_t done, std::size_t total) {
    expect(done <= total, "poll: more work done than in all");
    if (record.calls > 0) {
      expect(done >= record.done, "poll: work done decreased");
      expect(total == record.total, "poll: the total changed");
    }
    ++record.calls;
    record.done = done;
    record.total = total;
    if (record.stop) throw StopScoring();
  };
}

// Scores the candidates `rows` of `h` (indices into its candidates, in this
// order) with score_history() on `threads` threads, through arrays of
// exactly their size, the output filled beforehand with values no statistic
// takes.
Scores run_engine(const History& h, const std::vector<std::size_t>& rows,
                  PollRecord& record, unsigned threads = 1) {
  const auto sender = exact_copy(h.sender);
  const auto receiver = exact_copy(h.receiver);
  const auto time = exact_copy(h.time);
  const auto weight = exact_copy(h.weight);
  tazbo::EventSequence events;
  events.sender = sender.get();
  events.receiver = receiver.get();
  events.time = time.get();
  events.weight = h.weight.empty() ? nullptr : weight.get();
  events.count = h.events();

  IdVector event, candidate_sender, candidate_receiver;
  for (const std::size_t c : rows) {
    event.push_back(h.event[c]);
    candidate_sender.push_back(h.candidate_sender[c]);
    candidate_receiver.push_back(h.candidate_receiver[c]);
  }
  const auto event_copy = exact_copy(event);
  const auto sender_copy = exact_copy(candidate_sender);
  const auto receiver_copy = exact_copy(candidate_receiver);
  tazbo::CandidateDyads candidates;
  candidates.event = event_copy.get();
  candidates.sender = sender_copy.get();
  candidates.receiver = receiver_copy.get();
  candidates.count = rows.size();

  Scores scores;
  scores.rows = rows.size();
  scores.columns = h.columns();
  const bool counts = h.options.statistic == Statistic::count;
  std::vector<std::unique_ptr<std::int32_t[]>> count_columns;
  std::vector<std::unique_ptr<double[]>> weight_columns;
  const tazbo::StatisticsLayout layout = h.layout();
  tazbo::StatisticsColumns columns{layout, {}};
  for (std::size_t k = 0; k < scores.columns; ++k) {
    if (counts) {
      count_columns.emplace_back(new std::int32_t[rows.size()]);
      std::fill_n(count_columns.back().get(), rows.size(), -1);
      columns.data.push_back(count_columns.back().get());
    } else {
      weight_columns.emplace_back(new double[rows.size()]);
      std::fill_n(weight_columns.back().get(), rows.size(), -1.0);
      columns.data.push_back(weight_columns.back().get());
    }
  }
  try {
    tazbo::check_history_input(events, h.options, layout, candidates);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "%s\n", e.what());
    fail("check_history_input() refuses a valid input");
  }
  auto poll = checking_poll(record);
  tazbo::score_history(events, h.options, candidates, columns, poll, threads);
  for (std::size_t k = 0; k < scores.columns; ++k) {
    if (counts) {
      scores.counts.insert(scores.counts.end(), count_columns[k].get(),
                           count_columns[k].get() + rows.size());
    } else {
      scores.weights.insert(scores.weights.end(), weight_columns[k].get(),
                            weight_columns[k].get() + rows.size());
    }
  }
  return scores;
}

Scores run_engine(const History& h, const std::vector<std::size_t>& rows) {
  PollRecord record;
  return run_engine(h, rows, record);
}

std::vector<std::size_t> all_rows(const History& h) {
  std::vector<std::size_t> rows(h.candidates());
  for (std::size_t c = 0; c < rows.size(); ++c) rows[c] = c;
  return rows;
}

// Whether row i of a and row j of b hold the same bits in every column.
bool same_row(const Scores& a, std::size_t i, const Scores& b, std::size_t j) {
  for (std::size_t k = 0; k < a.columns; ++k) {
    if (!a.counts.empty()) {
      if (a.counts[k * a.rows + i] != b.counts[k * b.rows + j]) return false;
    } else if (!same_bits(a.weights[k * a.rows + i], b.weights[k * b.rows + j])) {
      return false;
    }
  }
  return true;
}

// The reference.

constexpr std::size_t max_half_lives = 5;

// A tie of the history of one event: its events there, and its weight for
// each half-life (one without decay).
struct ReferenceTie {
  int events = 0;
  long double weight[max_half_lives] = {};
};

// The statistics of candidate c straight from the definitions: the ties of
// the events strictly before its event (and, with a window, no more than
// the window's length before), every node as the third, in long double,
// whose range and precision leave the result accurate far beyond the
// tolerance even where the terms are subnormal as doubles.
std::vector<long double> reference_row(const History& h, std::size_t c,
                                       const std::set<std::int32_t>& nodes) {
  const std::size_t e = static_cast<std::size_t>(h.event[c]) - 1;
  const double t = h.time[e];
  const tazbo::HistoryOptions& o = h.options;
  const std::size_t groups = o.memory == Memory::decay ? o.half_lives.size() : 1;
  std::map<std::pair<std::int32_t, std::int32_t>, ReferenceTie> ties;
  for (std::size_t j = 0; j < h.events(); ++j) {
    if (!(h.time[j] < t)) continue;
    if (o.memory == Memory::window && !(t - o.window <= h.time[j])) continue;
    ReferenceTie& tie = ties[{h.sender[j], h.receiver[j]}];
    ++tie.events;
    const long double w = h.weight.empty() ? 1.0L : h.weight[j];
    for (std::size_t k = 0; k < groups; ++k) {
      tie.weight[k] +=
          o.memory == Memory::decay
              ? w * std::exp2l(-(static_cast<long double>(t) - h.time[j]) /
                               o.half_lives[k])
              : w;
    }
  }
  const ReferenceTie none;
  auto x = [&](std::int32_t a, std::int32_t b) -> const ReferenceTie& {
    const auto it = ties.find({a, b});
    return it == ties.end() ? none : it->second;
  };
  const std::int32_t s = h.candidate_sender[c], r = h.candidate_receiver[c];
  std::set<std::int32_t> thirds = nodes;
  thirds.insert(s);
  thirds.insert(r);
  std::vector<long double> row(4 * groups, 0);
  for (const std::int32_t third : thirds) {
    const ReferenceTie& s_out = x(s, third);
    const ReferenceTie& r_out = x(r, third);
    const ReferenceTie& s_in = x(third, s);
    const ReferenceTie& r_in = x(third, r);
    if (o.statistic == Statistic::count) {
      row[tazbo::osp_column] += s_out.events > 0 && r_out.events > 0;
      row[tazbo::isp_column] += s_in.events > 0 && r_in.events > 0;
      row[tazbo::itp_column] += r_out.events > 0 && s_in.events > 0;
      row[tazbo::otp_column] += s_out.events > 0 && r_in.events > 0;
      continue;
    }
    for (std::size_t k = 0; k < groups; ++k) {
      row[4 * k + tazbo::osp_column] += std::min(s_out.weight[k], r_out.weight[k]);
      row[4 * k + tazbo::isp_column] += std::min(s_in.weight[k], r_in.weight[k]);
      row[4 * k + tazbo::itp_column] += std::min(r_out.weight[k], s_in.weight[k]);
      row[4 * k + tazbo::otp_column] += std::min(s_out.weight[k], r_in.weight[k]);
    }
  }
  return row;
}

// Counts must be the reference's; weights within 1e-9 of it relatively, or
// absolutely at 1e-299 below 1e-290, where subnormal results keep few bits.
void check_against_reference(const History& h, const Scores& got,
                             const std::vector<std::size_t>& rows) {
  std::set<std::int32_t> nodes(h.sender.begin(), h.sender.end());
  nodes.insert(h.receiver.begin(), h.receiver.end());
  for (const std::size_t c : rows) {
    const std::vector<long double> want = reference_row(h, c, nodes);
    for (std::size_t k = 0; k < got.columns; ++k) {
      const std::size_t at = k * got.rows + c;
      bool ok;
      long double value;
      if (!got.counts.empty()) {
        value = got.counts[at];
        ok = value == want[k];
      } else {
        value = got.weights[at];
        const long double error = std::fabs(value - want[k]);
        ok = error <= 1e-9L * std::max(std::fabs(want[k]), 1e-290L);
      }
      if (!ok) {
        std::fprintf(stderr,
                     "candidate %zu, column %zu: got %.17Lg (%a), expected %.17Lg\n",
                     c, k, value, static_cast<double>(value), want[k]);
        fail("score_history() differs from the reference");
      }
    }
  }
}

// Invariances.

// Scored again, in a permuted order, a chunk of events at a time for the
// chunking the input gives, and, when asked, one event at a time: every
// candidate's statistics keep their bits.
void check_invariance(const History& h, const Scores& full, ByteReader& in,
                      bool one_event_at_a_time) {
  const std::size_t n = h.candidates();
  const Scores again = run_engine(h, all_rows(h));
  for (std::size_t c = 0; c < n; ++c) {
    expect(same_row(again, c, full, c), "a second run gives other bits");
  }

  std::vector<std::size_t> permuted = all_rows(h);
  std::minstd_rand random(in.u32());
  std::shuffle(permuted.begin(), permuted.end(), random);
  const Scores shuffled = run_engine(h, permuted);
  for (std::size_t i = 0; i < n; ++i) {
    expect(same_row(shuffled, i, full, permuted[i]),
           "candidates in another order get other bits");
  }

  // Chunks of events [cuts[i], cuts[i + 1]), 1-based, and the candidates of
  // each in their given order.
  std::vector<std::size_t> cuts = {1, h.events() + 1};
  const std::size_t cut_count = in.u8() % 6;
  for (std::size_t i = 0; i < cut_count; ++i) {
    cuts.push_back(1 + in.u8() % std::max<std::size_t>(h.events(), 1));
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  auto check_chunk = [&](std::size_t first, std::size_t end, const char* what) {
    std::vector<std::size_t> rows;
    for (std::size_t c = 0; c < n; ++c) {
      const std::size_t e = static_cast<std::size_t>(h.event[c]);
      if (first <= e && e < end) rows.push_back(c);
    }
    const Scores chunk = run_engine(h, rows);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!same_row(chunk, i, full, rows[i])) {
        std::fprintf(stderr, "events %zu to %zu, candidate %zu\n", first, end - 1,
                     rows[i]);
        fail(what);
      }
    }
  };
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    check_chunk(cuts[i], cuts[i + 1], "a chunk of events gets other bits");
  }
  if (one_event_at_a_time) {
    std::set<std::int32_t> scored(h.event.begin(), h.event.end());
    for (const std::int32_t e : scored) {
      const std::size_t first = static_cast<std::size_t>(e);
      check_chunk(first, first + 1, "one event's candidates alone get other bits");
    }
  }
}

// Refusals.

// A broken copy of a valid input, which check_history_input() must refuse
// with std::invalid_argument: a time that is NaN, infinite or earlier than
// the one before, a weight that is not positive and finite, a candidate
// event outside the sequence, a bad window, missing or bad half-lives, or
// counts under decay.
void check_refusal(const History& valid, ByteReader& in) {
  History h = valid;
  const std::uint8_t kind = in.u8() % 9;
  const std::uint8_t at = in.u8();
  // Something to break: two events and a candidate.
  while (h.events() < 2) {
    h.sender.push_back(1);
    h.receiver.push_back(2);
    h.time.push_back(h.time.empty() ? 0 : h.time.back());
    if (!h.weight.empty()) h.weight.push_back(1);
  }
  if (h.candidates() == 0) {
    h.event.push_back(1);
    h.candidate_sender.push_back(1);
    h.candidate_receiver.push_back(2);
  }
  const std::size_t j = at % h.events();
  static constexpr double bad_numbers[] = {0, -0.0, -1, nan, inf, -inf, -5e-324};
  const double bad = bad_numbers[(at >> 4) % 7];
  const double good_half_lives[] = {1, 0.5};
  switch (kind) {
    case 0:
      h.time[j] = nan;
      break;
    case 1:
      h.time[j] = at & 1 ? inf : -inf;
      break;
    case 2: {
      const std::size_t later = std::max<std::size_t>(j, 1);
      h.time[later] = std::nextafter(h.time[later - 1], -inf);
      break;
    }
    case 3:
      if (h.weight.empty()) h.weight.assign(h.events(), 1);
      h.weight[j] = bad;
      break;
    case 4: {
      const std::int32_t outside[] = {0, static_cast<std::int32_t>(h.events() + 1), -1,
                                      INT32_MIN, INT32_MAX};
      h.event[at % h.candidates()] = outside[(at >> 3) % 5];
      break;
    }
    case 5:
      h.options.memory = Memory::window;
      h.options.window = bad;
      break;
    case 6:
      h.options.memory = Memory::decay;
      h.options.statistic = Statistic::weight;
      h.options.half_lives.clear();
      break;
    case 7:
      h.options.memory = Memory::decay;
      h.options.statistic = Statistic::weight;
      h.options.half_lives.assign(good_half_lives, good_half_lives + 2);
      h.options.half_lives.insert(h.options.half_lives.begin() + at % 3, bad);
      break;
    default:
      h.options.memory = Memory::decay;
      h.options.statistic = Statistic::count;
      h.options.half_lives.assign(good_half_lives, good_half_lives + 1 + at % 2);
      break;
  }
  tazbo::EventSequence events;
  events.sender = h.sender.data();
  events.receiver = h.receiver.data();
  events.time = h.time.data();
  events.weight = h.weight.empty() ? nullptr : h.weight.data();
  events.count = h.events();
  tazbo::CandidateDyads candidates;
  candidates.event = h.event.data();
  candidates.sender = h.candidate_sender.data();
  candidates.receiver = h.candidate_receiver.data();
  candidates.count = h.candidates();
  try {
    tazbo::check_history_input(events, h.options, h.layout(), candidates);
  } catch (const std::invalid_argument&) {
    return;
  }
  std::fprintf(stderr, "broken input of kind %d at %d\n", kind, at);
  fail("check_history_input() accepts a broken input");
}

// The long run.

// Whether the events are also repeated into a long run, which costs a few
// hundred times more than the rest of an input (most of it on threads, whose
// coverage counters the fuzzer shares): only for inputs whose bytes add up
// to a multiple of 256, which a mutation mostly undoes, so that few inputs
// pay for it.
bool wants_long_run(const std::uint8_t* data, std::size_t size) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += data[i];
  return sum % 256 == 0;
}

// The events and candidates repeated in four copies, each later than the
// one before, each copy's candidates many times over, into a run long
// enough to be split into chunks of candidates and spread over threads, and
// for the progress callback to be called within a chunk when there is only
// one (with a window on one thread). Few events keep it fast: a window tie
// whose exact sum needs more than two doubles is summed again from its
// events at every change. The callback is called and keeps to its rules;
// two to four threads, and the last copy's candidates alone, give the same
// bits; a few candidates, the first and last among them, match the
// reference; and a callback that throws stops the scoring with its
// exception, on one thread and on several.
void check_long_run(const History& h) {
  if (h.candidates() == 0) return;
  const std::size_t n = h.events();
  const std::size_t copies = 4;
  // More candidates than the work between two polls within a chunk: two or
  // more chunks of at least tazbo::min_chunk_candidates.
  const std::size_t wanted = tazbo::poll_chunk + 1;
  const std::size_t repeats =
      ((wanted + copies - 1) / copies + h.candidates() - 1) / h.candidates();
  const std::size_t per_copy = repeats * h.candidates();
  const double first = h.time.front(), last = h.time.back();
  const double period = 2 * (last - first) + 1;
  History run = h;
  run.sender.clear();
  run.receiver.clear();
  run.time.clear();
  run.weight.clear();
  run.event.clear();
  run.candidate_sender.clear();
  run.candidate_receiver.clear();
  for (std::size_t k = 0; k < copies; ++k) {
    run.sender.insert(run.sender.end(), h.sender.begin(), h.sender.end());
    run.receiver.insert(run.receiver.end(), h.receiver.begin(), h.receiver.end());
    run.weight.insert(run.weight.end(), h.weight.begin(), h.weight.end());
    for (const double t : h.time) {
      // Rounding may put a copy's first time before the last one's.
      const double shifted = t + static_cast<double>(k) * period;
      run.time.push_back(run.time.empty() ? shifted : std::max(shifted, run.time.back()));
    }
    for (std::size_t i = 0; i < repeats; ++i) {
      for (std::size_t c = 0; c < h.candidates(); ++c) {
        run.event.push_back(h.event[c] + static_cast<std::int32_t>(k * n));
        run.candidate_sender.push_back(h.candidate_sender[c]);
        run.candidate_receiver.push_back(h.candidate_receiver[c]);
      }
    }
  }
  current_history = &run;

  PollRecord record;
  const Scores full = run_engine(run, all_rows(run), record);
  expect(record.calls > 0, "poll: never called in a long run");

  const unsigned threads = 2 + static_cast<unsigned>(h.candidates() % 3);
  PollRecord threaded_record;
  const Scores threaded = run_engine(run, all_rows(run), threaded_record, threads);
  for (std::size_t c = 0; c < run.candidates(); ++c) {
    if (!same_row(threaded, c, full, c)) {
      std::fprintf(stderr, "%u threads, candidate %zu\n", threads, c);
      fail("scoring on several threads gives other bits");
    }
  }

  std::vector<std::size_t> last_copy;
  for (std::size_t c = run.candidates() - per_copy; c < run.candidates(); ++c) {
    last_copy.push_back(c);
  }
  const Scores chunk = run_engine(run, last_copy);
  for (std::size_t i = 0; i < last_copy.size(); ++i) {
    expect(same_row(chunk, i, full, last_copy[i]),
           "the last copy's candidates alone get other bits");
  }

  std::vector<std::size_t> sample;
  for (std::size_t i = 0; i < 8; ++i) {
    sample.push_back(i * (run.candidates() - 1) / 7);
  }
  check_against_reference(run, full, sample);

  // On one thread the callback is called within the first chunk; workers
  // may finish before the calling thread first polls.
  for (const unsigned t : {1u, threads}) {
    PollRecord stopping;
    stopping.stop = true;
    bool stopped = false;
    try {
      run_engine(run, all_rows(run), stopping, t);
    } catch (const StopScoring&) {
      stopped = true;
    }
    expect(stopped == (stopping.calls > 0) && stopping.calls <= 1 &&
               (stopped || t > 1),
           "a throwing poll does not stop the scoring");
  }
  current_history = &h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader in(data, size);
  const bool one_event_at_a_time = size > 0 && (data[0] & 32);
  const History h = decode_history(in);
  current_history = &h;

  const Scores full = run_engine(h, all_rows(h));
  check_against_reference(h, full, all_rows(h));
  check_invariance(h, full, in, one_event_at_a_time);
  check_refusal(h, in);
  if (wants_long_run(data, size)) check_long_run(h);
  current_history = nullptr;

  check_sums(in);
  return 0;
}
