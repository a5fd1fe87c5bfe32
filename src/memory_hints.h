// Small helpers for the memory use of the scratch arrays: asking for cache
// lines ahead of use, copying a few weights, and handing a vector's storage
// back before the end of its scope.
#ifndef TAZBO_MEMORY_HINTS_H
#define TAZBO_MEMORY_HINTS_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tazbo {

// Asks for the cache line of `address`, to be read. On x86 by an asm
// statement: GCC takes a function whose only effect is __builtin_prefetch
// for one without effects and drops the calls to it that it does not
// inline (half the prefetches of the history's readers and build were
// gone), where an asm volatile statement stays.
inline void prefetch(const void* address) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __asm__ volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
#elif defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// Loads the cache line of `address`, which must be readable, and drops
// the value: for a line a later step needs. The load does not stall what
// follows, only holds its place until it is done.
inline void touch(const void* address) {
  (void)*static_cast<const volatile char*>(address);
}

// Asks for the cache line of `address`, to be written (on x86 as
// prefetch() does: the instruction for a write is not on every processor).
inline void prefetch_for_write(const void* address) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  prefetch(address);
#elif defined(__GNUC__)
  __builtin_prefetch(address, 1);
#else
  (void)address;
#endif
}

// Copies `count` weights from `from` to `to`, inline when there are one or
// two, as in most calls: std::copy_n of a count unknown when compiling
// calls memmove, which costs more than copying 8 or 16 bytes, and the
// degrees' pass copies for every event.
inline void copy_weights(const double* from, std::size_t count, double* to) {
  if (count == 1) {
    to[0] = from[0];
  } else if (count == 2) {
    to[0] = from[0];
    to[1] = from[1];
  } else {
    std::copy_n(from, count, to);
  }
}

// Copies `bytes`, a multiple of 16, from `from` to `to`, the start of a
// cache line, with stores that go to memory without reading the lines in
// first (where the processor has them): for data written once and not read
// again soon. stream_fence() makes them visible before another thread
// reads them.
inline void stream_copy(const void* from, void* to, std::size_t bytes) {
#if defined(__SSE2__)
  const auto* source = static_cast<const __m128i*>(from);
  auto* target = static_cast<__m128i*>(to);
  for (std::size_t i = 0; i < bytes / 16; ++i)
    _mm_stream_si128(target + i, _mm_loadu_si128(source + i));
#else
  std::memcpy(to, from, bytes);
#endif
}

inline void stream_fence() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

// Frees a vector's storage now, not when it goes out of scope.
template <class T>
void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

}  // namespace tazbo

#endif
