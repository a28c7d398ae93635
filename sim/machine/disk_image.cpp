/*
 * Writes an image file onto the drive's disk through the port layer and reads every block back to
 * compare it, hashing what returns; it also formats the disk with FORMAT UNIT and then polls TEST
 * UNIT READY until the drive is ready. Both entry points note how many contract breaches the port
 * layer had recorded before they started, and they fail at the first new one. Virtual time comes
 * from the machine clock. pause moves that clock forward and first fires any port-layer timer that
 * falls due, so waits between polls behave like real waits. write_disk_image runs one lambda
 * twice, first writing and then verifying, and both passes share the open file and the chunk
 * buffer.
 */
#include "sim/machine/disk_image.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

namespace sim {
namespace {

constexpr std::uint8_t kFormatUnit = 0x04;
constexpr std::uint8_t kWrite10 = 0x2A;
// This is an upper bound on blocks per request; the count used is also limited by the port layer's
// maximum transfer length divided by the block size.
constexpr std::uint32_t kMaxBlocksPerTransfer = 128;  // 64 KiB of 512-byte blocks
constexpr std::uint8_t kAscNotReady = 0x04;
constexpr std::uint8_t kAscqFormatInProgress = 0x04;
// Sense-key-specific bytes of fixed-format sense: the progress indication.
constexpr std::size_t kSenseKeySpecific = 15;
// This is the SKSV bit of byte 15; only when it is set do bytes 16 and 17 hold a progress value.
constexpr std::uint8_t kSenseKeySpecificValid = 0x80;
// Progress is a 16-bit fraction of 65536, so 0x8000 reports as 0.5.
constexpr double kProgressScale = 65536.0;

// The request is taken by value, so setting the caller's timeout here leaves the caller's copy
// unchanged.
Result execute(Machine& machine, Request request, const RipOptions& options) {
  request.timeout_seconds = options.timeout_seconds;
  return machine.port_layer.execute(request);
}

// The block count is data size divided by block size, truncated to 16 bits, and the LBA goes
// big-endian into CDB bytes 2 to 5. For example, 64 KiB of 512-byte blocks gives 128, so bytes 7
// and 8 are 0x00 and 0x80.
Request write10_request(std::uint32_t lba, std::span<const std::uint8_t> data, std::uint32_t block_bytes) {
  Request request;
  const auto blocks = static_cast<std::uint16_t>(data.size() / block_bytes);
  request.cdb = {kWrite10, 0, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
                 static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0,
                 static_cast<std::uint8_t>(blocks >> 8), static_cast<std::uint8_t>(blocks), 0};
  request.data.assign(data.begin(), data.end());
  request.flags = SRB_FLAGS_DATA_OUT;
  return request;
}

// Returns the first breach recorded at or after index before, with a prefix, or an empty string
// when there is none.
std::string breach_since(const Machine& machine, std::size_t before) {
  const auto& breaches = machine.port_layer.breaches();
  return breaches.size() > before ? "the driver broke the port layer's contract: " + breaches[before] : std::string();
}

// Lets virtual time pass between requests, as a utility's wait would.
void pause(Machine& machine, Nanoseconds amount) {
  // Every timer due up to the target fires in order before the clock jumps, and the clock then
  // lands exactly on until.
  const Nanoseconds until = machine.clock.now() + amount;
  while (machine.port_layer.timer_armed() && machine.port_layer.timer_due() <= until) machine.port_layer.fire_timer();
  machine.clock.advance_to(until);
}

// Reads `count` bytes of the image from `at` into out, zero-padded to its size.
bool read_image(std::ifstream& file, std::uint64_t at, std::vector<std::uint8_t>& out, std::uint64_t count) {
  // Zero-filling first leaves the tail of a short final chunk as padding. clear() resets eof and
  // fail flags from an earlier short read so that seekg can work again.
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  file.clear();
  file.seekg(static_cast<std::streamoff>(at));
  file.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count));
  return static_cast<std::uint64_t>(file.gcount()) == count;
}

}  // namespace

WriteImageReport write_disk_image(Machine& machine, const std::filesystem::path& image, const RipOptions& options,
                                  const std::function<void(const DiskProgress&)>& observer) {
  WriteImageReport report;
  std::ifstream file(image, std::ios::binary);
  std::error_code size_error;
  report.image_bytes = std::filesystem::file_size(image, size_error);
  // The error_code overload of file_size reports failure instead of throwing.
  if (!file || size_error) {
    report.error = "cannot read " + image.string();
    return report;
  }
  // An empty image is refused before any request reaches the drive.
  if (report.image_bytes == 0) {
    report.error = image.string() + " is empty";
    return report;
  }
  const std::size_t breaches_before = machine.port_layer.breaches().size();
  const auto capacity = read_capacity_when_ready(machine, options, report.error);
  if (!capacity) return report;
  report.capacity = *capacity;
  // The product is computed in 64 bits because blocks times block_bytes can exceed 32 bits.
  const std::uint64_t disk_bytes = std::uint64_t{capacity->blocks} * capacity->block_bytes;
  if (report.image_bytes > disk_bytes) {
    report.error = image.string() + " (" + std::to_string(report.image_bytes) + " bytes) is larger than the disk (" +
                   std::to_string(disk_bytes) + " bytes); nothing was written";
    report.too_large = true;
    return report;
  }
  const std::uint32_t block = capacity->block_bytes;
  // This rounds up: a 1000-byte image with 512-byte blocks gives 2 blocks, and the second one is
  // padded with 24 zero bytes.
  report.image_blocks = static_cast<std::uint32_t>((report.image_bytes + block - 1) / block);
  // With a 64 KiB limit, 2048-byte blocks give 32 per transfer and 512-byte blocks give 128. If
  // the limit is below one block, the result is still 1.
  const std::uint32_t per_transfer =
      std::max<std::uint32_t>(1, std::min(kMaxBlocksPerTransfer, machine.port_layer.config().MaximumTransferLength / block));
  const auto host_start = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> chunk;

  // One pass over the image: write it, or read it back and compare.
  auto pass = [&](DiskStage stage, Nanoseconds& elapsed, Sha256* sha) {
    const Nanoseconds start = machine.clock.now();
    for (std::uint32_t lba = 0; lba < report.image_blocks;) {
      if (options.stop_requested && options.stop_requested()) {
        report.interrupted = true;
        report.error = "stopped with " + std::to_string(report.blocks_written) + " of " +
                       std::to_string(report.image_blocks) + " blocks written";
        return false;
      }
      const std::uint32_t blocks = std::min(per_transfer, report.image_blocks - lba);
      const std::uint64_t at = std::uint64_t{lba} * block;
      chunk.resize(std::size_t{blocks} * block);
      // The last chunk asks only for the bytes left in the file; the rest of it stays zero.
      if (!read_image(file, at, chunk, std::min<std::uint64_t>(chunk.size(), report.image_bytes - at))) {
        report.error = "cannot read " + image.string();
        return false;
      }
      const Request request = stage == DiskStage::writing
                                  ? write10_request(lba, chunk, block)
                                  : read10_request(lba, static_cast<std::uint16_t>(blocks), block);
      const Result result = execute(machine, request, options);
      if (std::string breach = breach_since(machine, breaches_before); !breach.empty()) {
        report.error = breach;
        return false;
      }
      const char* what = stage == DiskStage::writing ? "WRITE(10)" : "READ(10)";
      if (!succeeded(result)) {
        report.error = std::string(what) + " of " + std::to_string(blocks) + " blocks at " + std::to_string(lba) +
                       " failed: " + describe_result(result);
        return false;
      }
      if (stage == DiskStage::verifying) {
        // chunk was read again from the file for this LBA, so the zero padding must also read back
        // as zero.
        if (result.data != chunk) {
          report.error = "the disk does not read back what was written at blocks " + std::to_string(lba) + " to " +
                         std::to_string(lba + blocks - 1);
          return false;
        }
        sha->update(result.data);
      }
      lba += blocks;
      // Only the writing pass moves blocks_written. A stop during verification therefore reports
      // the full count as written.
      if (stage == DiskStage::writing) report.blocks_written = lba;
      elapsed = machine.clock.now() - start;
      if (observer) observer({stage, {lba, report.image_blocks, block, elapsed}});
    }
    return true;
  };

  Sha256 sha;
  // The && short-circuits, so verification runs only after every block was written. Only the
  // verifying pass feeds the hash.
  const bool ok = pass(DiskStage::writing, report.write_time, nullptr) &&
                  pass(DiskStage::verifying, report.verify_time, &sha);
  // host_seconds is filled in even when a pass failed.
  report.host_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
  if (!ok) return report;
  report.sha256 = sha.finish();
  report.ok = true;
  return report;
}

FormatReport format_disk(Machine& machine, const FormatOptions& options,
                         const std::function<void(const FormatProgress&)>& observer) {
  FormatReport report;
  const std::size_t breaches_before = machine.port_layer.breaches().size();
  const Nanoseconds start = machine.clock.now();
  // These are default request options, so FORMAT UNIT and the polls use the default timeout.
  RipOptions request_options;
  // FORMAT UNIT is sent with every CDB field zero and no parameter list.
  const Result format = execute(machine, Request::scsi({kFormatUnit, 0, 0, 0, 0, 0}), request_options);
  if (!succeeded(format)) {
    report.error = "FORMAT UNIT failed: " + describe_result(format);
    return report;
  }
  for (;;) {
    if (std::string breach = breach_since(machine, breaches_before); !breach.empty()) {
      report.error = breach;
      return report;
    }
    const Result ready = execute(machine, test_unit_ready_request(), request_options);
    if (succeeded(ready)) break;
    const auto sense = parse_sense(ready.sense);
    const bool formatting = sense && sense->key == sense_key::not_ready && sense->asc == kAscNotReady &&
                            sense->ascq == kAscqFormatInProgress;
    // A unit attention is tolerated and polled again. Any other failure that is not "format in
    // progress" ends the format with an error.
    if (!formatting && !(sense && sense->key == sense_key::unit_attention)) {
      report.error = "the drive did not become ready after FORMAT UNIT: " + describe_result(ready);
      return report;
    }
    // The progress bytes sit at indices 16 and 17, so the sense data needs at least 18 bytes.
    if (formatting && observer && ready.sense.size() > kSenseKeySpecific + 2 &&
        (ready.sense[kSenseKeySpecific] & kSenseKeySpecificValid)) {
      const unsigned progress = ready.sense[kSenseKeySpecific + 1] << 8 | ready.sense[kSenseKeySpecific + 2];
      observer({progress / kProgressScale, machine.clock.now() - start});
    }
    // The limit is measured in virtual time. It is checked after progress is reported, so the last
    // progress value still reaches the observer.
    if (machine.clock.now() - start > options.give_up_after) {
      report.error = "the format did not end within " + std::to_string(options.give_up_after / kSecond) + " s";
      return report;
    }
    pause(machine, options.poll_interval);
  }
  report.virtual_time = machine.clock.now() - start;
  // The drive is ready at this point, so the observer gets a final fraction of 1.0.
  if (observer) observer({1.0, report.virtual_time});
  // Capacity is read again because the format can change it.
  const auto capacity = read_capacity_when_ready(machine, request_options, report.error);
  if (!capacity) return report;
  report.capacity = *capacity;
  report.ok = true;
  return report;
}

}  // namespace sim
