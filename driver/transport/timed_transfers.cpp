// Timed transfers: the counting-pattern test that calibration and the mode
// benchmark rest on, and the throughput measurement the configuration program
// asks for. Each pass is timed with channel 2 of the interval timer, gated by
// port 61h, so the measurement is independent of the processor's speed.
#include <algorithm>

#include "driver/interface/port_io.h"
#include "driver/transport/mode_detection.h"

namespace ksparide {
namespace {

constexpr std::uint32_t kSaturated16 = 0xFFFF;
constexpr std::uint32_t kBytesPerKilobyte = 1024;
// 1024 bytes per tick at 1 193 182 Hz is 1 221.8 kB/s; the pattern test gets
// there in two rounded steps, through bytes x 1024 / ticks and x 1165 / 1000.
constexpr std::uint64_t kPatternScaleNumerator = 1165;
constexpr std::uint64_t kPatternScaleDenominator = 1000;
// An 8 KiB pass: KiB/s = 8 x (timer rate / ticks).
constexpr std::uint32_t kThroughputTimerRate = 1193180;
constexpr std::uint32_t kThroughputPasses = 8;
constexpr std::uint16_t kThroughputBytes = 8192;
constexpr std::uint32_t kThroughputKiB = kThroughputBytes / 1024;
constexpr std::uint16_t kThroughputDwords = kThroughputBytes / 4;
constexpr std::uint8_t kNoRegisterBits = 0xF0;  // keeps the transfer type, drops A2..A0 and the block bits

std::uint16_t lpt_port(std::uint16_t offset) { return static_cast<std::uint16_t>(adapter.port_base + offset); }

std::uint16_t saturate16(std::uint32_t value) { return static_cast<std::uint16_t>(std::min(value, kSaturated16)); }

// Runs `transfer` with channel 2 counting down from FFFFh and returns the
// ticks it took. The speaker stays off: bit 1 of port 61h is cleared.
template <typename Transfer>
std::uint32_t timed_pass(Transfer&& transfer) {
  const auto gate_off =
      static_cast<std::uint8_t>(port_io::read8(pit::gate_port) & ~(pit::gate_bit | pit::speaker_bit));
  port_io::write8(pit::gate_port, gate_off);
  port_io::write8(pit::command, pit::load_channel2_mode0);
  port_io::write8(pit::counter2, pit::full_count & 0xFF);
  port_io::write8(pit::counter2, pit::full_count >> 8);
  port_io::write8(pit::gate_port, gate_off | pit::gate_bit);
  transfer();
  port_io::write8(pit::gate_port, gate_off);
  port_io::write8(pit::command, pit::latch_channel2);
  const std::uint8_t low = port_io::read8(pit::counter2);
  const std::uint8_t high = port_io::read8(pit::counter2);
  return pit::full_count - static_cast<std::uint16_t>(low | (high << 8));
}

// A pass longer than the 16-bit count (about 55 ms) wraps the counter and
// would read as a short one. In mode 0 channel 2's output, port 61h bit 5,
// goes high at the terminal count and stays high until the next load: a
// pass that shows it cannot be timed, and its rate is given as 0 rather than
// as a figure many times too high.
bool counter_wrapped() { return (port_io::read8(pit::gate_port) & pit::counter2_output_bit) != 0; }

std::uint32_t pattern_errors(std::uint16_t bytes) {
  std::uint32_t errors = 0;
  for (std::uint16_t i = 0; i < bytes; ++i) {
    if (adapter.test_buffer[i] != static_cast<std::uint8_t>(i)) ++errors;
  }
  return errors;
}

// The three write paths of the measurement. Adapter codes without register
// bits make the adapter swallow the data instead of passing it to the drive.
// The fast EPP modes leave the ECR in standard mode after every read, where
// an EPP write runs no cycle at all and the rate would be the ISA bus's; the
// pass switches it to EPP and back as the block write does.
void wide_epp_write_pass() {
  adapter_address_cycle(code::bidi_none);
  ecr_to_epp();
  timed_write_control(lpt_port(lpt::control), ctl::strobe);
  port_io::write_string32(lpt_port(lpt::epp_data), adapter.test_buffer.data(), kThroughputDwords);
  ecr_to_standard();
  adapter_address_cycle(code::idle);
}

// The ECR goes back to what it was, not to standard mode: standard EPP reads
// do not switch it, so on an ECP port they work only while it stays in EPP mode.
void byte_epp_write_pass() {
  adapter_address_cycle(code::bidi_data);
  const std::uint8_t ecr = ecr_to_epp();
  timed_write_control(lpt_port(lpt::control), ctl::strobe);
  port_io::write_string8(lpt_port(lpt::epp_data), adapter.test_buffer.data(), kThroughputBytes);
  port_io::write8(lpt_port(lpt::ecr), ecr);
  adapter_address_cycle(code::idle);
}

// STROBE stays asserted; each byte on the data lines is latched by an AUTOFD pulse.
void programmed_write_pass() {
  const std::uint16_t data = lpt_port(lpt::data);
  const std::uint16_t control = lpt_port(lpt::control);
  adapter_address_cycle(code::nibble_none);
  timed_write_control(control, ctl::strobe);
  for (std::uint16_t i = 0; i < kThroughputBytes; ++i) {
    timed_write_data(data, adapter.test_buffer[i]);
    timed_write_control(control, ctl::strobe_autofd);
    timed_write_control(control, ctl::strobe);
  }
  timed_write_control(control, ctl::idle);
  adapter_address_cycle(code::idle);
}

void write_pass() {
  constexpr auto kMode18 = static_cast<std::uint8_t>(TransferMode::epp);
  if (adapter.epp_block_transfer != 1) {
    programmed_write_pass();
  } else if (adapter.transfer_mode == kMode18) {
    byte_epp_write_pass();
  } else {
    wide_epp_write_pass();
  }
}

}  // namespace

std::uint64_t rounded_quotient(std::uint64_t dividend, std::uint64_t divisor) {
  const std::uint64_t quotient = dividend / divisor;
  const std::uint64_t remainder = dividend % divisor;
  // The half is taken with integer division; an exact quotient stays as it
  // is even when that half is 0 (a divisor of 1).
  return remainder != 0 && remainder >= divisor / 2 ? quotient + 1 : quotient;
}

std::uint32_t pattern_throughput(std::uint16_t bytes, std::uint32_t average_ticks) {
  // A pass that took no tick cannot be rated; dividing by it would fault.
  if (average_ticks == 0) return 0;
  const std::uint64_t q = rounded_quotient(std::uint64_t{bytes} * kBytesPerKilobyte, average_ticks);
  return static_cast<std::uint32_t>(rounded_quotient(q * kPatternScaleNumerator, kPatternScaleDenominator));
}

std::uint32_t kib_throughput(std::uint32_t average_ticks) {
  if (average_ticks == 0) return 0;
  return static_cast<std::uint32_t>(rounded_quotient(kThroughputTimerRate, average_ticks)) * kThroughputKiB;
}

PatternResult pattern_test(std::uint16_t passes, std::uint16_t bytes) {
  std::uint32_t total_ticks = 0;
  // Counted wide: 32 passes of 2048 wrong bytes are exactly 65536 errors,
  // which a 16-bit count would report as a clean run.
  std::uint32_t errors = 0;
  for (std::uint16_t pass = 0; pass < passes; ++pass) {
    total_ticks += timed_pass([bytes] { read_data_block(bytes / 2, adapter.reg_data, adapter.test_buffer.data()); });
    errors += pattern_errors(bytes);
  }
  const std::uint32_t average = passes == 0 ? 0 : total_ticks / passes;
  return {saturate16(errors), saturate16(pattern_throughput(bytes, average)), total_ticks};
}

void measure_throughput() {
  const std::uint8_t read_code = adapter.data_read_code & kNoRegisterBits;
  std::uint32_t read_ticks = 0;
  bool read_wrapped = false;
  for (std::uint32_t pass = 0; pass < kThroughputPasses; ++pass) {
    // Reads keep the caller's interrupt state.
    read_ticks += timed_pass([read_code] { run_block_read(read_code, kThroughputBytes, adapter.test_buffer.data()); });
    read_wrapped |= counter_wrapped();
  }
  adapter.read_speed = read_wrapped ? 0 : kib_throughput(read_ticks / kThroughputPasses);

  std::uint32_t write_ticks = 0;
  bool write_wrapped = false;
  for (std::uint32_t pass = 0; pass < kThroughputPasses; ++pass) {
    const bool were_enabled = port_io::interrupts_enabled();
    port_io::disable_interrupts();
    write_ticks += timed_pass(write_pass);
    port_io::restore_interrupts(were_enabled);
    write_wrapped |= counter_wrapped();
  }
  adapter.write_speed = write_wrapped ? 0 : kib_throughput(write_ticks / kThroughputPasses);
}

}  // namespace ksparide
