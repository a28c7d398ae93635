// Raw CD sector layout (2352 bytes) and its error detection and correction
// fields, so a drive holding only 2048-byte user data can still answer a raw
// read with the sync, header, EDC and ECC a pressed Mode 1 disc carries.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace sim {

constexpr std::size_t kCdUserBytes = 2048;
constexpr std::size_t kCdRawBytes = 2352;
constexpr std::uint32_t kCdFramesPerSecond = 75;
constexpr std::uint32_t kCdSecondsPerMinute = 60;
// Logical block 0 sits two seconds into the program area.
constexpr std::uint32_t kCdLeadInFrames = 150;

namespace cd_raw {
constexpr std::size_t sync = 0;
constexpr std::size_t sync_bytes = 12;
constexpr std::size_t header = 12;
constexpr std::size_t header_bytes = 4;
constexpr std::size_t mode1_user = 16;
constexpr std::size_t mode1_edc = 2064;
constexpr std::size_t mode1_zero = 2068;
constexpr std::size_t p_parity = 2076;
constexpr std::size_t q_parity = 2248;
constexpr std::size_t mode2_subheader = 16;
constexpr std::size_t mode2_user = 24;
}  // namespace cd_raw

struct Msf {
  std::uint8_t minute;
  std::uint8_t second;
  std::uint8_t frame;
  bool operator==(const Msf&) const = default;
};

// Absolute address of a logical block (block 0 is 00:02:00).
constexpr Msf lba_to_msf(std::uint32_t lba) {
  const std::uint32_t frames = lba + kCdLeadInFrames;
  return {static_cast<std::uint8_t>(frames / (kCdFramesPerSecond * kCdSecondsPerMinute)),
          static_cast<std::uint8_t>(frames / kCdFramesPerSecond % kCdSecondsPerMinute),
          static_cast<std::uint8_t>(frames % kCdFramesPerSecond)};
}

// Frames counted from 00:00:00, as cue sheets write times.
constexpr std::uint32_t msf_frames(std::uint32_t minute, std::uint32_t second, std::uint32_t frame) {
  return (minute * kCdSecondsPerMinute + second) * kCdFramesPerSecond + frame;
}

constexpr std::uint8_t to_bcd(std::uint8_t value) { return static_cast<std::uint8_t>((value / 10) << 4 | value % 10); }

// The CRC-32 that ECMA-130 puts after the user data (reflected polynomial
// 8001801Bh), over the given bytes, starting from 0.
std::uint32_t cd_edc(std::span<const std::uint8_t> bytes);

// Fills a whole Mode 1 sector around the 2048 user-data bytes at
// cd_raw::mode1_user: sync, BCD header for lba, EDC, zero field, P and Q parity.
void build_mode1_sector(std::uint32_t lba, std::span<std::uint8_t, kCdRawBytes> sector);

}  // namespace sim
