// Request blocks from a hostile caller into the driver on a simulated PC,
// with the port layer's verifier on: random command blocks, lengths,
// directions and buffers, bus resets, drive faults and stray timer calls
// between requests. Any breach of the calling contract, any request left
// pending and any sanitizer report ends the run.
//
// The driver is booted once per process (and again every few thousand
// inputs, on another machine kind) and keeps its state from one input to the
// next, as a driver does between requests.
//
// At exit it prints how many requests ran and how fast; with
// KS_FUZZ_MAX_REQUESTS=N in the environment it stops after N requests.
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "sim/machine/boot.h"
#include "sim/machine/machine.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_requests.h"

namespace {

namespace fs = std::filesystem;
using ksfuzz::FuzzInput;

constexpr unsigned kInputsPerBoot = 4096;
constexpr unsigned kOpsPerInput = 6;
constexpr std::uint32_t kIsoSectors = 400;
constexpr std::uint32_t kLs120Bytes = 1474560;

// Operation codes the drives know, so that most requests get past the
// dispatcher's first look; the rest of the command block stays random.
constexpr std::array<std::uint8_t, 44> kKnownOpcodes{
    0x00, 0x01, 0x03, 0x04, 0x12, 0x15, 0x1A, 0x1B, 0x1D, 0x1E, 0x23, 0x25, 0x28, 0x2A, 0x2B,
    0x2E, 0x2F, 0x35, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x4A, 0x4B, 0x4E, 0x51, 0x52,
    0x53, 0x54, 0x55, 0x5A, 0x5B, 0x5C, 0x5D, 0x77, 0xA8, 0xAA, 0xB9, 0xBB, 0xBE, 0xBF};
constexpr char kSignature[] = "KESTRAL";

struct Counters {
  std::uint64_t requests = 0;
  std::uint64_t limit = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  ~Counters() { report(); }
  void report() const {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "fuzz_requests: %llu requests in %.1f s host, %.0f requests/s, 0 verifier breaches\n",
                 static_cast<unsigned long long>(requests), seconds, seconds > 0 ? requests / seconds : 0.0);
  }
};

Counters& counters() {
  static Counters c = [] {
    Counters made;
    if (const char* limit = std::getenv("KS_FUZZ_MAX_REQUESTS")) made.limit = std::strtoull(limit, nullptr, 10);
    return made;
  }();
  return c;
}

// Scratch images for the drives, one folder per process.
struct Scratch {
  fs::path dir;
  Scratch() {
    dir = fs::temp_directory_path() / ("ks-fuzz-requests-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream iso(dir / "disc.iso", std::ios::binary);
    for (std::uint32_t i = 0; i < kIsoSectors * 2048; ++i) iso.put(static_cast<char>(i ^ (i >> 11)));
    std::ofstream ls120(dir / "disk.img", std::ios::binary);
    for (std::uint32_t i = 0; i < kLs120Bytes; ++i) ls120.put(static_cast<char>(i * 13));
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

const Scratch& scratch() {
  static Scratch s;
  return s;
}

// The machines the driver is booted on in turn: every read path with a fast
// enough link, and each drive kind.
sim::MachineConfig machine_config(unsigned which) {
  sim::MachineConfig config;
  sim::DriveConfig drive;
  switch (which % 6) {
    case 0: config.chip = sim::ChipKind::ecp; break;
    case 1: config.chip = sim::ChipKind::epp; drive.kind = sim::DriveKind::cdr; break;
    case 2: config.chip = sim::ChipKind::ecp; drive.kind = sim::DriveKind::ls120; break;
    case 3: config.chip = sim::ChipKind::ns; break;
    case 4: config.chip = sim::ChipKind::farpoint; break;
    case 5: config.chip = sim::ChipKind::ps2; config.settings = "SFS"; drive.jumper = sim::Jumper::slave; break;
  }
  if (drive.kind == sim::DriveKind::ls120) {
    drive.disk = scratch().dir / "disk.img";
  } else if (drive.kind == sim::DriveKind::cdr) {
    drive.medium = {sim::CdMediumConfig::Kind::blank, scratch().dir / "blank.img", 4000};
  } else {
    drive.medium = {sim::CdMediumConfig::Kind::iso, scratch().dir / "disc.iso"};
  }
  config.drive = drive;
  return config;
}

struct Rig {
  std::unique_ptr<sim::Machine> machine;
  unsigned boots = 0;
  unsigned inputs = 0;
};

sim::Machine& booted_machine() {
  static Rig rig;
  if (!rig.machine || rig.inputs++ >= kInputsPerBoot) {
    rig.machine.reset();
    rig.machine = std::make_unique<sim::Machine>(machine_config(rig.boots++));
    sim::boot_driver(*rig.machine);
    rig.inputs = 0;
  }
  return *rig.machine;
}

void check(sim::Machine& machine, const char* after) {
  const auto& breaches = machine.port_layer.breaches();
  if (breaches.empty()) return;
  std::fprintf(stderr, "verifier breach after %s:\n", after);
  for (const std::string& line : breaches) std::fprintf(stderr, "  %s\n", line.c_str());
  std::abort();
}

sim::Request random_request(FuzzInput& in) {
  sim::Request request;
  if (in.below(16) == 0) request.function = in.byte();
  if (in.below(16) == 0) {
    request.target_id = static_cast<UCHAR>(in.below(8));
    request.lun = static_cast<UCHAR>(in.below(8));
  }
  static constexpr std::array<std::size_t, 5> kCdbLengths{6, 10, 12, 16, 0};
  std::size_t cdb_length = kCdbLengths[in.below(kCdbLengths.size())];
  if (cdb_length == 0) cdb_length = in.below(17);
  request.cdb = in.bytes(cdb_length);
  if (!request.cdb.empty() && in.below(2) == 0) request.cdb[0] = kKnownOpcodes[in.below(kKnownOpcodes.size())];
  if (request.cdb.size() >= 8 && in.below(8) == 0) {
    request.cdb[0] = 0x77;
    std::copy(kSignature, kSignature + 7, request.cdb.begin() + 1);
  }
  static constexpr std::array<ULONG, 4> kDirections{0, SRB_FLAGS_DATA_IN, SRB_FLAGS_DATA_OUT,
                                                     SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT};
  request.flags = kDirections[in.below(kDirections.size())];
  std::size_t length = 0;
  switch (in.below(4)) {
    case 0: break;
    case 1: length = in.below(256); break;
    case 2: length = in.below(4097); break;
    case 3: length = in.word() % 20000; break;
  }
  request.data = in.bytes(std::min<std::size_t>(length, 64));
  request.data.resize(length);
  // Long enough for any transfer on a healthy drive; a hung request then
  // costs the port layer's bus reset after 2 s of virtual time, not 10.
  request.timeout_seconds = 2;
  return request;
}

void run_request(sim::Machine& machine, FuzzInput& in) {
  const sim::Request request = random_request(in);
  const sim::Result result = machine.port_layer.execute(request);
  // A silent drive makes every request wait out its time-out and the bus
  // reset after it: it lasts one request, so the inputs stay fast.
  if (machine.drive()) machine.drive()->faults().silent = false;
  if (result.srb_status == SRB_STATUS_PENDING || result.data.size() != request.data.size()) {
    std::fprintf(stderr, "request ended pending or with a resized buffer\n");
    std::abort();
  }
  Counters& c = counters();
  ++c.requests;
  if (c.limit != 0 && c.requests >= c.limit) std::exit(0);
}

void set_fault(sim::Machine& machine, FuzzInput& in) {
  sim::AtapiDevice* drive = machine.drive();
  if (!drive) return;
  sim::FaultPlan& faults = drive->faults();
  switch (in.below(4)) {
    case 0:
      faults.busy_after_packet = (1 + in.below(10)) * 50 * sim::kMillisecond;
      faults.busy_packets = 1 + in.below(3);
      break;
    case 1:
      faults.error = sim::Sense{static_cast<std::uint8_t>(in.below(16)), in.byte(), in.byte()};
      if (in.below(2) == 0) faults.error_opcode = kKnownOpcodes[in.below(kKnownOpcodes.size())];
      faults.error_packets = 1 + in.below(3);
      break;
    case 2: faults.silent = !faults.silent; break;
    case 3: faults.answer_from_packet = 1 + in.below(4); break;
  }
}

}  // namespace

std::uint64_t ksfuzz::requests_run() { return counters().requests; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sim::Machine& machine = booted_machine();
  FuzzInput in(data, size);
  for (unsigned op = 0; op < kOpsPerInput && !in.empty(); ++op) {
    switch (in.below(16)) {
      case 12: machine.port_layer.reset_bus(); break;
      case 13: set_fault(machine, in); break;
      case 14: {
        // Timer calls the port layer may still deliver after a request ended.
        for (unsigned n = in.below(4); n > 0; --n) machine.port_layer.fire_timer();
        break;
      }
      default: run_request(machine, in); break;
    }
    check(machine, "an operation");
  }
  // Faults last one input; the drive starts the next one healthy.
  if (machine.drive()) machine.drive()->faults() = {};
  check(machine, "clearing the faults");
  return 0;
}
