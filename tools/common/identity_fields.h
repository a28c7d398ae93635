// The fields of the driver's 60-byte identity block that the programs read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ks::tools {

inline constexpr std::size_t kIdentitySize = 60;

namespace identity {
constexpr std::size_t kSignature = 0;     // "KESTRAL", NUL
constexpr std::size_t kDriveName = 8;     // INQUIRY vendor, product, revision: 28 bytes
constexpr std::size_t kDriveNameEnd = 36;
constexpr std::size_t kFlags = 39;
constexpr std::size_t kRevision = 40;     // "REV K-748", NUL
constexpr std::size_t kRevisionEnd = 50;
constexpr std::size_t kPort = 52;         // 16 bits
constexpr std::size_t kModeNumber = 54;   // 16 bits
constexpr std::size_t kStatus = 56;       // 32 bits
}  // namespace identity

// Drive flags (byte 39).
namespace drive_flag {
constexpr std::uint8_t kCanRecord = 0x01;
constexpr std::uint8_t kLs120 = 0x02;
constexpr std::uint8_t kForeign = 0x40;
}  // namespace drive_flag

// Driver status codes (bytes 56..59).
namespace driver_status {
constexpr std::uint32_t kWorking = 0;
constexpr std::uint32_t kNoAdapter = 1;
constexpr std::uint32_t kNoMode = 2;
constexpr std::uint32_t kNoDrive = 3;
}  // namespace driver_status

inline std::uint16_t identity_word(const std::uint8_t* block, std::size_t offset) {
  return static_cast<std::uint16_t>(block[offset] | block[offset + 1] << 8);
}

inline std::uint32_t identity_dword(const std::uint8_t* block, std::size_t offset) {
  return static_cast<std::uint32_t>(identity_word(block, offset)) |
         static_cast<std::uint32_t>(identity_word(block, offset + 2)) << 16;
}

}  // namespace ks::tools
