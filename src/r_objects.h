// Reading the R objects that reach the routines, and making the plain R
// vectors and lists they return. Everything here runs on R's thread; R
// errors raised on the way (in a coercion, an as.list method, an
// allocation) reach the caller as exceptions, see r_interop.h. Nothing here
// knows the kernels: each routine's own file turns these objects into
// theirs.
#ifndef TAZBO_R_OBJECTS_H
#define TAZBO_R_OBJECTS_H

#include <Rcpp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "r_interop.h"

namespace tazbo {

// R vectors of 2^31 or more elements are refused: counts and positions are
// 32-bit here. `what` names the vector.
[[noreturn]] void throw_long_vector(const std::string& what, R_xlen_t length);

// Whether R coerces a vector of this type to an integer vector.
inline bool coerces_to_integer(int type) {
  return type == LGLSXP || type == REALSXP || type == CPLXSXP || type == RAWSXP;
}

// `x` itself when it is an integer vector, whatever its attributes; logical,
// double, complex and raw vectors coerced by R, the copy unprotected (hold it
// before anything else can allocate); anything else fails. describe() names
// the vector, and is called only for the error about a long vector, so that
// reading millions of vectors builds no names.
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

// An argument as an integer vector, as integer_vector_of() reads it.
// `what` names it in the error about a long vector.
Rcpp::IntegerVector as_integer_vector(SEXP x, const char* what);

// A list is used in place; anything else goes through R's as.list, called
// from the global environment so that S3 methods defined there are found.
Rcpp::List as_list(SEXP x);

// The element of `list` whose name is exactly `name`, as a list; the first
// if several.
Rcpp::List list_element(const Rcpp::List& list, const char* name);

// An argument as a double vector: a double vector itself; integer and
// logical vectors coerced by R; anything else fails.
Rcpp::NumericVector as_double_vector(SEXP x, const char* what);

// The one string of a character vector of length 1.
std::string as_string(SEXP x, const char* what);

// The argument `threads` of the routines behind the R functions: one
// positive integer.
unsigned thread_count(SEXP threads);

// The argument `progress` of those routines: R's NULL, or a function called
// as progress(done, total).
void check_progress(SEXP progress);

// The ids of an integer vector, for the R-free code.
inline const std::int32_t* int32_data(const Rcpp::IntegerVector& x) {
  return reinterpret_cast<const std::int32_t*>(x.begin());
}

// A list of vectors of `rows` elements, one of each type of `types`
// (INTSXP or REALSXP), left for the caller to fill, with each one's data in
// `data`.
Rcpp::List column_list(const std::vector<int>& types, R_xlen_t rows,
                       std::vector<void*>& data);

}  // namespace tazbo

#endif
