// A plain parallel sort of the (tie, time) keys of an event sequence, set
// beside the build time of the package's history in bench/sampled.R: how
// far a build that groups the events by tie is from what a sort of the same
// keys costs on the same threads.  Each event gets a 64-bit tie key, sender
// index << 32 | receiver index, paired with its time; T threads write the
// keys of their slices and std::sort them, then log2(T) rounds of merges
// join the sorted runs, each merge split across all T threads at co-ranks
// found by binary search (merge path).

#include <Rcpp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct TieTime {
  std::uint64_t tie;
  double time;
};

inline bool operator<(const TieTime& a, const TieTime& b) {
  return a.tie < b.tie || (a.tie == b.tie && a.time < b.time);
}

// Runs work(t) for t = 0..threads-1, t = 0 on the calling thread.
template <class Work>
void in_parallel(int threads, Work work) {
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  for (std::thread& thread : pool) thread.join();
}

// How many of the first k elements of the stable merge of a and b come
// from a.
std::size_t co_rank(std::size_t k, const TieTime* a, std::size_t na, const TieTime* b,
                    std::size_t nb) {
  std::size_t lo = k > nb ? k - nb : 0;
  std::size_t hi = std::min(k, na);
  while (lo < hi) {
    const std::size_t i = lo + (hi - lo + 1) / 2;
    if (b[k - i] < a[i - 1]) {
      hi = i - 1;
    } else {
      lo = i;
    }
  }
  return lo;
}

// Merges a and b into out, the output cut into `threads` equal pieces.
void parallel_merge(const TieTime* a, std::size_t na, const TieTime* b, std::size_t nb,
                    TieTime* out, int threads) {
  const std::size_t n = na + nb;
  in_parallel(threads, [&](int t) {
    const std::size_t k0 = n * t / threads;
    const std::size_t k1 = n * (t + 1) / threads;
    const std::size_t i0 = co_rank(k0, a, na, b, nb);
    const std::size_t i1 = co_rank(k1, a, na, b, nb);
    std::merge(a + i0, a + i1, b + (k0 - i0), b + (k1 - i1), out + k0);
  });
}

// Writes and sorts the keys on `threads` threads; the sorted keys end in
// `keys` or `spare`, whichever is returned.
TieTime* sort_keys(const int* sender, const int* receiver, const double* time, std::size_t n,
                   int threads, TieTime* keys, TieTime* spare) {
  std::vector<std::size_t> cut(threads + 1);
  for (int t = 0; t <= threads; ++t) cut[t] = n * t / threads;
  in_parallel(threads, [&](int t) {
    for (std::size_t i = cut[t]; i < cut[t + 1]; ++i) {
      keys[i].tie = static_cast<std::uint64_t>(sender[i] - 1) << 32 |
                    static_cast<std::uint32_t>(receiver[i] - 1);
      keys[i].time = time[i];
    }
    std::sort(keys + cut[t], keys + cut[t + 1]);
  });
  for (std::size_t width = 1; width < static_cast<std::size_t>(threads); width *= 2) {
    for (std::size_t run = 0; run < static_cast<std::size_t>(threads); run += 2 * width) {
      const std::size_t lo = cut[run];
      const std::size_t mid = cut[std::min(run + width, static_cast<std::size_t>(threads))];
      const std::size_t hi = cut[std::min(run + 2 * width, static_cast<std::size_t>(threads))];
      parallel_merge(keys + lo, mid - lo, keys + mid, hi - mid, spare + lo, threads);
    }
    std::swap(keys, spare);
  }
  return keys;
}

}  // namespace

// Sorts the (tie, time) keys of the events `runs` times on `threads`
// threads; sender and receiver must be dense ids 1..N.  Returns the
// seconds of each run (writing the keys and sorting them) and whether every
// run ended sorted.
// [[Rcpp::export]]
Rcpp::List bench_tie_sort(Rcpp::IntegerVector sender, Rcpp::IntegerVector receiver,
                          Rcpp::NumericVector time, int threads, int runs) {
  const std::size_t n = sender.size();
  if (receiver.size() != sender.size() || time.size() != sender.size()) {
    Rcpp::stop("`sender`, `receiver` and `time` must have the same length.");
  }
  if (threads < 1 || runs < 1) Rcpp::stop("`threads` and `runs` must be at least 1.");
  Rcpp::NumericVector secs(runs);
  bool sorted = true;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    // Left uninitialised: the threads touch their pages first.
    std::unique_ptr<TieTime[]> keys(new TieTime[n]);
    std::unique_ptr<TieTime[]> spare(new TieTime[n]);
    const TieTime* result = sort_keys(sender.begin(), receiver.begin(), time.begin(), n,
                                      threads, keys.get(), spare.get());
    secs[run] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sorted = sorted && std::is_sorted(result, result + n);
  }
  return Rcpp::List::create(Rcpp::Named("secs") = secs, Rcpp::Named("sorted") = sorted);
}
