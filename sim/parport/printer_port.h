// A printer-port chip: data, status and control registers, and on the kinds
// that have them the EPP data port at base+4, the ECR at base+402h and the
// FarPoint enable register at base+6. Whatever hangs on the cable
// (ParallelPeripheral) sees every data and control write and drives the
// status lines, the data lines when the port reads them, and EPP cycles.
#pragma once

#include <cstdint>

#include "sim/bus/io_bus.h"
#include "sim/parport/parallel_peripheral.h"

namespace sim {

enum class PortKind : std::uint8_t {
  spp,       // output-only data lines; the direction bit is stored but does nothing
  ps2,       // bidirectional data lines
  epp,       // native EPP: bidirectional plus EPP cycles at base+4
  ecp,       // ECR at base+402h selects standard, byte or EPP behaviour
  farpoint,  // bidirectional; EPP cycles only while base+6 holds 01h
  compaq,    // ECR port whose EPP also needs the laptop chipset's enable bit
};

// ECR mode field, bits 7..5.
enum class EcrMode : std::uint8_t {
  standard = 0,
  byte = 1,
  fifo = 2,
  ecp = 3,
  epp = 4,
  reserved = 5,
  test = 6,
  config = 7,
};

struct PrinterPortOptions {
  PortKind kind = PortKind::spp;
  // ECR value at power-on (bits 7..2 kept): byte mode with the error and
  // service interrupts masked, as most ECP chips come out of reset.
  std::uint8_t initial_ecr = 0x34;
  // On a machine whose super-I/O gates EPP, cycles work only once the chipset
  // unlocked them (set_chipset_epp_enable). The compaq kind always needs it.
  bool epp_needs_chipset_unlock = false;
};

class PrinterPortChip : public IoDevice {
 public:
  // Register offsets from the base.
  static constexpr std::uint16_t kData = 0;
  static constexpr std::uint16_t kStatus = 1;
  static constexpr std::uint16_t kControl = 2;
  static constexpr std::uint16_t kEppData = 4;
  static constexpr std::uint16_t kFarPointEnable = 6;
  static constexpr std::uint16_t kEcr = 0x402;
  static constexpr std::uint16_t kRegisterSpan = 8;

  // Status with nothing on the cable: the pull-ups hold every line high, and
  // the port inverts BUSY into bit 7; bits 2..0 are unused and read 1.
  static constexpr std::uint8_t kStatusNothingAttached = 0x7F;
  static constexpr std::uint8_t kUnusedStatusBits = 0x07;
  // Control bits 7..6 are not implemented and read as 1.
  static constexpr std::uint8_t kControlUnusedBits = 0xC0;
  static constexpr std::uint8_t kControlWritableBits = 0x3F;
  // Power-on control: no line asserted, nINIT high.
  static constexpr std::uint8_t kPowerOnControl = 0x04;
  // What an EPP cycle reads when EPP is off, or an undecoded register.
  static constexpr std::uint8_t kFloating = 0xFF;
  // The FarPoint enable register value that switches EPP on.
  static constexpr std::uint8_t kFarPointEppOn = 0x01;

  explicit PrinterPortChip(PrinterPortOptions options = {});

  // nullptr detaches: the status then reads kStatusNothingAttached.
  void attach(ParallelPeripheral* peripheral) { peripheral_ = peripheral; }

  // Maps base..base+7 (base+4 at EPP data-cycle cost on EPP-capable kinds)
  // and base+402h on kinds with an ECR.
  void install(IoBus& bus, std::uint16_t base);

  // A super-I/O or laptop chipset switching EPP on or off for this port.
  void set_chipset_epp_enable(bool enabled);

  std::uint32_t read(std::uint16_t port, unsigned width) override;
  void write(std::uint16_t port, unsigned width, std::uint32_t value) override;

  PortKind kind() const { return options_.kind; }
  std::uint16_t base() const { return base_; }
  bool has_ecr() const { return options_.kind == PortKind::ecp || options_.kind == PortKind::compaq; }
  bool epp_capable() const { return options_.kind != PortKind::spp && options_.kind != PortKind::ps2; }
  bool epp_enabled() const { return epp_on_; }
  // True while the data lines are inputs (direction bit set on a port that honours it).
  bool data_lines_inputs() const { return bidirectional_ && (control_ & control_bits::direction) != 0; }
  EcrMode ecr_mode() const { return static_cast<EcrMode>(ecr_ >> 5); }
  std::uint8_t data_latch() const { return data_; }
  std::uint8_t control_register() const { return read_control(); }
  std::uint8_t ecr_register() const { return read_ecr(); }

 private:
  std::uint8_t read_byte_register(std::uint16_t offset);
  void write_byte_register(std::uint16_t offset, std::uint8_t value);
  std::uint32_t epp_read(unsigned width);
  void epp_write(unsigned width, std::uint32_t value);

  std::uint8_t read_data();
  std::uint8_t read_status();
  std::uint8_t read_control() const { return static_cast<std::uint8_t>(control_ | kControlUnusedBits); }
  std::uint8_t read_ecr() const;
  void write_data(std::uint8_t value);
  void write_control(std::uint8_t value);
  void write_ecr(std::uint8_t value);

  // The control value the cable sees: the direction bit only where the port honours it.
  std::uint8_t control_on_cable() const;
  void update_derived_state();
  bool port_is_bidirectional() const;
  bool epp_switched_on() const;

  PrinterPortOptions options_;
  ParallelPeripheral* peripheral_ = nullptr;
  std::uint16_t base_ = 0;
  std::uint8_t data_ = 0;
  std::uint8_t control_ = kPowerOnControl;
  std::uint8_t ecr_;
  std::uint8_t farpoint_enable_ = 0;
  bool chipset_epp_ = false;
  // Derived from the registers above whenever one of them changes, so the
  // access paths test one flag.
  bool bidirectional_ = false;
  bool epp_on_ = false;
};

}  // namespace sim
