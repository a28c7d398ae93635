// The identity block: 60 bytes the driver returns for the control command,
// read by the configuration and status programs. Numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/frame/adapter_state.h"

namespace ksparide {

#pragma pack(push, 1)
struct IdentityBlockLayout {
  char signature[8];             // "KESTRAL" and a zero byte
  std::uint8_t inquiry[28];      // vendor (8), product (16), revision (4) of the last INQUIRY answer
  std::uint8_t unused_36[3];
  std::uint8_t drive_flags;
  char revision[10];             // "REV K-748" and a zero byte
  std::uint8_t unused_50[2];
  std::uint8_t port[2];          // printer-port base the adapter answered on, 0 if none
  std::uint8_t mode_number[2];   // transfer-mode number, 0 until a mode was chosen
  std::uint8_t result[4];        // discovery result
};
#pragma pack(pop)
static_assert(sizeof(IdentityBlockLayout) == kIdentityBlockBytes);

namespace identity {
constexpr std::size_t signature = offsetof(IdentityBlockLayout, signature);
constexpr std::size_t signature_bytes = sizeof(IdentityBlockLayout::signature);
constexpr std::size_t inquiry = offsetof(IdentityBlockLayout, inquiry);
constexpr std::size_t inquiry_bytes = sizeof(IdentityBlockLayout::inquiry);
constexpr std::size_t drive_flags = offsetof(IdentityBlockLayout, drive_flags);
constexpr std::size_t revision = offsetof(IdentityBlockLayout, revision);
constexpr std::size_t revision_bytes = sizeof(IdentityBlockLayout::revision);
constexpr std::size_t port = offsetof(IdentityBlockLayout, port);
constexpr std::size_t mode_number = offsetof(IdentityBlockLayout, mode_number);
constexpr std::size_t result = offsetof(IdentityBlockLayout, result);

static_assert(inquiry == 8 && drive_flags == 39 && revision == 40);
static_assert(port == 52 && mode_number == 54 && result == 56);

// Where the INQUIRY answer's vendor, product and revision start.
constexpr std::size_t inquiry_answer_offset = 8;

constexpr char kSignature[] = "KESTRAL";
constexpr char kRevision[] = "REV K-748";
static_assert(sizeof(kSignature) == signature_bytes && sizeof(kRevision) == revision_bytes);

namespace flag {
constexpr std::uint8_t always = 0x80;    // set at every discovery
constexpr std::uint8_t reserved = 0x40;  // never set; the programs reject a block with it
constexpr std::uint8_t ls120 = 0x02;     // requests go to the LS-120 handler
constexpr std::uint8_t recorder = 0x01;  // the drive answered the write-parameters mode page
}  // namespace flag

// Discovery results as the block reports them.
namespace result_code {
constexpr std::uint32_t drive_found = 0;
constexpr std::uint32_t no_adapter = 1;
constexpr std::uint32_t no_port_mode = 2;
constexpr std::uint32_t no_drive = 3;
}  // namespace result_code
}  // namespace identity

inline void set_identity_flag(std::uint8_t bit) { adapter.identity_block[identity::drive_flags] |= bit; }

inline void store_identity_u16(std::size_t offset, std::uint16_t value) {
  adapter.identity_block[offset] = static_cast<std::uint8_t>(value);
  adapter.identity_block[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void store_identity_u32(std::size_t offset, std::uint32_t value) {
  store_identity_u16(offset, static_cast<std::uint16_t>(value));
  store_identity_u16(offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// Copies a text with its terminating zero.
template <std::size_t N>
void store_identity_text(std::size_t offset, const char (&text)[N]) {
  for (std::size_t i = 0; i < N; ++i) adapter.identity_block[offset + i] = static_cast<std::uint8_t>(text[i]);
}

// Copies bytes 8..35 of an INQUIRY answer (vendor, product, revision) into the block.
// Copies the vendor, product and revision texts of an INQUIRY answer of
// `received` bytes; texts the drive did not send keep what the block held.
inline void record_inquiry_identity(const std::uint8_t* answer, std::size_t received) {
  for (std::size_t i = 0; i < identity::inquiry_bytes && identity::inquiry_answer_offset + i < received; ++i) {
    adapter.identity_block[identity::inquiry + i] = answer[identity::inquiry_answer_offset + i];
  }
}

}  // namespace ksparide
