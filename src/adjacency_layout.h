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

#include "memory_hints.h"
#include "node_numbering.h"
#include "tuning.h"
#include "work_poll.h"

namespace tazbo {

class AdjacencyBuilder {
 public:
  // Edge k runs from from[k] to to[k] for k < to_count and from from[k] to NA
  // beyond it. `edge_count` must be below 2^31. Each of the four passes over
  // the edges reports edge_count units of work to `poll` (see work_poll.h).
  template <class Poll = NoPoll>
  AdjacencyBuilder(const std::int32_t* from, const std::int32_t* to,
                   std::size_t edge_count, std::size_t to_count,
                   Poll&& poll = Poll()) {
    std::vector<std::int32_t> by_id;
    NumberedEdges edges = number_nodes(
        from, to, edge_count, std::min(edge_count, to_count), by_id, poll);
    HeadsByTail grouped = group_heads_by_tail(edges, by_id, poll);
    fill_in_slices(grouped, by_id, poll);
    transpose_to_out_slices(by_id, poll);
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
  // Each edge's tail and head as node indices, and each node's number of
  // outgoing edges, parallel edges included.
  struct NumberedEdges {
    std::vector<std::int32_t> tails, heads;
    std::vector<std::uint32_t> out_degree;
  };

  // The heads of every tail's edges in edge order, the tails taken in
  // ascending order of id: the heads of node by_id[r] are
  // heads[rank_start[r]] up to heads[rank_start[r + 1] - 1].
  struct HeadsByTail {
    std::vector<std::uint32_t> rank_start;
    std::vector<std::int32_t> heads;
  };

  // Gives the nodes indices in order of first appearance, tail before head,
  // and lists them in ascending order of id in `by_id`.
  template <class Poll>
  NumberedEdges number_nodes(const std::int32_t* from, const std::int32_t* to,
                             std::size_t edge_count, std::size_t head_count,
                             std::vector<std::int32_t>& by_id, Poll& poll) {
    IdRange range;
    range.add(from, edge_count);
    range.add(to, head_count);
    NodeIndexer indexer(range, edge_count);
    NumberedEdges edges;
    // With offsets every id of the range, and NA, may be a node.
    const std::size_t most_nodes =
        indexer.is_direct()
            ? std::min<std::size_t>(range.width() + 1, 2 * edge_count)
            : 0;
    indexer.reserve(most_nodes);
    edges.tails.resize(edge_count);
    edges.heads.resize(edge_count);
    const std::size_t work = 4 * edge_count;
    indexer.with_adder([&](auto add) {
      in_chunks(
          edge_count, 0, work, poll, [&](std::size_t first, std::size_t last) {
            for (std::size_t k = first; k < std::min(last, head_count); ++k) {
              edges.tails[k] = add(from[k]);
              edges.heads[k] = add(to[k]);
            }
            for (std::size_t k = std::max(first, head_count); k < last; ++k) {
              edges.tails[k] = add(from[k]);
              edges.heads[k] = add(na_id);
            }
          });
    });
    edges.out_degree.assign(indexer.count(), 0);
    for (const std::int32_t t : edges.tails) ++edges.out_degree[t];
    by_id = indexer.ascending_by_id();
    node_ids_ = indexer.take_ids();
    return edges;
  }

  // Groups the heads by tail with a counting sort; releases `edges`.
  template <class Poll>
  static HeadsByTail group_heads_by_tail(NumberedEdges& edges,
                                         const std::vector<std::int32_t>& by_id,
                                         Poll& poll) {
    const std::size_t node_count = by_id.size();
    HeadsByTail grouped;
    grouped.rank_start.assign(node_count + 1, 0);
    for (std::size_t r = 0; r < node_count; ++r) {
      grouped.rank_start[r + 1] =
          grouped.rank_start[r] + edges.out_degree[by_id[r]];
    }
    // Where the next head of each tail goes, by node index.
    std::vector<std::uint32_t>& next = edges.out_degree;
    for (std::size_t r = 0; r < node_count; ++r) {
      next[by_id[r]] = grouped.rank_start[r];
    }
    const std::size_t edge_count = edges.tails.size();
    grouped.heads.resize(edge_count);
    in_chunks(edge_count, edge_count, 4 * edge_count, poll,
              [&](std::size_t first, std::size_t last) {
                for (std::size_t k = first; k < last; ++k) {
                  grouped.heads[next[edges.tails[k]]++] = edges.heads[k];
                }
              });
    release(edges.tails);
    release(edges.heads);
    release(edges.out_degree);
    return grouped;
  }

  // Appending each tail, in ascending order of id, to the in-slices of its
  // heads leaves every in-slice sorted, with the repeats of a parallel edge
  // next to each other, where they are dropped. In-slices are laid out in
  // ascending order of their node's id and start where they would with
  // every parallel edge kept. Releases `grouped`.
  template <class Poll>
  void fill_in_slices(HeadsByTail& grouped,
                      const std::vector<std::int32_t>& by_id, Poll& poll) {
    const std::size_t node_count = by_id.size();
    const std::vector<std::int32_t>& heads = grouped.heads;
    std::vector<std::uint32_t> in_degree(node_count, 0);
    for (const std::int32_t h : heads) ++in_degree[h];
    in_start_.assign(node_count, 0);
    std::uint32_t offset = 0;
    for (const std::int32_t h : by_id) {
      in_start_[h] = offset;
      offset += in_degree[h];
    }
    release(in_degree);
    in_size_.assign(node_count, 0);
    out_size_.assign(node_count, 0);
    in_nodes_.resize(heads.size());
    const std::size_t edge_count = heads.size();
    auto append_tails = [&](std::size_t first, std::size_t last) {
      for (std::size_t r = first; r < last; ++r) {
        const std::int32_t t = by_id[r];
        const std::uint32_t end = grouped.rank_start[r + 1];
        for (std::uint32_t i = grouped.rank_start[r]; i < end; ++i) {
          if (i + scatter_prefetch_distance < edge_count) {
            const std::int32_t later = heads[i + scatter_prefetch_distance];
            prefetch_for_write(&in_nodes_[in_start_[later] + in_size_[later]]);
          }
          const std::int32_t h = heads[i];
          std::int32_t* slice = &in_nodes_[in_start_[h]];
          const std::uint32_t size = in_size_[h];
          if (size == 0 || slice[size - 1] != t) {
            slice[size] = t;
            in_size_[h] = size + 1;
            ++out_size_[t];
          }
        }
      }
    };
    in_chunks(node_count, 4 * edge_count, poll, append_tails,
              [&](std::size_t last) {
                return 2 * edge_count + grouped.rank_start[last];
              });
    release(grouped.heads);
    release(grouped.rank_start);
  }

  // The same step from the in-slices, now free of repeats and read in
  // sequence, gives sorted out-slices, packed in node-index order.
  template <class Poll>
  void transpose_to_out_slices(const std::vector<std::int32_t>& by_id,
                               Poll& poll) {
    const std::size_t node_count = by_id.size();
    out_start_.assign(node_count, 0);
    std::size_t distinct_edges = node_count > 0 ? out_size_[0] : 0;
    for (std::size_t t = 1; t < node_count; ++t) {
      out_start_[t] = out_start_[t - 1] + out_size_[t - 1];
      distinct_edges += out_size_[t];
    }
    out_ids_.resize(distinct_edges);
    std::vector<std::uint32_t> next(out_start_);
    const std::size_t edge_count = in_nodes_.size();
    auto scatter_heads = [&](std::size_t first, std::size_t last) {
      for (std::size_t r = first; r < last; ++r) {
        const std::int32_t h = by_id[r];
        const std::int32_t id = node_ids_[h];
        const std::int32_t* slice = &in_nodes_[in_start_[h]];
        const std::uint32_t size = in_size_[h];
        for (std::uint32_t i = 0; i < size; ++i) {
          if (i + scatter_prefetch_distance < size) {
            prefetch_for_write(
                &out_ids_[next[slice[i + scatter_prefetch_distance]]]);
          }
          out_ids_[next[slice[i]]++] = id;
        }
      }
    };
    in_chunks(node_count, 4 * edge_count, poll, scatter_heads,
              [&](std::size_t last) {
                return 3 * edge_count + edge_count * last / node_count;
              });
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
