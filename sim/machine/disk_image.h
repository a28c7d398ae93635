// Putting a disk image onto a removable disk through the driver, and
// formatting the disk, as a disk utility under Windows 95 would: WRITE(10)
// requests of up to the port layer's largest transfer, a read-back of every
// block written, and FORMAT UNIT followed by TEST UNIT READY polls that show
// the drive's progress.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "sim/machine/machine.h"
#include "sim/machine/rip.h"

namespace sim {

enum class DiskStage : std::uint8_t { writing, verifying };

struct DiskProgress {
  DiskStage stage = DiskStage::writing;
  RipProgress blocks;
};

struct WriteImageReport {
  bool ok = false;
  std::string error;
  bool too_large = false;           // the image does not fit: nothing was written
  bool interrupted = false;         // stop_requested said stop; the disk holds blocks_written
  std::uint32_t blocks_written = 0;
  Capacity capacity;
  std::uint64_t image_bytes = 0;
  std::uint32_t image_blocks = 0;   // blocks written (the last one zero-padded)
  Sha256::Digest sha256{};          // of the blocks read back
  Nanoseconds write_time = 0;       // virtual, of the WRITE(10) requests
  Nanoseconds verify_time = 0;      // virtual, of the READ(10) requests
  double host_seconds = 0;
};

// Writes the image file onto the disk of a booted machine from block 0 on,
// then reads it back and compares. Nothing is written when the image is
// larger than the disk or cannot be read; a write-protected disk refuses the
// first WRITE(10), so it stays as it was.
WriteImageReport write_disk_image(Machine& machine, const std::filesystem::path& image, const RipOptions& options = {},
                                  const std::function<void(const DiskProgress&)>& observer = {});

struct FormatReport {
  bool ok = false;
  std::string error;
  Capacity capacity;               // after the format
  Nanoseconds virtual_time = 0;    // FORMAT UNIT until the drive is ready again
};

struct FormatProgress {
  double fraction = 0;             // as the drive reports it
  Nanoseconds virtual_elapsed = 0;
};

struct FormatOptions {
  Nanoseconds poll_interval = 1 * kSecond;   // between two TEST UNIT READY polls
  Nanoseconds give_up_after = 2 * 3600 * kSecond;
};

// FORMAT UNIT through the driver, then TEST UNIT READY until the drive is
// ready, reporting the progress it shows in its sense data.
FormatReport format_disk(Machine& machine, const FormatOptions& options = {},
                         const std::function<void(const FormatProgress&)>& observer = {});

}  // namespace sim
