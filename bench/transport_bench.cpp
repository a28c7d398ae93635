// The driver's transport on the simulated PC: how many port accesses the
// simulation runs per host second, and how the virtual time of a block read
// compares with what the mode's accesses cost on the wire.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <vector>

#include "driver/frame/adapter_state.h"
#include "driver/transport/transport.h"
#include "sim/machine/boot.h"

namespace {

constexpr std::uint16_t kBytes = 4096;
constexpr double kIsaUs = 1.0;      // one ISA I/O cycle
constexpr double kEppByteUs = 0.5;  // one EPP data cycle per byte

struct ModeCase {
  const char* name;
  sim::ChipKind chip;
  std::uint8_t mode;
  double wire_us_per_byte;  // the mode's accesses per byte times their modelled cost
};

// Nibble: two control writes and two status reads a byte; byte mode: one
// control write and one data read; EPP: one data cycle a byte (a 32-bit cycle
// moves four bytes at four times the cost).
const std::array<ModeCase, 8> kModes{{
    {"nibble_2", sim::ChipKind::spp, 2, 4 * kIsaUs},
    {"byte_6", sim::ChipKind::ps2, 6, 2 * kIsaUs},
    {"ecr_epp_10", sim::ChipKind::ecp, 10, kEppByteUs},
    {"farpoint_12", sim::ChipKind::farpoint, 12, kEppByteUs},
    {"compaq_14", sim::ChipKind::compaq, 14, kEppByteUs},
    {"ecr_epp_16", sim::ChipKind::ecp, 16, kEppByteUs},
    {"epp_18", sim::ChipKind::epp, 18, kEppByteUs},
    {"slow_epp_20", sim::ChipKind::epp, 20, kEppByteUs},
}};

// A machine with the driver's transport set up on its port, no driver load.
struct Bench {
  explicit Bench(sim::ChipKind chip) : machine([&] {
    sim::MachineConfig config = *sim::builtin_machine("default");
    config.chip = chip;
    return config;
  }()) {
    ksparide::reload_image();
    machine.attach_to_driver();
    ksparide::set_port_base(0x378);
    ksparide::set_timing(0);
  }
  sim::Machine machine;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kBytes);
};

// Port accesses per host second, recording off: nibble reads of the test
// pattern through the driver's own block routine.
void DriverPortAccessesPerSecond(benchmark::State& state) {
  Bench bench(sim::ChipKind::spp);
  ksparide::select_test_mode(2);
  const std::uint64_t before = bench.machine.bus.access_count();
  for (auto _ : state) {
    ksparide::read_data_block(kBytes / 2, ksparide::adapter.reg_data, bench.buffer.data());
    benchmark::DoNotOptimize(bench.buffer.data());
  }
  state.counters["accesses/s"] = benchmark::Counter(
      static_cast<double>(bench.machine.bus.access_count() - before), benchmark::Counter::kIsRate);
}
BENCHMARK(DriverPortAccessesPerSecond);

// Virtual microseconds per byte of a 4096-byte test-pattern read in each mode,
// against the mode's wire cost; "ratio" should be within 2 % of 1.
void VirtualCostPerByte(benchmark::State& state) {
  const ModeCase& mode = kModes[static_cast<std::size_t>(state.range(0))];
  Bench bench(mode.chip);
  ksparide::select_test_mode(mode.mode);
  double virtual_us = 0;
  unsigned errors = 0;
  for (auto _ : state) {
    const sim::Nanoseconds start = bench.machine.clock.now();
    ksparide::read_data_block(kBytes / 2, ksparide::adapter.reg_data, bench.buffer.data());
    virtual_us = static_cast<double>(bench.machine.clock.now() - start) / sim::kMicrosecond;
    errors = 0;
    for (std::size_t i = 0; i < kBytes; ++i) errors += bench.buffer[i] != static_cast<std::uint8_t>(i);
  }
  state.SetLabel(mode.name);
  state.counters["virtual_us_per_byte"] = virtual_us / kBytes;
  state.counters["wire_us_per_byte"] = mode.wire_us_per_byte;
  state.counters["ratio"] = virtual_us / kBytes / mode.wire_us_per_byte;
  state.counters["errors"] = errors;
}
BENCHMARK(VirtualCostPerByte)->DenseRange(0, kModes.size() - 1);

}  // namespace
