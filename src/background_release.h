// Freeing a call's large structures on a thread of its own, so that the
// call returns without waiting for it: the system unmaps their pages on
// one thread, tens of milliseconds for a few hundred megabytes (at 1e7
// events an eighth of a call's time on eight threads), and the freeing
// thread does it while R goes on. One such thread runs at a time: the
// next release, the library's unloading and the end of the process each
// wait for the last to finish, so that no thread runs the library's code
// once it is gone.
#ifndef TAZBO_BACKGROUND_RELEASE_H
#define TAZBO_BACKGROUND_RELEASE_H

#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <tuple>
#include <utility>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace tazbo {

class ReleaseThread {
 public:
  ReleaseThread() { new (&thread_) std::thread(); }
  ReleaseThread(const ReleaseThread&) = delete;
  ReleaseThread& operator=(const ReleaseThread&) = delete;
  ~ReleaseThread() {
    wait();
    thread_.~thread();
  }

  // Frees what `owned` holds, on the freeing thread; where no thread can
  // be started, here, before returning.
  template <class... T>
  void release(std::unique_ptr<T>... owned) {
    std::lock_guard<std::mutex> lock(mutex_);
    join();
    auto held = std::make_tuple(std::move(owned)...);
    try {
      thread_ = std::thread([held = std::move(held)]() mutable {
        std::apply([](auto&... p) { (p.reset(), ...); }, held);
      });
      owner_ = process_id();
    } catch (...) {
      // The lambda, destroyed, has freed them.
    }
  }
  // Waits until the last release is done.
  void wait() {
    std::lock_guard<std::mutex> lock(mutex_);
    join();
  }

 private:
  // A process forked from the one that started the thread (R's forked
  // workers) holds a copy of its handle but not the thread, which it
  // must neither join nor destroy while it looks joinable: it makes an
  // empty handle in its place, and leaves what the thread was freeing to
  // the end of the process.
  void join() {
    if (!thread_.joinable()) return;
    if (owner_ == process_id()) {
      thread_.join();
    } else {
      new (&thread_) std::thread();
    }
  }
  static long process_id() {
#if defined(_WIN32)
    return 0;
#else
    return static_cast<long>(getpid());
#endif
  }

  std::mutex mutex_;
  // In a union, so that a forked process can end the copied handle's
  // lifetime without its destructor.
  union {
    std::thread thread_;
  };
  long owner_ = 0;
};

// The library's one freeing thread.
inline ReleaseThread& release_thread() {
  static ReleaseThread instance;
  return instance;
}

}  // namespace tazbo

#endif
