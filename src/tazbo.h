// The core functions behind the package's two registered routines.
#ifndef TAZBO_TAZBO_H
#define TAZBO_TAZBO_H

#include <Rcpp.h>

#include "event_history.h"

// The adjacency structure of the edges from[k] -> to[k]: list(out = , in = ),
// each a list of sorted, repeat-free neighbour id vectors named by node key.
Rcpp::List build_adjacency(Rcpp::IntegerVector from, Rcpp::IntegerVector to);

// For each event sender[k] -> receiver[k], the numbers of shared out-partners,
// shared in-partners and two-paths in both directions, as an n x 4 matrix.
Rcpp::IntegerMatrix triadic_counts(Rcpp::List adjacency,
                                   Rcpp::IntegerVector sender,
                                   Rcpp::IntegerVector receiver);

// build_adjacency() and triadic_counts() as the R functions call them: the
// same results, with interrupts checked and progress reported to
// `progress` (R's NULL or a function called as progress(done, total)), and
// the events counted on `threads` threads.
Rcpp::List build_adjacency_interruptible(Rcpp::IntegerVector from,
                                         Rcpp::IntegerVector to, SEXP progress);
Rcpp::IntegerMatrix triadic_counts_interruptible(Rcpp::List adjacency,
                                                 Rcpp::IntegerVector sender,
                                                 Rcpp::IntegerVector receiver,
                                                 unsigned threads, SEXP progress);

// The arguments of triadic_history(), as the routine's wrapper reads them.
struct HistoryArguments {
  Rcpp::IntegerVector sender, receiver;
  Rcpp::NumericVector time;
  SEXP weight;  // R's NULL, or the events' weights
  tazbo::HistoryOptions options;
  Rcpp::IntegerVector candidate_event, candidate_sender, candidate_receiver;
  unsigned threads;
  SEXP progress;  // R's NULL, or a function called as progress(done, total)
};

// The statistics of each candidate dyad (candidate_sender[c] ->
// candidate_receiver[c]) against the history of event candidate_event[c] (a
// position counted from 1) of the time-ordered sequence of events
// sender[j] -> receiver[j] at time[j], weighing weight[j] (1 when R's NULL):
// a list of 4 integer columns (OSP, ISP, ITP, OTP) of counts, or of 4 double
// columns per half-life of weights, the same on any number of threads.
Rcpp::List triadic_history(const HistoryArguments& arguments);

#endif
