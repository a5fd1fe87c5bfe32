// The routines of a fixed network: building the adjacency structure of an
// edge list (_tazbo_build_adjacency), and counting the triads of a sequence
// of events in such a structure (_tazbo_triadic_counts); and their twins
// behind build_adjacency() and triadic_counts() in R, which give the same
// results while acting on interrupts, reporting progress and counting on
// worker threads. Each routine reads its R arguments, runs the kernel
// (adjacency_layout.h, triad_counts.h) and makes its R result here.
#include <Rcpp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "adjacency_layout.h"
#include "call_wrapper.h"
#include "neighbour_sets.h"
#include "node_key.h"
#include "r_interop.h"
#include "r_objects.h"
#include "r_poll.h"
#include "triad_counts.h"
#include "tuning.h"
#include "work_poll.h"

namespace {

// Reading the adjacency structure.

// The ids of one neighbour vector, read in place when it is an integer
// vector. Other vectors that R can coerce are coerced, and the coerced copy is
// kept alive in `held`.
tazbo::IdSpan neighbour_ids(SEXP vector, const char* list_name,
                            R_xlen_t position,
                            std::vector<Rcpp::RObject>& held) {
  SEXP integers = tazbo::integer_vector_of(vector, [&]() {
    return "element " + std::to_string(position + 1) + " of the " + list_name +
           " list";
  });
  if (integers != vector) held.emplace_back(integers);
  const int* data = nullptr;
  if (ALTREP(integers)) {
    // A compact sequence, say, whose data R may have to allocate first.
    const int** data_address = &data;
    tazbo::unwind_protect([integers, data_address]() {
      *data_address = INTEGER(integers);
      return R_NilValue;
    });
  } else {
    data = INTEGER(integers);
  }
  return {reinterpret_cast<const std::int32_t*>(data),
          static_cast<std::size_t>(Rf_xlength(integers))};
}

// The keys and neighbour vectors of the out and in lists, key by key. A
// missing in-list element stands for no in-neighbours, with a warning.
// `poll`, when not null, is called every few thousand keys.
tazbo::KeyedNeighbours read_neighbours(const Rcpp::List& out_list,
                                       const Rcpp::List& in_list,
                                       std::vector<Rcpp::RObject>& held,
                                       tazbo::BoundsWarnings& warnings,
                                       tazbo::RPoll* poll) {
  SEXP keys = Rf_getAttrib(out_list, R_NamesSymbol);
  if (TYPEOF(keys) != STRSXP) {
    throw Rcpp::not_compatible("Not compatible with STRSXP: [type=%s].",
                               Rf_type2char(TYPEOF(keys)));
  }
  if (Rf_xlength(keys) > INT32_MAX) {
    tazbo::throw_long_vector("the out list", Rf_xlength(keys));
  }
  const R_xlen_t key_count = Rf_xlength(keys);
  const R_xlen_t in_count = Rf_xlength(in_list);

  tazbo::KeyedNeighbours neighbours;
  neighbours.key_ids.reserve(key_count);
  neighbours.out.reserve(key_count);
  neighbours.in.reserve(key_count);
  // The keys and vectors lie anywhere in R's heap: ask for them early.
  constexpr R_xlen_t ahead = tazbo::set_prefetch_distance;
  for (R_xlen_t k = 0; k < key_count; ++k) {
    if (poll != nullptr && k % tazbo::poll_chunk == 0) (*poll)(0, 1);
    if (k + ahead < key_count) {
      tazbo::prefetch(STRING_ELT(keys, k + ahead));
      tazbo::prefetch(VECTOR_ELT(out_list, k + ahead));
      if (k + ahead < in_count) tazbo::prefetch(VECTOR_ELT(in_list, k + ahead));
    }
    neighbours.key_ids.push_back(
        tazbo::parse_node_key(CHAR(STRING_ELT(keys, k))));
    neighbours.out.push_back(
        neighbour_ids(VECTOR_ELT(out_list, k), "out", k, held));
    if (k < in_count) {
      neighbours.in.push_back(
          neighbour_ids(VECTOR_ELT(in_list, k), "in", k, held));
    } else {
      warnings.warn(k, in_count);
      neighbours.in.push_back({nullptr, 0});
    }
  }
  return neighbours;
}

// The neighbour vectors of an adjacency structure: its elements "out" and
// "in" found by name, the keys of the out list, and for each key the
// vectors at its position, read in place where they are integer vectors.
// The R objects the result points into that nothing else holds (coerced
// copies, lists made by as.list) are kept in `held`, which must outlive the
// result.
tazbo::KeyedNeighbours read_adjacency(const Rcpp::List& adjacency,
                                      std::vector<Rcpp::RObject>& held,
                                      tazbo::BoundsWarnings& warnings,
                                      tazbo::RPoll* poll) {
  const Rcpp::List out_list = tazbo::list_element(adjacency, "out");
  const Rcpp::List in_list = tazbo::list_element(adjacency, "in");
  // Lists made by as.list are held by nothing else.
  held.emplace_back(out_list);
  held.emplace_back(in_list);
  return read_neighbours(out_list, in_list, held, warnings, poll);
}

// Making the results.

// Between pieces of R's work under unwind protection, where R may jump out:
// an interrupt, when asked for, is acted on here.
void check_interrupt_every(R_xlen_t i, bool interruptible) {
  if (interruptible && i % static_cast<R_xlen_t>(tazbo::poll_chunk) == 0) {
    R_CheckUserInterrupt();
  }
}

// A list of `count` integer vectors, vector t of length size_of(t), with a
// pointer to each vector's data in `data`. Runs under unwind protection.
template <class SizeOf>
SEXP allocate_sets(R_xlen_t count, SizeOf size_of,
                   std::vector<std::int32_t*>& data, bool interruptible) {
  SEXP sets = PROTECT(Rf_allocVector(VECSXP, count));
  for (R_xlen_t t = 0; t < count; ++t) {
    check_interrupt_every(t, interruptible);
    SEXP set = Rf_allocVector(INTSXP, size_of(t));
    SET_VECTOR_ELT(sets, t, set);
    data[t] = reinterpret_cast<std::int32_t*>(INTEGER(set));
  }
  UNPROTECT(1);
  return sets;
}

// The R objects of the adjacency structure, made one direction at a time so
// that the builder's copy of one is released before the other is allocated.
// Runs under unwind protection and so creates nothing with a destructor;
// `data` has room for a pointer per node.
SEXP adjacency_objects(tazbo::AdjacencyBuilder& builder,
                       std::vector<std::int32_t*>& data, bool interruptible) {
  const R_xlen_t node_count = static_cast<R_xlen_t>(builder.node_count());
  SEXP in_list = PROTECT(allocate_sets(
      node_count, [&](R_xlen_t t) { return builder.in_size(t); }, data,
      interruptible));
  builder.write_in_sets(data.data());
  SEXP out_list = PROTECT(allocate_sets(
      node_count, [&](R_xlen_t t) { return builder.out_size(t); }, data,
      interruptible));
  builder.write_out_sets(data.data());

  SEXP keys = PROTECT(Rf_allocVector(STRSXP, node_count));
  char key[tazbo::max_node_key_length];
  for (R_xlen_t t = 0; t < node_count; ++t) {
    check_interrupt_every(t, interruptible);
    const std::size_t length = tazbo::write_node_key(builder.node_id(t), key);
    SET_STRING_ELT(keys, t,
                   Rf_mkCharLenCE(key, static_cast<int>(length), CE_NATIVE));
  }
  Rf_setAttrib(out_list, R_NamesSymbol, keys);
  Rf_setAttrib(in_list, R_NamesSymbol, keys);

  SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(result, 0, out_list);
  SET_VECTOR_ELT(result, 1, in_list);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("out"));
  SET_STRING_ELT(names, 1, Rf_mkChar("in"));
  Rf_setAttrib(result, R_NamesSymbol, names);
  UNPROTECT(5);
  return result;
}

// An integer matrix of `rows` rows and the four count columns, its cells
// left for the counter, which writes every one. Runs under unwind
// protection and so holds nothing with a destructor.
SEXP allocate_count_matrix(R_xlen_t rows) {
  SEXP counts = PROTECT(Rf_allocMatrix(INTSXP, static_cast<int>(rows), 4));
  SEXP column_names = PROTECT(Rf_allocVector(STRSXP, 4));
  SET_STRING_ELT(column_names, 0, Rf_mkChar("OSP"));
  SET_STRING_ELT(column_names, 1, Rf_mkChar("ISP"));
  SET_STRING_ELT(column_names, 2, Rf_mkChar("ITP"));
  SET_STRING_ELT(column_names, 3, Rf_mkChar("OTP"));
  SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(dimnames, 1, column_names);
  Rf_setAttrib(counts, R_DimNamesSymbol, dimnames);
  UNPROTECT(3);
  return counts;
}

// The kernels' calls.

// The adjacency structure of the edges from[k] -> to[k]; a missing head
// reads as NA, with a warning for each pass over the edges that reads it.
// With `interruptible`, a user's interrupt is also acted on while the R
// objects are made.
template <class Poll>
Rcpp::List adjacency_of(const Rcpp::IntegerVector& from,
                        const Rcpp::IntegerVector& to, Poll& poll,
                        bool interruptible) {
  const R_xlen_t edge_count = from.size();
  const R_xlen_t to_count = to.size();
  if (to_count < edge_count) {
    tazbo::BoundsWarnings warnings;
    for (int pass = 0; pass < 2; ++pass) {
      for (R_xlen_t k = to_count; k < edge_count; ++k)
        warnings.warn(k, to_count);
    }
  }
  tazbo::AdjacencyBuilder builder(tazbo::int32_data(from),
                                  tazbo::int32_data(to),
                                  static_cast<std::size_t>(edge_count),
                                  static_cast<std::size_t>(to_count), poll);
  std::vector<std::int32_t*> data(builder.node_count());
  return Rcpp::List(tazbo::unwind_protect([&builder, &data, interruptible]() {
    return adjacency_objects(builder, data, interruptible);
  }));
}

// The count matrix of the events sender[k] -> receiver[k] in the adjacency
// structure; a missing receiver reads as NA, with a warning.
template <class Poll>
Rcpp::IntegerMatrix counts_of(const Rcpp::List& adjacency,
                              const Rcpp::IntegerVector& sender,
                              const Rcpp::IntegerVector& receiver,
                              tazbo::RPoll* r_poll, Poll& poll,
                              unsigned threads) {
  std::vector<Rcpp::RObject> held;
  tazbo::BoundsWarnings warnings;
  const tazbo::TriadCounter counter(
      read_adjacency(adjacency, held, warnings, r_poll), poll);
  const R_xlen_t event_count = sender.size();
  const R_xlen_t receiver_count = receiver.size();
  Rcpp::IntegerMatrix counts(tazbo::unwind_protect(
      [event_count]() { return allocate_count_matrix(event_count); }));
  for (R_xlen_t k = receiver_count; k < event_count; ++k) {
    warnings.warn(k, receiver_count);
  }
  counter.count(
      tazbo::int32_data(sender), static_cast<std::size_t>(event_count),
      tazbo::int32_data(receiver), static_cast<std::size_t>(receiver_count),
      reinterpret_cast<std::int32_t*>(counts.begin()), poll, threads);
  return counts;
}

// The two core functions.

// The adjacency structure of the edges from[k] -> to[k]: list(out = , in = ),
// each a list of sorted, repeat-free neighbour id vectors named by node key.
Rcpp::List build_adjacency(Rcpp::IntegerVector from, Rcpp::IntegerVector to) {
  tazbo::NoPoll poll;
  return adjacency_of(from, to, poll, false);
}

// For each event sender[k] -> receiver[k], the numbers of shared
// out-partners, shared in-partners and two-paths in both directions, as an
// n x 4 matrix.
Rcpp::IntegerMatrix triadic_counts(Rcpp::List adjacency,
                                   Rcpp::IntegerVector sender,
                                   Rcpp::IntegerVector receiver) {
  tazbo::NoPoll poll;
  return counts_of(adjacency, sender, receiver, nullptr, poll, 1);
}

}  // namespace

// Each wrapper converts its arguments from the last to the first, one
// statement each, so that when several arguments are unusable the failure
// reported is the same on every compiler.

extern "C" SEXP _tazbo_build_adjacency(SEXP fromSEXP, SEXP toSEXP) {
  TAZBO_BEGIN_RCPP
  Rcpp::IntegerVector to = tazbo::as_integer_vector(toSEXP, "`to`");
  Rcpp::IntegerVector from = tazbo::as_integer_vector(fromSEXP, "`from`");
  TAZBO_RETURN(build_adjacency(from, to))
  TAZBO_END_RCPP(false)
}

extern "C" SEXP _tazbo_triadic_counts(SEXP adjacencySEXP, SEXP senderSEXP,
                                      SEXP receiverSEXP) {
  TAZBO_BEGIN_RCPP
  Rcpp::IntegerVector receiver =
      tazbo::as_integer_vector(receiverSEXP, "`receiver`");
  Rcpp::IntegerVector sender = tazbo::as_integer_vector(senderSEXP, "`sender`");
  Rcpp::List adjacency = tazbo::as_list(adjacencySEXP);
  TAZBO_RETURN(triadic_counts(adjacency, sender, receiver))
  TAZBO_END_RCPP(false)
}

extern "C" SEXP _tazbo_build_adjacency_interruptible(SEXP fromSEXP, SEXP toSEXP,
                                                     SEXP progressSEXP) {
  TAZBO_BEGIN_RCPP
  tazbo::check_progress(progressSEXP);
  Rcpp::IntegerVector to = tazbo::as_integer_vector(toSEXP, "`to`");
  Rcpp::IntegerVector from = tazbo::as_integer_vector(fromSEXP, "`from`");
  tazbo::RPoll poll(progressSEXP);
  TAZBO_RETURN(adjacency_of(from, to, poll, true))
  TAZBO_END_RCPP(true)
}

extern "C" SEXP _tazbo_triadic_counts_interruptible(SEXP adjacencySEXP,
                                                    SEXP senderSEXP,
                                                    SEXP receiverSEXP,
                                                    SEXP threadsSEXP,
                                                    SEXP progressSEXP) {
  TAZBO_BEGIN_RCPP
  tazbo::check_progress(progressSEXP);
  const unsigned threads = tazbo::thread_count(threadsSEXP);
  Rcpp::IntegerVector receiver =
      tazbo::as_integer_vector(receiverSEXP, "`receiver`");
  Rcpp::IntegerVector sender = tazbo::as_integer_vector(senderSEXP, "`sender`");
  Rcpp::List adjacency = tazbo::as_list(adjacencySEXP);
  tazbo::RPoll poll(progressSEXP);
  TAZBO_RETURN(counts_of(adjacency, sender, receiver, &poll, poll, threads))
  TAZBO_END_RCPP(true)
}
