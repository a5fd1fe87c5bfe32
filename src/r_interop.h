// Conversions of R objects and R warnings, done so that an R error raised on
// the way (a warning turned into an error, an error in an as.list method, an
// allocation failure) unwinds through the C++ frames as an exception: the
// destructors run and Rcpp's protections are released before R goes on.
#ifndef TAZBO_R_INTEROP_H
#define TAZBO_R_INTEROP_H

#include <Rcpp.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace tazbo {

template <class F>
SEXP call_unwind_thunk(void* data) {
  return (*static_cast<F*>(data))();
}

// Runs `f` (which returns a SEXP) under R's unwind protection. `f` itself
// must hold no object with a destructor: an R error skips its frame.
template <class F>
SEXP unwind_protect(F f) {
  return Rcpp::unwindProtect(&call_unwind_thunk<F>, &f);
}

// R vectors of 2^31 or more elements are refused: counts and positions are
// 32-bit here. `what` names the vector.
[[noreturn]] inline void throw_long_vector(const std::string& what,
                                           R_xlen_t length) {
  throw std::length_error("Long vectors are not supported: " + what + " has " +
                          std::to_string(length) +
                          " elements, more than 2147483647.");
}

inline void check_not_long(SEXP x, const char* what) {
  const R_xlen_t length = Rf_xlength(x);
  if (length > INT32_MAX) throw_long_vector(what, length);
}

inline bool coerces_to_integer(int type) {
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

// An argument as an integer vector; `what` names it.
inline Rcpp::IntegerVector as_integer_vector(SEXP x, const char* what) {
  return Rcpp::IntegerVector(
      integer_vector_of(x, [what]() { return std::string(what); }));
}

// A list is used in place; anything else goes through R's as.list, called
// from the global environment so that S3 methods defined there are found.
inline Rcpp::List as_list(SEXP x) {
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

// The call of the R function that made the .Call, or NULL at top level.
// sys.calls() is evaluated through evalq() from the global environment, which
// makes it list the frames below; the call is the one before evalq's own.
// Never throws: it is used while an exception is being reported.
inline SEXP calling_call() noexcept {
  try {
    return unwind_protect([]() {
      SEXP sys_calls = PROTECT(Rf_lang1(Rf_install("sys.calls")));
      SEXP evalq = Rf_install("evalq");
      SEXP lookup = PROTECT(Rf_lang3(evalq, sys_calls, R_GlobalEnv));
      SEXP calls = PROTECT(Rf_eval(lookup, R_GlobalEnv));
      SEXP previous = R_NilValue;
      for (SEXP cell = calls; cell != R_NilValue; cell = CDR(cell)) {
        SEXP call = CAR(cell);
        if (TYPEOF(call) == LANGSXP && CAR(call) == evalq &&
            TYPEOF(CADR(call)) == LANGSXP &&
            CAR(CADR(call)) == CAR(sys_calls)) {
          break;
        }
        previous = call;
      }
      UNPROTECT(3);
      return previous;
    });
  } catch (Rcpp::LongjumpException& jump) {
    R_ReleaseObject(jump.token);
  } catch (...) {
  }
  return R_NilValue;
}

// Rcpp's error condition for a C++ exception (message, call, cppstack; the
// exception's class, "C++Error", "error", "condition"), naming the R call
// that made the .Call.
inline SEXP error_condition(const std::exception& exception) {
  SEXP call = PROTECT(calling_call());
  SEXP condition = PROTECT(exception_to_condition_template(exception, false));
  SET_VECTOR_ELT(condition, 1, call);
  UNPROTECT(2);
  return condition;
}

// Raises the R warning for a read at or past the end of a vector, naming the
// R call that made the .Call; that call is looked up once, at the first
// warning.
class BoundsWarnings {
 public:
  void warn(R_xlen_t index, R_xlen_t size) {
    if (!have_call_) {
      call_ = calling_call();
      have_call_ = true;
    }
    char message[96];
    std::snprintf(message, sizeof message,
                  "subscript out of bounds (index %lld >= vector size %lld)",
                  static_cast<long long>(index), static_cast<long long>(size));
    const char* text = message;
    SEXP call = call_;
    unwind_protect([call, text]() {
      Rf_warningcall(call, "%s", text);
      return R_NilValue;
    });
  }

 private:
  Rcpp::RObject call_;
  bool have_call_ = false;
};

}  // namespace tazbo

#endif
