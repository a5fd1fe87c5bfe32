// The machine's memory, against which a large structure is checked before
// it is allocated: a request beyond it would fail, or on systems that
// promise more memory than they have, end the process once touched.
#ifndef TAZBO_MACHINE_MEMORY_H
#define TAZBO_MACHINE_MEMORY_H

#include <cstdio>
#include <stdexcept>
#include <string>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace tazbo {

// The bytes of physical memory, or 0 where the system does not say.
inline double physical_memory_bytes() {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) return static_cast<double>(pages) * page_size;
#endif
  return 0;
}

// Refuses `bytes` for `what` when they exceed the machine's memory.
inline void check_fits_in_memory(double bytes, const std::string& what) {
  const double memory = physical_memory_bytes();
  if (memory <= 0 || bytes <= memory) return;
  char message[256];
  std::snprintf(
      message, sizeof message,
      " needs at least %.1f GB of memory, more than this machine's %.1f GB.",
      bytes / 1e9, memory / 1e9);
  throw std::length_error(what + message);
}

}  // namespace tazbo

#endif
