// Reading the R objects that reach the routines and making the ones they
// return.
#include "r_objects.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "node_key.h"
#include "tuning.h"

namespace tazbo {

namespace {

// R vectors of 2^31 or more elements are refused: counts and positions are
// 32-bit here. `what` names the vector.
[[noreturn]] void throw_long_vector(const std::string& what, R_xlen_t length) {
  throw std::length_error("Long vectors are not supported: " + what + " has " +
                          std::to_string(length) +
                          " elements, more than 2147483647.");
}

bool coerces_to_integer(int type) {
  return type == LGLSXP || type == REALSXP || type == CPLXSXP || type == RAWSXP;
}

// `x` itself when it is an integer vector, whatever its attributes; logical,
// double, complex and raw vectors coerced by R, the copy unprotected (hold it
// before anything else can allocate); anything else fails. describe() names
// the vector, and is called only for the error about a long vector.
template <class Describe>
SEXP integer_vector_of(SEXP x, Describe describe) {
  const int type = TYPEOF(x);
  if (type != INTSXP && !coerces_to_integer(type)) {
    throw Rcpp::not_compatible(
        "Not compatible with requested type: [type=%s; target=%s].",
        Rf_type2char(type), Rf_type2char(INTSXP));
  }
  const R_xlen_t length = Rf_xlength(x);
  if (length > INT32_MAX) throw_long_vector(describe(), length);
  if (type == INTSXP) return x;
  return unwind_protect([x]() { return Rf_coerceVector(x, INTSXP); });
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
      return as_list(VECTOR_ELT(list, i));
    }
  }
  throw Rcpp::index_out_of_bounds("Index out of bounds: [index='%s'].", name);
}

// The ids of one neighbour vector, read in place when it is an integer
// vector. Other vectors that R can coerce are coerced, and the coerced copy is
// kept alive in `held`.
IdSpan neighbour_ids(SEXP vector, const char* list_name, R_xlen_t position,
                     std::vector<Rcpp::RObject>& held) {
  SEXP integers = integer_vector_of(vector, [&]() {
    return "element " + std::to_string(position + 1) + " of the " + list_name +
           " list";
  });
  if (integers != vector) held.emplace_back(integers);
  const int* data = nullptr;
  if (ALTREP(integers)) {
    // A compact sequence, say, whose data R may have to allocate first.
    const int** data_address = &data;
    unwind_protect([integers, data_address]() {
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
KeyedNeighbours read_neighbours(const Rcpp::List& out_list,
                                const Rcpp::List& in_list,
                                std::vector<Rcpp::RObject>& held,
                                BoundsWarnings& warnings) {
  SEXP keys = Rf_getAttrib(out_list, R_NamesSymbol);
  if (TYPEOF(keys) != STRSXP) {
    throw Rcpp::not_compatible("Not compatible with STRSXP: [type=%s].",
                               Rf_type2char(TYPEOF(keys)));
  }
  if (Rf_xlength(keys) > INT32_MAX) {
    throw_long_vector("the out list", Rf_xlength(keys));
  }
  const R_xlen_t key_count = Rf_xlength(keys);
  const R_xlen_t in_count = Rf_xlength(in_list);

  KeyedNeighbours neighbours;
  neighbours.key_ids.reserve(key_count);
  neighbours.out.reserve(key_count);
  neighbours.in.reserve(key_count);
  // The keys and vectors lie anywhere in R's heap: ask for them early.
  constexpr R_xlen_t ahead = set_prefetch_distance;
  for (R_xlen_t k = 0; k < key_count; ++k) {
    if (k + ahead < key_count) {
      prefetch(STRING_ELT(keys, k + ahead));
      prefetch(VECTOR_ELT(out_list, k + ahead));
      if (k + ahead < in_count) prefetch(VECTOR_ELT(in_list, k + ahead));
    }
    neighbours.key_ids.push_back(parse_node_key(CHAR(STRING_ELT(keys, k))));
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
SEXP adjacency_objects(AdjacencyBuilder& builder,
                       std::vector<std::int32_t*>& data) {
  const R_xlen_t node_count = static_cast<R_xlen_t>(builder.node_count());
  SEXP in_list = PROTECT(allocate_sets(
      node_count, [&](R_xlen_t t) { return builder.in_size(t); }, data));
  builder.write_in_sets(data.data());
  SEXP out_list = PROTECT(allocate_sets(
      node_count, [&](R_xlen_t t) { return builder.out_size(t); }, data));
  builder.write_out_sets(data.data());

  SEXP keys = PROTECT(Rf_allocVector(STRSXP, node_count));
  char key[max_node_key_length];
  for (R_xlen_t t = 0; t < node_count; ++t) {
    const std::size_t length = write_node_key(builder.node_id(t), key);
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

// Runs under unwind protection and so holds nothing with a destructor.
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

// Runs under unwind protection and so holds nothing with a destructor.
SEXP allocate_columns(std::size_t count, R_xlen_t rows, int type,
                      std::vector<void*>& data) {
  SEXP columns = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(count)));
  for (std::size_t i = 0; i < count; ++i) {
    SEXP column = Rf_allocVector(type, rows);
    SET_VECTOR_ELT(columns, static_cast<R_xlen_t>(i), column);
    data[i] = type == INTSXP ? static_cast<void*>(INTEGER(column))
                             : static_cast<void*>(REAL(column));
  }
  UNPROTECT(1);
  return columns;
}

}  // namespace

Rcpp::IntegerVector as_integer_vector(SEXP x, const char* what) {
  return Rcpp::IntegerVector(
      integer_vector_of(x, [what]() { return std::string(what); }));
}

Rcpp::NumericVector as_double_vector(SEXP x, const char* what) {
  const int type = TYPEOF(x);
  if (type != REALSXP && type != INTSXP && type != LGLSXP) {
    throw Rcpp::not_compatible(
        "Not compatible with requested type: [type=%s; target=%s].",
        Rf_type2char(type), Rf_type2char(REALSXP));
  }
  if (Rf_xlength(x) > INT32_MAX) throw_long_vector(what, Rf_xlength(x));
  if (type == REALSXP) return Rcpp::NumericVector(x);
  return Rcpp::NumericVector(
      unwind_protect([x]() { return Rf_coerceVector(x, REALSXP); }));
}

std::string as_string(SEXP x, const char* what) {
  if (TYPEOF(x) != STRSXP || Rf_xlength(x) != 1 || STRING_ELT(x, 0) == NA_STRING) {
    throw std::invalid_argument(std::string(what) + " must be a single string.");
  }
  return CHAR(STRING_ELT(x, 0));
}

HistoryOptions history_options(SEXP memory, SEXP window, SEXP half_life,
                               SEXP statistic) {
  HistoryOptions options;
  const std::string memory_name = as_string(memory, "`memory`");
  const std::string statistic_name = as_string(statistic, "`statistic`");
  if (memory_name == "full") {
    options.memory = Memory::full;
  } else if (memory_name == "window") {
    options.memory = Memory::window;
  } else if (memory_name == "decay") {
    options.memory = Memory::decay;
  } else {
    throw std::invalid_argument(
        "`memory` must be \"full\", \"window\" or \"decay\".");
  }
  if (statistic_name == "count") {
    options.statistic = Statistic::count;
  } else if (statistic_name == "weight") {
    options.statistic = Statistic::weight;
  } else {
    throw std::invalid_argument("`statistic` must be \"count\" or \"weight\".");
  }
  if (options.memory == Memory::window) {
    const Rcpp::NumericVector d = as_double_vector(window, "`window`");
    if (d.size() != 1) {
      throw std::invalid_argument("`window` must be a single number.");
    }
    options.window = d[0];
  }
  if (options.memory == Memory::decay) {
    const Rcpp::NumericVector h = as_double_vector(half_life, "`half_life`");
    options.half_lives.assign(h.begin(), h.end());
  }
  return options;
}

Rcpp::List as_list(SEXP x) {
  if (TYPEOF(x) == VECSXP) return Rcpp::List(x);
  SEXP converted = unwind_protect([x]() {
    SEXP call = PROTECT(Rf_lang2(Rf_install("as.list"), x));
    SEXP value = Rf_eval(call, R_GlobalEnv);
    UNPROTECT(1);
    return value;
  });
  // A method may return anything; only a list can be read further.
  if (TYPEOF(converted) != VECSXP) {
    throw Rcpp::not_compatible(
        "Not compatible with requested type: [type=%s; target=%s].",
        Rf_type2char(TYPEOF(converted)), Rf_type2char(VECSXP));
  }
  return Rcpp::List(converted);
}

KeyedNeighbours read_adjacency(const Rcpp::List& adjacency,
                               std::vector<Rcpp::RObject>& held,
                               BoundsWarnings& warnings) {
  const Rcpp::List out_list = list_element(adjacency, "out");
  const Rcpp::List in_list = list_element(adjacency, "in");
  // Lists made by as.list are held by nothing else.
  held.emplace_back(out_list);
  held.emplace_back(in_list);
  return read_neighbours(out_list, in_list, held, warnings);
}

Rcpp::List adjacency_to_r(AdjacencyBuilder& builder) {
  std::vector<std::int32_t*> data(builder.node_count());
  return Rcpp::List(unwind_protect(
      [&builder, &data]() { return adjacency_objects(builder, data); }));
}

Rcpp::List column_list(std::size_t count, R_xlen_t rows, int type,
                       std::vector<void*>& data) {
  data.assign(count, nullptr);
  return Rcpp::List(unwind_protect([count, rows, type, &data]() {
    return allocate_columns(count, rows, type, data);
  }));
}

Rcpp::IntegerMatrix count_matrix(R_xlen_t rows) {
  return Rcpp::IntegerMatrix(
      unwind_protect([rows]() { return allocate_count_matrix(rows); }));
}

}  // namespace tazbo
