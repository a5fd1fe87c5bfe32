// Turns an edge list into every node's sorted, duplicate-free out- and
// in-neighbour sets, written straight into storage the caller allocates once
// the sizes are known, so that the only scratch array as long as the edge
// list is one array of node indices.
#ifndef TAZBO_ADJACENCY_LAYOUT_H
#define TAZBO_ADJACENCY_LAYOUT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "id_table.h"

namespace tazbo {

class AdjacencyBuilder {
 public:
  // Edge k runs from from[k] to to[k] for k < to_count and from from[k] to NA
  // beyond it. `edge_count` must be below 2^31.
  AdjacencyBuilder(const std::int32_t* from, const std::int32_t* to,
                   std::size_t edge_count, std::size_t to_count) {
    const std::size_t head_count = std::min(edge_count, to_count);
    auto head = [&](std::size_t k) { return k < head_count ? to[k] : na_id; };

    IdRange range;
    range.add(from, edge_count);
    range.add(to, head_count);
    IdTable index(range, edge_count);

    // Number the nodes by first appearance, tail before head, and count each
    // node's outgoing edges (parallel edges included).
    std::vector<std::uint32_t> out_degree;
    auto number = [&](std::int32_t id) {
      const std::size_t next = node_ids_.size();
      if (next == static_cast<std::size_t>(INT32_MAX)) {
        throw std::length_error("More than 2147483646 distinct node ids.");
      }
      const std::int32_t t =
          index.find_or_insert(id, static_cast<std::int32_t>(next));
      if (static_cast<std::size_t>(t) == next) {
        node_ids_.push_back(id);
        out_degree.push_back(0);
      }
      return t;
    };
    for (std::size_t k = 0; k < edge_count; ++k) {
      ++out_degree[number(from[k])];
      number(head(k));
    }
    const std::size_t node_count = node_ids_.size();

    // Node indices in ascending order of id.
    by_id_.reserve(node_count);
    if (index.is_direct()) {
      index.for_each_ascending([&](std::int32_t t) { by_id_.push_back(t); });
    } else {
      // Sort (id, index) pairs packed so that unsigned order is signed order.
      std::vector<std::uint64_t> keyed(node_count);
      for (std::size_t t = 0; t < node_count; ++t) {
        const std::uint32_t biased =
            static_cast<std::uint32_t>(node_ids_[t]) ^ 0x80000000u;
        keyed[t] = (std::uint64_t{biased} << 32) | t;
      }
      std::sort(keyed.begin(), keyed.end());
      for (const std::uint64_t key : keyed) {
        by_id_.push_back(static_cast<std::int32_t>(key & 0xffffffffu));
      }
    }

    // The heads of each tail's edges, in edge order, as node indices.
    tail_start_.resize(node_count + 1);
    for (std::size_t t = 0; t < node_count; ++t) {
      tail_start_[t + 1] = tail_start_[t] + out_degree[t];
    }
    std::vector<std::uint32_t>().swap(out_degree);
    heads_.resize(edge_count);
    std::vector<std::uint32_t> filled(tail_start_.begin(),
                                      tail_start_.end() - 1);
    for (std::size_t k = 0; k < edge_count; ++k) {
      heads_[filled[index.find(from[k])]++] = index.find(head(k));
    }

    // Set sizes: each distinct (tail, head) pair counts once. Tails are
    // visited in one fixed order, so the repeats of a pair come together.
    out_size_.assign(node_count, 0);
    in_size_.assign(node_count, 0);
    std::vector<std::int32_t> last_tail(node_count, -1);
    for_each_distinct_edge(last_tail, [&](std::int32_t t, std::int32_t h) {
      ++out_size_[t];
      ++in_size_[h];
    });
  }

  std::size_t node_count() const { return node_ids_.size(); }
  std::int32_t node_id(std::size_t t) const { return node_ids_[t]; }
  std::uint32_t out_size(std::size_t t) const { return out_size_[t]; }
  std::uint32_t in_size(std::size_t t) const { return in_size_[t]; }

  // Writes the out-neighbour ids of node t, ascending, to out[t][0] up to
  // out[t][out_size(t) - 1], and its in-neighbour ids likewise to in[t].
  // Releases the grouped edges on the way; call it once.
  void write_sets(std::int32_t* const* out, std::int32_t* const* in) {
    const std::size_t node_count = node_ids_.size();
    // Visiting the tails in ascending order of id leaves every in-set sorted.
    // They hold node indices until the out-sets are made from them.
    std::vector<std::uint32_t> filled(node_count, 0);
    std::vector<std::int32_t> last_tail(node_count, -1);
    for_each_distinct_edge(last_tail, [&](std::int32_t t, std::int32_t h) {
      in[h][filled[h]++] = t;
    });
    std::vector<std::int32_t>().swap(heads_);
    std::vector<std::uint32_t>().swap(tail_start_);

    // The same step from the in-sets, visiting heads in ascending order of
    // id, gives sorted out-sets.
    std::fill(filled.begin(), filled.end(), 0);
    for (const std::int32_t h : by_id_) {
      const std::int32_t id = node_ids_[h];
      const std::int32_t* tails = in[h];
      for (std::uint32_t i = 0; i < in_size_[h]; ++i) {
        const std::int32_t t = tails[i];
        out[t][filled[t]++] = id;
      }
    }
    for (std::size_t h = 0; h < node_count; ++h) {
      std::int32_t* tails = in[h];
      for (std::uint32_t i = 0; i < in_size_[h]; ++i) {
        tails[i] = node_ids_[tails[i]];
      }
    }
  }

 private:
  // Calls f(tail, head) once per distinct edge, tails in ascending order of
  // id. `last_tail` must hold -1 for every node.
  template <class F>
  void for_each_distinct_edge(std::vector<std::int32_t>& last_tail, F f) const {
    for (const std::int32_t t : by_id_) {
      for (std::uint32_t i = tail_start_[t]; i < tail_start_[t + 1]; ++i) {
        const std::int32_t h = heads_[i];
        if (last_tail[h] != t) {
          last_tail[h] = t;
          f(t, h);
        }
      }
    }
  }

  std::vector<std::int32_t> node_ids_;     // node index -> id
  std::vector<std::int32_t> by_id_;        // node indices, ascending by id
  std::vector<std::uint32_t> tail_start_;  // where each tail's heads start
  std::vector<std::int32_t> heads_;        // heads grouped by tail
  std::vector<std::uint32_t> out_size_, in_size_;
};

}  // namespace tazbo

#endif
