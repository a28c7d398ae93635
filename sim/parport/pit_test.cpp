#include "sim/parport/pit.h"

#include <gtest/gtest.h>

#include <ostream>

namespace sim {
namespace {

constexpr std::uint8_t kProgramChannel2 = 0xB0;  // channel 2, low then high byte, mode 0, binary
constexpr std::uint8_t kReadBackCount2 = 0xD8;   // read-back: latch count of channel 2
constexpr std::uint8_t kReadBackStatus2 = 0xE8;  // read-back: latch status of channel 2

// Ports cost no time here, so the tests alone move the clock.
class TimerTest : public ::testing::Test {
 protected:
  TimerTest() { timer.install(bus, AccessCost{0, 0}); }

  void program(std::uint16_t count) {
    bus.write(0x43, 1, kProgramChannel2);
    bus.write(0x42, 1, count & 0xFF);
    bus.write(0x42, 1, count >> 8);
  }
  void gate(bool open) { bus.write(0x61, 1, open ? 0x01 : 0x00); }
  std::uint16_t read_count() {
    const std::uint32_t low = bus.read(0x42, 1);
    const std::uint32_t high = bus.read(0x42, 1);
    return static_cast<std::uint16_t>(low | (high << 8));
  }
  std::uint16_t latched_count() {
    bus.write(0x43, 1, kReadBackCount2);
    return read_count();
  }
  // Programs FFFFh well before `start` so the count is loaded, then opens the
  // gate at `start`.
  void start_counting_at(Nanoseconds start) {
    clock.advance_to(start - kMillisecond);
    program(0xFFFF);
    clock.advance_to(start);
    gate(true);
  }

  Clock clock;
  IoBus bus{clock};
  IntervalTimer timer{clock};
};

struct CountCase {
  const char* name;
  Nanoseconds start;  // a whole second, where a timer edge falls exactly
  Nanoseconds open_for;
  std::uint16_t count;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class TimerCountTest : public TimerTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(TimerCountTest, CountsDownOnlyTheEdgesWhileTheGateIsOpen) {
  const CountCase& c = GetParam();
  start_counting_at(c.start);
  clock.advance(c.open_for);
  gate(false);
  clock.advance(3 * kMillisecond);  // a closed gate holds the count
  EXPECT_EQ(latched_count(), c.count);
}

constexpr Nanoseconds kFiveHours = 5 * 3600 * kSecond;  // past where t * f would overflow 64 bits

INSTANTIATE_TEST_SUITE_P(
    Edges, TimerCountTest,
    ::testing::Values(CountCase{"nothing", kSecond, 0, 0xFFFF},
                      CountCase{"before_first_edge", kSecond, 838, 0xFFFF},  // edges are 838.1 ns apart
                      CountCase{"first_edge", kSecond, 839, 0xFFFE},
                      CountCase{"one_ms", kSecond, kMillisecond, 0xFFFF - 1193},
                      CountCase{"fifty_ms", kSecond, 50 * kMillisecond, 0xFFFF - 59659},
                      CountCase{"late_in_the_run", kFiveHours, kMillisecond, 0xFFFF - 1193},
                      // 1 193 182 ticks = 18 * 65536 + 13534: the count wraps past 0 and goes on.
                      CountCase{"wraps", kSecond, kSecond, 0xFFFF - 13534}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerTest, ReopenedGateResumesFromTheHeldCount) {
  start_counting_at(kSecond);
  clock.advance(kMillisecond);  // edges 1 193 182 .. +1193
  gate(false);
  clock.advance(10 * kMillisecond);
  gate(true);
  clock.advance(2 * kMillisecond);  // from 1.011 s to 1.013 s: 15511 - 13125 edges
  gate(false);
  EXPECT_EQ(latched_count(), 0xFFFF - 1193 - 2386);
}

TEST_F(TimerTest, LatchedCountHoldsWhileTimeMovesOn) {
  start_counting_at(kSecond);
  clock.advance(kMillisecond);
  bus.write(0x43, 1, kReadBackCount2);
  clock.advance(kMillisecond);
  bus.write(0x43, 1, kReadBackCount2);  // ignored: the first latch is not read yet
  clock.advance(4 * kMillisecond);
  EXPECT_EQ(read_count(), 0xFFFF - 1193);
  // Once read out, reads follow the running count again (6 ms of gate).
  EXPECT_EQ(read_count(), 0xFFFF - 7159);
}

TEST_F(TimerTest, NewCountLoadsOnTheNextEdgeAndReadsLowByteFirst) {
  program(0x1234);
  EXPECT_EQ(read_count(), 0x0000) << "the count loads only on the next timer edge";
  clock.advance(839);
  EXPECT_EQ(bus.read(0x42, 1), 0x34u);
  EXPECT_EQ(bus.read(0x42, 1), 0x12u);
  clock.advance(kMillisecond);
  EXPECT_EQ(read_count(), 0x1234) << "gate closed: no counting";
}

TEST_F(TimerTest, FirstCountByteStopsCountingUntilTheSecond) {
  start_counting_at(kSecond);
  bus.write(0x42, 1, 0x00);
  clock.advance(5 * kMillisecond);
  EXPECT_EQ(timer.channel2_count(), 0xFFFF);
  bus.write(0x42, 1, 0x10);
  clock.advance(839);  // loading edge: takes nothing off
  EXPECT_EQ(timer.channel2_count(), 0x1000);
}

TEST_F(TimerTest, OutputRisesAtTerminalCountAndShowsInPort61) {
  program(10);
  clock.advance(839);
  gate(true);
  const Nanoseconds open = clock.now();
  auto output_bit = [&] { return bus.read(0x61, 1) & IntervalTimer::kTimer2OutputBit; };
  EXPECT_EQ(output_bit(), 0u);
  clock.advance_to(open + 8 * 839);  // 8 edges: count 2
  EXPECT_EQ(output_bit(), 0u);
  clock.advance_to(open + 11 * 839);
  EXPECT_NE(output_bit(), 0u);
  clock.advance(kMillisecond);  // count wraps past 0: mode 0 output stays high
  EXPECT_NE(output_bit(), 0u);

  bus.write(0x43, 1, kReadBackStatus2);
  EXPECT_EQ(bus.read(0x42, 1), 0x80u | 0x30u) << "output high, count loaded, low-then-high mode 0 binary";
}

TEST_F(TimerTest, Port61KeepsWrittenLowBitsAndDrivesTheRest) {
  bus.write(0x61, 1, 0xFF);
  EXPECT_EQ(bus.read(0x61, 1) & 0xCF, 0x0Fu) << "bits 3..0 as written; no parity or channel errors";
  bus.write(0x61, 1, 0xFC);
  EXPECT_EQ(bus.read(0x61, 1) & 0x0F, 0x0Cu);

  // The refresh toggle flips every 18 timer edges (15.09 us).
  clock.advance_to(kSecond);  // edge 1 193 182 = 18 * 66287 + 16
  const auto refresh = [&] { return bus.read(0x61, 1) & IntervalTimer::kRefreshToggleBit; };
  const auto before = refresh();
  clock.advance(2 * 839);  // two more edges: a new refresh period
  EXPECT_NE(refresh(), before);
}

// The driver's timing sequence over ISA cycles of 1 us each: the count it
// reads back measures the gate-open time, stall plus the closing write.
TEST(TimerOnTheBus, DriverTimingSequenceMeasuresTheGateOpenTime) {
  Clock clock;
  IoBus bus(clock);
  IntervalTimer timer(clock);
  timer.install(bus);

  const std::uint8_t g = bus.read(0x61, 1) & 0xFC;
  bus.write(0x61, 1, g);
  bus.write(0x43, 1, kProgramChannel2);
  bus.write(0x42, 1, 0xFF);
  bus.write(0x42, 1, 0xFF);
  bus.write(0x61, 1, g | 0x01);  // gate opens at 6 us (edge 7)
  clock.advance(10 * kMillisecond);
  bus.write(0x61, 1, g);  // gate closes at 10 007 us (edge 11 940)
  bus.write(0x43, 1, kReadBackCount2);
  const std::uint32_t low = bus.read(0x42, 1);
  const std::uint32_t high = bus.read(0x42, 1);
  EXPECT_EQ(65535 - (low | high << 8), 11933u);
}

}  // namespace
}  // namespace sim
