// The commands of a CD player program and the file system's look at the
// disc: READ TOC, READ SUB-CHANNEL, READ HEADER, the PLAY AUDIO family,
// PAUSE/RESUME, SEEK, START STOP UNIT, PREVENT ALLOW MEDIUM REMOVAL and
// REZERO UNIT. Each is one packet cut from the CDB (READ SUB-CHANNEL of the
// whole Q data is three).
#include <algorithm>

#include "driver/atapi/packet_engine.h"
#include "driver/cd/cd_commands.h"
#include "driver/frame/adapter_state.h"
#include "driver/transport/transport.h"

namespace ksparide {
namespace {

namespace cdb_byte {
constexpr std::size_t flags = 1;
constexpr std::size_t sub_channel_format = 3;
constexpr std::size_t start_stop = 4;
constexpr std::size_t resume = 8;
}  // namespace cdb_byte

constexpr std::uint8_t kImmediate = 0x01;
constexpr std::uint8_t kMsf = 0x02;

// A table of contents longer than this is cut: the drive is asked for the
// caller's length but only this much is taken over.
constexpr std::uint16_t kTocLimit = 2648;
constexpr std::uint16_t kHeaderBytes = 8;
constexpr std::size_t kMaxCdbBytes = 12;

// PLAY AUDIO(10) and MSF are tried again while the drive stays busy.
constexpr unsigned kPlayAttempts = 6;
constexpr ULONG kPlayRetryPauseUs = 10'000;

// READ SUB-CHANNEL formats. Format 00h (all of the Q data) is put together
// from the current position (01h), the media catalogue number (02h) and the
// track's ISRC (03h): drives of this kind do not all answer 00h.
constexpr std::uint8_t kSubQAll = 0x00;
constexpr std::uint8_t kCurrentPosition = 0x01;
constexpr std::uint8_t kCatalogueNumber = 0x02;
constexpr std::uint8_t kTrackIsrc = 0x03;
constexpr std::uint16_t kPositionBytes = 16;
constexpr std::uint16_t kCodeReplyBytes = 24;
constexpr std::size_t kCodeFrom = 8;  // MCVal/TCVal byte and the code: bytes 8 to 23
constexpr std::size_t kCodeBytes = kCodeReplyBytes - kCodeFrom;

// Copies up to `wanted` bytes of the reply from `from` to the caller at
// `at`; both move on by what was taken.
void take_reply(PSCSI_REQUEST_BLOCK Srb, std::size_t from, std::size_t count, std::size_t& at, std::size_t& wanted) {
  const std::size_t taken = std::min(count, wanted);
  copy_to_caller(Srb, at, adapter.transfer_buffer.data() + from, taken);
  at += taken;
  wanted -= taken;
}

// One more part of the format 00h reply: format 02h or 03h, bytes 8 to 23.
bool append_code(PSCSI_REQUEST_BLOCK Srb, std::uint8_t format, std::size_t& at, std::size_t& wanted) {
  adapter.packet_buffer[cdb_byte::sub_channel_format] = format;
  adapter.packet_byte_count = kCodeReplyBytes;
  if (!run_packet(Srb, true)) return false;
  take_reply(Srb, kCodeFrom, kCodeBytes, at, wanted);
  return true;
}

Outcome read_whole_sub_q(CdRequest& request) {
  PSCSI_REQUEST_BLOCK Srb = request.Srb;
  std::size_t wanted = cdb_allocation(*Srb);
  std::size_t at = 0;
  adapter.packet_buffer[cdb_byte::sub_channel_format] = kCurrentPosition;
  adapter.packet_byte_count = static_cast<std::uint16_t>(std::min<std::size_t>(wanted, kPositionBytes));
  if (!send_packet(request, true)) return Outcome::complete;
  take_reply(Srb, 0, adapter.packet_byte_count, at, wanted);
  // The seek gate was passed once; the other two parts follow at once.
  if (wanted != 0 && !append_code(Srb, kCatalogueNumber, at, wanted)) return Outcome::complete;
  if (wanted != 0 && !append_code(Srb, kTrackIsrc, at, wanted)) return Outcome::complete;
  set_good(Srb);
  return Outcome::complete;
}

void build_play_packet(const SCSI_REQUEST_BLOCK& srb) {
  clear_buffers();
  adapter.packet_buffer[0] = srb.Cdb[0];
  if (srb.Cdb[0] == cd_op::play_audio10) {
    copy_cdb(srb, 2, 5);  // start address
    copy_cdb(srb, 7, 8);  // length
  } else {
    copy_cdb(srb, 3, 8);  // start and end M, S, F
  }
}

}  // namespace

Outcome rezero_unit(CdRequest& request) {
  clear_buffers();
  adapter.packet_buffer[0] = cd_op::rezero_unit;
  return run_without_data(request);
}

Outcome start_stop_unit(CdRequest& request) {
  clear_buffers();
  adapter.packet_buffer[0] = cd_op::start_stop_unit;
  // Only Immed goes to the drive from byte 1.
  adapter.packet_buffer[cdb_byte::flags] = request.Srb->Cdb[cdb_byte::flags] & kImmediate;
  adapter.packet_buffer[cdb_byte::start_stop] = request.Srb->Cdb[cdb_byte::start_stop];
  return run_without_data(request);
}

Outcome prevent_allow(CdRequest& request) {
  clear_buffers();
  adapter.packet_buffer[0] = cd_op::prevent_allow;
  adapter.packet_buffer[cdb_byte::start_stop] = request.Srb->Cdb[cdb_byte::start_stop];
  return run_without_data(request);
}

Outcome seek10(CdRequest& request) {
  clear_buffers();
  adapter.packet_buffer[0] = cd_op::seek10;
  copy_cdb(*request.Srb, 2, 5);
  adapter.packet_byte_count = 0;
  if (!send_packet(request, false)) return Outcome::complete;
  // The drive seeks on after taking the command; the next gated command
  // waits for it to show the seek complete.
  adapter.status_accumulator = 0;
  adapter.seek_pending = 1;
  set_good(request.Srb);
  return Outcome::complete;
}

Outcome read_sub_channel(CdRequest& request) {
  PSCSI_REQUEST_BLOCK Srb = request.Srb;
  clear_buffers();
  copy_cdb(*Srb, 0, 8);
  adapter.packet_buffer[cdb_byte::flags] &= kMsf;
  if (Srb->Cdb[cdb_byte::sub_channel_format] == kSubQAll) return read_whole_sub_q(request);

  const std::uint16_t wanted = cdb_allocation(*Srb);
  adapter.packet_byte_count = wanted;
  if (!send_packet(request, true)) return Outcome::complete;
  copy_to_caller(Srb, 0, adapter.transfer_buffer.data(), std::min<std::size_t>(wanted, kTransferBufferBytes));
  set_good(Srb);
  return Outcome::complete;
}

Outcome read_toc(CdRequest& request) {
  PSCSI_REQUEST_BLOCK Srb = request.Srb;
  clear_buffers();
  // The caller's CDB goes out as it came, allocation length and all.
  copy_cdb(*Srb, 0, std::min<std::size_t>(std::max<std::size_t>(Srb->CdbLength, 1), kMaxCdbBytes) - 1);
  const std::uint16_t length = std::min(cdb_allocation(*Srb), kTocLimit);
  adapter.packet_byte_count = length;
  if (!send_packet(request, true)) return Outcome::complete;
  copy_to_caller(Srb, 0, adapter.transfer_buffer.data(), length);
  set_good(Srb);
  return Outcome::complete;
}

Outcome read_header(CdRequest& request) {
  PSCSI_REQUEST_BLOCK Srb = request.Srb;
  clear_buffers();
  adapter.packet_buffer[0] = cd_op::read_header;
  if (Srb->Cdb[cdb_byte::flags] & kMsf) adapter.packet_buffer[cdb_byte::flags] = kMsf;
  copy_cdb(*Srb, 2, 8);
  adapter.packet_byte_count = kHeaderBytes;
  if (!send_packet(request, true)) return Outcome::complete;
  copy_to_caller(Srb, 0, adapter.transfer_buffer.data(), kHeaderBytes);
  set_good(Srb);
  return Outcome::complete;
}

Outcome play_audio(CdRequest& request) {
  PSCSI_REQUEST_BLOCK Srb = request.Srb;
  adapter.packet_byte_count = 0;
  for (unsigned attempt = 0; attempt < kPlayAttempts; ++attempt) {
    if (attempt != 0) ScsiPortStallExecution(kPlayRetryPauseUs);
    build_play_packet(*Srb);
    if (request.gated && !seek_gate()) break;
    if (run_packet(Srb, false)) {
      set_good(Srb);
      break;
    }
    // A drive error is final; a drive that stayed busy is asked again.
    if (adapter.packet_fail_code == fail_code::drive_error) break;
  }
  return Outcome::complete;
}

Outcome play_track_relative(CdRequest& request) {
  clear_buffers();
  adapter.packet_buffer[0] = cd_op::play_track_relative10;
  copy_cdb(*request.Srb, 2, 8);
  return run_without_data(request);
}

Outcome pause_resume(CdRequest& request) {
  clear_buffers();
  adapter.packet_buffer[0] = cd_op::pause_resume;
  adapter.packet_buffer[cdb_byte::resume] = request.Srb->Cdb[cdb_byte::resume];
  return run_without_data(request);
}

Outcome play_audio12(CdRequest& request) {
  clear_buffers();
  adapter.packet_buffer[0] = cd_op::play_audio12;
  copy_cdb(*request.Srb, 2, 9);
  return run_without_data(request);
}

}  // namespace ksparide
