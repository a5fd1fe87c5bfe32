// The routine that draws the controls of sample_candidates() and
// triadic_history(controls = ) (_tazbo_draw_controls). It reads its R
// arguments and checks them, runs the kernel (control_draws.h) with R's
// random number generator on this thread, and makes the candidate table's
// columns here.
#include <Rcpp.h>
#include <R_ext/Random.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "call_wrapper.h"
#include "control_draws.h"
#include "r_interop.h"
#include "r_objects.h"
#include "r_poll.h"

namespace {

// 16 random bits from R's generator, floor(65536 u) as R's own index draws
// take them; its state is read and written back by the wrapper's
// random-number scope.
struct RandomBits16 {
  std::uint64_t operator()() const {
    return static_cast<std::uint64_t>(unif_rand() * 65536);
  }
};

tazbo::RiskSet risk_set_of(SEXP sample) {
  const std::string name = tazbo::as_string(sample, "`sample`");
  if (name == "receiver") return tazbo::RiskSet::receiver;
  if (name == "dyad") return tazbo::RiskSet::dyad;
  throw std::invalid_argument("`sample` must be \"receiver\" or \"dyad\".");
}

std::size_t control_count(SEXP controls) {
  const Rcpp::NumericVector value =
      tazbo::as_double_vector(controls, "`controls`");
  if (value.size() != 1 || !(value[0] >= 0) || value[0] > INT32_MAX ||
      value[0] != std::floor(value[0])) {
    throw std::invalid_argument(
        "`controls` must be one whole number from 0 to 2147483647.");
  }
  return static_cast<std::size_t>(value[0]);
}

void check_length(R_xlen_t length, R_xlen_t expected, const char* what,
                  const char* of) {
  if (length != expected) {
    throw std::invalid_argument(std::string(what) +
                                " must have the same length as " + of + ".");
  }
}

// The four columns event, sender, receiver (integer) and observed
// (logical) of `rows` rows, named, with their data in `table`. Runs under
// unwind protection and so holds nothing with a destructor.
SEXP allocate_table(R_xlen_t rows, tazbo::CandidateColumns* table) {
  static const char* const names[] = {"event", "sender", "receiver",
                                      "observed"};
  SEXP columns = PROTECT(Rf_allocVector(VECSXP, 4));
  SEXP column_names = PROTECT(Rf_allocVector(STRSXP, 4));
  std::int32_t* data[4];
  for (int c = 0; c < 4; ++c) {
    SEXP column = Rf_allocVector(c == 3 ? LGLSXP : INTSXP, rows);
    SET_VECTOR_ELT(columns, c, column);
    SET_STRING_ELT(column_names, c, Rf_mkChar(names[c]));
    data[c] = reinterpret_cast<std::int32_t*>(c == 3 ? LOGICAL(column)
                                                     : INTEGER(column));
  }
  Rf_setAttrib(columns, R_NamesSymbol, column_names);
  *table = {data[0], data[1], data[2], data[3]};
  UNPROTECT(2);
  return columns;
}

}  // namespace

// The candidate table of the scored events event[e] (positions in the
// sequence of events sender[j] -> receiver[j]), each with its own dyad and
// then `controls` dyads drawn from its risk set (`sample` "receiver" or
// "dyad") among the sorted `actors`, R's NULL for every id of the sequence:
// a list of the columns event, sender, receiver and observed. Arguments are
// converted from the last to the first, as the other routines' are.
extern "C" SEXP _tazbo_draw_controls(SEXP senderSEXP, SEXP receiverSEXP,
                                     SEXP eventSEXP, SEXP actorsSEXP,
                                     SEXP controlsSEXP, SEXP sampleSEXP,
                                     SEXP progressSEXP) {
  TAZBO_BEGIN_RCPP
  tazbo::check_progress(progressSEXP);
  const tazbo::RiskSet risk = risk_set_of(sampleSEXP);
  const std::size_t controls = control_count(controlsSEXP);
  Rcpp::IntegerVector actors;
  if (!Rf_isNull(actorsSEXP)) {
    actors = tazbo::as_integer_vector(actorsSEXP, "`actors`");
  }
  const Rcpp::IntegerVector event =
      tazbo::as_integer_vector(eventSEXP, "`event`");
  const Rcpp::IntegerVector receiver =
      tazbo::as_integer_vector(receiverSEXP, "`receiver`");
  const Rcpp::IntegerVector sender =
      tazbo::as_integer_vector(senderSEXP, "`sender`");
  check_length(receiver.size(), sender.size(), "`receiver`", "`sender`");

  tazbo::DrawInput input;
  input.sender = tazbo::int32_data(sender);
  input.receiver = tazbo::int32_data(receiver);
  input.event_count = static_cast<std::size_t>(sender.size());
  input.scored = tazbo::int32_data(event);
  input.scored_count = static_cast<std::size_t>(event.size());
  input.actors_given = !Rf_isNull(actorsSEXP);
  input.actors = tazbo::int32_data(actors);
  input.actor_count = static_cast<std::size_t>(actors.size());
  const tazbo::DrawPlan plan =
      tazbo::check_control_draws(input, controls, risk);

  tazbo::CandidateColumns table;
  const R_xlen_t rows = static_cast<R_xlen_t>(plan.rows);
  Rcpp::List columns(tazbo::unwind_protect(
      [rows, &table]() { return allocate_table(rows, &table); }));
  tazbo::RPoll poll(progressSEXP);
  RandomBits16 bits;
  tazbo::UniformIndex<RandomBits16> index(bits);
  tazbo::draw_controls(input, controls, risk, plan, table, index, poll);
  TAZBO_RETURN(columns)
  TAZBO_END_RCPP(true)
}
