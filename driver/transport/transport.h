// The parallel-port transport: printer-port registers and timing, transfer
// modes, single task-file register access through the adapter, and block
// transfers of the data register in every mode.
#pragma once

#include <cstdint>

#include "driver/frame/adapter_state.h"

namespace ksparide {

// ---------------------------------------------------------------------------
// Printer-port registers, relative to port_base
// ---------------------------------------------------------------------------
namespace lpt {
constexpr std::uint16_t data = 0;
constexpr std::uint16_t status = 1;
constexpr std::uint16_t control = 2;
constexpr std::uint16_t epp_data = 4;
constexpr std::uint16_t ibm_setup = 5;
constexpr std::uint16_t farpoint_enable = 6;
constexpr std::uint16_t bidi_enable = 7;
constexpr std::uint16_t ecr = 0x402;
}  // namespace lpt

// Compaq Contura/Aero chipset: an index/data pair and a latch port that
// bracket every EPP read in mode 14.
namespace compaq {
constexpr std::uint16_t index_port = 0xEC;
constexpr std::uint16_t data_port = 0xED;
constexpr std::uint16_t latch_port = 0xFB;
constexpr std::uint8_t epp_register = 0x5C;
constexpr std::uint8_t epp_enable_bit = 0x20;
}  // namespace compaq

constexpr std::uint16_t kPort378 = 0x378;
constexpr std::uint16_t kPort278 = 0x278;
constexpr std::uint16_t kPort3BC = 0x3BC;

// The only values the protocol writes to the control register.
namespace ctl {
constexpr std::uint8_t idle = 0x04;
constexpr std::uint8_t strobe = 0x05;
constexpr std::uint8_t autofd = 0x06;
constexpr std::uint8_t strobe_autofd = 0x07;
constexpr std::uint8_t select = 0x0C;
constexpr std::uint8_t select_autofd = 0x0E;
constexpr std::uint8_t epp_read = 0x24;
constexpr std::uint8_t epp_read_end = 0x2C;
constexpr std::uint8_t bidi_even = 0xA6;
constexpr std::uint8_t bidi_odd = 0xA4;
constexpr std::uint8_t bidi_end = 0xAC;
constexpr std::uint8_t reset_pulse = 0x00;
}  // namespace ctl

// Adapter codes sent in an address cycle.
namespace code {
constexpr std::uint8_t command_block = 0x08;   // OR'd with the register address A2..A0
constexpr std::uint8_t device_control = 0x16;  // alternate status / device control
constexpr std::uint8_t nibble_data = 0x08;     // nibble block read, programmed block write
constexpr std::uint8_t bidi_data = 0xC8;       // bidirectional block read, hardware EPP write
constexpr std::uint8_t epp_data = 0x88;        // EPP block read
constexpr std::uint8_t nibble_test = 0x10;
constexpr std::uint8_t bidi_test = 0xD0;
constexpr std::uint8_t epp_test = 0x90;
constexpr std::uint8_t nibble_none = 0x00;
constexpr std::uint8_t bidi_none = 0xC0;
constexpr std::uint8_t epp_none = 0x80;
constexpr std::uint8_t idle = 0x20;
}  // namespace code

// ---------------------------------------------------------------------------
// Transfer modes
// ---------------------------------------------------------------------------
enum class TransferMode : std::uint8_t {
  nibble_bench = 0,
  spp = 2,
  bidi_bench = 4,
  bidi = 6,
  nibble_bench2 = 8,
  eppf = 10,
  epp1 = 12,
  epp2 = 14,
  epp3 = 16,
  epp = 18,
  epp5 = 20,
};

struct ModeInfo {
  BlockRead block_read;
  std::uint8_t read_code;
  std::uint8_t test_code;
  bool hardware_epp_writes;
  std::uint8_t mode_index;  // the number reported in the identity block
};

// The table row of an even code 0..20; nullptr for any other code.
const ModeInfo* mode_info(std::uint8_t mode);
// Identity-block mode number of a code; 0 for codes outside the table.
std::uint8_t mode_index_of(std::uint8_t mode);

// ---------------------------------------------------------------------------
// Port registers, timing, modes
// ---------------------------------------------------------------------------
void set_port_base(std::uint16_t base);
void set_register_selectors(std::uint16_t base);
void set_timing(std::uint16_t timing_word);
std::uint16_t get_timing();

void timed_write_data(std::uint16_t port, std::uint8_t value);
void timed_write_control(std::uint16_t port, std::uint8_t value);
std::uint8_t timed_read_status(std::uint16_t port);
std::uint8_t timed_read_control(std::uint16_t port);

void set_transfer_mode(std::uint8_t mode);
void select_mode(std::uint8_t mode);
void select_test_mode(std::uint8_t mode);

// Adapter code of a task-file selector; 0 when the selector names no register.
std::uint8_t register_code(std::uint16_t selector);

// ---------------------------------------------------------------------------
// Adapter register access
// ---------------------------------------------------------------------------
void adapter_address_cycle(std::uint8_t code);
void write_task_register(std::uint16_t selector, std::uint8_t value);
std::uint8_t read_task_register(std::uint16_t selector);
// nINIT pulse at the slowest timing, then a settling stall.
void reset_adapter();

// ---------------------------------------------------------------------------
// Block data transfer
// ---------------------------------------------------------------------------
void read_data_block(std::uint16_t word_count, std::uint16_t selector, std::uint8_t* destination);
void write_data_block(std::uint16_t word_count, std::uint16_t selector, const std::uint8_t* source);
// Runs the current block_read_routine with the given adapter code for
// byte_count bytes (even, at least 2; a shorter count moves nothing) and
// leaves the interrupt flag alone: read_data_block and the timed passes of
// mode detection decide about it.
void run_block_read(std::uint8_t adapter_code, std::uint16_t byte_count, std::uint8_t* destination);
void* map_phys_to_linear(std::uint32_t physical, std::uint32_t length);
void copy_dwords(const void* source, void* destination, std::uint16_t count);

// The block-read routines of the transfer modes, one of which run_block_read
// picks by adapter.block_read_routine. Each sends adapter_code in its address
// cycle, stores byte_count bytes (even, at least 2) and ends in the rest state.
void nibble_read_block(std::uint8_t adapter_code, std::uint16_t byte_count, std::uint8_t* destination);
void byte_read_block(std::uint8_t adapter_code, std::uint16_t byte_count, std::uint8_t* destination);
void ecr_epp_read_block(std::uint8_t adapter_code, std::uint16_t byte_count, std::uint8_t* destination);
void farpoint_epp_read_block(std::uint8_t adapter_code, std::uint16_t byte_count, std::uint8_t* destination);
void compaq_epp_read_block(std::uint8_t adapter_code, std::uint16_t byte_count, std::uint8_t* destination);
void epp_read_block(std::uint8_t adapter_code, std::uint16_t byte_count, std::uint8_t* destination);
void slow_epp_read_block(std::uint8_t adapter_code, std::uint16_t byte_count, std::uint8_t* destination);
// Switch the Compaq chipset's EPP cycles on and off around a mode-14 read;
// the disable leaves the ECR in byte mode.
void compaq_epp_enable(std::uint8_t adapter_code);
void compaq_epp_disable();
// ECR mode field to EPP (returns the ECR as found), or back to standard mode;
// the other bits are kept.
std::uint8_t ecr_to_epp();
void ecr_to_standard();

// ---------------------------------------------------------------------------
// Port-mode detection and throughput measurement
// ---------------------------------------------------------------------------
// Chipset probes, timing calibration and the mode benchmark for the adapter on
// `port` (already stored with set_port_base). True when a mode is selected and
// the calibrated timing is in force; false when no timing word gives clean
// nibble reads or no mode benchmarked without errors.
bool detect_port_mode(std::uint16_t port);
// Times 8 KiB reads and writes in the current mode and timing and stores the
// rates, in KiB/s, in read_speed and write_speed.
void measure_throughput();

}  // namespace ksparide
