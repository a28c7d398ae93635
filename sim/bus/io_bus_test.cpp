/*
 * Checks per-access pricing and recording, the all-ones value of unmapped ports, and that the
 * port_io calls the driver makes reach the attached bus with the interrupt flag recorded.
 */
#include "sim/bus/io_bus.h"

#include <gtest/gtest.h>

#include "driver/interface/port_io.h"

namespace sim {
namespace {

class Latch : public IoDevice {
 public:
  std::uint32_t read(std::uint16_t, unsigned width) override { return width == 1 ? value & 0xFF : value; }
  void write(std::uint16_t, unsigned, std::uint32_t v) override { value = v; }
  std::uint32_t value = 0;
};

TEST(IoBus, ChargesEachAccessItsCostAndRecordsIt) {
  Clock clock;
  IoBus bus(clock);
  Latch latch;
  bus.map(0x378, 0x37A, latch);
  bus.map(0x37C, 0x37C, latch, kEppDataCycle);
  AccessRecorder recorder;
  bus.set_recorder(&recorder);

  bus.write(0x37A, 1, 0x04);
  EXPECT_EQ(bus.read(0x37A, 1), 0x04u);
  bus.write(0x37C, 4, 0x12345678);
  // Two ISA byte accesses at 1000 ns each, plus a 4-byte EPP data cycle at 500 ns per byte.
  EXPECT_EQ(clock.now(), 1000u + 1000u + 2000u);
  EXPECT_EQ(recorder.lines(), (std::vector<std::string>{"W 37A 04", "R 37A 04", "W 37C 12345678"}));
  EXPECT_EQ(bus.access_count(), 3u);
}

TEST(IoBus, UnmappedPortsFloatHighAndRecorderOffRecordsNothing) {
  Clock clock;
  IoBus bus(clock);
  AccessRecorder recorder;
  EXPECT_EQ(bus.read(0x3BD, 1), 0xFFu);
  EXPECT_EQ(bus.read(0x3BC, 2), 0xFFFFu);
  // The recorder was never attached to the bus, so the reads leave it empty.
  EXPECT_TRUE(recorder.accesses().empty());
}

TEST(IoBus, DriverPortCallsReachTheAttachedBusAndCarryTheInterruptFlag) {
  Clock clock;
  IoBus bus(clock);
  Latch latch;
  bus.map(0x278, 0x278, latch);
  AccessRecorder recorder;
  bus.set_recorder(&recorder);
  attach_driver_bus(&bus);
  port_io::disable_interrupts();
  port_io::write8(0x278, 0xA5);
  port_io::enable_interrupts();
  EXPECT_EQ(port_io::read8(0x278), 0xA5);
  // Detached again so later code cannot reach this stack-local bus.
  attach_driver_bus(nullptr);
  ASSERT_EQ(recorder.accesses().size(), 2u);
  EXPECT_FALSE(recorder.accesses()[0].interrupts_enabled);
  EXPECT_TRUE(recorder.accesses()[1].interrupts_enabled);
}

}  // namespace
}  // namespace sim
