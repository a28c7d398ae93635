#include "driver/transport/mode_detection.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "driver/frame/adapter_state.h"
#include "sim/bus/io_bus.h"

namespace ksparide {
namespace {

constexpr std::uint16_t kBase = 0x378;

// Channel 2 and port 61h, answering each latch with the next scripted count.
class ScriptedTimer : public sim::IoDevice {
 public:
  std::uint32_t read(std::uint16_t port, unsigned) override {
    if (port == pit::gate_port) return gate_register;
    if (counts.empty()) return 0;
    const std::uint16_t count = counts.front();
    const bool high = read_high;
    read_high = !read_high;
    if (high) counts.pop_front();
    return high ? count >> 8 : count & 0xFF;
  }
  void write(std::uint16_t port, unsigned, std::uint32_t value) override {
    if (port == pit::gate_port) gate_register = static_cast<std::uint8_t>(value);
  }

  std::deque<std::uint16_t> counts;
  std::uint8_t gate_register = 0x33;  // speaker and gate on, refresh and check bits set

 private:
  bool read_high = false;
};

// A status port whose nibble bytes run one ahead of the counting pattern, so
// that every byte of every pass is wrong.
class OffByOneStatus : public sim::IoDevice {
 public:
  std::uint32_t read(std::uint16_t, unsigned) override {
    const auto byte = static_cast<std::uint8_t>(reads / 2 + 1);
    const std::uint8_t nibble = reads % 2 == 0 ? static_cast<std::uint8_t>(byte << 4) : (byte & 0xF0);
    ++reads;
    return nibble;
  }
  void write(std::uint16_t, unsigned, std::uint32_t) override {}
  std::uint64_t reads = 0;
};

// An ECP port whose EPP data port answers the counting pattern, restarted by
// control 24h, only while the ECR selects EPP mode.
class EcrGatedEppPort : public sim::IoDevice {
 public:
  std::uint32_t read(std::uint16_t port, unsigned) override {
    if (port == kBase + lpt::ecr) return ecr;
    if (port == kBase + lpt::epp_data) return (ecr & 0xE0) == 0x80 ? next++ : 0xFF;
    return 0xFF;
  }
  void write(std::uint16_t port, unsigned, std::uint32_t value) override {
    if (port == kBase + lpt::ecr) ecr = static_cast<std::uint8_t>(value);
    if (port == kBase + lpt::control && value == ctl::epp_read) next = 0;
  }
  std::uint8_t ecr = 0x35;
  std::uint8_t next = 0;
};

class ModeDetectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reload_image();
    bus.set_recorder(&recorder);
    sim::attach_driver_bus(&bus);
    set_port_base(kBase);
  }
  void TearDown() override {
    sim::attach_driver_bus(nullptr);
    reload_image();
  }

  sim::Clock clock;
  sim::IoBus bus{clock};
  sim::AccessRecorder recorder;
};

// ---------------------------------------------------------------------------
// Rates

struct QuotientCase {
  std::uint64_t dividend, divisor, expected;
};

TEST(RoundedQuotient, RoundsUpFromHalfTheDivisorTakenAsAnIntegerQuotient) {
  const QuotientCase cases[] = {
      {10, 5, 2},  // exact
      {7, 2, 4},   // remainder 1 = half: up
      {9, 4, 2},   // remainder 1 < 2: down
      {6, 4, 2},   // remainder 2 = half: up
      {4, 3, 2},   // divisor 3 has the half 1, so 1.33 goes up
      {1193180, 39118, 31},
  };
  for (const QuotientCase& c : cases) {
    EXPECT_EQ(rounded_quotient(c.dividend, c.divisor), c.expected) << c.dividend << " / " << c.divisor;
  }
}

TEST(PatternThroughput, ConvertsTicksOfA2048BytePassToKilobytesPerSecond) {
  // 2048 x 1024 / 6717 = 312.2 -> 312; 312 x 1.165 = 363.5 -> 363 (remainder 480 < 500).
  EXPECT_EQ(pattern_throughput(2048, 6717), 363u);
  // 2048 x 1024 / 2000 = 1048.6 -> 1049; x 1.165 = 1222.1 -> 1222.
  EXPECT_EQ(pattern_throughput(2048, 2000), 1222u);
  // A pass that took no tick cannot be rated, rather than faulting on the division.
  EXPECT_EQ(pattern_throughput(2048, 0), 0u);
}

TEST(KibThroughput, RatesAn8KibPassInKibPerSecond) {
  EXPECT_EQ(kib_throughput(39118), 31u * 8);  // 30.50 rounds up
  EXPECT_EQ(kib_throughput(4889), 244u * 8);  // 244.05
  EXPECT_EQ(kib_throughput(0), 0u);
  // The timer's 1 193 180 Hz, rounded to the tick, times the 8 KiB of a pass.
  EXPECT_EQ(kib_throughput(1), 9'545'440u);
}

// ---------------------------------------------------------------------------
// pattern_test

TEST_F(ModeDetectionTest, PatternTestTimesEachPassWithChannel2AndCountsBrokenBytes) {
  ScriptedTimer timer;
  bus.map(pit::counter2, pit::command, timer);
  bus.map(pit::gate_port, pit::gate_port, timer);
  timer.counts = {0xFFFF - 1000, 0xFFFF - 2000, 0xFFFF - 3001};
  select_test_mode(static_cast<std::uint8_t>(TransferMode::spp));

  // Nothing on the port: every nibble reads Fh, so only bytes FFh match.
  const PatternResult result = pattern_test(3, 2048);

  EXPECT_EQ(result.ticks, 6001u);
  EXPECT_EQ(result.speed, 1222u);  // average 2000 ticks
  EXPECT_EQ(result.errors, 3u * (2048 - 8));

  // Speaker off, gate on around the block, channel 2 loaded with FFFFh and latched.
  std::vector<std::string> timer_accesses;
  for (const sim::Access& access : recorder.accesses()) {
    const bool timer_port = access.port == pit::counter2 || access.port == pit::command || access.port == pit::gate_port;
    if (timer_port && timer_accesses.size() < 10) timer_accesses.push_back(sim::format_access(access));
  }
  EXPECT_EQ(timer_accesses, (std::vector<std::string>{"R 61 33", "W 61 30", "W 43 B0", "W 42 FF", "W 42 FF",
                                                       "W 61 31", "W 61 30", "W 43 D8", "R 42 17", "R 42 FC"}));
}

TEST_F(ModeDetectionTest, PatternErrorsSaturateInsteadOfWrappingToAClean65536) {
  ScriptedTimer timer;
  bus.map(pit::counter2, pit::command, timer);
  bus.map(pit::gate_port, pit::gate_port, timer);
  OffByOneStatus status;
  bus.map(kBase + lpt::status, kBase + lpt::status, status);
  bus.set_recorder(nullptr);
  select_test_mode(static_cast<std::uint8_t>(TransferMode::spp));

  EXPECT_EQ(pattern_test(kLongCalibrationPasses, kCalibrationBytes).errors, 0xFFFFu);
}

// ---------------------------------------------------------------------------
// pick_best_mode

struct BenchmarkCase {
  const char* name;
  std::array<std::uint16_t, kModeTableEntries> errors;
  std::array<std::uint16_t, kModeTableEntries> speed;
  std::optional<std::uint8_t> expected;
};

TEST_F(ModeDetectionTest, PickBestModeTakesTheFastestCleanModeAndTheLowerCodeOnATie) {
  constexpr std::uint16_t X = 0xFFFF;  // untested or failed
  const BenchmarkCase cases[] = {
      {"modes 0 and 2 tie", {0, 0, 5, 5, 1, X, X, X, X, X, X}, {312, 312, 0, 0, 312, 0, 0, 0, 0, 0, 0}, 0},
      {"bidirectional fastest", {0, 0, 0, 0, 0, 3, 3, 3, X, X, X}, {312, 312, 700, 700, 312, 900, 0, 0, 0, 0, 0}, 4},
      {"fast mode with errors skipped", {0, 0, 0, 0, 0, 1, 0, 0, X, X, X}, {300, 300, 600, 600, 300, 2000, 1500, 10, 0, 0, 0}, 12},
      {"mode 16 is beyond the limit", {0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0}, {300, 300, 600, 600, 300, 0, 0, 0, 4000, 4000, 0}, 4},
      {"clean but no measurable speed", {0, 0, 0, 0, 0, 0, 0, 0, X, X, X}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {"nothing clean", {1, 1, 1, 1, 1, 1, 1, 1, X, X, X}, {300, 300, 600, 600, 300, 0, 0, 0, 0, 0, 0}, std::nullopt},
  };
  for (const BenchmarkCase& c : cases) {
    adapter.mode_errors = c.errors;
    adapter.mode_speed = c.speed;
    EXPECT_EQ(pick_best_mode(), c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Probe gates. Which probes ran shows in the ports they touch: the SMC probe
// writes 3F0h, the NS probe reads 398h, the EPP1 probe writes base+6, and the
// ECR and EPP1 probes each read the ECR once.

struct ProbesRun {
  bool smc, ns, ecr, epp1;
  bool operator==(const ProbesRun&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ProbesRun& run) {
  return out << "{smc " << run.smc << ", ns " << run.ns << ", ecr " << run.ecr << ", epp1 " << run.epp1 << "}";
}

ProbesRun probes_run(const sim::AccessRecorder& recorder, std::uint16_t base) {
  ProbesRun run{};
  int ecr_reads = 0;
  for (const sim::Access& a : recorder.accesses()) {
    if (a.write && a.port == 0x3F0) run.smc = true;
    if (!a.write && a.port == 0x398) run.ns = true;
    if (a.write && a.port == base + lpt::farpoint_enable) run.epp1 = true;
    if (!a.write && a.port == base + lpt::ecr) ++ecr_reads;
  }
  run.ecr = ecr_reads > (run.epp1 ? 1 : 0);
  return run;
}

struct GateCase {
  const char* name;
  std::uint16_t port;
  std::uint16_t epp_options;
  std::optional<std::uint8_t> forced;
  std::uint8_t ibm;
  ProbesRun expected;
};

TEST_F(ModeDetectionTest, ProbeGatesDecideWhichProbesRun) {
  const GateCase cases[] = {
      {"no options", 0x378, 0x0000, std::nullopt, 0, {true, true, true, true}},
      {"port 278h", 0x278, 0x0000, std::nullopt, 0, {true, true, true, true}},
      {"port 3BCh", 0x3BC, 0x0000, std::nullopt, 0, {false, false, false, false}},
      {"IBM", 0x378, 0x0000, std::nullopt, 0xFF, {false, false, false, false}},
      {"EPP- alone", 0x378, 0x8000, std::nullopt, 0, {false, false, false, false}},
      {"EPP- SPP", 0x378, 0x8000, 2, 0, {false, false, false, false}},
      {"EPP- EPPF", 0x378, 0x8001, 10, 0, {true, false, false, false}},
      {"EPP- EPP1", 0x378, 0x8002, 12, 0, {false, false, false, true}},
      {"EPP- EPP2", 0x378, 0x8004, 14, 0, {false, false, false, false}},
      {"EPP- EPP3", 0x378, 0x8008, 16, 0, {false, true, false, false}},
      {"EPP- EPP", 0x378, 0x8010, 18, 0, {false, false, true, false}},
      {"EPP- EPP5", 0x378, 0x8020, 20, 0, {false, false, true, false}},
      {"EPPF", 0x378, 0x0001, 10, 0, {true, true, true, true}},
      {"EPP2 stops all but SMC", 0x378, 0x0004, 14, 0, {true, false, false, false}},
      {"EPP3", 0x378, 0x0008, 16, 0, {true, true, true, true}},
  };
  for (const GateCase& c : cases) {
    reload_image();
    set_port_base(c.port);
    adapter.epp_options = c.epp_options;
    adapter.ibm_port_mode = c.ibm;
    if (c.forced) set_transfer_mode(*c.forced);
    recorder.clear();

    run_chipset_probes(c.port);

    EXPECT_EQ(probes_run(recorder, c.port), c.expected) << c.name;
    EXPECT_EQ(adapter.smc_epp_found | adapter.ns_epp_found | adapter.ecr_epp_found | adapter.epp1_found, 0) << c.name;
  }
}

TEST_F(ModeDetectionTest, APassedEcrProbeKeepsEppOnAndStopsTheEpp1Probe) {
  EcrGatedEppPort port;
  bus.map(kBase, kBase + 7, port);
  bus.map(kBase + lpt::ecr, kBase + lpt::ecr, port);

  run_chipset_probes(kBase);

  EXPECT_EQ(probes_run(recorder, kBase), (ProbesRun{true, true, true, false}));
  EXPECT_EQ(adapter.ecr_epp_found, kProbePassed);
  EXPECT_EQ(adapter.epp_options, epp_option::ecr);
  EXPECT_EQ(adapter.saved_ecr, 0x35);
  EXPECT_EQ(port.ecr, 0x95);  // EPP mode, low bits kept
}

TEST_F(ModeDetectionTest, AFailedEcrProbePutsTheEcrBack) {
  EcrGatedEppPort port;
  port.ecr = 0x15;
  bus.map(kBase + lpt::ecr, kBase + lpt::ecr, port);  // EPP data port not decoded: reads float

  EXPECT_FALSE(ecr_probe());

  EXPECT_EQ(port.ecr, 0x15);
  EXPECT_EQ(adapter.ecr_epp_found, 0);
  const std::vector<std::string> lines = recorder.lines();
  const std::vector<std::string> tail(lines.end() - 12, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"W 77A 15", "W 37A 2C", "W 37A 24", "W 37A 04", "W 37A 04", "W 37A 04",
                                             "W 378 20", "W 37A 0C", "W 37A 0E", "W 37A 0E", "W 37A 0C", "W 37A 04"}));
}

// Holds the last byte written to it.
class Latch : public sim::IoDevice {
 public:
  std::uint32_t read(std::uint16_t, unsigned) override { return value; }
  void write(std::uint16_t, unsigned, std::uint32_t v) override { value = static_cast<std::uint8_t>(v); }
  std::uint8_t value = 0x5A;
};

TEST_F(ModeDetectionTest, IbmSetupClearsBasePlus5AndFor3BCThePortAt127Dh) {
  struct Case {
    std::uint16_t port;
    std::uint16_t setup_port;
  };
  bus.set_recorder(nullptr);
  for (const Case c : {Case{0x3BC, 0x127D}, Case{0x278, 0x27D}}) {
    reload_image();
    set_port_base(c.port);
    adapter.ibm_port_mode = 0xFF;
    Latch setup;
    bus.map(c.setup_port, c.setup_port, setup);

    EXPECT_FALSE(detect_port_mode(c.port));  // nothing on the cable: no timing word works

    EXPECT_EQ(setup.value, 0x00) << std::hex << c.setup_port;
    bus.unmap(c.setup_port, c.setup_port);
  }
}

}  // namespace
}  // namespace ksparide
