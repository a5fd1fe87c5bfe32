// Exact sums of doubles, rounded once. A running sum that both grows and
// shrinks (the weights of a tie's events as they enter and leave a window)
// loses nothing in a pair of doubles while the exact sum fits in two of
// them; when it does not, the sum is taken again from the terms. Either way
// the value is the exact sum correctly rounded, which depends only on the
// terms, not on the order or history of the updates.
#ifndef TAZBO_EXACT_SUM_H
#define TAZBO_EXACT_SUM_H

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace tazbo {

// s + e == a + b exactly, with s the rounded sum.
inline void two_sum(double a, double b, double& s, double& e) {
  s = a + b;
  const double b_part = s - a;
  e = (a - (s - b_part)) + (b - b_part);
}

// hi + lo held exactly, with hi the correctly rounded value of the pair.
struct TwoTermSum {
  double hi = 0;
  double lo = 0;

  // Adds x. Returns false, leaving the sum unusable, when the exact result
  // needs more than two doubles.
  bool add(double x) {
    double s, e1, t, e2;
    two_sum(hi, x, s, e1);
    two_sum(lo, e1, t, e2);
    if (e2 != 0) return false;
    two_sum(s, t, hi, lo);
    return true;
  }
};

// The exact sum of any number of doubles, kept as non-overlapping partial
// sums in increasing order of magnitude, rounded correctly at the end.
class ExactSum {
 public:
  void add(double x) {
    std::size_t kept = 0;
    for (double y : partials_) {
      if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
      double hi, lo;
      two_sum(x, y, hi, lo);
      if (lo != 0) partials_[kept++] = lo;
      x = hi;
    }
    partials_.resize(kept);
    partials_.push_back(x);
  }

  std::size_t term_count() const { return partials_.size(); }
  const std::vector<double>& partials() const { return partials_; }

  // The sum rounded to nearest, ties to even.
  double rounded() const {
    std::size_t n = partials_.size();
    if (n == 0) return 0;
    double hi = partials_[--n], lo = 0;
    while (n > 0) {
      const double x = hi;
      const double y = partials_[--n];
      hi = x + y;
      lo = y - (hi - x);
      if (lo != 0) break;
    }
    // Half-way between two doubles: what lies below decides the direction.
    if (n > 0 && ((lo < 0 && partials_[n - 1] < 0) ||
                  (lo > 0 && partials_[n - 1] > 0))) {
      const double twice = lo * 2;
      const double moved = hi + twice;
      if (twice == moved - hi) hi = moved;
    }
    return hi;
  }

  void clear() { partials_.clear(); }

 private:
  std::vector<double> partials_;
};

// a - b, correctly rounded, for pairs a and b that hold their sums
// exactly: in two terms where they hold it, else from the four.
inline double exact_difference(const TwoTermSum& a, const TwoTermSum& b) {
  TwoTermSum difference;
  if (difference.add(a.hi) && difference.add(-b.hi) && difference.add(a.lo) &&
      difference.add(-b.lo)) {
    return difference.hi;
  }
  ExactSum sum;
  for (const double x : {a.hi, -b.hi, a.lo, -b.lo}) sum.add(x);
  return sum.rounded();
}

}  // namespace tazbo

#endif
