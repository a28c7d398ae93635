#include "driver/ls120/ls120_transfer.h"

#include <algorithm>
#include <cstring>

#include "driver/atapi/packet_engine.h"
#include "driver/frame/adapter_state.h"
#include "driver/frame/miniport_entry.h"
#include "driver/ls120/ls120_commands.h"
#include "driver/transport/transport.h"

namespace ksparide {
namespace {

// The drive's byte-count limit is the request's length, low 16 bits. A drive
// refuses a limit of 0, so a request of a whole multiple of 64 KiB gets the
// largest even limit instead.
constexpr std::uint16_t kLargestByteCountLimit = 0xFFFE;
std::uint16_t byte_count_limit(ULONG length) {
  const auto low = static_cast<std::uint16_t>(length & 0xFFFF);
  return low == 0 && length != 0 ? kLargestByteCountLimit : low;
}

constexpr std::uint8_t kPolls = 0x50;
constexpr std::size_t kCdbBytes = 10;
constexpr std::uint16_t kWordBytes = 2;
constexpr std::uint32_t kDwordBytes = 4;

// --- Start step: the drive is free, the packet goes out ---------------------------

// Below this count the start step polls at the longer interval.
constexpr std::uint16_t kStartFastWhileFrom = 36;
constexpr ULONG kStartFastUs = 10'000;
constexpr ULONG kStartSlowUs = 15'000;

// --- Wait step: until the drive is ready for the data ----------------------------

constexpr std::uint16_t kWaitCountdown = 100;
// Above this count the wait step returns for another direct run.
constexpr std::uint16_t kWaitDirectAbove = 98;
constexpr std::uint16_t kWaitGiveUpAt = 47;
constexpr std::uint16_t kWaitFastWhileFrom = 86;
constexpr ULONG kDirectRunPauseUs = 50;
constexpr ULONG kFirstTimerFastUs = 40'000;  // once, with fast_transfer
constexpr ULONG kWaitFastUs = 10'000;
constexpr ULONG kWaitSlowUs = 50'000;
constexpr unsigned kFastReadyWaits = 5;
// A mask/value pair no phase status matches: only the early ends finish it.
constexpr std::uint16_t kDataOrCompletionPhase = condition(phase::bsy, 0x7F);

// --- Data step ---------------------------------------------------------------------

// The data step's countdown and where it polls in place, or once after a
// longer pause, before it falls back to plain timer calls.
struct DataPacing {
  std::uint16_t countdown;      // on entry and after each block
  std::uint16_t pause_at;       // fast: one timer call of kPauseUs here
  std::uint16_t in_place_from;  // fast: at this count and above, try again at once
};
constexpr DataPacing kReadPacing{40, 37, 34};
constexpr DataPacing kWritePacing{60, 57, 54};
constexpr ULONG kPauseUs = 20'000;
constexpr std::uint16_t kDataFastWhileFrom = 26;
constexpr ULONG kDataFastUs = 10'000;
constexpr ULONG kDataSlowUs = 15'000;
constexpr ULONG kGiveUpPauseUs = 1'000;

enum class Direction : std::uint8_t { in, out };

struct Chain {
  PHW_TIMER start;
  PHW_TIMER wait;
  PHW_TIMER data;
  Direction direction;
  const DataPacing* pacing;
};

bool fast() { return adapter.fast_transfer == 1; }

void finish(PVOID extension, UCHAR scsi_status, UCHAR srb_status) {
  PSCSI_REQUEST_BLOCK srb = adapter.current_srb;
  srb->ScsiStatus = scsi_status;
  srb->SrbStatus = srb_status;
  complete_request(extension, srb);
}

void finish_busy(PVOID extension) { finish(extension, SCSISTAT_BUSY, SRB_STATUS_BUSY); }

void accumulate_status() { adapter.status_accumulator |= read_task_register(adapter.reg_status); }

// --- The caller's buffer, a physical piece at a time ----------------------------------

// Copies count bytes between transfer_buffer at `staged` and the caller's
// buffer at data_cursor, each physically contiguous piece mapped on its own.
// Whole 32-bit words go with copy_dwords; a length that is no multiple of
// four has its last bytes copied singly rather than dropped. False when a
// piece cannot be reached.
bool copy_pieces(PVOID extension, Direction direction, std::uint8_t* staged, std::uint32_t count) {
  while (count != 0) {
    ULONG length = 0;
    const SCSI_PHYSICAL_ADDRESS physical =
        ScsiPortGetPhysicalAddress(extension, adapter.current_srb, adapter.data_cursor, &length);
    if (length == 0) return false;
    auto* linear = static_cast<std::uint8_t*>(map_phys_to_linear(physical.LowPart, length));
    if (linear == nullptr) return false;
    const std::uint32_t take = std::min<std::uint32_t>(count, length);
    const auto dwords = static_cast<std::uint16_t>(take / kDwordBytes);
    const std::uint32_t tail = take % kDwordBytes;
    const std::uint32_t whole = take - tail;
    if (direction == Direction::in) {
      copy_dwords(staged, linear, dwords);
      std::memcpy(linear + whole, staged + whole, tail);
    } else {
      copy_dwords(linear, staged, dwords);
      std::memcpy(staged + whole, linear + whole, tail);
    }
    adapter.data_cursor += take;
    staged += take;
    count -= take;
  }
  return true;
}

enum class Block : std::uint8_t { moved, overrun };

// Moves one DRQ block of n bytes through transfer_buffer. A drive block
// larger than the buffer is staged in buffer-sized pieces, so the buffer is
// never written past its end. Bytes beyond what the caller's buffer still
// holds are read and dropped, or sent as zeros, so that the drive leaves its
// data phase either way; the block then counts as an overrun.
Block move_block(PVOID extension, Direction direction, std::uint16_t n) {
  bool overrun = n > adapter.bytes_remaining;
  auto& staging = adapter.transfer_buffer;
  for (std::uint32_t left = n; left != 0;) {
    const std::uint32_t piece = std::min<std::uint32_t>(left, kTransferBufferBytes);
    const auto words = static_cast<std::uint16_t>((piece + 1) / kWordBytes);
    const std::uint32_t to_caller = std::min(piece, adapter.bytes_remaining);
    if (direction == Direction::in) {
      read_data_block(words, adapter.reg_data, staging.data());
      if (!copy_pieces(extension, direction, staging.data(), to_caller)) overrun = true;
    } else {
      staging.fill(0);
      if (!copy_pieces(extension, direction, staging.data(), to_caller)) overrun = true;
      write_data_block(words, adapter.reg_data, staging.data());
    }
    adapter.bytes_remaining -= to_caller;
    left -= piece;
  }
  return overrun ? Block::overrun : Block::moved;
}

// --- The steps ----------------------------------------------------------------------

void start_step(PVOID extension, const Chain& chain) {
  if (adapter.timer_active == 0) return;
  if (!wait_status(condition(phase::bsy | phase::drq, 0), limit(exit_mode::never, kPolls))) {
    if (--adapter.timer_countdown == 0) {
      finish_busy(extension);
      return;
    }
    const ULONG interval = adapter.timer_countdown >= kStartFastWhileFrom ? kStartFastUs : kStartSlowUs;
    request_timer_call(extension, chain.start, interval);
    return;
  }

  PSCSI_REQUEST_BLOCK srb = adapter.current_srb;
  clear_buffers();
  std::copy_n(srb->Cdb, kCdbBytes, adapter.packet_buffer.begin());
  adapter.packet_buffer[1] = 0;
  adapter.packet_byte_count = byte_count_limit(srb->DataTransferLength);
  write_task_register(adapter.reg_byte_count_low, static_cast<std::uint8_t>(adapter.packet_byte_count));
  write_task_register(adapter.reg_byte_count_high, static_cast<std::uint8_t>(adapter.packet_byte_count >> 8));
  write_task_register(adapter.reg_status, atapi::packet_command);
  if (!wait_status(condition(phase::bsy | phase::drq | phase::io | phase::cod, phase::drq | phase::cod),
                   limit(exit_mode::second_half, kPolls))) {
    finish_busy(extension);
    return;
  }
  write_data_block(atapi::packet_words, adapter.reg_data, adapter.packet_buffer.data());

  // A busy drive gets two direct runs of the wait step, the second of which
  // arms the first timer call; a ready drive is served inside the first.
  adapter.timer_countdown = kWaitCountdown;
  for (;;) {
    const std::uint16_t before = adapter.timer_countdown;
    chain.wait(extension);
    const bool lowered_by_one = adapter.timer_countdown + 1 == before;
    if (!lowered_by_one || adapter.timer_countdown <= kWaitDirectAbove) break;
  }
}

void wait_step(PVOID extension, const Chain& chain) {
  if (adapter.timer_active == 0) return;
  const auto not_busy = [] {
    return static_cast<bool>(wait_status(condition(phase::bsy, 0), limit(exit_mode::never, kPolls)));
  };
  if (fast() && adapter.timer_countdown == kWaitDirectAbove) {
    for (unsigned i = 0; i < kFastReadyWaits && !not_busy(); ++i) {
    }
  }
  if (!not_busy()) {
    --adapter.timer_countdown;
    if (adapter.timer_countdown > kWaitDirectAbove) {
      ScsiPortStallExecution(kDirectRunPauseUs);
      return;
    }
    if (adapter.timer_countdown == kWaitGiveUpAt) {
      finish(extension, SCSISTAT_BUSY, SRB_STATUS_COMMAND_TIMEOUT);
      return;
    }
    ULONG interval = adapter.timer_countdown >= kWaitFastWhileFrom ? kWaitFastUs : kWaitSlowUs;
    if (fast() && adapter.timer_countdown == kWaitDirectAbove) interval = kFirstTimerFastUs;
    request_timer_call(extension, chain.wait, interval);
    return;
  }
  if (!wait_status(kDataOrCompletionPhase, limit(exit_mode::at_once, kPolls))) {
    finish_busy(extension);
    return;
  }
  if (read_task_register(adapter.reg_device_control) & ata_status::err) {
    finish(extension, SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR);
    return;
  }
  adapter.data_cursor = static_cast<std::uint8_t*>(adapter.current_srb->DataBuffer);
  adapter.bytes_remaining = adapter.current_srb->DataTransferLength;
  adapter.timer_countdown = chain.pacing->countdown;
  chain.data(extension);
}

// No DRQ this time: give up, pause once, poll again in place or arm a timer
// call. False when the step should try again at once.
bool data_not_ready(PVOID extension, const Chain& chain, std::uint8_t phase_status) {
  accumulate_status();
  // A drive that ended the command with an error will offer no more data:
  // it has sense to report, which waiting out the count would lose.
  if ((phase_status & (phase::bsy | phase::drq | phase::err)) == phase::err) {
    finish(extension, SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR);
    return true;
  }
  const std::uint16_t count = adapter.timer_countdown;
  if (count == 0) {
    ScsiPortStallExecution(kGiveUpPauseUs);
    finish_busy(extension);
    return true;
  }
  if (fast() && count == chain.pacing->pause_at) {
    request_timer_call(extension, chain.data, kPauseUs);
    return true;
  }
  if (adapter.fast_transfer != 0 && count >= chain.pacing->in_place_from) return false;
  request_timer_call(extension, chain.data, count >= kDataFastWhileFrom ? kDataFastUs : kDataSlowUs);
  return true;
}

void data_step(PVOID extension, const Chain& chain) {
  if (adapter.timer_active == 0) return;
  bool overrun = false;
  while (adapter.bytes_remaining != 0) {
    --adapter.timer_countdown;
    const WaitResult asked =
        wait_status(condition(phase::bsy | phase::drq, phase::drq), limit(exit_mode::never, kPolls));
    std::uint16_t n = 0;
    if (asked) {
      accumulate_status();
      n = static_cast<std::uint16_t>(read_task_register(adapter.reg_byte_count_high) << 8 |
                                     read_task_register(adapter.reg_byte_count_low));
    }
    // A block of no bytes is no block: taking it as one would loop for ever.
    if (n == 0) {
      if (data_not_ready(extension, chain, asked.status)) return;
      continue;
    }
    if (move_block(extension, chain.direction, n) == Block::overrun) {
      // The drive moved more than the caller's buffer holds: what fitted is
      // there, the rest was dropped or zeros; the command did not do what
      // was asked.
      overrun = true;
      adapter.bytes_remaining = 0;
    }
    adapter.timer_countdown = chain.pacing->countdown;
  }
  if (overrun) {
    finish(extension, SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR);
  } else {
    finish(extension, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  }
  accumulate_status();
}

const Chain kReadChain{&ls120_read_start, &ls120_read_wait, &ls120_read_data, Direction::in, &kReadPacing};
const Chain kWriteChain{&ls120_write_start, &ls120_write_wait, &ls120_write_data, Direction::out, &kWritePacing};

Ls120Outcome hand_over(Ls120Request& request, PHW_TIMER start) {
  constexpr std::uint16_t kStartCountdown = 70;
  adapter.timer_active = 1;
  adapter.current_srb = request.Srb;
  adapter.timer_countdown = kStartCountdown;
  start(request.DeviceExtension);
  return Ls120Outcome::handed_over;
}

}  // namespace

void ls120_read_start(PVOID DeviceExtension) { start_step(DeviceExtension, kReadChain); }
void ls120_read_wait(PVOID DeviceExtension) { wait_step(DeviceExtension, kReadChain); }
void ls120_read_data(PVOID DeviceExtension) { data_step(DeviceExtension, kReadChain); }
void ls120_write_start(PVOID DeviceExtension) { start_step(DeviceExtension, kWriteChain); }
void ls120_write_wait(PVOID DeviceExtension) { wait_step(DeviceExtension, kWriteChain); }
void ls120_write_data(PVOID DeviceExtension) { data_step(DeviceExtension, kWriteChain); }

Ls120Outcome ls120_read10(Ls120Request& request) { return hand_over(request, &ls120_read_start); }
Ls120Outcome ls120_write10(Ls120Request& request) { return hand_over(request, &ls120_write_start); }

}  // namespace ksparide
