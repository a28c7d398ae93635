// MODE SENSE and MODE SELECT in both sizes. The drive is always spoken to in
// the 10-byte forms without block descriptors; the caller gets the header
// size it asked for and, unless it set DBD, a block descriptor of our own
// that says 2048-byte blocks.
#include <algorithm>
#include <array>

#include "driver/atapi/packet_engine.h"
#include "driver/cd/cd_commands.h"
#include "driver/frame/adapter_state.h"
#include "driver/transport/transport.h"

namespace ksparide {
namespace {

namespace cdb_byte {
constexpr std::size_t flags = 1;
constexpr std::size_t page = 2;
constexpr std::size_t length6 = 4;    // allocation / parameter list length of the 6-byte forms
constexpr std::size_t length10 = 7;   // high byte; 8 is the low byte
}  // namespace cdb_byte

constexpr std::uint8_t kDisableBlockDescriptors = 0x08;  // DBD
constexpr std::uint8_t kSavePages = 0x01;                // SP
constexpr std::uint8_t kPageFormat = 0x10;               // PF
constexpr std::uint8_t kAllPagesCurrent = 0x3F;
constexpr std::size_t kSixByteCdb = 6;

constexpr std::uint16_t kHeader10 = 8;
constexpr std::uint16_t kHeader6 = 4;
// What a 6-byte header is shorter than a 10-byte one.
constexpr std::uint16_t kHeaderDifference = kHeader10 - kHeader6;
constexpr std::uint16_t kBlockDescriptorBytes = 8;
// The inserted descriptor: density 0, no block count, block length 0800h.
constexpr std::size_t kDescriptorLengthByte = 6;  // the middle byte of the block length
constexpr std::uint8_t kBlockLength2048Middle = 0x08;

namespace header10 {
constexpr std::size_t data_length = 0;
constexpr std::size_t medium_type = 2;
constexpr std::size_t descriptor_length = 6;  // high byte; the low byte is 7
}  // namespace header10
namespace header6 {
constexpr std::size_t data_length = 0;
constexpr std::size_t medium_type = 1;
constexpr std::size_t descriptor_length = 3;
}  // namespace header6

// The capabilities page: the system is shown its byte 17 as 0.
constexpr std::uint8_t kCapabilitiesPage = 0x2A;
constexpr std::size_t kCapabilitiesHiddenByte = 17;

constexpr std::uint8_t kWaitPolls = 80;
constexpr unsigned kEndChecks = 300;
constexpr ULONG kEndCheckPauseUs = 50'000;
constexpr std::uint8_t kAltStatusErr = 0x01;

std::uint16_t be16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]); }

void put_be16(std::uint8_t* bytes, std::uint16_t value) {
  bytes[0] = static_cast<std::uint8_t>(value >> 8);
  bytes[1] = static_cast<std::uint8_t>(value);
}

void put_caller_be16(PSCSI_REQUEST_BLOCK Srb, std::size_t at, std::uint16_t value) {
  put_caller_byte(Srb, at, static_cast<std::uint8_t>(value >> 8));
  put_caller_byte(Srb, at + 1, static_cast<std::uint8_t>(value));
}

// Bytes of the drive's pages (from transfer_buffer byte 8 on) within a
// reply of `length` bytes; never more than transfer_buffer holds.
std::size_t page_bytes(std::uint16_t length) {
  if (length <= kHeader10) return 0;
  return std::min<std::size_t>(length - kHeader10, kTransferBufferBytes - kHeader10);
}

// --- MODE SENSE ----------------------------------------------------------------

struct SenseShape {
  bool ten;             // MODE SENSE(10)
  bool all_pages6;      // MODE SENSE(6) of all current pages: passed through as it came
  std::uint16_t inserted;  // D: 0, or 8 when we insert a block descriptor
  std::uint16_t asked;     // L': what the drive is asked for
};

SenseShape plan_mode_sense(PSCSI_REQUEST_BLOCK Srb) {
  UCHAR* cdb = Srb->Cdb;
  SenseShape shape{};
  shape.ten = cdb[0] == cd_op::mode_sense10;
  // Some callers put a MODE SENSE(10) allocation length where the 6-byte
  // form has it; the request is served as if they had not.
  if (shape.ten && cdb[cdb_byte::length6] != 0 && cdb[cdb_byte::length10] == 0 && cdb[cdb_byte::length10 + 1] == 0) {
    cdb[cdb_byte::length10 + 1] = cdb[cdb_byte::length6];
  }
  const std::uint16_t length = shape.ten ? be16(&cdb[cdb_byte::length10])
                                         : static_cast<std::uint16_t>(cdb[cdb_byte::length6] + kHeaderDifference);
  const bool no_descriptor = (cdb[cdb_byte::flags] & kDisableBlockDescriptors) != 0 || length < kBlockDescriptorBytes;
  shape.inserted = no_descriptor ? 0 : kBlockDescriptorBytes;
  shape.asked = static_cast<std::uint16_t>(length - shape.inserted);
  shape.all_pages6 = !shape.ten && cdb[cdb_byte::page] == kAllPagesCurrent;
  return shape;
}

void build_mode_sense_packet(const PSCSI_REQUEST_BLOCK Srb, SenseShape& shape) {
  auto& packet = adapter.packet_buffer;
  packet[0] = cd_op::mode_sense10;
  packet[cdb_byte::page] = Srb->Cdb[cdb_byte::page];
  put_be16(&packet[cdb_byte::length10], shape.asked);
  if (shape.all_pages6) {
    std::copy_n(Srb->Cdb, kSixByteCdb, packet.begin());
    shape.asked = static_cast<std::uint16_t>(shape.asked - kHeaderDifference);
  }
  adapter.packet_byte_count = shape.asked;
}

void reply_mode_sense10(PSCSI_REQUEST_BLOCK Srb, const SenseShape& shape, std::uint16_t whole, std::uint16_t area) {
  const auto& reply = adapter.transfer_buffer;
  const std::uint16_t d = shape.inserted;
  zero_caller(Srb, area);
  put_caller_be16(Srb, header10::data_length, static_cast<std::uint16_t>(whole - 2));
  put_caller_byte(Srb, header10::medium_type, reply[header10::medium_type]);
  put_caller_byte(Srb, header10::descriptor_length + 1, static_cast<std::uint8_t>(d));
  if (d != 0) put_caller_byte(Srb, kHeader10 + kDescriptorLengthByte, kBlockLength2048Middle);
  copy_to_caller(Srb, d + kHeader10, reply.data() + kHeader10, page_bytes(static_cast<std::uint16_t>(area - d)));
  const std::size_t hidden = d + kHeader10 + kCapabilitiesHiddenByte;
  if (reply[kHeader10] == kCapabilitiesPage && hidden < area) put_caller_byte(Srb, hidden, 0);
}

void reply_mode_sense6(PSCSI_REQUEST_BLOCK Srb, const SenseShape& shape, std::uint16_t whole, std::uint16_t area) {
  const auto& reply = adapter.transfer_buffer;
  const std::uint16_t d = shape.inserted;
  zero_caller(Srb, static_cast<std::uint16_t>(area - kHeaderDifference));
  // The 6-byte mode data length counts one byte of length field, not two,
  // and a 4-byte header instead of an 8-byte one.
  const auto data_length = static_cast<std::uint8_t>(static_cast<std::uint8_t>(whole - 2) - 3);
  put_caller_byte(Srb, header6::data_length, data_length);
  put_caller_byte(Srb, header6::medium_type, reply[header10::medium_type]);
  put_caller_byte(Srb, header6::descriptor_length - 1, 0);
  put_caller_byte(Srb, header6::descriptor_length, static_cast<std::uint8_t>(d));
  if (d != 0) put_caller_byte(Srb, kHeader6 + kDescriptorLengthByte, kBlockLength2048Middle);
  copy_to_caller(Srb, d + kHeader6, reply.data() + kHeader10, page_bytes(static_cast<std::uint16_t>(area - d)));
}

// --- MODE SELECT -----------------------------------------------------------------

// Sends transfer_buffer as the drive asks for it, block by block. False when
// the drive did not ask, reported an error after a block, or asked for
// something the list cannot give.
bool send_parameter_list(std::uint16_t length) {
  static constexpr std::array<std::uint8_t, 64> kZeros{};
  adapter.bytes_remaining = length;
  std::size_t offset = 0;
  while (adapter.bytes_remaining != 0) {
    if (!wait_status(condition(phase::bsy | phase::drq, phase::drq), limit(exit_mode::never, kWaitPolls))) return false;
    const std::uint16_t asked = static_cast<std::uint16_t>(read_task_register(adapter.reg_byte_count_high) << 8 |
                                                           read_task_register(adapter.reg_byte_count_low));
    // A drive asking for nothing would be asked again forever.
    if (asked == 0) return false;
    const std::uint16_t words = asked / 2;
    const std::size_t room = kTransferBufferBytes - offset;
    const auto list_words = static_cast<std::uint16_t>(
        std::min({std::size_t{words}, (std::size_t{adapter.bytes_remaining} + 1) / 2, room / 2}));
    write_data_block(list_words, adapter.reg_data, adapter.transfer_buffer.data() + offset);
    // More than the list holds: the drive gets zeros so that its data phase
    // ends, and the command counts as failed.
    const bool overrun = asked > adapter.bytes_remaining;
    for (std::uint16_t pad = static_cast<std::uint16_t>(words - list_words); pad != 0;) {
      const auto chunk = static_cast<std::uint16_t>(std::min<std::size_t>(pad, kZeros.size() / 2));
      write_data_block(chunk, adapter.reg_data, kZeros.data());
      pad = static_cast<std::uint16_t>(pad - chunk);
    }
    adapter.bytes_remaining = overrun ? 0 : adapter.bytes_remaining - asked;
    offset += asked;

    bool drive_error = false;
    for (unsigned check = 0; check < kEndChecks; ++check) {
      if (wait_status(condition(phase::bsy, 0), limit(exit_mode::never, kWaitPolls))) {
        drive_error = (read_task_register(adapter.reg_device_control) & kAltStatusErr) != 0;
        break;
      }
      ScsiPortStallExecution(kEndCheckPauseUs);
    }
    if (drive_error || overrun) return false;
  }
  return true;
}

}  // namespace

Outcome mode_sense(CdRequest& request) {
  PSCSI_REQUEST_BLOCK Srb = request.Srb;
  clear_buffers();
  SenseShape shape = plan_mode_sense(Srb);
  build_mode_sense_packet(Srb, shape);
  if (!send_packet(request, true)) return Outcome::complete;

  const auto& reply = adapter.transfer_buffer;
  const auto whole = static_cast<std::uint16_t>(be16(&reply[header10::data_length]) + 2 + shape.inserted);
  const auto area = static_cast<std::uint16_t>(shape.asked + shape.inserted);
  if (shape.all_pages6) {
    copy_to_caller(Srb, 0, reply.data(), std::min<std::size_t>(area, kTransferBufferBytes));
  } else if (shape.ten) {
    reply_mode_sense10(Srb, shape, whole, area);
  } else {
    reply_mode_sense6(Srb, shape, whole, area);
  }
  set_good(Srb);
  return Outcome::complete;
}

Outcome mode_select(CdRequest& request) {
  PSCSI_REQUEST_BLOCK Srb = request.Srb;
  const UCHAR* cdb = Srb->Cdb;
  const bool ten = cdb[0] == cd_op::mode_select10;
  clear_buffers();

  // The caller's list without its block descriptors, with a 10-byte header.
  const std::uint16_t descriptors =
      ten ? static_cast<std::uint16_t>(caller_byte(*Srb, header10::descriptor_length) << 8 |
                                       caller_byte(*Srb, header10::descriptor_length + 1))
          : caller_byte(*Srb, header6::descriptor_length);
  const std::uint16_t declared = ten ? be16(&cdb[cdb_byte::length10])
                                     : static_cast<std::uint16_t>(cdb[cdb_byte::length6] + kHeaderDifference);
  const auto length = static_cast<std::uint16_t>(declared - descriptors);
  // A list that does not fit transfer_buffer cannot be sent; that includes
  // descriptors claimed longer than the whole list.
  if (length > kTransferBufferBytes) {
    Srb->ScsiStatus = SCSISTAT_GOOD;
    Srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
    return Outcome::complete;
  }

  auto& packet = adapter.packet_buffer;
  packet[0] = cd_op::mode_select10;
  packet[cdb_byte::flags] = (cdb[cdb_byte::flags] & kSavePages) ? kPageFormat | kSavePages : kPageFormat;
  put_be16(&packet[cdb_byte::length10], length);
  adapter.packet_byte_count = length;

  auto& list = adapter.transfer_buffer;
  list[header10::medium_type] = caller_byte(*Srb, ten ? header10::medium_type : header6::medium_type);
  // The pages, as far as the caller's buffer holds them; what it lacks stays zero.
  const std::size_t pages_at = (ten ? kHeader10 : kHeader6) + std::size_t{descriptors};
  const std::size_t available = caller_length(*Srb) > pages_at ? caller_length(*Srb) - pages_at : 0;
  const std::size_t pages = std::min(page_bytes(length), available);
  if (pages != 0) {
    std::copy_n(static_cast<const std::uint8_t*>(Srb->DataBuffer) + pages_at, pages, list.begin() + kHeader10);
  }

  if (!send_packet(request, false)) return Outcome::complete;
  if (send_parameter_list(length)) {
    set_good(Srb);
  } else {
    Srb->ScsiStatus = SCSISTAT_CHECK_CONDITION;
    Srb->SrbStatus = SRB_STATUS_ERROR;
  }
  return Outcome::complete;
}

}  // namespace ksparide
