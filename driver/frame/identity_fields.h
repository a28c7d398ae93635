// The parts of the identity block that discovery writes: offsets and
// little-endian stores into adapter.identity_block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/frame/adapter_state.h"

namespace ksparide::identity_field {

constexpr std::size_t signature = 0;       // "KESTRAL" and a zero byte
constexpr std::size_t flags = 39;          // drive flags
constexpr std::size_t revision = 40;       // "REV K-748" and a zero byte
constexpr std::size_t port = 52;           // 16 bits: printer port the adapter answered on
constexpr std::size_t mode_number = 54;    // 16 bits: transfer-mode number
constexpr std::size_t result = 56;         // 32 bits: discovery result

constexpr std::uint8_t flags_always = 0x80;
inline constexpr char signature_text[] = "KESTRAL";
inline constexpr char revision_text[] = "REV K-748";

inline void store16(std::size_t offset, std::uint16_t value) {
  adapter.identity_block[offset] = static_cast<std::uint8_t>(value);
  adapter.identity_block[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void store32(std::size_t offset, std::uint32_t value) {
  store16(offset, static_cast<std::uint16_t>(value));
  store16(offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// Copies text with its terminating zero.
template <std::size_t N>
void store_text(std::size_t offset, const char (&text)[N]) {
  for (std::size_t i = 0; i < N; ++i) adapter.identity_block[offset + i] = static_cast<std::uint8_t>(text[i]);
}

}  // namespace ksparide::identity_field
