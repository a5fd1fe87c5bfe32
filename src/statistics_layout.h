// The statistics of a scored dyad that the history engine computes, and
// the columns they are written to. A statistic that reads tie weights
// (the triads, the dyad's own ties and the degrees) has a column for each
// half-life under decay; the others (recency ranks and participation
// shifts) one column whatever the memory.
#ifndef TAZBO_STATISTICS_LAYOUT_H
#define TAZBO_STATISTICS_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "triads.h"

namespace tazbo {

// The first four are the triads, in the order of TriadColumn.
enum class DyadStatistic : int {
  osp,
  isp,
  itp,
  otp,
  inertia,
  reciprocity,
  sender_out,
  sender_in,
  receiver_out,
  receiver_in,
  recency_send,
  recency_receive,
  ab_ba,
  ab_by,
  ab_xa,
  ab_xb,
  ab_ay,
  ab_xy
};
constexpr std::size_t dyad_statistic_count = 18;

inline const char* statistic_name(DyadStatistic statistic) {
  static const char* const names[dyad_statistic_count] = {
      "OSP",          "ISP",         "ITP",          "OTP",
      "inertia",      "reciprocity", "sender_out",   "sender_in",
      "receiver_out", "receiver_in", "recency_send", "recency_receive",
      "AB_BA",        "AB_BY",       "AB_XA",        "AB_XB",
      "AB_AY",        "AB_XY"};
  return names[static_cast<int>(statistic)];
}

// The statistic of a name, or an invalid_argument naming it.
inline DyadStatistic statistic_named(const std::string& name) {
  for (std::size_t i = 0; i < dyad_statistic_count; ++i) {
    const auto statistic = static_cast<DyadStatistic>(i);
    if (name == statistic_name(statistic)) return statistic;
  }
  throw std::invalid_argument("Unknown statistic \"" + name + "\".");
}

inline bool is_triad(DyadStatistic s) { return s <= DyadStatistic::otp; }
inline bool reads_weights(DyadStatistic s) {
  return s <= DyadStatistic::receiver_in;
}
inline bool is_degree(DyadStatistic s) {
  return s >= DyadStatistic::sender_out && s <= DyadStatistic::receiver_in;
}
// Of a degree, whose it is (0 the sender's, 1 the receiver's) and which
// way (0 as sender, 1 as receiver).
inline unsigned degree_role(DyadStatistic s) {
  return static_cast<unsigned>(static_cast<int>(s) -
                               static_cast<int>(DyadStatistic::sender_out)) /
         2;
}
inline unsigned degree_direction(DyadStatistic s) {
  return static_cast<unsigned>(static_cast<int>(s) -
                               static_cast<int>(DyadStatistic::sender_out)) %
         2;
}
inline bool is_recency(DyadStatistic s) {
  return s == DyadStatistic::recency_send ||
         s == DyadStatistic::recency_receive;
}
inline bool is_shift(DyadStatistic s) { return s >= DyadStatistic::ab_ba; }

// The columns of the asked statistics: for each half-life in turn (one
// without decay) the asked statistics that read weights, in the asked
// order, and, in the first half-life's turn only, the others in their
// asked places. Weights come as doubles, counts and shifts as integers,
// recency ranks as doubles.
class StatisticsLayout {
 public:
  struct Column {
    DyadStatistic statistic;
    std::size_t half_life;  // 0 for a statistic without one
    bool integer;
  };

  StatisticsLayout(const std::vector<DyadStatistic>& asked, bool counts,
                   std::size_t half_life_count)
      : counts_(counts), half_life_count_(half_life_count) {
    for (const DyadStatistic s : asked) {
      if (asked_[static_cast<int>(s)])
        throw std::invalid_argument("Statistics must be distinct.");
      asked_[static_cast<int>(s)] = true;
    }
    for (std::size_t k = 0; k < half_life_count; ++k) {
      for (const DyadStatistic s : asked) {
        if (!reads_weights(s) && k > 0) continue;
        const bool integer = is_shift(s) || (reads_weights(s) && counts);
        columns_.push_back({s, reads_weights(s) ? k : 0, integer});
      }
    }
  }

  // The four triads alone.
  static std::vector<DyadStatistic> triads() {
    return {DyadStatistic::osp, DyadStatistic::isp, DyadStatistic::itp,
            DyadStatistic::otp};
  }

  bool counts() const { return counts_; }
  std::size_t half_life_count() const { return half_life_count_; }
  const std::vector<Column>& columns() const { return columns_; }
  bool asks(DyadStatistic s) const { return asked_[static_cast<int>(s)]; }
  bool asks_any(DyadStatistic first, DyadStatistic last) const {
    for (int s = static_cast<int>(first); s <= static_cast<int>(last); ++s) {
      if (asked_[s]) return true;
    }
    return false;
  }
  bool asks_triads() const {
    return asks_any(DyadStatistic::osp, DyadStatistic::otp);
  }
  bool asks_degrees() const {
    return asks_any(DyadStatistic::sender_out, DyadStatistic::receiver_in);
  }
  bool asks_recency() const {
    return asks_any(DyadStatistic::recency_send,
                    DyadStatistic::recency_receive);
  }
  bool asks_shifts() const {
    return asks_any(DyadStatistic::ab_ba, DyadStatistic::ab_xy);
  }

 private:
  bool counts_;
  std::size_t half_life_count_;
  bool asked_[dyad_statistic_count] = {};
  std::vector<Column> columns_;
};

// Where the columns of a layout are: data[i] points to column i, of
// std::int32_t or of double as the layout says.
struct StatisticsColumns {
  const StatisticsLayout& layout;
  std::vector<void*> data;
};

}  // namespace tazbo

#endif
