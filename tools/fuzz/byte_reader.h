// The fuzz input of the harnesses in tools/fuzz, read as a stream of bytes.
#ifndef TAZBO_FUZZ_BYTE_READER_H
#define TAZBO_FUZZ_BYTE_READER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

// The fuzz input as a stream of bytes; past its end every read gives 0.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}

  std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t u16() {
    const std::uint16_t high = u8();
    return static_cast<std::uint16_t>(high << 8 | u8());
  }
  std::uint32_t u32() {
    const std::uint32_t high = u16();
    return high << 16 | u16();
  }
  bool at_end() const { return at_ >= size_; }
  // Up to `n` bytes, fewer at the end of the input.
  std::string bytes(std::size_t n) {
    n = std::min(n, size_ - at_);
    std::string text(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

#endif
