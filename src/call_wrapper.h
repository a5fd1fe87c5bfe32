// The start and end of every routine's wrapper, and what an exception that
// left the routine's body becomes for R.
//
// The end is Rcpp's END_RCPP, except that the error condition of a C++
// exception names the R call that made the .Call (Rcpp's own lookup of that
// call, evaluated straight from C, finds none) and, for the routines behind
// the package's R functions (`for_r_functions` true), also carries the class
// "tazbo_error" that the R functions' own errors carry. An interrupt is
// acted on, and an R error that unwound through the C++ frames resumes.
#ifndef TAZBO_CALL_WRAPPER_H
#define TAZBO_CALL_WRAPPER_H

#include <Rcpp.h>

#include "r_interop.h"

// The start of every wrapper: Rcpp's failure guard, then the result holder
// and the random-number scope, in the order Rcpp's generated wrappers make
// them, so that the holder keeps the result protected until the scope is
// left.
#define TAZBO_BEGIN_RCPP         \
  BEGIN_RCPP                     \
  Rcpp::RObject rcpp_result_gen; \
  Rcpp::RNGScope rcpp_rngScope_gen;

// The routine's result, held while the wrapper leaves the scope.
#define TAZBO_RETURN(result)  \
  rcpp_result_gen = (result); \
  return rcpp_result_gen;

#define TAZBO_END_RCPP(for_r_functions)                                 \
  }                                                                     \
  catch (Rcpp::internal::InterruptedException&) {                       \
    rcpp_output_type = 1;                                               \
  }                                                                     \
  catch (Rcpp::LongjumpException & jump) {                              \
    rcpp_output_type = 3;                                               \
    rcpp_output_condition = jump.token;                                 \
  }                                                                     \
  catch (Rcpp::exception & exception) {                                 \
    exception.copy_stack_trace_to_r();                                  \
    rcpp_output_type = 2;                                               \
    rcpp_output_condition =                                             \
        PROTECT(tazbo::error_condition(exception, for_r_functions));    \
    ++nprot;                                                            \
  }                                                                     \
  catch (std::exception & exception) {                                  \
    rcpp_output_type = 2;                                               \
    rcpp_output_condition =                                             \
        PROTECT(tazbo::error_condition(exception, for_r_functions));    \
    ++nprot;                                                            \
  }                                                                     \
  catch (...) {                                                         \
    rcpp_output_type = 2;                                               \
    rcpp_output_condition =                                             \
        PROTECT(string_to_try_error("c++ exception (unknown reason)")); \
    ++nprot;                                                            \
  }                                                                     \
  if (rcpp_output_type == 1) {                                          \
    Rf_onintr();                                                        \
  }                                                                     \
  if (rcpp_output_type == 2) {                                          \
    SEXP expr = PROTECT(Rf_lang2(stop_sym, rcpp_output_condition));     \
    ++nprot;                                                            \
    Rf_eval(expr, R_BaseEnv);                                           \
  }                                                                     \
  if (rcpp_output_type == 3) {                                          \
    Rcpp::internal::resumeJump(rcpp_output_condition);                  \
  }                                                                     \
  UNPROTECT(nprot);                                                     \
  return R_NilValue;

#endif
