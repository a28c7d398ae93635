#include "driver/cd/cd_transfer.h"

#include <algorithm>
#include <cstdint>

#include "driver/atapi/packet_engine.h"
#include "driver/frame/adapter_state.h"
#include "driver/frame/miniport_entry.h"
#include "driver/transport/transport.h"

namespace ksparide {
namespace {

// --- Packets -----------------------------------------------------------------

constexpr std::uint8_t kRead12 = 0xA8;
// Byte count for READ(12) and the writes: the drive may offer as much per DRQ
// as it likes.
constexpr std::uint16_t kAnyByteCount = 0xFFFF;
constexpr std::size_t kWriteCdbBytes = 10;  // WRITE(12)'s bytes 10 and 11 stay 00h
constexpr std::size_t kReadCdCdbBytes = 11;

// --- Countdowns and timer intervals --------------------------------------------

constexpr std::uint16_t kCountdownAfterPacket = 100;
// Above this the busy check returns for another direct run instead of arming
// the timer.
constexpr std::uint16_t kDirectRunsAbove = 98;
// From here down the timer runs at the slow interval.
constexpr std::uint16_t kSlowTimerFrom = 85;
constexpr ULONG kFastTimerUs = 12'500;
constexpr ULONG kSlowTimerUs = 125'000;
constexpr ULONG kDirectRunPauseUs = 50;
constexpr ULONG kGiveUpPauseUs = 1'000;
constexpr std::uint16_t kCountdownAfterWrittenBlock = 90;
constexpr std::uint16_t kCountdownAfterReadBlock = 40;

// --- Waits -------------------------------------------------------------------------

constexpr std::uint8_t kBusyCheckPolls = 10;
constexpr std::uint8_t kPhaseWaitPolls = 20;
constexpr std::uint8_t kReadyPolls = 80;
constexpr std::uint8_t kPacketRequestPolls = 8;
constexpr std::uint8_t kBlockRequestPolls = 80;
constexpr std::uint8_t kDrainSettlePolls = 10;
// A mask/value pair no phase status matches: only the early ends finish it.
constexpr std::uint16_t kDataOrCompletionPhase = condition(phase::bsy, 0x7F);
constexpr int kReadAttemptsPerBlock = 3;

// Reads of the raw alternate status while waiting for the interrupt bit.
constexpr std::uint16_t kIntrqPolls = 34464;
// Bit 1 of the alternate status as the adapter shows it: the drive's INTRQ.
constexpr std::uint8_t kIntrqBit = 0x02;
// A drained drive is quiet once BSY, DRQ and ERR are clear. The adapter's
// copy of INTRQ (bit 1) is no part of it: the drive raises INTRQ when it ends
// the command and holds it until the Status register is read, which the drain
// never does, so a drive that went quiet would never look it.
constexpr std::uint8_t kQuietMask = ata_status::bsy | ata_status::drq | ata_status::err;
constexpr std::uint16_t kDrainWordLimit = 2352;
constexpr std::uint8_t kReasonBits = phase::io | phase::cod;
constexpr std::uint8_t kReasonDataOut = phase::cod;  // 1: CoD without IO
constexpr std::uint8_t kReasonDataIn = phase::io;    // 2: IO without CoD

constexpr std::uint16_t kWordBytes = 2;
constexpr std::uint16_t kScratchWords = kTransferBufferBytes / kWordBytes;

// --- Small steps -------------------------------------------------------------------

void set_status(PSCSI_REQUEST_BLOCK srb, UCHAR scsi_status, UCHAR srb_status) {
  srb->ScsiStatus = scsi_status;
  srb->SrbStatus = srb_status;
}

// Ends the transfer in progress. The data phase gives up its claim on the
// request first, so a timer call armed earlier (before a bus reset, for a
// request long gone) finds nothing to do whenever it comes.
void finish(PVOID extension, UCHAR scsi_status, UCHAR srb_status) {
  adapter.timer_active = 0;
  set_status(adapter.current_srb, scsi_status, srb_status);
  complete_request(extension, adapter.current_srb);
}

void finish_busy(PVOID extension) { finish(extension, SCSISTAT_BUSY, SRB_STATUS_BUSY); }
void finish_error(PVOID extension) { finish(extension, SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR); }
void finish_good(PVOID extension) { finish(extension, SCSISTAT_GOOD, SRB_STATUS_SUCCESS); }

void accumulate_status() { adapter.status_accumulator |= read_task_register(adapter.reg_status); }

std::uint8_t read_alternate_status() { return read_task_register(adapter.reg_device_control); }

std::uint16_t read_byte_count() {
  const std::uint16_t high = read_task_register(adapter.reg_byte_count_high);
  const std::uint16_t low = read_task_register(adapter.reg_byte_count_low);
  return static_cast<std::uint16_t>(high << 8 | low);
}

std::uint32_t cdb_be24(const UCHAR* cdb, std::size_t at) {
  return std::uint32_t{cdb[at]} << 16 | std::uint32_t{cdb[at + 1]} << 8 | cdb[at + 2];
}

// --- The caller's buffer, piece by piece ----------------------------------------------

// Where a data phase stands in the caller's buffer. The buffer is reached only
// through the port layer's physical addresses and the VMM mapping, one
// physically contiguous piece at a time.
struct BufferCursor {
  PVOID extension;
  PSCSI_REQUEST_BLOCK srb;
  std::uint32_t offset = 0;    // next byte of DataBuffer
  std::uint32_t expected = 0;  // bytes of DataBuffer not yet moved
  bool overrun = false;        // the drive moved more than the buffer holds, or a piece was unreachable
};

struct Piece {
  std::uint8_t* linear;
  std::uint32_t length;
};

// The mapped piece at the cursor; length 0 when the platform cannot map it.
Piece piece_at(const BufferCursor& at) {
  auto* virtual_address = static_cast<std::uint8_t*>(at.srb->DataBuffer) + at.offset;
  ULONG length = 0;
  const SCSI_PHYSICAL_ADDRESS physical = ScsiPortGetPhysicalAddress(at.extension, at.srb, virtual_address, &length);
  if (length == 0) return {nullptr, 0};
  auto* linear = static_cast<std::uint8_t*>(map_phys_to_linear(physical.LowPart, length));
  if (linear == nullptr) return {nullptr, 0};
  return {linear, length};
}

enum class Direction : std::uint8_t { in, out };

// One word through a scratch word, for a byte pair the buffer does not hold
// side by side: the last byte of a piece with the first byte of the next, or
// the odd last byte of what the block moves. A byte that has no place in the
// buffer is dropped on the way in and sent as 00h on the way out. Returns the
// bytes of the buffer the word covered (1 or 2).
std::uint32_t move_split_word(Direction direction, std::uint8_t* first, bool pair_in_block, BufferCursor& at) {
  std::uint8_t scratch[kWordBytes] = {};
  if (direction == Direction::out) scratch[0] = *first;
  ++at.offset;
  --at.expected;

  std::uint8_t* second = nullptr;
  if (pair_in_block) {
    const Piece next = piece_at(at);
    if (next.length == 0) {
      at.overrun = true;
      at.expected = 0;
    } else {
      second = next.linear;
      if (direction == Direction::out) scratch[1] = *second;
      ++at.offset;
      --at.expected;
    }
  }

  if (direction == Direction::in) {
    read_data_block(1, adapter.reg_data, scratch);
    *first = scratch[0];
    if (second != nullptr) *second = scratch[1];
  } else {
    write_data_block(1, adapter.reg_data, scratch);
  }
  return second != nullptr ? 2 : 1;
}

// Words of a block that have no place in the caller's buffer: read into
// transfer_buffer and dropped, or sent as zeros, so that the drive leaves its
// data phase instead of hanging in it.
void move_excess_words(Direction direction, std::uint32_t words) {
  if (direction == Direction::out) adapter.transfer_buffer.fill(0);
  while (words != 0) {
    const auto chunk = static_cast<std::uint16_t>(std::min<std::uint32_t>(words, kScratchWords));
    if (direction == Direction::in) {
      read_data_block(chunk, adapter.reg_data, adapter.transfer_buffer.data());
    } else {
      write_data_block(chunk, adapter.reg_data, adapter.transfer_buffer.data());
    }
    words -= chunk;
  }
}

// Moves one DRQ block of n bytes (as the byte-count registers named it)
// between the data register and the caller's buffer. Never touches more than
// the buffer's remaining bytes: what the drive offers or asks for beyond them
// still crosses the wire, so the drive finishes its phase, but marks the
// cursor overrun.
void move_block(Direction direction, std::uint16_t n, BufferCursor& at) {
  std::uint32_t words_left = (std::uint32_t{n} + 1) / kWordBytes;
  std::uint32_t to_move = std::min<std::uint32_t>(n, at.expected);
  if (to_move < n) at.overrun = true;

  while (to_move != 0) {
    const Piece piece = piece_at(at);
    if (piece.length == 0) {
      // Nothing more can be placed: the request ends as failed.
      at.overrun = true;
      at.expected = 0;
      break;
    }
    const std::uint32_t take = std::min(piece.length, to_move);
    const auto whole = static_cast<std::uint16_t>(take / kWordBytes);
    if (whole != 0) {
      if (direction == Direction::in) {
        read_data_block(whole, adapter.reg_data, piece.linear);
      } else {
        write_data_block(whole, adapter.reg_data, piece.linear);
      }
      const std::uint32_t bytes = std::uint32_t{whole} * kWordBytes;
      at.offset += bytes;
      at.expected -= bytes;
      to_move -= bytes;
      words_left -= whole;
    }
    if (take % kWordBytes != 0) {
      const bool pair_in_block = to_move > 1;
      const std::uint32_t covered =
          move_split_word(direction, piece.linear + std::uint32_t{whole} * kWordBytes, pair_in_block, at);
      to_move = at.expected == 0 ? 0 : to_move - covered;
      --words_left;
    }
  }
  move_excess_words(direction, words_left);
}

// --- Data-phase start ----------------------------------------------------------------

enum class Start : std::uint8_t { go_on, come_back, ended };

// The shared first part of both data-phase routines: waits out a busy drive
// (directly twice, then through timer calls), then looks for the data or
// completion phase and for an error.
Start data_phase_start(PVOID extension, PHW_TIMER routine) {
  if (!wait_status(condition(phase::bsy, 0), limit(exit_mode::never, kBusyCheckPolls)) &&
      adapter.timer_countdown != 0) {
    --adapter.timer_countdown;
    if (adapter.timer_countdown > kDirectRunsAbove) {
      ScsiPortStallExecution(kDirectRunPauseUs);
      return Start::come_back;
    }
    const ULONG interval = adapter.timer_countdown > kSlowTimerFrom ? kFastTimerUs : kSlowTimerUs;
    request_timer_call(extension, routine, interval);
    return Start::come_back;
  }
  if (!wait_status(kDataOrCompletionPhase, limit(exit_mode::at_once, kPhaseWaitPolls))) {
    finish_busy(extension);
    return Start::ended;
  }
  if (read_alternate_status() & ata_status::err) {
    finish_error(extension);
    return Start::ended;
  }
  return Start::go_on;
}

BufferCursor cursor_for(PVOID extension) {
  PSCSI_REQUEST_BLOCK srb = adapter.current_srb;
  return BufferCursor{extension, srb, 0, srb->DataTransferLength, false};
}

// --- Reading -------------------------------------------------------------------------

enum class Attempt : std::uint8_t { moved, failed, drive_error, drive_done };

// One block as the drive's interrupt bit announces it. The drive interrupts
// for its completion as well as for each block: only DRQ makes it a block.
Attempt read_block_on_interrupt(BufferCursor& at) {
  adapter.intrq_poll_count = kIntrqPolls;
  for (;;) {
    const std::uint8_t alt = read_alternate_status();
    --adapter.intrq_poll_count;
    if (alt & ata_status::err) return Attempt::drive_error;
    if ((alt & kIntrqBit) || adapter.intrq_poll_count == 0) break;
  }
  const std::uint8_t status = read_task_register(adapter.reg_status);
  adapter.status_accumulator |= status;
  if (adapter.intrq_poll_count == 0) return Attempt::failed;
  if (!(status & ata_status::drq)) {
    if (status & ata_status::bsy) return Attempt::failed;
    return (status & ata_status::err) ? Attempt::drive_error : Attempt::drive_done;
  }
  const std::uint16_t n = read_byte_count();
  // A block of no bytes moves nothing; taking it as a block would loop for ever.
  if (n == 0) return Attempt::failed;
  move_block(Direction::in, n, at);
  adapter.timer_countdown = kCountdownAfterReadBlock;
  return Attempt::moved;
}

// One block as DRQ announces it.
Attempt read_block_on_drq(BufferCursor& at) {
  const bool asked = static_cast<bool>(
      wait_status(condition(phase::bsy | phase::drq, phase::drq), limit(exit_mode::never, kBlockRequestPolls)));
  accumulate_status();
  if (!asked) return Attempt::failed;
  const std::uint16_t n = read_byte_count();
  if (n == 0) return Attempt::failed;
  move_block(Direction::in, n, at);
  adapter.timer_countdown = kCountdownAfterReadBlock;
  return Attempt::moved;
}

bool irq_mode() { return adapter.device_irq_enabled == 1; }

// drive_ended: the drive showed its completion before the buffer was full.
enum class Loop : std::uint8_t { all_read, block_lost, drive_ended, drive_error };

Loop read_blocks(BufferCursor& at) {
  while (at.expected != 0) {
    int failures = 0;
    for (;;) {
      const Attempt attempt = irq_mode() ? read_block_on_interrupt(at) : read_block_on_drq(at);
      if (attempt == Attempt::drive_error) return Loop::drive_error;
      if (attempt == Attempt::moved) break;
      // The drive ended the command short of the buffer: no later attempt
      // can bring the missing bytes.
      if (attempt == Attempt::drive_done) return Loop::drive_ended;
      if (++failures == kReadAttemptsPerBlock) return Loop::block_lost;
    }
  }
  return Loop::all_read;
}

void wait_for_interrupt_bit() {
  adapter.intrq_poll_count = kIntrqPolls;
  while (!(read_alternate_status() & kIntrqBit) && --adapter.intrq_poll_count != 0) {
  }
  accumulate_status();
}

bool drive_offers_more() {
  wait_status(condition(phase::bsy | phase::drq, 0), limit(exit_mode::second_half, kDrainSettlePolls));
  const std::uint8_t alt = read_alternate_status();
  if (alt & ata_status::bsy) return false;
  if (alt & ata_status::drq) return true;
  const std::uint8_t reason = read_task_register(adapter.reg_interrupt_reason) & kReasonBits;
  return reason == kReasonDataOut || reason == kReasonDataIn;
}

// Throws away what the drive still offers, a word at a time (all into the
// first word of transfer_buffer), until it goes quiet or the word limit runs
// out.
void drain_to_quiet() {
  for (std::uint16_t words = 0; words < kDrainWordLimit; ++words) {
    read_data_block(1, adapter.reg_data, adapter.transfer_buffer.data());
    if ((read_alternate_status() & kQuietMask) == 0) return;
  }
}

}  // namespace

void read_data_phase(PVOID DeviceExtension) {
  if (adapter.timer_active == 0) return;
  if (data_phase_start(DeviceExtension, &read_data_phase) != Start::go_on) return;

  BufferCursor at = cursor_for(DeviceExtension);
  const Loop loop = read_blocks(at);
  if (loop == Loop::drive_error) {
    finish_error(DeviceExtension);
    return;
  }

  // A drive that has shown its completion has no interrupt left to wait for
  // and nothing to drain.
  if (irq_mode() && loop != Loop::drive_ended) {
    wait_for_interrupt_bit();
    // Data the drive still holds once every block the buffer takes has been
    // read did not fit: the read failed whatever size the drive's blocks were.
    if (drive_offers_more()) {
      drain_to_quiet();
      if (loop == Loop::all_read) at.overrun = true;
    }
  }

  if (loop == Loop::block_lost || loop == Loop::drive_ended) {
    if (irq_mode()) accumulate_status();
    ScsiPortStallExecution(kGiveUpPauseUs);
    finish_busy(DeviceExtension);
    accumulate_status();
    return;
  }
  if (at.overrun) {
    // More data than the caller's buffer holds: what fitted is there, the
    // rest was dropped; that is an error of the command, not a busy drive
    // whose retry could end differently.
    accumulate_status();
    finish_error(DeviceExtension);
    return;
  }
  if (irq_mode()) accumulate_status();
  finish_good(DeviceExtension);
  accumulate_status();
}

// --- Writing -------------------------------------------------------------------------

void write_data_phase(PVOID DeviceExtension) {
  if (adapter.timer_active == 0) return;
  if (data_phase_start(DeviceExtension, &write_data_phase) != Start::go_on) return;

  BufferCursor at = cursor_for(DeviceExtension);
  adapter.timer_countdown = kCountdownAfterWrittenBlock;
  while (at.expected != 0) {
    --adapter.timer_countdown;
    const bool asked = static_cast<bool>(wait_status(condition(phase::bsy | phase::drq | phase::io | phase::cod, phase::drq),
                                                     limit(exit_mode::never, kBlockRequestPolls)));
    accumulate_status();
    // A request for no bytes is no request: treated like a wait that ran out.
    const std::uint16_t n = asked ? read_byte_count() : 0;
    if (n != 0) {
      move_block(Direction::out, n, at);
      adapter.timer_countdown = kCountdownAfterWrittenBlock;
      continue;
    }
    if (adapter.timer_countdown == 0) {
      ScsiPortStallExecution(kGiveUpPauseUs);
      finish_busy(DeviceExtension);
      return;
    }
  }

  wait_status(condition(phase::bsy, 0), limit(exit_mode::never, kReadyPolls));
  // A drive that asked for more than the caller gave got zeros for the rest;
  // the write cannot count as done.
  if ((read_alternate_status() & ata_status::err) || at.overrun) {
    finish_error(DeviceExtension);
    return;
  }
  finish_good(DeviceExtension);
  accumulate_status();
}

// --- Issuing the packet -----------------------------------------------------------

namespace {

// Loads the byte count, sends PACKET and the 12 bytes of packet_buffer. False
// when the drive is not ready for a command or never asks for the packet.
bool send_packet(std::uint16_t byte_count) {
  if (!wait_status(condition(phase::bsy | phase::drq, 0), limit(exit_mode::never, kReadyPolls))) return false;
  write_task_register(adapter.reg_byte_count_low, static_cast<std::uint8_t>(byte_count));
  write_task_register(adapter.reg_byte_count_high, static_cast<std::uint8_t>(byte_count >> 8));
  write_task_register(adapter.reg_status, atapi::packet_command);
  if (!wait_status(condition(phase::bsy | phase::drq | phase::io | phase::cod, phase::drq | phase::cod),
                   limit(exit_mode::second_half, kPacketRequestPolls))) {
    return false;
  }
  write_data_block(atapi::packet_words, adapter.reg_data, adapter.packet_buffer.data());
  return true;
}

// Hands the request to its data-phase routine: direct runs while the drive is
// busy at first, then the routine's own timer calls.
void run_data_phase(PVOID extension, PHW_TIMER routine) {
  adapter.timer_countdown = kCountdownAfterPacket;
  adapter.timer_active = 1;
  for (;;) {
    const std::uint16_t before = adapter.timer_countdown;
    routine(extension);
    const bool lowered_by_one = adapter.timer_countdown + 1 == before;
    if (!lowered_by_one || adapter.timer_countdown <= kDirectRunsAbove) break;
  }
}

bool issue_transfer(PVOID extension, std::uint16_t byte_count, PHW_TIMER routine) {
  if (!send_packet(byte_count)) return false;
  run_data_phase(extension, routine);
  return true;
}

void prepare(PSCSI_REQUEST_BLOCK srb) {
  adapter.current_srb = srb;
  clear_buffers();
}

}  // namespace

bool start_read(PSCSI_REQUEST_BLOCK Srb, PVOID DeviceExtension) {
  prepare(Srb);
  auto& packet = adapter.packet_buffer;
  // READ(12): the caller's DPO, FUA and RelAdr bits stay behind.
  packet[0] = kRead12;
  std::copy_n(Srb->Cdb + 2, 4, packet.begin() + 2);  // logical block address
  packet[6] = Srb->Cdb[6];
  packet[8] = Srb->Cdb[7];  // transfer length
  packet[9] = Srb->Cdb[8];
  return issue_transfer(DeviceExtension, kAnyByteCount, &read_data_phase);
}

bool start_write(PSCSI_REQUEST_BLOCK Srb, PVOID DeviceExtension) {
  prepare(Srb);
  std::copy_n(Srb->Cdb, kWriteCdbBytes, adapter.packet_buffer.begin());
  return issue_transfer(DeviceExtension, kAnyByteCount, &write_data_phase);
}

void start_read_cd(PSCSI_REQUEST_BLOCK Srb, PVOID DeviceExtension) {
  prepare(Srb);
  std::copy_n(Srb->Cdb, kReadCdCdbBytes, adapter.packet_buffer.begin());
  // One block per DRQ: the byte count is the block size.
  const std::uint32_t blocks = cdb_be24(Srb->Cdb, 6);
  const auto block_size = static_cast<std::uint16_t>(blocks == 0 ? 0 : Srb->DataTransferLength / blocks);
  if (issue_transfer(DeviceExtension, block_size, &read_data_phase)) return;
  set_status(Srb, SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR);
  complete_request(DeviceExtension, Srb);
}

}  // namespace ksparide
