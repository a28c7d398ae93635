#include "driver/frame/discovery.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver/frame/adapter_state.h"
#include "driver/control/identity_block.h"
#include "driver/transport/transport.h"
#include "sim/adapter/printer.h"
#include "sim/bus/io_bus.h"
#include "sim/drives/task_file_stub.h"
#include "tests/kit/port_layer_fixture.h"

namespace ksparide {
namespace {

using Block = sim::TaskFileStub::Block;
using Write = sim::TaskFileStub::RegisterWrite;

std::uint16_t block16(std::size_t offset) {
  return static_cast<std::uint16_t>(adapter.identity_block[offset] | adapter.identity_block[offset + 1] << 8);
}
std::uint32_t block32(std::size_t offset) {
  return block16(offset) | static_cast<std::uint32_t>(block16(offset + 2)) << 16;
}

class DiscoveryTest : public ks::test::PortLayerTest {
 protected:
  unsigned reads_of(std::uint16_t port) const {
    unsigned count = 0;
    for (const sim::Access& access : recorder.accesses()) count += !access.write && access.port == port;
    return count;
  }
  bool touched_range(std::uint16_t base) const {
    for (const sim::Access& access : recorder.accesses()) {
      if (access.port >= base && access.port < base + 8) return true;
    }
    return false;
  }
  sim::AccessRecorder recorder;
};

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
    set_timing(0x1234);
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
    EXPECT_EQ(last.value, 0x0Cu | (lpt.control_register() & 0x12));
  }
}

TEST_F(DiscoveryTest, PresenceTestPassesOnTheAdapterAndLeavesControlIdle) {
  sim::PrinterPortChip& lpt = add_printer_port(0x278);
  add_adapter(lpt);
  set_port_base(0x278);
  set_timing(0x0101);
  EXPECT_TRUE(test_adapter_presence(0x278));
  EXPECT_EQ(get_timing(), 0x0101);
  EXPECT_EQ(lpt.control_register() & 0x3F, 0x04);
}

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
  const std::vector<Write> master{{Block::control, 6, 0x0A}, {Block::control, 6, 0x0A}, {Block::command, 6, 0xA0},
                                  {Block::command, 1, 0x00}, {Block::command, 7, 0x08}};
  std::vector<Write> both = master;
  for (Write w : master) {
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
    adapter.search_slave = c.settings[0] != 0;
    const sim::Nanoseconds before = clock.now();
    EXPECT_FALSE(select_and_identify()) << "no drive identifies on the stub";
    EXPECT_EQ(adapter.device_found, 0);
    EXPECT_EQ(adapter.drive_select_value, c.drive_select_value);
    // Identification's packet attempts (byte count and PACKET) come between
    // the selections; only the reset and selection writes are compared.
    std::vector<Write> selection;
    for (const Write& w : drive.write_log()) {
      const bool packet_issue = w.block == Block::command && (w.offset == 4 || w.offset == 5 || (w.offset == 7 && w.value == 0xA0));
      if (!packet_issue) selection.push_back(w);
    }
    EXPECT_EQ(selection, c.writes);
    const sim::Nanoseconds settle = 2 * 187500 * sim::kMicrosecond;
    EXPECT_GE(clock.now() - before, settle * (c.writes.size() / master.size()));
  }
}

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
    EXPECT_EQ(adapter.reg_status, 0x177);
  }
}

}  // namespace
}  // namespace ksparide
