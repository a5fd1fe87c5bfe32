// What a long computation does between pieces of its work, on R's thread:
// it checks whether the user asked to interrupt, and tells an R function
// how far it has come. Both at most every few milliseconds, so that they
// cost nothing measurable.
#ifndef TAZBO_R_POLL_H
#define TAZBO_R_POLL_H

#include <Rcpp.h>

#include <chrono>
#include <cstddef>

#include "r_interop.h"

namespace tazbo {

class RPoll {
 public:
  // `progress` is R's NULL or a function called as progress(done, total).
  explicit RPoll(SEXP progress)
      : progress_(progress),
        next_check_(clock::now() + check_interval),
        next_report_(clock::now() + report_interval) {}

  // Throws Rcpp's interrupt exception when the user interrupted; an R error
  // in the progress function unwinds as an exception too.
  void operator()(std::size_t done, std::size_t total) {
    const clock::time_point now = clock::now();
    if (now < next_check_) return;
    next_check_ = now + check_interval;
    Rcpp::checkUserInterrupt();
    if (Rf_isNull(progress_) || now < next_report_) return;
    next_report_ = now + report_interval;
    report(static_cast<double>(done), static_cast<double>(total));
  }

 private:
  using clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds check_interval{10};
  static constexpr std::chrono::milliseconds report_interval{200};

  void report(double done, double total) {
    SEXP progress = progress_;
    unwind_protect([progress, done, total]() {
      SEXP done_so_far = PROTECT(Rf_ScalarReal(done));
      SEXP all = PROTECT(Rf_ScalarReal(total));
      SEXP call = PROTECT(Rf_lang3(progress, done_so_far, all));
      Rf_eval(call, R_GlobalEnv);
      UNPROTECT(3);
      return R_NilValue;
    });
  }

  SEXP progress_;
  clock::time_point next_check_, next_report_;
};

}  // namespace tazbo

#endif
