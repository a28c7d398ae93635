#include "driver/atapi/packet_engine.h"

#include "driver/transport/transport.h"

namespace ksparide {
namespace {

// Raw status bits that do not survive the fold: DF (bit 5) and bit 1.
constexpr std::uint8_t kKeptStatusBits = 0xDD;
// XOR that moves ERR from bit 0 up to bit 5.
constexpr std::uint8_t kMoveErr = 0x21;
constexpr std::uint8_t kReasonBits = phase::io | phase::cod;

// A status phase (IO and CoD, no DRQ, not busy) or a data phase (DRQ, CoD
// clear, not busy): the drive has moved on, whatever the caller waited for.
constexpr bool reached_data_or_status_phase(std::uint8_t st) {
  constexpr std::uint8_t status_mask = phase::bsy | phase::drq | phase::io | phase::cod;
  constexpr std::uint8_t data_mask = phase::bsy | phase::drq | phase::cod;
  return (st & status_mask) == (phase::io | phase::cod) || (st & data_mask) == phase::drq;
}

void poll_stall() { ScsiPortStallExecution(kPollStallUs); }

// Reads the raw status register and keeps what it showed.
void accumulate_raw_status() { adapter.status_accumulator |= read_task_register(adapter.reg_status); }

// Every failure acknowledges the drive with a status read before it leaves
// its code, so a pending interrupt does not hang over the next command.
bool fail_with(std::uint8_t code) {
  read_phase_status(adapter.reg_status);
  adapter.packet_fail_code = code;
  return false;
}

// Fails with the code the drive's state implies: a drive error when the
// acknowledging status read shows ERR, otherwise no valid response.
bool fail_by_err() {
  const std::uint8_t st = read_phase_status(adapter.reg_status);
  adapter.packet_fail_code = (st & phase::err) ? fail_code::drive_error : fail_code::no_response;
  return false;
}

// How many not-busy waits the engine grants a drive that took the packet.
struct BusyRounds {
  std::uint16_t rounds;
  bool extra_stall;
};

constexpr BusyRounds busy_rounds_for(std::uint8_t command_class) {
  switch (command_class) {
    case 2:
      return {200, false};
    case 3:
      return {100, true};
    default:
      return {2, false};
  }
}

bool wait_until_not_busy_after_packet() {
  const BusyRounds plan = busy_rounds_for(adapter.command_class);
  for (std::uint16_t round = 0; round < plan.rounds; ++round) {
    if (wait_status(condition(phase::bsy, 0), limit(exit_mode::never, 80))) return true;
    if (plan.extra_stall) poll_stall();
  }
  return false;
}

// The end-of-command check: neither busy nor in error.
WaitResult check_command_end() {
  return wait_status(condition(phase::bsy | phase::err, 0), limit(exit_mode::second_half, 1));
}

// A condition no phase status satisfies: the wait only watches for the drive
// reaching its data or status phase.
constexpr std::uint16_t kNeverMet = condition(phase::bsy, 0x7F);

std::uint16_t read_byte_count() {
  const std::uint16_t high = read_task_register(adapter.reg_byte_count_high);
  const std::uint16_t low = read_task_register(adapter.reg_byte_count_low);
  return static_cast<std::uint16_t>(high << 8 | low);
}

}  // namespace

void clear_buffers() {
  adapter.packet_buffer.fill(0);
  adapter.transfer_buffer.fill(0);
}

std::uint8_t read_phase_status(std::uint16_t selector) {
  std::uint8_t v = read_task_register(selector);
  adapter.status_accumulator |= v;
  v &= kKeptStatusBits;
  if (v & ata_status::err) v ^= kMoveErr;
  return v | (read_task_register(adapter.reg_interrupt_reason) & kReasonBits);
}

WaitResult wait_status(std::uint16_t condition_word, std::uint16_t limit_word) {
  const auto mask = static_cast<std::uint8_t>(condition_word >> 8);
  const auto expected = static_cast<std::uint8_t>(condition_word);
  const auto mode = static_cast<std::uint8_t>(limit_word >> 8);
  // A 16-bit down-counter: a count of 0 wraps and runs for 65536 polls.
  auto left = static_cast<std::uint16_t>(limit_word & 0xFF);

  std::uint8_t st = read_phase_status(adapter.reg_device_control);
  while (st & phase::bsy) {
    poll_stall();
    if (--left == 0) return {WaitEnd::time_out, st};
    st = read_phase_status(adapter.reg_device_control);
  }

  const std::uint16_t half = left / 2;
  for (;;) {
    st = read_phase_status(adapter.reg_device_control);
    if ((st & mask) == expected) return {WaitEnd::met, st};
    const bool may_exit_early = mode != exit_mode::never && (mode >= 0x80 || left <= half);
    if (may_exit_early && reached_data_or_status_phase(st)) return {WaitEnd::early_exit, st};
    poll_stall();
    if (--left == 0) return {WaitEnd::time_out, st};
  }
}

bool issue_packet() {
  adapter.packet_stage = stage::start;
  const bool after_discovery = adapter.probe_state == probe::done;

  // While discovery probes, a drive that is still settling gets the packet anyway.
  if (adapter.probe_state != probe::probing) {
    adapter.packet_stage = stage::ready_wait;
    const WaitResult ready = wait_status(condition(phase::bsy | phase::drq, 0), limit(exit_mode::at_once, 20));
    if (ready.timed_out() && ready.busy()) {
      adapter.packet_stage = stage::busy_before_packet;
      return fail_by_err();
    }
  }

  write_task_register(adapter.reg_byte_count_low, static_cast<std::uint8_t>(adapter.packet_byte_count));
  write_task_register(adapter.reg_byte_count_high, static_cast<std::uint8_t>(adapter.packet_byte_count >> 8));
  write_task_register(adapter.reg_status, atapi::packet_command);

  adapter.packet_stage = stage::packet_request;
  const WaitResult request =
      wait_status(condition(phase::bsy | phase::drq | phase::io | phase::cod, phase::drq | phase::cod),
                  limit(exit_mode::second_half, 8));
  if (request.early() && after_discovery) return fail_with(fail_code::drive_error);
  if (request.timed_out() && (request.busy() || after_discovery)) return fail_by_err();

  write_data_block(atapi::packet_words, adapter.reg_data, adapter.packet_buffer.data());

  adapter.packet_stage = stage::packet_taken;
  if (!wait_until_not_busy_after_packet()) return fail_by_err();

  adapter.packet_stage = stage::phase_settle;
  if (wait_status(kNeverMet, limit(exit_mode::at_once, 5)).timed_out()) accumulate_raw_status();

  adapter.packet_stage = stage::first_end_check;
  const WaitResult first = check_command_end();
  if (first.met()) return true;
  if (!first.busy()) return fail_with(fail_code::drive_error);

  adapter.packet_stage = stage::long_busy_wait;
  const WaitResult settle = wait_status(kNeverMet, limit(exit_mode::at_once, 80));
  if (settle.timed_out()) {
    if (settle.busy()) return fail_by_err();
    accumulate_raw_status();
  }

  adapter.packet_stage = stage::final_end_check;
  const WaitResult last = check_command_end();
  if (last.met()) return true;
  if (last.busy()) return fail_by_err();
  return fail_with(fail_code::drive_error);
}

namespace {

// Takes one try from the call's budget; false once it is spent. A spent
// budget stays spent for the rest of the call.
bool spend_count_retry() {
  if (adapter.count_retries != 0) --adapter.count_retries;
  return adapter.count_retries != 0;
}

enum class BlockOutcome : std::uint8_t {
  go_to_end,  // a block was stored, or the drive never named a count
  finished,   // the drive stopped naming counts after some data
  failed,
};

// Reads the byte count until it is usable and moves that block into
// transfer_buffer at offset stored.
BlockOutcome read_one_block(std::uint16_t& stored) {
  for (;;) {
    const std::uint16_t n = read_byte_count();
    if (n == 0) {
      poll_stall();
      if (spend_count_retry()) continue;
      if (stored == 0) return BlockOutcome::go_to_end;
      adapter.packet_stage = stage::zero_counts_after_data;
      return BlockOutcome::finished;
    }
    if (n > kTransferBufferBytes) {
      if (spend_count_retry()) continue;
      adapter.packet_stage = stage::count_too_large;
      fail_with(fail_code::no_response);
      return BlockOutcome::failed;
    }

    // An odd count moves one extra byte, so the bound is checked against the
    // whole words that will be stored, not against n.
    const auto words = static_cast<std::uint16_t>((n + 1) / 2);
    const auto block_bytes = static_cast<std::uint16_t>(words * 2);
    if (stored + block_bytes > static_cast<int>(kTransferBufferBytes)) {
      adapter.packet_stage = stage::buffer_full;
      fail_with(fail_code::no_response);
      return BlockOutcome::failed;
    }
    adapter.pre_data_status = read_phase_status(adapter.reg_status);
    read_data_block(words, adapter.reg_data, adapter.transfer_buffer.data() + stored);
    stored = static_cast<std::uint16_t>(stored + block_bytes);
    if (adapter.pre_data_status & phase::err) {
      adapter.packet_stage = stage::error_before_block;
      fail_with(fail_code::no_response);
      return BlockOutcome::failed;
    }
    return BlockOutcome::go_to_end;
  }
}

// Waits for the drive to finish the block: false (code set) when it ends
// with an error or never settles.
bool wait_block_end() {
  const WaitResult end = check_command_end();
  if (end.met()) return true;
  if (end.error() && !end.busy()) {
    adapter.packet_stage = stage::ended_with_error;
    return fail_with(fail_code::drive_error);
  }
  const WaitResult late = wait_status(kNeverMet, limit(exit_mode::at_once, 40));
  if (late.timed_out()) {
    adapter.packet_stage = stage::end_timed_out;
    return fail_with(fail_code::no_response);
  }
  if (late.error()) {
    adapter.packet_stage = stage::end_error_late;
    return fail_with(fail_code::drive_error);
  }
  return true;
}

bool succeed_data_phase() {
  read_phase_status(adapter.reg_status);
  return true;
}

}  // namespace

bool read_packet_data() {
  adapter.packet_stage = stage::start;
  adapter.count_retries = kCountRetries;
  std::uint16_t stored = 0;

  for (;;) {
    const WaitResult ready = wait_status(condition(phase::bsy, 0), limit(exit_mode::second_half, 8));
    adapter.packet_stage = stage::data_wait;
    if (!ready.met()) {
      if (ready.busy()) return fail_with(fail_code::no_response);
      if (!ready.data_request()) return fail_with(fail_code::drive_error);
    }

    switch (read_one_block(stored)) {
      case BlockOutcome::failed:
        return false;
      case BlockOutcome::finished:
        return succeed_data_phase();
      case BlockOutcome::go_to_end:
        break;
    }
    if (!wait_block_end()) return false;

    // The raw alternate status tells whether the drive has another block.
    const std::uint8_t alt = read_task_register(adapter.reg_device_control);
    if ((alt & (ata_status::bsy | ata_status::drq)) == 0) return succeed_data_phase();
    // A drive that still offers data after naming no usable count for the
    // whole budget would keep us here for ever.
    if (adapter.count_retries == 0) {
      adapter.packet_stage = stage::retries_spent;
      return fail_with(fail_code::no_response);
    }
  }
}

}  // namespace ksparide
