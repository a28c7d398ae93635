#include "sim/parport/super_io.h"

namespace sim {

// --- the EPP line --------------------------------------------------------------

void SuperIoChip::attach_epp_gate(EppGate* gate) {
  gate_ = gate;
  if (gate_) {
    gate_->set_epp_enabled(epp_unlocked_);
    gate_->set_extended_mode(extended_mode_);
  }
}

void SuperIoChip::set_extended_mode(bool extended) {
  if (extended == extended_mode_) return;
  extended_mode_ = extended;
  if (gate_) gate_->set_extended_mode(extended);
}

void SuperIoChip::set_epp_unlocked(bool unlocked) {
  if (unlocked == epp_unlocked_) return;
  epp_unlocked_ = unlocked;
  if (gate_) gate_->set_epp_enabled(unlocked);
}

// --- SMC FDC37C665 / FDC37C666 -------------------------------------------------

namespace {

constexpr std::uint8_t kSmc665Key = 0x55;
constexpr std::uint8_t kSmc666Key = 0x44;
constexpr std::uint8_t kSmc665Id = 0x65;
constexpr std::uint8_t kSmc666Id = 0x66;

// Typical power-on values of CR0..CRF: floppy, IDE and both serial ports on,
// the printer port in plain printer mode (CR1 bit 3 set) with no extended
// parallel mode chosen (CR4 bits 1..0 = 00). CRD (identifier) and CRE
// (revision) are filled in per model.
constexpr std::array<std::uint8_t, SmcSuperIo::kRegisterCount> kSmcPowerOn{
    0x3B, 0x9F, 0xDC, 0x78, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

}  // namespace

SmcSuperIo::SmcSuperIo(SmcSuperIoOptions options) : options_(options) { reset(); }

void SmcSuperIo::install(IoBus& bus, AccessCost cost) {
  bus.map(options_.config_port, options_.config_port + 1, *this, cost);
}

void SmcSuperIo::reset() {
  registers_ = kSmcPowerOn;
  registers_[kDeviceIdRegister] = device_id();
  index_ = 0;
  keys_in_a_row_ = 0;
  configuring_ = false;
  update_epp();
}

std::uint8_t SmcSuperIo::key() const { return options_.model == SmcModel::fdc37c665 ? kSmc665Key : kSmc666Key; }

std::uint8_t SmcSuperIo::device_id() const {
  return options_.model == SmcModel::fdc37c665 ? kSmc665Id : kSmc666Id;
}

std::uint32_t SmcSuperIo::read(std::uint16_t port, unsigned /*width*/) {
  if (!configuring_) {
    keys_in_a_row_ = 0;  // the key counts only as back-to-back writes
    return kFloating;
  }
  return port == options_.config_port ? index_ : read_data();
}

void SmcSuperIo::write(std::uint16_t port, unsigned /*width*/, std::uint32_t value) {
  const auto byte = static_cast<std::uint8_t>(value);
  if (port == options_.config_port) {
    write_index(byte);
  } else if (configuring_) {
    write_data(byte);
  } else {
    keys_in_a_row_ = 0;
  }
}

void SmcSuperIo::write_index(std::uint8_t value) {
  if (configuring_) {
    if (value == kExitKey) {
      configuring_ = false;
    } else {
      index_ = value;
    }
    return;
  }
  keys_in_a_row_ = value == key() ? keys_in_a_row_ + 1 : 0;
  if (keys_in_a_row_ == 2) {
    configuring_ = true;
    keys_in_a_row_ = 0;
  }
}

std::uint8_t SmcSuperIo::read_data() const { return index_ < kRegisterCount ? registers_[index_] : kFloating; }

bool SmcSuperIo::is_read_only(std::uint8_t index) {
  return index == kDeviceIdRegister || index == kRevisionRegister;
}

void SmcSuperIo::write_data(std::uint8_t value) {
  if (index_ >= kRegisterCount || is_read_only(index_)) return;
  registers_[index_] = value;
  update_epp();
}

void SmcSuperIo::update_epp() {
  const bool extended = (registers_[kCr1] & kCr1PrinterMode) == 0;
  const bool epp = (registers_[kCr4] & kCr4ParallelModeMask) == kCr4ParallelEpp;
  set_extended_mode(extended);
  set_epp_unlocked(extended && epp);
}

// --- National Semiconductor PC873xx -------------------------------------------

namespace {

// FAR bits 1..0: where the parallel port sits.
constexpr std::array<std::uint16_t, 4> kNsParallelAddresses{0x378, 0x3BC, 0x278, 0};
constexpr std::uint8_t kNsFarReserved = 3;

// FER at power-on besides the parallel port: both serial ports, the floppy
// controller and the primary IDE interface enabled.
constexpr std::uint8_t kNsFerOthers = 0x4E;
// FAR at power-on besides the parallel port: serial port 1 at COM1 (bits
// 3..2 = 00), serial port 2 at COM2 (bits 5..4 = 01).
constexpr std::uint8_t kNsFarOthers = 0x10;

std::uint8_t far_code_for(std::uint16_t address) {
  for (std::uint8_t code = 0; code < kNsFarReserved; ++code) {
    if (kNsParallelAddresses[code] == address) return code;
  }
  return kNsFarReserved;
}

}  // namespace

NsSuperIo::NsSuperIo(NsSuperIoOptions options) : options_(options) { reset(); }

void NsSuperIo::install(IoBus& bus, AccessCost cost) {
  bus.map(options_.index_port, options_.index_port + 1, *this, cost);
}

void NsSuperIo::reset() {
  registers_ = {};
  registers_[kFer] = kNsFerOthers | (options_.parallel_enabled ? kFerParallelEnable : 0);
  registers_[kFar] = kNsFarOthers | far_code_for(options_.parallel_address);
  // PTR, FCR and PCR come up 00h: a plain printer port, EPP and ECP off.
  index_ = 0;
  identified_ = false;
  held_write_.reset();
  update_epp();
}

std::uint16_t NsSuperIo::parallel_address() const {
  return kNsParallelAddresses[registers_[kFar] & kFarParallelMask];
}

std::uint32_t NsSuperIo::read(std::uint16_t port, unsigned /*width*/) {
  held_write_.reset();
  if (port == options_.index_port) return read_index();
  return index_ < kRegisterCount ? registers_[index_] : kFloating;
}

void NsSuperIo::write(std::uint16_t port, unsigned /*width*/, std::uint32_t value) {
  const auto byte = static_cast<std::uint8_t>(value);
  if (port == options_.index_port) {
    held_write_.reset();
    index_ = byte;
    return;
  }
  if (held_write_ != byte) {
    held_write_ = byte;
    return;
  }
  held_write_.reset();
  if (index_ >= kRegisterCount) return;
  registers_[index_] = byte;
  update_epp();
}

std::uint8_t NsSuperIo::read_index() {
  if (!identified_) {
    identified_ = true;
    return kIdentification;
  }
  return index_;
}

// EPP runs on the attached port only while the chip's own parallel port is
// enabled and decoded at that port's address, and PTR, FCR and PCR all allow it.
void NsSuperIo::update_epp() {
  const bool port_is_ours = (registers_[kFer] & kFerParallelEnable) != 0 && parallel_address() == options_.attached_port;
  set_extended_mode(port_is_ours && (registers_[kPtr] & kPtrEppUnlock) != 0);
  const bool epp_allowed = (registers_[kPtr] & kPtrEppUnlock) != 0 && (registers_[kFcr] & kFcrEppBlock) == 0 &&
                           (registers_[kPcr] & kPcrEppEnable) != 0;
  set_epp_unlocked(port_is_ours && epp_allowed);
}

}  // namespace sim
