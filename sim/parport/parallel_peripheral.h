// What hangs on the printer-port cable: it sees the lines the port drives and
// drives the lines the port reads. The chip model calls these; the adapter
// model (or a printer, or nothing) implements them.
#pragma once

#include <cstdint>

namespace sim {

// Control-register bits as the port writes them.
namespace control_bits {
constexpr std::uint8_t strobe = 0x01;     // 1 = STROBE asserted
constexpr std::uint8_t autofd = 0x02;     // 1 = AUTOFD asserted
constexpr std::uint8_t n_init = 0x04;     // 1 = nINIT high (not asserted)
constexpr std::uint8_t selectin = 0x08;   // 1 = SELECTIN asserted
constexpr std::uint8_t direction = 0x20;  // 1 = data lines are inputs
}  // namespace control_bits

class ParallelPeripheral {
 public:
  virtual ~ParallelPeripheral() = default;
  // The host wrote the data register; value is what the port's data latch holds.
  // Called on every write, also when the port's data lines are inputs.
  virtual void host_data_written(std::uint8_t data) = 0;
  // The host wrote the control register (bits as in control_bits, bit 5 the
  // port's direction). Called on every write, also when nothing changed.
  virtual void host_control_written(std::uint8_t control) = 0;
  // Status lines as the status register shows them, bits 7..3 (bits 2..0 are
  // the chip's).
  virtual std::uint8_t status_lines() = 0;
  // Data lines as driven by the peripheral, read when the port's data lines are inputs.
  virtual std::uint8_t peripheral_data() = 0;
  // One EPP data cycle of one byte (a 16- or 32-bit EPP access is 2 or 4 of them).
  virtual std::uint8_t epp_read_cycle() = 0;
  virtual void epp_write_cycle(std::uint8_t value) = 0;
};

}  // namespace sim
