// The core function behind triadic_history(): scores candidate dyads
// against the history of their events.
#include "tazbo.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "event_history.h"
#include "r_objects.h"
#include "r_poll.h"

namespace {

void check_length(R_xlen_t length, R_xlen_t expected, const char* what,
                  const char* of) {
  if (length != expected) {
    throw std::invalid_argument(std::string(what) + " must have the same length as " +
                                of + ".");
  }
}

}  // namespace

Rcpp::List triadic_history(const HistoryArguments& arguments) {
  const Rcpp::IntegerVector& sender = arguments.sender;
  const Rcpp::IntegerVector& receiver = arguments.receiver;
  const Rcpp::NumericVector& time = arguments.time;
  const SEXP weight = arguments.weight;
  const tazbo::HistoryOptions& options = arguments.options;
  const Rcpp::IntegerVector& candidate_event = arguments.candidate_event;
  const Rcpp::IntegerVector& candidate_sender = arguments.candidate_sender;
  const Rcpp::IntegerVector& candidate_receiver = arguments.candidate_receiver;
  const R_xlen_t event_count = sender.size();
  check_length(receiver.size(), event_count, "`receiver`", "`sender`");
  check_length(time.size(), event_count, "`time`", "`sender`");
  Rcpp::NumericVector weights;
  if (!Rf_isNull(weight)) {
    weights = tazbo::as_double_vector(weight, "`weight`");
    check_length(weights.size(), event_count, "`weight`", "`sender`");
  }
  const R_xlen_t candidate_count = candidate_event.size();
  check_length(candidate_sender.size(), candidate_count, "`candidate_sender`",
               "`candidate_event`");
  check_length(candidate_receiver.size(), candidate_count, "`candidate_receiver`",
               "`candidate_event`");

  tazbo::EventSequence events;
  events.sender = tazbo::int32_data(sender);
  events.receiver = tazbo::int32_data(receiver);
  events.time = time.begin();
  events.weight = Rf_isNull(weight) ? nullptr : weights.begin();
  events.count = static_cast<std::size_t>(event_count);
  tazbo::CandidateDyads candidates;
  candidates.event = tazbo::int32_data(candidate_event);
  candidates.sender = tazbo::int32_data(candidate_sender);
  candidates.receiver = tazbo::int32_data(candidate_receiver);
  candidates.count = static_cast<std::size_t>(candidate_count);
  tazbo::check_history_input(events, options, candidates);

  const bool counts = options.statistic == tazbo::Statistic::count;
  const std::size_t column_count =
      counts ? 4 : tazbo::weight_column_count(options);
  std::vector<void*> data;
  Rcpp::List columns = tazbo::column_list(column_count, candidate_count,
                                          counts ? INTSXP : REALSXP, data);
  tazbo::HistoryColumns targets;
  for (void* column : data) {
    if (counts) {
      targets.counts.push_back(static_cast<std::int32_t*>(column));
    } else {
      targets.weights.push_back(static_cast<double*>(column));
    }
  }
  tazbo::RPoll poll(arguments.progress);
  tazbo::score_history(events, options, candidates, targets, poll, arguments.threads);
  return columns;
}
