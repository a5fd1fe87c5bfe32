// The two core functions: building the adjacency structure of an edge list,
// and counting the triads of a sequence of events in such a structure.
#include "tazbo.h"

#include <vector>

#include "adjacency_layout.h"
#include "r_interop.h"
#include "r_objects.h"
#include "triad_counts.h"

Rcpp::List build_adjacency(Rcpp::IntegerVector from, Rcpp::IntegerVector to) {
  const R_xlen_t edge_count = from.size();
  const R_xlen_t to_count = to.size();
  if (to_count < edge_count) {
    // Both passes over the edges read each missing head once; it reads as NA.
    tazbo::BoundsWarnings warnings;
    for (int pass = 0; pass < 2; ++pass) {
      for (R_xlen_t k = to_count; k < edge_count; ++k) {
        warnings.warn(k, to_count);
      }
    }
  }
  tazbo::AdjacencyBuilder builder(tazbo::int32_data(from), tazbo::int32_data(to),
                                  static_cast<std::size_t>(edge_count),
                                  static_cast<std::size_t>(to_count));
  return tazbo::adjacency_to_r(builder);
}

Rcpp::IntegerMatrix triadic_counts(Rcpp::List adjacency,
                                   Rcpp::IntegerVector sender,
                                   Rcpp::IntegerVector receiver) {
  std::vector<Rcpp::RObject> held;
  tazbo::BoundsWarnings warnings;
  const tazbo::TriadCounter counter(
      tazbo::read_adjacency(adjacency, held, warnings));

  const R_xlen_t event_count = sender.size();
  const R_xlen_t receiver_count = receiver.size();
  Rcpp::IntegerMatrix counts = tazbo::count_matrix(event_count);
  // A missing receiver reads as NA.
  for (R_xlen_t k = receiver_count; k < event_count; ++k) {
    warnings.warn(k, receiver_count);
  }
  counter.count(tazbo::int32_data(sender), static_cast<std::size_t>(event_count),
                tazbo::int32_data(receiver),
                static_cast<std::size_t>(receiver_count),
                reinterpret_cast<std::int32_t*>(counts.begin()));
  return counts;
}
