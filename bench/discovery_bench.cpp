// Discovery as at a Windows 95 start: host time and virtual time of a whole
// HwFindAdapter on the default machine, and the throughput the control
// command's measurement reports on each chip kind against its wire limit.
#include <benchmark/benchmark.h>

#include <array>

#include "sim/machine/boot.h"

namespace {

constexpr double kUsPerSecond = 1e6;
constexpr double kKiB = 1024.0;

void FullDiscoveryDefaultMachine(benchmark::State& state) {
  const sim::MachineConfig config = *sim::builtin_machine("default");
  double virtual_ms = 0;
  std::uint32_t result = 0;
  for (auto _ : state) {
    sim::Machine machine(config);
    const sim::BootReport report = sim::boot_driver(machine);
    virtual_ms = static_cast<double>(report.virtual_time) / sim::kMillisecond;
    result = report.result;
  }
  state.counters["virtual_ms"] = virtual_ms;
  state.counters["result"] = result;
}
BENCHMARK(FullDiscoveryDefaultMachine)->Unit(benchmark::kMillisecond);

struct SpeedCase {
  sim::ChipKind chip;
  double wire_read_us_per_byte;  // the chosen mode's accesses per byte times their cost
};

// Each kind settles on its own mode: SPP nibble (4 ISA cycles a byte), PS/2
// byte mode (2), every EPP mode one 0.5 us data cycle a byte.
const std::array<SpeedCase, 8> kKinds{{
    {sim::ChipKind::spp, 4.0},
    {sim::ChipKind::ps2, 2.0},
    {sim::ChipKind::epp, 0.5},
    {sim::ChipKind::ecp, 0.5},
    {sim::ChipKind::smc, 0.5},
    {sim::ChipKind::ns, 0.5},
    {sim::ChipKind::farpoint, 0.5},
    {sim::ChipKind::compaq, 0.5},
}};

std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void MeasuredSpeedAgainstWireLimit(benchmark::State& state) {
  const SpeedCase& kind = kKinds[static_cast<std::size_t>(state.range(0))];
  sim::MachineConfig config = *sim::builtin_machine(sim::to_string(kind.chip));
  sim::Machine machine(config);
  const sim::BootReport report = sim::boot_driver(machine);
  std::uint32_t read_kib = 0;
  std::uint32_t write_kib = 0;
  for (auto _ : state) {
    const std::vector<std::uint8_t> answer = sim::control_command(machine, 0x77, 8);
    if (answer.size() == 8) {
      read_kib = le32(answer, 0);
      write_kib = le32(answer, 4);
    }
  }
  state.SetLabel(std::string(sim::to_string(kind.chip)) + " mode " + std::to_string(report.transfer_mode));
  state.counters["read_KiB_s"] = read_kib;
  state.counters["write_KiB_s"] = write_kib;
  state.counters["wire_read_KiB_s"] = kUsPerSecond / (kind.wire_read_us_per_byte * kKiB);
}
BENCHMARK(MeasuredSpeedAgainstWireLimit)->DenseRange(0, kKinds.size() - 1)->Iterations(1);

}  // namespace
