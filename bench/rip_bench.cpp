// Imaging a disc through the driver: the virtual throughput of one 64 KiB
// READ(10) in each transfer mode against what that mode's block reads can
// carry on the wire, the host time an imaged MiB costs, and the peak memory of
// a whole 650 MB disc read into a file.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_machines.h"
#include "sim/machine/boot.h"
#include "sim/machine/rip.h"

namespace {

namespace fs = std::filesystem;
using bench::kKiB;
using bench::kMiB;
using bench::kModes;
using bench::label;
using bench::ModeCase;

constexpr std::uint32_t kBlockBytes = 2048;
constexpr std::uint16_t kBlocksPerRead = 32;  // 64 KiB
// 32 × 2048 = 65,536 bytes per READ(10).
constexpr std::uint32_t kReadBytes = kBlocksPerRead * kBlockBytes;
// 650 × 1024 × 1024 = 681,574,400 bytes.
constexpr std::uint64_t kFullDiscBytes = 650ULL * 1024 * 1024;

fs::path sparse_disc(std::uint64_t bytes) { return bench::sparse_image(bytes, ".iso"); }

struct BootedMachine {
  std::unique_ptr<sim::Machine> machine;
  sim::BootReport report;
};

// Boots the mode's machine with a disc; an error text when the drive was not
// found or the driver settled on another mode.
std::string boot(const ModeCase& mode, const fs::path& disc, BootedMachine& booted) {
  sim::MachineConfig config = *sim::builtin_machine(mode.chip);
  config.drive->medium = {sim::CdMediumConfig::Kind::iso, disc};
  if (mode.settings) config.settings = mode.settings;
  booted.machine = std::make_unique<sim::Machine>(config);
  booted.report = sim::boot_driver(*booted.machine);
  // An empty string means success; capacity is read only after the boot check passes.
  if (std::string error = bench::check_boot(booted.report, mode); !error.empty()) return error;
  std::string error;
  // Waits until the drive reports ready before any timed read.
  if (!sim::read_capacity_when_ready(*booted.machine, {}, error)) return error;
  return {};
}

void Read64KiB(benchmark::State& state, ModeCase mode) {
  BootedMachine booted;
  if (const std::string error = boot(mode, sparse_disc(64 * kMiB), booted); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  sim::Machine& machine = *booted.machine;
  sim::Nanoseconds virtual_total = 0;
  std::uint32_t lba = 0;
  for (auto _ : state) {
    sim::Request request = sim::read10_request(lba, kBlocksPerRead, kBlockBytes);
    const sim::Nanoseconds before = machine.clock.now();
    const sim::Result result = machine.port_layer.execute(request);
    // Only virtual time inside execute is summed; host time is left to the framework.
    virtual_total += machine.clock.now() - before;
    if (!sim::succeeded(result)) {
      state.SkipWithError(sim::describe_result(result).c_str());
      return;
    }
    // 32 × 1024 blocks of 2048 bytes is the 64 MiB disc. 32768 divides by 32, so the last read
    // covers blocks 32736 to 32767 and the next wraps to 0.
    lba = (lba + kBlocksPerRead) % (32 * 1024);  // sequential, as a rip reads
  }
  const double seconds = static_cast<double>(virtual_total) / sim::kSecond;
  // For example, 100 reads in 2 virtual seconds give 100 × 65536 / 1024 / 2 = 3200 KiB/s.
  state.counters["virtual_KiB/s"] = static_cast<double>(state.iterations()) * kReadBytes / kKiB / seconds;
  state.counters["wire_KiB/s"] = bench::wire_limit_kib_per_second(machine, bench::Direction::read, kReadBytes);
}

void HostSecondsPerMiB(benchmark::State& state, ModeCase mode) {
  constexpr std::uint64_t kDiscBytes = 1024 * 1024;
  BootedMachine booted;
  if (const std::string error = boot(mode, sparse_disc(kDiscBytes), booted); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  double host_seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const sim::RipReport report =
        sim::image_disc(*booted.machine, [](std::span<const std::uint8_t> bytes) {
          benchmark::DoNotOptimize(bytes.data());
          return true;
        });
    host_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!report.ok) {
      state.SkipWithError(report.error.c_str());
      return;
    }
  }
  // Averaged over iterations and divided by the disc size in MiB, which is 1 here.
  state.counters["host_s/MiB"] = host_seconds / static_cast<double>(state.iterations()) / (kDiscBytes / kMiB);
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is the process's peak resident size so far.
  return static_cast<double>(usage.ru_maxrss) / kKiB;  // Linux reports KiB
}

// A full 650 MB disc read into a file: memory must stay flat, whatever the size.
void FullDiscPeakMemory(benchmark::State& state) {
  const fs::path disc = sparse_disc(kFullDiscBytes);
  const fs::path out = bench::scratch_path("out.iso");
  BootedMachine booted;
  // A single fixed case on the epp chip; with no settings, the machine's own settings stay in
  // force.
  if (const std::string error = boot({"EPP", "epp", nullptr, 18}, disc, booted); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  // Taken after boot, so the final peak shows what the rip adds over booting alone.
  const double rss_before = peak_rss_mib();
  sim::RipReport report;
  for (auto _ : state) {
    report = sim::rip_to_file(*booted.machine, out);
    // The failed report is kept so its error text reaches SkipWithError.
    if (!report.ok) break;
  }
  if (!report.ok) {
    state.SkipWithError(report.error.c_str());
    return;
  }
  state.counters["image_MiB"] = static_cast<double>(report.bytes()) / kMiB;
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.counters["peak_rss_before_MiB"] = rss_before;
  state.counters["virtual_KiB/s"] =
      static_cast<double>(report.bytes()) / kKiB / (static_cast<double>(report.virtual_time) / sim::kSecond);
  state.counters["host_s"] = report.host_seconds;
}

// Runs during static initialisation. Read64KiB lets the framework pick its iteration count,
// HostSecondsPerMiB runs twice, and the 650 MB rip runs once.
const bool kRegistered = [] {
  for (const ModeCase& mode : kModes) {
    benchmark::RegisterBenchmark(("Read64KiB/" + label(mode)).c_str(), Read64KiB, mode)->Unit(benchmark::kMillisecond);
  }
  for (const ModeCase& mode : kModes) {
    benchmark::RegisterBenchmark(("HostSecondsPerMiB/" + label(mode)).c_str(), HostSecondsPerMiB, mode)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
  }
  benchmark::RegisterBenchmark("FullDiscPeakMemory/650MB", FullDiscPeakMemory)
      ->Unit(benchmark::kSecond)
      ->Iterations(1);
  return true;
}();

}  // namespace
