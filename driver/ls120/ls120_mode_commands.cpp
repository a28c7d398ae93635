// MODE SENSE(6) and MODE SELECT(6), which the LS-120 drive only knows in
// their 10-byte forms, and FORMAT UNIT, which it runs as its own format
// command with a format code chosen from the disk in the drive.
#include <algorithm>
#include <array>
#include <iterator>

#include "driver/atapi/packet_engine.h"
#include "driver/request/caller_buffer.h"
#include "driver/frame/adapter_state.h"
#include "driver/ls120/ls120_commands.h"

namespace ksparide {
namespace {

namespace cdb_byte {
constexpr std::size_t flags = 1;
constexpr std::size_t page = 2;
constexpr std::size_t length6 = 4;   // allocation / parameter list length of the 6-byte forms
constexpr std::size_t length10 = 8;  // low byte of the 10-byte forms' length
}  // namespace cdb_byte

constexpr std::uint8_t kDisableBlockDescriptors = 0x08;  // DBD
constexpr std::uint8_t kPageFormatAndSave = 0x11;        // PF and SP
constexpr std::uint8_t kHeaderDifference = 4;            // a 10-byte header is 4 bytes longer
constexpr std::uint8_t kHeader10 = 8;
constexpr std::uint8_t kBlockDescriptorBytes = 8;
// The 6-byte mode data length counts from byte 1; the 10-byte one from byte
// 2 and over a header 4 bytes longer: 3 less in all.
constexpr std::uint8_t kDataLengthDifference = 3;

namespace header6 {
constexpr std::size_t data_length = 0;
constexpr std::size_t descriptor_length = 3;
constexpr std::size_t descriptor = 4;
// The block descriptor we show: 800h-byte blocks.
constexpr std::size_t block_length_middle = 10;
constexpr std::uint8_t block_length_2048_middle = 0x08;
}  // namespace header6
constexpr std::size_t kHeader10DataLengthLow = 1;

// --- FORMAT UNIT ----------------------------------------------------------------

constexpr std::uint8_t kMediaPage = 0x0B;
constexpr std::uint8_t kMediaPageBytes = 24;
constexpr std::size_t kMediumTypeByte = 2;  // of the 10-byte mode header
constexpr std::size_t kSupportedTypesAt = 12;
constexpr std::size_t kSupportedTypesEnd = 24;
constexpr std::uint8_t kNoMediumType = 0x00;
constexpr std::size_t kFormatCodeByte = 2;
constexpr std::size_t kFormatOptionByte = 6;
constexpr std::uint8_t kFormatOption = 0x29;

struct FormatRow {
  std::uint8_t medium_type;
  std::array<std::uint8_t, 7> candidates;  // in order of preference; 00h ends the row
};

constexpr FormatRow kFormatCodes[] = {
    {0x10, {0x11, 0x12}},
    {0x20, {0x24, 0x27, 0x26, 0x23, 0x22, 0x21, 0x25}},
    {0x30, {0x31}},
};

bool listed_as_supported(std::uint8_t code) {
  const auto& reply = adapter.transfer_buffer;
  return std::find(reply.begin() + kSupportedTypesAt, reply.begin() + kSupportedTypesEnd, code) !=
         reply.begin() + kSupportedTypesEnd;
}

// The first candidate of the medium type's row that the drive lists, else
// the row's first; a medium type without a row is its own format code.
std::uint8_t format_code_for(std::uint8_t medium_type) {
  const auto* row = std::find_if(std::begin(kFormatCodes), std::end(kFormatCodes),
                                 [medium_type](const FormatRow& r) { return r.medium_type == medium_type; });
  if (row == std::end(kFormatCodes)) return medium_type;
  for (std::uint8_t code : row->candidates) {
    if (code != 0 && listed_as_supported(code)) return code;
  }
  return row->candidates.front();
}

}  // namespace

Ls120Outcome ls120_mode_sense6(Ls120Request& request) {
  PSCSI_REQUEST_BLOCK Srb = request.Srb;
  const UCHAR* cdb = Srb->Cdb;
  const std::uint8_t allocation = cdb[cdb_byte::length6];
  clear_buffers();
  auto& packet = adapter.packet_buffer;
  packet[0] = ls120_op::mode_sense10;
  packet[cdb_byte::page] = cdb[cdb_byte::page];
  packet[cdb_byte::length10] = static_cast<std::uint8_t>(allocation + kHeaderDifference);
  adapter.packet_byte_count = packet[cdb_byte::length10];
  if (!ls120_run_packet(Srb, true)) return Ls120Outcome::complete;

  // Only bytes below the allocation length are written.
  const auto put = [Srb, allocation](std::size_t at, std::uint8_t value) {
    if (at < allocation) put_caller_byte(Srb, at, value);
  };
  const auto& reply = adapter.transfer_buffer;
  const std::uint8_t d = (cdb[cdb_byte::flags] & kDisableBlockDescriptors) ? 0 : kBlockDescriptorBytes;
  put(header6::data_length, static_cast<std::uint8_t>(reply[kHeader10DataLengthLow] + d - kDataLengthDifference));
  put(1, 0);
  put(2, 0);
  put(header6::descriptor_length, d);
  for (std::size_t i = header6::descriptor; i < header6::descriptor + kBlockDescriptorBytes; ++i) put(i, 0);
  put(header6::block_length_middle, header6::block_length_2048_middle);
  // The drive's pages follow its 8-byte header; ours follow the 4-byte one
  // and the descriptor.
  for (std::size_t i = std::size_t{d} + kHeaderDifference; i < allocation; ++i) put(i, reply[i - d + kHeaderDifference]);
  set_good(Srb);
  return Ls120Outcome::complete;
}

Ls120Outcome ls120_mode_select6(Ls120Request& request) {
  PSCSI_REQUEST_BLOCK Srb = request.Srb;
  const UCHAR* cdb = Srb->Cdb;
  const std::uint8_t descriptors = caller_byte(*Srb, header6::descriptor_length);
  // The caller's block descriptors are dropped; the drive gets a 10-byte
  // header with none.
  const auto length = static_cast<std::uint8_t>(cdb[cdb_byte::length6] + kHeaderDifference - descriptors);
  clear_buffers();
  auto& packet = adapter.packet_buffer;
  packet[0] = ls120_op::mode_select10;
  packet[cdb_byte::flags] = cdb[cdb_byte::flags] & kPageFormatAndSave;
  packet[cdb_byte::length10] = length;
  auto& list = adapter.transfer_buffer;
  const std::size_t pages_from = std::size_t{kHeaderDifference} + descriptors;
  for (std::size_t i = 0; i + kHeader10 < length; ++i) list[kHeader10 + i] = caller_byte(*Srb, pages_from + i);
  adapter.packet_byte_count = length;
  if (!ls120_run_packet(Srb, false)) return Ls120Outcome::complete;
  send_parameter_data(Srb, list.data(), length);
  return Ls120Outcome::complete;
}

Ls120Outcome ls120_format_unit(Ls120Request& request) {
  PSCSI_REQUEST_BLOCK Srb = request.Srb;
  clear_buffers();
  adapter.packet_buffer[0] = ls120_op::mode_sense10;
  adapter.packet_buffer[cdb_byte::page] = kMediaPage;
  adapter.packet_buffer[cdb_byte::length10] = kMediaPageBytes;
  adapter.packet_byte_count = kMediaPageBytes;
  if (!ls120_run_packet(Srb, true)) return Ls120Outcome::complete;

  const std::uint8_t medium_type = adapter.transfer_buffer[kMediumTypeByte];
  if (medium_type == kNoMediumType) {
    set_check_condition_ls120(Srb);
    return Ls120Outcome::complete;
  }
  const std::uint8_t code = format_code_for(medium_type);
  clear_buffers();
  adapter.packet_buffer[0] = ls120_op::vendor_format;
  adapter.packet_buffer[kFormatCodeByte] = code;
  adapter.packet_buffer[kFormatOptionByte] = kFormatOption;
  adapter.packet_byte_count = 0;
  if (ls120_run_packet(Srb, false)) set_good(Srb);
  return Ls120Outcome::complete;
}

}  // namespace ksparide
