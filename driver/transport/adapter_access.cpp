// Single task-file register access through the adapter: the address cycle,
// the strobed register write, the two-nibble register read, and the nINIT
// reset pulse. A single register is always read in nibbles, whatever the
// transfer mode: only data-register blocks use the faster paths.
#include "driver/interface/miniport.h"
#include "driver/interface/port_io.h"
#include "driver/transport/transport.h"

namespace ksparide {
namespace {

constexpr std::uint8_t kHighNibble = 0xF0;
constexpr unsigned kNibbleShift = 4;
constexpr std::uint16_t kSlowestTiming = 0xFFFF;
constexpr std::uint8_t kResetDataLines = 0xFF;
constexpr ULONG kResetPulseMicroseconds = 1000;
constexpr ULONG kResetSettleMicroseconds = 1000000;

std::uint16_t data_port() { return adapter.port_base + lpt::data; }
std::uint16_t status_port() { return adapter.port_base + lpt::status; }
std::uint16_t control_port() { return adapter.port_base + lpt::control; }

void control(std::uint8_t value) { timed_write_control(control_port(), value); }
void data(std::uint8_t value) { timed_write_data(data_port(), value); }

// The strobed write phase: the value sits on the data lines while AUTOFD
// pulses inside STROBE; the adapter latches it on the rising AUTOFD edge.
void register_write_sequence(std::uint8_t register_code, std::uint8_t value) {
  adapter_address_cycle(register_code);
  data(value);
  control(ctl::strobe);
  control(ctl::strobe_autofd);
  control(ctl::strobe);
  control(ctl::idle);
  adapter_address_cycle(code::idle);
}

// Asserting AUTOFD makes the adapter fetch the register and show its low
// nibble on status bits 7..4; releasing it shows the high nibble.
std::uint8_t register_read_sequence(std::uint8_t register_code) {
  adapter_address_cycle(register_code);
  control(ctl::idle);
  control(ctl::autofd);
  const std::uint8_t low = timed_read_status(status_port());
  control(ctl::idle);
  const std::uint8_t high = timed_read_status(status_port());
  adapter_address_cycle(code::idle);
  return static_cast<std::uint8_t>((high & kHighNibble) | (low >> kNibbleShift));
}

}  // namespace

void adapter_address_cycle(std::uint8_t adapter_code) {
  control(ctl::idle);
  control(ctl::idle);
  data(adapter_code);
  // The code stays on the data lines for the whole AUTOFD pulse inside the
  // SELECTIN window; the adapter latches it on the rising AUTOFD edge.
  control(ctl::select);
  control(ctl::select_autofd);
  control(ctl::select_autofd);
  control(ctl::select);
  control(ctl::idle);
}

void write_task_register(std::uint16_t selector, std::uint8_t value) {
  const std::uint8_t register_code = ksparide::register_code(selector);
  if (register_code == 0) return;
  const bool were_enabled = port_io::interrupts_enabled();
  port_io::disable_interrupts();
  register_write_sequence(register_code, value);
  port_io::restore_interrupts(were_enabled);
}

std::uint8_t read_task_register(std::uint16_t selector) {
  const std::uint8_t register_code = ksparide::register_code(selector);
  if (register_code == 0) return 0;
  const bool were_enabled = port_io::interrupts_enabled();
  port_io::disable_interrupts();
  const std::uint8_t value = register_read_sequence(register_code);
  port_io::restore_interrupts(were_enabled);
  return value;
}

void reset_adapter() {
  const std::uint16_t saved_timing = get_timing();
  set_timing(kSlowestTiming);
  const std::uint8_t control_before = timed_read_control(control_port());
  data(kResetDataLines);
  control(ctl::reset_pulse);
  ScsiPortStallExecution(kResetPulseMicroseconds);
  control(control_before);
  set_timing(saved_timing);
  ScsiPortStallExecution(kResetSettleMicroseconds);
}

}  // namespace ksparide
