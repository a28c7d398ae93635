// The LS-120 commands that are a packet and at most a small data phase:
// TEST UNIT READY, REZERO, START STOP, PREVENT ALLOW, SEEK, REQUEST SENSE,
// INQUIRY, READ CAPACITY, REASSIGN BLOCKS and the buffer commands.
#include <algorithm>

#include "driver/atapi/packet_engine.h"
#include "driver/frame/adapter_state.h"
#include "driver/ls120/ls120_commands.h"
#include "driver/request/caller_buffer.h"
#include "driver/request/shared_answers.h"
#include "driver/transport/transport.h"

namespace ksparide {
namespace {

constexpr std::size_t kAllocationByte = 4;
constexpr std::size_t kCdbBytes = 10;
constexpr std::uint16_t kCapacityBytes = 8;
constexpr std::uint8_t kWaitPolls = 80;
constexpr std::uint8_t kBufferModeMask = 0x07;  // READ/WRITE BUFFER: the mode field only
constexpr std::uint16_t kWordBytes = 2;

// Sense-key byte of fixed-format sense: the system is not shown ILI.
constexpr std::size_t kSenseKeyByte = 2;
constexpr std::uint8_t kIncorrectLength = 0x20;

constexpr unsigned kInquiryAttempts = 50;
constexpr ULONG kInquiryPauseUs = 100;
constexpr std::size_t kAdditionalLengthByte = 4;
constexpr std::size_t kInquiryHeaderBytes = 5;

std::uint16_t low16(ULONG value) { return static_cast<std::uint16_t>(value & 0xFFFF); }

bool wait_data_request() {
  return static_cast<bool>(
      wait_status(condition(phase::bsy | phase::drq, phase::drq), limit(exit_mode::never, kWaitPolls)));
}

std::uint16_t drive_byte_count() {
  const std::uint8_t high = read_task_register(adapter.reg_byte_count_high);
  return static_cast<std::uint16_t>(high << 8 | read_task_register(adapter.reg_byte_count_low));
}

// The packet is the caller's command block (bytes 0 to 9).
void copy_cdb_packet(const SCSI_REQUEST_BLOCK& srb) {
  clear_buffers();
  std::copy_n(srb.Cdb, kCdbBytes, adapter.packet_buffer.begin());
}

enum class Direction : std::uint8_t { in, out };

// Moves a data phase of n bytes (the drive's byte count) between the data
// register and the caller's buffer, never beyond DataTransferLength: what the
// drive offers beyond it is read and dropped, what it asks for beyond it is
// sent as zeros, so the drive always finishes its phase.
void move_caller_data(PSCSI_REQUEST_BLOCK Srb, Direction direction, std::uint16_t n) {
  auto* caller = static_cast<std::uint8_t*>(Srb->DataBuffer);
  std::uint32_t words = (std::uint32_t{n} + 1) / kWordBytes;
  const std::uint32_t direct = std::min<std::size_t>(n, caller_length(*Srb)) / kWordBytes;
  if (direct != 0) {
    if (direction == Direction::in) {
      read_data_block(static_cast<std::uint16_t>(direct), adapter.reg_data, caller);
    } else {
      write_data_block(static_cast<std::uint16_t>(direct), adapter.reg_data, caller);
    }
    words -= direct;
  }
  std::size_t at = std::size_t{direct} * kWordBytes;
  constexpr std::uint16_t kScratchWords = kTransferBufferBytes / kWordBytes;
  while (words != 0) {
    const auto chunk = static_cast<std::uint16_t>(std::min<std::uint32_t>(words, kScratchWords));
    auto& scratch = adapter.transfer_buffer;
    if (direction == Direction::in) {
      read_data_block(chunk, adapter.reg_data, scratch.data());
      copy_to_caller(Srb, at, scratch.data(), std::size_t{chunk} * kWordBytes);
    } else {
      scratch.fill(0);
      for (std::size_t i = 0; i < std::size_t{chunk} * kWordBytes; ++i) scratch[i] = caller_byte(*Srb, at + i);
      write_data_block(chunk, adapter.reg_data, scratch.data());
    }
    at += std::size_t{chunk} * kWordBytes;
    words -= chunk;
  }
}

// READ BUFFER and WRITE BUFFER: the mode field of byte 1 only, the data phase
// as long as the drive says.
Ls120Outcome buffer_command(Ls120Request& request, Direction direction) {
  PSCSI_REQUEST_BLOCK Srb = request.Srb;
  copy_cdb_packet(*Srb);
  adapter.packet_buffer[1] &= kBufferModeMask;
  adapter.packet_byte_count = low16(Srb->DataTransferLength);
  if (!ls120_run_packet(Srb, false)) return Ls120Outcome::complete;
  if (!wait_data_request()) return Ls120Outcome::complete;
  move_caller_data(Srb, direction, drive_byte_count());
  set_good(Srb);
  return Ls120Outcome::complete;
}

}  // namespace

bool send_parameter_data(PSCSI_REQUEST_BLOCK Srb, const std::uint8_t* source, std::uint16_t bytes) {
  if (!wait_data_request()) {
    set_check_condition_ls120(Srb);
    return false;
  }
  // An odd list still goes out whole: its last word carries one pad byte.
  write_data_block(static_cast<std::uint16_t>((std::uint32_t{bytes} + 1) / kWordBytes), adapter.reg_data, source);
  // The drive checks the list only once it has it all; a list it refuses
  // must not pass for taken.
  wait_status(condition(phase::bsy, 0), limit(exit_mode::never, kWaitPolls));
  if (read_task_register(adapter.reg_device_control) & ata_status::err) {
    set_check_condition_ls120(Srb);
    return false;
  }
  set_good(Srb);
  return true;
}

Ls120Outcome ls120_plain_command(Ls120Request& request) {
  clear_buffers();
  adapter.packet_buffer[0] = request.Srb->Cdb[0];
  adapter.packet_byte_count = 0;
  if (ls120_run_packet(request.Srb, false)) set_good(request.Srb);
  return Ls120Outcome::complete;
}

Ls120Outcome ls120_byte4_command(Ls120Request& request) {
  clear_buffers();
  adapter.packet_buffer[0] = request.Srb->Cdb[0];
  adapter.packet_buffer[kAllocationByte] = request.Srb->Cdb[kAllocationByte];
  adapter.packet_byte_count = 0;
  if (ls120_run_packet(request.Srb, false)) set_good(request.Srb);
  return Ls120Outcome::complete;
}

Ls120Outcome ls120_seek(Ls120Request& request) {
  constexpr std::size_t kAddressAt = 2;
  constexpr std::size_t kAddressBytes = 4;
  clear_buffers();
  adapter.packet_buffer[0] = ls120_op::seek10;
  std::copy_n(request.Srb->Cdb + kAddressAt, kAddressBytes, adapter.packet_buffer.begin() + kAddressAt);
  adapter.packet_byte_count = 0;
  if (ls120_run_packet(request.Srb, false)) {
    // The next gated command waits until the drive shows the seek complete.
    adapter.status_accumulator = 0;
    adapter.seek_pending = 1;
    set_good(request.Srb);
  }
  return Ls120Outcome::complete;
}

Ls120Outcome ls120_request_sense(Ls120Request& request) {
  PSCSI_REQUEST_BLOCK Srb = request.Srb;
  const std::uint8_t allocation = Srb->Cdb[kAllocationByte];
  clear_buffers();
  adapter.packet_buffer[0] = ls120_op::request_sense;
  adapter.packet_buffer[kAllocationByte] = allocation;
  adapter.packet_byte_count = allocation;
  if (!ls120_run_packet(Srb, true)) return Ls120Outcome::complete;
  adapter.transfer_buffer[kSenseKeyByte] &= static_cast<std::uint8_t>(~kIncorrectLength);
  copy_to_caller(Srb, 0, adapter.transfer_buffer.data(), allocation);
  set_good(Srb);
  return Ls120Outcome::complete;
}

Ls120Outcome ls120_inquiry(Ls120Request& request) {
  PSCSI_REQUEST_BLOCK Srb = request.Srb;
  const std::uint8_t allocation = Srb->Cdb[kAllocationByte];
  for (unsigned attempt = 0; attempt < kInquiryAttempts; ++attempt) {
    // Each attempt ends with its own status: the last one is what the
    // request reports when none succeeds.
    Srb->ScsiStatus = SCSISTAT_BUSY;
    Srb->SrbStatus = SRB_STATUS_BUSY;
    clear_buffers();
    adapter.packet_buffer[0] = ls120_op::inquiry;
    adapter.packet_buffer[kAllocationByte] = allocation;
    adapter.packet_byte_count = allocation;
    const bool answered = ls120_run_packet(Srb, true);
    ScsiPortStallExecution(kInquiryPauseUs);
    if (!answered) continue;
    // The drive sends no more than was asked, nor more than its answer holds.
    const std::size_t answered_bytes = std::min<std::size_t>(
        allocation, adapter.transfer_buffer[kAdditionalLengthByte] + kInquiryHeaderBytes);
    answer_inquiry_from_drive(Srb, answered_bytes);
    break;
  }
  return Ls120Outcome::complete;
}

Ls120Outcome ls120_read_capacity(Ls120Request& request) {
  clear_buffers();
  adapter.packet_buffer[0] = ls120_op::read_capacity;
  adapter.packet_byte_count = kCapacityBytes;
  if (!ls120_run_packet(request.Srb, true)) return Ls120Outcome::complete;
  copy_to_caller(request.Srb, 0, adapter.transfer_buffer.data(), kCapacityBytes);
  set_good(request.Srb);
  return Ls120Outcome::complete;
}

Ls120Outcome ls120_reassign_blocks(Ls120Request& request) {
  PSCSI_REQUEST_BLOCK Srb = request.Srb;
  copy_cdb_packet(*Srb);
  // The defect list goes out through transfer_buffer, as far as it holds it.
  const auto bytes = static_cast<std::uint16_t>(
      std::min<std::size_t>(low16(Srb->DataTransferLength), std::min(caller_length(*Srb), kTransferBufferBytes)));
  adapter.packet_byte_count = bytes;
  if (!ls120_run_packet(Srb, false)) return Ls120Outcome::complete;
  if (bytes != 0) std::copy_n(static_cast<const std::uint8_t*>(Srb->DataBuffer), bytes, adapter.transfer_buffer.begin());
  send_parameter_data(Srb, adapter.transfer_buffer.data(), bytes);
  return Ls120Outcome::complete;
}

Ls120Outcome ls120_write_buffer(Ls120Request& request) { return buffer_command(request, Direction::out); }

Ls120Outcome ls120_read_buffer(Ls120Request& request) { return buffer_command(request, Direction::in); }

}  // namespace ksparide
