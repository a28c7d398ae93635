// What discovery settles on for every built-in machine kind, with and without
// the settings that steer it. Each expectation is worked out from how the
// chipset probes, the benchmark and a forced mode interact on that machine:
//
//  - Without settings the probes run in turn: SMC and NS unlock their chips
//    (modes 10 and 16), the ECR probe finds any port whose EPP cycles work
//    after the ECR switch (native EPP, ECP: mode 18), the EPP1 probe the
//    FarPoint enable register (mode 12). On a Compaq laptop no probe passes,
//    but its chipset's own EPP (mode 14) wins the benchmark.
//  - A forced mode stands whenever plain nibble reads work, even where the
//    forced mode itself cannot read: identification then fails (result 3).
//    Modes 10 and 16 switch the ECR themselves; modes 18 and 20 need EPP
//    cycles on the port, and the ECR, which the benchmark leaves in byte mode,
//    is put back in EPP mode for them; mode 12 needs the FarPoint register,
//    mode 14 the Compaq sequence or an ECR.
//  - "EPP-" and "IBM" skip the probes: the benchmark alone decides, and a
//    super-I/O chip stays locked (its port not even bidirectional).
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "driver/transport/transport.h"
#include "sim/machine/boot.h"
#include "sim/machine/machine.h"

namespace {

using sim::ChipKind;

struct Outcome {
  std::uint16_t mode_number;
  std::uint32_t result;
  bool epp_block_transfer;
};

// Column order of the table.
constexpr std::array<ChipKind, 8> kKinds{ChipKind::spp, ChipKind::ps2,      ChipKind::epp,   ChipKind::ecp,
                                         ChipKind::smc, ChipKind::ns, ChipKind::farpoint, ChipKind::compaq};

struct Row {
  const char* settings;
  std::array<Outcome, 8> outcome;  // spp ps2 epp ecp smc ns farpoint compaq
};

constexpr Outcome ok(std::uint16_t mode, bool epp_writes) { return {mode, 0, epp_writes}; }
constexpr Outcome no_drive(std::uint16_t mode, bool epp_writes) { return {mode, 3, epp_writes}; }
constexpr Outcome kNoAdapter{0, 1, false};

constexpr std::array<Outcome, 8> kAutomatic{ok(1, false), ok(2, false), ok(3, true),  ok(3, true),
                                            ok(4, true),  ok(7, true),  ok(5, false), ok(6, false)};
constexpr std::array<Outcome, 8> kAutomaticSoftwareWrites{ok(1, false), ok(2, false), ok(3, false), ok(3, false),
                                                          ok(4, false), ok(7, false), ok(5, false), ok(6, false)};
// No probes: the benchmark alone decides. On native EPP base+6 is EPP data,
// so the FarPoint read's enable writes are EPP cycles that nobody answers and
// each waits out the time-out: the ECR read wins there and on ECP. Locked
// super-I/O ports are not even bidirectional: nibble reads.
constexpr std::array<Outcome, 8> kBenchmarkOnly{ok(1, false), ok(2, false), ok(4, true), ok(4, true),
                                                ok(1, false), ok(1, false), ok(5, false), ok(6, false)};

const Row kRows[] = {
    {"", kAutomatic},
    {"SPP", {ok(1, false), ok(1, false), ok(1, false), ok(1, false), ok(1, false), ok(1, false), ok(1, false),
             ok(1, false)}},
    {"BIDI", {no_drive(2, false), ok(2, false), ok(2, false), ok(2, false), ok(2, false), ok(2, false),
              ok(2, false), ok(2, false)}},
    {"EPP", {no_drive(3, true), no_drive(3, true), ok(3, true), ok(3, true), ok(3, true), ok(3, true),
             no_drive(3, true), no_drive(3, true)}},
    {"EPPF", {no_drive(4, true), no_drive(4, true), ok(4, true), ok(4, true), ok(4, true), ok(4, true),
              no_drive(4, true), no_drive(4, true)}},
    {"EPP1", {no_drive(5, false), no_drive(5, false), ok(5, false), no_drive(5, false), no_drive(5, false),
              ok(5, false), ok(5, false), no_drive(5, false)}},
    {"EPP2", {no_drive(6, false), no_drive(6, false), ok(6, false), ok(6, false), ok(6, false),
              no_drive(6, false), no_drive(6, false), ok(6, false)}},
    {"EPP3", {no_drive(7, true), no_drive(7, true), ok(7, true), ok(7, true), ok(7, true), ok(7, true),
              no_drive(7, true), no_drive(7, true)}},
    {"EPP5", {no_drive(8, false), no_drive(8, false), ok(8, false), ok(8, false), ok(8, false),
              ok(8, false), no_drive(8, false), no_drive(8, false)}},
    {"EPP-", kBenchmarkOnly},
    {"IBM", kBenchmarkOnly},
    {"SW", kAutomaticSoftwareWrites},
    {"SFS", kAutomatic},
    {"FA", kAutomatic},
    {"P:378", kAutomatic},
    {"P:278", {kNoAdapter, kNoAdapter, kNoAdapter, kNoAdapter, kNoAdapter, kNoAdapter, kNoAdapter, kNoAdapter}},
};

struct Case {
  std::string settings;
  ChipKind kind;
  Outcome expected;
};

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const Row& row : kRows) {
    for (std::size_t i = 0; i < kKinds.size(); ++i) cases.push_back({row.settings, kKinds[i], row.outcome[i]});
  }
  return cases;
}

sim::BootReport boot(sim::MachineConfig config) {
  sim::Machine machine(config);
  machine.port_layer.set_breach_hook([](const std::string& breach) { ADD_FAILURE() << "verifier: " << breach; });
  return sim::boot_driver(machine);
}

class DiscoveryMatrix : public ::testing::TestWithParam<Case> {};

TEST_P(DiscoveryMatrix, SettlesOnThePortModeAndOutcomeTheMachineAllows) {
  const Case& c = GetParam();
  sim::MachineConfig config = *sim::builtin_machine(sim::to_string(c.kind));
  config.settings = c.settings;
  const sim::BootReport report = boot(config);

  EXPECT_EQ(report.result, c.expected.result);
  EXPECT_EQ(report.port, c.expected.result == 1 ? 0 : 0x378);
  EXPECT_EQ(report.mode_number, c.expected.mode_number);
  EXPECT_EQ(report.epp_block_transfer, c.expected.epp_block_transfer);
  // Only "FA" turns a failed discovery into "not found".
  const bool fail_allowed = c.settings == "FA" && c.expected.result != 0;
  EXPECT_EQ(report.find_answer, fail_allowed ? SP_RETURN_NOT_FOUND : SP_RETURN_FOUND);
  if (c.expected.result == 0) {
    EXPECT_EQ(report.vendor, "KESTRAL");
  }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, DiscoveryMatrix, ::testing::ValuesIn(all_cases()), [](const auto& info) {
  std::string name = std::string(sim::to_string(info.param.kind)) + "_";
  for (char c : info.param.settings) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  if (info.param.settings.empty()) name += "none";
  return name;
});

// Machines that differ in where the adapter is, what is behind it, and how
// fast it is.
struct Variant {
  const char* name;
  void (*shape)(sim::MachineConfig&);
  const char* settings;
  std::uint32_t result;
  std::uint16_t port;
  std::uint16_t mode_number;
  ULONG find_answer;
  std::uint8_t drive_flags;
};

const Variant kVariants[] = {
    // A secondary port: the probes still run there.
    {"AdapterOn278", [](sim::MachineConfig& m) { m.adapter_port = 0x278; }, nullptr, 0, 0x278, 3, SP_RETURN_FOUND, 0x80},
    // 3BCh never gets chipset probes, and no chip decodes EPP there: the
    // benchmark picks byte reads.
    {"AdapterOn3BC", [](sim::MachineConfig& m) { m.adapter_port = 0x3BC; }, nullptr, 0, 0x3BC, 2, SP_RETURN_FOUND, 0x80},
    {"AdapterOn378ProbedOnly3BC", [](sim::MachineConfig&) {}, "P:3BC", 1, 0, 0, SP_RETURN_FOUND, 0x80},
    {"NoAdapter", [](sim::MachineConfig& m) { m.adapter_port.reset(); }, nullptr, 1, 0, 0, SP_RETURN_FOUND, 0x80},
    {"NoAdapterFA", [](sim::MachineConfig& m) { m.adapter_port.reset(); }, "FA", 1, 0, 0, SP_RETURN_NOT_FOUND, 0x80},
    {"PrinterInstead", [](sim::MachineConfig& m) { m.printer_instead = true; }, nullptr, 1, 0, 0, SP_RETURN_FOUND, 0x80},
    {"SlowAdapter", [](sim::MachineConfig& m) { m.adapter_settle_ns = sim::kSlowAdapterSettle; }, nullptr, 0, 0x378, 3,
     SP_RETURN_FOUND, 0x80},
    {"NoDrive", [](sim::MachineConfig& m) { m.drive.reset(); }, nullptr, 3, 0x378, 3, SP_RETURN_FOUND, 0x80},
    {"NoDriveFA", [](sim::MachineConfig& m) { m.drive.reset(); }, "FA", 3, 0x378, 3, SP_RETURN_NOT_FOUND, 0x80},
    {"SlaveWithoutSFS", [](sim::MachineConfig& m) { m.drive->jumper = sim::Jumper::slave; }, nullptr, 3, 0x378, 3,
     SP_RETURN_FOUND, 0x80},
    {"SlaveWithSFS", [](sim::MachineConfig& m) { m.drive->jumper = sim::Jumper::slave; }, "SFS", 0, 0x378, 3,
     SP_RETURN_FOUND, 0x80},
    {"TapeIsNotServed", [](sim::MachineConfig& m) { m.drive->kind = sim::DriveKind::tape; }, nullptr, 3, 0x378, 3,
     SP_RETURN_FOUND, 0x80},
    {"PlainDiskIsNotServed", [](sim::MachineConfig& m) { m.drive->kind = sim::DriveKind::disk; }, nullptr, 3, 0x378, 3,
     SP_RETURN_FOUND, 0x80},
    {"Recorder", [](sim::MachineConfig& m) { m.drive->kind = sim::DriveKind::cdr; }, nullptr, 0, 0x378, 3,
     SP_RETURN_FOUND, 0x81},
    {"Ls120", [](sim::MachineConfig& m) { m.drive->kind = sim::DriveKind::ls120; }, nullptr, 0, 0x378, 3,
     SP_RETURN_FOUND, 0x82},
};

class DiscoveryVariant : public ::testing::TestWithParam<Variant> {};

TEST_P(DiscoveryVariant, ReportsWhatItFound) {
  const Variant& v = GetParam();
  sim::MachineConfig config = *sim::builtin_machine("default");
  v.shape(config);
  if (v.settings) config.settings = v.settings;
  const sim::BootReport report = boot(config);
  EXPECT_EQ(report.result, v.result);
  EXPECT_EQ(report.port, v.port);
  EXPECT_EQ(report.mode_number, v.mode_number);
  EXPECT_EQ(report.find_answer, v.find_answer);
  if (v.find_answer == SP_RETURN_FOUND) {
    EXPECT_EQ(report.drive_flags, v.drive_flags);
  }
}

INSTANTIATE_TEST_SUITE_P(Machines, DiscoveryVariant, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DiscoveryTiming, SlowAdapterCalibratesToALaterTimingWord) {
  sim::MachineConfig config = *sim::builtin_machine("default");
  const sim::BootReport fast = boot(config);
  config.adapter_settle_ns = sim::kSlowAdapterSettle;
  const sim::BootReport slow = boot(config);
  EXPECT_EQ(fast.timing_word, 0x0000);
  // Some repeats are needed before the status lines have settled.
  EXPECT_NE(slow.timing_word, 0x0000);
  EXPECT_EQ(slow.result, 0u);
}

// An adapter whose address and register latch needs the data lines steady
// 2.5 us before its edge, where one access of each kind gives 2 us: at the
// first word of the table every address code is latched as the one before,
// so calibration goes on to a word that repeats the data writes.
TEST(DiscoveryTiming, AdapterThatNeedsLongerDataSetupCalibratesToARepeatedDataWrite) {
  sim::MachineConfig config = *sim::builtin_machine("default");
  config.adapter_latch_setup_ns = 2500;
  sim::Machine machine(config);
  const sim::BootReport report = sim::boot_driver(machine);
  EXPECT_EQ(report.result, 0u);
  EXPECT_EQ(report.vendor, "KESTRAL");
  EXPECT_EQ(report.timing_word >> 8, 0x01) << "one repeat of every data write";

  const sim::Request inquiry = sim::Request::scsi({0x12, 0, 0, 0, 36, 0}, 36);
  sim::Result r = machine.port_layer.execute(inquiry);
  EXPECT_EQ(r.srb_status, SRB_STATUS_SUCCESS);
  EXPECT_EQ(std::string(r.data.begin() + 8, r.data.begin() + 15), "KESTRAL");

  // Without the repeat the drive never gets the command.
  machine.port_layer.options().retry_busy = false;
  ksparide::set_timing(static_cast<std::uint16_t>(report.timing_word & 0x00FF));
  r = machine.port_layer.execute(inquiry);
  EXPECT_NE(r.srb_status, SRB_STATUS_SUCCESS);
  EXPECT_NE(std::string(r.data.begin() + 8, r.data.begin() + 15), "KESTRAL");
}

}  // namespace
