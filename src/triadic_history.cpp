// The routines behind triadic_history() (_tazbo_triadic_history) and
// event_statistics() (_tazbo_event_statistics), twins that score candidate
// dyads against the history of their events, the first with the four
// triads, the second with the statistics it is given. They read their R
// arguments and check them, run the history kernel (event_history.h) and
// make the list of statistic columns here.
#include <Rcpp.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "call_wrapper.h"
#include "event_history.h"
#include "r_objects.h"
#include "r_poll.h"
#include "statistics_layout.h"

namespace {

void check_length(R_xlen_t length, R_xlen_t expected, const char* what,
                  const char* of) {
  if (length != expected) {
    throw std::invalid_argument(std::string(what) +
                                " must have the same length as " + of + ".");
  }
}

// The memory, window, half-lives and statistic, as the R function passes
// them: `window` is read only with a window, `half_life` only with decay.
tazbo::HistoryOptions history_options(SEXP memory, SEXP window, SEXP half_life,
                                      SEXP statistic) {
  tazbo::HistoryOptions options;
  const std::string memory_name = tazbo::as_string(memory, "`memory`");
  const std::string statistic_name = tazbo::as_string(statistic, "`statistic`");
  if (memory_name == "full") {
    options.memory = tazbo::Memory::full;
  } else if (memory_name == "window") {
    options.memory = tazbo::Memory::window;
  } else if (memory_name == "decay") {
    options.memory = tazbo::Memory::decay;
  } else {
    throw std::invalid_argument(
        "`memory` must be \"full\", \"window\" or \"decay\".");
  }
  if (statistic_name == "count") {
    options.statistic = tazbo::Statistic::count;
  } else if (statistic_name == "weight") {
    options.statistic = tazbo::Statistic::weight;
  } else {
    throw std::invalid_argument("`statistic` must be \"count\" or \"weight\".");
  }
  if (options.memory == tazbo::Memory::window) {
    const Rcpp::NumericVector d = tazbo::as_double_vector(window, "`window`");
    if (d.size() != 1)
      throw std::invalid_argument("`window` must be a single number.");
    options.window = d[0];
  }
  if (options.memory == tazbo::Memory::decay) {
    const Rcpp::NumericVector h =
        tazbo::as_double_vector(half_life, "`half_life`");
    options.half_lives.assign(h.begin(), h.end());
  }
  return options;
}

// The statistics as the R function names them, each once.
std::vector<tazbo::DyadStatistic> statistics_named(SEXP statistics) {
  if (TYPEOF(statistics) != STRSXP) {
    throw std::invalid_argument("`statistics` must be a character vector.");
  }
  std::vector<tazbo::DyadStatistic> named;
  for (R_xlen_t i = 0; i < Rf_xlength(statistics); ++i) {
    SEXP name = STRING_ELT(statistics, i);
    if (name == NA_STRING)
      throw std::invalid_argument("`statistics` must not hold NA.");
    named.push_back(tazbo::statistic_named(CHAR(name)));
  }
  return named;
}

// The two routines' work once their arguments are read, converted from the
// last to the first.
Rcpp::List score_dyads(SEXP senderSEXP, SEXP receiverSEXP, SEXP timeSEXP,
                       SEXP weightSEXP, SEXP memorySEXP, SEXP windowSEXP,
                       SEXP half_lifeSEXP, SEXP statisticSEXP,
                       const std::vector<tazbo::DyadStatistic>& statistics,
                       SEXP candidate_eventSEXP, SEXP candidate_senderSEXP,
                       SEXP candidate_receiverSEXP, unsigned threads,
                       SEXP progressSEXP) {
  const Rcpp::IntegerVector candidate_receiver =
      tazbo::as_integer_vector(candidate_receiverSEXP, "`candidate_receiver`");
  const Rcpp::IntegerVector candidate_sender =
      tazbo::as_integer_vector(candidate_senderSEXP, "`candidate_sender`");
  const Rcpp::IntegerVector candidate_event =
      tazbo::as_integer_vector(candidate_eventSEXP, "`candidate_event`");
  const tazbo::HistoryOptions options =
      history_options(memorySEXP, windowSEXP, half_lifeSEXP, statisticSEXP);
  const Rcpp::NumericVector time = tazbo::as_double_vector(timeSEXP, "`time`");
  const Rcpp::IntegerVector receiver =
      tazbo::as_integer_vector(receiverSEXP, "`receiver`");
  const Rcpp::IntegerVector sender =
      tazbo::as_integer_vector(senderSEXP, "`sender`");

  const R_xlen_t event_count = sender.size();
  check_length(receiver.size(), event_count, "`receiver`", "`sender`");
  check_length(time.size(), event_count, "`time`", "`sender`");
  Rcpp::NumericVector weight;
  if (!Rf_isNull(weightSEXP)) {
    weight = tazbo::as_double_vector(weightSEXP, "`weight`");
    check_length(weight.size(), event_count, "`weight`", "`sender`");
  }
  const R_xlen_t candidate_count = candidate_event.size();
  check_length(candidate_sender.size(), candidate_count, "`candidate_sender`",
               "`candidate_event`");
  check_length(candidate_receiver.size(), candidate_count,
               "`candidate_receiver`", "`candidate_event`");

  tazbo::EventSequence events;
  events.sender = tazbo::int32_data(sender);
  events.receiver = tazbo::int32_data(receiver);
  events.time = time.begin();
  events.weight = Rf_isNull(weightSEXP) ? nullptr : weight.begin();
  events.count = static_cast<std::size_t>(event_count);
  tazbo::CandidateDyads candidates;
  candidates.event = tazbo::int32_data(candidate_event);
  candidates.sender = tazbo::int32_data(candidate_sender);
  candidates.receiver = tazbo::int32_data(candidate_receiver);
  candidates.count = static_cast<std::size_t>(candidate_count);
  const tazbo::StatisticsLayout layout =
      tazbo::statistics_layout(options, statistics);
  tazbo::check_history_input(events, options, layout, candidates, threads);

  std::vector<int> types;
  for (const auto& column : layout.columns())
    types.push_back(column.integer ? INTSXP : REALSXP);
  tazbo::StatisticsColumns columns{layout, {}};
  Rcpp::List list = tazbo::column_list(types, candidate_count, columns.data);
  tazbo::RPoll poll(progressSEXP);
  tazbo::score_history(events, options, candidates, columns, poll, threads);
  return list;
}

}  // namespace

// The statistics of each candidate dyad (candidate_sender[c] ->
// candidate_receiver[c]) against the history of event candidate_event[c] (a
// position counted from 1) of the time-ordered sequence of events
// sender[j] -> receiver[j] at time[j], weighing weight[j] (1 when R's NULL):
// a list of 4 integer columns (OSP, ISP, ITP, OTP) of counts, or of 4 double
// columns per half-life of weights, the same on any number of threads.
// Arguments are converted from the last to the first, as the other
// routines' are.
extern "C" SEXP _tazbo_triadic_history(
    SEXP senderSEXP, SEXP receiverSEXP, SEXP timeSEXP, SEXP weightSEXP,
    SEXP memorySEXP, SEXP windowSEXP, SEXP half_lifeSEXP, SEXP statisticSEXP,
    SEXP candidate_eventSEXP, SEXP candidate_senderSEXP,
    SEXP candidate_receiverSEXP, SEXP threadsSEXP, SEXP progressSEXP) {
  TAZBO_BEGIN_RCPP
  tazbo::check_progress(progressSEXP);
  const unsigned threads = tazbo::thread_count(threadsSEXP);
  TAZBO_RETURN(score_dyads(senderSEXP, receiverSEXP, timeSEXP, weightSEXP,
                           memorySEXP, windowSEXP, half_lifeSEXP, statisticSEXP,
                           tazbo::StatisticsLayout::triads(),
                           candidate_eventSEXP, candidate_senderSEXP,
                           candidate_receiverSEXP, threads, progressSEXP))
  TAZBO_END_RCPP(true)
}

// The same with the statistics named by `statistics` (see
// statistics_layout.h), in the columns of their layout.
extern "C" SEXP _tazbo_event_statistics(
    SEXP senderSEXP, SEXP receiverSEXP, SEXP timeSEXP, SEXP weightSEXP,
    SEXP memorySEXP, SEXP windowSEXP, SEXP half_lifeSEXP, SEXP statisticSEXP,
    SEXP statisticsSEXP, SEXP candidate_eventSEXP, SEXP candidate_senderSEXP,
    SEXP candidate_receiverSEXP, SEXP threadsSEXP, SEXP progressSEXP) {
  TAZBO_BEGIN_RCPP
  tazbo::check_progress(progressSEXP);
  const unsigned threads = tazbo::thread_count(threadsSEXP);
  const std::vector<tazbo::DyadStatistic> statistics =
      statistics_named(statisticsSEXP);
  TAZBO_RETURN(score_dyads(
      senderSEXP, receiverSEXP, timeSEXP, weightSEXP, memorySEXP, windowSEXP,
      half_lifeSEXP, statisticSEXP, statistics, candidate_eventSEXP,
      candidate_senderSEXP, candidate_receiverSEXP, threads, progressSEXP))
  TAZBO_END_RCPP(true)
}
