// The table of the routines R calls through .Call, the library's
// initialisation, which registers them and turns dynamic lookup off, and
// its unloading, which waits for the thread that frees a call's history.
// Each routine lives in the file of its kernel's R boundary.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "background_release.h"

extern "C" {
// static_network.cpp
SEXP _tazbo_build_adjacency(SEXP from, SEXP to);
// A `receiver` shorter than `sender` is accepted: the events past its end read NA, each with a
// warning.
SEXP _tazbo_triadic_counts(SEXP adjacency, SEXP sender, SEXP receiver);
// `progress` is checked before the edges are read, so a bad one fails first.
SEXP _tazbo_build_adjacency_interruptible(SEXP from, SEXP to, SEXP progress);
SEXP _tazbo_triadic_counts_interruptible(SEXP adjacency, SEXP sender,
                                         SEXP receiver, SEXP threads,
                                         SEXP progress);
// triadic_history.cpp
SEXP _tazbo_triadic_history(SEXP sender, SEXP receiver, SEXP time, SEXP weight,
                            SEXP memory, SEXP window, SEXP half_life,
                            SEXP statistic, SEXP candidate_event,
                            SEXP candidate_sender, SEXP candidate_receiver,
                            SEXP threads, SEXP progress);
// `statistics` sits ninth, so the candidate arguments, `threads` and `progress` come one place
// later than in _tazbo_triadic_history.
SEXP _tazbo_event_statistics(SEXP sender, SEXP receiver, SEXP time, SEXP weight,
                             SEXP memory, SEXP window, SEXP half_life,
                             SEXP statistic, SEXP statistics,
                             SEXP candidate_event, SEXP candidate_sender,
                             SEXP candidate_receiver, SEXP threads,
                             SEXP progress);
// control_draws.cpp
SEXP _tazbo_draw_controls(SEXP sender, SEXP receiver, SEXP event, SEXP actors,
                          SEXP controls, SEXP sample, SEXP progress);
}

// The cast to DL_FUNC drops the signature, so the compiler can't check the counts: each must equal
// the number of SEXP parameters declared above, as R refuses a .Call with another number.
// _tazbo_triadic_counts takes adjacency, sender and receiver, hence 3. R reads rows until the NULL
// name, so that row stays last.
static const R_CallMethodDef call_entries[] = {
    {"_tazbo_build_adjacency", (DL_FUNC)&_tazbo_build_adjacency, 2},
    {"_tazbo_triadic_counts", (DL_FUNC)&_tazbo_triadic_counts, 3},
    {"_tazbo_build_adjacency_interruptible",
     (DL_FUNC)&_tazbo_build_adjacency_interruptible, 3},
    {"_tazbo_triadic_counts_interruptible",
     (DL_FUNC)&_tazbo_triadic_counts_interruptible, 5},
    {"_tazbo_triadic_history", (DL_FUNC)&_tazbo_triadic_history, 13},
    {"_tazbo_event_statistics", (DL_FUNC)&_tazbo_event_statistics, 14},
    {"_tazbo_draw_controls", (DL_FUNC)&_tazbo_draw_controls, 7},
    {NULL, NULL, 0}};

// R finds this function by its name, R_init_ plus the library's name, when it loads the library; C
// linkage keeps that name unmangled.
extern "C" void R_init_tazbo(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_entries, NULL, NULL);
  // From here a routine without a row in the table can't be found by its name from R, even if the
  // library exports it.
  R_useDynamicSymbols(dll, FALSE);
}

extern "C" void R_unload_tazbo(DllInfo*) { tazbo::release_thread().wait(); }
