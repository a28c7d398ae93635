// Port-mode detection on simulated PCs: printer-port chip kinds, super-I/O
// chips and laptop chipsets, the IDE-to-parallel adapter with its counting
// pattern, and channel 2 of the interval timer as the clock of every pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/frame/adapter_state.h"
#include "driver/frame/settings.h"
#include "driver/interface/port_io.h"
#include "driver/transport/mode_detection.h"
#include "sim/adapter/adapter.h"
#include "sim/bus/io_bus.h"
#include "sim/parport/compaq_chipset.h"
#include "sim/parport/pit.h"
#include "sim/parport/printer_port.h"
#include "sim/parport/super_io.h"

namespace ksparide {
namespace {

using sim::PortKind;

enum class Chipset { none, smc666, smc665, smc666_at_370, smc_not_wired, ns, ns_at_2e, ns_bad_32bit, compaq };

struct MachineSetup {
  PortKind kind = PortKind::spp;
  Chipset chipset = Chipset::none;
  std::uint16_t base = kPort378;
  sim::Nanoseconds settle_ns = 0;
  sim::Nanoseconds latch_setup_ns = 0;
};

// The printer cable: passes everything between port and adapter, and can
// spoil a number of the next status reads (nibble reads then break).
class Cable : public sim::ParallelPeripheral {
 public:
  explicit Cable(sim::ParallelPeripheral& far_end) : far_end_(far_end) {}
  void host_data_written(std::uint8_t data) override { far_end_.host_data_written(data); }
  void host_control_written(std::uint8_t control) override { far_end_.host_control_written(control); }
  std::uint8_t status_lines() override {
    const std::uint8_t lines = far_end_.status_lines();
    if (spoiled_status_reads == 0) return lines;
    --spoiled_status_reads;
    return lines ^ 0x80;
  }
  std::uint8_t peripheral_data() override { return far_end_.peripheral_data(); }
  std::optional<std::uint8_t> epp_read_cycle() override { return far_end_.epp_read_cycle(); }
  bool epp_write_cycle(std::uint8_t value) override { return far_end_.epp_write_cycle(value); }

  unsigned spoiled_status_reads = 0;

 private:
  sim::ParallelPeripheral& far_end_;
};

// One PC: a printer port with the adapter on its cable (no drive behind it:
// the counting pattern needs none), channel 2 of the timer, and a chipset.
class Machine {
 public:
  explicit Machine(const MachineSetup& setup)
      : port(sim::PrinterPortOptions{.kind = setup.kind,
                                     .epp_needs_chipset_unlock = needs_unlock(setup.chipset),
                                     .bidirectional_needs_chipset = needs_unlock(setup.chipset),
                                     .dword_epp_reads_swapped = setup.chipset == Chipset::ns_bad_32bit}),
        adapter_model(clock, nullptr, sim::AdapterOptions{.settle_ns = setup.settle_ns, .latch_setup_ns = setup.latch_setup_ns}),
        cable(adapter_model),
        timer(clock),
        gate(port) {
    port.install(bus, setup.base);
    port.attach(&cable);
    timer.install(bus);
    switch (setup.chipset) {
      case Chipset::smc666: add_smc(sim::SmcModel::fdc37c666, 0x3F0, true); break;
      case Chipset::smc665: add_smc(sim::SmcModel::fdc37c665, 0x3F0, true); break;
      case Chipset::smc666_at_370: add_smc(sim::SmcModel::fdc37c666, 0x370, true); break;
      case Chipset::smc_not_wired: add_smc(sim::SmcModel::fdc37c666, 0x3F0, false); break;
      case Chipset::ns: add_ns(0x398, setup.base); break;
      case Chipset::ns_at_2e: add_ns(0x2E, setup.base); break;
      case Chipset::ns_bad_32bit: add_ns(0x398, setup.base); break;
      case Chipset::compaq:
        compaq = std::make_unique<sim::CompaqChipset>(port);
        compaq->install(bus);
        break;
      case Chipset::none: break;
    }
  }

  static bool needs_unlock(Chipset chipset) { return chipset != Chipset::none && chipset != Chipset::compaq; }

  sim::Clock clock;
  sim::IoBus bus{clock};
  sim::PrinterPortChip port;
  sim::Adapter adapter_model;
  Cable cable;
  sim::IntervalTimer timer;
  sim::EppGateFor<sim::PrinterPortChip> gate;
  std::unique_ptr<sim::SmcSuperIo> smc;
  std::unique_ptr<sim::NsSuperIo> ns;
  std::unique_ptr<sim::CompaqChipset> compaq;

 private:
  void add_smc(sim::SmcModel model, std::uint16_t config_port, bool wired) {
    smc = std::make_unique<sim::SmcSuperIo>(sim::SmcSuperIoOptions{.model = model, .config_port = config_port});
    smc->install(bus);
    if (wired) smc->attach_epp_gate(&gate);
  }
  void add_ns(std::uint16_t index_port, std::uint16_t base) {
    ns = std::make_unique<sim::NsSuperIo>(
        sim::NsSuperIoOptions{.index_port = index_port, .attached_port = base, .parallel_address = base});
    ns->install(bus);
    ns->attach_epp_gate(&gate);
  }
};

class ModeDetectionScenario : public ::testing::Test {
 protected:
  void TearDown() override {
    sim::attach_driver_bus(nullptr);
    reload_image();
  }

  // A freshly loaded driver on a new machine, with the settings applied as
  // HwFindAdapter applies them.
  Machine& boot(const MachineSetup& setup, const char* settings = "") {
    machine = std::make_unique<Machine>(setup);
    sim::attach_driver_bus(&machine->bus);
    reload_image();
    std::string text = settings;
    read_settings(text.data());
    set_port_base(setup.base);
    return *machine;
  }

  // Errors of a pattern test in the mode detection left, at the timing it left.
  static std::uint16_t errors_in_selected_mode() {
    const std::uint8_t mode = adapter.transfer_mode;
    select_test_mode(mode);
    const std::uint16_t errors = pattern_test(kBenchmarkPasses, kCalibrationBytes).errors;
    select_mode(mode);
    return errors;
  }

  std::unique_ptr<Machine> machine;
};

// ---------------------------------------------------------------------------

struct KindCase {
  const char* name;
  MachineSetup setup;
  const char* settings;
  std::uint8_t mode;
  bool forced;
  std::uint16_t AdapterState::*found_flag;
};

TEST_F(ModeDetectionScenario, EachPortKindEndsInTheModeItsHardwareSupports) {
  const KindCase cases[] = {
      {"SPP", {PortKind::spp}, "", 0, false, nullptr},
      {"PS/2", {PortKind::ps2}, "", 4, false, nullptr},
      {"native EPP", {PortKind::epp}, "", 18, true, &AdapterState::ecr_epp_found},
      {"ECP with ECR", {PortKind::ecp}, "", 18, true, &AdapterState::ecr_epp_found},
      {"ECP at 278h", {PortKind::ecp, Chipset::none, kPort278}, "", 18, true, &AdapterState::ecr_epp_found},
      {"FarPoint", {PortKind::farpoint}, "", 12, true, &AdapterState::epp1_found},
      {"SMC 666", {PortKind::ecp, Chipset::smc666}, "", 10, true, &AdapterState::smc_epp_found},
      {"SMC 666 at 370h", {PortKind::ecp, Chipset::smc666_at_370}, "", 10, true, &AdapterState::smc_epp_found},
      {"SMC 665", {PortKind::ecp, Chipset::smc665}, "", 10, true, &AdapterState::smc_epp_found},
      {"NS at 398h", {PortKind::epp, Chipset::ns}, "", 16, true, &AdapterState::ns_epp_found},
      {"NS at 2Eh", {PortKind::epp, Chipset::ns_at_2e}, "", 16, true, &AdapterState::ns_epp_found},
      {"Compaq with EPP2", {PortKind::compaq, Chipset::compaq}, "EPP2", 14, true, nullptr},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    boot(c.setup, c.settings);

    ASSERT_TRUE(detect_port_mode(c.setup.base));

    EXPECT_EQ(adapter.transfer_mode, c.mode);
    EXPECT_EQ(adapter.mode_forced != 0, c.forced);
    if (c.found_flag != nullptr) {
      EXPECT_EQ(adapter.*c.found_flag, kProbePassed);
    }
    EXPECT_EQ(adapter.timing_calibrated, 0xFFFF);
    EXPECT_EQ(get_timing(), adapter.calibrated_timing);
    EXPECT_EQ(errors_in_selected_mode(), 0);
  }
}

// Which chipset probes ran shows in the ports only they touch.
bool touched(const sim::AccessRecorder& recorder, std::uint16_t port) {
  for (const sim::Access& access : recorder.accesses()) {
    if (access.port == port) return true;
  }
  return false;
}

struct NoProbeCase {
  const char* name;
  MachineSetup setup;
  const char* settings;
  TransferMode best;
};

TEST_F(ModeDetectionScenario, WithoutProbesTheBenchmarkAloneDecides) {
  const NoProbeCase cases[] = {
      // The fast EPP reads switch the ECR themselves, so the benchmark finds
      // them; at 3BCh no chip decodes EPP and byte reads are the best left.
      {"ECP at 3BCh", {PortKind::ecp, Chipset::none, kPort3BC}, "", TransferMode::bidi_bench},
      {"ECP with EPP-", {PortKind::ecp}, "EPP-", TransferMode::eppf},
      {"ECP with IBM", {PortKind::ecp}, "IBM", TransferMode::eppf},
      // Without its probe the super I/O keeps EPP locked, and its port stays
      // a plain printer port: nibble reads.
      {"SMC with EPP-", {PortKind::ecp, Chipset::smc666}, "EPP-", TransferMode::nibble_bench},
  };
  for (const NoProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Machine& pc = boot(c.setup, c.settings);
    sim::AccessRecorder recorder;
    pc.bus.set_recorder(&recorder);

    ASSERT_TRUE(detect_port_mode(c.setup.base));

    EXPECT_FALSE(touched(recorder, 0x3F0));
    EXPECT_FALSE(touched(recorder, 0x398));
    EXPECT_EQ(adapter.smc_epp_found | adapter.ns_epp_found | adapter.ecr_epp_found | adapter.epp1_found, 0);
    EXPECT_EQ(adapter.mode_forced, 0);
    EXPECT_EQ(adapter.transfer_mode, adapter.best_mode);
    EXPECT_EQ(adapter.best_mode, static_cast<std::uint8_t>(c.best));
    EXPECT_EQ(errors_in_selected_mode(), 0);
  }
}

TEST_F(ModeDetectionScenario, CompaqEppIsFoundByTheBenchmarkAndKeptWhenForced) {
  for (const char* settings : {"", "EPP2"}) {
    SCOPED_TRACE(settings);
    boot({PortKind::compaq, Chipset::compaq}, settings);

    ASSERT_TRUE(detect_port_mode(kPort378));

    EXPECT_EQ(adapter.transfer_mode, static_cast<std::uint8_t>(TransferMode::epp2));
    EXPECT_EQ(adapter.mode_forced != 0, std::strlen(settings) != 0);
    EXPECT_EQ(errors_in_selected_mode(), 0);
  }
}

TEST_F(ModeDetectionScenario, EppMinusWithEpp3RunsOnlyTheNsProbeAndKeepsMode16) {
  struct Case {
    const char* name;
    MachineSetup setup;
    std::uint16_t ns_found;
  };
  for (const Case& c : {Case{"NS chip", {PortKind::epp, Chipset::ns}, kProbePassed},
                        Case{"ECP port, no NS chip", {PortKind::ecp, Chipset::smc666}, 0}}) {
    SCOPED_TRACE(c.name);
    Machine& pc = boot(c.setup, "EPP- EPP3");
    sim::AccessRecorder recorder;
    pc.bus.set_recorder(&recorder);

    ASSERT_TRUE(detect_port_mode(kPort378));

    EXPECT_TRUE(touched(recorder, 0x398));
    EXPECT_FALSE(touched(recorder, 0x3F0));
    EXPECT_EQ(adapter.ecr_epp_found | adapter.epp1_found | adapter.smc_epp_found, 0);
    EXPECT_EQ(adapter.ns_epp_found, c.ns_found);
    EXPECT_EQ(adapter.transfer_mode, static_cast<std::uint8_t>(TransferMode::epp3));
    EXPECT_EQ(adapter.mode_forced, 0xFFFF);
  }
}

TEST_F(ModeDetectionScenario, ASmcChipFailingTheTestReadGetsItsRegistersBackAnd370hIsTried) {
  Machine& pc = boot({PortKind::ecp, Chipset::smc_not_wired});
  const std::uint8_t cr1 = pc.smc->config_register(sim::SmcSuperIo::kCr1);
  const std::uint8_t cr4 = pc.smc->config_register(sim::SmcSuperIo::kCr4);
  const std::uint8_t ecr = pc.port.ecr_register();
  sim::AccessRecorder recorder;
  pc.bus.set_recorder(&recorder);

  EXPECT_FALSE(smc_probe());

  EXPECT_EQ(pc.smc->config_register(sim::SmcSuperIo::kCr1), cr1);
  EXPECT_EQ(pc.smc->config_register(sim::SmcSuperIo::kCr4), cr4);
  EXPECT_FALSE(pc.smc->in_configuration_mode());
  EXPECT_EQ(pc.port.ecr_register(), ecr);
  EXPECT_EQ(adapter.smc_epp_found, 0);
  // The chip was switched over on the way, so the test read really ran.
  EXPECT_EQ(adapter.smc_saved_cr1, cr1);
  EXPECT_EQ(adapter.smc_saved_cr4, cr4);
  std::vector<std::string> config_writes;
  for (const sim::Access& access : recorder.accesses()) {
    if (access.write && (access.port == 0x3F0 || access.port == 0x370) && (access.value == 0x44 || access.value == 0x55)) {
      config_writes.push_back(sim::format_access(access));
    }
  }
  // The failing chip is keyed again to restore it, then 370h, then the 665 key.
  EXPECT_EQ(config_writes, (std::vector<std::string>{"W 3F0 44", "W 3F0 44", "W 3F0 44", "W 3F0 44", "W 370 44",
                                                      "W 370 44", "W 3F0 55", "W 3F0 55"}));
}

TEST_F(ModeDetectionScenario, NsWithUnreliable32BitReadsPassesWith16BitReads) {
  struct Case {
    Chipset chipset;
    std::uint8_t width;
  };
  for (const Case c : {Case{Chipset::ns_bad_32bit, 3}, Case{Chipset::ns, 4}}) {
    boot({PortKind::epp, c.chipset});

    ASSERT_TRUE(detect_port_mode(kPort378));

    EXPECT_EQ(adapter.ns_epp_found, kProbePassed);
    EXPECT_EQ(adapter.epp_width, c.width);
    EXPECT_EQ(adapter.transfer_mode, static_cast<std::uint8_t>(TransferMode::epp3));
    EXPECT_EQ(errors_in_selected_mode(), 0);
  }
}

TEST_F(ModeDetectionScenario, ASecondCallReusesTheCalibratedTiming) {
  Machine& pc = boot({PortKind::ps2, Chipset::none, kPort378, 2500});
  ASSERT_TRUE(detect_port_mode(kPort378));
  const std::uint16_t calibrated = adapter.calibrated_timing;
  const std::uint8_t mode = adapter.transfer_mode;
  set_timing(0);
  sim::AccessRecorder recorder;
  pc.bus.set_recorder(&recorder);

  ASSERT_TRUE(detect_port_mode(kPort378));

  EXPECT_EQ(adapter.calibrated_timing, calibrated);
  EXPECT_EQ(get_timing(), calibrated);
  EXPECT_EQ(adapter.transfer_mode, mode);
  // Nibble test blocks come only from the benchmark of modes 0, 2 and 8 (ten
  // passes each), each opened by one address cycle at the calibrated timing.
  const unsigned data_writes_per_cycle = 1 + ((calibrated >> 8) & 3);
  unsigned nibble_test_cycles = 0;
  for (const sim::Access& access : recorder.accesses()) {
    if (access.write && access.port == kPort378 && access.value == code::nibble_test) ++nibble_test_cycles;
  }
  EXPECT_EQ(nibble_test_cycles, 3 * kBenchmarkPasses * data_writes_per_cycle);
}

TEST_F(ModeDetectionScenario, ASlowAdapterSettlesOnALaterTimingWordThatReadsCleanly) {
  for (const sim::Nanoseconds settle_ns : {0ull, 1500ull, 2500ull}) {
    SCOPED_TRACE(settle_ns);
    boot({PortKind::spp, Chipset::none, kPort378, settle_ns});

    ASSERT_TRUE(detect_port_mode(kPort378));

    const std::uint16_t word = adapter.calibrated_timing;
    const auto chosen = std::find(kTimingTable.begin(), kTimingTable.end(), word & 0xFFFC);
    ASSERT_NE(chosen, kTimingTable.end());
    EXPECT_EQ(settle_ns == 0, chosen == kTimingTable.begin());
    EXPECT_EQ(errors_in_selected_mode(), 0);
    // Every cheaper word loses nibble data on this adapter.
    for (auto cheaper = kTimingTable.begin(); cheaper != chosen; ++cheaper) {
      select_test_mode(static_cast<std::uint8_t>(TransferMode::spp));
      set_timing(*cheaper);
      EXPECT_NE(pattern_test(kShortCalibrationPasses, kCalibrationBytes).errors, 0) << std::hex << *cheaper;
    }
  }
}

// The adapter's latch needs the data lines steady 2.5 us before its edge;
// with single writes an address code is there for 2 us only.
TEST_F(ModeDetectionScenario, AnAdapterNeedingLongerDataSetupSettlesOnAWordThatRepeatsDataWrites) {
  boot({PortKind::spp, Chipset::none, kPort378, 0, 2500});
  ASSERT_TRUE(detect_port_mode(kPort378));
  EXPECT_EQ(adapter.calibrated_timing & 0xFFFC, 0x0100);
  EXPECT_EQ(errors_in_selected_mode(), 0);
  select_test_mode(static_cast<std::uint8_t>(TransferMode::spp));
  set_timing(0x0000);
  EXPECT_NE(pattern_test(kShortCalibrationPasses, kCalibrationBytes).errors, 0);
}

TEST_F(ModeDetectionScenario, AForcedModeGivesWayWhenTheNibbleBenchmarkHadErrors) {
  Machine& pc = boot({PortKind::ps2}, "BIDI");
  ASSERT_TRUE(detect_port_mode(kPort378));
  EXPECT_EQ(adapter.transfer_mode, static_cast<std::uint8_t>(TransferMode::bidi));

  // Calibration is cached, so the next pattern pass is mode 0's benchmark.
  pc.cable.spoiled_status_reads = 50;
  ASSERT_TRUE(detect_port_mode(kPort378));

  EXPECT_NE(adapter.mode_errors[0], 0);
  EXPECT_EQ(adapter.best_mode, static_cast<std::uint8_t>(TransferMode::bidi_bench));
  EXPECT_EQ(adapter.transfer_mode, adapter.best_mode);
}

// ---------------------------------------------------------------------------
// measure_throughput

struct ThroughputCase {
  const char* name;
  MachineSetup setup;
  std::uint8_t epp_block_transfer;
  double read_ns_per_byte;  // what the wire costs in that mode
  double write_ns_per_byte;
};

TEST_F(ModeDetectionScenario, MeasuredRatesMatchTheWireCostOfTheMode) {
  const ThroughputCase cases[] = {
      // Nibble read: 2 control writes and 2 status reads per byte; programmed
      // write: a data write and an AUTOFD pulse of 2 control writes.
      {"SPP", {PortKind::spp}, 0, 4000, 3000},
      // A control write and a data read per byte; writes as above.
      {"PS/2", {PortKind::ps2}, 0, 2000, 3000},
      // One EPP byte cycle per byte, in both directions.
      {"native EPP", {PortKind::epp}, 1, 500, 500},
      {"ECP", {PortKind::ecp}, 1, 500, 500},
      {"SMC", {PortKind::ecp, Chipset::smc666}, 1, 500, 500},
  };
  for (const ThroughputCase& c : cases) {
    SCOPED_TRACE(c.name);
    boot(c.setup);
    ASSERT_TRUE(detect_port_mode(kPort378));
    ASSERT_EQ(get_timing() & 0xFF0C, 0);  // a fast adapter: no repeats in these paths
    adapter.epp_block_transfer = c.epp_block_transfer;

    measure_throughput();

    const double kib_per_s_per_ns = 1e9 / 1024;
    EXPECT_NEAR(adapter.read_speed, kib_per_s_per_ns / c.read_ns_per_byte, 0.02 * adapter.read_speed);
    EXPECT_NEAR(adapter.write_speed, kib_per_s_per_ns / c.write_ns_per_byte, 0.02 * adapter.write_speed);
    // The measurement leaves the port as the transfers need it.
    EXPECT_EQ(errors_in_selected_mode(), 0);
  }
}

TEST_F(ModeDetectionScenario, MeasurementReadsWithTheCallersInterruptStateAndWritesWithInterruptsOff) {
  for (const bool caller_enabled : {true, false}) {
    SCOPED_TRACE(caller_enabled);
    Machine& pc = boot({PortKind::spp});
    ASSERT_TRUE(detect_port_mode(kPort378));
    sim::AccessRecorder recorder;
    pc.bus.set_recorder(&recorder);
    pc.bus.set_interrupts_enabled(caller_enabled);

    measure_throughput();

    // Each timed pass lies between a gate-on and a gate-off write to port 61h:
    // eight read passes, then eight write passes.
    unsigned pass = 0;
    bool in_pass = false;
    unsigned read_pass_accesses_as_caller = 0, read_pass_accesses = 0;
    unsigned write_pass_accesses_masked = 0, write_pass_accesses = 0;
    for (const sim::Access& access : recorder.accesses()) {
      if (access.write && access.port == pit::gate_port) {
        in_pass = (access.value & pit::gate_bit) != 0;
        if (in_pass) ++pass;
        continue;
      }
      if (!in_pass) continue;
      if (pass <= 8) {
        ++read_pass_accesses;
        if (access.interrupts_enabled == caller_enabled) ++read_pass_accesses_as_caller;
      } else {
        ++write_pass_accesses;
        if (!access.interrupts_enabled) ++write_pass_accesses_masked;
      }
    }
    EXPECT_EQ(pass, 16u);
    EXPECT_GT(read_pass_accesses, 8u * 8192);
    EXPECT_EQ(read_pass_accesses_as_caller, read_pass_accesses);
    EXPECT_GT(write_pass_accesses, 8u * 8192);
    EXPECT_EQ(write_pass_accesses_masked, write_pass_accesses);
    EXPECT_EQ(pc.bus.interrupts_enabled(), caller_enabled);
  }
}

}  // namespace
}  // namespace ksparide
