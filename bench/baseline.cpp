// Reference implementation used as the yardstick in bench/run.R.
//
// This is the plain, obvious way to write the two routines: node numbering in
// a std::unordered_map, one growable vector per node, std::sort + std::unique
// per node, and for the counts a copy of every neighbour vector into two
// hash maps and a branchy merge that fills an intersection buffer.  It is not
// part of the package; it is compiled on the fly with Rcpp::sourceCpp() and
// must return results identical() to the package's on valid input
// (equal-length vectors).

#include <Rcpp.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Rcpp;

// [[Rcpp::export]]
List baseline_build_adjacency(IntegerVector from, IntegerVector to) {
  const int n = from.size();

  std::unordered_map<int, int> index;   // node id -> node index
  std::vector<int> ids;                 // node index -> node id
  for (int k = 0; k < n; ++k) {
    const int a = from[k];
    const int b = to[k];
    if (index.find(a) == index.end()) {
      index[a] = static_cast<int>(ids.size());
      ids.push_back(a);
    }
    if (index.find(b) == index.end()) {
      index[b] = static_cast<int>(ids.size());
      ids.push_back(b);
    }
  }

  const int N = static_cast<int>(ids.size());
  std::vector<std::vector<int> > out_nb(N), in_nb(N);
  for (int k = 0; k < n; ++k) {
    const int p = index[from[k]];
    const int q = index[to[k]];
    out_nb[p].push_back(ids[q]);
    in_nb[q].push_back(ids[p]);
  }

  List out(N), in(N);
  CharacterVector keys(N);
  for (int t = 0; t < N; ++t) {
    std::vector<int>& o = out_nb[t];
    std::sort(o.begin(), o.end());
    o.erase(std::unique(o.begin(), o.end()), o.end());
    std::vector<int>& i = in_nb[t];
    std::sort(i.begin(), i.end());
    i.erase(std::unique(i.begin(), i.end()), i.end());
    out[t] = IntegerVector(o.begin(), o.end());
    in[t] = IntegerVector(i.begin(), i.end());
    keys[t] = std::to_string(ids[t]);
  }
  out.names() = keys;
  in.names() = keys;
  return List::create(Named("out") = out, Named("in") = in);
}

// Sorted-merge intersection; the count is the number of common ids found.
static int merge_count(const std::vector<int>& a, const std::vector<int>& b,
                       std::vector<int>& buf) {
  buf.clear();
  if (a.empty() || b.empty()) return 0;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      buf.push_back(a[i]);
      ++i;
      ++j;
    }
  }
  return static_cast<int>(buf.size());
}

// [[Rcpp::export]]
IntegerMatrix baseline_triadic_counts(List adjacency, IntegerVector sender,
                                      IntegerVector receiver) {
  List out = adjacency["out"];
  List in = adjacency["in"];
  CharacterVector keys = out.names();
  const int m = keys.size();

  typedef std::unordered_map<int, std::vector<int> > NeighbourMap;
  NeighbourMap out_map, in_map;
  for (int k = 0; k < m; ++k) {
    const int x = std::stoi(std::string(keys[k]));
    IntegerVector o = out[k];
    IntegerVector i = in[k];
    out_map[x] = std::vector<int>(o.begin(), o.end());
    in_map[x] = std::vector<int>(i.begin(), i.end());
  }

  const int n = sender.size();
  IntegerMatrix res(n, 4);
  colnames(res) = CharacterVector::create("OSP", "ISP", "ITP", "OTP");

  static const std::vector<int> empty;
  std::vector<int> buf;
  buf.reserve(64);

  for (int k = 0; k < n; ++k) {
    const int s = sender[k];
    const int r = receiver[k];
    NeighbourMap::const_iterator it;
    it = out_map.find(s);
    const std::vector<int>& out_s = it == out_map.end() ? empty : it->second;
    it = in_map.find(s);
    const std::vector<int>& in_s = it == in_map.end() ? empty : it->second;
    it = out_map.find(r);
    const std::vector<int>& out_r = it == out_map.end() ? empty : it->second;
    it = in_map.find(r);
    const std::vector<int>& in_r = it == in_map.end() ? empty : it->second;

    res(k, 0) = merge_count(out_s, out_r, buf);  // OSP
    res(k, 1) = merge_count(in_s, in_r, buf);    // ISP
    res(k, 2) = merge_count(in_s, out_r, buf);   // ITP
    res(k, 3) = merge_count(out_s, in_r, buf);   // OTP
  }
  return res;
}
