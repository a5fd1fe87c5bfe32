// Turns an edge list into every node's sorted, duplicate-free out- and
// in-neighbour sets, as two flat arrays of slices that the caller copies out
// direction by direction, releasing each as it goes.
#ifndef TAZBO_ADJACENCY_LAYOUT_H
#define TAZBO_ADJACENCY_LAYOUT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "id_table.h"
#include "memory_hints.h"

namespace tazbo {

class AdjacencyBuilder {
 public:
  // Edge k runs from from[k] to to[k] for k < to_count and from from[k] to NA
  // beyond it. `edge_count` must be below 2^31.
  AdjacencyBuilder(const std::int32_t* from, const std::int32_t* to,
                   std::size_t edge_count, std::size_t to_count) {
    const std::size_t head_count = std::min(edge_count, to_count);

    IdRange range;
    range.add(from, edge_count);
    range.add(to, head_count);
    IdTable index(range, edge_count);

    // Number the nodes by first appearance, tail before head, keeping each
    // edge's two node indices and each node's number of outgoing edges
    // (parallel edges included).
    std::vector<std::int32_t> tails(edge_count), heads(edge_count);
    // In a direct table every id of the range, and NA, may be a node.
    const std::size_t most_nodes =
        index.is_direct()
            ? std::min<std::size_t>(range.width() + 1, 2 * edge_count)
            : 0;
    std::vector<std::uint32_t> out_degree(most_nodes, 0);
    node_ids_.reserve(most_nodes);
    index.with_slots([&](auto slots) {
      auto number = [&](std::int32_t id) {
        std::int32_t& slot = slots(id);
        if (slot == IdTable::absent) {
          if (node_ids_.size() == static_cast<std::size_t>(INT32_MAX)) {
            throw std::length_error("More than 2147483646 distinct node ids.");
          }
          slot = static_cast<std::int32_t>(node_ids_.size());
          node_ids_.push_back(id);
          if (node_ids_.size() > out_degree.size()) out_degree.push_back(0);
        }
        return slot;
      };
      for (std::size_t k = 0; k < head_count; ++k) {
        const std::int32_t t = number(from[k]);
        tails[k] = t;
        heads[k] = number(to[k]);
        ++out_degree[t];
      }
      for (std::size_t k = head_count; k < edge_count; ++k) {
        const std::int32_t t = number(from[k]);
        tails[k] = t;
        heads[k] = number(na_id);
        ++out_degree[t];
      }
    });
    out_degree.resize(node_ids_.size());
    const std::size_t node_count = node_ids_.size();
    const std::vector<std::int32_t> by_id = ascending_by_id(index);

    // The heads of each tail's edges, in edge order, with the tails in
    // ascending order of id, so that the passes below read them in sequence.
    std::vector<std::uint32_t> rank_start(node_count + 1, 0);
    for (std::size_t r = 0; r < node_count; ++r) {
      rank_start[r + 1] = rank_start[r] + out_degree[by_id[r]];
    }
    std::vector<std::int32_t> grouped_heads(edge_count);
    {
      // Where the next head of each tail goes, by node index.
      std::vector<std::uint32_t>& filled = out_degree;
      for (std::size_t r = 0; r < node_count; ++r) {
        filled[by_id[r]] = rank_start[r];
      }
      for (std::size_t k = 0; k < edge_count; ++k) {
        grouped_heads[filled[tails[k]]++] = heads[k];
      }
    }
    release(tails);
    release(heads);
    release(out_degree);

    // Appending each tail, in ascending order of id, to the in-slices of its
    // heads leaves every in-slice sorted, with the repeats of a parallel edge
    // next to each other, where they are dropped. In-slices are laid out in
    // ascending order of their node's id and start where they would with
    // every parallel edge kept.
    std::vector<std::uint32_t> in_degree(node_count, 0);
    for (const std::int32_t h : grouped_heads) ++in_degree[h];
    in_start_.assign(node_count, 0);
    std::uint32_t offset = 0;
    for (const std::int32_t h : by_id) {
      in_start_[h] = offset;
      offset += in_degree[h];
    }
    release(in_degree);
    in_size_.assign(node_count, 0);
    out_size_.assign(node_count, 0);
    in_nodes_.resize(edge_count);
    for (std::size_t r = 0; r < node_count; ++r) {
      const std::int32_t t = by_id[r];
      const std::uint32_t end = rank_start[r + 1];
      for (std::uint32_t i = rank_start[r]; i < end; ++i) {
        if (i + prefetch_distance < edge_count) {
          const std::int32_t later = grouped_heads[i + prefetch_distance];
          prefetch_for_write(&in_nodes_[in_start_[later] + in_size_[later]]);
        }
        const std::int32_t h = grouped_heads[i];
        std::int32_t* slice = &in_nodes_[in_start_[h]];
        const std::uint32_t size = in_size_[h];
        if (size == 0 || slice[size - 1] != t) {
          slice[size] = t;
          in_size_[h] = size + 1;
          ++out_size_[t];
        }
      }
    }
    release(grouped_heads);
    release(rank_start);

    // The same step from the in-slices, now free of repeats and read in
    // sequence, gives sorted out-slices, packed in node-index order.
    out_start_.assign(node_count, 0);
    std::size_t distinct_edges = node_count > 0 ? out_size_[0] : 0;
    for (std::size_t t = 1; t < node_count; ++t) {
      out_start_[t] = out_start_[t - 1] + out_size_[t - 1];
      distinct_edges += out_size_[t];
    }
    out_ids_.resize(distinct_edges);
    std::vector<std::uint32_t> filled(out_start_);
    for (const std::int32_t h : by_id) {
      const std::int32_t id = node_ids_[h];
      const std::int32_t* slice = &in_nodes_[in_start_[h]];
      const std::uint32_t size = in_size_[h];
      for (std::uint32_t i = 0; i < size; ++i) {
        if (i + prefetch_distance < size) {
          prefetch_for_write(&out_ids_[filled[slice[i + prefetch_distance]]]);
        }
        out_ids_[filled[slice[i]]++] = id;
      }
    }
  }

  std::size_t node_count() const { return node_ids_.size(); }
  std::int32_t node_id(std::size_t t) const { return node_ids_[t]; }
  std::uint32_t out_size(std::size_t t) const { return out_size_[t]; }
  std::uint32_t in_size(std::size_t t) const { return in_size_[t]; }

  // Copies the in-neighbour ids of every node t, ascending, to in[t][0] up to
  // in[t][in_size(t) - 1], then releases them. Call it once.
  void write_in_sets(std::int32_t* const* in) {
    for (std::size_t h = 0; h < node_ids_.size(); ++h) {
      const std::int32_t* slice = &in_nodes_[in_start_[h]];
      std::int32_t* target = in[h];
      for (std::uint32_t i = 0; i < in_size_[h]; ++i) {
        target[i] = node_ids_[slice[i]];
      }
    }
    release(in_nodes_);
    release(in_start_);
  }

  // Copies the out-neighbour ids likewise to out[t], then releases them.
  void write_out_sets(std::int32_t* const* out) {
    for (std::size_t t = 0; t < node_ids_.size(); ++t) {
      std::copy_n(&out_ids_[out_start_[t]], out_size_[t], out[t]);
    }
    release(out_ids_);
    release(out_start_);
  }

 private:
  // How many elements ahead the scattering passes ask for the cache line
  // they will write.
  static constexpr std::size_t prefetch_distance = 16;

  // Node indices in ascending order of id.
  std::vector<std::int32_t> ascending_by_id(const IdTable& index) const {
    std::vector<std::int32_t> by_id;
    by_id.reserve(node_ids_.size());
    if (index.is_direct()) {
      index.for_each_ascending([&](std::int32_t t) { by_id.push_back(t); });
      return by_id;
    }
    // Sort (id, index) pairs packed so that unsigned order is signed order.
    std::vector<std::uint64_t> keyed(node_ids_.size());
    for (std::size_t t = 0; t < node_ids_.size(); ++t) {
      const std::uint32_t biased =
          static_cast<std::uint32_t>(node_ids_[t]) ^ 0x80000000u;
      keyed[t] = (std::uint64_t{biased} << 32) | t;
    }
    std::sort(keyed.begin(), keyed.end());
    for (const std::uint64_t key : keyed) {
      by_id.push_back(static_cast<std::int32_t>(key & 0xffffffffu));
    }
    return by_id;
  }

  std::vector<std::int32_t> node_ids_;  // node index -> id
  // In-slices of node indices, at in_start_ in in_nodes_; out-slices of ids,
  // at out_start_ in out_ids_.
  std::vector<std::uint32_t> in_start_, out_start_;
  std::vector<std::int32_t> in_nodes_, out_ids_;
  std::vector<std::uint32_t> out_size_, in_size_;
};

}  // namespace tazbo

#endif
