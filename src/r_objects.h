// Reading the R objects that reach the routines and making the ones they
// return. Everything here runs on R's thread; R errors raised on the way
// (in a coercion, an as.list method, an allocation) reach the caller as
// exceptions, see r_interop.h.
#ifndef TAZBO_R_OBJECTS_H
#define TAZBO_R_OBJECTS_H

#include <Rcpp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "adjacency_layout.h"
#include "event_history.h"
#include "neighbour_sets.h"
#include "r_interop.h"

namespace tazbo {

// An argument as an integer vector: an integer vector itself, whatever its
// attributes; logical, double, complex and raw vectors coerced by R;
// anything else fails. `what` names it in the error about a long vector.
Rcpp::IntegerVector as_integer_vector(SEXP x, const char* what);

// A list is used in place; anything else goes through R's as.list, called
// from the global environment so that S3 methods defined there are found.
Rcpp::List as_list(SEXP x);

// An argument as a double vector: a double vector itself; integer and
// logical vectors coerced by R; anything else fails.
Rcpp::NumericVector as_double_vector(SEXP x, const char* what);

// The one string of a character vector of length 1.
std::string as_string(SEXP x, const char* what);

// The memory, window, half-lives and statistic of triadic_history().
HistoryOptions history_options(SEXP memory, SEXP window, SEXP half_life,
                               SEXP statistic);

// The ids of an integer vector, for the R-free code.
inline const std::int32_t* int32_data(const Rcpp::IntegerVector& x) {
  return reinterpret_cast<const std::int32_t*>(x.begin());
}

// The neighbour vectors of an adjacency structure: its elements "out" and
// "in" found by name, the keys of the out list, and for each key the
// vectors at its position, read in place where they are integer vectors.
// The R objects the result points into that nothing else holds (coerced
// copies, lists made by as.list) are kept in `held`, which must outlive the
// result. A missing in-list element stands for no in-neighbours, with a
// warning.
KeyedNeighbours read_adjacency(const Rcpp::List& adjacency,
                               std::vector<Rcpp::RObject>& held,
                               BoundsWarnings& warnings);

// The adjacency structure of the builder's network as R objects:
// list(out = , in = ), both named by node key.
Rcpp::List adjacency_to_r(AdjacencyBuilder& builder);

// An integer matrix of `rows` rows and the four count columns, its cells
// left for the counter, which writes every one.
Rcpp::IntegerMatrix count_matrix(R_xlen_t rows);

// A list of `count` vectors of `rows` elements of type `type` (INTSXP or
// REALSXP), left for the caller to fill, with each one's data in `data`.
Rcpp::List column_list(std::size_t count, R_xlen_t rows, int type,
                       std::vector<void*>& data);

}  // namespace tazbo

#endif
