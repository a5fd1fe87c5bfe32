// What the counter of a fixed network and the history engine share: the
// four statistics of a dyad, where their counts are written, and the marked
// scan by which both count them. For a dyad (s, r) the sender's neighbours
// are marked in a per-node byte array, bit 0 on its out-neighbours and bit 1
// on its in-neighbours; then each of the receiver's two sets is scanned
// against the marks, which gives two statistics each:
//   r's out-set:  OSP (marked out, s -> h and r -> h)
//                 ITP (marked in,  h -> s and r -> h)
//   r's in-set:   OTP (marked out, s -> h and h -> r)
//                 ISP (marked in,  h -> s and h -> r)
// The sender is marked once for all the receivers it is scored against.
#ifndef TAZBO_TRIADS_H
#define TAZBO_TRIADS_H

#include <cstddef>
#include <cstdint>

namespace tazbo {

// Column order of the statistics of one dyad.
enum TriadColumn {
  osp_column = 0,
  isp_column = 1,
  itp_column = 2,
  otp_column = 3
};
constexpr std::size_t triad_column_count = 4;

// Where statistic `c` for half-life k lies among the columns of weights:
// the four statistics of each half-life in turn (one "half-life" without
// decay).
inline std::size_t weight_column(std::size_t k, TriadColumn c) {
  return triad_column_count * k + c;
}

// Counts of one dyad.
struct TriadCounts {
  std::int32_t osp = 0, isp = 0, itp = 0, otp = 0;
};

// The marks of the sender's out- and in-neighbours.
constexpr std::uint8_t out_mark = 1;
constexpr std::uint8_t in_mark = 2;

// Of the nodes of one set of the receiver, how many are marked as the
// sender's out-neighbours and how many as its in-neighbours.
struct MarkedCounts {
  std::int32_t of_out = 0, of_in = 0;
  // Counts a node of the set by its marks.
  void add(std::uint8_t marks) {
    of_out += marks & out_mark;
    of_in += marks >> 1;
  }
};

// Sets `mark` for each node of `nodes`; slot_of(element) is the element's
// place in `marks`.
template <class Range, class SlotOf>
void set_marks(const Range& nodes, std::uint8_t mark, SlotOf slot_of,
               std::uint8_t* marks) {
  for (const auto& element : nodes) marks[slot_of(element)] |= mark;
}

// Clears the marks of each node of `nodes`.
template <class Range, class SlotOf>
void clear_marks(const Range& nodes, SlotOf slot_of, std::uint8_t* marks) {
  for (const auto& element : nodes) marks[slot_of(element)] = 0;
}

// One set of the receiver scanned against the sender's marks.
template <class Range, class SlotOf>
MarkedCounts scan_marked(const Range& nodes, SlotOf slot_of,
                         const std::uint8_t* marks) {
  MarkedCounts counts;
  for (const auto& element : nodes) counts.add(marks[slot_of(element)]);
  return counts;
}

// The four counts from the scans of the receiver's out-set and in-set.
inline TriadCounts triad_counts_of(MarkedCounts receiver_out,
                                   MarkedCounts receiver_in) {
  TriadCounts c;
  c.osp = receiver_out.of_out;
  c.itp = receiver_out.of_in;
  c.otp = receiver_in.of_out;
  c.isp = receiver_in.of_in;
  return c;
}

// Where the counts of row i go: four integer columns.
class CountColumns {
 public:
  CountColumns(std::int32_t* osp, std::int32_t* isp, std::int32_t* itp,
               std::int32_t* otp)
      : columns_{osp, isp, itp, otp} {}
  // The columns of a column-major matrix of `rows` rows and four columns.
  CountColumns(std::int32_t* matrix, std::size_t rows)
      : CountColumns(matrix, matrix + rows, matrix + 2 * rows,
                     matrix + 3 * rows) {}

  void set(std::size_t i, TriadCounts c) const {
    columns_[osp_column][i] = c.osp;
    columns_[isp_column][i] = c.isp;
    columns_[itp_column][i] = c.itp;
    columns_[otp_column][i] = c.otp;
  }

 private:
  std::int32_t* columns_[triad_column_count];
};

}  // namespace tazbo

#endif
