// Chipset probes: switch EPP on in an SMC or National Semiconductor super I/O,
// in the ECR, or in the FarPoint enable register, and keep it on only when the
// adapter's counting pattern then arrives intact through the EPP data port.
#include <array>

#include "driver/interface/port_io.h"
#include "driver/transport/mode_detection.h"

namespace ksparide {
namespace {

constexpr std::uint8_t kTestReads = 6;  // pattern bytes 00h..05h

// ECR bits 7..5 select the port mode; bits 4..0 are kept.
constexpr std::uint8_t kEcrKeepBits = 0x1F;
constexpr std::uint8_t kEcrModeEpp = 0x80;

constexpr std::uint8_t kFarpointOn = 0x01;
constexpr std::uint8_t kFarpointOff = 0x00;

std::uint16_t lpt_port(std::uint16_t offset) { return static_cast<std::uint16_t>(adapter.port_base + offset); }
void control_once(std::uint8_t value) { port_io::write8(lpt_port(lpt::control), value); }
std::uint8_t epp_read_byte() { return port_io::read8(lpt_port(lpt::epp_data)); }

// Saves the ECR in saved_ecr and switches the port to EPP mode.
void save_ecr_and_switch_to_epp() {
  adapter.saved_ecr = port_io::read8(lpt_port(lpt::ecr));
  port_io::write8(lpt_port(lpt::ecr), static_cast<std::uint8_t>((adapter.saved_ecr & kEcrKeepBits) | kEcrModeEpp));
}

void restore_ecr() { port_io::write8(lpt_port(lpt::ecr), adapter.saved_ecr); }

// The six bytes after control 24h; the address cycle with the test code has
// been sent by the caller. Stops at the first byte out of sequence.
bool read_test_bytes() {
  control_once(ctl::epp_read);
  for (std::uint8_t expected = 0; expected < kTestReads; ++expected) {
    if (epp_read_byte() != expected) return false;
  }
  return true;
}

bool epp_test_read() {
  adapter_address_cycle(code::epp_test);
  return read_test_bytes();
}

// Ends an EPP test read: the SELECTIN pulse, and with `release` the rest value.
void end_test_read(bool release) {
  control_once(ctl::epp_read_end);
  control_once(ctl::epp_read);
  if (release) control_once(ctl::idle);
}

// ---------------------------------------------------------------------------
// SMC FDC37C665/666: configuration port P, data port P+1, entered by writing
// the key twice and left with AAh.
// ---------------------------------------------------------------------------
namespace smc {
constexpr std::uint16_t primary_port = 0x3F0;
constexpr std::uint16_t secondary_port = 0x370;
constexpr std::uint8_t exit_key = 0xAA;
constexpr std::uint8_t device_id_register = 0x0D;
constexpr std::uint8_t cr1 = 0x01;
constexpr std::uint8_t cr4 = 0x04;
constexpr std::uint8_t cr1_clear = 0xF7;  // bit 3 off
constexpr std::uint8_t cr4_keep = 0xFC;
constexpr std::uint8_t cr4_epp = 0x01;  // parallel port mode field = EPP

struct Key {
  std::uint8_t key;
  std::uint8_t id;
};
constexpr Key kFdc37c666{0x44, 0x66};
constexpr Key kFdc37c665{0x55, 0x65};

void enter_configuration(std::uint16_t p, std::uint8_t key) {
  // The two key writes must come back to back.
  port_io::disable_interrupts();
  port_io::write8(p, key);
  port_io::write8(p, key);
  port_io::enable_interrupts();
}

std::uint8_t read_register(std::uint16_t p, std::uint8_t index) {
  port_io::write8(p, index);
  return port_io::read8(p + 1);
}

void write_register(std::uint16_t p, std::uint8_t index, std::uint8_t value) {
  port_io::write8(p, index);
  port_io::write8(p + 1, value);
}

// One configuration port with one key. True when EPP passed the test read.
bool probe_port(std::uint16_t p, Key key) {
  enter_configuration(p, key.key);
  port_io::write8(p, device_id_register);
  const std::uint8_t id = port_io::read8(p + 1);
  adapter.smc_epp_found = 0;
  if (id == key.id) {
    adapter.smc_saved_cr1 = read_register(p, cr1);
    port_io::write8(p + 1, adapter.smc_saved_cr1 & cr1_clear);
    adapter.smc_saved_cr4 = read_register(p, cr4);
    port_io::write8(p + 1, static_cast<std::uint8_t>((adapter.smc_saved_cr4 & cr4_keep) | cr4_epp));
    save_ecr_and_switch_to_epp();
    port_io::write8(p, exit_key);

    if (epp_test_read()) {
      adapter.smc_epp_found = kProbePassed;
      adapter.epp_options |= epp_option::smc;
      end_test_read(false);
      adapter_address_cycle(code::idle);
      return true;
    }
    end_test_read(true);
    restore_ecr();
    enter_configuration(p, key.key);
    write_register(p, cr1, adapter.smc_saved_cr1);
    write_register(p, cr4, adapter.smc_saved_cr4);
  }
  port_io::write8(p, exit_key);
  adapter_address_cycle(code::idle);
  return false;
}

}  // namespace smc

// ---------------------------------------------------------------------------
// National Semiconductor PC873xx: index port P, data port P+1. Its data
// register takes a value only when written twice in a row.
// ---------------------------------------------------------------------------
namespace ns {
constexpr std::array<std::uint16_t, 4> kIndexPorts{0x398, 0x26E, 0x15C, 0x2E};
constexpr std::uint8_t fer = 0;
constexpr std::uint8_t far = 1;
constexpr std::uint8_t ptr = 2;
constexpr std::uint8_t fcr = 3;
constexpr std::uint8_t pcr = 4;
constexpr std::uint8_t fer_parallel_enabled = 0x01;
constexpr std::uint8_t far_lpt_disabled = 0x01;  // FAR bit 0 set: not at 378h or 278h
constexpr std::uint8_t far_lpt_278 = 0x02;
constexpr std::uint8_t ptr_extended_mode = 0x80;
constexpr std::uint8_t fcr_compatible = 0x20;
constexpr std::uint8_t pcr_keep = 0x80;
constexpr std::uint8_t pcr_epp = 0x03;
constexpr std::uint8_t pcr_check_mask = 0x15;
constexpr std::uint8_t pcr_check_value = 0x01;

constexpr std::array<std::uint8_t, 4> kWordBytes{0x06, 0x07, 0x08, 0x09};
constexpr std::array<std::uint8_t, 4> kDwordBytes{0x0A, 0x0B, 0x0C, 0x0D};
constexpr std::uint8_t kNarrowWidth = 3;

std::uint8_t select_and_read(std::uint16_t p, std::uint8_t index) {
  port_io::write8(p, index);
  return port_io::read8(p + 1);
}

void write_twice(std::uint16_t p, std::uint8_t value) {
  port_io::write8(p + 1, value);
  port_io::write8(p + 1, value);
}

// Steps through the chip's registers to EPP mode. True when the chip at
// index port p serves our printer port and took every setting.
bool switch_chip_to_epp(std::uint16_t p) {
  port_io::read8(p);
  const std::uint8_t previous_index = port_io::read8(p);
  port_io::write8(p, fer);
  if (port_io::read8(p) != fer) {
    port_io::write8(p, previous_index);
    return false;
  }
  if ((port_io::read8(p + 1) & fer_parallel_enabled) == 0) return false;

  const std::uint8_t address = select_and_read(p, far);
  if ((address & far_lpt_disabled) != 0) return false;
  const std::uint16_t chip_port = (address & far_lpt_278) != 0 ? kPort278 : kPort378;
  if (chip_port != adapter.port_base) return false;

  write_twice(p, static_cast<std::uint8_t>(select_and_read(p, ptr) | ptr_extended_mode));
  if ((port_io::read8(p + 1) & ptr_extended_mode) == 0) return false;

  write_twice(p, static_cast<std::uint8_t>(select_and_read(p, fcr) & ~fcr_compatible));
  if ((port_io::read8(p + 1) & fcr_compatible) != 0) return false;

  write_twice(p, static_cast<std::uint8_t>((select_and_read(p, pcr) & pcr_keep) | pcr_epp));
  return (port_io::read8(p + 1) & pcr_check_mask) == pcr_check_value;
}

bool bytes_match(std::uint32_t value, const std::array<std::uint8_t, 4>& expected, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    if (static_cast<std::uint8_t>(value >> (8 * i)) != expected[i]) return false;
  }
  return true;
}

// After the six test bytes: two 16-bit reads must continue the pattern; a
// 32-bit read that breaks it only narrows the EPP reads to 16 bits.
bool wide_reads_continue_pattern() {
  const std::uint16_t epp = lpt_port(lpt::epp_data);
  const std::uint32_t words = port_io::read16(epp) | (static_cast<std::uint32_t>(port_io::read16(epp)) << 16);
  if (!bytes_match(words, kWordBytes, 4)) return false;
  if (adapter.epp_width > kNarrowWidth && !bytes_match(port_io::read32(epp), kDwordBytes, 4)) {
    adapter.epp_width = kNarrowWidth;
  }
  return true;
}

}  // namespace ns

}  // namespace

bool smc_probe() {
  if (smc::probe_port(smc::primary_port, smc::kFdc37c666)) return true;
  if (smc::probe_port(smc::secondary_port, smc::kFdc37c666)) return true;
  return smc::probe_port(smc::primary_port, smc::kFdc37c665);
}

bool ns_probe() {
  adapter.ns_epp_found = 0;
  for (const std::uint16_t p : ns::kIndexPorts) {
    port_io::disable_interrupts();
    const bool chip_ready = ns::switch_chip_to_epp(p);
    port_io::enable_interrupts();
    if (!chip_ready) continue;

    // Only the first chip that took the settings is tried.
    const bool passed = epp_test_read() && ns::wide_reads_continue_pattern();
    if (passed) {
      adapter.ns_epp_found = kProbePassed;
      adapter.epp_options |= epp_option::ns;
    }
    end_test_read(true);
    adapter_address_cycle(code::idle);
    return passed;
  }
  return false;
}

bool ecr_probe() {
  adapter.ecr_epp_found = 0;
  adapter_address_cycle(code::epp_test);
  save_ecr_and_switch_to_epp();
  const bool passed = read_test_bytes();
  if (passed) {
    adapter.ecr_epp_found = kProbePassed;
    adapter.epp_options |= epp_option::ecr;
  } else {
    restore_ecr();
  }
  end_test_read(true);
  adapter_address_cycle(code::idle);
  return passed;
}

bool epp1_probe() {
  adapter.epp1_found = 0;
  adapter_address_cycle(code::epp_test);
  port_io::write8(lpt_port(lpt::farpoint_enable), kFarpointOn);
  save_ecr_and_switch_to_epp();
  const bool passed = read_test_bytes();
  if (passed) {
    adapter.epp1_found = kProbePassed;
    adapter.epp_options |= epp_option::farpoint;
  } else {
    restore_ecr();
  }
  end_test_read(true);
  port_io::write8(lpt_port(lpt::farpoint_enable), kFarpointOff);
  adapter_address_cycle(code::idle);
  return passed;
}

}  // namespace ksparide
