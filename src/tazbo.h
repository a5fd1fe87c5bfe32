// The core functions behind the package's two registered routines.
#ifndef TAZBO_TAZBO_H
#define TAZBO_TAZBO_H

#include <Rcpp.h>

// The adjacency structure of the edges from[k] -> to[k]: list(out = , in = ),
// each a list of sorted, repeat-free neighbour id vectors named by node key.
Rcpp::List build_adjacency(Rcpp::IntegerVector from, Rcpp::IntegerVector to);

// For each event sender[k] -> receiver[k], the numbers of shared out-partners,
// shared in-partners and two-paths in both directions, as an n x 4 matrix.
Rcpp::IntegerMatrix triadic_counts(Rcpp::List adjacency,
                                   Rcpp::IntegerVector sender,
                                   Rcpp::IntegerVector receiver);

#endif
