// What hangs on the printer-port cable: it sees the lines the port drives and
// drives the lines the port reads. The chip model calls these; the adapter
// model (or a printer, or nothing) implements them.
#pragma once

#include <cstdint>
#include <optional>

namespace sim {

// Control-register bits as the port writes them.
namespace control_bits {
constexpr std::uint8_t strobe = 0x01;     // 1 = STROBE asserted
constexpr std::uint8_t autofd = 0x02;     // 1 = AUTOFD asserted
constexpr std::uint8_t n_init = 0x04;     // 1 = nINIT high (not asserted)
constexpr std::uint8_t selectin = 0x08;   // 1 = SELECTIN asserted
constexpr std::uint8_t direction = 0x20;  // 1 = data lines are inputs (the chip's own business)
// The four lines of the cable. The direction bit only switches the port's
// own drivers: nothing on the cable can see it.
constexpr std::uint8_t cable_lines = strobe | autofd | n_init | selectin;
}  // namespace control_bits

class ParallelPeripheral {
 public:
  virtual ~ParallelPeripheral() = default;
  // The host wrote the data register; value is what the port's data latch holds.
  // Called on every write, also when the port's data lines are inputs.
  virtual void host_data_written(std::uint8_t data) = 0;
  // The control lines changed or were written again (only the bits of
  // control_bits::cable_lines). Called on every control write, also when
  // nothing changed.
  virtual void host_control_written(std::uint8_t control) = 0;
  // Status lines as the status register shows them, bits 7..3 (bits 2..0 are
  // the chip's).
  virtual std::uint8_t status_lines() = 0;
  // Data lines as driven by the peripheral, read when the port's data lines are inputs.
  virtual std::uint8_t peripheral_data() = 0;
  // One EPP data cycle of one byte (a 16- or 32-bit EPP access is 2 or 4 of
  // them). The chip strobes the cycle itself; the peripheral answers the
  // handshake or leaves it unanswered (nullopt / false), and the chip then
  // times out.
  virtual std::optional<std::uint8_t> epp_read_cycle() = 0;
  virtual bool epp_write_cycle(std::uint8_t value) = 0;
};

}  // namespace sim
