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
  if (epp_capable()) bus.map(base + kEppData, base + kEppData, *this, kEppDataCycle);
  if (has_ecr()) bus.map(base + kEcr, base + kEcr, *this, kIsaAccess);
}

void PrinterPortChip::set_chipset_epp_enable(bool enabled) {
  chipset_epp_ = enabled;
  update_derived_state();
}

std::uint32_t PrinterPortChip::read(std::uint16_t port, unsigned width) {
  const std::uint16_t offset = static_cast<std::uint16_t>(port - base_);
  if (offset == kEppData && epp_capable()) return epp_read(width);
  return widen(read_byte_register(offset), width);
}

void PrinterPortChip::write(std::uint16_t port, unsigned width, std::uint32_t value) {
  const std::uint16_t offset = static_cast<std::uint16_t>(port - base_);
  if (offset == kEppData && epp_capable()) return epp_write(width, value);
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
  if (!peripheral_) return kStatusNothingAttached;
  return static_cast<std::uint8_t>((peripheral_->status_lines() & ~kUnusedStatusBits) | kUnusedStatusBits);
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
  if (peripheral_) peripheral_->host_control_written(control_on_cable());
}

void PrinterPortChip::write_ecr(std::uint8_t value) {
  const std::uint8_t cable_before = control_on_cable();
  ecr_ = value & kEcrWritableBits;
  update_derived_state();
  // A mode change can turn the data lines around without a control write;
  // the peripheral must learn that the lines changed.
  if (peripheral_ && control_on_cable() != cable_before) peripheral_->host_control_written(control_on_cable());
}

std::uint32_t PrinterPortChip::epp_read(unsigned width) {
  if (!epp_on_ || !peripheral_) return widen(kFloating, width);
  // A wide access is a run of byte cycles, low byte first.
  std::uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) value |= static_cast<std::uint32_t>(peripheral_->epp_read_cycle()) << (8 * i);
  return value;
}

void PrinterPortChip::epp_write(unsigned width, std::uint32_t value) {
  if (!epp_on_ || !peripheral_) return;
  for (unsigned i = 0; i < width; ++i) peripheral_->epp_write_cycle(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint8_t PrinterPortChip::control_on_cable() const {
  return bidirectional_ ? control_ : static_cast<std::uint8_t>(control_ & ~control_bits::direction);
}

bool PrinterPortChip::port_is_bidirectional() const {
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
