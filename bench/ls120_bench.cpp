// The LS-120 drive through the driver: the virtual throughput of 64 KiB
// READ(10) and WRITE(10) requests in each transfer mode against what the
// mode's block transfers carry on the wire, the same with a medium that never
// holds the host up (what is left is the driver's own overhead: polls, the
// packet, the timer steps), and the host time a MiB costs.
//
// The staging copy through transfer_buffer is host memory work: it costs no
// virtual time, so the whole gap between the wire and the request is the
// drive's (ideal-medium run) plus the protocol's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_machines.h"
#include "sim/drives/ls120_drive.h"
#include "sim/machine/boot.h"
#include "sim/machine/rip.h"

namespace {

namespace fs = std::filesystem;
using bench::Direction;
using bench::kKiB;
using bench::kMiB;
using bench::kModes;
using bench::label;
using bench::ModeCase;

constexpr std::uint32_t kBlockBytes = 512;
constexpr std::uint16_t kBlocksPerRequest = 128;  // 64 KiB
constexpr std::uint32_t kRequestBytes = kBlocksPerRequest * kBlockBytes;
struct Disk {
  fs::path path = bench::sparse_image(sim::ls120_media::disk_120m.bytes(), ".img");
};

struct Booted {
  std::unique_ptr<sim::Machine> machine;
  std::string error;
};

Booted boot(const ModeCase& mode, const Disk& disk) {
  Booted booted;
  sim::MachineConfig config = *sim::builtin_machine(mode.chip);
  config.drive->kind = sim::DriveKind::ls120;
  config.drive->disk = disk.path;
  if (mode.settings) config.settings = mode.settings;
  booted.machine = std::make_unique<sim::Machine>(config);
  const sim::BootReport report = sim::boot_driver(*booted.machine);
  booted.error = bench::check_boot(report, mode);
  if (booted.error.empty()) sim::read_capacity_when_ready(*booted.machine, {}, booted.error);
  return booted;
}

sim::Request request_for(Direction direction, std::uint32_t lba) {
  if (direction == Direction::read) return sim::read10_request(lba, kBlocksPerRequest, kBlockBytes);
  sim::Request request;
  request.cdb = {0x2A, 0, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
                 static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0, 0, kBlocksPerRequest, 0};
  request.data.assign(kRequestBytes, 0x5A);
  request.flags = SRB_FLAGS_DATA_OUT;
  return request;
}

// Sequential requests, as a copy of the disk would make them; virtual KiB/s.
double sequential_kib_per_second(sim::Machine& machine, Direction direction, unsigned requests, std::string& error) {
  sim::Nanoseconds total = 0;
  for (unsigned i = 0; i < requests; ++i) {
    const sim::Nanoseconds before = machine.clock.now();
    const sim::Result result = machine.port_layer.execute(request_for(direction, i * kBlocksPerRequest));
    total += machine.clock.now() - before;
    if (!sim::succeeded(result)) {
      error = sim::describe_result(result);
      return 0;
    }
  }
  return requests * kRequestBytes / kKiB / (static_cast<double>(total) / sim::kSecond);
}

void Transfer64KiB(benchmark::State& state, ModeCase mode, Direction direction) {
  const Disk disk;
  Booted booted = boot(mode, disk);
  if (!booted.error.empty()) {
    state.SkipWithError(booted.error.c_str());
    return;
  }
  sim::Machine& machine = *booted.machine;
  auto& drive = static_cast<sim::Ls120Drive&>(*machine.drive());
  std::string error;
  double real = 0;
  double host_seconds = 0;
  constexpr unsigned kRequests = 16;  // 1 MiB
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    real = sequential_kib_per_second(machine, direction, kRequests, error);
    host_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!error.empty()) break;
  }
  drive.set_ideal_medium(true);
  const double ideal = error.empty() ? sequential_kib_per_second(machine, direction, kRequests, error) : 0;
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const double medium = static_cast<double>(sim::ls120_media::disk_120m.bytes_per_second()) / kKiB;
  state.counters["virtual_KiB/s"] = real;
  state.counters["ideal_medium_KiB/s"] = ideal;
  state.counters["wire_KiB/s"] = bench::wire_limit_kib_per_second(machine, direction, kRequestBytes);
  state.counters["medium_KiB/s"] = medium;
  state.counters["host_s/MiB"] = host_seconds / static_cast<double>(state.iterations()) / (kRequests * kRequestBytes / kMiB);
}

const bool kRegistered = [] {
  for (const ModeCase& mode : kModes) {
    const std::string name = label(mode);
    benchmark::RegisterBenchmark(("Ls120Read64KiB/" + name).c_str(), Transfer64KiB, mode, Direction::read)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(("Ls120Write64KiB/" + name).c_str(), Transfer64KiB, mode, Direction::write)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  return true;
}();

}  // namespace
