// Super-I/O chips whose configuration registers decide whether the printer
// port they carry may run EPP cycles: an SMC FDC37C665/666 and a National
// Semiconductor PC873xx. Each is an IoDevice on its configuration ports and
// drives one EPP enable line into the printer-port chip (EppGate). Switching
// the port's ECR to EPP is the printer-port chip's own business.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/bus/io_bus.h"

namespace sim {

// The lines by which a super-I/O switches EPP cycles, and the extended
// (bidirectional) mode, on its printer port.
class EppGate {
 public:
  virtual ~EppGate() = default;
  virtual void set_epp_enabled(bool enabled) = 0;
  virtual void set_extended_mode(bool /*enabled*/) {}
};

// Connects a gate to any port chip offering set_chipset_epp_enable(bool),
// e.g. `EppGateFor gate{printer_port}; smc.attach_epp_gate(&gate);`.
template <class PortChip>
class EppGateFor final : public EppGate {
 public:
  explicit EppGateFor(PortChip& port) : port_(port) {}
  void set_epp_enabled(bool enabled) override { port_.set_chipset_epp_enable(enabled); }
  void set_extended_mode(bool enabled) override { port_.set_chipset_extended_mode(enabled); }

 private:
  PortChip& port_;
};

// What both chips share: the EPP line and when it is told.
class SuperIoChip : public IoDevice {
 public:
  // Connects the EPP line (nullptr disconnects) and tells the port the
  // current state at once, so a port starts out agreeing with the chip.
  void attach_epp_gate(EppGate* gate);
  bool epp_unlocked() const { return epp_unlocked_; }
  bool extended_mode() const { return extended_mode_; }

 protected:
  // Tell the port only when the state changes.
  void set_epp_unlocked(bool unlocked);
  void set_extended_mode(bool extended);

 private:
  EppGate* gate_ = nullptr;
  bool epp_unlocked_ = false;
  bool extended_mode_ = false;
};

// ---------------------------------------------------------------------------
// SMC FDC37C665 / FDC37C666

enum class SmcModel : std::uint8_t { fdc37c665, fdc37c666 };

struct SmcSuperIoOptions {
  SmcModel model = SmcModel::fdc37c666;
  std::uint16_t config_port = 0x3F0;  // 3F0h or 370h; data at config_port + 1
};

// Configuration mode is entered by writing the model's key twice in a row to
// the index port and left by writing AAh there; in between, the index port
// selects one of sixteen configuration registers and the data port reads and
// writes it. Outside configuration mode the chip ignores both ports.
class SmcSuperIo final : public SuperIoChip {
 public:
  static constexpr std::uint8_t kExitKey = 0xAA;
  static constexpr std::uint8_t kRegisterCount = 16;
  static constexpr std::uint8_t kCr1 = 0x01;
  static constexpr std::uint8_t kCr4 = 0x04;
  static constexpr std::uint8_t kDeviceIdRegister = 0x0D;
  static constexpr std::uint8_t kRevisionRegister = 0x0E;
  // CR1 bit 3 set keeps the port a plain printer port; clear lets CR4 pick
  // an extended mode.
  static constexpr std::uint8_t kCr1PrinterMode = 0x08;
  // CR4 bits 1..0: extended parallel mode; 01 = EPP.
  static constexpr std::uint8_t kCr4ParallelModeMask = 0x03;
  static constexpr std::uint8_t kCr4ParallelEpp = 0x01;
  // What the ports read while nothing on the chip answers.
  static constexpr std::uint8_t kFloating = 0xFF;

  explicit SmcSuperIo(SmcSuperIoOptions options = {});

  // Maps the index and data ports.
  void install(IoBus& bus, AccessCost cost = kIsaAccess);
  // Power-on values, configuration mode left.
  void reset();

  std::uint32_t read(std::uint16_t port, unsigned width) override;
  void write(std::uint16_t port, unsigned width, std::uint32_t value) override;

  std::uint8_t key() const;
  std::uint8_t device_id() const;
  bool in_configuration_mode() const { return configuring_; }
  std::uint8_t config_register(std::uint8_t index) const { return registers_[index % kRegisterCount]; }
  const SmcSuperIoOptions& options() const { return options_; }

 private:
  void write_index(std::uint8_t value);
  void write_data(std::uint8_t value);
  std::uint8_t read_data() const;
  static bool is_read_only(std::uint8_t index);
  void update_epp();

  SmcSuperIoOptions options_;
  std::array<std::uint8_t, kRegisterCount> registers_{};
  std::uint8_t index_ = 0;
  std::uint8_t keys_in_a_row_ = 0;
  bool configuring_ = false;
};

// ---------------------------------------------------------------------------
// National Semiconductor PC873xx

struct NsSuperIoOptions {
  // Index port chosen by the board's strapping: 398h, 26Eh, 15Ch or 2Eh;
  // data at index_port + 1.
  std::uint16_t index_port = 0x398;
  // The printer port whose EPP this chip's gate switches.
  std::uint16_t attached_port = 0x378;
  // Where FAR places the chip's own parallel port at power-on (378h, 3BCh
  // or 278h). A value other than attached_port models a board on which the
  // port the driver uses is not this chip's.
  std::uint16_t parallel_address = 0x378;
  // FER bit 0 at power-on: false models a BIOS that switched the port off.
  bool parallel_enabled = true;
  // Not acted on here: carried for the machine, which passes it on to the
  // printer-port chip (32-bit EPP reads on this port come back wrong).
  bool epp32_reads_unreliable = false;
};

// An index port P and a data port P+1, always open (no key). Registers:
// FER 0, FAR 1, PTR 2, FCR 3, PCR 4, and plain registers 5..7. A data-port
// write takes effect only when it is written twice in a row (the chip's guard
// against stray writes): the first is held, an identical second commits it,
// and any other access to the chip in between drops it.
class NsSuperIo final : public SuperIoChip {
 public:
  static constexpr std::uint8_t kFer = 0;
  static constexpr std::uint8_t kFar = 1;
  static constexpr std::uint8_t kPtr = 2;
  static constexpr std::uint8_t kFcr = 3;
  static constexpr std::uint8_t kPcr = 4;
  static constexpr std::uint8_t kRegisterCount = 8;

  static constexpr std::uint8_t kFerParallelEnable = 0x01;
  static constexpr std::uint8_t kFarParallelMask = 0x03;
  // PTR bit 7: extended mode (bidirectional data lines; EPP may follow).
  static constexpr std::uint8_t kPtrEppUnlock = 0x80;
  static constexpr std::uint8_t kFcrEppBlock = 0x20;
  static constexpr std::uint8_t kPcrEppEnable = 0x01;
  static constexpr std::uint8_t kPcrEcpEnable = 0x04;

  // The first read of the index port after reset returns the chip's
  // identification byte instead of the index; this model answers 88h.
  static constexpr std::uint8_t kIdentification = 0x88;
  static constexpr std::uint8_t kFloating = 0xFF;

  explicit NsSuperIo(NsSuperIoOptions options = {});

  void install(IoBus& bus, AccessCost cost = kIsaAccess);
  void reset();

  std::uint32_t read(std::uint16_t port, unsigned width) override;
  void write(std::uint16_t port, unsigned width, std::uint32_t value) override;

  std::uint8_t config_register(std::uint8_t index) const { return registers_[index % kRegisterCount]; }
  // The parallel-port address FAR names now, 0 for the reserved code.
  std::uint16_t parallel_address() const;
  bool epp32_reads_unreliable() const { return options_.epp32_reads_unreliable; }
  const NsSuperIoOptions& options() const { return options_; }

 private:
  std::uint8_t read_index();
  void update_epp();

  NsSuperIoOptions options_;
  std::array<std::uint8_t, kRegisterCount> registers_{};
  std::uint8_t index_ = 0;
  bool identified_ = false;  // the identification byte has been read since reset
  std::optional<std::uint8_t> held_write_;  // the first of a double data write
};

}  // namespace sim
