/*
 * Tests for the block-transfer routines, run against the fixture's simulated port. Each test picks
 * a transfer mode with select_mode, sometimes overrides adapter fields after it, runs
 * read_data_block, write_data_block or run_block_read, and compares the recorded port accesses
 * with an expected Trace. Where a test checks the destination buffer, the values come out as
 * counting bytes 0, 1, 2 and so on. Parameterized suites cover the write paths, the shapes of the
 * EPP read frames, zero-length bursts, the bidirectional enable and interrupt handling. A final
 * test covers copy_dwords.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <ostream>

#include "driver/interface/port_io.h"
#include "driver/transport/transport.h"
#include "tests/kit/transport_test_fixture.h"

namespace ksparide::transport_test {
namespace {

// Absolute addresses of the FarPoint and bidirectional enable registers, as they appear in traces
// from the FarPoint read and the byte read.
constexpr std::uint16_t kFarpoint = kBase + lpt::farpoint_enable;
constexpr std::uint16_t kBidiEnable = kBase + lpt::bidi_enable;
// Fill value for buffers: a byte that still holds it after a read shows the routine never stored
// there, which is how the guard byte past the end is checked.
constexpr std::uint8_t kUntouched = 0xEE;
// Control writes four times, data writes twice: single writes stand out.
constexpr std::uint16_t kSlowWrites = 0x3100;

using Bytes = std::vector<std::uint8_t>;

// Returns count bytes first, first + 1, and so on, wrapping past 0xFF. This is the sequence the
// tests compare the read buffers against.
Bytes counting(std::size_t count, std::uint8_t first = 0) {
  Bytes bytes(count);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

using BlockTransfer = TransportTest;

// Mode 2 takes the programmed path, and Trace() without a timing argument records each control
// write once. The trace shows STROBE (0x05) set once, then for each byte a data write, 0x07 and
// back to 0x05, low byte 0x34 before 0x12.
TEST_F(BlockTransfer, ProgrammedWriteOfOneWordLatchesLowThenHighByte) {
  select_mode(2);
  const Bytes word{0x34, 0x12};
  write_data_block(1, 0x170, word.data());
  const Trace expected = Trace()
                             .address_cycle(0x08)
                             .control(0x05)
                             .data(0x34)
                             .control(0x07)
                             .control(0x05)
                             .data(0x12)
                             .control(0x07)
                             .control(0x05)
                             .address_cycle(0x20);
  EXPECT_EQ(trace(), expected.lines());
}

// One write-path case: the mode to select, the epp_block_transfer value forced after selection,
// the word count passed to write_data_block and the exact trace expected.
struct WriteCase {
  const char* name;
  std::uint8_t mode;
  std::uint8_t epp_block_transfer;
  std::uint16_t words;
  Trace expected;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

class BlockWrite : public TransportTest, public ::testing::WithParamInterface<WriteCase> {};

// epp_block_transfer is set after select_mode, so it alone picks the hardware or programmed path.
// The source holds the words 0x1122, 0x3344 and 0x5566, low byte first.
TEST_P(BlockWrite, ChoosesItsPathAndSplitsTheWords) {
  const WriteCase& c = GetParam();
  set_timing(kSlowWrites);
  select_mode(c.mode);
  adapter.epp_block_transfer = c.epp_block_transfer;
  const Bytes source{0x22, 0x11, 0x44, 0x33, 0x66, 0x55};
  write_data_block(c.words, 0x170, source.data());
  EXPECT_EQ(trace(), c.expected.lines());
}

// In the EPP cases the ECR is read as 0x35 and set to 0x95, that is 0x35 & 0x1F = 0x15 with the
// EPP mode bits 0x80 added. Modes 10 and 16 restore it by reading 0x95 and writing 0x15. Two words
// fit one 32-bit cycle, 0x33441122, with no 16-bit lead cycle.
INSTANTIATE_TEST_SUITE_P(
    Paths, BlockWrite,
    ::testing::Values(
        // Odd count: one 16-bit cycle first, then the rest in 32-bit cycles.
        WriteCase{"HardwareEppThreeWords", 10, 1, 3,
                  Trace(kSlowWrites)
                      .address_cycle(0xC8)
                      .read(kEcr, 0x35)
                      .write(kEcr, 0x95)
                      .control(0x05)
                      .write(kEpp, 0x1122, 2)
                      .write(kEpp, 0x55663344, 4)
                      .read(kEcr, 0x95)
                      .write(kEcr, 0x15)
                      .address_cycle(0x20)},
        WriteCase{"HardwareEppTwoWords", 16, 1, 2,
                  Trace(kSlowWrites)
                      .address_cycle(0xC8)
                      .read(kEcr, 0x35)
                      .write(kEcr, 0x95)
                      .control(0x05)
                      .write(kEpp, 0x33441122, 4)
                      .read(kEcr, 0x95)
                      .write(kEcr, 0x15)
                      .address_cycle(0x20)},
        WriteCase{"StandardEppWritesBytes", 18, 1, 2,
                  Trace(kSlowWrites)
                      .address_cycle(0xC8)
                      .read(kEcr, 0x35)
                      .write(kEcr, 0x95)
                      .control(0x05)
                      .write(kEpp, 0x22)
                      .write(kEpp, 0x11)
                      .write(kEpp, 0x44)
                      .write(kEpp, 0x33)
                      // Standard EPP reads never switch the ECR, so it goes back as found.
                      .write(kEcr, 0x35)
                      .address_cycle(0x20)},
        // Software writes keep a fast EPP mode on programmed strobes.
        WriteCase{"SoftwareWritesInEppMode", 10, 0, 1,
                  Trace(kSlowWrites)
                      .address_cycle(0x08)
                      .control(0x05)
                      .data(0x22)
                      .control(0x07)
                      .control(0x05)
                      .data(0x11)
                      .control(0x07)
                      .control(0x05)
                      .address_cycle(0x20)}),
    [](const auto& info) { return std::string(info.param.name); });

// One EPP read case: the mode, the epp_width forced after select_mode (4 or more allows 32-bit
// cycles), the word count read and the expected trace.
struct EppShapeCase {
  const char* name;
  std::uint8_t mode;
  std::uint8_t epp_width;
  std::uint16_t words;
  Trace expected;
};

void PrintTo(const EppShapeCase& c, std::ostream* out) { *out << c.name; }

class EppReadShape : public TransportTest, public ::testing::WithParamInterface<EppShapeCase> {};

// The buffer is one byte longer than the block. The test checks the trace, then checks that
// exactly 2 * words bytes hold the counting values and that the extra byte is still untouched, so
// no routine stores past the block.
TEST_P(EppReadShape, FrameBurstAndEndSignal) {
  const EppShapeCase& c = GetParam();
  set_timing(kSlowWrites);
  select_mode(c.mode);
  adapter.epp_width = c.epp_width;
  Bytes buffer(2u * c.words + 1, kUntouched);
  read_data_block(c.words, 0x170, buffer.data());
  EXPECT_EQ(trace(), c.expected.lines());
  Bytes expected = counting(2u * c.words);
  expected.push_back(kUntouched);
  EXPECT_EQ(buffer, expected);
}

// ECR cases: 8 bytes leave a 6-byte burst of three words. The odd word is read as 0x0100 in one
// 16-bit cycle, then one 32-bit cycle follows, or two more 16-bit cycles when the width is 3. With
// 10 bytes the 8-byte burst is four words, so it uses two 32-bit cycles. After the 0x2C end signal
// and 0x24, the last word is always one 16-bit read. The byte-wise modes differ only in where the
// end signal falls and in control versus control_single writes, which kSlowWrites makes visible.
INSTANTIATE_TEST_SUITE_P(
    Variants, EppReadShape,
    ::testing::Values(
        EppShapeCase{"EcrEppWide", 10, 4, 4,
                     Trace(kSlowWrites)
                         .address_cycle(0x88)
                         .read(kEcr, 0x35)
                         .write(kEcr, 0x95)
                         .control_single(0x24)
                         .read(kEpp, 0x0100, 2)
                         .read(kEpp, 0x05040302, 4)
                         .control_single(0x2C)
                         .control_single(0x24)
                         .read(kEpp, 0x0706, 2)
                         .control_single(0x04)
                         .read(kEcr, 0x95)
                         .write(kEcr, 0x15)
                         .address_cycle(0x20)},
        EppShapeCase{"EcrEppNarrow", 16, 3, 4,
                     Trace(kSlowWrites)
                         .address_cycle(0x88)
                         .read(kEcr, 0x35)
                         .write(kEcr, 0x95)
                         .control_single(0x24)
                         .read(kEpp, 0x0100, 2)
                         .read(kEpp, 0x0302, 2)
                         .read(kEpp, 0x0504, 2)
                         .control_single(0x2C)
                         .control_single(0x24)
                         .read(kEpp, 0x0706, 2)
                         .control_single(0x04)
                         .read(kEcr, 0x95)
                         .write(kEcr, 0x15)
                         .address_cycle(0x20)},
        EppShapeCase{"EcrEppEvenWordsAllWide", 10, 4, 5,
                     Trace(kSlowWrites)
                         .address_cycle(0x88)
                         .read(kEcr, 0x35)
                         .write(kEcr, 0x95)
                         .control_single(0x24)
                         .read(kEpp, 0x03020100, 4)
                         .read(kEpp, 0x07060504, 4)
                         .control_single(0x2C)
                         .control_single(0x24)
                         .read(kEpp, 0x0908, 2)
                         .control_single(0x04)
                         .read(kEcr, 0x95)
                         .write(kEcr, 0x15)
                         .address_cycle(0x20)},
        // The FarPoint port takes its last two bytes while SELECTIN is still asserted.
        EppShapeCase{"FarPoint", 12, 4, 2,
                     Trace(kSlowWrites)
                         .address_cycle(0x88)
                         .write(kFarpoint, 0x01)
                         .control_single(0x24)
                         .read(kEpp, 0x00)
                         .read(kEpp, 0x01)
                         .control(0x2C)
                         .read(kEpp, 0x02)
                         .read(kEpp, 0x03)
                         .control(0x24)
                         .control_single(0x04)
                         .write(kFarpoint, 0x00)
                         .address_cycle(0x20)},
        EppShapeCase{"StandardEpp", 18, 4, 2,
                     Trace(kSlowWrites)
                         .address_cycle(0x88)
                         .control_single(0x24)
                         .read(kEpp, 0x00)
                         .read(kEpp, 0x01)
                         .control(0x2C)
                         .control(0x24)
                         .read(kEpp, 0x02)
                         .read(kEpp, 0x03)
                         .control_single(0x04)
                         .address_cycle(0x20)},
        EppShapeCase{"SlowEpp", 20, 4, 2,
                     Trace(kSlowWrites)
                         .address_cycle(0x88)
                         .control(0x24)
                         .read(kEpp, 0x00)
                         .read(kEpp, 0x01)
                         .control(0x2C)
                         .control(0x24)
                         .read(kEpp, 0x02)
                         .read(kEpp, 0x03)
                         .control(0x04)
                         .address_cycle(0x20)}),
    [](const auto& info) { return std::string(info.param.name); });

// Parameter is a mode number. Each mode reads a single word, so the burst before the end signal is
// zero bytes long.
class TwoByteEppRead : public TransportTest, public ::testing::WithParamInterface<std::uint8_t> {};

// Finds the first 0x2C control write (the end signal). It requires that it directly follows the
// 0x24 frame start and that no read at 37C comes before it, so the empty burst issued no EPP
// cycle. Only the two closing bytes may be stored.
TEST_P(TwoByteEppRead, HasNoBurstBeforeTheEndSignal) {
  select_mode(GetParam());
  std::array<std::uint8_t, 3> buffer{kUntouched, kUntouched, kUntouched};
  read_data_block(1, 0x170, buffer.data());
  const std::vector<std::string> lines = trace();
  const auto end_signal = std::find(lines.begin(), lines.end(), "W 37A 2C");
  ASSERT_NE(end_signal, lines.end());
  EXPECT_EQ(*std::prev(end_signal), "W 37A 24");
  EXPECT_TRUE(std::none_of(lines.begin(), end_signal, [](const std::string& line) { return line.starts_with("R 37C"); }));
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 3>{0x00, 0x01, kUntouched}));
}

// Covers every EPP read mode: ECR wide (10), FarPoint (12), Compaq (14), ECR narrow (16), standard
// (18) and slow (20).
INSTANTIATE_TEST_SUITE_P(EppModes, TwoByteEppRead, ::testing::Values(10, 12, 14, 16, 18, 20));

// Slow EPP leaves a processor pause after every cycle: time passes between
// two EPP reads though the bus is idle. Standard EPP reads back to back.
TEST_F(BlockTransfer, SlowEppPausesAfterEveryCycleAndStandardEppDoesNot) {
  // Simulated cost of one processor pause, 3 microseconds, which the slow path adds after each EPP
  // read.
  constexpr sim::Nanoseconds kPause = 3 * sim::kMicrosecond;
  bus.set_processor_pause_ns(kPause);
  // Clears the recorder, reads 4 words (8 bytes) in the given mode and returns the time gaps
  // between the starts of successive EPP data reads.
  const auto gaps_between_epp_reads = [&](std::uint8_t mode) {
    recorder.clear();
    select_mode(mode);
    Bytes buffer(8);
    read_data_block(4, 0x170, buffer.data());
    std::vector<sim::Nanoseconds> starts;
    for (const sim::Access& access : recorder.accesses()) {
      if (!access.write && access.port == kEpp) starts.push_back(access.time);
    }
    std::vector<sim::Nanoseconds> gaps;
    for (std::size_t i = 1; i < starts.size(); ++i) gaps.push_back(starts[i] - starts[i - 1]);
    return gaps;
  };
  const std::vector<sim::Nanoseconds> standard = gaps_between_epp_reads(18);
  const std::vector<sim::Nanoseconds> slow = gaps_between_epp_reads(20);
  // Slow mode issues 8 single-byte reads, giving 7 gaps. Standard mode also ends with 8 reads: 6
  // in the burst plus 2 closing ones. The check of at least 5 gaps guarantees that
  // standard.front() is a gap between two burst reads.
  ASSERT_EQ(slow.size(), 7u);
  ASSERT_GE(standard.size(), 5u);
  const sim::Nanoseconds cycle = standard.front();  // one burst read to the next
  // The five gaps inside the 6-byte burst must each exceed the standard cycle by exactly one
  // pause. Gap 5 spans the end-signal control writes, so it is not checked.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(slow[i], cycle + kPause) << "burst read " << i;
  EXPECT_EQ(slow.back(), cycle + kPause) << "the last two bytes";
}

// Mode 14 wraps the read in the chipset enable and disable. The enable sets the ECR to 0x85 ((0x35
// & 0x03) | 0x84) and turns the chipset register 0x41 into 0x61. The disable sets the ECR to 0x25
// ((0x85 & 0x1F) | 0x20) and turns 0x61 back into 0x41. saved_ecr keeps 0x35, the value found
// before the read, although it is never written back.
TEST_F(BlockTransfer, CompaqReadIsBracketedByTheChipsetAndLeavesTheEcrInByteMode) {
  set_timing(kSlowWrites);
  select_mode(14);
  Bytes buffer(4);
  read_data_block(2, 0x170, buffer.data());
  const Trace expected = Trace(kSlowWrites)
                             .address_cycle(0x88)
                             .write(compaq::latch_port, 0x88)
                             .read(kEcr, 0x35)
                             .write(kEcr, 0x85)
                             .write(compaq::index_port, 0x5C)
                             .read(compaq::data_port, 0x41)
                             .write(compaq::data_port, 0x61)
                             .write(compaq::latch_port, 0x61)
                             .control_single(0x24)
                             .read(kEpp, 0x00)
                             .read(kEpp, 0x01)
                             .control(0x2C)
                             .control(0x24)
                             .read(kEpp, 0x02)
                             .read(kEpp, 0x03)
                             .write(compaq::latch_port, 0x24)
                             .read(kEcr, 0x85)
                             .write(kEcr, 0x25)
                             .write(compaq::index_port, 0x5C)
                             .read(compaq::data_port, 0x61)
                             .write(compaq::data_port, 0x41)
                             .write(compaq::latch_port, 0x41)
                             .control_single(0x04)
                             .address_cycle(0x20);
  EXPECT_EQ(trace(), expected.lines());
  EXPECT_EQ(buffer, counting(4));
  EXPECT_EQ(adapter.saved_ecr, 0x35);
}

// Whatever the simulated ECR held, including the all-ones and all-zeros values, bits 7..5 end as
// 001 (byte mode) after each Compaq read.
TEST_F(BlockTransfer, CompaqReadLeavesByteModeWhateverTheEcrHeldBefore) {
  select_mode(14);
  for (const std::uint8_t before : {0x00, 0x35, 0x95, 0xE0, 0xFF}) {
    port.ecr = before;
    Bytes buffer(8);
    read_data_block(4, 0x170, buffer.data());
    EXPECT_EQ(port.ecr >> 5, 0b001) << "ECR before " << int{before};
  }
}

// The added 0x01 gives read_timing a repeat field of 1, so each data read happens twice and only
// the second value is kept: the buffer gets 0x01, 0x03, 0x05, 0x07. AUTOFD alternates between 0xA6
// and 0xA4 for each byte. The frame closes with 0xAC, 0xA4 and a single 0x04, and the fifth byte
// stays untouched.
TEST_F(BlockTransfer, BidirectionalReadTogglesAutofdPerByteAndRepeatsDataReads) {
  set_timing(kSlowWrites | 0x01);
  select_mode(6);
  Bytes buffer(5, kUntouched);
  read_data_block(2, 0x170, buffer.data());
  const Trace expected = Trace(kSlowWrites | 0x01)
                             .write(kBidiEnable, 0x01)
                             .address_cycle(0xC8)
                             .data(0xFF)
                             .control(0xA6)
                             .read(kData, 0x00)
                             .read(kData, 0x01)
                             .control(0xA4)
                             .read(kData, 0x02)
                             .read(kData, 0x03)
                             .control(0xA6)
                             .read(kData, 0x04)
                             .read(kData, 0x05)
                             .control(0xA4)
                             .read(kData, 0x06)
                             .read(kData, 0x07)
                             .control(0xAC)
                             .control(0xA4)
                             .control_single(0x04)
                             .address_cycle(0x20);
  EXPECT_EQ(trace(), expected.lines());
  EXPECT_EQ(buffer, (Bytes{0x01, 0x03, 0x05, 0x07, kUntouched}));
}

// Port base to set, epp_options value, and whether the bidirectional enable write must appear.
struct BidiEnableCase {
  std::uint16_t base;
  std::uint16_t epp_options;
  bool writes_enable;
};

class BidiEnable : public TransportTest, public ::testing::WithParamInterface<BidiEnableCase> {};

// Builds the trace line for a write of 0x01 at base + 7 and counts it in a mode-4 read. It must
// appear once, as the very first access, for 0x278 and 0x378 with no EPP options. It must not
// appear for 0x3BC or when any option bit is set.
TEST_P(BidiEnable, OnlyTheStandardPortsWithoutEppOptionsGetTheEnableWrite) {
  const BidiEnableCase c = GetParam();
  set_port_base(c.base);
  adapter.epp_options = c.epp_options;
  select_mode(4);
  Bytes buffer(2);
  read_data_block(1, 0x170, buffer.data());
  const std::string enable = sim::format_access({0, 0x01, static_cast<std::uint16_t>(c.base + 7), 1, true, false});
  const std::vector<std::string> lines = trace();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), enable), c.writes_enable ? 1 : 0);
  if (c.writes_enable) {
    EXPECT_EQ(lines.front(), enable);
  }
}

INSTANTIATE_TEST_SUITE_P(Ports, BidiEnable,
                         ::testing::Values(BidiEnableCase{0x378, 0, true}, BidiEnableCase{0x278, 0, true},
                                           BidiEnableCase{0x3BC, 0, false}, BidiEnableCase{0x378, 0x10, false},
                                           BidiEnableCase{0x278, 0x8000, false}));

// Each byte joins the high nibble of the second status read with the high nibble of the first,
// shifted down. (0xA0 & 0xF0) | (0x50 >> 4) gives 0xA5, and 0x30 | (0xF0 >> 4) gives 0x3F. AUTOFD
// (0x06) comes before the low read and idle (0x04) before the high read.
TEST_F(BlockTransfer, NibbleReadJoinsTwoStatusNibblesPerByte) {
  select_mode(2);
  port.status_script = {0x50, 0xA0, 0xF0, 0x30};
  Bytes buffer(2);
  read_data_block(1, 0x170, buffer.data());
  const Trace expected = Trace()
                             .address_cycle(0x08)
                             .control(0x06)
                             .status(0x50)
                             .control(0x04)
                             .status(0xA0)
                             .control(0x06)
                             .status(0xF0)
                             .control(0x04)
                             .status(0x30)
                             .address_cycle(0x20);
  EXPECT_EQ(trace(), expected.lines());
  EXPECT_EQ(buffer, (Bytes{0xA5, 0x3F}));
}

// After select_test_mode, the third recorded access must be a data-register write of 0x90, so the
// read is addressed with that code.
TEST_F(BlockTransfer, TestModeReadsSendTheTestCode) {
  select_test_mode(18);
  Bytes buffer(4);
  read_data_block(2, 0x170, buffer.data());
  EXPECT_EQ(trace()[2], "W 378 90");
}

// Whether interrupts are on beforehand, whether the block is read or written, and the mode.
struct InterruptCase {
  bool enabled_before;
  bool read;
  std::uint8_t mode;
};

class BlockInterrupts : public TransportTest, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(BlockInterrupts, WholeBlockRunsWithInterruptsOffAndTheCallersStateComesBack) {
  const InterruptCase c = GetParam();
  select_mode(c.mode);
  // The write path is made to follow the mode's hardware_epp_writes flag, so each write case takes
  // the path that mode would use. restore_interrupts then sets the caller's starting state.
  adapter.epp_block_transfer = mode_info(c.mode)->hardware_epp_writes ? 1 : 0;
  port_io::restore_interrupts(c.enabled_before);
  Bytes buffer(16);
  if (c.read) {
    read_data_block(8, 0x170, buffer.data());
  } else {
    write_data_block(8, 0x170, buffer.data());
  }
  // Every port access of the block must happen with interrupts off. Afterwards the caller's state
  // must return, whether it was on or off.
  EXPECT_TRUE(every_access_with_interrupts_off());
  EXPECT_EQ(port_io::interrupts_enabled(), c.enabled_before);
}

INSTANTIATE_TEST_SUITE_P(Interrupts, BlockInterrupts,
                         ::testing::Values(InterruptCase{true, true, 2}, InterruptCase{false, true, 6},
                                           InterruptCase{true, true, 14}, InterruptCase{false, true, 20},
                                           InterruptCase{true, false, 2}, InterruptCase{false, false, 10},
                                           InterruptCase{true, false, 18}));

// A zero word count returns before any access, and a one-byte run_block_read returns before any
// frame, since the EPP frames always take two closing bytes. For every mode there must be no trace
// and no change to the buffer.
TEST_F(BlockTransfer, EmptyReadTouchesNeitherPortNorMemory) {
  for (const std::uint8_t mode : {2, 6, 10, 12, 14, 18, 20}) {
    select_mode(mode);
    std::array<std::uint8_t, 4> buffer{kUntouched, kUntouched, kUntouched, kUntouched};
    read_data_block(0, 0x170, buffer.data());
    run_block_read(adapter.data_read_code, 1, buffer.data());
    EXPECT_TRUE(trace().empty()) << "mode " << int{mode};
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 4>{kUntouched, kUntouched, kUntouched, kUntouched}));
  }
}

TEST(BufferCopy, CopiesDwordsUpwardOneAtATime) {
  std::array<std::uint8_t, 16> buffer{};
  std::iota(buffer.begin(), buffer.end(), std::uint8_t{1});
  std::array<std::uint8_t, 12> separate{};
  copy_dwords(buffer.data(), separate.data(), 3);
  EXPECT_TRUE(std::equal(separate.begin(), separate.end(), buffer.begin()));
  // An overlapping destination one word up sees each word it has just copied.
  copy_dwords(buffer.data(), buffer.data() + 4, 3);
  // Copying word by word upward spreads the first word through the whole buffer. A move of the
  // three words as one block would instead leave 1..4, 1..4, 5..8, 9..12.
  const std::array<std::uint8_t, 16> expected{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4};
  EXPECT_EQ(buffer, expected);
}

}  // namespace
}  // namespace ksparide::transport_test
