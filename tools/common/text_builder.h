// A text assembled from pieces into a fixed buffer, as the programs build
// their status lines and messages. The programs link no C runtime, so this
// stands in for the few printf forms they use ("%s", "%d", "%X"). A text that
// would not fit is cut at the buffer's end, never written past it.
#pragma once

#include <cstddef>

namespace ks::tools {

template <std::size_t Capacity>
class TextBuilder {
 public:
  TextBuilder() { text_[0] = '\0'; }

  TextBuilder& append(const char* piece) {
    while (*piece != '\0' && length_ + 1 < Capacity) text_[length_++] = *piece++;
    text_[length_] = '\0';
    return *this;
  }

  TextBuilder& append_decimal(unsigned value) { return append_number(value, 10); }
  // Upper-case digits, no leading zeros: "%X".
  TextBuilder& append_hex(unsigned value) { return append_number(value, 16); }

  const char* c_str() const { return text_; }
  std::size_t size() const { return length_; }

 private:
  TextBuilder& append_number(unsigned value, unsigned base) {
    char digits[16];
    std::size_t count = 0;
    do {
      digits[count++] = "0123456789ABCDEF"[value % base];
      value /= base;
    } while (value != 0);
    char reversed[sizeof digits + 1];
    for (std::size_t i = 0; i < count; ++i) reversed[i] = digits[count - 1 - i];
    reversed[count] = '\0';
    return append(reversed);
  }

  char text_[Capacity];
  std::size_t length_ = 0;
};

// Copies a NUL-terminated text into a buffer of `capacity` bytes, cut to fit.
inline void copy_text(char* destination, std::size_t capacity, const char* source) {
  std::size_t i = 0;
  for (; source[i] != '\0' && i + 1 < capacity; ++i) destination[i] = source[i];
  destination[i] = '\0';
}

}  // namespace ks::tools
