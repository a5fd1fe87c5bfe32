// The two core functions: building the adjacency structure of an edge list,
// and counting the triads of a sequence of events in such a structure.
#include "tazbo.h"

#include <cstring>
#include <string>

#include "adjacency_layout.h"
#include "node_key.h"
#include "r_interop.h"
#include "triad_counts.h"

namespace {

// A list of `count` integer vectors, vector t of length size_of(t), with a
// pointer to each vector's data in `data`. Runs under unwind protection.
template <class SizeOf>
SEXP allocate_sets(R_xlen_t count, SizeOf size_of,
                   std::vector<std::int32_t*>& data) {
  SEXP sets = PROTECT(Rf_allocVector(VECSXP, count));
  for (R_xlen_t t = 0; t < count; ++t) {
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
SEXP adjacency_to_r(tazbo::AdjacencyBuilder& builder,
                    std::vector<std::int32_t*>& data) {
  const R_xlen_t node_count = static_cast<R_xlen_t>(builder.node_count());
  SEXP in_list = PROTECT(allocate_sets(
      node_count, [&](R_xlen_t t) { return builder.in_size(t); }, data));
  builder.write_in_sets(data.data());
  SEXP out_list = PROTECT(allocate_sets(
      node_count, [&](R_xlen_t t) { return builder.out_size(t); }, data));
  builder.write_out_sets(data.data());

  SEXP keys = PROTECT(Rf_allocVector(STRSXP, node_count));
  char key[tazbo::max_node_key_length];
  for (R_xlen_t t = 0; t < node_count; ++t) {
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

// The element of `list` whose name is exactly `name`; the first if several.
Rcpp::List list_element(const Rcpp::List& list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (Rf_isNull(names)) {
    throw Rcpp::index_out_of_bounds("Object was created without names.");
  }
  const R_xlen_t length = Rf_xlength(names);
  for (R_xlen_t i = 0; i < length; ++i) {
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) {
      return tazbo::as_list(VECTOR_ELT(list, i));
    }
  }
  throw Rcpp::index_out_of_bounds("Index out of bounds: [index='%s'].", name);
}

// The ids of one neighbour vector, read in place when it is an integer
// vector. Other vectors that R can coerce are coerced, and the coerced copy is
// kept alive in `coerced`.
tazbo::IdSpan neighbour_ids(SEXP vector, const char* list_name,
                            R_xlen_t position,
                            std::vector<Rcpp::RObject>& coerced) {
  SEXP integers = tazbo::integer_vector_of(vector, [&]() {
    return "element " + std::to_string(position + 1) + " of the " + list_name +
           " list";
  });
  if (integers != vector) coerced.emplace_back(integers);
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

// Reads the keys and neighbour vectors of the out and in lists, key by key.
tazbo::KeyedNeighbours read_neighbours(const Rcpp::List& out_list,
                                       const Rcpp::List& in_list,
                                       std::vector<Rcpp::RObject>& coerced,
                                       tazbo::BoundsWarnings& warnings) {
  SEXP keys = Rf_getAttrib(out_list, R_NamesSymbol);
  if (TYPEOF(keys) != STRSXP) {
    throw Rcpp::not_compatible("Not compatible with STRSXP: [type=%s].",
                               Rf_type2char(TYPEOF(keys)));
  }
  tazbo::check_not_long(keys, "the out list");
  const R_xlen_t key_count = Rf_xlength(keys);
  const R_xlen_t in_count = Rf_xlength(in_list);

  tazbo::KeyedNeighbours neighbours;
  neighbours.key_ids.reserve(key_count);
  neighbours.out.reserve(key_count);
  neighbours.in.reserve(key_count);
  // The keys and vectors lie anywhere in R's heap: ask for them early.
  constexpr R_xlen_t ahead = 8;
  for (R_xlen_t k = 0; k < key_count; ++k) {
    if (k + ahead < key_count) {
      tazbo::prefetch(STRING_ELT(keys, k + ahead));
      tazbo::prefetch(VECTOR_ELT(out_list, k + ahead));
      if (k + ahead < in_count) tazbo::prefetch(VECTOR_ELT(in_list, k + ahead));
    }
    neighbours.key_ids.push_back(
        tazbo::parse_node_key(CHAR(STRING_ELT(keys, k))));
    neighbours.out.push_back(
        neighbour_ids(VECTOR_ELT(out_list, k), "out", k, coerced));
    if (k < in_count) {
      neighbours.in.push_back(
          neighbour_ids(VECTOR_ELT(in_list, k), "in", k, coerced));
    } else {
      // A missing in-list element stands for no in-neighbours.
      warnings.warn(k, in_count);
      neighbours.in.push_back({nullptr, 0});
    }
  }
  return neighbours;
}

// An integer matrix of `rows` rows and the four count columns, its cells
// left for the counter, which writes every one. Runs under unwind protection
// and so holds nothing with a destructor.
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

const std::int32_t* int32_data(const Rcpp::IntegerVector& x) {
  return reinterpret_cast<const std::int32_t*>(x.begin());
}

}  // namespace

Rcpp::List build_adjacency(Rcpp::IntegerVector from, Rcpp::IntegerVector to) {
  const R_xlen_t edge_count = from.size();
  const R_xlen_t to_count = to.size();
  if (to_count < edge_count) {
    // Both passes over the edges read each missing head once.
    tazbo::BoundsWarnings warnings;
    for (int pass = 0; pass < 2; ++pass) {
      for (R_xlen_t k = to_count; k < edge_count; ++k) {
        warnings.warn(k, to_count);
      }
    }
  }
  tazbo::AdjacencyBuilder builder(int32_data(from), int32_data(to),
                                  static_cast<std::size_t>(edge_count),
                                  static_cast<std::size_t>(to_count));
  std::vector<std::int32_t*> data(builder.node_count());
  return Rcpp::List(tazbo::unwind_protect(
      [&builder, &data]() { return adjacency_to_r(builder, data); }));
}

Rcpp::IntegerMatrix triadic_counts(Rcpp::List adjacency,
                                   Rcpp::IntegerVector sender,
                                   Rcpp::IntegerVector receiver) {
  const Rcpp::List out_list = list_element(adjacency, "out");
  const Rcpp::List in_list = list_element(adjacency, "in");
  std::vector<Rcpp::RObject> coerced;
  tazbo::BoundsWarnings warnings;
  const tazbo::TriadCounter counter(
      read_neighbours(out_list, in_list, coerced, warnings));

  const R_xlen_t event_count = sender.size();
  const R_xlen_t receiver_count = receiver.size();
  Rcpp::IntegerMatrix counts(tazbo::unwind_protect(
      [event_count]() { return allocate_count_matrix(event_count); }));
  // A missing receiver reads as NA.
  for (R_xlen_t k = receiver_count; k < event_count; ++k) {
    warnings.warn(k, receiver_count);
  }
  counter.count(int32_data(sender), static_cast<std::size_t>(event_count),
                int32_data(receiver), static_cast<std::size_t>(receiver_count),
                reinterpret_cast<std::int32_t*>(counts.begin()));
  return counts;
}
