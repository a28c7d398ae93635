// What the throughput benchmarks share: the machines on which the driver
// settles on each transfer mode, scratch files removed at exit, the boot
// check, and the wire limit of a mode's block transfers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "sim/machine/boot.h"

namespace bench {

constexpr double kKiB = 1024.0;
constexpr double kMiB = 1024.0 * 1024.0;

struct ModeCase {
  const char* name;
  const char* chip;
  const char* settings;  // nullptr: the driver's own choice
  std::uint8_t mode;     // the TransferMode code the boot must settle on
};

// Machines on which the driver ends up in each transfer mode.
inline constexpr ModeCase kModes[] = {
    {"SPP", "spp", nullptr, 2},       {"BIDI", "ps2", nullptr, 6},       {"EPP", "epp", nullptr, 18},
    {"EPPF", "ecp", "EPPF", 10},      {"EPP1", "farpoint", nullptr, 12}, {"EPP2", "compaq", nullptr, 14},
    {"EPP3", "ns", nullptr, 16},      {"EPP5", "epp", "EPP5", 20},
};

// "SPP/spp": the benchmark name's mode and machine part.
std::string label(const ModeCase& mode);

// A file name in the temporary folder, removed when the program ends.
std::filesystem::path scratch_path(const std::string& name);

// A zero-filled image of the given size: a sparse host file costs no disk.
std::filesystem::path sparse_image(std::uint64_t bytes, const std::string& extension);

// An error text when the boot found no drive or settled on another mode than
// the case's (codes 0, 4 and 8 are the nibble and byte modes under another
// number); empty when the machine is ready.
std::string check_boot(const sim::BootReport& report, const ModeCase& mode);

enum class Direction { read, write };

// What the mode's block transfers alone carry: `bytes` through the data
// register with nothing else on the wire, in virtual KiB/s, at the timing the
// driver settled on. The block routines count bytes in 16 bits, so halves.
double wire_limit_kib_per_second(sim::Machine& machine, Direction direction, std::uint32_t bytes);

}  // namespace bench
