// Turns an edge list into sorted, duplicate-free out- and in-neighbour sets,
// laid out as two flat arrays of slices (one slice per node).
#ifndef TAZBO_ADJACENCY_LAYOUT_H
#define TAZBO_ADJACENCY_LAYOUT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "id_table.h"

namespace tazbo {

struct AdjacencyLayout {
  // Node ids in order of first appearance: node index t has id node_ids[t].
  std::vector<std::int32_t> node_ids;
  // The out-neighbours of node t are out_nodes[out_start[t]] to
  // out_nodes[out_start[t] + out_size[t] - 1], as node indices, ascending by
  // id. Likewise for the in-neighbours.
  std::vector<std::uint32_t> out_start, out_size, in_start, in_size;
  std::vector<std::int32_t> out_nodes, in_nodes;

  std::size_t node_count() const { return node_ids.size(); }
};

// Edge k runs from from[k] to to[k] for k < to_count and from from[k] to NA
// beyond it. `edge_count` must be below 2^31.
inline AdjacencyLayout layout_adjacency(const std::int32_t* from,
                                        const std::int32_t* to,
                                        std::size_t edge_count,
                                        std::size_t to_count) {
  const std::size_t head_count = std::min(edge_count, to_count);
  auto head = [&](std::size_t k) { return k < head_count ? to[k] : na_id; };

  IdRange range;
  range.add(from, edge_count);
  range.add(to, head_count);
  IdTable index(range, edge_count);

  // Number the nodes by first appearance, tail before head, and count each
  // node's edges in both directions (parallel edges included).
  AdjacencyLayout layout;
  std::vector<std::uint32_t> out_degree, in_degree;
  auto number = [&](std::int32_t id) {
    const std::int32_t next = static_cast<std::int32_t>(layout.node_ids.size());
    const std::int32_t t = index.find_or_insert(id, next);
    if (t == next) {
      layout.node_ids.push_back(id);
      out_degree.push_back(0);
      in_degree.push_back(0);
    }
    return t;
  };
  for (std::size_t k = 0; k < edge_count; ++k) {
    const std::int32_t p = number(from[k]);
    const std::int32_t q = number(head(k));
    ++out_degree[p];
    ++in_degree[q];
  }
  const std::size_t node_count = layout.node_ids.size();

  // Node indices in ascending order of id.
  std::vector<std::int32_t> by_id;
  by_id.reserve(node_count);
  if (index.is_direct()) {
    index.for_each_ascending([&](std::int32_t t) { by_id.push_back(t); });
  } else {
    // Sort (id, index) pairs packed so that unsigned order is signed id order.
    std::vector<std::uint64_t> keyed(node_count);
    for (std::size_t t = 0; t < node_count; ++t) {
      const std::uint32_t biased =
          static_cast<std::uint32_t>(layout.node_ids[t]) ^ 0x80000000u;
      keyed[t] = (std::uint64_t{biased} << 32) | t;
    }
    std::sort(keyed.begin(), keyed.end());
    for (const std::uint64_t key : keyed) {
      by_id.push_back(static_cast<std::int32_t>(key & 0xffffffffu));
    }
  }

  auto starts_of = [&](const std::vector<std::uint32_t>& degree) {
    std::vector<std::uint32_t> start(node_count);
    std::uint32_t offset = 0;
    for (std::size_t t = 0; t < node_count; ++t) {
      start[t] = offset;
      offset += degree[t];
    }
    return start;
  };
  layout.out_start = starts_of(out_degree);
  layout.in_start = starts_of(in_degree);
  std::vector<std::uint32_t>().swap(out_degree);
  std::vector<std::uint32_t>().swap(in_degree);

  // Group the heads by tail, in edge order.
  layout.out_size.assign(node_count, 0);
  layout.out_nodes.resize(edge_count);
  for (std::size_t k = 0; k < edge_count; ++k) {
    const std::int32_t p = index.find(from[k]);
    const std::int32_t q = index.find(head(k));
    layout.out_nodes[layout.out_start[p] + layout.out_size[p]++] = q;
  }

  // Visiting the tails in ascending order of id and appending each tail to
  // the slices of its heads leaves every in-slice sorted, with repeats of a
  // parallel edge next to each other, where they are dropped.
  layout.in_size.assign(node_count, 0);
  layout.in_nodes.resize(edge_count);
  for (const std::int32_t t : by_id) {
    const std::uint32_t begin = layout.out_start[t];
    const std::uint32_t end = begin + layout.out_size[t];
    for (std::uint32_t i = begin; i < end; ++i) {
      const std::int32_t q = layout.out_nodes[i];
      const std::uint32_t size = layout.in_size[q];
      std::int32_t* slice = &layout.in_nodes[layout.in_start[q]];
      if (size == 0 || slice[size - 1] != t) {
        slice[size] = t;
        layout.in_size[q] = size + 1;
      }
    }
  }

  // The same step from the in-slices, now free of repeats, rebuilds the
  // out-slices sorted and free of repeats, in place of the unsorted ones.
  std::fill(layout.out_size.begin(), layout.out_size.end(), 0);
  for (const std::int32_t h : by_id) {
    const std::uint32_t begin = layout.in_start[h];
    const std::uint32_t end = begin + layout.in_size[h];
    for (std::uint32_t i = begin; i < end; ++i) {
      const std::int32_t t = layout.in_nodes[i];
      layout.out_nodes[layout.out_start[t] + layout.out_size[t]++] = h;
    }
  }
  return layout;
}

}  // namespace tazbo

#endif
