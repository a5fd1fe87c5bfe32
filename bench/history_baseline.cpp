// Reference implementation of the history statistics, the yardstick of
// bench/history.R.
//
// This is the plain, obvious way to write the routine: events are added one
// at a time in time order to one std::unordered_map of out-ties and one of
// in-ties per node; each tie holds its weights (one per half-life), the time
// of its last event and its number of events.  Under decay the stored
// weights are brought to the current time with exp() whenever a tie is read
// and whenever an event is added to it; under a window the events that have
// left it are taken out again, in time order, from a second pointer into the
// input.  A dyad is scored by walking the smaller of the two maps of each
// statistic and looking every third node up in the other.
//
// It is not part of the package; it is compiled on the fly with
// Rcpp::sourceCpp() and takes the arguments of the package's routine in the
// same order, so that the two can be called alike and their results compared
// column by column (counts identical, weights to rounding).

#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Rcpp;

namespace {

struct Tie {
  std::vector<double> weight;  // one per half-life; empty for counts
  double last;                 // time of the last event added
  int count;                   // events of the tie in the history
};

// Ties of one node: other node index -> tie.
typedef std::unordered_map<int, Tie> TieMap;

enum Memory { FULL, WINDOW, DECAY };

struct History {
  Memory memory;
  bool weighted;             // statistic "weight" rather than "count"
  std::vector<double> rate;  // log(2) / half-life, per half-life (decay)
  int k;                     // weights per tie (0 for counts)

  std::vector<TieMap> out, in;  // per node index

  // The weight of a tie at time t, for half-life h.
  double value(const Tie& tie, int h, double t) const {
    if (memory == DECAY) return tie.weight[h] * std::exp(-(t - tie.last) * rate[h]);
    return tie.weight[h];
  }

  void add(TieMap& map, int other, double w, double t) {
    TieMap::iterator it = map.find(other);
    if (it == map.end()) {
      Tie tie;
      tie.weight.assign(k, w);
      tie.last = t;
      tie.count = 1;
      map.emplace(other, tie);
      return;
    }
    Tie& tie = it->second;
    for (int h = 0; h < k; ++h) {
      if (memory == DECAY) {
        tie.weight[h] = tie.weight[h] * std::exp(-(t - tie.last) * rate[h]) + w;
      } else {
        tie.weight[h] += w;
      }
    }
    tie.last = t;
    ++tie.count;
  }

  void remove(TieMap& map, int other, double w) {
    TieMap::iterator it = map.find(other);
    if (it == map.end()) return;
    Tie& tie = it->second;
    if (--tie.count == 0) {
      map.erase(it);
      return;
    }
    for (int h = 0; h < k; ++h) tie.weight[h] -= w;
  }

  // Number of common third nodes of a and b.
  static int count_common(const TieMap& a, const TieMap& b) {
    const TieMap& small = a.size() <= b.size() ? a : b;
    const TieMap& large = a.size() <= b.size() ? b : a;
    int hits = 0;
    for (TieMap::const_iterator it = small.begin(); it != small.end(); ++it) {
      if (large.find(it->first) != large.end()) ++hits;
    }
    return hits;
  }

  // Sum over the common third nodes of the smaller of the two weights, per
  // half-life, into sum[0..k-1].
  void sum_min(const TieMap& a, const TieMap& b, double t, double* sum) const {
    for (int h = 0; h < k; ++h) sum[h] = 0.0;
    const TieMap& small = a.size() <= b.size() ? a : b;
    const TieMap& large = a.size() <= b.size() ? b : a;
    for (TieMap::const_iterator it = small.begin(); it != small.end(); ++it) {
      TieMap::const_iterator hit = large.find(it->first);
      if (hit == large.end()) continue;
      for (int h = 0; h < k; ++h) {
        sum[h] += std::min(value(it->second, h, t), value(hit->second, h, t));
      }
    }
  }
};

}  // namespace

// [[Rcpp::export]]
List baseline_triadic_history(IntegerVector sender, IntegerVector receiver,
                              NumericVector time, SEXP weight,
                              std::string memory, SEXP window, SEXP half_life,
                              std::string statistic,
                              IntegerVector candidate_event,
                              IntegerVector candidate_sender,
                              IntegerVector candidate_receiver, SEXP threads,
                              SEXP progress) {
  const int n = sender.size();
  if (receiver.size() != n || time.size() != n) {
    stop("sender, receiver and time differ in length");
  }
  const int m = candidate_event.size();
  if (candidate_sender.size() != m || candidate_receiver.size() != m) {
    stop("the candidate vectors differ in length");
  }

  History hist;
  if (memory == "full") {
    hist.memory = FULL;
  } else if (memory == "window") {
    hist.memory = WINDOW;
  } else if (memory == "decay") {
    hist.memory = DECAY;
  } else {
    stop("unknown memory: " + memory);
  }
  if (statistic != "count" && statistic != "weight") {
    stop("unknown statistic: " + statistic);
  }
  hist.weighted = statistic == "weight";

  double span = 0.0;
  if (hist.memory == WINDOW) {
    if (Rf_isNull(window)) stop("a window is needed");
    span = as<double>(window);
  }
  int K = 1;
  if (hist.memory == DECAY) {
    if (Rf_isNull(half_life)) stop("a half-life is needed");
    NumericVector hl(half_life);
    K = hl.size();
    for (int h = 0; h < K; ++h) hist.rate.push_back(std::log(2.0) / hl[h]);
  }
  hist.k = hist.weighted ? K : 0;

  std::vector<double> w(n, 1.0);
  if (!Rf_isNull(weight)) {
    NumericVector wv(weight);
    if (wv.size() != n) stop("weight differs in length from the events");
    std::copy(wv.begin(), wv.end(), w.begin());
  }

  // Node numbering, over the ids of the events.
  std::unordered_map<int, int> index;
  std::vector<int> s_idx(n), r_idx(n);
  for (int j = 0; j < n; ++j) {
    std::unordered_map<int, int>::iterator it;
    it = index.emplace(sender[j], static_cast<int>(index.size())).first;
    s_idx[j] = it->second;
    it = index.emplace(receiver[j], static_cast<int>(index.size())).first;
    r_idx[j] = it->second;
  }
  hist.out.resize(index.size());
  hist.in.resize(index.size());

  // Candidates grouped by event, in input order within an event (stable
  // counting sort).
  std::vector<int> start(n + 1, 0);
  for (int c = 0; c < m; ++c) {
    const int e = candidate_event[c];
    if (e == NA_INTEGER || e < 1 || e > n) stop("candidate event out of range");
    ++start[e];
  }
  for (int e = 0; e < n; ++e) start[e + 1] += start[e];
  std::vector<int> order(m);
  {
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (int c = 0; c < m; ++c) order[fill[candidate_event[c] - 1]++] = c;
  }

  const int columns = hist.weighted ? 4 * K : 4;
  std::vector<IntegerVector> counts;
  std::vector<NumericVector> sums;
  for (int j = 0; j < columns; ++j) {
    if (hist.weighted) {
      sums.push_back(NumericVector(m));
    } else {
      counts.push_back(IntegerVector(m));
    }
  }

  static const TieMap empty;
  std::vector<double> sum(4 * K);
  int added = 0, expired = 0;
  for (int e = 0; e < n; ++e) {
    if (start[e] == start[e + 1]) continue;
    const double t = time[e];
    // The history of event e: every event strictly before t ...
    while (added < n && time[added] < t) {
      hist.add(hist.out[s_idx[added]], r_idx[added], w[added], time[added]);
      hist.add(hist.in[r_idx[added]], s_idx[added], w[added], time[added]);
      ++added;
    }
    // ... and, under a window, none before t - window.
    if (hist.memory == WINDOW) {
      while (expired < added && time[expired] < t - span) {
        hist.remove(hist.out[s_idx[expired]], r_idx[expired], w[expired]);
        hist.remove(hist.in[r_idx[expired]], s_idx[expired], w[expired]);
        ++expired;
      }
    }
    for (int p = start[e]; p < start[e + 1]; ++p) {
      const int c = order[p];
      std::unordered_map<int, int>::const_iterator it;
      it = index.find(candidate_sender[c]);
      const int s = it == index.end() ? -1 : it->second;
      it = index.find(candidate_receiver[c]);
      const int r = it == index.end() ? -1 : it->second;
      const TieMap& out_s = s < 0 ? empty : hist.out[s];
      const TieMap& in_s = s < 0 ? empty : hist.in[s];
      const TieMap& out_r = r < 0 ? empty : hist.out[r];
      const TieMap& in_r = r < 0 ? empty : hist.in[r];
      if (!hist.weighted) {
        counts[0][c] = History::count_common(out_s, out_r);  // OSP
        counts[1][c] = History::count_common(in_s, in_r);    // ISP
        counts[2][c] = History::count_common(in_s, out_r);   // ITP
        counts[3][c] = History::count_common(out_s, in_r);   // OTP
      } else {
        hist.sum_min(out_s, out_r, t, &sum[0]);      // OSP
        hist.sum_min(in_s, in_r, t, &sum[K]);        // ISP
        hist.sum_min(in_s, out_r, t, &sum[2 * K]);   // ITP
        hist.sum_min(out_s, in_r, t, &sum[3 * K]);   // OTP
        for (int h = 0; h < K; ++h) {
          for (int j = 0; j < 4; ++j) sums[4 * h + j][c] = sum[j * K + h];
        }
      }
    }
  }

  List res(columns);
  for (int j = 0; j < columns; ++j) {
    if (hist.weighted) {
      res[j] = sums[j];
    } else {
      res[j] = counts[j];
    }
  }
  return res;
}
