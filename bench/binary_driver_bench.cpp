// The shipped ksparide.mpd on the emulated CPU against the natively compiled
// driver: port accesses per host second during discovery, and host seconds
// per imaged MiB of the sample disc.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <span>

#include "sim/machine/boot.h"
#include "sim/machine/rip.h"
#include "sim/machine/sample_disc.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// Uses the built-in "default" machine with the cached sample disc as an ISO medium. A binary
// machine runs ksparide.mpd on the emulated CPU instead of the native driver.
std::unique_ptr<sim::Machine> machine_for(bool binary) {
  sim::MachineConfig config = *sim::builtin_machine("default");
  config.drive->medium = {sim::CdMediumConfig::Kind::iso, sim::cached_sample_disc()};
  auto machine = std::make_unique<sim::Machine>(config);
  if (binary) machine->use_binary_driver(KS_MPD_FILE);
  return machine;
}

void BM_DiscoveryPortAccesses(benchmark::State& state) {
  const bool binary = state.range(0) != 0;
  std::uint64_t accesses = 0;
  double seconds = 0;
  // Each iteration builds a fresh machine outside the timed span. Only boot_driver is timed, and
  // bus accesses are summed over all iterations.
  for (auto _ : state) {
    auto machine = machine_for(binary);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sim::boot_driver(*machine));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    accesses += machine->bus.access_count();
  }
  state.counters["port_accesses_per_host_second"] = static_cast<double>(accesses) / seconds;
  state.SetLabel(binary ? "binary (ksparide.mpd on the emulated CPU)" : "native");
}
// Arg 0 runs the native driver and Arg 1 the binary one, with a fixed 3 iterations.
BENCHMARK(BM_DiscoveryPortAccesses)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RipHostSecondsPerMiB(benchmark::State& state) {
  const bool binary = state.range(0) != 0;
  double seconds = 0;
  std::uint64_t bytes = 0;
  std::uint64_t accesses = 0;
  for (auto _ : state) {
    auto machine = machine_for(binary);
    sim::boot_driver(*machine);
    // Counted after the boot, so only the imaging's accesses are included; the callback accepts
    // and discards every chunk.
    const std::uint64_t before = machine->bus.access_count();
    const sim::RipReport report = sim::image_disc(*machine, [](std::span<const std::uint8_t>) { return true; });
    if (!report.ok) state.SkipWithError(report.error.c_str());
    seconds += report.host_seconds;
    bytes += report.bytes();
    accesses += machine->bus.access_count() - before;
  }
  // For example, 2 iterations imaging 10 MiB each in 4 host seconds in all give 0.2.
  state.counters["host_seconds_per_MiB"] = seconds / (static_cast<double>(bytes) / kMiB);
  state.counters["port_accesses_per_host_second"] = static_cast<double>(accesses) / seconds;
  state.SetLabel(binary ? "binary (ksparide.mpd on the emulated CPU)" : "native");
}
BENCHMARK(BM_RipHostSecondsPerMiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
