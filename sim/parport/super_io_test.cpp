/*
 * Drives the SMC and National Semiconductor super-I/O models through an IoBus the way a printer
 * driver probes them, then checks register contents, configuration mode and the calls that reached
 * the EPP gate. RecordingGate logs each EPP-enable call, so a list such as {false, true} reads as
 * the state pushed by attach_epp_gate followed by one unlock. smc_probe and smc_restore replay the
 * SMC key, index and data sequence. ns_probe walks the NS registers in order and reports the first
 * step that turns it away. The parameterized suites vary model, key, ports and power-on options,
 * and each case is printed by its name field.
 */
#include "sim/parport/super_io.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sim/parport/printer_port.h"

namespace sim {
namespace {

// Only set_epp_enabled is recorded. Extended-mode calls fall to EppGate's empty default, so the
// tests read extended mode from the chip itself.
class RecordingGate : public EppGate {
 public:
  void set_epp_enabled(bool enabled) override { states.push_back(enabled); }
  // One entry per call, in call order; the first entry comes from attach_epp_gate.
  std::vector<bool> states;
};

// --- SMC ----------------------------------------------------------------------

constexpr std::uint8_t kSmcCr1PowerOn = 0x9F;
// Matches CR4 in the chip's power-on table. With CR1 at 9Fh (bit 3 set, printer mode), EPP starts
// locked.
constexpr std::uint8_t kSmcCr4PowerOn = 0x00;

// Where the probe looks, which key it sends and which identifier it accepts. These may disagree
// with the chip's options, to model a miss.
struct SmcAttempt {
  std::uint16_t port;
  std::uint8_t key;
  std::uint8_t id;
};

// CR1 and CR4 as read before the probe changed them, kept for smc_restore.
struct SmcSaved {
  std::uint8_t cr1 = 0;
  std::uint8_t cr4 = 0;
};

// Two back-to-back key writes to the index port. Any other access to the chip between them would
// reset its key count.
void smc_enter(IoBus& bus, const SmcAttempt& attempt) {
  bus.write(attempt.port, 1, attempt.key);
  bus.write(attempt.port, 1, attempt.key);
}

// The driver's SMC sequence: key twice, identifier from 0Dh, and on a match
// the read-modify-writes of CR1 (bit 3 off) and CR4 (EPP), then AAh.
std::uint8_t smc_probe(IoBus& bus, const SmcAttempt& attempt, SmcSaved& saved) {
  const std::uint16_t data = attempt.port + 1;
  smc_enter(bus, attempt);
  // Selects CRD, the identifier register. If the key did not open configuration mode, the data
  // read gives FFh, which no accepted identifier equals.
  bus.write(attempt.port, 1, 0x0D);
  const auto id = static_cast<std::uint8_t>(bus.read(data, 1));
  if (id == attempt.id) {
    bus.write(attempt.port, 1, 0x01);
    saved.cr1 = static_cast<std::uint8_t>(bus.read(data, 1));
    // The F7h mask clears CR1 bit 3 so that CR4 may pick an extended mode. The chip re-evaluates
    // EPP on every data write.
    bus.write(data, 1, saved.cr1 & 0xF7);
    bus.write(attempt.port, 1, 0x04);
    saved.cr4 = static_cast<std::uint8_t>(bus.read(data, 1));
    // Keeps CR4 bits 7..2 and sets bits 1..0 to 01, the EPP code; for example, power-on 00h
    // becomes 01h, which unlocks EPP.
    bus.write(data, 1, (saved.cr4 & 0xFC) | 0x01);
  }
  // AAh leaves configuration mode whether or not the identifier matched. Outside that mode it is
  // just one more non-key index write.
  bus.write(attempt.port, 1, 0xAA);
  return id;
}

// What the driver does when the test read fails: re-enter and put CR1 and CR4 back.
void smc_restore(IoBus& bus, const SmcAttempt& attempt, const SmcSaved& saved) {
  // Writing CR1 back first restores bit 3 (printer mode), which locks EPP at once; with the
  // power-on values, the later CR4 write changes no line state.
  smc_enter(bus, attempt);
  bus.write(attempt.port, 1, 0x01);
  bus.write(attempt.port + 1, 1, saved.cr1);
  bus.write(attempt.port, 1, 0x04);
  bus.write(attempt.port + 1, 1, saved.cr4);
  bus.write(attempt.port, 1, 0xAA);
}

// id_read is what smc_probe must return; unlocked is the EPP state expected after the probe.
struct SmcCase {
  const char* name;
  SmcSuperIoOptions chip;
  SmcAttempt attempt;
  std::uint8_t id_read;
  bool unlocked;
};
// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const SmcCase& c, std::ostream* os) { *os << c.name; }

class SmcProbeTest : public ::testing::TestWithParam<SmcCase> {
 protected:
  Clock clock;
  IoBus bus{clock};
  RecordingGate gate;
};

TEST_P(SmcProbeTest, KeyAndIdentifierDecideWhetherTheProbeUnlocksEpp) {
  const SmcCase& c = GetParam();
  SmcSuperIo chip(c.chip);
  chip.install(bus);
  chip.attach_epp_gate(&gate);

  SmcSaved saved;
  EXPECT_EQ(smc_probe(bus, c.attempt, saved), c.id_read);
  EXPECT_FALSE(chip.in_configuration_mode());
  EXPECT_EQ(chip.epp_unlocked(), c.unlocked);
  // A successful probe adds exactly one true after the initial false. The CR1 write alone changes
  // nothing while CR4 is still 00h, and the CR4 write unlocks.
  const std::vector<bool> told = c.unlocked ? std::vector<bool>{false, true} : std::vector<bool>{false};
  EXPECT_EQ(gate.states, told);
  // A probe that never reaches the read-modify-writes must leave CR1 and CR4 at their power-on
  // values.
  if (!c.unlocked) {
    EXPECT_EQ(chip.config_register(SmcSuperIo::kCr1), kSmcCr1PowerOn);
    EXPECT_EQ(chip.config_register(SmcSuperIo::kCr4), kSmcCr4PowerOn);
  }
}

constexpr SmcSuperIoOptions k666At3F0{SmcModel::fdc37c666, 0x3F0};
constexpr SmcSuperIoOptions k666At370{SmcModel::fdc37c666, 0x370};
constexpr SmcSuperIoOptions k665At3F0{SmcModel::fdc37c665, 0x3F0};

// A wrong key never opens configuration mode, so the identifier read gives FFh. A probe at a port
// the chip does not decode also reads FFh here. A right key with a wrong expected identifier reads
// the real identifier but writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Chips, SmcProbeTest,
    ::testing::Values(SmcCase{"fdc37c666_at_3f0", k666At3F0, {0x3F0, 0x44, 0x66}, 0x66, true},
                      SmcCase{"fdc37c666_at_370", k666At370, {0x370, 0x44, 0x66}, 0x66, true},
                      SmcCase{"fdc37c665_at_3f0", k665At3F0, {0x3F0, 0x55, 0x65}, 0x65, true},
                      SmcCase{"fdc37c665_given_666_key", k665At3F0, {0x3F0, 0x44, 0x66}, 0xFF, false},
                      SmcCase{"fdc37c666_given_665_key", k666At3F0, {0x3F0, 0x55, 0x65}, 0xFF, false},
                      // Right key, but the identifier is not the one the probe wants.
                      SmcCase{"fdc37c666_expected_as_665", SmcSuperIoOptions{SmcModel::fdc37c665, 0x3F0},
                              {0x3F0, 0x55, 0x66}, 0x65, false},
                      SmcCase{"probe_at_other_port", k666At370, {0x3F0, 0x44, 0x66}, 0xFF, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SmcSuperIo, FailedProbeRestoresRegistersAndLocksEppAgain) {
  Clock clock;
  IoBus bus(clock);
  SmcSuperIo chip;
  chip.install(bus);
  RecordingGate gate;
  chip.attach_epp_gate(&gate);
  const SmcAttempt attempt{0x3F0, 0x44, 0x66};

  SmcSaved saved;
  smc_probe(bus, attempt, saved);
  EXPECT_EQ(saved.cr1, kSmcCr1PowerOn);
  // The F7h mask clears bit 3: 9Fh becomes 97h.
  EXPECT_EQ(chip.config_register(SmcSuperIo::kCr1), kSmcCr1PowerOn & 0xF7);
  EXPECT_EQ(chip.config_register(SmcSuperIo::kCr4), 0x01);
  smc_restore(bus, attempt, saved);

  EXPECT_EQ(chip.config_register(SmcSuperIo::kCr1), kSmcCr1PowerOn);
  EXPECT_EQ(chip.config_register(SmcSuperIo::kCr4), kSmcCr4PowerOn);
  // The sequence is false from attach, true once CR4 selected EPP, and false again as soon as the
  // restored CR1 re-selected printer mode.
  EXPECT_EQ(gate.states, (std::vector<bool>{false, true, false}));
}

TEST(SmcSuperIo, EppNeedsBothExtendedModeAndEppSelected) {
  Clock clock;
  IoBus bus(clock);
  SmcSuperIo chip;
  chip.install(bus);
  smc_enter(bus, {0x3F0, 0x44, 0x66});
  bus.write(0x3F0, 1, 0x04);
  bus.write(0x3F1, 1, 0x01);  // EPP chosen, but CR1 still says printer mode
  EXPECT_FALSE(chip.epp_unlocked());
  bus.write(0x3F0, 1, 0x01);
  // 97h turns printer mode off, and CR4 already holds 01h, so this write alone unlocks.
  bus.write(0x3F1, 1, kSmcCr1PowerOn & 0xF7);
  EXPECT_TRUE(chip.epp_unlocked());
  bus.write(0x3F0, 1, 0x04);
  bus.write(0x3F1, 1, 0x03);  // ECP and EPP: not the EPP code
  EXPECT_FALSE(chip.epp_unlocked());
}

struct IgnoredCase {
  const char* name;
  std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
};
void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.name; }

class SmcIgnoredTest : public ::testing::TestWithParam<IgnoredCase> {};

TEST_P(SmcIgnoredTest, OutsideConfigurationModeWritesChangeNothing) {
  Clock clock;
  IoBus bus(clock);
  SmcSuperIo chip;
  chip.install(bus);
  // Every sequence leaves the chip outside configuration mode by the time of its data write, so
  // that write is dropped.
  for (const auto& [port, value] : GetParam().writes) bus.write(port, 1, value);
  EXPECT_FALSE(chip.in_configuration_mode());
  EXPECT_EQ(chip.config_register(SmcSuperIo::kCr1), kSmcCr1PowerOn);
  // Outside configuration mode the data port reads the chip's floating value, FFh.
  EXPECT_EQ(bus.read(0x3F1, 1), 0xFFu);
}

// In keys_split_by_a_data_write, the data write resets the key count, so the second key counts as
// a first one and the next index write resets it again. In after_leaving, AAh ends configuration
// mode before the CR1 write.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SmcIgnoredTest,
    ::testing::Values(IgnoredCase{"no_key", {{0x3F0, 0x01}, {0x3F1, 0x00}}},
                      IgnoredCase{"key_only_once", {{0x3F0, 0x44}, {0x3F0, 0x01}, {0x3F1, 0x00}}},
                      IgnoredCase{"keys_split_by_a_data_write",
                                  {{0x3F0, 0x44}, {0x3F1, 0x00}, {0x3F0, 0x44}, {0x3F0, 0x01}, {0x3F1, 0x00}}},
                      IgnoredCase{"after_leaving", {{0x3F0, 0x44}, {0x3F0, 0x44}, {0x3F0, 0xAA}, {0x3F0, 0x01}, {0x3F1, 0x00}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The gate drives a real printer-port chip: EPP cycles there need both the
// super-I/O's unlock and the port's ECR in EPP mode.
TEST(SmcSuperIo, UnlockReachesThePrinterPortChip) {
  Clock clock;
  IoBus bus(clock);
  PrinterPortChip port({.kind = PortKind::ecp, .epp_needs_chipset_unlock = true});
  port.install(bus, 0x378);
  SmcSuperIo chip;
  chip.install(bus);
  EppGateFor gate{port};
  chip.attach_epp_gate(&gate);

  // The ECR write alone does not turn on EPP, because the gate still carries the locked state sent
  // by attach_epp_gate.
  bus.write(0x378 + PrinterPortChip::kEcr, 1, 0x80);
  EXPECT_FALSE(port.epp_enabled());
  SmcSaved saved;
  smc_probe(bus, {0x3F0, 0x44, 0x66}, saved);
  EXPECT_TRUE(port.epp_enabled());
}

// --- National Semiconductor ---------------------------------------------------

enum NsStep : int { kPassed = 0, kIndexEcho = 1, kFer = 2, kFar = 3, kPtr = 4, kFcr = 5, kPcr = 6 };

// The NS chip commits a data write only on an identical second write with no other chip access in
// between.
void write_twice(IoBus& bus, std::uint16_t port, std::uint8_t value) {
  bus.write(port, 1, value);
  bus.write(port, 1, value);
}

// The driver's NS sequence at one index port; returns the step that turned
// it away, or kPassed.
NsStep ns_probe(IoBus& bus, std::uint16_t index, std::uint16_t port_base) {
  const std::uint16_t data = index + 1;
  auto read = [&](std::uint16_t port) { return static_cast<std::uint8_t>(bus.read(port, 1)); };
  // The first index read after reset returns the identification byte and is discarded. The second
  // returns the current index, kept in v so it can be put back if the echo test fails.
  read(index);
  const std::uint8_t v = read(index);
  bus.write(index, 1, 0x00);
  // A chip at this index echoes the index just written. With nothing decoded at the port, the read
  // does not come back as 00h, which is the no_chip_at_index case.
  if (read(index) != 0x00) {
    bus.write(index, 1, v);
    return kIndexEcho;
  }
  // Index 0 is FER; bit 0 is the parallel-port enable.
  if ((read(data) & 0x01) == 0) return kFer;
  bus.write(index, 1, 0x01);
  const std::uint8_t far = read(data);
  // FAR bits 1..0 name the port, where 00 is 378h and 10 is 278h. Bit 0 set (3BCh or the reserved
  // code) is refused.
  if ((far & 0x01) != 0) return kFar;
  if (((far & 0x02) != 0 ? 0x278 : 0x378) != port_base) return kFar;
  bus.write(index, 1, 0x02);
  // Reading PTR before the pair does no harm: a read only drops a held write, and the two writes
  // that follow are back-to-back.
  write_twice(bus, data, read(data) | 0x80);
  if ((read(data) & 0x80) == 0) return kPtr;
  bus.write(index, 1, 0x03);
  // Clears FCR bit 5, the EPP block.
  write_twice(bus, data, read(data) & ~0x20);
  if ((read(data) & 0x20) != 0) return kFcr;
  bus.write(index, 1, 0x04);
  // Keeps PCR bit 7 and sets bits 1..0; for example, 00h becomes 03h.
  write_twice(bus, data, (read(data) & 0x80) | 0x03);
  // Bit 0 must be set and bits 2 and 4 clear. 03h & 15h = 01h passes; bit 2 is the chip's ECP
  // enable.
  if ((read(data) & 0x15) != 0x01) return kPcr;
  return kPassed;
}

struct NsCase {
  const char* name;
  NsSuperIoOptions chip;
  std::uint16_t probe_index;
  std::uint16_t port_base;
  NsStep outcome;
};
void PrintTo(const NsCase& c, std::ostream* os) { *os << c.name; }

class NsProbeTest : public ::testing::TestWithParam<NsCase> {};

TEST_P(NsProbeTest, ProbeStepsUnlockEppOnlyOnTheChipsEnabledPort) {
  const NsCase& c = GetParam();
  Clock clock;
  IoBus bus(clock);
  NsSuperIo chip(c.chip);
  chip.install(bus);
  RecordingGate gate;
  chip.attach_epp_gate(&gate);

  EXPECT_EQ(ns_probe(bus, c.probe_index, c.port_base), c.outcome);
  EXPECT_EQ(chip.epp_unlocked(), c.outcome == kPassed);
  // Each failing case stops at the echo, FER or FAR step, before any data write, so the gate holds
  // only the false from attach.
  EXPECT_EQ(gate.states.back(), c.outcome == kPassed);
}

NsSuperIoOptions ns_at(std::uint16_t index) { return {.index_port = index}; }

// far_names_278 has FAR code 10, which the probe reads as 278h instead of the wanted 378h.
// far_names_3bc has code 01, refused by the bit-0 test. port_278 moves both the chip's port and
// the gated port to 278h, so the chip still counts the port as its own.
INSTANTIATE_TEST_SUITE_P(
    Chips, NsProbeTest,
    ::testing::Values(
        NsCase{"index_398", ns_at(0x398), 0x398, 0x378, kPassed},
        NsCase{"index_26e", ns_at(0x26E), 0x26E, 0x378, kPassed},
        NsCase{"index_15c", ns_at(0x15C), 0x15C, 0x378, kPassed},
        NsCase{"index_2e", ns_at(0x2E), 0x2E, 0x378, kPassed},
        NsCase{"port_278", {.attached_port = 0x278, .parallel_address = 0x278}, 0x398, 0x278, kPassed},
        NsCase{"no_chip_at_index", ns_at(0x2E), 0x398, 0x378, kIndexEcho},
        NsCase{"parallel_disabled", {.parallel_enabled = false}, 0x398, 0x378, kFer},
        NsCase{"far_names_278", {.parallel_address = 0x278}, 0x398, 0x378, kFar},
        NsCase{"far_names_3bc", {.parallel_address = 0x3BC}, 0x398, 0x378, kFar}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NsSuperIo, FirstIndexReadIdentifiesTheChipThenIndexReadsEcho) {
  Clock clock;
  IoBus bus(clock);
  NsSuperIo chip;
  chip.install(bus);
  EXPECT_EQ(bus.read(0x398, 1), NsSuperIo::kIdentification);
  // After the identification byte, index reads echo the index, which is 0 after reset.
  EXPECT_EQ(bus.read(0x398, 1), 0x00u);
  bus.write(0x398, 1, 0x03);
  EXPECT_EQ(bus.read(0x398, 1), 0x03u);
  // reset clears identified_, so the identification byte is returned once more.
  chip.reset();
  EXPECT_EQ(bus.read(0x398, 1), NsSuperIo::kIdentification);
}

struct RelockCase {
  const char* name;
  std::uint8_t reg;
  std::uint8_t value;
};
void PrintTo(const RelockCase& c, std::ostream* os) { *os << c.name; }

class NsRelockTest : public ::testing::TestWithParam<RelockCase> {};

TEST_P(NsRelockTest, EachConditionAloneLocksEppAgain) {
  Clock clock;
  IoBus bus(clock);
  NsSuperIo chip;
  chip.install(bus);
  ASSERT_EQ(ns_probe(bus, 0x398, 0x378), kPassed);
  ASSERT_TRUE(chip.epp_unlocked());
  // Selecting the register drops any held write, so the pair below starts fresh.
  bus.write(0x398, 1, GetParam().reg);
  bus.write(0x399, 1, GetParam().value);
  EXPECT_TRUE(chip.epp_unlocked());  // a single write is only held
  bus.write(0x399, 1, GetParam().value);
  EXPECT_FALSE(chip.epp_unlocked());
}

// The chip commits a data write only when the same value comes twice in a
// row: a probe that writes once, or is interrupted by another access between
// the two writes, leaves the register as it was.
TEST(NsSuperIo, DataWritesTakeEffectOnlyWhenWrittenTwiceInARow) {
  Clock clock;
  IoBus bus(clock);
  NsSuperIo chip;
  chip.install(bus);
  bus.write(0x398, 1, NsSuperIo::kPtr);
  bus.write(0x399, 1, 0x80);
  EXPECT_EQ(chip.config_register(NsSuperIo::kPtr), 0x00);
  bus.write(0x399, 1, 0x80);
  bus.read(0x399, 1);  // between the pair
  bus.write(0x399, 1, 0x00);
  // This read drops the held 00h, so the next write is held again instead of committed.
  bus.read(0x399, 1);
  bus.write(0x399, 1, 0x00);
  EXPECT_EQ(chip.config_register(NsSuperIo::kPtr), 0x80);
  // PTR bit 7, with the port enabled at 378h, puts the chip in extended mode even though PCR still
  // leaves EPP locked.
  EXPECT_TRUE(chip.extended_mode());
  // Matches the 00h held since the previous write, so it commits.
  bus.write(0x399, 1, 0x00);
  EXPECT_EQ(chip.config_register(NsSuperIo::kPtr), 0x00);
  EXPECT_FALSE(chip.extended_mode());
}

// Each value breaks one condition of update_epp. PCR 02h clears bit 0, PTR 00h clears bit 7, and
// FCR 20h sets the block. FER 4Eh clears the parallel enable, and FAR 12h names 278h while the
// gated port is 378h.
INSTANTIATE_TEST_SUITE_P(Registers, NsRelockTest,
                         ::testing::Values(RelockCase{"pcr_epp_off", NsSuperIo::kPcr, 0x02},
                                           RelockCase{"ptr_unlock_cleared", NsSuperIo::kPtr, 0x00},
                                           RelockCase{"fcr_blocks_epp", NsSuperIo::kFcr, 0x20},
                                           RelockCase{"fer_parallel_off", NsSuperIo::kFer, 0x4E},
                                           RelockCase{"far_moves_port_to_278", NsSuperIo::kFar, 0x12}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim
