// The steps of port-mode detection: chipset probes that switch EPP on,
// calibration of the timing word, the timed pattern test and the benchmark of
// the transfer modes. detect_port_mode and measure_throughput (transport.h)
// are built from these; they are declared here so each can be exercised alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "driver/transport/transport.h"

namespace ksparide {

// Timing words in the order calibration tries them, cheapest first: every
// combination of the control-write (write bits 5..4), data-write (write bits
// 1..0) and status-read (read bits 3..2) repeat fields.
inline constexpr std::array<std::uint16_t, 64> kTimingTable{{
    0x0000, 0x0100, 0x0004, 0x1000, 0x1100, 0x0104, 0x1004, 0x1104,  //
    0x0200, 0x0300, 0x0204, 0x1200, 0x1300, 0x0304, 0x2000, 0x0008,  //
    0x2100, 0x0108, 0x1204, 0x2200, 0x0208, 0x2300, 0x1304, 0x0308,  //
    0x1008, 0x2004, 0x000C, 0x3000, 0x2104, 0x1108, 0x3100, 0x010C,  //
    0x1208, 0x2204, 0x020C, 0x3200, 0x2304, 0x1308, 0x3300, 0x030C,  //
    0x2008, 0x3004, 0x100C, 0x2108, 0x110C, 0x3104, 0x2208, 0x120C,  //
    0x3204, 0x2308, 0x3304, 0x130C, 0x200C, 0x3008, 0x3108, 0x210C,  //
    0x220C, 0x3208, 0x3308, 0x230C, 0x300C, 0x310C, 0x320C, 0x330C,  //
}};

// Option bits of epp_options.
namespace epp_option {
constexpr std::uint16_t no_probes = 0x8000;  // "EPP-"
constexpr std::uint16_t smc = 0x01;          // "EPPF"
constexpr std::uint16_t farpoint = 0x02;     // "EPP1"
constexpr std::uint16_t compaq = 0x04;       // "EPP2"
constexpr std::uint16_t ns = 0x08;           // "EPP3"
constexpr std::uint16_t ecr = 0x10;          // "EPP"
constexpr std::uint16_t slow = 0x20;         // "EPP5"
}  // namespace epp_option

constexpr std::uint16_t kProbePassed = 0xFFFF;  // value of a found flag

// The programmable interval timer's channel 2 and its gate, the clock of the
// timed passes.
namespace pit {
constexpr std::uint16_t counter2 = 0x42;
constexpr std::uint16_t command = 0x43;
constexpr std::uint16_t gate_port = 0x61;
constexpr std::uint8_t gate_bit = 0x01;     // port 61h bit 0: channel 2 counts
constexpr std::uint8_t speaker_bit = 0x02;  // port 61h bit 1: speaker follows channel 2
constexpr std::uint8_t counter2_output_bit = 0x20;  // port 61h bit 5: channel 2's output
constexpr std::uint8_t load_channel2_mode0 = 0xB0;  // channel 2, low then high byte, mode 0, binary
constexpr std::uint8_t latch_channel2 = 0xD8;       // read-back: latch the count of channel 2 only
constexpr std::uint16_t full_count = 0xFFFF;
constexpr std::uint32_t hz = 1193182;
}  // namespace pit

// Outcome of pattern_test.
struct PatternResult {
  std::uint16_t errors;  // bytes that broke the counting pattern, saturating at FFFFh
  std::uint16_t speed;   // kB/s (1000-byte units), saturating at FFFFh
  std::uint32_t ticks;   // timer ticks of all passes together
};

constexpr std::uint16_t kCalibrationBytes = 2048;
constexpr std::uint16_t kShortCalibrationPasses = 2;
constexpr std::uint16_t kLongCalibrationPasses = 32;
constexpr std::uint16_t kBenchmarkPasses = 10;
constexpr std::uint8_t kBenchmarkLimit = 16;  // modes 0, 2, ..., 14 are benchmarked

// Reads `passes` blocks of `bytes` bytes of the counting pattern with the
// current mode and test code into test_buffer, each pass timed by channel 2.
PatternResult pattern_test(std::uint16_t passes, std::uint16_t bytes);

// The rounding of the rate formulas: the integer quotient plus 1 when the
// remainder is at least half the divisor (that half itself an integer quotient).
std::uint64_t rounded_quotient(std::uint64_t dividend, std::uint64_t divisor);
// kB/s of a pattern pass of `bytes` bytes that took `average_ticks` on average;
// 0 when the pass took no measurable time.
std::uint32_t pattern_throughput(std::uint16_t bytes, std::uint32_t average_ticks);
// KiB/s of an 8 KiB pass that took `average_ticks` on average; 0 when it took
// no measurable time.
std::uint32_t kib_throughput(std::uint32_t average_ticks);

// Finds the cheapest timing word with clean nibble reads, then the data-read
// repeats of bidirectional reads; leaves the result in force.
bool calibrate_timing();
// Pattern test of modes 0..14 (and of a forced mode 16 or above) into the
// benchmark tables.
void benchmark_modes();
// The fastest error-free benchmarked mode below kBenchmarkLimit; the lower code
// on equal speed.
std::optional<std::uint8_t> pick_best_mode();

// Chipset probes for `port`, in order, each behind its option gates.
void run_chipset_probes(std::uint16_t port);
// The single probes. Each clears its found flag first and returns whether it passed.
bool smc_probe();
bool ns_probe();
bool ecr_probe();
bool epp1_probe();

}  // namespace ksparide
