// Block transfers of the drive's data register in every transfer mode, and
// the two buffer helpers the data phases use to reach a request's memory.
//
// Data are 16-bit words from the drive, stored low byte first in the order
// received. Inside the EPP bursts nothing is repeated: the port's own EPP
// handshake paces those cycles. Everything else follows the repeat rule.
#include <cstring>

#include "driver/interface/port_io.h"
#include "driver/interface/vmm.h"
#include "driver/transport/transport.h"

namespace ksparide {
namespace {

constexpr std::uint8_t kHighNibble = 0xF0;
constexpr unsigned kNibbleShift = 4;
constexpr std::uint8_t kDataLinesReleased = 0xFF;
constexpr std::uint8_t kBidiEnable = 0x01;
constexpr std::uint8_t kFarpointOn = 0x01;
constexpr std::uint8_t kFarpointOff = 0x00;
constexpr std::uint8_t kEndBytes = 2;  // read after the end signal
constexpr std::uint8_t kWideEppWidth = 4;
constexpr std::uint8_t kRepeatField = 0x03;
constexpr std::uint8_t kStandardEppMode = static_cast<std::uint8_t>(TransferMode::epp);

// ECR bits 7..5 select the port mode; bits 4..0 are kept.
constexpr std::uint8_t kEcrKeepBits = 0x1F;
constexpr std::uint8_t kEcrModeEpp = 0x80;
constexpr std::uint8_t kEcrModeByte = 0x20;
// The Compaq enable keeps the FIFO status bits and sets EPP mode with bit 2.
constexpr std::uint8_t kCompaqEcrKeepBits = 0x03;
constexpr std::uint8_t kCompaqEcrEpp = 0x84;
constexpr std::uint8_t kCompaqLatchIdle = 0x24;

std::uint16_t port(std::uint16_t offset) { return static_cast<std::uint16_t>(adapter.port_base + offset); }

void control(std::uint8_t value) { timed_write_control(port(lpt::control), value); }
void control_single(std::uint8_t value) { port_io::write8(port(lpt::control), value); }
void data(std::uint8_t value) { timed_write_data(port(lpt::data), value); }

// Data-register read on a bidirectional port, repeated by read_timing bits 1..0.
std::uint8_t timed_read_data() {
  std::uint8_t value = 0;
  for (unsigned n = 1u + (adapter.read_timing & kRepeatField); n > 0; --n) value = port_io::read8(port(lpt::data));
  return value;
}

std::uint8_t epp_read8() { return port_io::read8(port(lpt::epp_data)); }

void store16(std::uint8_t*& destination, std::uint16_t value) {
  *destination++ = static_cast<std::uint8_t>(value);
  *destination++ = static_cast<std::uint8_t>(value >> 8);
}

void store32(std::uint8_t*& destination, std::uint32_t value) {
  store16(destination, static_cast<std::uint16_t>(value));
  store16(destination, static_cast<std::uint16_t>(value >> 16));
}

std::uint16_t load16(const std::uint8_t* source) {
  return static_cast<std::uint16_t>(source[0] | (source[1] << 8));
}

// The burst of the fast EPP modes: as many 32-bit cycles as the port allows,
// with the odd pieces read first.
void wide_epp_burst(std::uint16_t burst_bytes, std::uint8_t*& destination) {
  const std::uint16_t epp = port(lpt::epp_data);
  if (burst_bytes % 2 != 0) *destination++ = port_io::read8(epp);
  std::uint16_t words = burst_bytes / 2;
  if (adapter.epp_width >= kWideEppWidth) {
    if (words % 2 != 0) {
      store16(destination, port_io::read16(epp));
      --words;
    }
    for (std::uint16_t i = 0; i < words / 2; ++i) store32(destination, port_io::read32(epp));
  } else {
    for (std::uint16_t i = 0; i < words; ++i) store16(destination, port_io::read16(epp));
  }
}

void programmed_write(std::uint16_t word_count, const std::uint8_t* source) {
  adapter_address_cycle(code::nibble_data);
  // STROBE stays asserted for the whole block; each byte is latched by one
  // AUTOFD pulse, and the idle cycle's first control write releases STROBE.
  control(ctl::strobe);
  for (std::uint16_t i = 0; i < word_count; ++i) {
    for (int half = 0; half < 2; ++half) {
      data(source[2 * i + half]);
      control(ctl::strobe_autofd);
      control(ctl::strobe);
    }
  }
  adapter_address_cycle(code::idle);
}

void hardware_epp_write(std::uint16_t word_count, const std::uint8_t* source) {
  const std::uint16_t epp = port(lpt::epp_data);
  adapter_address_cycle(code::bidi_data);
  // Standard EPP reads never touch the ECR: an ECP port in mode 18 must stay
  // in EPP mode after a write, so the ECR goes back as it was found there.
  const std::uint8_t ecr_found = ecr_to_epp();
  control(ctl::strobe);
  if (adapter.transfer_mode == kStandardEppMode) {
    port_io::write_string8(epp, source, 2u * word_count);
  } else {
    std::uint16_t words = word_count;
    if (words % 2 != 0) {
      port_io::write16(epp, load16(source));
      source += 2;
      --words;
    }
    port_io::write_string32(epp, source, words / 2u);
  }
  if (adapter.transfer_mode == kStandardEppMode) {
    port_io::write8(port(lpt::ecr), ecr_found);
  } else {
    ecr_to_standard();
  }
  adapter_address_cycle(code::idle);
}

}  // namespace

std::uint8_t ecr_to_epp() {
  const std::uint8_t ecr = port_io::read8(port(lpt::ecr));
  port_io::write8(port(lpt::ecr), static_cast<std::uint8_t>((ecr & kEcrKeepBits) | kEcrModeEpp));
  return ecr;
}

void ecr_to_standard() {
  const std::uint8_t ecr = port_io::read8(port(lpt::ecr));
  port_io::write8(port(lpt::ecr), static_cast<std::uint8_t>(ecr & kEcrKeepBits));
}

void nibble_read_block(std::uint8_t adapter_code, std::uint16_t byte_count, std::uint8_t* destination) {
  const std::uint16_t status = port(lpt::status);
  adapter_address_cycle(adapter_code);
  for (std::uint16_t i = 0; i < byte_count; ++i) {
    control(ctl::autofd);
    const std::uint8_t low = timed_read_status(status);
    control(ctl::idle);
    const std::uint8_t high = timed_read_status(status);
    destination[i] = static_cast<std::uint8_t>((high & kHighNibble) | (low >> kNibbleShift));
  }
  adapter_address_cycle(code::idle);
}

void byte_read_block(std::uint8_t adapter_code, std::uint16_t byte_count, std::uint8_t* destination) {
  if (adapter.epp_options == 0 && (adapter.port_base == kPort278 || adapter.port_base == kPort378)) {
    port_io::write8(port(lpt::bidi_enable), kBidiEnable);
  }
  adapter_address_cycle(adapter_code);
  // Release the data lines before the direction bit turns them into inputs.
  data(kDataLinesReleased);
  // Every change of AUTOFD brings the next byte onto the data lines.
  for (std::uint16_t i = 0; i + 1 < byte_count; i += 2) {
    control(ctl::bidi_even);
    destination[i] = timed_read_data();
    control(ctl::bidi_odd);
    destination[i + 1] = timed_read_data();
  }
  control(ctl::bidi_end);
  control(ctl::bidi_odd);
  control_single(ctl::idle);
  adapter_address_cycle(code::idle);
}

void ecr_epp_read_block(std::uint8_t adapter_code, std::uint16_t byte_count, std::uint8_t* destination) {
  adapter_address_cycle(adapter_code);
  ecr_to_epp();
  control_single(ctl::epp_read);
  wide_epp_burst(static_cast<std::uint16_t>(byte_count - kEndBytes), destination);
  control_single(ctl::epp_read_end);
  control_single(ctl::epp_read);
  store16(destination, port_io::read16(port(lpt::epp_data)));
  control_single(ctl::idle);
  ecr_to_standard();
  adapter_address_cycle(code::idle);
}

void farpoint_epp_read_block(std::uint8_t adapter_code, std::uint16_t byte_count, std::uint8_t* destination) {
  adapter_address_cycle(adapter_code);
  port_io::write8(port(lpt::farpoint_enable), kFarpointOn);
  control_single(ctl::epp_read);
  for (std::uint16_t i = kEndBytes; i < byte_count; ++i) *destination++ = epp_read8();
  // This port wants the last two bytes while SELECTIN is still asserted.
  control(ctl::epp_read_end);
  *destination++ = epp_read8();
  *destination++ = epp_read8();
  control(ctl::epp_read);
  control_single(ctl::idle);
  port_io::write8(port(lpt::farpoint_enable), kFarpointOff);
  adapter_address_cycle(code::idle);
}

void compaq_epp_enable(std::uint8_t adapter_code) {
  port_io::write8(compaq::latch_port, adapter_code);
  adapter.saved_ecr = port_io::read8(port(lpt::ecr));
  port_io::write8(port(lpt::ecr), static_cast<std::uint8_t>((adapter.saved_ecr & kCompaqEcrKeepBits) | kCompaqEcrEpp));
  port_io::write8(compaq::index_port, compaq::epp_register);
  const auto enabled = static_cast<std::uint8_t>(port_io::read8(compaq::data_port) | compaq::epp_enable_bit);
  port_io::write8(compaq::data_port, enabled);
  port_io::write8(compaq::latch_port, enabled);
}

void compaq_epp_disable() {
  port_io::write8(compaq::latch_port, kCompaqLatchIdle);
  // The ECR goes to byte mode, not back to what the enable found.
  const std::uint8_t ecr = port_io::read8(port(lpt::ecr));
  port_io::write8(port(lpt::ecr), static_cast<std::uint8_t>((ecr & kEcrKeepBits) | kEcrModeByte));
  port_io::write8(compaq::index_port, compaq::epp_register);
  const auto disabled =
      static_cast<std::uint8_t>(port_io::read8(compaq::data_port) & static_cast<std::uint8_t>(~compaq::epp_enable_bit));
  port_io::write8(compaq::data_port, disabled);
  port_io::write8(compaq::latch_port, disabled);
}

void compaq_epp_read_block(std::uint8_t adapter_code, std::uint16_t byte_count, std::uint8_t* destination) {
  adapter_address_cycle(adapter_code);
  compaq_epp_enable(adapter_code);
  control_single(ctl::epp_read);
  for (std::uint16_t i = kEndBytes; i < byte_count; ++i) *destination++ = epp_read8();
  control(ctl::epp_read_end);
  control(ctl::epp_read);
  *destination++ = epp_read8();
  *destination++ = epp_read8();
  compaq_epp_disable();
  control_single(ctl::idle);
  adapter_address_cycle(code::idle);
}

void epp_read_block(std::uint8_t adapter_code, std::uint16_t byte_count, std::uint8_t* destination) {
  adapter_address_cycle(adapter_code);
  control_single(ctl::epp_read);
  const auto burst = static_cast<std::uint16_t>(byte_count - kEndBytes);
  port_io::read_string8(port(lpt::epp_data), destination, burst);
  destination += burst;
  control(ctl::epp_read_end);
  control(ctl::epp_read);
  *destination++ = epp_read8();
  *destination++ = epp_read8();
  control_single(ctl::idle);
  adapter_address_cycle(code::idle);
}

void slow_epp_read_block(std::uint8_t adapter_code, std::uint16_t byte_count, std::uint8_t* destination) {
  adapter_address_cycle(adapter_code);
  control(ctl::epp_read);
  for (std::uint16_t i = kEndBytes; i < byte_count; ++i) {
    *destination++ = epp_read8();
    port_io::processor_pause();  // the slow port's pause between cycles
  }
  control(ctl::epp_read_end);
  control(ctl::epp_read);
  for (int i = 0; i < kEndBytes; ++i) {
    *destination++ = epp_read8();
    port_io::processor_pause();  // the slow port's pause between cycles
  }
  control(ctl::idle);
  adapter_address_cycle(code::idle);
}

void run_block_read(std::uint8_t adapter_code, std::uint16_t byte_count, std::uint8_t* destination) {
  // A block shorter than one word moves nothing: the EPP frames always read
  // two closing bytes and would otherwise store past the destination's end.
  if (byte_count < kEndBytes) return;
  switch (adapter.block_read_routine) {
    case BlockRead::nibble: nibble_read_block(adapter_code, byte_count, destination); break;
    case BlockRead::byte: byte_read_block(adapter_code, byte_count, destination); break;
    case BlockRead::ecr_epp: ecr_epp_read_block(adapter_code, byte_count, destination); break;
    case BlockRead::farpoint_epp: farpoint_epp_read_block(adapter_code, byte_count, destination); break;
    case BlockRead::compaq_epp: compaq_epp_read_block(adapter_code, byte_count, destination); break;
    case BlockRead::epp: epp_read_block(adapter_code, byte_count, destination); break;
    case BlockRead::slow_epp: slow_epp_read_block(adapter_code, byte_count, destination); break;
    case BlockRead::none: break;  // no mode selected yet: nothing to read with
  }
}

void read_data_block(std::uint16_t word_count, std::uint16_t /*selector*/, std::uint8_t* destination) {
  if (word_count == 0) return;
  const bool were_enabled = port_io::interrupts_enabled();
  port_io::disable_interrupts();
  run_block_read(adapter.data_read_code, static_cast<std::uint16_t>(2u * word_count), destination);
  port_io::restore_interrupts(were_enabled);
}

void write_data_block(std::uint16_t word_count, std::uint16_t /*selector*/, const std::uint8_t* source) {
  const bool were_enabled = port_io::interrupts_enabled();
  port_io::disable_interrupts();
  if (adapter.epp_block_transfer == 1) {
    hardware_epp_write(word_count, source);
  } else {
    programmed_write(word_count, source);
  }
  port_io::restore_interrupts(were_enabled);
}

void* map_phys_to_linear(std::uint32_t physical, std::uint32_t length) {
  return vmm::MapPhysToLinear(physical, length, 0);
}

void copy_dwords(const void* source, void* destination, std::uint16_t count) {
  constexpr std::size_t kDword = 4;
  // Upward, one 32-bit word at a time, as a string move does: an overlapping
  // destination above the source sees the words already copied.
  const auto* from = static_cast<const std::uint8_t*>(source);
  auto* to = static_cast<std::uint8_t*>(destination);
  for (std::uint16_t i = 0; i < count; ++i) std::memmove(to + i * kDword, from + i * kDword, kDword);
}

}  // namespace ksparide
