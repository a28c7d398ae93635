// Imaging a disc through the driver: the virtual throughput of one 64 KiB
// READ(10) in each transfer mode against what that mode's block reads can
// carry on the wire, the host time an imaged MiB costs, and the peak memory of
// a whole 650 MB disc read into a file.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/frame/adapter_state.h"
#include "driver/transport/transport.h"
#include "sim/machine/boot.h"
#include "sim/machine/rip.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kBlockBytes = 2048;
constexpr std::uint16_t kBlocksPerRead = 32;  // 64 KiB
constexpr std::uint32_t kReadBytes = kBlocksPerRead * kBlockBytes;
constexpr double kKiB = 1024.0;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr std::uint64_t kFullDiscBytes = 650ULL * 1024 * 1024;

struct ModeCase {
  const char* name;
  const char* chip;
  const char* settings;  // nullptr: the driver's own choice
  std::uint8_t mode;     // the TransferMode code the boot must settle on
};

// Machines on which the driver ends up in each transfer mode.
const ModeCase kModes[] = {
    {"SPP", "spp", nullptr, 2},       {"BIDI", "ps2", nullptr, 6},       {"EPP", "epp", nullptr, 18},
    {"EPPF", "ecp", "EPPF", 10},      {"EPP1", "farpoint", nullptr, 12}, {"EPP2", "compaq", nullptr, 14},
    {"EPP3", "ns", nullptr, 16},      {"EPP5", "epp", "EPP5", 20},
};

// Codes 0, 4 and 8 are the nibble and byte modes under another number.
std::uint8_t same_wire_as(std::uint8_t mode) {
  switch (mode) {
    case 0: case 8: return 2;
    case 4: return 6;
    default: return mode;
  }
}

// The scratch files of this run, removed when the program ends.
struct ScratchFiles {
  std::vector<fs::path> paths;
  ~ScratchFiles() {
    std::error_code ignored;
    for (const fs::path& path : paths) fs::remove(path, ignored);
  }
};
ScratchFiles scratch;

fs::path scratch_path(const std::string& name) {
  fs::path path = fs::temp_directory_path() / ("kssim-bench-" + std::to_string(::getpid()) + "-" + name);
  scratch.paths.push_back(path);
  return path;
}

// A disc of zero-filled 2048-byte sectors: a sparse host file costs no disk.
fs::path sparse_disc(std::uint64_t bytes) {
  const fs::path path = scratch_path(std::to_string(bytes) + ".iso");
  if (!fs::exists(path)) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file != nullptr) std::fclose(file);
    fs::resize_file(path, bytes);
  }
  return path;
}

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
  if (booted.report.result != 0) return "no drive: " + sim::result_meaning(booted.report.result);
  if (same_wire_as(booted.report.transfer_mode) != mode.mode) {
    return "the driver chose mode " + std::to_string(booted.report.transfer_mode) + ", not " +
           std::to_string(mode.mode);
  }
  std::string error;
  if (!sim::read_capacity_when_ready(*booted.machine, {}, error)) return error;
  return {};
}

std::string label(const ModeCase& mode) {
  char text[64];
  std::snprintf(text, sizeof text, "%s/%s", mode.name, mode.chip);
  return text;
}

// What the mode's block read alone carries: 64 KiB from the data register
// with nothing else on the wire, in virtual time, at the timing the driver
// settled on. The block routines count bytes in 16 bits, so two halves.
double wire_limit_kib_per_second(sim::Machine& machine) {
  constexpr std::uint16_t kHalfWords = kReadBytes / 4;
  static std::vector<std::uint8_t> buffer(kReadBytes);
  const sim::Nanoseconds before = machine.clock.now();
  ksparide::read_data_block(kHalfWords, ksparide::adapter.reg_data, buffer.data());
  ksparide::read_data_block(kHalfWords, ksparide::adapter.reg_data, buffer.data() + kReadBytes / 2);
  const double seconds = static_cast<double>(machine.clock.now() - before) / sim::kSecond;
  return kReadBytes / kKiB / seconds;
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
    virtual_total += machine.clock.now() - before;
    if (!sim::succeeded(result)) {
      state.SkipWithError(sim::describe_result(result).c_str());
      return;
    }
    lba = (lba + kBlocksPerRead) % (32 * 1024);  // sequential, as a rip reads
  }
  const double seconds = static_cast<double>(virtual_total) / sim::kSecond;
  state.counters["virtual_KiB/s"] = static_cast<double>(state.iterations()) * kReadBytes / kKiB / seconds;
  state.counters["wire_KiB/s"] = wire_limit_kib_per_second(machine);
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
  state.counters["host_s/MiB"] = host_seconds / static_cast<double>(state.iterations()) / (kDiscBytes / kMiB);
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / kKiB;  // Linux reports KiB
}

// A full 650 MB disc read into a file: memory must stay flat, whatever the size.
void FullDiscPeakMemory(benchmark::State& state) {
  const fs::path disc = sparse_disc(kFullDiscBytes);
  const fs::path out = scratch_path("out.iso");
  BootedMachine booted;
  if (const std::string error = boot({"EPP", "epp", nullptr, 18}, disc, booted); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const double rss_before = peak_rss_mib();
  sim::RipReport report;
  for (auto _ : state) {
    report = sim::rip_to_file(*booted.machine, out);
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
