// The routines R calls through .Call, and their registration.
#include <R_ext/Rdynload.h>

#include "r_interop.h"
#include "r_objects.h"
#include "tazbo.h"

// Rcpp's END_RCPP, except that the error condition of a C++ exception names
// the R call that made the .Call: Rcpp's own lookup of that call, evaluated
// straight from C, finds none.
#define TAZBO_END_RCPP                                                  \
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
    rcpp_output_condition = PROTECT(tazbo::error_condition(exception)); \
    ++nprot;                                                            \
  }                                                                     \
  catch (std::exception & exception) {                                  \
    rcpp_output_type = 2;                                               \
    rcpp_output_condition = PROTECT(tazbo::error_condition(exception)); \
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

// Each wrapper converts its arguments from the last to the first, one
// statement each, so that when several arguments are unusable the failure
// reported is the same on every compiler.

extern "C" SEXP _tazbo_build_adjacency(SEXP fromSEXP, SEXP toSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  Rcpp::IntegerVector to = tazbo::as_integer_vector(toSEXP, "`to`");
  Rcpp::IntegerVector from = tazbo::as_integer_vector(fromSEXP, "`from`");
  rcpp_result_gen = build_adjacency(from, to);
  return rcpp_result_gen;
  TAZBO_END_RCPP
}

extern "C" SEXP _tazbo_triadic_counts(SEXP adjacencySEXP, SEXP senderSEXP,
                                      SEXP receiverSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  Rcpp::IntegerVector receiver =
      tazbo::as_integer_vector(receiverSEXP, "`receiver`");
  Rcpp::IntegerVector sender = tazbo::as_integer_vector(senderSEXP, "`sender`");
  Rcpp::List adjacency = tazbo::as_list(adjacencySEXP);
  rcpp_result_gen = triadic_counts(adjacency, sender, receiver);
  return rcpp_result_gen;
  TAZBO_END_RCPP
}

// The checks of the arguments that only the R functions' routines take.
static void check_progress(SEXP progress) {
  if (!Rf_isNull(progress) && !Rf_isFunction(progress)) {
    throw std::invalid_argument("`progress` must be NULL or a function.");
  }
}

static unsigned thread_count(SEXP threads_sexp) {
  const Rcpp::IntegerVector threads =
      tazbo::as_integer_vector(threads_sexp, "`threads`");
  if (threads.size() != 1 || threads[0] == NA_INTEGER || threads[0] < 1) {
    throw std::invalid_argument("`threads` must be a single positive integer.");
  }
  return static_cast<unsigned>(threads[0]);
}

extern "C" SEXP _tazbo_build_adjacency_interruptible(SEXP fromSEXP, SEXP toSEXP,
                                                     SEXP progressSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  check_progress(progressSEXP);
  Rcpp::IntegerVector to = tazbo::as_integer_vector(toSEXP, "`to`");
  Rcpp::IntegerVector from = tazbo::as_integer_vector(fromSEXP, "`from`");
  rcpp_result_gen = build_adjacency_interruptible(from, to, progressSEXP);
  return rcpp_result_gen;
  TAZBO_END_RCPP
}

extern "C" SEXP _tazbo_triadic_counts_interruptible(SEXP adjacencySEXP,
                                                    SEXP senderSEXP,
                                                    SEXP receiverSEXP,
                                                    SEXP threadsSEXP,
                                                    SEXP progressSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  check_progress(progressSEXP);
  const unsigned threads = thread_count(threadsSEXP);
  Rcpp::IntegerVector receiver =
      tazbo::as_integer_vector(receiverSEXP, "`receiver`");
  Rcpp::IntegerVector sender = tazbo::as_integer_vector(senderSEXP, "`sender`");
  Rcpp::List adjacency = tazbo::as_list(adjacencySEXP);
  rcpp_result_gen = triadic_counts_interruptible(adjacency, sender, receiver,
                                                 threads, progressSEXP);
  return rcpp_result_gen;
  TAZBO_END_RCPP
}

extern "C" SEXP _tazbo_triadic_history(
    SEXP senderSEXP, SEXP receiverSEXP, SEXP timeSEXP, SEXP weightSEXP,
    SEXP memorySEXP, SEXP windowSEXP, SEXP half_lifeSEXP, SEXP statisticSEXP,
    SEXP candidate_eventSEXP, SEXP candidate_senderSEXP,
    SEXP candidate_receiverSEXP, SEXP threadsSEXP, SEXP progressSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  check_progress(progressSEXP);
  HistoryArguments arguments;
  arguments.progress = progressSEXP;
  arguments.threads = thread_count(threadsSEXP);
  arguments.candidate_receiver =
      tazbo::as_integer_vector(candidate_receiverSEXP, "`candidate_receiver`");
  arguments.candidate_sender =
      tazbo::as_integer_vector(candidate_senderSEXP, "`candidate_sender`");
  arguments.candidate_event =
      tazbo::as_integer_vector(candidate_eventSEXP, "`candidate_event`");
  arguments.options =
      tazbo::history_options(memorySEXP, windowSEXP, half_lifeSEXP, statisticSEXP);
  arguments.weight = weightSEXP;
  arguments.time = tazbo::as_double_vector(timeSEXP, "`time`");
  arguments.receiver = tazbo::as_integer_vector(receiverSEXP, "`receiver`");
  arguments.sender = tazbo::as_integer_vector(senderSEXP, "`sender`");
  rcpp_result_gen = triadic_history(arguments);
  return rcpp_result_gen;
  TAZBO_END_RCPP
}

static const R_CallMethodDef call_entries[] = {
    {"_tazbo_build_adjacency", (DL_FUNC)&_tazbo_build_adjacency, 2},
    {"_tazbo_triadic_counts", (DL_FUNC)&_tazbo_triadic_counts, 3},
    {"_tazbo_build_adjacency_interruptible",
     (DL_FUNC)&_tazbo_build_adjacency_interruptible, 3},
    {"_tazbo_triadic_counts_interruptible",
     (DL_FUNC)&_tazbo_triadic_counts_interruptible, 5},
    {"_tazbo_triadic_history", (DL_FUNC)&_tazbo_triadic_history, 13},
    {NULL, NULL, 0}};

extern "C" void R_init_tazbo(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_entries, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
