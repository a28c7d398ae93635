// The ATAPI packet-command engine: status polling, the issue of a 12-byte
// command packet and the data-in phase into transfer_buffer. Everything is
// polled; a poll is one phase-status read followed by a 125 us stall.
#pragma once

#include <cstdint>

#include "driver/frame/adapter_state.h"
#include "driver/interface/miniport.h"

namespace ksparide {

// Bits of the phase status: the ATA status byte with ERR moved up to bit 5
// and the interrupt-reason bits IO and CoD in bits 1 and 0.
namespace phase {
constexpr std::uint8_t bsy = 0x80;
constexpr std::uint8_t drdy = 0x40;
constexpr std::uint8_t err = 0x20;
constexpr std::uint8_t dsc = 0x10;
constexpr std::uint8_t drq = 0x08;
constexpr std::uint8_t corr = 0x04;
constexpr std::uint8_t io = 0x02;
constexpr std::uint8_t cod = 0x01;
}  // namespace phase

// Raw ATA status bits the engine and its callers look at directly.
namespace ata_status {
constexpr std::uint8_t bsy = 0x80;
constexpr std::uint8_t drq = 0x08;
constexpr std::uint8_t err = 0x01;  // CHECK on a packet device
}  // namespace ata_status

namespace atapi {
constexpr std::uint8_t packet_command = 0xA0;
constexpr std::uint8_t soft_reset_command = 0x08;
constexpr std::uint8_t device_control_irq_on = 0x08;   // nIEN clear
constexpr std::uint8_t device_control_irq_off = 0x0A;  // nIEN set
constexpr std::uint8_t drive_select_base = 0xA0;
constexpr std::uint16_t packet_words = kPacketBytes / 2;
}  // namespace atapi

// The stall between two polls, in microseconds.
constexpr ULONG kPollStallUs = 125;

// Early-exit modes of the limit word's high byte.
namespace exit_mode {
constexpr std::uint8_t never = 0x00;
constexpr std::uint8_t second_half = 0x7F;  // any value 01h..7Fh behaves alike
constexpr std::uint8_t at_once = 0xFF;      // any value 80h..FFh behaves alike
}  // namespace exit_mode

// Condition word: mask in the high byte, expected phase status in the low byte.
constexpr std::uint16_t condition(std::uint8_t mask, std::uint8_t expected) {
  return static_cast<std::uint16_t>(mask << 8 | expected);
}
// Limit word: early-exit mode in the high byte, poll count in the low byte
// (0 stands for 65536 polls).
constexpr std::uint16_t limit(std::uint8_t mode, std::uint8_t polls) {
  return static_cast<std::uint16_t>(mode << 8 | polls);
}

enum class WaitEnd : std::uint8_t {
  met,         // (phase status AND mask) = expected
  early_exit,  // the drive reached its data or status phase instead
  time_out,    // the poll budget ran out
};

struct WaitResult {
  WaitEnd end;
  std::uint8_t status;  // the last phase status read

  // 1 unless the wait timed out.
  constexpr explicit operator bool() const { return end != WaitEnd::time_out; }
  constexpr bool met() const { return end == WaitEnd::met; }
  constexpr bool early() const { return end == WaitEnd::early_exit; }
  constexpr bool timed_out() const { return end == WaitEnd::time_out; }
  constexpr bool busy() const { return (status & phase::bsy) != 0; }
  constexpr bool error() const { return (status & phase::err) != 0; }
  constexpr bool data_request() const { return (status & phase::drq) != 0; }
};

// Values of packet_fail_code.
namespace fail_code {
constexpr std::uint8_t drive_error = 0x00;  // the drive ended with ERR: CHECK CONDITION
constexpr std::uint8_t no_response = 0xFF;  // busy, time-out, protocol or size violation
}  // namespace fail_code

// probe_state while discovery probes, and afterwards.
namespace probe {
constexpr std::uint8_t probing = 0x01;
constexpr std::uint8_t done = 0xFF;
}  // namespace probe

// Stages of issue_packet and read_packet_data as left in packet_stage.
namespace stage {
constexpr std::uint16_t start = 0;
// issue_packet
constexpr std::uint16_t ready_wait = 1;
constexpr std::uint16_t busy_before_packet = 2;
constexpr std::uint16_t packet_request = 3;
constexpr std::uint16_t packet_taken = 4;  // packet sent; the drive may still be busy
constexpr std::uint16_t phase_settle = 5;
constexpr std::uint16_t first_end_check = 6;
constexpr std::uint16_t long_busy_wait = 7;
constexpr std::uint16_t final_end_check = 8;
// read_packet_data
constexpr std::uint16_t data_wait = 1;
constexpr std::uint16_t zero_counts_after_data = 2;
constexpr std::uint16_t count_too_large = 3;
constexpr std::uint16_t buffer_full = 5;
constexpr std::uint16_t error_before_block = 6;
constexpr std::uint16_t ended_with_error = 7;
constexpr std::uint16_t end_timed_out = 8;
constexpr std::uint16_t end_error_late = 9;
constexpr std::uint16_t retries_spent = 10;  // still offering data after a budget of zero counts
}  // namespace stage

// Budget of read_packet_data for zero or oversized byte counts, per call.
constexpr std::uint16_t kCountRetries = 100;

// Zeroes packet_buffer and transfer_buffer.
void clear_buffers();

// Folds the status read through selector (reg_device_control while waiting,
// reg_status to acknowledge) and the interrupt reason into the phase status.
std::uint8_t read_phase_status(std::uint16_t selector);

// Polls the alternate status until (phase status AND mask) = expected, the
// early-exit rule of the limit word fires, or the budget is spent. The budget
// is shared: polls spent while BSY stays set are gone for the condition.
WaitResult wait_status(std::uint16_t condition_word, std::uint16_t limit_word);

// Sends packet_buffer after the PACKET command. 1 when the drive took it and
// is neither busy nor in error; 0 with packet_fail_code set.
bool issue_packet();

// Reads the whole data-in phase into transfer_buffer (4096 bytes at most)
// and waits for the end of the command. 0 with packet_fail_code set.
bool read_packet_data();

// The LS-120 handler's packet step: waits for the drive, issues the packet
// and, with expect_data, reads the data-in phase. Sets CHECK CONDITION /
// SRB_STATUS_ERROR when the drive reported an error; otherwise a failure
// leaves the request's status alone (the handler presets BUSY/BUSY). On
// success the caller sets the good status itself.
bool ls120_run_packet(PSCSI_REQUEST_BLOCK Srb, bool expect_data);

}  // namespace ksparide
