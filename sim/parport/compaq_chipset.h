// The Compaq Contura/Aero laptop chipset ports: an index/data pair at ECh/EDh
// over a small register file, and a write latch at FBh. Register 5Ch bit 5
// unlocks EPP cycles on the laptop's printer port (which must also have its
// ECR in EPP mode).
#pragma once

#include <array>
#include <cstdint>

#include "sim/bus/io_bus.h"
#include "sim/parport/printer_port.h"

namespace sim {

class CompaqChipset : public IoDevice {
 public:
  static constexpr std::uint16_t kIndexPort = 0xEC;
  static constexpr std::uint16_t kDataPort = 0xED;
  static constexpr std::uint16_t kLatchPort = 0xFB;
  static constexpr std::uint8_t kPortControlIndex = 0x5C;
  static constexpr std::uint8_t kEppEnableBit = 0x20;
  // FBh is write-only: nothing drives the bus on a read.
  static constexpr std::uint8_t kFloating = 0xFF;

  // port: the printer-port chip whose EPP cycles register 5Ch gates.
  explicit CompaqChipset(PrinterPortChip& port);

  // Maps ECh, EDh and FBh.
  void install(IoBus& bus);

  std::uint32_t read(std::uint16_t port, unsigned width) override;
  void write(std::uint16_t port, unsigned width, std::uint32_t value) override;

  std::uint8_t register_value(std::uint8_t index) const { return registers_[index]; }
  std::uint8_t index() const { return index_; }
  // The last value written to FBh.
  std::uint8_t latch() const { return latch_; }

 private:
  void write_register(std::uint8_t value);

  PrinterPortChip& port_;
  std::array<std::uint8_t, 256> registers_{};
  std::uint8_t index_ = 0;
  std::uint8_t latch_ = 0;
};

}  // namespace sim
