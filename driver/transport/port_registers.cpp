// Printer-port addressing, the timing bytes with their repeat rule, task-file
// selectors and the transfer-mode table.
#include <array>

#include "driver/interface/port_io.h"
#include "driver/transport/transport.h"

namespace ksparide {
namespace {

// Mask for one repeat field once it is shifted down. A field value of 0..3 gives 1..4 port
// accesses. For example, write timing 0x03 makes each data write happen 1 + 3 = 4 times.
constexpr std::uint8_t kRepeatField = 0x03;

// Number of accesses for a two-bit repeat field at the given shift.
constexpr unsigned repeats(std::uint8_t timing, unsigned shift) { return 1u + ((timing >> shift) & kRepeatField); }

// Offset from the command-block base to the device-control selector. Base 0x170 gives 0x376, which
// is the one value register_code maps to code::device_control.
constexpr std::uint16_t kSelectorDeviceControlOffset = 0x206;

// Each of these rows is used for two codes. Codes 0 and 2 read by nibbles and report mode index 1.
// Codes 4 and 6 read by bytes and report index 2.
constexpr ModeInfo kNibble{BlockRead::nibble, code::nibble_data, code::nibble_test, false, 1};
constexpr ModeInfo kByte{BlockRead::byte, code::bidi_data, code::bidi_test, false, 2};

// Indexed by code / 2.
constexpr std::array<ModeInfo, kModeTableEntries> kModes{{
    kNibble,                                                                 // 0
    kNibble,                                                                 // 2 "SPP"
    kByte,                                                                   // 4
    kByte,                                                                   // 6 "BIDI"
    {BlockRead::nibble, code::nibble_data, code::nibble_test, false, 0},     // 8
    {BlockRead::ecr_epp, code::epp_data, code::epp_test, true, 4},           // 10 "EPPF"
    {BlockRead::farpoint_epp, code::epp_data, code::epp_test, false, 5},     // 12 "EPP1"
    {BlockRead::compaq_epp, code::epp_data, code::epp_test, false, 6},       // 14 "EPP2"
    {BlockRead::ecr_epp, code::epp_data, code::epp_test, true, 7},           // 16 "EPP3"
    {BlockRead::epp, code::epp_data, code::epp_test, true, 3},               // 18 "EPP"
    {BlockRead::slow_epp, code::epp_data, code::epp_test, false, 8},         // 20 "EPP5"
}};

// Takes the mode's row and stores the code, the routine, and either the read code or the test
// code. A code with no row leaves all three fields unchanged. mode_forced and forced_mode are
// never touched here.
void apply_mode(std::uint8_t mode, bool test_code) {
  const ModeInfo* info = mode_info(mode);
  if (info == nullptr) return;  // callers pass table codes only
  adapter.transfer_mode = mode;
  adapter.data_read_code = test_code ? info->test_code : info->read_code;
  adapter.block_read_routine = info->block_read;
}

}  // namespace

// Odd codes are rejected before halving, so code 7 cannot alias the row of code 6. Codes whose
// half reaches the table size, such as 22, also yield nullptr.
const ModeInfo* mode_info(std::uint8_t mode) {
  if (mode % 2 != 0 || mode / 2 >= kModes.size()) return nullptr;
  return &kModes[mode / 2];
}

// Code 8 has its own row and still reports index 0, so a result of 0 does not by itself show that
// a code is outside the table.
std::uint8_t mode_index_of(std::uint8_t mode) {
  const ModeInfo* info = mode_info(mode);
  return info ? info->mode_index : 0;
}

// Entry i holds base + i + 1, so the first entry is the status register (lpt::status is offset 1).
// With base 0x278 the entries run from 0x279 upward.
void set_port_base(std::uint16_t base) {
  adapter.port_base = base;
  for (std::uint16_t i = 0; i < adapter.port_address.size(); ++i) adapter.port_address[i] = base + i + 1;
}

// Offset 3 gets no selector. register_code recognises only 0x171..0x177 and 0x376, which are the
// values that base 0x170 produces for everything but reg_data.
void set_register_selectors(std::uint16_t base) {
  adapter.reg_data = base;
  adapter.reg_features = base + 1;
  adapter.reg_interrupt_reason = base + 2;
  adapter.reg_byte_count_low = base + 4;
  adapter.reg_byte_count_high = base + 5;
  adapter.reg_drive_select = base + 6;
  adapter.reg_status = base + 7;
  adapter.reg_device_control = base + kSelectorDeviceControlOffset;
}

// The low byte becomes read_timing and the high byte write_timing. get_timing reassembles them in
// the same order, so 0x31C4 splits into 0x31 (write) and 0xC4 (read).
void set_timing(std::uint16_t timing_word) {
  adapter.read_timing = static_cast<std::uint8_t>(timing_word & 0xFF);
  adapter.write_timing = static_cast<std::uint8_t>(timing_word >> 8);
}

std::uint16_t get_timing() { return static_cast<std::uint16_t>((adapter.write_timing << 8) | adapter.read_timing); }

// Data writes repeat by bits 1..0 of write_timing, control writes by bits 5..4. Status reads use
// bits 3..2 of read_timing, control reads bits 5..4.
void timed_write_data(std::uint16_t port, std::uint8_t value) {
  for (unsigned n = repeats(adapter.write_timing, 0); n > 0; --n) port_io::write8(port, value);
}

void timed_write_control(std::uint16_t port, std::uint8_t value) {
  for (unsigned n = repeats(adapter.write_timing, 4); n > 0; --n) port_io::write8(port, value);
}

// repeats() is at least 1, so the initial 0 is always overwritten. Only the last read's value is
// returned.
std::uint8_t timed_read_status(std::uint16_t port) {
  std::uint8_t value = 0;
  for (unsigned n = repeats(adapter.read_timing, 2); n > 0; --n) value = port_io::read8(port);
  return value;
}

std::uint8_t timed_read_control(std::uint16_t port) {
  std::uint8_t value = 0;
  for (unsigned n = repeats(adapter.read_timing, 4); n > 0; --n) value = port_io::read8(port);
  return value;
}

// mode_forced set to all ones marks forced_mode as recorded. select_mode and select_test_mode
// alone leave both fields as they were.
void set_transfer_mode(std::uint8_t mode) {
  adapter.mode_forced = 0xFFFF;
  adapter.forced_mode = mode;
  select_mode(mode);
}

void select_mode(std::uint8_t mode) { apply_mode(mode, false); }

void select_test_mode(std::uint8_t mode) { apply_mode(mode, true); }

// A command-block selector keeps its low three bits as the register address. For example, 0x174
// gives 0x08 | 4 = 0x0C. Every other selector gives 0.
std::uint8_t register_code(std::uint16_t selector) {
  constexpr std::uint16_t kCommandBlockFirst = 0x171;
  constexpr std::uint16_t kCommandBlockLast = 0x177;
  constexpr std::uint16_t kDeviceControl = 0x376;
  constexpr std::uint8_t kAddressBits = 0x07;
  if (selector >= kCommandBlockFirst && selector <= kCommandBlockLast) {
    return static_cast<std::uint8_t>(code::command_block | (selector & kAddressBits));
  }
  if (selector == kDeviceControl) return code::device_control;
  return 0;
}

}  // namespace ksparide
