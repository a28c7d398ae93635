/*
 * Checks the parallel-port sequences of single task-register access against a recording port. It
 * covers exact write and read traces, how the timing value repeats port accesses, which selectors
 * reach an adapter code, interrupt masking around each access, and the reset pulse's duration. In
 * these traces, data writes go to 378 and control writes to 37A.
 */
#include <gtest/gtest.h>

#include "driver/interface/port_io.h"
#include "driver/transport/transport.h"
#include "tests/kit/transport_test_fixture.h"
#include "sim/scsiport/port_layer.h"

namespace ksparide::transport_test {
namespace {

using AdapterAccess = TransportTest;

TEST_F(AdapterAccess, RegisterWriteAtTimingZeroIsTheExactSequence) {
  write_task_register(0x176, 0x5A);
  // There are three phases. First comes an address cycle for code 0E (04, 04, code, 0C, 0E, 0E,
  // 0C, 04). Then the value 5A is strobed with 05, 07, 05, 04. Last, an address cycle for the idle
  // code 20 brings the total to 21 writes.
  const std::vector<std::string> expected{
      "W 37A 04", "W 37A 04", "W 378 0E", "W 37A 0C", "W 37A 0E", "W 37A 0E", "W 37A 0C",
      "W 37A 04", "W 378 5A", "W 37A 05", "W 37A 07", "W 37A 05", "W 37A 04", "W 37A 04",
      "W 37A 04", "W 378 20", "W 37A 0C", "W 37A 0E", "W 37A 0E", "W 37A 0C", "W 37A 04"};
  EXPECT_EQ(trace(), expected);
}

TEST_F(AdapterAccess, WriteTimingRepeatsEveryControlAndDataWrite) {
  set_timing(0x3100);
  write_task_register(0x176, 0x5A);
  // Control writes four times, data writes twice; nothing else changes.
  std::vector<std::string> expected;
  const std::vector<std::string> once{
      "W 37A 04", "W 37A 04", "W 378 0E", "W 37A 0C", "W 37A 0E", "W 37A 0E", "W 37A 0C",
      "W 37A 04", "W 378 5A", "W 37A 05", "W 37A 07", "W 37A 05", "W 37A 04", "W 37A 04",
      "W 37A 04", "W 378 20", "W 37A 0C", "W 37A 0E", "W 37A 0E", "W 37A 0C", "W 37A 04"};
  // Each line is repeated in place, so copies sit back to back rather than the whole sequence
  // being replayed.
  for (const std::string& line : once) expected.insert(expected.end(), line.starts_with("W 37A") ? 4 : 2, line);
  EXPECT_EQ(trace(), expected);
}

TEST_F(AdapterAccess, RegisterReadJoinsLowNibbleThenHighNibble) {
  port.status_script = {0x70, 0xA0};
  // The first status read after control 06 gives the low nibble from bits 7..4 (0x70 gives 7). The
  // second, after 04, gives the high nibble masked with F0 (0xA0 gives A0). Together they make
  // 0xA7.
  EXPECT_EQ(read_task_register(0x177), 0xA7);
  const Trace expected = Trace()
                             .address_cycle(0x0F)
                             .control(0x04)
                             .control(0x06)
                             .status(0x70)
                             .control(0x04)
                             .status(0xA0)
                             .address_cycle(0x20);
  EXPECT_EQ(trace(), expected.lines());
}

TEST_F(AdapterAccess, StatusReadsFollowTheReadTimingAndKeepTheLastValue) {
  set_timing(0x000C);
  // Four reads per nibble: only the last of each group counts.
  port.status_script = {0x10, 0x20, 0x30, 0x50, 0x11, 0x22, 0x33, 0xC0};
  // Only the last read of each group of four counts: 0x50 gives low 5 and 0xC0 gives high C0,
  // making 0xC5. Using any earlier read would change the result.
  EXPECT_EQ(read_task_register(0x376), 0xC5);
  const Trace expected = Trace(0x000C)
                             .address_cycle(0x16)
                             .control(0x04)
                             .control(0x06)
                             .read(kStatus, 0x10)
                             .read(kStatus, 0x20)
                             .read(kStatus, 0x30)
                             .read(kStatus, 0x50)
                             .control(0x04)
                             .read(kStatus, 0x11)
                             .read(kStatus, 0x22)
                             .read(kStatus, 0x33)
                             .read(kStatus, 0xC0)
                             .address_cycle(0x20);
  EXPECT_EQ(trace(), expected.lines());
}

struct SelectorCase {
  std::uint16_t selector;
  // Code 0 means register_code rejects the selector.
  std::uint8_t code;  // 0: no register
};

class AdapterSelectors : public TransportTest, public ::testing::WithParamInterface<SelectorCase> {};

// The same selector is read and then written. A rejected one must read as 0 and leave the trace
// empty for both calls.
TEST_P(AdapterSelectors, ValidSelectorsReachTheirCodeAndOthersTouchNoPort) {
  const SelectorCase c = GetParam();
  port.status_script = {0x90, 0x30};
  const std::uint8_t value = read_task_register(c.selector);
  write_task_register(c.selector, 0x3C);
  if (c.code == 0) {
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(trace().empty());
    return;
  }
  // Status 0x90 gives low nibble 9 and 0x30 gives high nibble 30, so the read returns 0x39.
  EXPECT_EQ(value, 0x39);
  const Trace expected = Trace()
                             .address_cycle(c.code)
                             .control(0x04)
                             .control(0x06)
                             .status(0x90)
                             .control(0x04)
                             .status(0x30)
                             .address_cycle(0x20)
                             .address_cycle(c.code)
                             .data(0x3C)
                             .control(0x05)
                             .control(0x07)
                             .control(0x05)
                             .control(0x04)
                             .address_cycle(0x20);
  EXPECT_EQ(trace(), expected.lines());
}

INSTANTIATE_TEST_SUITE_P(Selectors, AdapterSelectors,
                         ::testing::Values(SelectorCase{0x171, 0x09}, SelectorCase{0x173, 0x0B},
                                           SelectorCase{0x177, 0x0F}, SelectorCase{0x376, 0x16},
                                           SelectorCase{0x170, 0}, SelectorCase{0x1F7, 0},
                                           SelectorCase{0x3F6, 0}, SelectorCase{0x178, 0}));

struct InterruptCase {
  bool enabled_before;
  bool read;
};

class AdapterInterrupts : public TransportTest, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(AdapterInterrupts, SequenceRunsWithInterruptsOffAndTheCallersStateComesBack) {
  const InterruptCase c = GetParam();
  // The starting flag state is set both ways, so the access must put back exactly what it found
  // rather than always re-enabling interrupts.
  port_io::restore_interrupts(c.enabled_before);
  if (c.read) {
    read_task_register(0x177);
  } else {
    write_task_register(0x177, 0xA0);
  }
  EXPECT_TRUE(every_access_with_interrupts_off());
  EXPECT_EQ(port_io::interrupts_enabled(), c.enabled_before);
}

INSTANTIATE_TEST_SUITE_P(Interrupts, AdapterInterrupts,
                         ::testing::Values(InterruptCase{true, true}, InterruptCase{false, true},
                                           InterruptCase{true, false}, InterruptCase{false, false}));

TEST_F(AdapterAccess, AddressCycleLeavesTheInterruptFlagAlone) {
  // The address cycle does no masking of its own; only the register read and write wrappers
  // disable interrupts.
  adapter_address_cycle(0x10);
  EXPECT_TRUE(port_io::interrupts_enabled());
  EXPECT_EQ(trace(), Trace().address_cycle(0x10).lines());
}

TEST_F(AdapterAccess, ResetPulsesNinitAtTheSlowestTimingThenRestoresControlAndTiming) {
  sim::PortLayer port_layer(clock);
  set_timing(0x1004);
  port.control = 0xC4;
  reset_adapter();
  // The sequence reads control first and drives FF on the data lines. It then writes control 00,
  // the pulse, and puts back the saved 0xC4. Afterwards the timing value 0x1004 must be restored.
  const Trace expected = Trace()
                             .read(kControl, 0xC4, 1, 4)
                             .write(kData, 0xFF, 1, 4)
                             .write(kControl, 0x00, 1, 4)
                             .write(kControl, 0xC4, 1, 4);
  EXPECT_EQ(trace(), expected.lines());
  EXPECT_EQ(get_timing(), 0x1004);
  // nINIT is held low for the 1 ms stall, and the adapter gets 1 s to settle.
  const std::vector<sim::Access>& accesses = recorder.accesses();
  // With each access repeated four times there are 16 in all. Accesses 11 and 12 are the last
  // write of 00 and the first write of C4, so their gap is the 1 ms pulse.
  ASSERT_EQ(accesses.size(), 16u);
  EXPECT_GE(accesses[12].time - accesses[11].time, 1000 * sim::kMicrosecond);
  EXPECT_LT(accesses[12].time - accesses[11].time, 1100 * sim::kMicrosecond);
  // The 1 s settle stall comes after the last port access, so the clock on return is at least 1 s
  // past it.
  EXPECT_GE(clock.now() - accesses[15].time, sim::kSecond);
}

}  // namespace
}  // namespace ksparide::transport_test
