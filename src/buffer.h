// Large arrays of plain values for the history's build: left uninitialized,
// so that the passes that fill them, on their own threads, touch them first
// (zeroing gigabytes on one thread would cost more than filling them), and
// from a quarter of a gigabyte on backed by huge pages where the system
// allows. Read at random, an array that large misses the address cache on
// most reads, and the tables that map its small pages no longer stay in
// the processor's caches; below that they do, and the first writes to huge
// pages, which the system clears (and may first have to gather) 2 MiB at a
// time, cost more than the misses save: a build of 10 million events on
// one thread took 1.2 to 1.5 times as long with every large array on huge
// pages, one of 100 million on eight threads 0.8 to 0.9 times.
#ifndef TAZBO_BUFFER_H
#define TAZBO_BUFFER_H

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tazbo {

template <class T>
class Buffer {
  static_assert(std::is_trivially_copyable<T>::value &&
                    std::is_trivially_destructible<T>::value,
                "a Buffer holds plain values");

 public:
  Buffer() = default;
  explicit Buffer(std::size_t size) : size_(size) {
    if (size == 0) return;
    const std::size_t bytes = size * sizeof(T);
    if (bytes >= huge_page_threshold) {
      const std::size_t rounded =
          (bytes + huge_page - 1) / huge_page * huge_page;
      data_ = static_cast<T*>(std::aligned_alloc(huge_page, rounded));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
      if (data_ != nullptr) madvise(data_, rounded, MADV_HUGEPAGE);
#endif
    } else {
      data_ = static_cast<T*>(std::malloc(bytes));
    }
    if (data_ == nullptr) throw std::bad_alloc();
  }
  Buffer(Buffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  Buffer& operator=(Buffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { std::free(data_); }

  std::size_t size() const { return size_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  void swap(Buffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
  }
  // Frees the storage now.
  void release() { Buffer().swap(*this); }

  // A buffer of `size` values in the storage of `used`, which is left
  // empty, when that holds enough bytes; else in storage of its own. Pages
  // already written cost nothing more, where the system clears each new
  // page before it is first written, which costs about as much again. The
  // pages of `used` past the values stay until the buffer is freed: giving
  // them back here would hold up the build while the system unmaps them,
  // on one thread.
  template <class U>
  static Buffer reusing(Buffer<U>& used, std::size_t size) {
    const std::size_t bytes = size * sizeof(T);
    const std::size_t held = used.size_ * sizeof(U);
    if (bytes > held || alignof(T) > alignof(U)) {
      used.release();
      return Buffer(size);
    }
    Buffer buffer;
    buffer.data_ = reinterpret_cast<T*>(std::exchange(used.data_, nullptr));
    buffer.size_ = size;
    used.size_ = 0;
    return buffer;
  }

 private:
  template <class>
  friend class Buffer;

  static constexpr std::size_t huge_page = std::size_t{1} << 21;
  static constexpr std::size_t huge_page_threshold = std::size_t{1} << 28;

  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tazbo

#endif
