/*
 * Tests drive the printer-port chip only through an IoBus at base 378h, with a recording
 * peripheral on the cable, and check register read-back, what reaches the cable and when,
 * data-line direction, ECR masking and line ownership, EPP gating and timing, and the laptop
 * chipset's EPP bracket. Each test builds its own clock, bus, chip and peripheral, so no state
 * carries from one test to the next. Timing checks read the bus clock before and after an access,
 * so they measure exactly what the chip charged for that access.
 */
#include "sim/parport/printer_port.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/parport/compaq_chipset.h"

namespace sim {
namespace {

constexpr std::uint16_t kBase = 0x378;
constexpr std::uint16_t kData = kBase;
constexpr std::uint16_t kStatus = kBase + 1;
constexpr std::uint16_t kControl = kBase + 2;
constexpr std::uint16_t kEpp = kBase + 4;
constexpr std::uint16_t kFarPoint = kBase + 6;
constexpr std::uint16_t kEcr = kBase + 0x402;

// ECR values with only the mode field (bits 7..5) set: 20h is mode 1 (byte), 40h mode 2 (FIFO),
// 80h mode 4 (EPP).
constexpr std::uint8_t kEcrStandard = 0x00;
constexpr std::uint8_t kEcrByte = 0x20;
constexpr std::uint8_t kEcrFifo = 0x40;
constexpr std::uint8_t kEcrEpp = 0x80;

// Records what the port puts on the cable and answers with fixed lines and
// a counting EPP stream.
class RecordingPeripheral : public ParallelPeripheral {
 public:
  // Every call is appended, even a repeat of the last value, so tests can count how often the chip
  // drove the cable.
  void host_data_written(std::uint8_t data) override { data_writes.push_back(data); }
  void host_control_written(std::uint8_t control) override { control_writes.push_back(control); }
  std::uint8_t status_lines() override { return status; }
  std::uint8_t peripheral_data() override { return lines; }
  // Always answers, with a counter that starts at 10h, so a run of reads yields 10h, 11h, 12h… and
  // the value shows how many EPP cycles ran.
  std::optional<std::uint8_t> epp_read_cycle() override { return next_epp_byte++; }
  bool epp_write_cycle(std::uint8_t value) override {
    epp_writes.push_back(value);
    return true;
  }

  std::uint8_t status = 0x00;
  std::uint8_t lines = 0x5A;
  // Tests read this after an access to learn how many read cycles were answered.
  std::uint8_t next_epp_byte = 0x10;
  std::vector<std::uint8_t> data_writes;
  std::vector<std::uint8_t> control_writes;
  std::vector<std::uint8_t> epp_writes;
};

// Members are built in declaration order, so the clock exists before the bus that takes it; attach
// and install run in the body, after the peripheral is built.
struct Rig {
  explicit Rig(PrinterPortOptions options) : bus(clock), chip(options) {
    chip.attach(&peripheral);
    chip.install(bus, kBase);
  }
  Clock clock;
  IoBus bus;
  PrinterPortChip chip;
  RecordingPeripheral peripheral;
};

TEST(PrinterPortChip, ControlReadsBackWithUnusedBitsHighAndStatusLowBitsHigh) {
  Rig rig({.kind = PortKind::ps2});
  // 2Ch fits in the writable bits 5..0, so it reads back as 2Ch | C0h = ECh.
  rig.bus.write(kControl, 1, 0x2C);
  EXPECT_EQ(rig.bus.read(kControl, 1), 0xECu);
  rig.bus.write(kControl, 1, 0xA6);  // bit 7 is not kept
  EXPECT_EQ(rig.bus.read(kControl, 1), 0xE6u);

  // Status bits 2..0 are forced to 1 and the rest pass through: A8h reads AFh, 00h reads 07h. A
  // ps2 port decodes no EPP, so bit 0 is not the time-out flag here.
  rig.peripheral.status = 0xA8;
  EXPECT_EQ(rig.bus.read(kStatus, 1), 0xAFu);
  rig.peripheral.status = 0x00;
  EXPECT_EQ(rig.bus.read(kStatus, 1), 0x07u);

  rig.chip.attach(nullptr);
  EXPECT_EQ(rig.bus.read(kStatus, 1), PrinterPortChip::kStatusNothingAttached);
}

// Only a FarPoint port with EPP on holds control writes back; a ps2 port presents each one at
// once.
TEST(PrinterPortChip, EveryDataAndControlWriteReachesTheCableEvenWhenUnchanged) {
  Rig rig({.kind = PortKind::ps2});
  for (int i = 0; i < 3; ++i) {
    rig.bus.write(kControl, 1, 0x04);
    rig.bus.write(kData, 1, 0x20);
  }
  EXPECT_EQ(rig.peripheral.control_writes, (std::vector<std::uint8_t>{0x04, 0x04, 0x04}));
  EXPECT_EQ(rig.peripheral.data_writes, (std::vector<std::uint8_t>{0x20, 0x20, 0x20}));
}

struct DirectionCase {
  std::string name;
  PortKind kind;
  std::uint8_t ecr;
  bool bidirectional;
  friend std::ostream& operator<<(std::ostream& out, const DirectionCase& c) { return out << c.name; }
};

class DirectionBit : public testing::TestWithParam<DirectionCase> {};

TEST_P(DirectionBit, DecidesWhetherDataReadsSeeThePeripheralOrTheLatch) {
  const DirectionCase& c = GetParam();
  Rig rig({.kind = c.kind, .initial_ecr = c.ecr});
  rig.bus.write(kData, 1, 0x33);
  // 24h sets the direction bit (20h) over nINIT (04h); only ports that honour the bit then read
  // the peripheral's lines (5Ah) instead of the latch.
  rig.bus.write(kControl, 1, 0x24);
  EXPECT_EQ(rig.bus.read(kData, 1), c.bidirectional ? rig.peripheral.lines : 0x33u);
  // The direction bit switches the port's own drivers: no cable line carries it.
  EXPECT_EQ(rig.peripheral.control_writes.back(), 0x04);

  // Clearing the direction bit makes every kind read the latch again.
  rig.bus.write(kControl, 1, 0x04);
  EXPECT_EQ(rig.bus.read(kData, 1), 0x33u);
}

// The ECR cases follow the chip's rule for ECR kinds: bidirectional only in byte or EPP mode, so
// FIFO mode reads the latch like standard mode.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DirectionBit,
    testing::Values(DirectionCase{"spp", PortKind::spp, 0, false}, DirectionCase{"ps2", PortKind::ps2, 0, true},
                    DirectionCase{"epp", PortKind::epp, 0, true},
                    DirectionCase{"farpoint", PortKind::farpoint, 0, true},
                    DirectionCase{"ecp_standard", PortKind::ecp, kEcrStandard, false},
                    DirectionCase{"ecp_byte", PortKind::ecp, kEcrByte, true},
                    DirectionCase{"ecp_epp", PortKind::ecp, kEcrEpp, true},
                    DirectionCase{"ecp_fifo_behaves_as_standard", PortKind::ecp, kEcrFifo, false},
                    DirectionCase{"compaq_byte", PortKind::compaq, kEcrByte, true}),
    [](const auto& info) { return info.param.name; });

TEST(PrinterPortChip, EcrKeepsBits7To2AndReportsAnEmptyFifo) {
  Rig rig({.kind = PortKind::ecp});
  // Power-on ECR 34h keeps bits 7..2 and ORs in the FIFO-empty bit 0: 34h | 01h = 35h.
  EXPECT_EQ(rig.bus.read(kEcr, 1), 0x35u);  // power-on: byte mode
  // 87h loses bits 1..0 and is stored as 84h, which reads back 85h; 84h >> 5 = 4, EPP mode.
  rig.bus.write(kEcr, 1, 0x87);
  EXPECT_EQ(rig.bus.read(kEcr, 1), 0x85u);
  EXPECT_EQ(rig.chip.ecr_mode(), EcrMode::epp);
}

struct EcrLinesCase {
  std::uint8_t ecr;
  bool software_owns_strobe_and_autofd;
};

// In the FIFO, ECP, test and configuration modes the chip's FIFO logic owns
// STROBE and AUTOFD: a driver that leaves the ECR there cannot strobe at all.
TEST(PrinterPortChip, EcrFifoModesTakeStrobeAndAutofdFromTheSoftware) {
  // The ECR values are modes 0, 1, 2, 3, 4, 6 and 7; modes 2, 3, 6 and 7 give STROBE (01h) and
  // AUTOFD (02h) to the hardware.
  const EcrLinesCase cases[] = {{0x00, true}, {0x20, true}, {0x40, false}, {0x60, false},
                                {0x80, true}, {0xC0, false}, {0xE0, false}};
  for (const EcrLinesCase& c : cases) {
    SCOPED_TRACE(int(c.ecr));
    Rig rig({.kind = PortKind::ecp, .initial_ecr = kEcrByte});
    // With control 0Fh, switching to a hardware-owned mode clears bits 1..0 on the cable, so 0Fh
    // becomes 0Ch with no control write.
    rig.bus.write(kControl, 1, 0x0F);
    rig.bus.write(kEcr, 1, c.ecr);
    EXPECT_EQ(rig.peripheral.control_writes.back(), c.software_owns_strobe_and_autofd ? 0x0F : 0x0C);
    rig.bus.write(kControl, 1, 0x07);
    EXPECT_EQ(rig.peripheral.control_writes.back(), c.software_owns_strobe_and_autofd ? 0x07 : 0x04);
    // Going back to byte mode gives the lines back; the cable value changes from 04h to 07h, so
    // the chip presents it without a control write.
    rig.bus.write(kEcr, 1, kEcrByte);
    EXPECT_EQ(rig.peripheral.control_writes.back(), 0x07);
  }
}

TEST(PrinterPortChip, InstallMapsTheEcrOnlyOnEcrKindsAndChargesEppCyclesPerByte) {
  Rig ecp({.kind = PortKind::ecp});
  EXPECT_TRUE(ecp.bus.is_mapped(kEcr));
  Rig ps2({.kind = PortKind::ps2});
  EXPECT_FALSE(ps2.bus.is_mapped(kEcr));
  // base..base+7 are mapped on every kind, whether or not EPP is decoded there.
  EXPECT_TRUE(ps2.bus.is_mapped(kBase + 7));

  Rig epp({.kind = PortKind::epp});
  const Nanoseconds before = epp.clock.now();
  epp.bus.read(kEpp, 4);
  // A four-byte EPP read runs four answered byte cycles, charged by the chip's EPP cycle cost
  // instead of an ISA access.
  EXPECT_EQ(epp.clock.now() - before, 4 * kEppDataCycle.per_byte_ns);
  epp.bus.read(kControl, 1);
  EXPECT_EQ(epp.clock.now() - before, 4 * kEppDataCycle.per_byte_ns + kIsaAccess.per_access_ns);
}

// Where EPP is off, base+4 is a plain undecoded ISA address: no EPP cycle
// runs, so none is charged; a cycle the peripheral leaves unanswered costs the
// time-out and ends the access.
TEST(PrinterPortChip, EppCyclesAreChargedOnlyWhenTheyRun) {
  // Byte mode leaves EPP off, so base+4 falls to the undecoded-register path: the write is ignored
  // and costs an ordinary ISA access of width 4.
  Rig ecp({.kind = PortKind::ecp, .initial_ecr = kEcrByte});
  Nanoseconds before = ecp.clock.now();
  ecp.bus.write(kEpp, 4, 0x44332211);
  EXPECT_EQ(ecp.clock.now() - before, kIsaAccess.of(4));
  EXPECT_TRUE(ecp.peripheral.epp_writes.empty());

  // A machine whose chip moves 32 bits in one cycle cheaper than four bytes.
  Rig wide({.kind = PortKind::epp, .epp_cycle = {400, 300}});
  before = wide.clock.now();
  wide.bus.read(kEpp, 4);
  EXPECT_EQ(wide.clock.now() - before, 1600u);
  wide.bus.read(kEpp, 1);
  EXPECT_EQ(wide.clock.now() - before, 2300u);
}

class SilentPeripheral : public RecordingPeripheral {
 public:
  unsigned answers = 0;  // cycles answered before falling silent
  // Answers the first `answers` cycles and then returns nothing without advancing the counter, so
  // next_epp_byte shows how many cycles were answered.
  std::optional<std::uint8_t> epp_read_cycle() override {
    if (answers == 0) return std::nullopt;
    --answers;
    return RecordingPeripheral::epp_read_cycle();
  }
};

TEST(PrinterPortChip, UnansweredEppCycleTimesOutSetsStatusBit0AndEndsTheAccess) {
  Clock clock;
  IoBus bus(clock);
  PrinterPortChip chip({.kind = PortKind::epp});
  SilentPeripheral silent;
  silent.answers = 1;
  chip.attach(&silent);
  chip.install(bus, kBase);
  // The time-out flag starts clear; this read also clears it in case anything had set it.
  EXPECT_EQ(bus.read(kStatus, 1) & PrinterPortChip::kEppTimeoutBit, 0u);
  const Nanoseconds before = clock.now();
  // The first cycle answers 10h, the second is silent and ends the access, and bytes 1..3 read
  // floating: FFFFFF10h.
  EXPECT_EQ(bus.read(kEpp, 4), 0xFFFFFF10u);
  // One answered cycle plus one time-out; the unanswered cycle costs only the time-out.
  EXPECT_EQ(clock.now() - before, kEppDataCycle.of(1) + kEppTimeoutNs);
  EXPECT_EQ(silent.next_epp_byte, 0x11);  // no cycle after the silent one
  EXPECT_EQ(bus.read(kStatus, 1) & PrinterPortChip::kEppTimeoutBit, PrinterPortChip::kEppTimeoutBit);
  // Reading the status cleared it.
  EXPECT_EQ(bus.read(kStatus, 1) & PrinterPortChip::kEppTimeoutBit, 0u);
}

// A 32-bit EPP access at base+4 covers base+4 to base+7, and each of those
// addresses is EPP data by itself; at 3BCh the chip decodes no EPP at all.
TEST(PrinterPortChip, EppDataSpansBase4To7ExceptAt3BC) {
  // A fresh rig for each offset, so each read is the peripheral's first answer, 10h. Offset 6 is
  // EPP data on this kind; it is the enable register only on FarPoint.
  for (const std::uint16_t offset : {5, 6, 7}) {
    Rig rig({.kind = PortKind::epp});
    rig.bus.write(kBase + offset, 1, 0x42);
    EXPECT_EQ(rig.peripheral.epp_writes, (std::vector<std::uint8_t>{0x42})) << offset;
    EXPECT_EQ(rig.bus.read(kBase + offset, 1), 0x10u) << offset;
  }
  Clock clock;
  IoBus bus(clock);
  PrinterPortChip chip({.kind = PortKind::ecp, .initial_ecr = kEcrEpp});
  RecordingPeripheral peripheral;
  chip.attach(&peripheral);
  // At 3BCh the ECR selects EPP mode, but the base alone keeps EPP undecoded: the read gets the
  // floating FFh and the four-byte write reaches no peripheral.
  chip.install(bus, PrinterPortChip::kNoEppBase);
  EXPECT_EQ(bus.read(PrinterPortChip::kNoEppBase + 4, 1), 0xFFu);
  bus.write(PrinterPortChip::kNoEppBase + 4, 4, 0x12345678);
  EXPECT_TRUE(peripheral.epp_writes.empty());
}

// SMC and NS ports are plain printer ports until their configuration
// registers select the extended mode.
TEST(PrinterPortChip, SuperIoPortTurnsAroundOnlyInItsExtendedMode) {
  // The ECR is in byte mode, yet the direction bit does nothing until the chipset selects the
  // extended mode.
  Rig rig({.kind = PortKind::ecp, .initial_ecr = kEcrByte, .bidirectional_needs_chipset = true});
  rig.bus.write(kData, 1, 0x33);
  rig.bus.write(kControl, 1, 0x24);
  EXPECT_EQ(rig.bus.read(kData, 1), 0x33u);
  rig.chip.set_chipset_extended_mode(true);
  EXPECT_EQ(rig.bus.read(kData, 1), rig.peripheral.lines);
}

// While its EPP engine is on, the FarPoint port takes the software's control
// lines over only when a cycle starts.
TEST(PrinterPortChip, FarPointShowsControlChangesOnlyAtTheNextEppCycle) {
  // Writing 01h to base+6 turns EPP on, and the chip then shows the current control value on the
  // cable.
  Rig rig({.kind = PortKind::farpoint});
  rig.bus.write(kControl, 1, 0x04);
  rig.bus.write(kFarPoint, 1, 0x01);
  const std::size_t shown = rig.peripheral.control_writes.size();
  // 2Ch then 24h is a SELECTIN pulse written while EPP is on; neither write is presented, so the
  // count stays the same.
  rig.bus.write(kControl, 1, 0x2C);
  rig.bus.write(kControl, 1, 0x24);
  EXPECT_EQ(rig.peripheral.control_writes.size(), shown);  // the pulse never reached the cable
  rig.bus.write(kControl, 1, 0x2C);
  // The EPP cycle notices that 2Ch differs from what the cable last showed and presents it without
  // the direction bit: 0Ch.
  rig.bus.read(kEpp, 1);
  EXPECT_EQ(rig.peripheral.control_writes.back(), 0x0C);
  rig.bus.write(kControl, 1, 0x04);
  // Switching EPP off presents the control register at once, so the 04h written while EPP was on
  // now shows.
  rig.bus.write(kFarPoint, 1, 0x00);
  EXPECT_EQ(rig.peripheral.control_writes.back(), 0x04);
}

TEST(PrinterPortChip, WideEppAccessesAreByteCyclesLowByteFirst) {
  Rig rig({.kind = PortKind::epp});
  // Each wide access asks the peripheral for bytes in turn and puts the first one in the lowest
  // byte.
  EXPECT_EQ(rig.bus.read(kEpp, 1), 0x10u);
  EXPECT_EQ(rig.bus.read(kEpp, 2), 0x1211u);
  EXPECT_EQ(rig.bus.read(kEpp, 4), 0x16151413u);
  rig.bus.write(kEpp, 2, 0xBBAA);
  rig.bus.write(kEpp, 4, 0x44332211);
  rig.bus.write(kEpp, 1, 0x99);
  // Writes go out low byte first as well: the 16-bit AAh,BBh, then 11h..44h, then 99h.
  EXPECT_EQ(rig.peripheral.epp_writes, (std::vector<std::uint8_t>{0xAA, 0xBB, 0x11, 0x22, 0x33, 0x44, 0x99}));
}

// How EPP gets switched on for one case: register writes, then the chipset.
struct EppCase {
  std::string name;
  PrinterPortOptions options;
  std::optional<std::uint8_t> ecr_write;
  std::optional<std::uint8_t> farpoint_write;
  bool chipset_unlock;
  bool epp_works;
  friend std::ostream& operator<<(std::ostream& out, const EppCase& c) { return out << c.name; }
};

class EppGating : public testing::TestWithParam<EppCase> {};

// The chipset call runs in every case, with the case's flag, after any register writes.
TEST_P(EppGating, CyclesWorkOnlyWhereEppIsSwitchedOn) {
  const EppCase& c = GetParam();
  Rig rig(c.options);
  if (c.ecr_write) rig.bus.write(kEcr, 1, *c.ecr_write);
  if (c.farpoint_write) rig.bus.write(kFarPoint, 1, *c.farpoint_write);
  rig.chip.set_chipset_epp_enable(c.chipset_unlock);

  EXPECT_EQ(rig.chip.epp_enabled(), c.epp_works);
  // With EPP on, reads take 10h,11h and then 12h..15h. With EPP off, base+4 floats: FFh widened to
  // two bytes is FFFFh, and to four is FFFFFFFFh.
  EXPECT_EQ(rig.bus.read(kEpp, 2), c.epp_works ? 0x1110u : 0xFFFFu);
  EXPECT_EQ(rig.bus.read(kEpp, 4), c.epp_works ? 0x15141312u : 0xFFFFFFFFu);
  // A byte write to base+4 with EPP off hits no register and reaches no peripheral.
  rig.bus.write(kEpp, 1, 0x42);
  EXPECT_EQ(rig.peripheral.epp_writes.size(), c.epp_works ? 1u : 0u);
}

// Shared by the three ECP cases that need the chipset unlock.
const PrinterPortOptions kGatedEcp{.kind = PortKind::ecp, .epp_needs_chipset_unlock = true};

INSTANTIATE_TEST_SUITE_P(
    Kinds, EppGating,
    testing::Values(EppCase{"spp", {.kind = PortKind::spp}, {}, {}, true, false},
                    EppCase{"ps2", {.kind = PortKind::ps2}, {}, {}, true, false},
                    EppCase{"native_epp", {.kind = PortKind::epp}, {}, {}, false, true},
                    EppCase{"ecp_byte_mode", {.kind = PortKind::ecp}, kEcrByte, {}, false, false},
                    EppCase{"ecp_epp_mode", {.kind = PortKind::ecp}, 0x94, {}, false, true},
                    EppCase{"ecp_epp_mode_locked", kGatedEcp, kEcrEpp, {}, false, false},
                    EppCase{"ecp_unlocked_byte_mode", kGatedEcp, kEcrByte, {}, true, false},
                    EppCase{"ecp_unlocked_epp_mode", kGatedEcp, kEcrEpp, {}, true, true},
                    EppCase{"epp_locked", {.kind = PortKind::epp, .epp_needs_chipset_unlock = true}, {}, {},
                            false, false},
                    EppCase{"farpoint_disabled", {.kind = PortKind::farpoint}, {}, {}, false, false},
                    EppCase{"farpoint_enabled", {.kind = PortKind::farpoint}, {}, 0x01, false, true},
                    EppCase{"farpoint_other_value", {.kind = PortKind::farpoint}, {}, 0x03, false, false},
                    EppCase{"compaq_ecr_only", {.kind = PortKind::compaq}, kEcrEpp, {}, false, false},
                    EppCase{"compaq_chipset_only", {.kind = PortKind::compaq}, kEcrByte, {}, true, false},
                    EppCase{"compaq_both", {.kind = PortKind::compaq}, kEcrEpp, {}, true, true}),
    [](const auto& info) { return info.param.name; });

// The enable register stores its value and reads it back; clearing it makes base+4 read floating
// again.
TEST(PrinterPortChip, FarPointEnableRegisterReadsBackAndSwitchesEppOff) {
  Rig rig({.kind = PortKind::farpoint});
  rig.bus.write(kFarPoint, 1, 0x01);
  EXPECT_EQ(rig.bus.read(kFarPoint, 1), 0x01u);
  EXPECT_EQ(rig.bus.read(kEpp, 1), 0x10u);
  rig.bus.write(kFarPoint, 1, 0x00);
  EXPECT_EQ(rig.bus.read(kEpp, 1), 0xFFu);
}

// The laptop's own bracket around an EPP read: latch the code, ECR to EPP,
// set 5Ch bit 5; afterwards the reverse, leaving the ECR in byte mode.
TEST(CompaqChipset, EnableAndDisableSequencesGateEppOnTheLaptopPort) {
  Rig rig({.kind = PortKind::compaq});
  CompaqChipset chipset(rig.chip);
  chipset.install(rig.bus);

  rig.bus.write(CompaqChipset::kLatchPort, 1, 0x88);
  EXPECT_EQ(chipset.latch(), 0x88);
  // The power-on ECR reads 35h; keeping bits 1..0 and ORing 84h writes 85h, stored as 84h, EPP
  // mode.
  const auto ecr = static_cast<std::uint8_t>(rig.bus.read(kEcr, 1));
  rig.bus.write(kEcr, 1, (ecr & 0x03) | 0x84);
  EXPECT_EQ(rig.bus.read(kEpp, 1), 0xFFu);  // the ECR alone is not enough
  rig.bus.write(CompaqChipset::kIndexPort, 1, 0x5C);
  EXPECT_EQ(rig.bus.read(CompaqChipset::kIndexPort, 1), 0x5Cu);
  // Sets bit 5 of chipset register 5Ch, the only bit that unlocks EPP.
  const auto enabled = static_cast<std::uint8_t>(rig.bus.read(CompaqChipset::kDataPort, 1) | 0x20);
  rig.bus.write(CompaqChipset::kDataPort, 1, enabled);
  rig.bus.write(CompaqChipset::kLatchPort, 1, enabled);
  EXPECT_EQ(chipset.latch(), enabled);
  EXPECT_EQ(rig.bus.read(kEpp, 2), 0x1110u);

  // The reverse bracket: 85h & 1Fh = 05h, OR 20h gives 25h, stored as 24h (byte mode); then bit 5
  // of 5Ch is cleared.
  rig.bus.write(CompaqChipset::kLatchPort, 1, 0x24);
  rig.bus.write(kEcr, 1, (rig.bus.read(kEcr, 1) & 0x1F) | 0x20);
  rig.bus.write(CompaqChipset::kIndexPort, 1, 0x5C);
  const auto disabled = static_cast<std::uint8_t>(rig.bus.read(CompaqChipset::kDataPort, 1) & 0xDF);
  rig.bus.write(CompaqChipset::kDataPort, 1, disabled);
  rig.bus.write(CompaqChipset::kLatchPort, 1, disabled);
  // Register 5Ch reads 00h once bit 5 is cleared, so this bracket set no other bit of it.
  EXPECT_EQ(chipset.register_value(0x5C), 0x00);
  EXPECT_EQ(rig.chip.ecr_mode(), EcrMode::byte);
  EXPECT_EQ(rig.bus.read(kEpp, 1), 0xFFu);
}

TEST(CompaqChipset, OnlyRegister5CBit5UnlocksEpp) {
  Rig rig({.kind = PortKind::compaq, .initial_ecr = kEcrEpp});
  CompaqChipset chipset(rig.chip);
  chipset.install(rig.bus);
  // Every bit of 5Dh, and every bit of 5Ch except bit 5 (DFh), leaves EPP locked although the ECR
  // is in EPP mode.
  rig.bus.write(CompaqChipset::kIndexPort, 1, 0x5D);
  rig.bus.write(CompaqChipset::kDataPort, 1, 0xFF);
  rig.bus.write(CompaqChipset::kIndexPort, 1, 0x5C);
  rig.bus.write(CompaqChipset::kDataPort, 1, 0xDF);
  EXPECT_FALSE(rig.chip.epp_enabled());
  EXPECT_EQ(chipset.register_value(0x5D), 0xFF);
  // 20h in register 5Ch unlocks EPP.
  rig.bus.write(CompaqChipset::kDataPort, 1, 0x20);
  EXPECT_TRUE(rig.chip.epp_enabled());
}

}  // namespace
}  // namespace sim
