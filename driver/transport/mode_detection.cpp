// Port-mode detection: chipset probes that may switch EPP on, the cheapest
// timing word at which the adapter's counting pattern arrives intact, a
// benchmark of every candidate mode, and the choice among them.
#include "driver/transport/mode_detection.h"

#include "driver/interface/port_io.h"

namespace ksparide {
namespace {

constexpr std::uint8_t kIbmPortMode = 0xFF;
constexpr std::uint16_t kTimingCalibrated = 0xFFFF;
// The IBM set-up register of a port at 3BCh is not at 3C1h but at 1278h + 5.
constexpr std::uint16_t kIbmAlternateBase = 0x1278;
constexpr std::uint8_t kIbmSetupValue = 0x00;

constexpr std::uint8_t kBidiReadRepeatsMax = 3;

// ECR bits 7..5 select the port mode; bits 4..0 are kept.
constexpr std::uint8_t kEcrKeepBits = 0x1F;
constexpr std::uint8_t kEcrModeEpp = 0x80;
constexpr std::uint8_t kBidiReadRepeatBits = 0x03;

constexpr auto kNibble = static_cast<std::uint8_t>(TransferMode::spp);
constexpr auto kBidi = static_cast<std::uint8_t>(TransferMode::bidi);
constexpr auto kFirstExtendedMode = static_cast<std::uint8_t>(TransferMode::epp3);

// A chipset probe with its option gates. With "EPP-" and a forced mode a probe
// is considered only when its own option bits or one of its modes were chosen;
// a considered probe clears its own bits, then runs only while none of the
// blocking bits is set (an earlier probe passed, or the user chose "EPP2").
struct ProbeGate {
  bool (*probe)();
  std::uint16_t own_bits;
  std::uint8_t mode;
  std::uint8_t other_mode;
  std::uint16_t blocking_bits;
};

constexpr std::array<ProbeGate, 4> kProbeGates{{
    {smc_probe, epp_option::smc, 10, 10, 0},
    {ns_probe, epp_option::ns, 16, 16, epp_option::smc | epp_option::compaq},
    {ecr_probe, epp_option::ecr | epp_option::slow, 18, 20, epp_option::smc | epp_option::compaq | epp_option::ns},
    {epp1_probe, epp_option::farpoint, 12, 12,
     epp_option::smc | epp_option::compaq | epp_option::ns | epp_option::ecr | epp_option::slow},
}};

bool chosen_by_user(const ProbeGate& gate) {
  return (adapter.epp_options & gate.own_bits) != 0 || adapter.forced_mode == gate.mode ||
         adapter.forced_mode == gate.other_mode;
}

bool probes_apply_to(std::uint16_t port) {
  return adapter.ibm_port_mode == 0 && (port == kPort378 || port == kPort278);
}

void ibm_port_setup(std::uint16_t port) {
  const std::uint16_t base = port == kPort3BC ? kIbmAlternateBase : port;
  port_io::write8(static_cast<std::uint16_t>(base + lpt::ibm_setup), kIbmSetupValue);
}

// Two short passes first, so that a hopeless timing word costs little.
bool pattern_clean() {
  return pattern_test(kShortCalibrationPasses, kCalibrationBytes).errors == 0 &&
         pattern_test(kLongCalibrationPasses, kCalibrationBytes).errors == 0;
}

bool calibrate_nibble_timing() {
  for (const std::uint16_t word : kTimingTable) {
    select_test_mode(kNibble);
    set_timing(word);
    if (pattern_clean()) return true;
  }
  return false;
}

// The data-read repeats of bidirectional reads. A port that cannot read bytes
// at all keeps the most repeats; the benchmark will reject its byte modes.
void calibrate_bidi_repeats() {
  for (std::uint8_t repeats = 0; repeats <= kBidiReadRepeatsMax; ++repeats) {
    select_test_mode(kBidi);
    adapter.read_timing = static_cast<std::uint8_t>((adapter.read_timing & ~kBidiReadRepeatBits) | repeats);
    if (pattern_clean()) return;
  }
}

void benchmark_mode(std::uint8_t mode) {
  const std::size_t index = mode / 2;
  select_test_mode(mode);
  const PatternResult result = pattern_test(kBenchmarkPasses, kCalibrationBytes);
  adapter.mode_errors[index] = result.errors;
  adapter.mode_speed[index] = result.speed;
  adapter.mode_ticks_low[index] = static_cast<std::uint16_t>(result.ticks);
  adapter.mode_ticks_high[index] = static_cast<std::uint16_t>(result.ticks >> 16);
}

// A probe that passed overrides the benchmark's choice.
void select_probed_mode() {
  if (adapter.smc_epp_found != 0) {
    set_transfer_mode(static_cast<std::uint8_t>(TransferMode::eppf));
  } else if (adapter.epp1_found != 0) {
    set_transfer_mode(static_cast<std::uint8_t>(TransferMode::epp1));
  } else if (adapter.ns_epp_found != 0) {
    set_transfer_mode(static_cast<std::uint8_t>(TransferMode::epp3));
  } else if (adapter.ecr_epp_found != 0) {
    set_transfer_mode(static_cast<std::uint8_t>(TransferMode::epp));
  }
}

// Standard EPP reads do not touch the ECR, so they need the port left in EPP
// mode. A probe may have left it there, but the benchmark moved it on (the
// fast EPP reads end in standard mode, the Compaq reads in byte mode), on
// every port the benchmark ran on, so it goes back whatever found the mode.
void restore_ecr_epp_mode() {
  const auto ecr_port = static_cast<std::uint16_t>(adapter.port_base + lpt::ecr);
  const std::uint8_t ecr = port_io::read8(ecr_port);
  port_io::write8(ecr_port, static_cast<std::uint8_t>((ecr & kEcrKeepBits) | kEcrModeEpp));
}

bool reads_with_plain_epp_cycles(std::uint8_t mode) {
  const ModeInfo* info = mode_info(mode);
  return info != nullptr && (info->block_read == BlockRead::epp || info->block_read == BlockRead::slow_epp);
}

}  // namespace

void run_chipset_probes(std::uint16_t port) {
  if (!probes_apply_to(port)) return;
  const bool no_probes = (adapter.epp_options & epp_option::no_probes) != 0;
  const bool forced = adapter.mode_forced != 0;
  if (no_probes && !forced) return;
  for (const ProbeGate& gate : kProbeGates) {
    if (no_probes && !chosen_by_user(gate)) continue;
    adapter.epp_options &= static_cast<std::uint16_t>(~gate.own_bits);
    if ((adapter.epp_options & gate.blocking_bits) != 0) continue;
    gate.probe();
  }
}

bool calibrate_timing() {
  if (!calibrate_nibble_timing()) return false;
  calibrate_bidi_repeats();
  return true;
}

void benchmark_modes() {
  for (std::uint8_t mode = 0; mode < kBenchmarkLimit; mode += 2) benchmark_mode(mode);
  if (adapter.mode_forced != 0 && adapter.forced_mode >= kFirstExtendedMode &&
      mode_info(static_cast<std::uint8_t>(adapter.forced_mode)) != nullptr) {
    benchmark_mode(static_cast<std::uint8_t>(adapter.forced_mode));
  }
}

std::optional<std::uint8_t> pick_best_mode() {
  std::optional<std::uint8_t> best;
  std::uint16_t best_speed = 0;
  for (std::uint8_t mode = 0; mode < kBenchmarkLimit; mode += 2) {
    const std::size_t index = mode / 2;
    // Strictly faster only: on a tie the lower code, met first, stays.
    if (adapter.mode_errors[index] == 0 && adapter.mode_speed[index] > best_speed) {
      best = mode;
      best_speed = adapter.mode_speed[index];
    }
  }
  return best;
}

bool detect_port_mode(std::uint16_t port) {
  run_chipset_probes(port);
  if ((adapter.epp_options & ~epp_option::no_probes) == 0 && adapter.ibm_port_mode == kIbmPortMode) {
    ibm_port_setup(port);
  }

  if (adapter.timing_calibrated != 0) {
    set_timing(adapter.calibrated_timing);
  } else {
    if (!calibrate_timing()) return false;
    adapter.calibrated_timing = get_timing();
    adapter.timing_calibrated = kTimingCalibrated;
  }

  benchmark_modes();
  const std::optional<std::uint8_t> best = pick_best_mode();
  if (!best) return false;
  adapter.best_mode = *best;

  // A forced mode stands only if plain nibble reads worked in the benchmark.
  bool forced_mode_stands = false;
  if (adapter.mode_forced != 0) {
    set_transfer_mode(static_cast<std::uint8_t>(adapter.forced_mode));
    forced_mode_stands = adapter.mode_errors[0] == 0;
  }
  if (!forced_mode_stands) {
    select_mode(static_cast<std::uint8_t>(adapter.best_mode));
    select_probed_mode();
  }
  if (reads_with_plain_epp_cycles(adapter.transfer_mode)) restore_ecr_epp_mode();

  set_timing(adapter.calibrated_timing);
  return true;
}

}  // namespace ksparide
