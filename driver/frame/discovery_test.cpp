/*
 * Checks discovery against a simulated bus built by the PortLayerTest fixture: printer-port chips,
 * adapters, a printer, a task-file stub drive, and an AccessRecorder that logs each port access
 * with its time. Some tests call the discovery functions directly after reload_image and inspect
 * the recorded accesses; others run load_driver with a settings string and read the outcome from
 * the identity block and the adapter record. Results are compared as stored, which is the
 * Discovery value minus 1.
 */
#include "driver/frame/discovery.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver/frame/adapter_state.h"
#include "driver/control/identity_block.h"
#include "driver/transport/transport.h"
#include "sim/adapter/adapter.h"
#include "sim/adapter/printer.h"
#include "sim/bus/io_bus.h"
#include "sim/drives/task_file_stub.h"
#include "tests/kit/port_layer_fixture.h"

namespace ksparide {
namespace {

using Block = sim::TaskFileStub::Block;
using Write = sim::TaskFileStub::RegisterWrite;

// Reads a little-endian 16-bit field, the byte order store_identity_u16 writes.
std::uint16_t block16(std::size_t offset) {
  return static_cast<std::uint16_t>(adapter.identity_block[offset] | adapter.identity_block[offset + 1] << 8);
}
std::uint32_t block32(std::size_t offset) {
  return block16(offset) | static_cast<std::uint32_t>(block16(offset + 2)) << 16;
}

class DiscoveryTest : public ks::test::PortLayerTest {
 protected:
  // Counts recorded reads of a single port address.
  unsigned reads_of(std::uint16_t port) const {
    unsigned count = 0;
    for (const sim::Access& access : recorder.accesses()) count += !access.write && access.port == port;
    return count;
  }
  // True when any access falls in the eight addresses from base, the span of a printer port's
  // registers.
  bool touched_range(std::uint16_t base) const {
    for (const sim::Access& access : recorder.accesses()) {
      if (access.port >= base && access.port < base + 8) return true;
    }
    return false;
  }
  sim::AccessRecorder recorder;
};

// Both cases fail on the first echo step, so exactly one full wait of 5000 timed reads is counted
// and no earlier step consumed any.
TEST_F(DiscoveryTest, PresenceTestGivesUpAfter5000StatusReadsWhenNothingEchoes) {
  // The slowest timing repeats each status read 1 + 3 times.
  constexpr unsigned kReadsPerTimedRead = 4;
  struct Case {
    const char* what;
    bool printer;
  };
  for (const Case& c : {Case{"nothing attached", false}, Case{"a printer", true}}) {
    SCOPED_TRACE(c.what);
    reload_image();
    sim::Printer printer;
    sim::PrinterPortChip& lpt = add_printer_port(0x378);
    if (c.printer) lpt.attach(&printer);
    set_port_base(0x378);
    // A distinct value, so restoring the caller's timing is observable after the test.
    set_timing(0x1234);
    // Bits 12h of what the control register held survive the failed test.
    bus.write(0x37A, 1, 0x17);
    bus.set_recorder(&recorder);
    recorder.clear();
    EXPECT_FALSE(test_adapter_presence(0x378));
    bus.set_recorder(nullptr);
    // Waits for nERROR low after STROBE released; a printer holds it high.
    EXPECT_EQ(reads_of(0x379), 5000 * kReadsPerTimedRead);
    EXPECT_EQ(get_timing(), 0x1234) << "timing word restored";
    ASSERT_FALSE(recorder.accesses().empty());
    const sim::Access& last = recorder.accesses().back();
    EXPECT_TRUE(last.write && last.port == 0x37A) << "ends writing the restore value to control";
    EXPECT_EQ(last.value, 0x1Eu);
  }
}

// Sixteen data writes are expected: the three-byte pattern and the presence code, each repeated
// four times at the slowest timing.
TEST_F(DiscoveryTest, PresenceTestPassesOnTheAdapterAndLeavesControlIdle) {
  sim::PrinterPortChip& lpt = add_printer_port(0x278);
  sim::Adapter& cable = add_adapter(lpt);
  set_port_base(0x278);
  set_timing(0x0101);
  bus.set_recorder(&recorder);
  EXPECT_TRUE(test_adapter_presence(0x278));
  bus.set_recorder(nullptr);
  EXPECT_EQ(get_timing(), 0x0101);
  EXPECT_EQ(lpt.control_register() & 0x3F, 0x04);
  EXPECT_EQ(cable.code(), 0x10) << "the adapter echoes STROBE only under the presence code";
  // At the slowest timing every data write goes out four times: the pattern,
  // then the presence code in the address cycle.
  std::vector<std::uint8_t> data_writes;
  for (const sim::Access& access : recorder.accesses()) {
    if (access.write && access.port == 0x278) data_writes.push_back(static_cast<std::uint8_t>(access.value));
  }
  const std::vector<std::uint8_t> expected{0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0x00, 0x00, 0x00, 0x00, 0x10, 0x10, 0x10, 0x10};
  EXPECT_EQ(data_writes, expected);
}

// 378h is probed and fails, 278h answers, 3BCh is never touched; result 3 is no_drive (4) minus 1,
// since no drive is attached.
TEST_F(DiscoveryTest, AdapterOnlyOn278IsFoundAfter378Fails) {
  add_printer_port(0x378);
  add_adapter(add_printer_port(0x278));
  bus.set_recorder(&recorder);
  ASSERT_EQ(load_driver(), STATUS_SUCCESS);
  bus.set_recorder(nullptr);
  EXPECT_TRUE(touched_range(0x378));
  EXPECT_FALSE(touched_range(0x3BC)) << "probing stops at the first port that answers";
  EXPECT_EQ(block16(identity::port), 0x278);
  EXPECT_EQ(block32(identity::result), 3u) << "adapter and mode fine, no drive";
  EXPECT_EQ(adapter.port_base, 0x278);
}

// With the port option only 3BCh is probed, and the adapter on 378h goes unseen; result 1 is
// no_adapter (2) minus 1, and the port field stays 0 because it is stored only after an answer.
TEST_F(DiscoveryTest, PortOptionProbesOnlyThatPort) {
  add_adapter(add_printer_port(0x378));
  add_printer_port(0x278);
  add_printer_port(0x3BC);
  bus.set_recorder(&recorder);
  ASSERT_EQ(load_driver("P:3BC"), STATUS_SUCCESS);
  bus.set_recorder(nullptr);
  EXPECT_FALSE(touched_range(0x378));
  EXPECT_FALSE(touched_range(0x278));
  EXPECT_TRUE(touched_range(0x3BC));
  EXPECT_EQ(block32(identity::result), 1u) << "no adapter";
  EXPECT_EQ(block16(identity::port), 0);
  EXPECT_EQ(adapter.no_device, 1);
}

// Without any adapter the fixed texts and flag 80h are still written; port_base is left at the
// last candidate, and the selectors keep their initial values because set_register_selectors never
// runs.
TEST_F(DiscoveryTest, NoAdapterAnywhereLeavesSelectorsAndReportsResult1) {
  ASSERT_EQ(load_driver(), STATUS_SUCCESS);
  const std::uint8_t fixed_part[] = {'K', 'E', 'S', 'T', 'R', 'A', 'L', 0};
  EXPECT_TRUE(std::equal(std::begin(fixed_part), std::end(fixed_part), adapter.identity_block.begin()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&adapter.identity_block[identity::revision])),
            "REV K-748");
  EXPECT_EQ(adapter.identity_block[identity::drive_flags], 0x80);
  EXPECT_EQ(block32(identity::result), 1u);
  EXPECT_EQ(block16(identity::port), 0);
  EXPECT_EQ(block16(identity::mode_number), 0);
  EXPECT_EQ(adapter.port_base, 0x3BC) << "left at the last candidate";
  EXPECT_EQ(adapter.task_file_base, 0x170);
  EXPECT_EQ(adapter.reg_device_control, 0x376);
  EXPECT_EQ(adapter.probe_state, 0xFF);
  EXPECT_EQ(adapter.no_device, 1);
}

// The drive is reset and selected as master; with "SFS" the same again as slave.
TEST_F(DiscoveryTest, SelectionResetsAndSelectsMasterThenSlaveWithSearchSlave) {
  // One drive position: two device-control writes of 0Ah at control offset 6, drive select A0h at
  // command offset 6, features 0 at offset 1, and soft reset 08h at offset 7.
  const std::vector<Write> master{{Block::control, 6, 0x0A}, {Block::control, 6, 0x0A}, {Block::command, 6, 0xA0},
                                  {Block::command, 1, 0x00}, {Block::command, 7, 0x08}};
  std::vector<Write> both = master;
  for (Write w : master) {
    // The slave pass differs only in the drive select value, 0xA0 | 0x10 = 0xB0.
    if (w.offset == 6 && w.block == Block::command) w.value = 0xB0;
    both.push_back(w);
  }
  struct Case {
    const char* settings;
    std::uint8_t drive_select_value;
    const std::vector<Write>& writes;
  };
  for (const Case& c : {Case{"", 0xA0, master}, Case{"SFS", 0xB0, both}}) {
    SCOPED_TRACE(c.settings);
    reload_image();
    set_port_base(0x378);
    sim::TaskFileStub drive;
    add_adapter(add_printer_port(0x378), &drive);
    // The settings string is not parsed here; any non-empty string turns slave search on directly.
    adapter.search_slave = c.settings[0] != 0;
    bus.set_recorder(&recorder);
    recorder.clear();
    EXPECT_FALSE(select_and_identify()) << "no drive identifies on the stub";
    bus.set_recorder(nullptr);
    EXPECT_EQ(adapter.device_found, 0);
    EXPECT_EQ(adapter.drive_select_value, c.drive_select_value);
    // Identification's packet attempts (byte count and PACKET) come between
    // the selections; only the reset and selection writes are compared.
    std::vector<Write> selection;
    for (const Write& w : drive.write_log()) {
      // Offsets 4 and 5 carry the byte count and A0h at offset 7 is PACKET; drive select A0h sits
      // at offset 6, so it survives the filter.
      const bool packet_issue = w.block == Block::command && (w.offset == 4 || w.offset == 5 || (w.offset == 7 && w.value == 0xA0));
      if (!packet_issue) selection.push_back(w);
    }
    EXPECT_EQ(selection, c.writes);
    // Each drive position starts with two settle pauses of 187.5 ms, after
    // the first and the second write of the device control register: the
    // first two long gaps between port accesses at each position.
    std::vector<sim::Nanoseconds> pauses;
    const std::vector<sim::Access>& accesses = recorder.accesses();
    for (std::size_t i = 1; i < accesses.size(); ++i) {
      // Subtracting one ISA access time leaves only the stall between accesses; gaps of at least a
      // millisecond count as pauses, and only the first two, from the master pass, are checked.
      const sim::Nanoseconds gap = accesses[i].time - accesses[i - 1].time - sim::kIsaAccess.of(1);
      if (gap >= sim::kMillisecond) pauses.push_back(gap);
    }
    const sim::Nanoseconds settle = 187500 * sim::kMicrosecond;
    ASSERT_GE(pauses.size(), 2u);
    EXPECT_EQ(pauses[0], settle);
    EXPECT_EQ(pauses[1], settle);
  }
}

// The adapter answers the presence test, but a cable that garbles the top
// status line spoils every nibble of the counting pattern: no timing word
// calibrates, discovery ends with result 3 and keeps the port.
TEST_F(DiscoveryTest, AdapterWhosePatternNeverArrivesIntactEndsWithModeDetectionFailed) {
  // Forwards every call to the real adapter but inverts status bit 7 on each read.
  class GarblingCable : public sim::ParallelPeripheral {
   public:
    explicit GarblingCable(sim::ParallelPeripheral& far_end) : far_end_(far_end) {}
    void host_data_written(std::uint8_t data) override { far_end_.host_data_written(data); }
    void host_control_written(std::uint8_t control) override { far_end_.host_control_written(control); }
    std::uint8_t status_lines() override { return far_end_.status_lines() ^ 0x80; }
    std::uint8_t peripheral_data() override { return far_end_.peripheral_data(); }
    std::optional<std::uint8_t> epp_read_cycle() override { return far_end_.epp_read_cycle(); }
    bool epp_write_cycle(std::uint8_t value) override { return far_end_.epp_write_cycle(value); }

   private:
    sim::ParallelPeripheral& far_end_;
  };
  sim::TaskFileStub drive;
  sim::Adapter far_end(clock, &drive);
  GarblingCable cable(far_end);
  add_printer_port(0x378, sim::PortKind::ps2).attach(&cable);

  ASSERT_EQ(load_driver(), STATUS_SUCCESS);
  // Result 2 is no_port_mode (3) minus 1; the port was stored before mode detection, so 378h
  // remains.
  EXPECT_EQ(block32(identity::result), 2u) << "adapter found, mode detection failed";
  EXPECT_EQ(block16(identity::port), 0x378);
  EXPECT_EQ(block16(identity::mode_number), 0);
  EXPECT_EQ(adapter.no_device, 1);
  EXPECT_TRUE(drive.write_log().empty()) << "no drive is reset or selected without a mode";
}

// On an ECP port the detected mode is 18, reported as mode number 3, and it has hardware EPP
// writes; with "SW" note_transfer_mode clears epp_block_transfer again.
TEST_F(DiscoveryTest, HardwareEppWritesFollowTheModeUnlessSoftwareWrites) {
  struct Case {
    const char* settings;
    std::uint8_t epp_block_transfer;
  };
  for (const Case& c : {Case{"", 1}, Case{"SW", 0}}) {
    SCOPED_TRACE(c.settings);
    reload_image();
    sim::TaskFileStub drive;
    add_adapter(add_printer_port(0x378, sim::PortKind::ecp), &drive);
    ASSERT_EQ(load_driver(c.settings), STATUS_SUCCESS);
    ASSERT_EQ(block32(identity::result), 3u) << "adapter and mode fine, no drive";
    EXPECT_EQ(adapter.transfer_mode, 18);
    EXPECT_EQ(block16(identity::mode_number), 3);
    EXPECT_EQ(adapter.epp_block_transfer, c.epp_block_transfer);
    // After set_register_selectors the status selector still reads 177h.
    EXPECT_EQ(adapter.reg_status, 0x177);
  }
}

}  // namespace
}  // namespace ksparide
