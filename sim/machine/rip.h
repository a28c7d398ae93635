// Imaging a data disc through the driver, as a CD class driver would read it:
// READ CAPACITY for the size, then READ(10) requests of up to the port
// layer's maximum transfer length, each through the real port layer, driver,
// adapter and drive model. The image goes out piece by piece as it is read;
// nothing holds the whole disc in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sim/machine/machine.h"
#include "sim/machine/part_file.h"
#include "sim/machine/scsi_requests.h"
#include "sim/machine/sha256.h"

namespace sim {

struct RipOptions {
  std::uint32_t max_blocks_per_read = 32;   // 64 KiB of 2048-byte blocks
  ULONG timeout_seconds = 30;               // long enough for the driver's own busy countdown
  unsigned ready_attempts = 40;             // READ CAPACITY tries while the disc spins up
  Nanoseconds ready_pause = 250 * kMillisecond;
  // A READ(10) that ends NOT READY or MEDIUM ERROR is tried this often in
  // all, retry_pause apart; a UNIT ATTENTION (reported once, then cleared)
  // is retried at once, up to max_unit_attentions times.
  unsigned read_attempts = 4;
  Nanoseconds retry_pause = 100 * kMillisecond;
  unsigned max_unit_attentions = 8;
  // Blocks that stay unreadable (MEDIUM or HARDWARE ERROR) are written as
  // zeros and the rip goes on; RipReport::bad_ranges lists them.
  bool skip_bad = false;
  // Asked between two requests; true stops the rip (RipReport::interrupted).
  std::function<bool()> stop_requested;
};

struct RipProgress {
  std::uint32_t blocks_done = 0;
  std::uint32_t total_blocks = 0;
  std::uint32_t block_bytes = 0;
  Nanoseconds virtual_elapsed = 0;  // since the first READ(10)
};

struct RipReport {
  bool ok = false;                   // every block was read or (skip_bad) skipped
  bool interrupted = false;          // stop_requested said so
  std::string error;                 // what went wrong, in words
  Capacity capacity;
  std::uint32_t blocks_done = 0;
  std::uint32_t failed_lba = 0;      // first block of the request that failed
  Result failure;                    // that request's outcome
  Sha256::Digest sha256{};           // of the whole image, when ok
  Nanoseconds virtual_time = 0;      // of the READ(10) requests
  double host_seconds = 0;           // of the READ(10) requests
  unsigned retries = 0;              // READ(10)s sent again after a transient error
  std::vector<SectorRange> bad_ranges;  // skipped blocks (zeros in the image), in order
  std::uint32_t bad_blocks() const;
  // ok and nothing skipped: the image is the disc.
  bool complete() const { return ok && bad_ranges.empty(); }
  std::uint64_t bytes() const { return std::uint64_t{blocks_done} * capacity.block_bytes; }
};

// Called after every READ(10) that succeeded, between two requests: the
// place where a test opens the tray or plants a fault.
using RipObserver = std::function<void(const RipProgress&)>;
// Takes the next piece of the image; false when it cannot be stored.
using ImageSink = std::function<bool(std::span<const std::uint8_t>)>;

// READ CAPACITY, retried while the drive reports a unit attention or that it
// is becoming ready. Fills error on failure.
std::optional<Capacity> read_capacity_when_ready(Machine& machine, const RipOptions& options, std::string& error,
                                                 Result* failure = nullptr);

// Reads the whole disc of a booted machine into sink.
RipReport image_disc(Machine& machine, const ImageSink& sink, const RipOptions& options = {},
                     const RipObserver& observer = {});

// Reads the whole disc into out through a part file of its own (PartFile),
// renamed onto out only when every block arrived or, with skip_bad, was
// skipped; on failure the part file is removed and out is left as it was.
// out is checked before the disc is touched.
RipReport rip_to_file(Machine& machine, const std::filesystem::path& out, const RipOptions& options = {},
                      const RipObserver& observer = {});
// The same into a part file the caller made (and checked) before booting.
RipReport rip_into(Machine& machine, PartFile& part, const RipOptions& options = {}, const RipObserver& observer = {});

// "100-103, 200" (blocks, decimal).
std::string describe_ranges(const std::vector<SectorRange>& ranges);

}  // namespace sim
