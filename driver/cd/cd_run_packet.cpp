// The CD handler's packet runner and seek gate, and its view of the caller's
// buffer.
#include <algorithm>

#include "driver/atapi/packet_engine.h"
#include "driver/cd/cd_commands.h"
#include "driver/frame/adapter_state.h"
#include "driver/transport/transport.h"

namespace ksparide {
namespace {

constexpr std::uint8_t kWaitPolls = 80;
constexpr unsigned kSeekGateRounds = 40;
// A PLAY AUDIO that the drive did not finish taking in time is playing all
// the same; it gets this long before it is reported done.
constexpr ULONG kPlayAudioGraceUs = 100'000;
constexpr std::uint8_t kSeekComplete = phase::dsc;

bool wait_not_busy() { return static_cast<bool>(wait_status(condition(phase::bsy, 0), limit(exit_mode::never, kWaitPolls))); }

bool wait_data_request() {
  return static_cast<bool>(
      wait_status(condition(phase::bsy | phase::drq, phase::drq), limit(exit_mode::never, kWaitPolls)));
}

bool wait_seek_complete() {
  return static_cast<bool>(
      wait_status(condition(phase::bsy | phase::dsc, phase::dsc), limit(exit_mode::never, kWaitPolls)));
}

void set_check_condition(PSCSI_REQUEST_BLOCK Srb) {
  Srb->ScsiStatus = SCSISTAT_CHECK_CONDITION;
  Srb->SrbStatus = SRB_STATUS_ERROR;
}

bool is_play_audio(std::uint8_t opcode) { return opcode == cd_op::play_audio10 || opcode == cd_op::play_audio_msf; }

}  // namespace

bool run_packet(PSCSI_REQUEST_BLOCK Srb, bool data_in) {
  if (!wait_not_busy()) {
    recover_busy_drive();
    return false;
  }
  if (!issue_packet()) {
    if (adapter.packet_fail_code == fail_code::drive_error) {
      set_check_condition(Srb);
      return false;
    }
    if (is_play_audio(adapter.packet_buffer[0])) {
      ScsiPortStallExecution(kPlayAudioGraceUs);
      set_good(Srb);
      return true;
    }
    return false;
  }
  if (!data_in) return true;

  if (!wait_data_request()) return false;
  read_task_register(adapter.reg_status);
  if (read_packet_data()) return true;
  if (adapter.packet_fail_code == fail_code::drive_error) set_check_condition(Srb);
  return false;
}

bool seek_gate() {
  bool may_send = true;
  if (adapter.seek_pending == 1 && (adapter.status_accumulator & kSeekComplete) == 0) {
    may_send = false;
    for (unsigned round = 0; round < kSeekGateRounds && !may_send; ++round) may_send = wait_seek_complete();
  }
  adapter.seek_pending = 0;
  adapter.status_accumulator = 0;
  return may_send;
}

bool send_packet(const CdRequest& request, bool data_in) {
  if (request.gated && !seek_gate()) return false;
  return run_packet(request.Srb, data_in);
}

void copy_cdb(const SCSI_REQUEST_BLOCK& srb, std::size_t first, std::size_t last) {
  std::copy(srb.Cdb + first, srb.Cdb + last + 1, adapter.packet_buffer.begin() + static_cast<std::ptrdiff_t>(first));
}

std::uint16_t cdb_allocation(const SCSI_REQUEST_BLOCK& srb) {
  return static_cast<std::uint16_t>(srb.Cdb[7] << 8 | srb.Cdb[8]);
}

Outcome run_without_data(CdRequest& request) {
  adapter.packet_byte_count = 0;
  if (send_packet(request, false)) set_good(request.Srb);
  return Outcome::complete;
}

// --- The caller's buffer -------------------------------------------------------

void set_good(PSCSI_REQUEST_BLOCK Srb) {
  Srb->ScsiStatus = SCSISTAT_GOOD;
  Srb->SrbStatus = SRB_STATUS_SUCCESS;
}

std::size_t caller_length(const SCSI_REQUEST_BLOCK& srb) {
  return srb.DataBuffer == nullptr ? 0 : std::size_t{srb.DataTransferLength};
}

void put_caller_byte(PSCSI_REQUEST_BLOCK Srb, std::size_t index, std::uint8_t value) {
  if (index < caller_length(*Srb)) static_cast<std::uint8_t*>(Srb->DataBuffer)[index] = value;
}

std::uint8_t caller_byte(const SCSI_REQUEST_BLOCK& srb, std::size_t index) {
  return index < caller_length(srb) ? static_cast<const std::uint8_t*>(srb.DataBuffer)[index] : 0;
}

void copy_to_caller(PSCSI_REQUEST_BLOCK Srb, std::size_t at, const std::uint8_t* source, std::size_t count) {
  const std::size_t length = caller_length(*Srb);
  if (at >= length) return;
  std::copy_n(source, std::min(count, length - at), static_cast<std::uint8_t*>(Srb->DataBuffer) + at);
}

void zero_caller(PSCSI_REQUEST_BLOCK Srb, std::size_t count) {
  std::fill_n(static_cast<std::uint8_t*>(Srb->DataBuffer), std::min(count, caller_length(*Srb)), 0);
}

std::size_t reply_length(const SCSI_REQUEST_BLOCK& srb) {
  constexpr ULONG kLow16 = 0xFFFF;
  return std::min<std::size_t>(srb.DataTransferLength & kLow16, kTransferBufferBytes);
}

}  // namespace ksparide
