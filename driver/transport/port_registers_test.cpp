/*
 * Tests the port-register layer against the recorded port trace of the TransportTest fixture and
 * the adapter fields. Parameterised cases check that each timed primitive repeats by its own
 * two-bit field of the timing word. Other cases check the timing-word split, the selector and
 * port-address layout, mode selection from the table, and forcing a mode. Tests outside the
 * fixture call reload_image before touching the adapter.
 */
#include <gtest/gtest.h>

#include "driver/transport/transport.h"
#include "tests/kit/transport_test_fixture.h"

namespace ksparide::transport_test {
namespace {

enum class Primitive { write_data, write_control, read_status, read_control };

struct RepeatCase {
  std::uint16_t timing_word;
  Primitive primitive;
  // The number of port accesses the primitive must make for this timing word, equal to 1 plus its
  // two-bit field.
  unsigned accesses;
};

class RepeatRule : public TransportTest, public ::testing::WithParamInterface<RepeatCase> {};

// set_timing runs first, so the primitive uses the case's timing. The recorded trace must then
// equal the expected one exactly, which counts the accesses.
TEST_P(RepeatRule, EachPrimitiveRepeatsByItsOwnTwoBitField) {
  const RepeatCase c = GetParam();
  set_timing(c.timing_word);
  Trace expected;
  switch (c.primitive) {
    case Primitive::write_data:
      timed_write_data(kData, 0x5A);
      expected.write(kData, 0x5A, 1, c.accesses);
      break;
    case Primitive::write_control:
      timed_write_control(kControl, 0x0C);
      expected.write(kControl, 0x0C, 1, c.accesses);
      break;
    case Primitive::read_status:
      // Each scripted status read returns the next value, so after n reads the result is 0x11 × n.
      // For example, 4 reads return 0x44, which checks the count through the value.
      port.status_script = {0x11, 0x22, 0x33, 0x44};
      EXPECT_EQ(timed_read_status(kStatus), 0x11 * c.accesses);
      for (unsigned i = 1; i <= c.accesses; ++i) expected.read(kStatus, 0x11 * i);
      break;
    case Primitive::read_control:
      // The control register is not scripted, so every read returns the fixture's port.control.
      EXPECT_EQ(timed_read_control(kControl), port.control);
      expected.read(kControl, port.control, 1, c.accesses);
      break;
  }
  EXPECT_EQ(trace(), expected.lines());
}

// Some cases set every bit outside the field under test. For instance, 0xFFF3 has read timing
// 0xF3, whose bits 3..2 are 0, and expects a single status read, so neighbouring fields cannot
// leak in. 0x0020 has control-read bits 5..4 equal to 2 and expects 3 reads.
INSTANTIATE_TEST_SUITE_P(
    Timing, RepeatRule,
    ::testing::Values(RepeatCase{0x0000, Primitive::write_data, 1}, RepeatCase{0x0300, Primitive::write_data, 4},
                      RepeatCase{0xFC00, Primitive::write_data, 1}, RepeatCase{0x1000, Primitive::write_control, 2},
                      RepeatCase{0xCF00, Primitive::write_control, 1}, RepeatCase{0x3000, Primitive::write_control, 4},
                      RepeatCase{0x0004, Primitive::read_status, 2}, RepeatCase{0x000C, Primitive::read_status, 4},
                      RepeatCase{0xFFF3, Primitive::read_status, 1}, RepeatCase{0x0020, Primitive::read_control, 3},
                      RepeatCase{0x00CF, Primitive::read_control, 1}));

TEST(PortRegisters, TimingWordIsWriteTimingHighAndReadTimingLow) {
  reload_image();
  set_timing(0x31C4);
  EXPECT_EQ(adapter.write_timing, 0x31);
  EXPECT_EQ(adapter.read_timing, 0xC4);
  EXPECT_EQ(get_timing(), 0x31C4);
}

// Calling with 0x1F0 first and then 0x170 checks that every selector is overwritten. The
// device-control selector is 0x170 + 0x206 = 0x376.
TEST(PortRegisters, SelectorsFromTheCommandBlockBase) {
  reload_image();
  set_register_selectors(0x1F0);
  set_register_selectors(0x170);
  EXPECT_EQ(adapter.reg_data, 0x170);
  EXPECT_EQ(adapter.reg_byte_count_low, 0x174);
  EXPECT_EQ(adapter.reg_status, 0x177);
  EXPECT_EQ(adapter.reg_device_control, 0x376);
  set_port_base(0x278);
  EXPECT_EQ(adapter.port_address.front(), 0x279);
  EXPECT_EQ(adapter.port_address.back(), 0x27F);
}

struct ModeCase {
  std::uint8_t mode;
  bool test_code;
  std::uint8_t read_code;
  BlockRead routine;
  std::uint8_t mode_index;
};

class ModeSelection : public ::testing::TestWithParam<ModeCase> {};

// Because mode_forced is still 0 after reload_image, the last check proves that selection alone
// never records a forced mode.
TEST_P(ModeSelection, SelectsRoutineAndCodeButLeavesTheForcedModeAlone) {
  const ModeCase c = GetParam();
  reload_image();
  if (c.test_code) {
    select_test_mode(c.mode);
  } else {
    select_mode(c.mode);
  }
  EXPECT_EQ(adapter.transfer_mode, c.mode);
  EXPECT_EQ(adapter.data_read_code, c.read_code);
  EXPECT_EQ(adapter.block_read_routine, c.routine);
  EXPECT_EQ(mode_index_of(c.mode), c.mode_index);
  EXPECT_EQ(adapter.mode_forced, 0);
}

// Mode 16 appears with both codes, epp 0x88 and test 0x90. Mode 8 is in the table and still
// reports index 0.
INSTANTIATE_TEST_SUITE_P(
    Modes, ModeSelection,
    ::testing::Values(ModeCase{4, false, 0xC8, BlockRead::byte, 2}, ModeCase{6, false, 0xC8, BlockRead::byte, 2},
                      ModeCase{16, false, 0x88, BlockRead::ecr_epp, 7}, ModeCase{16, true, 0x90, BlockRead::ecr_epp, 7},
                      ModeCase{2, true, 0x10, BlockRead::nibble, 1}, ModeCase{8, false, 0x08, BlockRead::nibble, 0},
                      ModeCase{6, true, 0xD0, BlockRead::byte, 2}, ModeCase{12, false, 0x88, BlockRead::farpoint_epp, 5},
                      ModeCase{14, false, 0x88, BlockRead::compaq_epp, 6}, ModeCase{18, false, 0x88, BlockRead::epp, 3},
                      ModeCase{20, false, 0x88, BlockRead::slow_epp, 8}));

// Code 22 lies beyond the table and 7 is odd, so both report index 0.
TEST(PortRegisters, ForcingAModeRecordsItAndCodesOutsideTheTableReportIndexZero) {
  reload_image();
  set_transfer_mode(10);
  EXPECT_EQ(adapter.mode_forced, 0xFFFF);
  EXPECT_EQ(adapter.forced_mode, 10);
  EXPECT_EQ(adapter.block_read_routine, BlockRead::ecr_epp);
  EXPECT_EQ(mode_index_of(22), 0);
  EXPECT_EQ(mode_index_of(7), 0);
}

}  // namespace
}  // namespace ksparide::transport_test
