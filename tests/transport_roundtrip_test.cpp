// The driver's block transfers against the printer-port chip and adapter
// models: what one side sends, the other must receive intact, in every
// transfer mode, at the fastest and the slowest timing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/frame/adapter_state.h"
#include "driver/interface/port_io.h"
#include "driver/transport/transport.h"
#include "sim/adapter/adapter.h"
#include "sim/bus/io_bus.h"
#include "sim/drives/task_file_stub.h"
#include "sim/parport/compaq_chipset.h"
#include "sim/parport/printer_port.h"

namespace {

using ksparide::adapter;
using Block = sim::TaskFileStub::Block;

// Port base at which SetUp installs the chip and to which it points the driver.
constexpr std::uint16_t kBase = 0x378;
// kFastest and kSlowest are the two timing values handed to set_timing; SlowAdapterRoundTrip
// relies on only kSlowest waiting long enough for a slow adapter.
constexpr std::uint16_t kFastest = 0x0000;
constexpr std::uint16_t kSlowest = 0xFFFF;
// expect_rest_state compares the control register's low six bits, masked by kControlWritable, with
// kRestControl.
constexpr std::uint8_t kRestControl = 0x04;
constexpr std::uint8_t kControlWritable = 0x3F;

// The chip kind on which a mode's transfers work.
sim::PortKind port_kind_for(std::uint8_t mode) {
  // Modes missing from the switch, such as 18 and 20 in the instantiation below, fall to the
  // default and get an EPP chip.
  switch (mode) {
    case 0:
    case 2:
    case 8: return sim::PortKind::spp;
    case 4:
    case 6: return sim::PortKind::ps2;
    case 10:
    case 16: return sim::PortKind::ecp;
    case 12: return sim::PortKind::farpoint;
    case 14: return sim::PortKind::compaq;
    default: return sim::PortKind::epp;
  }
}

// Deterministic 16-bit multiply-add sequence from a fixed seed, so each call with the same count
// yields the same words and a shorter call yields a prefix of a longer one; the cast keeps the
// arithmetic modulo 65536, so the first word is 0xA55A * 0x9E37 + 0x1F3D = 0x3193.
std::vector<std::uint16_t> sample_words(std::size_t count) {
  std::vector<std::uint16_t> words(count);
  std::uint16_t value = 0xA55A;
  for (std::uint16_t& word : words) {
    value = static_cast<std::uint16_t>(value * 0x9E37u + 0x1F3Du);
    word = value;
  }
  return words;
}

// Low byte first, the order in which the block transfers lay a word into a byte buffer: 0x3193
// becomes 0x93, 0x31.
std::vector<std::uint8_t> as_bytes(const std::vector<std::uint16_t>& words) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint16_t word : words) {
    bytes.push_back(static_cast<std::uint8_t>(word));
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  return bytes;
}

struct RoundTripCase {
  std::uint8_t mode;
  std::uint16_t timing;
};

// Gives names such as "Mode6Slowest"; any timing other than kFastest is named Slowest.
std::string case_name(const ::testing::TestParamInfo<RoundTripCase>& info) {
  return "Mode" + std::to_string(info.param.mode) + (info.param.timing == kFastest ? "Fastest" : "Slowest");
}

class TransportRoundTrip : public ::testing::TestWithParam<RoundTripCase> {
 protected:
  // reload_image runs at both ends of each case, so every case starts from the same driver image
  // whatever the previous one changed.
  void SetUp() override {
    ksparide::reload_image();
    const RoundTripCase c = GetParam();
    chip = std::make_unique<sim::PrinterPortChip>(sim::PrinterPortOptions{.kind = port_kind_for(c.mode)});
    // The adapter is attached to the chip before the chip claims its ports on the bus at kBase.
    chip->attach(&wire);
    chip->install(bus, kBase);
    // Only mode 14 maps to the Compaq kind, so only its cases get the extra chipset model on the
    // bus.
    if (chip->kind() == sim::PortKind::compaq) {
      chipset = std::make_unique<sim::CompaqChipset>(*chip);
      chipset->install(bus);
    }
    sim::attach_driver_bus(&bus);
    ksparide::set_port_base(kBase);
    ksparide::set_timing(c.timing);
    ksparide::select_mode(c.mode);
    // The mode's hardware_epp_writes flag sets epp_block_transfer; WrittenWordsReachTheDrive uses
    // this value for its first pass and then forces 0.
    adapter.epp_block_transfer = ksparide::mode_info(c.mode)->hardware_epp_writes ? 1 : 0;
  }

  void TearDown() override {
    // The bus is a fixture member, so the driver's pointer to it is cleared before the fixture is
    // destroyed.
    sim::attach_driver_bus(nullptr);
    ksparide::reload_image();
  }

  // Every transfer hands the port back at rest and the adapter at idle.
  void expect_rest_state() const {
    EXPECT_EQ(chip->control_register() & kControlWritable, kRestControl);
    EXPECT_EQ(wire.code(), sim::Adapter::kIdleCode);
    EXPECT_TRUE(port_io::interrupts_enabled());
  }

  // Declaration order is construction order: bus and wire take the clock in their initialisers,
  // and wire also takes the drive's address, so clock and drive must stay above them.
  sim::Clock clock;
  sim::IoBus bus{clock};
  sim::TaskFileStub drive;
  sim::Adapter wire{clock, &drive};
  std::unique_ptr<sim::PrinterPortChip> chip;
  std::unique_ptr<sim::CompaqChipset> chipset;
};

// Word counts that exercise the splits: a lone end pair, an even and an odd
// number of burst words, and a block longer than the pattern's 256-byte period.
constexpr std::uint16_t kWordCounts[] = {1, 2, 3, 300, 301};

// The test pattern is byte i equal to i modulo 256; the buffer has one more byte than the block,
// and its 0xEE sentinel must survive, which catches a transfer that writes past 2 * words bytes.
TEST_P(TransportRoundTrip, TestPatternArrivesIntact) {
  ksparide::select_test_mode(GetParam().mode);
  for (const std::uint16_t words : kWordCounts) {
    std::vector<std::uint8_t> buffer(2u * words + 1, 0xEE);
    ksparide::read_data_block(words, adapter.reg_data, buffer.data());
    for (std::size_t i = 0; i < 2u * words; ++i) {
      ASSERT_EQ(buffer[i], static_cast<std::uint8_t>(i)) << words << " words, byte " << i;
    }
    EXPECT_EQ(buffer.back(), 0xEE) << words << " words";
    expect_rest_state();
  }
}

// No pending words and no reads past the end together show that the driver read exactly `words`
// words from the drive, no fewer and no more.
TEST_P(TransportRoundTrip, DriveDataArrivesIntact) {
  for (const std::uint16_t words : kWordCounts) {
    const std::vector<std::uint16_t> sent = sample_words(words);
    drive.queue_data(sent);
    std::vector<std::uint8_t> buffer(2u * words);
    ksparide::read_data_block(words, adapter.reg_data, buffer.data());
    EXPECT_EQ(buffer, as_bytes(sent)) << words << " words";
    EXPECT_EQ(drive.data_words_pending(), 0u) << words << " words";
    EXPECT_EQ(drive.data_reads_past_end(), 0u) << words << " words";
    expect_rest_state();
  }
}

// expected grows across all counts within a pass, since the drive logs every written word; the
// drive is replaced after each pass so the second pass is compared on its own. When the mode has
// no hardware writes, both passes run with 0.
TEST_P(TransportRoundTrip, WrittenWordsReachTheDrive) {
  // Hardware EPP writes where the mode has them, then programmed strobes as
  // with software writes forced: both must deliver the same words.
  for (const std::uint8_t epp_block_transfer : {adapter.epp_block_transfer, std::uint8_t{0}}) {
    adapter.epp_block_transfer = epp_block_transfer;
    std::vector<std::uint16_t> expected;
    for (const std::uint16_t words : kWordCounts) {
      const std::vector<std::uint16_t> sent = sample_words(words);
      expected.insert(expected.end(), sent.begin(), sent.end());
      ksparide::write_data_block(words, adapter.reg_data, as_bytes(sent).data());
      expect_rest_state();
    }
    EXPECT_EQ(drive.data_written(), expected) << "hardware EPP writes " << int{epp_block_transfer};
    drive = sim::TaskFileStub{};
  }
}

// The drive's command-block register 7 is what reg_status reads, and a write to reg_byte_count_low
// must land in command-block register 4; both follow a data block to check that the transport
// leaves register access working.
TEST_P(TransportRoundTrip, RegistersBetweenBlocksStillReachTheDrive) {
  drive.queue_data(sample_words(4));
  std::vector<std::uint8_t> buffer(8);
  ksparide::read_data_block(4, adapter.reg_data, buffer.data());
  drive.set_register(Block::command, 7, 0x58);
  ksparide::write_task_register(adapter.reg_byte_count_low, 0x34);
  EXPECT_EQ(ksparide::read_task_register(adapter.reg_status), 0x58);
  ASSERT_FALSE(drive.write_log().empty());
  EXPECT_EQ(drive.write_log().back(), (sim::TaskFileStub::RegisterWrite{Block::command, 4, 0x34}));
  expect_rest_state();
}

// Eleven modes, 0 to 20 in steps of two, each at both timings: 22 cases.
INSTANTIATE_TEST_SUITE_P(
    EveryMode, TransportRoundTrip,
    ::testing::Values(RoundTripCase{0, kFastest}, RoundTripCase{2, kFastest}, RoundTripCase{4, kFastest},
                      RoundTripCase{6, kFastest}, RoundTripCase{8, kFastest}, RoundTripCase{10, kFastest},
                      RoundTripCase{12, kFastest}, RoundTripCase{14, kFastest}, RoundTripCase{16, kFastest},
                      RoundTripCase{18, kFastest}, RoundTripCase{20, kFastest}, RoundTripCase{0, kSlowest},
                      RoundTripCase{2, kSlowest}, RoundTripCase{4, kSlowest}, RoundTripCase{6, kSlowest},
                      RoundTripCase{8, kSlowest}, RoundTripCase{10, kSlowest}, RoundTripCase{12, kSlowest},
                      RoundTripCase{14, kSlowest}, RoundTripCase{16, kSlowest}, RoundTripCase{18, kSlowest},
                      RoundTripCase{20, kSlowest}),
    case_name);

// An adapter whose lines take 2.5 us to follow a control change: only the
// repeats of the slowest timing give it that long before the port is read.
using SlowAdapterRoundTrip = TransportRoundTrip;

// A 300-word test-pattern read; the 600 bytes count as intact only if every byte equals its index
// modulo 256, and that must hold at the slowest timing and fail at the fastest.
TEST_P(SlowAdapterRoundTrip, OnlyTheSlowestTimingOutlastsTheSettleTime) {
  constexpr sim::Nanoseconds kSettle = 2500;
  wire.set_settle_ns(kSettle);
  ksparide::select_test_mode(GetParam().mode);
  std::vector<std::uint8_t> buffer(600);
  ksparide::read_data_block(300, adapter.reg_data, buffer.data());
  bool intact = true;
  for (std::size_t i = 0; i < buffer.size(); ++i) intact = intact && buffer[i] == static_cast<std::uint8_t>(i);
  EXPECT_EQ(intact, GetParam().timing == kSlowest);
}

INSTANTIATE_TEST_SUITE_P(NibbleAndByte, SlowAdapterRoundTrip,
                         ::testing::Values(RoundTripCase{2, kFastest}, RoundTripCase{2, kSlowest},
                                           RoundTripCase{6, kFastest}, RoundTripCase{6, kSlowest}),
                         case_name);

}  // namespace
