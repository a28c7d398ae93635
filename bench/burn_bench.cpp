// Recording through the driver: the virtual throughput of one 64 KiB
// WRITE(10) in each transfer mode against what that mode's block writes carry
// on the wire, the host time a burned MiB costs, and the write speed the
// throughput measurement (control sub-function 77h) suggests against the
// highest speed that records without a buffer underrun.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_machines.h"
#include "sim/machine/boot.h"
#include "sim/machine/disc_tools.h"

namespace {

namespace fs = std::filesystem;
using bench::kKiB;
using bench::kMiB;
using bench::kModes;
using bench::label;
using bench::ModeCase;

constexpr std::uint32_t kBlockBytes = 2048;
// 32 blocks of 2048 bytes are 65536 bytes per write.
constexpr std::uint16_t kBlocksPerWrite = 32;  // 64 KiB
constexpr std::uint32_t kWriteBytes = kBlocksPerWrite * kBlockBytes;
// Writes that fit the recorder's 2 MiB buffer: the laser has not started, so
// only the driver and the wire set the pace.
constexpr int kWritesWithinBuffer = 24;
constexpr unsigned kFastestSpeed = 8;

// Scratch images here always use the ".iso" extension.
fs::path sparse_image(std::uint64_t bytes) { return bench::sparse_image(bytes, ".iso"); }

struct Recorder {
  std::unique_ptr<sim::Machine> machine;
  fs::path disc;
  // The machine is destroyed before its disc image and that image's state file are removed.
  ~Recorder() {
    machine.reset();
    std::error_code ignored;
    fs::remove(disc, ignored);
    fs::remove(sim::BlankDiscImage::state_file_for(disc), ignored);
  }
};

std::string boot(const ModeCase& mode, Recorder& recorder) {
  // The counter gives each boot its own disc file. The machine is a CD-R with a blank medium, and
  // a settings string overrides the driver's choice.
  static unsigned count = 0;
  recorder.disc = bench::scratch_path("disc-" + std::to_string(++count) + ".img");
  sim::MachineConfig config = *sim::builtin_machine(mode.chip);
  config.drive->kind = sim::DriveKind::cdr;
  config.drive->medium = {sim::CdMediumConfig::Kind::blank, recorder.disc};
  if (mode.settings) config.settings = mode.settings;
  recorder.machine = std::make_unique<sim::Machine>(config);
  const sim::BootReport report = sim::boot_driver(*recorder.machine);
  if (std::string error = bench::check_boot(report, mode); !error.empty()) return error;
  std::string error;
  // A blank disc may report "no table", which counts as ready; any other TOC error is returned.
  if (!sim::read_toc(*recorder.machine, error) && error.find("no table") == std::string::npos) return error;
  return {};
}

void Write64KiB(benchmark::State& state, ModeCase mode) {
  Recorder recorder;
  if (const std::string error = boot(mode, recorder); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  sim::Machine& machine = *recorder.machine;
  sim::Nanoseconds virtual_total = 0;
  std::uint32_t lba = 0;
  for (auto _ : state) {
    // WRITE(10) (0x2A) with only the low 16 bits of the LBA in bytes 4 and 5, and 32 blocks in
    // byte 8. Each iteration writes the next 32 blocks.
    sim::Request request = sim::Request::scsi({0x2A, 0, 0, 0, static_cast<std::uint8_t>(lba >> 8),
                                               static_cast<std::uint8_t>(lba), 0, 0, kBlocksPerWrite, 0});
    request.data.assign(kWriteBytes, 0);
    request.flags = SRB_FLAGS_DATA_OUT;
    request.timeout_seconds = 60;
    const sim::Nanoseconds before = machine.clock.now();
    const sim::Result result = machine.port_layer.execute(request);
    // Only virtual time inside execute is summed.
    virtual_total += machine.clock.now() - before;
    if (!sim::succeeded(result)) {
      state.SkipWithError(sim::describe_result(result).c_str());
      return;
    }
    lba += kBlocksPerWrite;
  }
  const double seconds = static_cast<double>(virtual_total) / sim::kSecond;
  // For example, 24 writes of 65536 bytes are 1536 KiB; over 0.5 virtual seconds that gives 3072
  // KiB/s.
  state.counters["virtual_KiB/s"] = static_cast<double>(state.iterations()) * kWriteBytes / kKiB / seconds;
  // Measured after the writes, on the same machine, at the timing it settled on.
  state.counters["wire_KiB/s"] = bench::wire_limit_kib_per_second(machine, bench::Direction::write, kWriteBytes);
}

void HostSecondsPerBurnedMiB(benchmark::State& state, ModeCase mode) {
  // Every iteration boots a fresh recorder; the speed comes from the throughput rule, or 1 when it
  // gives none.
  constexpr std::uint64_t kImageBytes = 4 * 1024 * 1024;
  const fs::path image = sparse_image(kImageBytes);
  double host_seconds = 0;
  for (auto _ : state) {
    Recorder recorder;
    if (const std::string error = boot(mode, recorder); !error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    sim::BurnOptions options;
    options.speed = sim::speed_from_throughput(*recorder.machine).value_or(1);
    const auto start = std::chrono::steady_clock::now();
    const sim::BurnReport report = sim::burn_image(*recorder.machine, image, options);
    host_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!report.ok) {
      state.SkipWithError(report.error.c_str());
      return;
    }
  }
  // Host time per iteration divided by 4 MiB.
  state.counters["host_s/MiB"] = host_seconds / static_cast<double>(state.iterations()) / (kImageBytes / kMiB);
}

// The 77h rule's speed against the fastest speed (up to the recorder's 8x)
// at which an 8 MiB image records without an underrun.
void PredictedAgainstHighestSafeSpeed(benchmark::State& state, ModeCase mode) {
  constexpr std::uint64_t kImageBytes = 8 * 1024 * 1024;
  const fs::path image = sparse_image(kImageBytes);
  unsigned predicted = 0;
  unsigned highest = 0;
  std::uint32_t write_kib = 0;
  for (auto _ : state) {
    // Tries 8x down to 1x and stops at the first speed that records. An underrun moves on to the
    // next lower speed, and any other failure skips the case. If every speed underruns, highest
    // stays 0.
    for (unsigned speed = kFastestSpeed; speed >= 1 && highest == 0; --speed) {
      Recorder recorder;
      if (const std::string error = boot(mode, recorder); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
      }
      // Taken from each boot tried, so the reported value comes from the last one.
      predicted = sim::speed_from_throughput(*recorder.machine, &write_kib).value_or(0);
      sim::BurnOptions options;
      options.speed = speed;
      const sim::BurnReport report = sim::burn_image(*recorder.machine, image, options);
      if (report.ok) highest = speed;
      if (!report.ok && !report.underrun) {
        state.SkipWithError(report.error.c_str());
        return;
      }
    }
  }
  state.counters["77h_write_KiB/s"] = write_kib;
  state.counters["predicted_x"] = predicted;
  state.counters["highest_safe_x"] = highest;
}

const bool kRegistered = [] {
  // Registered during static initialization: one benchmark of each kind per mode, named for
  // example "Write64KiB/SPP/spp". The Write64KiB count of 24 keeps all writes within the
  // recorder's buffer.
  for (const ModeCase& mode : kModes) {
    benchmark::RegisterBenchmark(("Write64KiB/" + label(mode)).c_str(), Write64KiB, mode)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kWritesWithinBuffer);
  }
  for (const ModeCase& mode : kModes) {
    benchmark::RegisterBenchmark(("HostSecondsPerBurnedMiB/" + label(mode)).c_str(), HostSecondsPerBurnedMiB, mode)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  for (const ModeCase& mode : kModes) {
    benchmark::RegisterBenchmark(("PredictedAgainstHighestSafeSpeed/" + label(mode)).c_str(),
                                 PredictedAgainstHighestSafeSpeed, mode)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  return true;
}();

}  // namespace
