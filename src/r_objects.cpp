// Reading the R objects that reach the routines, and making the plain R
// vectors and lists they return.
#include "r_objects.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace tazbo {

namespace {

// Runs under unwind protection and so holds nothing with a destructor.
SEXP allocate_columns(const std::vector<int>& types, R_xlen_t rows,
                      std::vector<void*>& data) {
  const std::size_t count = types.size();
  SEXP columns = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(count)));
  // Storing each column in the protected list straight after allocation keeps it reachable, so the
  // next allocation cannot collect it and one PROTECT covers them all.
  for (std::size_t i = 0; i < count; ++i) {
    const int type = types[i];
    SEXP column = Rf_allocVector(type, rows);
    SET_VECTOR_ELT(columns, static_cast<R_xlen_t>(i), column);
    // Any type other than INTSXP is read through REAL(), so `types` may hold only INTSXP and
    // REALSXP.
    data[i] = type == INTSXP ? static_cast<void*>(INTEGER(column))
                             : static_cast<void*>(REAL(column));
  }
  UNPROTECT(1);
  return columns;
}

}  // namespace

void throw_long_vector(const std::string& what, R_xlen_t length) {
  throw std::length_error("Long vectors are not supported: " + what + " has " +
                          std::to_string(length) +
                          " elements, more than 2147483647.");
}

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
  // Checked before the coercion below, so an overlong integer or logical vector is refused without
  // first being copied.
  if (Rf_xlength(x) > INT32_MAX) throw_long_vector(what, Rf_xlength(x));
  // A double vector is wrapped without copying: writing to the result would change the caller's R
  // object.
  if (type == REALSXP) return Rcpp::NumericVector(x);
  return Rcpp::NumericVector(
      unwind_protect([x]() { return Rf_coerceVector(x, REALSXP); }));
}

std::string as_string(SEXP x, const char* what) {
  // The length test comes before STRING_ELT, which must not read element 0 of an empty vector.
  if (TYPEOF(x) != STRSXP || Rf_xlength(x) != 1 ||
      STRING_ELT(x, 0) == NA_STRING) {
    throw std::invalid_argument(std::string(what) +
                                " must be a single string.");
  }
  return CHAR(STRING_ELT(x, 0));
}

unsigned thread_count(SEXP threads_sexp) {
  const Rcpp::IntegerVector threads =
      as_integer_vector(threads_sexp, "`threads`");
  // The size test guards the reads of threads[0], and refusing values below 1 keeps the cast to
  // unsigned from wrapping.
  if (threads.size() != 1 || threads[0] == NA_INTEGER || threads[0] < 1) {
    throw std::invalid_argument("`threads` must be a single positive integer.");
  }
  return static_cast<unsigned>(threads[0]);
}

void check_progress(SEXP progress) {
  if (!Rf_isNull(progress) && !Rf_isFunction(progress)) {
    throw std::invalid_argument("`progress` must be NULL or a function.");
  }
}

Rcpp::List as_list(SEXP x) {
  // A generic vector is taken as it stands, even with a class attribute, so no as.list method runs
  // for it.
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

Rcpp::List list_element(const Rcpp::List& list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (Rf_isNull(names)) {
    throw Rcpp::index_out_of_bounds("Object was created without names.");
  }
  const R_xlen_t length = Rf_xlength(names);
  // With duplicate names the first match wins; the element found goes through as_list() and so may
  // run R code.
  for (R_xlen_t i = 0; i < length; ++i) {
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) {
      return as_list(VECTOR_ELT(list, i));
    }
  }
  throw Rcpp::index_out_of_bounds("Index out of bounds: [index='%s'].", name);
}

// Returns one column of `rows` elements per entry of `types`, and sets data[i] to column i's
// storage: for {INTSXP, REALSXP}, data[0] points to int and data[1] to double. The elements start
// uninitialised, so the caller must fill them, and the pointers hold only while the list is alive.
Rcpp::List column_list(const std::vector<int>& types, R_xlen_t rows,
                       std::vector<void*>& data) {
  // Sized here because allocate_columns() assigns data[i] by index and must not grow a vector
  // under unwind protection.
  data.assign(types.size(), nullptr);
  return Rcpp::List(unwind_protect(
      [&types, rows, &data]() { return allocate_columns(types, rows, data); }));
}

}  // namespace tazbo
