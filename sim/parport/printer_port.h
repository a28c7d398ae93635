// A printer-port chip: data, status and control registers, and on the kinds
// that have them the EPP data port at base+4 to base+7, the ECR at base+402h
// and the FarPoint enable register at base+6. Whatever hangs on the cable
// (ParallelPeripheral) sees every data write and the four control lines (the
// direction bit stays inside the chip) and drives the status lines, the data
// lines when the port reads them, and answers EPP cycles.
//
// EPP cycles run only while EPP is switched on; the chip strobes each byte
// itself and waits for the peripheral's answer, and a cycle nobody answers
// times out, sets status bit 0 (cleared by the next status read) and ends the
// access. At 3BCh there is no EPP: base+4 to base+7 would be the video card's.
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

// How long a chip waits for an EPP handshake before it gives the cycle up.
constexpr Nanoseconds kEppTimeoutNs = 10000;

struct PrinterPortOptions {
  PortKind kind = PortKind::spp;
  // ECR value at power-on (bits 7..2 kept): byte mode with the error and
  // service interrupts masked, as most ECP chips come out of reset.
  std::uint8_t initial_ecr = 0x34;
  // On a machine whose super-I/O gates EPP, cycles work only once the chipset
  // unlocked them (set_chipset_epp_enable). The compaq kind always needs it.
  bool epp_needs_chipset_unlock = false;
  // SMC and NS chips turn their data lines around only in the extended mode
  // their configuration registers select (set_chipset_extended_mode).
  bool bidirectional_needs_chipset = false;
  // One EPP data cycle, and how long the chip waits for an answer.
  AccessCost epp_cycle = kEppDataCycle;
  Nanoseconds epp_timeout_ns = kEppTimeoutNs;
  // Boards whose chip cannot run double-word EPP cycles hand 32-bit reads
  // back with their halves swapped; byte and word cycles are fine.
  bool dword_epp_reads_swapped = false;
};

class PrinterPortChip : public IoDevice {
 public:
  // Register offsets from the base.
  static constexpr std::uint16_t kData = 0;
  static constexpr std::uint16_t kStatus = 1;
  static constexpr std::uint16_t kControl = 2;
  static constexpr std::uint16_t kEppData = 4;
  static constexpr std::uint16_t kEppDataLast = 7;
  static constexpr std::uint16_t kFarPointEnable = 6;
  // The base at which no chip decodes EPP.
  static constexpr std::uint16_t kNoEppBase = 0x3BC;
  // Status bit 0 on EPP chips: the last EPP cycle timed out.
  static constexpr std::uint8_t kEppTimeoutBit = 0x01;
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

  // Maps base..base+7 (base+4 to base+7 priced per EPP cycle where EPP is
  // decoded) and base+402h on kinds with an ECR.
  void install(IoBus& bus, std::uint16_t base);

  // A super-I/O or laptop chipset switching EPP on or off for this port.
  void set_chipset_epp_enable(bool enabled);
  // A super-I/O switching its port's extended (bidirectional) mode.
  void set_chipset_extended_mode(bool enabled);

  std::uint32_t read(std::uint16_t port, unsigned width) override;
  void write(std::uint16_t port, unsigned width, std::uint32_t value) override;
  Nanoseconds last_access_ns() const override { return last_access_ns_; }

  PortKind kind() const { return options_.kind; }
  std::uint16_t base() const { return base_; }
  bool has_ecr() const { return options_.kind == PortKind::ecp || options_.kind == PortKind::compaq; }
  bool epp_capable() const { return options_.kind != PortKind::spp && options_.kind != PortKind::ps2; }
  // EPP is decoded at base+4..7 (not at 3BCh, and base+6 stays the FarPoint enable register).
  bool epp_decoded_at(std::uint16_t offset) const;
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
  // Charges the answered cycles, or the time-out of the first unanswered one.
  void charge_epp(unsigned answered, bool timed_out);
  void present_control();
  bool control_waits_for_epp_cycle() const;

  std::uint8_t read_data();
  std::uint8_t read_status();
  std::uint8_t read_control() const { return static_cast<std::uint8_t>(control_ | kControlUnusedBits); }
  std::uint8_t read_ecr() const;
  void write_data(std::uint8_t value);
  void write_control(std::uint8_t value);
  void write_ecr(std::uint8_t value);

  // The control value the cable sees: the direction bit only where the port honours it.
  std::uint8_t control_on_cable() const;
  bool hardware_owns_strobe_and_autofd() const;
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
  bool chipset_extended_ = false;
  bool epp_timed_out_ = false;
  Nanoseconds last_access_ns_ = 0;
  // What the cable shows, when it can lag the control register (FarPoint).
  std::uint8_t cable_control_ = kPowerOnControl;
  // Derived from the registers above whenever one of them changes, so the
  // access paths test one flag.
  bool bidirectional_ = false;
  bool epp_on_ = false;
};

}  // namespace sim
