// Hands memory that has been freed back to the operating system, so that the
// resident size measured after a call reflects what is still in use.  Used by
// the peak-memory runs of bench/run.R.

#include <Rcpp.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

// [[Rcpp::export]]
bool bench_malloc_trim() {
#ifdef __GLIBC__
  malloc_trim(0);
  return true;
#else
  return false;
#endif
}
