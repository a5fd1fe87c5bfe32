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

// The statistics of each candidate dyad (candidate_sender[c] ->
// candidate_receiver[c]) against the history of event candidate_event[c] (a
// position counted from 1) of the time-ordered sequence of events
// sender[j] -> receiver[j] at time[j], weighing weight[j] (1 when R's NULL):
// a list of 4 integer columns (OSP, ISP, ITP, OTP) of counts, or of 4 double
// columns per half-life of weights. progress, R's NULL or a function, is
// called now and then with the work done and the work in all.
Rcpp::List triadic_history(Rcpp::IntegerVector sender, Rcpp::IntegerVector receiver,
                           Rcpp::NumericVector time, SEXP weight,
                           const tazbo::HistoryOptions& options,
                           Rcpp::IntegerVector candidate_event,
                           Rcpp::IntegerVector candidate_sender,
                           Rcpp::IntegerVector candidate_receiver, SEXP progress);

#endif
