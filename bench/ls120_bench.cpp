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

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/frame/adapter_state.h"
#include "driver/transport/transport.h"
#include "sim/drives/ls120_drive.h"
#include "sim/machine/boot.h"
#include "sim/machine/rip.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kBlockBytes = 512;
constexpr std::uint16_t kBlocksPerRequest = 128;  // 64 KiB
constexpr std::uint32_t kRequestBytes = kBlocksPerRequest * kBlockBytes;
constexpr double kKiB = 1024.0;
constexpr double kMiB = 1024.0 * 1024.0;

struct ModeCase {
  const char* name;
  const char* chip;
  const char* settings;  // nullptr: the driver's own choice
  std::uint8_t mode;
};

const ModeCase kModes[] = {
    {"SPP", "spp", nullptr, 2},       {"BIDI", "ps2", nullptr, 6},       {"EPP", "epp", nullptr, 18},
    {"EPPF", "smc", nullptr, 10},     {"EPP1", "farpoint", nullptr, 12}, {"EPP2", "compaq", nullptr, 14},
    {"EPP3", "ns", nullptr, 16},      {"EPP5", "epp", "EPP5", 20},
};

enum class Direction { read, write };

struct Disk {
  fs::path path = fs::temp_directory_path() / ("kssim-ls120-bench-" + std::to_string(::getpid()) + ".img");
  Disk() {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file != nullptr) std::fclose(file);
    fs::resize_file(path, sim::ls120_media::disk_120m.bytes());
  }
  ~Disk() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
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
  if (report.result != 0) {
    booted.error = "no drive: " + sim::result_meaning(report.result);
  } else if (report.transfer_mode != mode.mode) {
    booted.error = "the driver chose mode " + std::to_string(report.transfer_mode);
  } else if (std::string error; !sim::read_capacity_when_ready(*booted.machine, {}, error)) {
    booted.error = error;
  }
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

// What the mode's block transfers alone carry: 64 KiB through the data
// register with nothing else on the wire, in virtual time.
double wire_kib_per_second(sim::Machine& machine, Direction direction) {
  constexpr std::uint16_t kHalfWords = kRequestBytes / 4;
  static std::vector<std::uint8_t> buffer(kRequestBytes);
  const sim::Nanoseconds before = machine.clock.now();
  for (int half = 0; half < 2; ++half) {
    std::uint8_t* at = buffer.data() + half * (kRequestBytes / 2);
    if (direction == Direction::read) {
      ksparide::read_data_block(kHalfWords, ksparide::adapter.reg_data, at);
    } else {
      ksparide::write_data_block(kHalfWords, ksparide::adapter.reg_data, at);
    }
  }
  return kRequestBytes / kKiB / (static_cast<double>(machine.clock.now() - before) / sim::kSecond);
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
  state.counters["wire_KiB/s"] = wire_kib_per_second(machine, direction);
  state.counters["medium_KiB/s"] = medium;
  state.counters["host_s/MiB"] = host_seconds / static_cast<double>(state.iterations()) / (kRequests * kRequestBytes / kMiB);
}

const bool kRegistered = [] {
  for (const ModeCase& mode : kModes) {
    const std::string name = std::string(mode.name) + "/" + mode.chip;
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
