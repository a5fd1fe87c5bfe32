// The two core functions: building the adjacency structure of an edge list,
// and counting the triads of a sequence of events in such a structure. The
// R functions call twins of them that check for interrupts and report
// progress as they go, and count on worker threads; otherwise the work and
// its results are the same.
#include "tazbo.h"

#include <vector>

#include "adjacency_layout.h"
#include "r_interop.h"
#include "r_objects.h"
#include "r_poll.h"
#include "triad_counts.h"
#include "work_poll.h"

namespace {

template <class Poll>
Rcpp::List adjacency_of(const Rcpp::IntegerVector& from,
                        const Rcpp::IntegerVector& to, Poll& poll,
                        bool interruptible) {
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
                                  static_cast<std::size_t>(to_count), poll);
  return tazbo::adjacency_to_r(builder, interruptible);
}

template <class Poll>
Rcpp::IntegerMatrix counts_of(const Rcpp::List& adjacency,
                              const Rcpp::IntegerVector& sender,
                              const Rcpp::IntegerVector& receiver,
                              tazbo::RPoll* r_poll, Poll& poll, unsigned threads) {
  std::vector<Rcpp::RObject> held;
  tazbo::BoundsWarnings warnings;
  const tazbo::TriadCounter counter(
      tazbo::read_adjacency(adjacency, held, warnings, r_poll), poll);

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
                reinterpret_cast<std::int32_t*>(counts.begin()), poll, threads);
  return counts;
}

}  // namespace

Rcpp::List build_adjacency(Rcpp::IntegerVector from, Rcpp::IntegerVector to) {
  tazbo::NoPoll poll;
  return adjacency_of(from, to, poll, false);
}

Rcpp::IntegerMatrix triadic_counts(Rcpp::List adjacency,
                                   Rcpp::IntegerVector sender,
                                   Rcpp::IntegerVector receiver) {
  tazbo::NoPoll poll;
  return counts_of(adjacency, sender, receiver, nullptr, poll, 1);
}

Rcpp::List build_adjacency_interruptible(Rcpp::IntegerVector from,
                                         Rcpp::IntegerVector to, SEXP progress) {
  tazbo::RPoll poll(progress);
  return adjacency_of(from, to, poll, true);
}

Rcpp::IntegerMatrix triadic_counts_interruptible(Rcpp::List adjacency,
                                                 Rcpp::IntegerVector sender,
                                                 Rcpp::IntegerVector receiver,
                                                 unsigned threads, SEXP progress) {
  tazbo::RPoll poll(progress);
  return counts_of(adjacency, sender, receiver, &poll, poll, threads);
}
