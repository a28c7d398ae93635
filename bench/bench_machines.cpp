/*
 * Holds the helpers the throughput benchmarks share: scratch paths that are collected in a static
 * registry and deleted when the program exits, sparse zero-filled disc images, a boot check that
 * accepts mode codes with the same wire behaviour, and the raw block-transfer rate measured on the
 * virtual clock.
 */
#include "bench/bench_machines.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "driver/frame/adapter_state.h"
#include "driver/transport/transport.h"

namespace bench {

namespace fs = std::filesystem;

namespace {

struct ScratchFiles {
  std::vector<fs::path> paths;
  // Runs at program exit and removes each registered path; the error_code overload keeps
  // already-missing files from throwing.
  ~ScratchFiles() {
    std::error_code ignored;
    for (const fs::path& path : paths) fs::remove(path, ignored);
  }
};
ScratchFiles scratch;

std::uint8_t same_wire_as(std::uint8_t mode) {
  // Maps 0 and 8 to 2 and 4 to 6, so a boot that reports 8 passes the SPP case, whose mode is 2.
  switch (mode) {
    case 0: case 8: return 2;
    case 4: return 6;
    default: return mode;
  }
}

}  // namespace

std::string label(const ModeCase& mode) { return std::string(mode.name) + "/" + mode.chip; }

fs::path scratch_path(const std::string& name) {
  // The pid keeps concurrent runs apart. Every call registers the path, even a repeated one;
  // removing a duplicate again is harmless.
  fs::path path = fs::temp_directory_path() / ("kssim-bench-" + std::to_string(::getpid()) + "-" + name);
  scratch.paths.push_back(path);
  return path;
}

fs::path sparse_image(std::uint64_t bytes, const std::string& extension) {
  const fs::path path = scratch_path(std::to_string(bytes) + extension);
  // An existing image is reused. Otherwise fopen creates an empty file and resize_file extends it
  // to the given size.
  if (!fs::exists(path)) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file != nullptr) std::fclose(file);
    fs::resize_file(path, bytes);
  }
  return path;
}

std::string check_boot(const sim::BootReport& report, const ModeCase& mode) {
  if (report.result != 0) return "no drive: " + sim::result_meaning(report.result);
  if (same_wire_as(report.transfer_mode) != mode.mode) {
    return "the driver chose mode " + std::to_string(report.transfer_mode) + ", not " + std::to_string(mode.mode);
  }
  return {};
}

double wire_limit_kib_per_second(sim::Machine& machine, Direction direction, std::uint32_t bytes) {
  // The static buffer is reused across calls. Each half is one block call because the word count
  // is 16-bit: 65536 bytes give halves of 32768 bytes, which is 16384 words.
  static std::vector<std::uint8_t> buffer;
  buffer.resize(bytes);
  const std::uint32_t half = bytes / 2;
  const auto words = static_cast<std::uint16_t>(half / 2);
  const sim::Nanoseconds before = machine.clock.now();
  for (std::uint32_t offset = 0; offset < bytes; offset += half) {
    if (direction == Direction::read) {
      ksparide::read_data_block(words, ksparide::adapter.reg_data, buffer.data() + offset);
    } else {
      ksparide::write_data_block(words, ksparide::adapter.reg_data, buffer.data() + offset);
    }
  }
  // Time comes from the machine's virtual clock, not the host's.
  const double seconds = static_cast<double>(machine.clock.now() - before) / sim::kSecond;
  return bytes / kKiB / seconds;
}

}  // namespace bench
