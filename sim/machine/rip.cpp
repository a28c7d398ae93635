#include "sim/machine/rip.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace sim {
namespace {

constexpr std::uint8_t kAscNotReady = 0x04;
constexpr std::uint8_t kAscqBecomingReady = 0x01;

enum class ReadyAnswer : std::uint8_t { ready, retry_now, retry_later, failed };

ReadyAnswer classify_capacity_answer(const Result& result) {
  if (succeeded(result)) return ReadyAnswer::ready;
  const auto sense = parse_sense(result.sense);
  if (!sense) return ReadyAnswer::failed;
  // A changed medium or a reset is reported once, then the drive answers.
  if (sense->key == sense_key::unit_attention) return ReadyAnswer::retry_now;
  if (sense->key == sense_key::not_ready && sense->asc == kAscNotReady && sense->ascq == kAscqBecomingReady) {
    return ReadyAnswer::retry_later;
  }
  return ReadyAnswer::failed;
}

// Lets virtual time pass between requests, as a class driver's retry delay.
void pause(Machine& machine, Nanoseconds amount) {
  const Nanoseconds until = machine.clock.now() + amount;
  while (machine.port_layer.timer_armed() && machine.port_layer.timer_due() <= until) machine.port_layer.fire_timer();
  machine.clock.advance_to(until);
}

Result execute(Machine& machine, Request request, const RipOptions& options) {
  request.timeout_seconds = options.timeout_seconds;
  return machine.port_layer.execute(request);
}

std::string hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%Xh", value);
  return text;
}

// The driver broke the port layer's calling contract: data from such a run
// cannot be trusted, whatever the status says.
std::optional<std::string> new_breach(const Machine& machine, std::size_t before) {
  const auto& breaches = machine.port_layer.breaches();
  if (breaches.size() <= before) return std::nullopt;
  return "the driver broke the port layer's contract: " + breaches[before];
}

class PartFile {
 public:
  explicit PartFile(std::filesystem::path path) : path_(std::move(path)), file_(std::fopen(path_.c_str(), "wb")) {}
  ~PartFile() { discard(); }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  bool is_open() const { return file_ != nullptr; }
  bool write(std::span<const std::uint8_t> bytes) {
    return file_ != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
  }
  // Closes the file and renames it to out; false (and the file removed) on a failure.
  bool keep_as(const std::filesystem::path& out, std::string& error) {
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) {
      error = "cannot write " + path_.string() + ": " + std::strerror(errno);
      discard();
      return false;
    }
    std::error_code failure;
    std::filesystem::rename(path_, out, failure);
    if (failure) {
      error = "cannot rename " + path_.string() + " to " + out.string() + ": " + failure.message();
      discard();
      return false;
    }
    kept_ = true;
    return true;
  }
  void discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!kept_) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
      kept_ = true;
    }
  }

 private:
  std::filesystem::path path_;
  std::FILE* file_;
  bool kept_ = false;
};

}  // namespace

std::optional<Capacity> read_capacity_when_ready(Machine& machine, const RipOptions& options, std::string& error,
                                                 Result* failure) {
  Result result;
  for (unsigned attempt = 0; attempt < std::max(options.ready_attempts, 1u); ++attempt) {
    result = execute(machine, read_capacity_request(), options);
    const ReadyAnswer answer = classify_capacity_answer(result);
    if (answer == ReadyAnswer::ready) {
      const auto capacity = parse_capacity(result.data);
      if (capacity && capacity->blocks != 0 && capacity->block_bytes != 0) return capacity;
      error = "READ CAPACITY answered no usable size";
      if (failure) *failure = result;
      return std::nullopt;
    }
    if (answer == ReadyAnswer::failed) break;
    if (answer == ReadyAnswer::retry_later) pause(machine, options.ready_pause);
  }
  error = "READ CAPACITY failed: " + describe_result(result);
  if (failure) *failure = result;
  return std::nullopt;
}

RipReport image_disc(Machine& machine, const ImageSink& sink, const RipOptions& options, const RipObserver& observer) {
  RipReport report;
  const std::size_t breaches_before = machine.port_layer.breaches().size();
  const auto capacity = read_capacity_when_ready(machine, options, report.error, &report.failure);
  if (!capacity) return report;
  report.capacity = *capacity;
  if (auto breach = new_breach(machine, breaches_before)) {
    report.error = *breach;
    return report;
  }

  const std::uint32_t max_transfer = machine.port_layer.config().MaximumTransferLength;
  const std::uint32_t per_read =
      std::min<std::uint32_t>(options.max_blocks_per_read, max_transfer / capacity->block_bytes);
  if (per_read == 0) {
    report.error = "blocks of " + std::to_string(capacity->block_bytes) + " bytes exceed the largest transfer (" +
                   std::to_string(max_transfer) + " bytes)";
    return report;
  }

  Sha256 sha;
  const Nanoseconds virtual_start = machine.clock.now();
  const auto host_start = std::chrono::steady_clock::now();
  auto stop_watches = [&] {
    report.virtual_time = machine.clock.now() - virtual_start;
    report.host_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
  };
  while (report.blocks_done < capacity->blocks) {
    const std::uint32_t lba = report.blocks_done;
    const auto blocks = static_cast<std::uint16_t>(std::min(per_read, capacity->blocks - lba));
    const Result result = execute(machine, read10_request(lba, blocks, capacity->block_bytes), options);
    if (auto breach = new_breach(machine, breaches_before)) {
      report.error = *breach;
      report.failed_lba = lba;
      report.failure = result;
      stop_watches();
      return report;
    }
    if (!succeeded(result)) {
      report.error = "READ(10) of " + std::to_string(blocks) + " blocks at " + std::to_string(lba) + " (" + hex8(lba) +
                     ") failed: " + describe_result(result);
      report.failed_lba = lba;
      report.failure = result;
      stop_watches();
      return report;
    }
    if (!sink(result.data)) {
      report.error = "cannot store the image";
      report.failed_lba = lba;
      stop_watches();
      return report;
    }
    sha.update(result.data);
    report.blocks_done += blocks;
    if (observer) {
      observer({report.blocks_done, capacity->blocks, capacity->block_bytes, machine.clock.now() - virtual_start});
    }
  }
  stop_watches();
  report.sha256 = sha.finish();
  report.ok = true;
  return report;
}

std::filesystem::path part_file_for(const std::filesystem::path& out) { return out.string() + ".part"; }

RipReport rip_to_file(Machine& machine, const std::filesystem::path& out, const RipOptions& options,
                      const RipObserver& observer) {
  PartFile part(part_file_for(out));
  if (!part.is_open()) {
    RipReport report;
    report.error = "cannot create " + part_file_for(out).string() + ": " + std::strerror(errno);
    return report;
  }
  std::string write_error;
  RipReport report = image_disc(
      machine,
      [&](std::span<const std::uint8_t> bytes) {
        if (part.write(bytes)) return true;
        write_error = "cannot write " + part_file_for(out).string() + ": " + std::strerror(errno);
        return false;
      },
      options, observer);
  if (!write_error.empty()) report.error = write_error;
  if (!report.ok) return report;  // the part file goes with `part`
  std::string error;
  if (!part.keep_as(out, error)) {
    report.ok = false;
    report.error = error;
  }
  return report;
}

}  // namespace sim
