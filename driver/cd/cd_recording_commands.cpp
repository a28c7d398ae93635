// The commands a recording program sends besides the writes: FORMAT UNIT and
// SEND OPC INFORMATION with their small parameter lists, the disc and track
// information (asked again while the drive is busy), SET CD SPEED, and the
// three commands that may keep the drive busy for seconds (SYNCHRONIZE
// CACHE, RESERVE TRACK, CLOSE TRACK/SESSION), which are watched from timer
// calls until the drive is idle.
#include <algorithm>

#include "driver/atapi/packet_engine.h"
#include "driver/cd/cd_commands.h"
#include "driver/frame/adapter_state.h"
#include "driver/frame/miniport_entry.h"
#include "driver/transport/transport.h"

namespace ksparide {
namespace {

constexpr std::size_t kFlagsByte = 1;
constexpr std::uint8_t kRelativeAddress = 0x01;
constexpr std::uint8_t kImmediateSync = 0x02;  // SYNCHRONIZE CACHE's Immed

constexpr std::uint16_t kFormatListBytes = 16;
constexpr std::uint8_t kWaitPolls = 80;

// The information commands: attempts, and between two of them a watch of
// the drive of up to this many checks this far apart.
constexpr unsigned kInformationAttempts = 20;
constexpr unsigned kWatchChecks = 10;
constexpr ULONG kWatchPauseUs = 50'000;

// READ DISC INFORMATION: the system's programs expect two more bytes after
// the drive's first 24 than MMC drives send.
constexpr std::uint16_t kDiscInformationHead = 24;
constexpr std::uint16_t kInsertedBytes = 2;
constexpr std::size_t kLengthFieldBytes = 2;

// Checks of a watched command, 50 ms apart.
constexpr std::uint16_t kWatchCountdown = 300;
constexpr std::uint16_t kCloseCountdown = 200;
constexpr ULONG kPollIntervalUs = 50'000;

std::uint8_t read_alternate_status() { return read_task_register(adapter.reg_device_control); }

std::uint16_t reply_length_field() {
  return static_cast<std::uint16_t>(adapter.transfer_buffer[0] << 8 | adapter.transfer_buffer[1]);
}

void set_check_condition(PSCSI_REQUEST_BLOCK Srb) {
  Srb->ScsiStatus = SCSISTAT_CHECK_CONDITION;
  Srb->SrbStatus = SRB_STATUS_ERROR;
}

// Between two attempts of an information command: the drive shows an error
// (CHECK CONDITION, which a later attempt may still override) or becomes
// idle, or half a second passes.
void watch_between_attempts(PSCSI_REQUEST_BLOCK Srb) {
  for (unsigned check = 0; check < kWatchChecks; ++check) {
    const std::uint8_t alt = read_alternate_status();
    if (alt & ata_status::err) {
      set_check_condition(Srb);
      return;
    }
    if ((alt & ata_status::bsy) == 0) return;
    ScsiPortStallExecution(kWatchPauseUs);
  }
}

bool run_information_command(PSCSI_REQUEST_BLOCK Srb) {
  for (unsigned attempt = 0; attempt < kInformationAttempts; ++attempt) {
    if (attempt != 0) watch_between_attempts(Srb);
    if (run_packet(Srb, true)) return true;
  }
  return false;
}

// FORMAT UNIT and SEND OPC INFORMATION: the packet, then the list in one
// block whatever byte count the drive shows.
Outcome send_with_list(CdRequest& request, std::uint16_t list_bytes) {
  PSCSI_REQUEST_BLOCK Srb = request.Srb;
  // A list that does not fit transfer_buffer cannot be sent.
  if (list_bytes > kTransferBufferBytes) {
    Srb->ScsiStatus = SCSISTAT_GOOD;
    Srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
    return Outcome::complete;
  }
  adapter.packet_byte_count = list_bytes;
  const std::size_t from_caller = std::min<std::size_t>(list_bytes, caller_length(*Srb));
  if (from_caller != 0) {
    std::copy_n(static_cast<const std::uint8_t*>(Srb->DataBuffer), from_caller, adapter.transfer_buffer.begin());
  }
  if (!send_packet(request, false)) return Outcome::complete;
  // An empty list (SEND OPC INFORMATION that only asks for the calibration)
  // has no data phase to wait for: the drive has already finished.
  if (list_bytes == 0) {
    set_good(Srb);
    return Outcome::complete;
  }
  if (!wait_status(condition(phase::bsy | phase::drq, phase::drq), limit(exit_mode::never, kWaitPolls))) {
    set_check_condition(Srb);
    return Outcome::complete;
  }
  write_data_block(static_cast<std::uint16_t>(list_bytes / 2), adapter.reg_data, adapter.transfer_buffer.data());
  set_good(Srb);
  return Outcome::complete;
}

// SYNCHRONIZE CACHE, RESERVE TRACK, CLOSE TRACK/SESSION: a drive that did
// not finish in time is watched from timer calls.
Outcome run_watched(CdRequest& request, std::uint16_t countdown) {
  PSCSI_REQUEST_BLOCK Srb = request.Srb;
  adapter.packet_byte_count = 0;
  if (request.gated && !seek_gate()) return Outcome::complete;
  if (run_packet(Srb, false)) {
    set_good(Srb);
    return Outcome::complete;
  }
  const bool immediate_sync =
      Srb->Cdb[0] == cd_op::synchronize_cache && (Srb->Cdb[kFlagsByte] & kImmediateSync) != 0;
  if (immediate_sync) {
    // The drive flushes on by itself; only an error it already shows counts.
    if (read_alternate_status() & ata_status::err) {
      set_check_condition(Srb);
    } else {
      set_good(Srb);
    }
    return Outcome::complete;
  }
  adapter.current_srb = Srb;
  adapter.timer_countdown = countdown;
  adapter.timer_active = 1;
  poll_completion(request.DeviceExtension);
  return Outcome::handed_over;
}

void finish_watch(PVOID extension) {
  adapter.timer_active = 0;
  complete_request(extension, adapter.current_srb);
}

}  // namespace

void poll_completion(PVOID DeviceExtension) {
  if (adapter.timer_active == 0) return;
  if (--adapter.timer_countdown == 0) {
    finish_watch(DeviceExtension);  // with the status it has: normally BUSY/BUSY
    return;
  }
  // A drive that reported an error keeps ERR: such a request waits out the
  // countdown and ends CHECK CONDITION.
  if ((read_alternate_status() & (ata_status::bsy | ata_status::err)) == 0) {
    set_good(adapter.current_srb);
    finish_watch(DeviceExtension);
    return;
  }
  request_timer_call(DeviceExtension, &poll_completion, kPollIntervalUs);
}

Outcome format_unit(CdRequest& request) {
  clear_buffers();
  copy_cdb(*request.Srb, 0, 4);
  return send_with_list(request, kFormatListBytes);
}

Outcome send_opc_information(CdRequest& request) {
  clear_buffers();
  copy_cdb(*request.Srb, 0, 8);
  return send_with_list(request, cdb_allocation(*request.Srb));
}

Outcome synchronize_cache(CdRequest& request) {
  clear_buffers();
  copy_cdb(*request.Srb, 0, 8);
  adapter.packet_buffer[kFlagsByte] &= static_cast<std::uint8_t>(~kRelativeAddress);
  return run_watched(request, kWatchCountdown);
}

Outcome reserve_track(CdRequest& request) {
  clear_buffers();
  copy_cdb(*request.Srb, 0, 8);
  return run_watched(request, kWatchCountdown);
}

Outcome close_track_session(CdRequest& request) {
  clear_buffers();
  copy_cdb(*request.Srb, 0, 8);
  return run_watched(request, kCloseCountdown);
}

Outcome set_cd_speed(CdRequest& request) {
  clear_buffers();
  copy_cdb(*request.Srb, 0, 10);
  return run_without_data(request);
}

Outcome read_disc_information(CdRequest& request) {
  PSCSI_REQUEST_BLOCK Srb = request.Srb;
  clear_buffers();
  std::uint16_t asked = cdb_allocation(*Srb);
  if (asked > kDiscInformationHead) asked = static_cast<std::uint16_t>(asked - kInsertedBytes);
  adapter.packet_buffer[0] = cd_op::read_disc_information;
  adapter.packet_buffer[7] = static_cast<std::uint8_t>(asked >> 8);
  adapter.packet_buffer[8] = static_cast<std::uint8_t>(asked);
  adapter.packet_byte_count = asked;
  if (!run_information_command(Srb)) return Outcome::complete;

  const auto& reply = adapter.transfer_buffer;
  const std::size_t within = std::min<std::size_t>(asked, kTransferBufferBytes);
  copy_to_caller(Srb, 0, reply.data(), std::min<std::size_t>(within, kDiscInformationHead));
  std::uint16_t whole = static_cast<std::uint16_t>(reply_length_field() + kLengthFieldBytes);
  if (whole > kDiscInformationHead && asked > kDiscInformationHead) {
    // Two zero bytes after the drive's first 24; the rest moves up.
    put_caller_byte(Srb, kDiscInformationHead, 0);
    put_caller_byte(Srb, kDiscInformationHead + 1, 0);
    copy_to_caller(Srb, kDiscInformationHead + kInsertedBytes, reply.data() + kDiscInformationHead,
                   within - kDiscInformationHead);
    whole = static_cast<std::uint16_t>(whole + kInsertedBytes);
  }
  const auto length_field = static_cast<std::uint16_t>(whole - kLengthFieldBytes);
  put_caller_byte(Srb, 0, static_cast<std::uint8_t>(length_field >> 8));
  put_caller_byte(Srb, 1, static_cast<std::uint8_t>(length_field));
  set_good(Srb);
  return Outcome::complete;
}

Outcome read_track_information(CdRequest& request) {
  PSCSI_REQUEST_BLOCK Srb = request.Srb;
  clear_buffers();
  copy_cdb(*Srb, 0, 8);
  const std::uint16_t asked = cdb_allocation(*Srb);
  adapter.packet_byte_count = asked;
  if (!run_information_command(Srb)) return Outcome::complete;
  const std::size_t whole = std::size_t{reply_length_field()} + kLengthFieldBytes;
  copy_to_caller(Srb, 0, adapter.transfer_buffer.data(), std::min({whole, std::size_t{asked}, kTransferBufferBytes}));
  set_good(Srb);
  return Outcome::complete;
}

}  // namespace ksparide
