// libFuzzer harness for the R-free core: the node numbering, the neighbour
// layout of the adjacency builder, the triad counter and the node keys, each
// compared with a plain reference computed from the same input. A mismatch
// aborts, which libFuzzer reports as a crash.
//
// Input, read front to back (reads past the end give zero bytes; see
// wants_long_run for what the sum of all bytes selects):
//   flags (1 byte), base id (4), span exponent (1)
//   edge count (1), then a tail id and a head id per edge
//   with the hub flag: hub count (1), generator seed (4), then per hub its id,
//     degree (2) and direction (1)
//   with the short-head flag: how many heads to drop (1)
//   edit count (1), then per edit an operation (1) and its operands
//   event count (1), then a sender and a receiver per event
//   with the short-receiver flag how many receivers to drop (1), else
//     whether to add one receiver past the last event (1)
//   a key id to round-trip (4), then key strings, each a length (1) and bytes
// An id is a kind byte and, for some kinds, more bytes (see IdSource::draw).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "adjacency_layout.h"
#include "byte_reader.h"
#include "node_key.h"
#include "node_numbering.h"
#include "triad_counts.h"
#include "tuning.h"

namespace {

using tazbo::na_id;
using IdVector = std::vector<std::int32_t>;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_core mismatch: %s\n", what);
  std::abort();
}

void expect(bool ok, const char* what) {
  if (!ok) fail(what);
}


// What the input asks for beyond the edges and events themselves.
struct Flags {
  bool hubs, short_heads, sort_edited, short_receivers;
  explicit Flags(std::uint8_t bits)
      : hubs(bits & 1),
        short_heads(bits & 2),
        sort_edited(bits & 4),
        short_receivers(bits & 8) {}
};

// Whether the events are also counted repeated past the counter's batch of
// events, which costs a hundred times more than the rest of an input: only
// for inputs whose bytes add up to a multiple of 64, which a mutation mostly
// undoes, so that few inputs in the corpus pay for it, and never with hubs,
// whose events cost most.
bool wants_long_run(const std::uint8_t* data, std::size_t size,
                    const Flags& flags) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += data[i];
  return sum % 64 == 0 && !flags.hubs;
}

std::int32_t wrap(std::uint32_t value) {
  return static_cast<std::int32_t>(value);
}

// Draws node ids: most lie just above or below a base id within a span
// chosen by the input (1 to 2^24 wide, so both a direct table and a hash map
// get built), the rest are NA, extremes, arbitrary values, or repeats of ids
// drawn before.
class IdSource {
 public:
  explicit IdSource(ByteReader& in)
      : in_(in), base_(in.u32()), span_(std::uint32_t{1} << (in.u8() % 25)) {}

  std::int32_t draw() {
    static constexpr std::int32_t extremes[] = {
        INT32_MAX, INT32_MAX - 1, INT32_MIN + 1, -1, 0, 1};
    std::int32_t id = 0;
    switch (in_.u8() % 8) {
      case 0:
      case 1:
      case 2:
        id = wrap(base_ + offset());
        break;
      case 3:
        id = wrap(base_ - 1 - offset());
        break;
      case 4:
        id = na_id;
        break;
      case 5:
        id = extremes[in_.u8() % (sizeof extremes / sizeof extremes[0])];
        break;
      case 6:
        id = wrap(in_.u32());
        break;
      default:
        id = drawn_.empty() ? wrap(base_) : drawn_[in_.u8() % drawn_.size()];
        break;
    }
    drawn_.push_back(id);
    return id;
  }

  // An id near the base taken from a generator, for the many neighbours of
  // a hub; at least 1024 ids wide so that hubs can have hundreds.
  std::int32_t near_base(std::uint32_t random) const {
    return wrap(base_ + random % std::max<std::uint32_t>(span_, 1024));
  }

 private:
  std::uint32_t offset() {
    return (span_ <= 256 ? in_.u8() : in_.u32()) % span_;
  }

  ByteReader& in_;
  std::uint32_t base_, span_;
  IdVector drawn_;
};

// An edge list as the builder takes it: heads at or past `to.size()` are NA.
struct Edges {
  IdVector from, to;
};

Edges decode_edges(ByteReader& in, IdSource& ids, const Flags& flags) {
  Edges edges;
  const std::size_t count = in.u8();
  for (std::size_t k = 0; k < count; ++k) {
    edges.from.push_back(ids.draw());
    edges.to.push_back(ids.draw());
  }
  if (flags.hubs) {
    // Stars around a few hubs, all drawing on the same neighbours, so that
    // hubs share many of them and events between hubs count a lot.
    const int hub_count = 1 + in.u8() % 3;
    std::minstd_rand random(in.u32());
    for (int h = 0; h < hub_count; ++h) {
      const std::int32_t hub = ids.draw();
      const int degree = 128 + in.u16() % 512;
      const int direction = in.u8() % 3;
      for (int i = 0; i < degree; ++i) {
        const std::int32_t other = ids.near_base(random());
        if (direction != 1) {
          edges.from.push_back(hub);
          edges.to.push_back(other);
        }
        if (direction != 0) {
          edges.from.push_back(other);
          edges.to.push_back(hub);
        }
      }
    }
  }
  if (flags.short_heads) {
    const std::size_t dropped = in.u8() % (edges.to.size() + 1);
    edges.to.resize(edges.to.size() - dropped);
  }
  return edges;
}

// A copy in a heap block of exactly its size, so that the sanitizer catches
// any read past its end.
std::unique_ptr<std::int32_t[]> exact_copy(const IdVector& v) {
  std::unique_ptr<std::int32_t[]> copy(new std::int32_t[v.size()]);
  std::copy(v.begin(), v.end(), copy.get());
  return copy;
}

// Neighbour vectors by key position, owned here and lent to the counter.
struct KeyedVectors {
  IdVector keys;
  std::vector<IdVector> out, in;
};

// Every neighbour vector sorted, each id kept once.
void sort_sets(KeyedVectors& net) {
  for (auto* sets : {&net.out, &net.in}) {
    for (IdVector& s : *sets) {
      std::sort(s.begin(), s.end());
      s.erase(std::unique(s.begin(), s.end()), s.end());
    }
  }
}

// Node keys.

void check_key_round_trip(std::int32_t id) {
  const std::unique_ptr<char[]> key(new char[tazbo::max_node_key_length]);
  const std::size_t length = tazbo::write_node_key(id, key.get());
  const std::string written(key.get(), length);
  expect(written == std::to_string(id), "write_node_key differs from to_string");
  const std::unique_ptr<char[]> text(new char[length + 1]);
  std::memcpy(text.get(), key.get(), length);
  text[length] = '\0';
  expect(tazbo::parse_node_key(text.get()) == id, "key does not round-trip");
}

// How a key reads: its value, or which exception it throws and the
// exception's text.
struct KeyReading {
  enum { value, invalid, out_of_range } outcome;
  std::int32_t id = 0;
  std::string what;
  bool operator==(const KeyReading& o) const {
    return outcome == o.outcome && id == o.id && what == o.what;
  }
};

template <class Parse>
KeyReading read_key(Parse parse) {
  try {
    return {KeyReading::value, parse(), ""};
  } catch (const std::invalid_argument& e) {
    return {KeyReading::invalid, 0, e.what()};
  } catch (const std::out_of_range& e) {
    return {KeyReading::out_of_range, 0, e.what()};
  }
}

// A key is a C string: it ends at its first NUL byte, as R's strings do, and
// parse_node_key must read it as std::stoi reads the same text.
void check_key_parsing(const std::string& bytes) {
  const std::unique_ptr<char[]> text(new char[bytes.size() + 1]);
  std::memcpy(text.get(), bytes.data(), bytes.size());
  text[bytes.size()] = '\0';
  const KeyReading expected =
      read_key([&] { return std::stoi(std::string(text.get())); });
  const KeyReading actual =
      read_key([&] { return tazbo::parse_node_key(text.get()); });
  expect(actual == expected, "parse_node_key differs from std::stoi");
}

// Node numbering.

// Numbers the ids in order, as the builder and the counter do, and checks
// them against a map: with offsets each id's number is its distance from the
// smallest id and NA's comes after the largest; otherwise numbers are handed
// out in order of first appearance. Distinct ids get distinct numbers, and
// find() gives what add() gave, and nothing for an id never added.
void check_numbering(const IdVector& ids, const IdVector& others,
                     std::uint64_t slots_per_id) {
  tazbo::IdRange range;
  for (const std::int32_t id : ids) range.add(id);
  tazbo::NodeNumbering numbering(range, ids.size(), slots_per_id);
  const std::uint64_t width = range.width();
  expect(numbering.is_direct() == (width < (std::uint64_t{1} << 31) &&
                                   width <= slots_per_id * ids.size() + 65536),
         "numbering: choice of offsets");
  std::map<std::int32_t, std::uint32_t> reference;
  for (const std::int32_t id : ids) {
    const std::uint32_t number = numbering.add(id);
    const auto found = reference.emplace(id, number);
    expect(found.first->second == number, "numbering: number changed");
    if (numbering.is_direct()) {
      const std::uint32_t offset =
          id == na_id ? static_cast<std::uint32_t>(width)
                      : static_cast<std::uint32_t>(std::int64_t{id} - range.lo);
      expect(number == offset, "numbering: offset");
    } else if (found.second) {
      expect(number == reference.size() - 1, "numbering: order of appearance");
    }
  }
  const std::uint32_t expected_size =
      numbering.is_direct() ? static_cast<std::uint32_t>(width) + 1
                            : static_cast<std::uint32_t>(reference.size());
  expect(numbering.size() == expected_size, "numbering: size");
  for (const auto& entry : reference) {
    expect(numbering.find(entry.first) == entry.second, "numbering: find");
  }
  for (const std::int32_t id : others) {
    if (reference.count(id) > 0) continue;
    const std::uint32_t number = numbering.find(id);
    const bool in_range = id == na_id || (id >= range.lo && id <= range.hi);
    if (numbering.is_direct() && in_range) {
      expect(number < numbering.size(), "numbering: offset of an unseen id");
    } else {
      expect(number == tazbo::NodeNumbering::none, "numbering: unseen id");
    }
  }
}

// Numbering and layout.

// Nodes by first appearance, tail before head, with sorted repeat-free sets.
KeyedVectors reference_adjacency(const Edges& edges) {
  KeyedVectors ref;
  std::map<std::int32_t, std::size_t> index;
  auto number = [&](std::int32_t id) {
    const auto found = index.emplace(id, ref.keys.size());
    if (found.second) {
      ref.keys.push_back(id);
      ref.out.emplace_back();
      ref.in.emplace_back();
    }
    return found.first->second;
  };
  for (std::size_t k = 0; k < edges.from.size(); ++k) {
    const std::int32_t head = k < edges.to.size() ? edges.to[k] : na_id;
    const std::size_t t = number(edges.from[k]);
    const std::size_t h = number(head);
    ref.out[t].push_back(head);
    ref.in[h].push_back(edges.from[k]);
  }
  sort_sets(ref);
  return ref;
}

// Builds the adjacency of `edges`, checks it against the reference, and
// returns it.
KeyedVectors check_layout(const Edges& edges) {
  const auto from = exact_copy(edges.from);
  const auto to = exact_copy(edges.to);
  tazbo::AdjacencyBuilder builder(from.get(), to.get(), edges.from.size(),
                                  edges.to.size());
  KeyedVectors ref = reference_adjacency(edges);
  const std::size_t n = ref.keys.size();
  expect(builder.node_count() == n, "node count");

  std::vector<IdVector> out(n), in(n);
  std::vector<std::int32_t*> out_data(n), in_data(n);
  for (std::size_t t = 0; t < n; ++t) {
    expect(builder.node_id(t) == ref.keys[t], "node order");
    check_key_round_trip(builder.node_id(t));
    expect(builder.out_size(t) == ref.out[t].size(), "out-set size");
    expect(builder.in_size(t) == ref.in[t].size(), "in-set size");
    out[t].resize(builder.out_size(t));
    in[t].resize(builder.in_size(t));
    out_data[t] = out[t].data();
    in_data[t] = in[t].data();
  }
  builder.write_in_sets(in_data.data());
  builder.write_out_sets(out_data.data());
  expect(out == ref.out, "out-sets");
  expect(in == ref.in, "in-sets");
  return ref;
}

// Edits of a network.

// Changes a network as hand-made or damaged structures would differ from the
// builder's: repeated and replaced keys, unsorted vectors, repeated ids,
// ids that are no key.
void apply_edit(ByteReader& in, IdSource& ids, KeyedVectors& net) {
  const std::uint8_t operation = in.u8() % 8;
  if (operation == 0 || net.keys.empty()) {
    net.keys.push_back(ids.draw());
    net.out.push_back({ids.draw()});
    net.in.push_back({});
    return;
  }
  const std::size_t p = in.u8() % net.keys.size();
  IdVector& v = in.u8() % 2 ? net.out[p] : net.in[p];
  const std::size_t i = v.empty() ? 0 : in.u8() % v.size();
  const std::size_t j = v.empty() ? 0 : in.u8() % v.size();
  switch (operation) {
    case 1:  // the same key again, later, with the same vectors
      net.keys.push_back(net.keys[p]);
      net.out.push_back(net.out[p]);
      net.in.push_back(net.in[p]);
      break;
    case 2:
      net.keys[p] = ids.draw();
      break;
    case 3:
      if (!v.empty()) std::swap(v[i], v[j]);
      break;
    case 4:
      if (!v.empty()) v.insert(v.begin() + i, v[i]);
      break;
    case 5:
      v.insert(v.begin() + i, ids.draw());
      break;
    case 6:
      v.resize(i);
      break;
    default:
      std::reverse(v.begin(), v.end());
      break;
  }
}

// Counts.

struct Events {
  IdVector sender, receiver;
};

// Senders and receivers: mostly nodes of the network, also ids absent from
// it and NA.
std::int32_t draw_event_node(ByteReader& in, IdSource& ids,
                             const IdVector& nodes) {
  const std::uint8_t kind = in.u8() % 4;
  if (kind < 2 && !nodes.empty()) return nodes[in.u8() % nodes.size()];
  return kind == 3 ? na_id : ids.draw();
}

Events decode_events(ByteReader& in, IdSource& ids, const IdVector& nodes,
                     const Flags& flags) {
  Events events;
  const std::size_t count = in.u8();
  for (std::size_t e = 0; e < count; ++e) {
    events.sender.push_back(draw_event_node(in, ids, nodes));
    events.receiver.push_back(draw_event_node(in, ids, nodes));
  }
  if (flags.short_receivers) {
    const std::size_t dropped = in.u8() % (count + 1);
    events.receiver.resize(count - dropped);
  } else if (count > 0 && in.u8() % 2) {
    // Receivers beyond the last event are ignored.
    events.receiver.push_back(events.receiver.front());
  }
  return events;
}

// How many times the events are repeated to span more than one batch of
// the counter's grouping.
std::size_t repeats_past_batch(std::size_t event_count) {
  return event_count == 0 ? 0 : tazbo::max_event_batch / event_count + 1;
}

// The events repeated `times` times, with as many receivers missing at the
// end as in `events`.
Events repeated(const Events& events, std::size_t times) {
  Events run;
  const std::size_t count = events.sender.size();
  for (std::size_t t = 0; t < times; ++t) {
    run.sender.insert(run.sender.end(), events.sender.begin(),
                      events.sender.end());
    for (std::size_t e = 0; e < count; ++e) {
      run.receiver.push_back(e < events.receiver.size() ? events.receiver[e]
                                                        : na_id);
    }
  }
  const std::size_t missing = count - std::min(count, events.receiver.size());
  run.receiver.resize(run.receiver.size() - missing);
  return run;
}

// The counts of `times` repeats of events whose counts are `counts`.
std::vector<std::int32_t> repeated_counts(const std::vector<std::int32_t>& counts,
                                          std::size_t times) {
  const std::size_t n = counts.size() / 4;
  std::vector<std::int32_t> run;
  for (std::size_t column = 0; column < 4; ++column) {
    for (std::size_t t = 0; t < times; ++t) {
      run.insert(run.end(), counts.begin() + column * n,
                 counts.begin() + (column + 1) * n);
    }
  }
  return run;
}

// The walk the counts are defined by: both vectors in step, counting the
// steps at which they hold the same id.
std::int32_t walk_count(const IdVector& a, const IdVector& b) {
  std::int32_t common = 0;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++common;
      ++i;
      ++j;
    }
  }
  return common;
}

// OSP, ISP, ITP and OTP of every event as an event_count x 4 column-major
// matrix; a repeated key's later vectors replace its earlier ones.
std::vector<std::int32_t> reference_counts(const KeyedVectors& net,
                                           const Events& events) {
  std::map<std::int32_t, std::size_t> position;
  for (std::size_t k = 0; k < net.keys.size(); ++k) position[net.keys[k]] = k;
  const IdVector none;
  auto out_of = [&](std::int32_t id) -> const IdVector& {
    const auto it = position.find(id);
    return it == position.end() ? none : net.out[it->second];
  };
  auto in_of = [&](std::int32_t id) -> const IdVector& {
    const auto it = position.find(id);
    return it == position.end() ? none : net.in[it->second];
  };

  const std::size_t n = events.sender.size();
  std::vector<std::int32_t> counts(4 * n);
  for (std::size_t e = 0; e < n; ++e) {
    const std::int32_t s = events.sender[e];
    const std::int32_t r =
        e < events.receiver.size() ? events.receiver[e] : na_id;
    counts[e] = walk_count(out_of(s), out_of(r));
    counts[e + n] = walk_count(in_of(s), in_of(r));
    counts[e + 2 * n] = walk_count(in_of(s), out_of(r));
    counts[e + 3 * n] = walk_count(out_of(s), in_of(r));
  }
  return counts;
}

std::vector<std::int32_t> run_counter(const tazbo::TriadCounter& counter,
                                      const Events& events) {
  const auto sender = exact_copy(events.sender);
  const auto receiver = exact_copy(events.receiver);
  const std::size_t n = events.sender.size();
  // Filled with a value no count takes, so that unwritten cells show.
  std::vector<std::int32_t> counts(4 * n, -1);
  counter.count(sender.get(), n, receiver.get(), events.receiver.size(),
                counts.data());
  return counts;
}

// Counts the events (twice, to see that nothing of one run stays for the
// next) and, when asked, a run of them past the counter's batch, and
// compares every cell with the reference.
void check_counts(const KeyedVectors& net, const Events& events,
                  bool long_run) {
  tazbo::KeyedNeighbours neighbours;
  neighbours.key_ids = net.keys;
  for (std::size_t k = 0; k < net.keys.size(); ++k) {
    neighbours.out.push_back({net.out[k].data(), net.out[k].size()});
    neighbours.in.push_back({net.in[k].data(), net.in[k].size()});
  }
  const tazbo::TriadCounter counter(std::move(neighbours));

  const std::vector<std::int32_t> expected = reference_counts(net, events);
  expect(run_counter(counter, events) == expected, "counts");
  expect(run_counter(counter, events) == expected, "counts, second run");
  if (long_run) {
    const std::size_t times = repeats_past_batch(events.sender.size());
    expect(run_counter(counter, repeated(events, times)) ==
               repeated_counts(expected, times),
           "counts past one batch");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every length of key, at both ends, for both signs.
  for (std::int64_t power = 1; power <= 1000000000; power *= 10) {
    for (const std::int64_t magnitude : {power - 1, power, power + 1}) {
      check_key_round_trip(static_cast<std::int32_t>(magnitude));
      check_key_round_trip(static_cast<std::int32_t>(-magnitude));
    }
  }
  for (const std::int32_t id : {INT32_MIN, INT32_MIN + 1, INT32_MAX - 1,
                                INT32_MAX}) {
    check_key_round_trip(id);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  ByteReader in(data, size);
  const Flags flags(in.u8());
  IdSource ids(in);

  const Edges edges = decode_edges(in, ids, flags);
  const KeyedVectors built = check_layout(edges);
  for (const std::uint64_t slots_per_id : {1, 4}) {
    check_numbering(edges.from, edges.to, slots_per_id);
  }

  KeyedVectors edited = built;
  const std::size_t edit_count = in.u8();
  for (std::size_t i = 0; i < edit_count; ++i) apply_edit(in, ids, edited);
  if (flags.sort_edited) sort_sets(edited);

  const Events events = decode_events(in, ids, built.keys, flags);
  check_counts(built, events, wants_long_run(data, size, flags));
  check_counts(edited, events, /*long_run=*/false);

  check_key_round_trip(wrap(in.u32()));
  while (!in.at_end()) check_key_parsing(in.bytes(in.u8()));
  return 0;
}
