#include "sim/adapter/adapter.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/adapter/printer.h"
#include "sim/bus/io_bus.h"
#include "sim/drives/task_file_stub.h"
#include "sim/parport/printer_port.h"

namespace sim {
namespace {

using Block = TaskFileStub::Block;
using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint16_t>;

constexpr std::uint16_t kBase = 0x378;
constexpr std::uint16_t kData = kBase;
constexpr std::uint16_t kStatus = kBase + 1;
constexpr std::uint16_t kControl = kBase + 2;
constexpr std::uint16_t kEpp = kBase + 4;

// The host side of the wire protocol, issued port access by port access.
// Repeat counts stand for the timing bytes: each control write, data write,
// status read and bidirectional data read happens that many times.
class Host {
 public:
  explicit Host(IoBus& bus) : bus_(bus) {}

  unsigned control_repeats = 1;
  unsigned data_repeats = 1;
  unsigned status_repeats = 1;
  unsigned data_read_repeats = 1;

  void control(std::uint8_t value) {
    for (unsigned i = 0; i < control_repeats; ++i) bus_.write(kControl, 1, value);
  }
  void data(std::uint8_t value) {
    for (unsigned i = 0; i < data_repeats; ++i) bus_.write(kData, 1, value);
  }
  std::uint8_t status() { return read_repeated(kStatus, status_repeats); }
  std::uint8_t data_in() { return read_repeated(kData, data_read_repeats); }

  void address_cycle(std::uint8_t code) {
    control(0x04);
    control(0x04);
    data(code);
    control(0x0C);
    control(0x0E);
    control(0x0E);
    control(0x0C);
    control(0x04);
  }

  void register_write(std::uint8_t code, std::uint8_t value) {
    address_cycle(code);
    data(value);
    control(0x05);
    control(0x07);
    control(0x05);
    control(0x04);
    address_cycle(0x20);
  }

  std::uint8_t register_read(std::uint8_t code) {
    address_cycle(code);
    const std::uint8_t value = nibble_byte(true);
    address_cycle(0x20);
    return value;
  }

  Bytes nibble_read(std::uint8_t code, std::size_t count) {
    address_cycle(code);
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(nibble_byte(false));
    address_cycle(0x20);
    return out;
  }

  Bytes byte_read(std::uint8_t code, std::size_t count) {
    address_cycle(code);
    data(0xFF);
    Bytes out;
    for (std::size_t i = 0; i < count; i += 2) {
      control(0xA6);
      out.push_back(data_in());
      control(0xA4);
      out.push_back(data_in());
    }
    control(0xAC);
    control(0xA4);
    bus_.write(kControl, 1, 0x04);
    address_cycle(0x20);
    return out;
  }

  // Standard EPP frame: burst, end signal (SELECTIN pulse with the data
  // lines inputs), last two bytes. width is the size of the burst accesses.
  Bytes epp_read(std::uint8_t code, std::size_t count, unsigned width = 1) {
    address_cycle(code);
    bus_.write(kControl, 1, 0x24);
    Bytes out;
    for (std::size_t i = 0; i + width <= count - 2; i += width) append(out, bus_.read(kEpp, width), width);
    control(0x2C);
    control(0x24);
    append(out, bus_.read(kEpp, 1), 1);
    append(out, bus_.read(kEpp, 1), 1);
    bus_.write(kControl, 1, 0x04);
    address_cycle(0x20);
    return out;
  }

  void programmed_write(std::uint8_t code, const Words& words) {
    address_cycle(code);
    control(0x05);
    for (std::uint16_t word : words) {
      data(static_cast<std::uint8_t>(word));
      control(0x07);
      control(0x05);
      data(static_cast<std::uint8_t>(word >> 8));
      control(0x07);
      control(0x05);
    }
    address_cycle(0x20);
  }

  void epp_write(std::uint8_t code, const Words& words, unsigned width) {
    address_cycle(code);
    control(0x05);
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t word : words) {
      bytes.push_back(static_cast<std::uint8_t>(word));
      bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    for (std::size_t i = 0; i < bytes.size(); i += width) {
      std::uint32_t value = 0;
      for (unsigned b = 0; b < width; ++b) value |= static_cast<std::uint32_t>(bytes[i + b]) << (8 * b);
      bus_.write(kEpp, width, value);
    }
    address_cycle(0x20);
  }

 private:
  std::uint8_t read_repeated(std::uint16_t port, unsigned repeats) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < repeats; ++i) value = bus_.read(port, 1);
    return static_cast<std::uint8_t>(value);
  }
  // First nibble (AUTOFD asserted) is the low half, the second the high half.
  std::uint8_t nibble_byte(bool settle_first) {
    if (settle_first) control(0x04);
    control(0x06);
    const std::uint8_t s1 = status();
    control(0x04);
    const std::uint8_t s2 = status();
    return static_cast<std::uint8_t>((s2 & 0xF0) | (s1 >> 4));
  }
  static void append(Bytes& out, std::uint32_t value, unsigned width) {
    for (unsigned b = 0; b < width; ++b) out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
  }

  IoBus& bus_;
};

Bytes counting(std::size_t count, std::uint8_t first = 0) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

Bytes little_endian(const Words& words) {
  Bytes out;
  for (std::uint16_t word : words) {
    out.push_back(static_cast<std::uint8_t>(word));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  return out;
}

struct Rig {
  explicit Rig(PortKind kind) : bus(clock), chip({.kind = kind}), adapter(clock, &drive), host(bus) {
    chip.attach(&adapter);
    chip.install(bus, kBase);
  }
  Clock clock;
  IoBus bus;
  PrinterPortChip chip;
  TaskFileStub drive;
  Adapter adapter;
  Host host;
};

// Most cases run on a native EPP port, where every read path works.
class AdapterTest : public testing::Test {
 protected:
  // On the heap: the bus's port table is large, and a fixture that big
  // defeats the sanitizer's type checks of the parameter interface behind it.
  std::unique_ptr<Rig> rig = std::make_unique<Rig>(PortKind::epp);
  IoBus& bus_ = rig->bus;
  TaskFileStub& drive_ = rig->drive;
  Adapter& adapter_ = rig->adapter;
  Host& host_ = rig->host;
};

TEST_F(AdapterTest, AddressCycleLatchesTheLinesWhateverTheDirectionBit) {
  host_.address_cycle(0x0F);
  EXPECT_EQ(adapter_.code(), 0x0F);

  // The direction bit is no cable line: SELECTIN and AUTOFD latch whatever
  // the data lines hold, turned around or not.
  bus_.write(kData, 1, 0x16);
  bus_.write(kControl, 1, 0x2C);
  bus_.write(kControl, 1, 0x2E);
  bus_.write(kControl, 1, 0x04);
  EXPECT_EQ(adapter_.code(), 0x16);

  // A strobed write does not change it.
  host_.address_cycle(0x0E);
  bus_.write(kData, 1, 0x99);
  bus_.write(kControl, 1, 0x05);
  bus_.write(kControl, 1, 0x07);
  EXPECT_EQ(adapter_.code(), 0x0E);
}

struct RegisterCase {
  std::string name;
  std::uint8_t code;
  Block block;
  std::uint8_t offset;
  friend std::ostream& operator<<(std::ostream& out, const RegisterCase& c) { return out << c.name; }
};

const RegisterCase kRegisterCases[] = {
    {"features", 0x09, Block::command, 1},   {"interrupt_reason", 0x0A, Block::command, 2},
    {"sector_number", 0x0B, Block::command, 3}, {"byte_count_low", 0x0C, Block::command, 4},
    {"drive_select", 0x0E, Block::command, 6},  {"command", 0x0F, Block::command, 7},
    {"device_control", 0x16, Block::control, 6},
};

class RegisterAccess : public AdapterTest, public testing::WithParamInterface<RegisterCase> {};

TEST_P(RegisterAccess, StrobedWriteReachesTheAddressedRegisterOnce) {
  const RegisterCase& c = GetParam();
  // The slowest timing: every control write four times, data writes twice.
  host_.control_repeats = 4;
  host_.data_repeats = 2;
  host_.register_write(c.code, 0x5A);
  EXPECT_EQ(drive_.write_log(), (std::vector<TaskFileStub::RegisterWrite>{{c.block, c.offset, 0x5A}}));
  EXPECT_EQ(adapter_.code(), Adapter::kIdleCode);
}

TEST_P(RegisterAccess, NibbleReadFetchesTheRegisterOncePerByte) {
  const RegisterCase& c = GetParam();
  // Reading the ATA status has side effects: repeated strobes and status
  // reads must not fetch the register again.
  drive_.script_reads(c.block, c.offset, {0xA5, 0x3C});
  host_.control_repeats = 4;
  host_.status_repeats = 4;
  EXPECT_EQ(host_.register_read(c.code), 0xA5);
  host_.control_repeats = 1;
  host_.status_repeats = 1;
  EXPECT_EQ(host_.register_read(c.code), 0x3C);
}

INSTANTIATE_TEST_SUITE_P(Registers, RegisterAccess, testing::ValuesIn(kRegisterCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(AdapterTest, AlternateStatusShowsTheDriveInterruptInBit1) {
  drive_.set_register(Block::control, kAltStatusDeviceControl, 0x50);
  drive_.set_intrq(true);
  EXPECT_EQ(host_.register_read(0x16), 0x52);
  drive_.set_register(Block::control, kAltStatusDeviceControl, 0x52);
  drive_.set_intrq(false);
  EXPECT_EQ(host_.register_read(0x16), 0x50);
}

struct ReadPath {
  std::string name;
  PortKind kind;
  std::uint8_t data_code;
  std::uint8_t test_code;
  std::uint8_t none_code;
  friend std::ostream& operator<<(std::ostream& out, const ReadPath& c) { return out << c.name; }
};

class BlockRead : public testing::TestWithParam<ReadPath> {
 protected:
  Bytes read(Host& host, std::uint8_t code, std::size_t count) {
    switch (GetParam().kind) {
      case PortKind::spp: return host.nibble_read(code, count);
      case PortKind::ps2: return host.byte_read(code, count);
      default: return host.epp_read(code, count);
    }
  }
};

// Each read path on the port kind that supports it, with its codes.
const ReadPath kReadPaths[] = {
    {"nibble", PortKind::spp, 0x08, 0x10, 0x00},
    {"bidirectional", PortKind::ps2, 0xC8, 0xD0, 0xC0},
    {"epp", PortKind::epp, 0x88, 0x90, 0x80},
};

TEST_P(BlockRead, DataRegisterDeliversWordsLowByteFirst) {
  Rig rig(GetParam().kind);
  const Words words{0x1234, 0xABCD, 0x00FF, 0x8001};
  rig.drive.queue_data({words.begin(), words.end()});
  EXPECT_EQ(read(rig.host, GetParam().data_code, 8), little_endian(words));
  EXPECT_EQ(rig.drive.data_words_pending(), 0u);
  EXPECT_EQ(rig.drive.data_reads_past_end(), 0u);
}

TEST_P(BlockRead, TestCodeCountsAndWrapsAndRestartsAtEveryAddressCycle) {
  Rig rig(GetParam().kind);
  EXPECT_EQ(read(rig.host, GetParam().test_code, 300), counting(300));
  EXPECT_EQ(read(rig.host, GetParam().test_code, 4), counting(4));
  EXPECT_EQ(rig.drive.data_reads_past_end(), 0u);
}

TEST_P(BlockRead, NoRegisterCodeReadsAConstantAndTouchesNoDrive) {
  Rig rig(GetParam().kind);
  rig.drive.queue_data({0x1111});
  EXPECT_EQ(read(rig.host, GetParam().none_code, 6), Bytes(6, Adapter::kNoRegisterValue));
  EXPECT_EQ(rig.drive.data_words_pending(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Paths, BlockRead, testing::ValuesIn(kReadPaths),
                         [](const auto& info) { return info.param.name; });

TEST_F(AdapterTest, WideEppBurstAndEndSignalKeepTheByteStream) {
  EXPECT_EQ(host_.epp_read(0x90, 10, 4), counting(10));
  EXPECT_EQ(host_.epp_read(0x90, 6, 2), counting(6));
  // The shortest frame: no burst, only the end signal and two bytes.
  EXPECT_EQ(host_.epp_read(0x90, 2), counting(2));
}

TEST_F(AdapterTest, ReadPathsAnswerOnlyTheirOwnCodeClass) {
  // An EPP cycle under a nibble code, or a bidirectional read under an EPP
  // code, finds nothing driving the lines.
  EXPECT_EQ(host_.epp_read(0x10, 4), Bytes(4, 0xFF));
  EXPECT_EQ(host_.byte_read(0x90, 4), Bytes(4, 0xFF));
}

TEST_F(AdapterTest, ASelectInPulseEndsABidirectionalReadForTheRestOfTheCode) {
  drive_.queue_data({0x1234, 0x5678});
  host_.address_cycle(0xC8);
  host_.data(0xFF);
  host_.control(0xA6);
  EXPECT_EQ(host_.data_in(), 0x34);
  host_.control(0xA4);
  EXPECT_EQ(host_.data_in(), 0x12);
  host_.control(0xAC);
  host_.control(0xA4);
  EXPECT_FALSE(adapter_.byte_read_in_progress());
  // Within the same code, further AUTOFD changes fetch nothing.
  host_.control(0xA6);
  EXPECT_EQ(host_.data_in(), 0xFF);
  host_.control(0xA4);
  EXPECT_EQ(drive_.data_words_pending(), 1u);
  host_.address_cycle(0x20);
  EXPECT_EQ(adapter_.code(), Adapter::kIdleCode);
}

// A driver that leaves out the end signal: the adapter keeps the data lines
// and takes every AUTOFD change, the next address cycle's included, as a
// request for another byte. The address never gets through and drive data
// are lost.
TEST_F(AdapterTest, WithoutItsEndSignalAByteReadSwallowsTheNextAddressCycles) {
  drive_.queue_data({0x1234, 0x5678, 0x9ABC});
  host_.address_cycle(0xC8);
  host_.data(0xFF);
  host_.control(0xA6);
  EXPECT_EQ(host_.data_in(), 0x34);
  host_.control(0xA4);
  EXPECT_EQ(host_.data_in(), 0x12);
  bus_.write(kControl, 1, 0x04);
  host_.address_cycle(0x20);
  host_.address_cycle(0x0F);
  EXPECT_EQ(adapter_.code(), 0xC8);
  EXPECT_TRUE(adapter_.byte_read_in_progress());
  EXPECT_EQ(drive_.data_words_pending(), 0u);
}

// Nor does the adapter drive lines the host has not released with FFh: it
// cannot see the direction bit, and must not fight the port's drivers.
TEST_F(AdapterTest, ByteReadStartsOnlyOnLinesTheHostReleasedWithFFh) {
  drive_.queue_data({0x1234});
  host_.address_cycle(0xC8);
  host_.control(0xA6);
  EXPECT_EQ(host_.data_in(), 0xFF);
  host_.control(0xA4);
  EXPECT_EQ(host_.data_in(), 0xFF);
  EXPECT_FALSE(adapter_.byte_read_in_progress());
  EXPECT_EQ(drive_.data_words_pending(), 1u);
}

// Strobed writes and nibble reads belong to the register codes (class 00h):
// under a block-transfer code they do not reach the drive.
TEST_F(AdapterTest, StrobedWritesAndNibbleReadsUnderABlockCodeDoNotReachTheDrive) {
  for (const std::uint8_t code : {0xC8, 0x88, 0xCF, 0x8F}) {
    SCOPED_TRACE(int(code));
    drive_.queue_data({0x1234});
    drive_.set_register(Block::command, 7, 0x50);
    host_.programmed_write(code, {0xBEEF});
    EXPECT_EQ(host_.nibble_read(code, 2), Bytes(2, 0xFF));
    EXPECT_TRUE(drive_.data_written().empty());
    EXPECT_TRUE(drive_.write_log().empty());
    EXPECT_EQ(drive_.data_words_pending(), 1u);
    drive_.read_data();
  }
}

// The EPP framing: reads with STROBE and AUTOFD released, writes with STROBE
// held (control 05h). A cycle under other lines or another code class is not
// answered: the chip times out and the drive sees nothing.
struct EppFrameCase {
  const char* name;
  std::uint8_t code;
  std::uint8_t control;
  bool read;
  bool answered;
};

TEST_F(AdapterTest, EppCyclesAreAnsweredOnlyInTheirFrame) {
  const EppFrameCase cases[] = {
      {"read", 0x88, 0x24, true, true},
      {"read_strobe_held", 0x88, 0x25, true, false},
      {"read_autofd_held", 0x88, 0x26, true, false},
      {"read_under_write_code", 0xC8, 0x24, true, false},
      {"read_under_register_code", 0x08, 0x24, true, false},
      {"write", 0xC8, 0x05, false, true},
      {"write_strobe_released", 0xC8, 0x04, false, false},
      {"write_autofd_held", 0xC8, 0x07, false, false},
      {"write_under_read_code", 0x88, 0x05, false, false},
      {"write_under_register_code", 0x08, 0x05, false, false},
  };
  for (const EppFrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    drive_.queue_data({0x1234});
    host_.address_cycle(c.code);
    bus_.write(kControl, 1, c.control);
    bus_.read(kStatus, 1);  // clears the time-out flag
    if (c.read) {
      EXPECT_EQ(bus_.read(kEpp, 2), c.answered ? 0x1234u : 0xFFFFu);
    } else {
      const std::size_t written = drive_.data_written().size();
      bus_.write(kEpp, 2, 0xBEEF);
      EXPECT_EQ(drive_.data_written().size() - written, c.answered ? 1u : 0u);
    }
    EXPECT_EQ((bus_.read(kStatus, 1) & 0x01) != 0, !c.answered);
    host_.address_cycle(0x20);
    if (drive_.data_words_pending() != 0) drive_.read_data();
  }
}

// The adapter fetches each data word ahead of the host; the end signal tells
// it that the word in hand is the last. Without it, one word too many leaves
// the drive.
TEST_F(AdapterTest, EppReadWithoutTheEndSignalTakesOneWordTooMany) {
  drive_.queue_data({0x1111, 0x2222, 0x3333, 0x4444});
  EXPECT_EQ(host_.epp_read(0x88, 4), little_endian({0x1111, 0x2222}));
  EXPECT_EQ(drive_.data_words_pending(), 2u);

  host_.address_cycle(0x88);
  bus_.write(kControl, 1, 0x24);
  EXPECT_EQ(bus_.read(kEpp, 4), 0x44443333u);
  bus_.write(kControl, 1, 0x04);
  host_.address_cycle(0x20);
  EXPECT_EQ(drive_.data_reads_past_end(), 1u);
}

// An end signal given too early leaves the cycles after the last fetched word
// unanswered.
TEST_F(AdapterTest, EppReadAfterAnEarlyEndSignalFindsNoData) {
  drive_.queue_data({0x1111, 0x2222});
  host_.address_cycle(0x88);
  bus_.write(kControl, 1, 0x24);
  bus_.write(kControl, 1, 0x2C);
  bus_.write(kControl, 1, 0x24);
  EXPECT_EQ(bus_.read(kEpp, 4), 0xFFFF1111u);
  EXPECT_EQ(drive_.data_words_pending(), 1u);
}

TEST(AdapterOnPort, BidirectionalReadOnAnOutputOnlyPortSeesOnlyTheLatch) {
  Rig rig(PortKind::spp);
  EXPECT_EQ(rig.host.byte_read(0xD0, 4), Bytes(4, 0xFF));
}

TEST(AdapterOnPort, EppReadWithEppSwitchedOffReadsFloatingLines) {
  Rig rig(PortKind::ecp);  // power-on ECR: byte mode
  rig.drive.queue_data({0x1234});
  EXPECT_EQ(rig.host.epp_read(0x88, 2), Bytes(2, 0xFF));
  EXPECT_EQ(rig.drive.data_words_pending(), 1u);
}

struct WriteCase {
  std::string name;
  std::uint8_t code;
  unsigned epp_width;  // 0 = programmed strobes
  friend std::ostream& operator<<(std::ostream& out, const WriteCase& c) { return out << c.name; }
};

class BlockWrite : public AdapterTest, public testing::WithParamInterface<WriteCase> {};

TEST_P(BlockWrite, DataRegisterCollectsWordsLowByteFirst) {
  const WriteCase& c = GetParam();
  const Words words{0x1234, 0xBEEF, 0x0001, 0xFF00};
  if (c.epp_width == 0) {
    host_.control_repeats = 2;
    host_.data_repeats = 4;
    host_.programmed_write(c.code, words);
  } else {
    host_.epp_write(c.code, words, c.epp_width);
  }
  EXPECT_EQ(drive_.data_written(), words);
  EXPECT_TRUE(drive_.write_log().empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, BlockWrite,
                         testing::Values(WriteCase{"programmed", 0x08, 0}, WriteCase{"epp_bytes", 0xC8, 1}, WriteCase{"epp_words", 0xC8, 2},
                                         WriteCase{"epp_dwords", 0xC8, 4}),
                         [](const auto& info) { return info.param.name; });

TEST_F(AdapterTest, WritesUnderNoRegisterOrTestCodesVanish) {
  for (std::uint8_t code : {0x00, 0xC0, 0x10, 0x20}) host_.programmed_write(code, {0x1234, 0x5678});
  host_.epp_write(0xC0, {0x1234, 0x5678}, 4);
  host_.epp_write(0x88, {0x1234, 0x5678}, 4);
  EXPECT_TRUE(drive_.data_written().empty());
  EXPECT_TRUE(drive_.write_log().empty());
}

TEST_F(AdapterTest, AnAddressCycleDropsAHalfWrittenWord) {
  host_.address_cycle(0x08);
  host_.control(0x05);
  host_.data(0x34);
  host_.control(0x07);
  host_.control(0x05);
  host_.programmed_write(0x08, {0xABCD});
  EXPECT_EQ(drive_.data_written(), (Words{0xABCD}));
}

TEST_F(AdapterTest, NErrorEchoesStrobeOnlyUnderThePresenceCode) {
  for (std::uint8_t code : {0x10, 0x0F, 0x20, 0xC8, 0x11, 0x00}) {
    const std::uint8_t echo = code == 0x10 ? 0x08 : 0x00;
    host_.address_cycle(code);
    bus_.write(kControl, 1, 0x04);
    EXPECT_EQ(bus_.read(kStatus, 1) & 0x08, 0x00u) << int(code);
    bus_.write(kControl, 1, 0x05);
    EXPECT_EQ(bus_.read(kStatus, 1) & 0x08, echo) << int(code);
    bus_.write(kControl, 1, 0x04);
    EXPECT_EQ(bus_.read(kStatus, 1) & 0x08, 0x00u) << int(code);
  }
}

TEST(Printer, NErrorIgnoresStrobe) {
  Clock clock;
  IoBus bus(clock);
  PrinterPortChip chip({.kind = PortKind::ps2});
  Printer printer;
  chip.attach(&printer);
  chip.install(bus, kBase);
  bus.write(kControl, 1, 0x04);
  const auto idle = bus.read(kStatus, 1);
  bus.write(kControl, 1, 0x05);
  EXPECT_EQ(bus.read(kStatus, 1), idle);
  EXPECT_EQ(idle & 0x08, 0x08u);
}

TEST_F(AdapterTest, InitPulseResetsAdapterAndDriveOnce) {
  host_.address_cycle(0x0E);
  // The reset sequence at the slowest timing: data FFh, control 00h four times.
  host_.control_repeats = 4;
  host_.data(0xFF);
  host_.control(0x00);
  EXPECT_EQ(drive_.hard_resets(), 1u);
  EXPECT_EQ(adapter_.code(), Adapter::kIdleCode);
  // Held in reset, the adapter ignores strobes.
  bus_.write(kControl, 1, 0x08);
  bus_.write(kControl, 1, 0x0A);
  EXPECT_EQ(adapter_.code(), Adapter::kIdleCode);
  host_.control(0x04);
  host_.control_repeats = 1;
  EXPECT_EQ(drive_.hard_resets(), 1u);
  EXPECT_TRUE(drive_.write_log().empty());
  EXPECT_EQ(host_.epp_read(0x90, 2), counting(2));
}

TEST(AdapterWithoutDrive, DriveRegistersReadWithBsyClearAndWritesVanish) {
  Clock clock;
  IoBus bus(clock);
  PrinterPortChip chip({.kind = PortKind::epp});
  Adapter adapter(clock);
  chip.attach(&adapter);
  chip.install(bus, kBase);
  Host host(bus);
  EXPECT_EQ(host.register_read(0x0F), Adapter::kNoDriveValue);
  EXPECT_EQ(host.epp_read(0x88, 2), (Bytes{0x7F, 0xFF}));
  host.register_write(0x0F, 0xA0);
  host.control(0x00);  // reset with no cable attached
  host.control(0x04);
  EXPECT_EQ(host.epp_read(0x90, 4), counting(4));
}

// A slow adapter: the lines it drives need 3 us to follow a control change,
// and each access takes 1 us, so a read right after a change is stale.
struct SettleCase {
  std::string name;
  Nanoseconds settle_ns;
  unsigned reads;
  bool fresh;
  friend std::ostream& operator<<(std::ostream& out, const SettleCase& c) { return out << c.name; }
};

class Settle : public testing::TestWithParam<SettleCase> {};

TEST_P(Settle, NibbleReadSeesTheLinesOnlyAfterTheSettleTime) {
  const SettleCase& c = GetParam();
  Rig rig(PortKind::spp);
  rig.adapter.set_settle_ns(c.settle_ns);
  rig.host.status_repeats = c.reads;
  const Bytes bytes = rig.host.nibble_read(0x10, 4);
  if (c.fresh) {
    EXPECT_EQ(bytes, counting(4));
  } else {
    EXPECT_NE(bytes, counting(4));
  }
}

TEST_P(Settle, BidirectionalReadSeesTheByteOnlyAfterTheSettleTime) {
  const SettleCase& c = GetParam();
  Rig rig(PortKind::ps2);
  rig.adapter.set_settle_ns(c.settle_ns);
  rig.host.data_read_repeats = c.reads;
  const Bytes bytes = rig.host.byte_read(0xD0, 4);
  if (c.fresh) {
    EXPECT_EQ(bytes, counting(4));
  } else {
    EXPECT_NE(bytes, counting(4));
  }
}

INSTANTIATE_TEST_SUITE_P(Timing, Settle,
                         testing::Values(SettleCase{"instant", 0, 1, true},
                                         SettleCase{"one_access", 1 * kMicrosecond, 1, true},
                                         SettleCase{"slow_single_read", 3 * kMicrosecond, 1, false},
                                         SettleCase{"slow_two_reads", 3 * kMicrosecond, 2, false},
                                         SettleCase{"slow_three_reads", 3 * kMicrosecond, 3, true}),
                         [](const auto& info) { return info.param.name; });

TEST(SettleTime, StrobeEchoLagsTheControlWrite) {
  Rig rig(PortKind::spp);
  rig.host.address_cycle(0x10);
  rig.adapter.set_settle_ns(3 * kMicrosecond);
  rig.bus.write(kControl, 1, 0x05);
  EXPECT_EQ(rig.bus.read(kStatus, 1) & 0x08, 0x00u);
  EXPECT_EQ(rig.bus.read(kStatus, 1) & 0x08, 0x00u);
  EXPECT_EQ(rig.bus.read(kStatus, 1) & 0x08, 0x08u);
}

// The address and register latch of a slow adapter. Each access takes 1 us;
// with every write made once, an address code or a register value is on the
// lines 2 us before its latch edge, and an address code stays 4 us after it
// (a register value 5 us). Repeated writes stretch both.
struct LatchCase {
  std::string name;
  Nanoseconds setup_ns;
  Nanoseconds hold_ns;
  unsigned data_repeats;
  unsigned control_repeats;
  bool reaches_drive;
  friend std::ostream& operator<<(std::ostream& out, const LatchCase& c) { return out << c.name; }
};

class LatchTiming : public testing::TestWithParam<LatchCase> {};

TEST_P(LatchTiming, ARegisterWriteArrivesOnlyWithTheLinesSteadyAroundTheLatch) {
  const LatchCase& c = GetParam();
  Rig rig(PortKind::spp);
  rig.adapter.set_latch_timing(c.setup_ns, c.hold_ns);
  rig.host.data_repeats = c.data_repeats;
  rig.host.control_repeats = c.control_repeats;
  rig.host.address_cycle(0x20);  // the idle code on the lines before
  rig.host.register_write(0x0C, 0x5A);
  const std::vector<TaskFileStub::RegisterWrite> written{{Block::command, 4, 0x5A}};
  if (c.reaches_drive) {
    EXPECT_EQ(rig.drive.write_log(), written);
  } else {
    // A code latched too early is the idle code; one that followed the
    // register value (5Ah, a block-transfer class) opens no register.
    EXPECT_TRUE(rig.drive.write_log().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Timing, LatchTiming,
                         testing::Values(LatchCase{"no_demand", 0, 0, 1, 1, true},
                                         LatchCase{"setup_met_by_one_access_each", 2 * kMicrosecond, 0, 1, 1, true},
                                         LatchCase{"setup_too_short", 2500, 0, 1, 1, false},
                                         LatchCase{"setup_stretched_by_a_data_repeat", 2500, 0, 2, 1, true},
                                         LatchCase{"setup_stretched_by_a_control_repeat", 2500, 0, 1, 2, true},
                                         LatchCase{"hold_too_short", 0, 4500, 1, 1, false},
                                         LatchCase{"hold_stretched_by_a_control_repeat", 0, 4500, 1, 2, true},
                                         LatchCase{"hold_not_stretched_by_data_repeats", 0, 4500, 4, 1, false}),
                         [](const auto& info) { return info.param.name; });

TEST(LatchTiming, TheDataRegisterWritePipeNeedsNoSetup) {
  Rig rig(PortKind::spp);
  rig.adapter.set_latch_timing(2500, 0);
  rig.host.data_repeats = 2;  // 3 us for the address code; 2 us for each data byte
  const Words words{0x1234, 0xBEEF};
  rig.host.programmed_write(0x08, words);
  EXPECT_EQ(rig.drive.data_written(), words);
}

}  // namespace
}  // namespace sim
