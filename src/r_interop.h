// Calls into R made so that an R error raised on the way (a warning turned
// into an error, an error in an as.list method, an allocation failure)
// unwinds through the C++ frames as an exception: the destructors run and
// Rcpp's protections are released before R goes on. Also the error
// condition and the bounds warning that reach R.
#ifndef TAZBO_R_INTEROP_H
#define TAZBO_R_INTEROP_H

#include <Rcpp.h>

#include <cstdio>
#include <exception>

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
// that made the .Call. With `tazbo_class`, "tazbo_error" follows the
// exception's class, so that one handler catches every error of the
// package's R functions.
inline SEXP error_condition(const std::exception& exception, bool tazbo_class) {
  SEXP call = PROTECT(calling_call());
  SEXP condition = PROTECT(exception_to_condition_template(exception, false));
  SET_VECTOR_ELT(condition, 1, call);
  if (tazbo_class) {
    SEXP classes = PROTECT(Rf_getAttrib(condition, R_ClassSymbol));
    const R_xlen_t count = Rf_xlength(classes);
    SEXP tagged = PROTECT(Rf_allocVector(STRSXP, count + 1));
    SET_STRING_ELT(tagged, 0, STRING_ELT(classes, 0));
    SET_STRING_ELT(tagged, 1, Rf_mkChar("tazbo_error"));
    for (R_xlen_t i = 1; i < count; ++i) {
      SET_STRING_ELT(tagged, i + 1, STRING_ELT(classes, i));
    }
    Rf_setAttrib(condition, R_ClassSymbol, tagged);
    UNPROTECT(2);
  }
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
