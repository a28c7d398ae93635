/*
 * Decodes the chipset ports: ECh holds the register index, EDh reads or writes the register it
 * selects, and FBh only stores the written byte. Only a write to register 5Ch reaches the printer
 * port, as its EPP enable.
 */
#include "sim/parport/compaq_chipset.h"

namespace sim {

CompaqChipset::CompaqChipset(PrinterPortChip& port) : port_(port) {}

void CompaqChipset::install(IoBus& bus) {
  bus.map(kIndexPort, kDataPort, *this);
  bus.map(kLatchPort, kLatchPort, *this);
}

std::uint32_t CompaqChipset::read(std::uint16_t port, unsigned) {
  switch (port) {
    case kIndexPort: return index_;
    // index_ is a byte and registers_ has 256 entries, so any index is in range.
    case kDataPort: return registers_[index_];
    default: return kFloating;
  }
}

void CompaqChipset::write(std::uint16_t port, unsigned, std::uint32_t value) {
  const auto byte = static_cast<std::uint8_t>(value);
  switch (port) {
    case kIndexPort: index_ = byte; break;
    case kDataPort: write_register(byte); break;
    case kLatchPort: latch_ = byte; break;
    default: break;
  }
}

void CompaqChipset::write_register(std::uint8_t value) {
  registers_[index_] = value;
  if (index_ == kPortControlIndex) port_.set_chipset_epp_enable((value & kEppEnableBit) != 0);
}

}  // namespace sim
