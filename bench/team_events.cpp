// The event sequences of bench/sampled.R: actors in teams, most events
// inside the sender's team.  Written straight into the four R vectors, so
// that 1e8 events take their 2.4 GB and no more (the vectorised R way,
// sample.int(), ifelse() and sort(), holds several temporary copies of each
// column).  The draws come from xoshiro256** seeded by `seed` through
// splitmix64, several times faster than R's generator at this size.

#include <Rcpp.h>

#include <cmath>
#include <cstdint>

namespace {

class Xoshiro256 {
 public:
  explicit Xoshiro256(std::uint64_t seed) {
    for (std::uint64_t& word : state_) {
      seed += 0x9e3779b97f4a7c15ULL;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      word = z ^ (z >> 31);
    }
  }

  std::uint64_t next() {
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

  // Uniform on [0, 1), 53 bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // Uniform on 0..n-1.
  int below(int n) { return static_cast<int>(uniform() * n); }

  // Exponential with mean 1.
  double exponential() { return -std::log1p(-uniform()); }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t state_[4];
};

}  // namespace

// `events` events among actors 1..`actors`, in teams of `team_size`
// consecutive ids.  The sender is uniform;
// with probability `inside` the receiver is another member of the sender's
// team, otherwise a uniformly drawn other actor.  Weights are exponential
// plus 0.1; times are sorted uniform over [0, events], drawn as normalised
// sums of exponential gaps, so no sort is needed.
// [[Rcpp::export]]
Rcpp::List bench_team_events(double events, int actors, int team_size, double inside,
                             double seed) {
  if (!(events >= 1) || events > 2147483647.0 || std::floor(events) != events) {
    Rcpp::stop("`events` must be a whole number from 1 to 2^31 - 1.");
  }
  if (team_size < 2 || actors < team_size || actors % team_size != 0) {
    Rcpp::stop("`actors` must be a multiple of `team_size`, which must be at least 2.");
  }
  const R_xlen_t n = static_cast<R_xlen_t>(events);
  Rcpp::IntegerVector sender(Rcpp::no_init(n));
  Rcpp::IntegerVector receiver(Rcpp::no_init(n));
  Rcpp::NumericVector time(Rcpp::no_init(n));
  Rcpp::NumericVector weight(Rcpp::no_init(n));
  Xoshiro256 random(static_cast<std::uint64_t>(seed));
  double elapsed = 0;
  for (R_xlen_t i = 0; i < n; ++i) {
    const int s = random.below(actors);
    int r;
    if (random.uniform() < inside) {
      const int seat = s % team_size;
      const int step = 1 + random.below(team_size - 1);
      r = s - seat + (seat + step) % team_size;
    } else {
      r = random.below(actors - 1);
      if (r >= s) ++r;
    }
    sender[i] = s + 1;
    receiver[i] = r + 1;
    weight[i] = random.exponential() + 0.1;
    elapsed += random.exponential();
    time[i] = elapsed;
  }
  const double scale = events / (elapsed + random.exponential());
  for (R_xlen_t i = 0; i < n; ++i) time[i] *= scale;
  return Rcpp::List::create(Rcpp::Named("sender") = sender, Rcpp::Named("receiver") = receiver,
                            Rcpp::Named("time") = time, Rcpp::Named("weight") = weight);
}
