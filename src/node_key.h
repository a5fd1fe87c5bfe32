// Node keys: the decimal text of a node id, written without a plus sign or
// leading zeros, and read back as leniently as std::stoi reads it.
#ifndef TAZBO_NODE_KEY_H
#define TAZBO_NODE_KEY_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace tazbo {

// Longest key: "-2147483648".
constexpr std::size_t max_node_key_length = 11;

// Writes the key of `id` into `buffer` (at least max_node_key_length bytes,
// not terminated) and returns its length.
inline std::size_t write_node_key(std::int32_t id, char* buffer) {
  // Work on the magnitude as unsigned so that INT32_MIN needs no special case.
  std::uint32_t magnitude = id < 0 ? 0u - static_cast<std::uint32_t>(id)
                                   : static_cast<std::uint32_t>(id);
  char digits[10];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::size_t length = 0;
  if (id < 0) buffer[length++] = '-';
  while (count > 0) buffer[length++] = digits[--count];
  return length;
}

// Reads a key the way std::stoi does: leading white space is skipped, an
// optional sign follows, then as many decimal digits as stand there; the rest
// of the text is ignored. Throws std::invalid_argument("stoi") when no digit
// can be read and std::out_of_range("stoi") when the value does not fit.
inline std::int32_t parse_node_key(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (*p < '0' || *p > '9') throw std::invalid_argument("stoi");
  // 2^31 is one past the largest magnitude of either sign; accumulation
  // stops growing there so that long digit runs cannot overflow.
  constexpr std::int64_t limit = std::int64_t{1} << 31;
  std::int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (magnitude <= limit) magnitude = magnitude * 10 + (*p - '0');
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) throw std::out_of_range("stoi");
  return static_cast<std::int32_t>(value);
}

}  // namespace tazbo

#endif
