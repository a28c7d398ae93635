// The driver's one state record. There is no device extension: every routine,
// the timer routines and the transport included, works on this global. The
// member initialisers are the values in the loaded image.
#pragma once

#include <array>
#include <cstdint>

#include "driver/interface/miniport.h"

namespace ksparide {

// Block-read routine of a transfer mode (the mode table picks one).
enum class BlockRead : std::uint8_t {
  none,
  nibble,        // nibble_read_block
  byte,          // byte_read_block
  ecr_epp,       // ecr_epp_read_block
  farpoint_epp,  // farpoint_epp_read_block
  compaq_epp,    // compaq_epp_read_block
  epp,           // epp_read_block
  slow_epp,      // slow_epp_read_block
};

constexpr std::size_t kPacketBytes = 12;
constexpr std::size_t kTransferBufferBytes = 4096;
constexpr std::size_t kIdentityBlockBytes = 60;
constexpr std::size_t kTestBufferBytes = 8192;
constexpr std::size_t kModeTableEntries = 11;  // one per even TransferMode code 0..20

constexpr std::array<std::uint16_t, kModeTableEntries> filled(std::uint16_t value) {
  std::array<std::uint16_t, kModeTableEntries> table{};
  table.fill(value);
  return table;
}

struct AdapterState {
  // Task-file register selectors (ATA secondary-channel addresses).
  std::uint16_t reg_data = 0x170;
  std::uint16_t reg_features = 0x171;
  std::uint16_t reg_interrupt_reason = 0x172;
  std::uint16_t reg_byte_count_low = 0x174;
  std::uint16_t reg_byte_count_high = 0x175;
  std::uint16_t reg_drive_select = 0x176;
  std::uint16_t reg_status = 0x177;
  std::uint16_t reg_device_control = 0x376;
  std::uint16_t task_file_base = 0;

  // Packet-command state.
  std::array<std::uint8_t, kPacketBytes> packet_buffer{};
  std::array<std::uint8_t, kTransferBufferBytes> transfer_buffer{};
  std::uint16_t packet_byte_count = 0x800;
  std::uint8_t packet_fail_code = 0xFF;
  std::uint16_t packet_stage = 0;
  std::uint8_t command_class = 0;
  std::uint8_t status_accumulator = 0;
  std::uint8_t seek_pending = 0;
  std::uint8_t probe_state = 0;

  // Drive position, kind and identity.
  std::uint8_t drive_bit = 0;
  std::uint8_t drive_select_value = 0;
  std::uint8_t device_found = 0;
  std::uint8_t no_device = 0;
  std::uint8_t ls120_mode = 0;
  std::uint8_t device_irq_enabled = 0;
  std::array<std::uint8_t, kIdentityBlockBytes> identity_block{};

  // Options from the adapter settings string.
  std::uint8_t fast_transfer = 0;
  std::uint8_t software_writes = 0;
  std::uint16_t search_slave = 0;
  std::uint16_t epp_options = 0;
  std::uint8_t ibm_port_mode = 0;
  std::uint16_t port_override = 0;

  // Transport: printer port and the seven addresses that follow its base.
  std::uint16_t port_base = 0;
  std::array<std::uint16_t, 7> port_address{};  // base + 1 .. base + 7
  std::uint8_t read_timing = 0;
  std::uint8_t write_timing = 0;
  std::uint8_t transfer_mode = 0;
  std::uint8_t data_read_code = 0;
  BlockRead block_read_routine = BlockRead::none;
  std::uint16_t mode_forced = 0;
  std::uint16_t forced_mode = 0;
  std::uint8_t epp_width = 4;
  std::uint8_t epp_block_transfer = 0;
  std::uint8_t saved_ecr = 0;

  // Port-mode detection: chipset probes, calibration, benchmark, throughput.
  std::uint16_t smc_epp_found = 0;
  std::uint16_t ns_epp_found = 0;
  std::uint16_t ecr_epp_found = 0;
  std::uint16_t epp1_found = 0;
  std::uint8_t smc_saved_cr1 = 0;
  std::uint8_t smc_saved_cr4 = 0;
  std::uint16_t best_mode = 0;
  std::uint16_t timing_calibrated = 0;
  std::uint16_t calibrated_timing = 0;
  std::uint32_t read_speed = 0;
  std::uint32_t write_speed = 0;
  std::uint8_t pre_data_status = 0;
  std::uint16_t count_retries = 0;
  std::array<std::uint16_t, kModeTableEntries> mode_errors = filled(0xFFFF);
  std::array<std::uint16_t, kModeTableEntries> mode_speed{};
  std::array<std::uint16_t, kModeTableEntries> mode_ticks_low = filled(0xFFFF);
  std::array<std::uint16_t, kModeTableEntries> mode_ticks_high = filled(0xFFFF);
  std::array<std::uint8_t, kTestBufferBytes> test_buffer{};

  // Request continuation (timer-driven work).
  SCSI_REQUEST_BLOCK* current_srb = nullptr;
  std::uint8_t timer_active = 0;
  std::uint16_t timer_countdown = 0;
  // The one timer call the port layer keeps for the adapter: whether it is
  // out, the step it runs when it comes, and the interval of a step asked for
  // while an earlier call was still out (waited from when that call comes).
  std::uint8_t timer_call_out = 0;
  PHW_TIMER timer_step = nullptr;
  ULONG timer_step_delay = 0;
  std::uint32_t bytes_remaining = 0;
  std::uint8_t* data_cursor = nullptr;
  std::uint16_t intrq_poll_count = 0;
  std::uint16_t cd_probe_count = 0;

  // Load-time bookkeeping.
  std::uint16_t driver_entry_count = 0;
};

// The record itself, statically allocated.
extern AdapterState adapter;

// Puts the record back to the values of a freshly loaded image. Tests and the
// simulated machine use it to start a new "system run".
void reload_image();

}  // namespace ksparide
