#include "sim/parport/printer_port.h"

namespace sim {
namespace {
constexpr std::uint8_t kEcrWritableBits = 0xFC;
// ECR bit 0: FIFO empty (no FIFO traffic here, so always empty); bit 1: FIFO full.
constexpr std::uint8_t kEcrFifoEmpty = 0x01;

// Upper bytes of a wide access to a byte-wide register float high.
constexpr std::uint32_t widen(std::uint8_t value, unsigned width) {
  const std::uint32_t floating_upper = width >= 4 ? 0xFFFFFF00u : ((1u << (8 * width)) - 1) & ~0xFFu;
  return floating_upper | value;
}
}  // namespace

PrinterPortChip::PrinterPortChip(PrinterPortOptions options) : options_(options), ecr_(options.initial_ecr) {
  if (options_.kind == PortKind::compaq) options_.epp_needs_chipset_unlock = true;
  ecr_ &= kEcrWritableBits;
  update_derived_state();
}

void PrinterPortChip::install(IoBus& bus, std::uint16_t base) {
  base_ = base;
  bus.map(base, static_cast<std::uint16_t>(base + kRegisterSpan - 1), *this, kIsaAccess);
  for (std::uint16_t offset = kEppData; offset <= kEppDataLast; ++offset) {
    if (epp_decoded_at(offset)) bus.map_priced(static_cast<std::uint16_t>(base + offset), static_cast<std::uint16_t>(base + offset), *this);
  }
  if (has_ecr()) bus.map(base + kEcr, base + kEcr, *this, kIsaAccess);
}

bool PrinterPortChip::epp_decoded_at(std::uint16_t offset) const {
  if (!epp_capable() || base_ == kNoEppBase || offset < kEppData || offset > kEppDataLast) return false;
  return !(options_.kind == PortKind::farpoint && offset == kFarPointEnable);
}

void PrinterPortChip::set_chipset_epp_enable(bool enabled) {
  chipset_epp_ = enabled;
  update_derived_state();
}

void PrinterPortChip::set_chipset_extended_mode(bool enabled) {
  chipset_extended_ = enabled;
  update_derived_state();
}

std::uint32_t PrinterPortChip::read(std::uint16_t port, unsigned width) {
  const std::uint16_t offset = static_cast<std::uint16_t>(port - base_);
  last_access_ns_ = kIsaAccess.of(width);
  if (epp_on_ && epp_decoded_at(offset)) return epp_read(width);
  return widen(read_byte_register(offset), width);
}

void PrinterPortChip::write(std::uint16_t port, unsigned width, std::uint32_t value) {
  const std::uint16_t offset = static_cast<std::uint16_t>(port - base_);
  last_access_ns_ = kIsaAccess.of(width);
  if (epp_on_ && epp_decoded_at(offset)) return epp_write(width, value);
  write_byte_register(offset, static_cast<std::uint8_t>(value));
}

std::uint8_t PrinterPortChip::read_byte_register(std::uint16_t offset) {
  switch (offset) {
    case kData: return read_data();
    case kStatus: return read_status();
    case kControl: return read_control();
    case kFarPointEnable:
      return options_.kind == PortKind::farpoint ? farpoint_enable_ : kFloating;
    case kEcr: return has_ecr() ? read_ecr() : kFloating;
    default: return kFloating;
  }
}

void PrinterPortChip::write_byte_register(std::uint16_t offset, std::uint8_t value) {
  switch (offset) {
    case kData: write_data(value); break;
    case kControl: write_control(value); break;
    case kFarPointEnable:
      if (options_.kind == PortKind::farpoint) {
        farpoint_enable_ = value;
        update_derived_state();
        present_control();
      }
      break;
    case kEcr:
      if (has_ecr()) write_ecr(value);
      break;
    default: break;  // status is read-only; base+3, +5, +7 are not decoded
  }
}

std::uint8_t PrinterPortChip::read_data() {
  if (data_lines_inputs()) return peripheral_ ? peripheral_->peripheral_data() : kFloating;
  return data_;
}

std::uint8_t PrinterPortChip::read_status() {
  std::uint8_t status = peripheral_ ? static_cast<std::uint8_t>((peripheral_->status_lines() & ~kUnusedStatusBits) |
                                                                kUnusedStatusBits)
                                    : kStatusNothingAttached;
  // On an EPP chip bit 0 is the time-out flag, and reading it clears it.
  if (epp_decoded_at(kEppData)) {
    status = static_cast<std::uint8_t>((status & ~kEppTimeoutBit) | (epp_timed_out_ ? kEppTimeoutBit : 0));
    epp_timed_out_ = false;
  }
  return status;
}

std::uint8_t PrinterPortChip::read_ecr() const {
  return static_cast<std::uint8_t>((ecr_ & kEcrWritableBits) | kEcrFifoEmpty);
}

void PrinterPortChip::write_data(std::uint8_t value) {
  data_ = value;
  if (peripheral_) peripheral_->host_data_written(value);
}

void PrinterPortChip::write_control(std::uint8_t value) {
  control_ = value & kControlWritableBits;
  if (!control_waits_for_epp_cycle()) present_control();
}

void PrinterPortChip::write_ecr(std::uint8_t value) {
  const std::uint8_t cable_before = control_on_cable();
  ecr_ = value & kEcrWritableBits;
  update_derived_state();
  // A mode change can take STROBE and AUTOFD from the software or give them
  // back without a control write; the peripheral must see the lines change.
  if (control_on_cable() != cable_before) present_control();
}

void PrinterPortChip::present_control() {
  cable_control_ = control_on_cable();
  if (peripheral_) peripheral_->host_control_written(cable_control_);
}

// While its EPP engine is on, the FarPoint port drives the control lines from
// its EPP sequencer, which takes the software's bits over only when a cycle
// starts: a SELECTIN pulse between two cycles never reaches the cable.
bool PrinterPortChip::control_waits_for_epp_cycle() const { return options_.kind == PortKind::farpoint && epp_on_; }

std::uint32_t PrinterPortChip::epp_read(unsigned width) {
  // A wide access is a run of byte cycles, low byte first; the first cycle
  // nobody answers times out and ends the access, the rest read floating.
  std::uint32_t value = 0;
  unsigned answered = 0;
  for (; answered < width; ++answered) {
    if (control_waits_for_epp_cycle() && control_on_cable() != cable_control_) present_control();
    const std::optional<std::uint8_t> byte = peripheral_ ? peripheral_->epp_read_cycle() : std::nullopt;
    if (!byte) break;
    value |= static_cast<std::uint32_t>(*byte) << (8 * answered);
  }
  for (unsigned i = answered; i < width; ++i) value |= static_cast<std::uint32_t>(kFloating) << (8 * i);
  charge_epp(answered, answered < width);
  if (width == 4 && options_.dword_epp_reads_swapped) value = (value >> 16) | (value << 16);
  return value;
}

void PrinterPortChip::epp_write(unsigned width, std::uint32_t value) {
  unsigned answered = 0;
  for (; answered < width; ++answered) {
    if (control_waits_for_epp_cycle() && control_on_cable() != cable_control_) present_control();
    if (!peripheral_ || !peripheral_->epp_write_cycle(static_cast<std::uint8_t>(value >> (8 * answered)))) break;
  }
  charge_epp(answered, answered < width);
}

void PrinterPortChip::charge_epp(unsigned answered, bool timed_out) {
  last_access_ns_ = answered == 0 ? 0 : options_.epp_cycle.of(answered);
  if (timed_out) {
    last_access_ns_ += options_.epp_timeout_ns;
    epp_timed_out_ = true;
  }
}

// ECR modes 010, 011, 110 and 111 give STROBE and AUTOFD to the FIFO
// hardware, which holds them released while it has nothing to send.
bool PrinterPortChip::hardware_owns_strobe_and_autofd() const {
  if (!has_ecr()) return false;
  switch (ecr_mode()) {
    case EcrMode::fifo:
    case EcrMode::ecp:
    case EcrMode::test:
    case EcrMode::config: return true;
    default: return false;
  }
}

std::uint8_t PrinterPortChip::control_on_cable() const {
  auto lines = static_cast<std::uint8_t>(control_ & control_bits::cable_lines);
  if (hardware_owns_strobe_and_autofd()) lines &= static_cast<std::uint8_t>(~(control_bits::strobe | control_bits::autofd));
  return lines;
}

bool PrinterPortChip::port_is_bidirectional() const {
  if (options_.bidirectional_needs_chipset && !chipset_extended_) return false;
  switch (options_.kind) {
    case PortKind::spp: return false;
    case PortKind::ecp:
    case PortKind::compaq: return ecr_mode() == EcrMode::byte || ecr_mode() == EcrMode::epp;
    default: return true;
  }
}

bool PrinterPortChip::epp_switched_on() const {
  if (options_.epp_needs_chipset_unlock && !chipset_epp_) return false;
  switch (options_.kind) {
    case PortKind::epp: return true;
    case PortKind::ecp:
    case PortKind::compaq: return ecr_mode() == EcrMode::epp;
    case PortKind::farpoint: return farpoint_enable_ == kFarPointEppOn;
    default: return false;
  }
}

void PrinterPortChip::update_derived_state() {
  bidirectional_ = port_is_bidirectional();
  epp_on_ = epp_switched_on();
}

}  // namespace sim
