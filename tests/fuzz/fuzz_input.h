// Reading a fuzzer's input as a stream of small decisions: each take gives
// the next bytes, or zeros once the input is used up, so every input decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ksfuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return used_ >= size_; }

  std::uint8_t byte() { return used_ < size_ ? data_[used_++] : 0; }
  std::uint16_t word() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
  // A value in [0, bound).
  unsigned below(unsigned bound) { return bound <= 256 ? byte() % bound : word() % bound; }
  // The next count bytes (zeros past the end).
  std::vector<std::uint8_t> bytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    for (std::uint8_t& b : out) b = byte();
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t used_ = 0;
};

}  // namespace ksfuzz
