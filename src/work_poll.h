// Long loops of the R-free code call poll(done, total) every poll_chunk
// items, with the work done so far and in all, so that the caller can check
// for an interrupt (by throwing) and report progress. The routines that
// make no calls into R pass NoPoll.
#ifndef TAZBO_WORK_POLL_H
#define TAZBO_WORK_POLL_H

#include <algorithm>
#include <cstddef>

namespace tazbo {

struct NoPoll {
  void operator()(std::size_t, std::size_t) const {}
};

// Items a loop handles between two polls: a few milliseconds of work at
// most, and few enough polls that they cost nothing.
constexpr std::size_t poll_chunk = std::size_t{1} << 14;

// Calls body(first, last) on [0, count) in ranges of poll_chunk items, and
// poll(done_after(last), total) after each range.
template <class Poll, class Body, class DoneAfter>
void in_chunks(std::size_t count, std::size_t total, Poll& poll, Body body,
               DoneAfter done_after) {
  for (std::size_t first = 0; first < count; first += poll_chunk) {
    const std::size_t last = std::min(count, first + poll_chunk);
    body(first, last);
    poll(done_after(last), total);
  }
}

// The same, with poll(done + last, total) after each range.
template <class Poll, class Body>
void in_chunks(std::size_t count, std::size_t done, std::size_t total,
               Poll& poll, Body body) {
  in_chunks(count, total, poll, body,
            [done](std::size_t last) { return done + last; });
}

}  // namespace tazbo

#endif
