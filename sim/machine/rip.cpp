#include "sim/machine/rip.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

namespace sim {
namespace {

constexpr std::uint8_t kAscNotReady = 0x04;
constexpr std::uint8_t kAscqBecomingReady = 0x01;
constexpr std::uint8_t kAscMediumChanged = 0x28;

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

// What a failed READ(10) calls for. A unit attention is news, not an error;
// NOT READY and MEDIUM ERROR may pass (a disc still settling, a marginal
// sector read again); anything else will not get better by asking again.
enum class ReadFailure : std::uint8_t { unit_attention, transient, bad_block, final };

ReadFailure classify_read_failure(const Result& result) {
  const auto sense = parse_sense(result.sense);
  if (!sense) return ReadFailure::final;
  switch (sense->key) {
    case sense_key::unit_attention: return ReadFailure::unit_attention;
    case sense_key::not_ready: return ReadFailure::transient;
    case sense_key::medium_error:
    case sense_key::hardware_error: return ReadFailure::bad_block;
    default: return ReadFailure::final;
  }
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

void add_bad_block(std::vector<SectorRange>& ranges, std::uint32_t lba) {
  if (!ranges.empty() && ranges.back().first + ranges.back().count == lba) {
    ++ranges.back().count;
  } else {
    ranges.push_back({lba, 1});
  }
}

class DiscReader {
 public:
  DiscReader(Machine& machine, const RipOptions& options, RipReport& report)
      : machine_(machine), options_(options), report_(report) {}

  // READ(10) with the retries of RipOptions; the last outcome.
  Result read(std::uint32_t lba, std::uint16_t blocks) {
    unsigned attempts = 0, unit_attentions = 0;
    for (;;) {
      const Result result = execute(machine_, read10_request(lba, blocks, report_.capacity.block_bytes), options_);
      if (succeeded(result) || breached()) return result;
      const ReadFailure failure = classify_read_failure(result);
      if (failure == ReadFailure::final) return result;
      if (failure == ReadFailure::unit_attention) {
        if (++unit_attentions > options_.max_unit_attentions) return result;
        if (medium_changed(result) && !same_disc()) return result;
      } else {
        if (++attempts >= std::max(options_.read_attempts, 1u)) return result;
        pause(machine_, options_.retry_pause);
      }
      ++report_.retries;
      if (stop()) return result;
    }
  }

  // The start of the disc as first read: after a medium change the rip goes
  // on only if the drive holds the same disc.
  void remember_start(std::span<const std::uint8_t> data) { start_.assign(data.begin(), data.end()); }
  const std::optional<std::string>& disc_changed() const { return disc_changed_; }

  bool breached() const { return machine_.port_layer.breaches().size() > breaches_before_; }
  bool stop() const { return options_.stop_requested && options_.stop_requested(); }

  std::size_t breaches_before_ = 0;

 private:
  static bool medium_changed(const Result& result) {
    const auto sense = parse_sense(result.sense);
    return sense && sense->asc == kAscMediumChanged;
  }

  // Same size and the same first blocks: images of two discs would not mix.
  bool same_disc() {
    std::string error;
    const auto capacity = read_capacity_when_ready(machine_, options_, error);
    if (!capacity || capacity->blocks != report_.capacity.blocks ||
        capacity->block_bytes != report_.capacity.block_bytes) {
      disc_changed_ = "the disc was changed during the rip (" +
                      (capacity ? std::to_string(capacity->blocks) + " blocks instead of " +
                                      std::to_string(report_.capacity.blocks)
                                : error) +
                      ")";
      return false;
    }
    if (start_.empty()) return true;
    const auto blocks = static_cast<std::uint16_t>(start_.size() / report_.capacity.block_bytes);
    const Result again = execute(machine_, read10_request(0, blocks, report_.capacity.block_bytes), options_);
    if (!succeeded(again) || again.data != start_) {
      disc_changed_ = "the disc was changed during the rip (its first blocks differ)";
      return false;
    }
    return true;
  }

  std::vector<std::uint8_t> start_;
  std::optional<std::string> disc_changed_;
  Machine& machine_;
  const RipOptions& options_;
  RipReport& report_;
};

}  // namespace

std::uint32_t RipReport::bad_blocks() const {
  std::uint32_t total = 0;
  for (const SectorRange& range : bad_ranges) total += range.count;
  return total;
}

std::string describe_ranges(const std::vector<SectorRange>& ranges) {
  std::string text;
  for (const SectorRange& range : ranges) {
    if (!text.empty()) text += ", ";
    text += std::to_string(range.first);
    if (range.count > 1) {
      text += '-';
      text += std::to_string(range.first + range.count - 1);
    }
  }
  return text;
}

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
  DiscReader reader(machine, options, report);
  reader.breaches_before_ = machine.port_layer.breaches().size();
  const auto capacity = read_capacity_when_ready(machine, options, report.error, &report.failure);
  if (!capacity) return report;
  report.capacity = *capacity;
  if (auto breach = new_breach(machine, reader.breaches_before_)) {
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
  const std::vector<std::uint8_t> zero_block(capacity->block_bytes, 0);
  const Nanoseconds virtual_start = machine.clock.now();
  const auto host_start = std::chrono::steady_clock::now();
  auto stop_watches = [&] {
    report.virtual_time = machine.clock.now() - virtual_start;
    report.host_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
  };
  auto fail = [&](std::uint32_t lba, const Result& result, std::string error) {
    report.error = std::move(error);
    report.failed_lba = lba;
    report.failure = result;
    stop_watches();
    return report;
  };
  auto store = [&](std::span<const std::uint8_t> bytes) {
    if (!sink(bytes)) return false;
    sha.update(bytes);
    return true;
  };
  auto read_failed = [&](std::uint32_t lba, std::uint16_t blocks, const Result& result) {
    return "READ(10) of " + std::to_string(blocks) + " blocks at " + std::to_string(lba) + " (" + hex8(lba) +
           ") failed: " + describe_result(result);
  };
  while (report.blocks_done < capacity->blocks) {
    if (reader.stop()) {
      report.interrupted = true;
      return fail(report.blocks_done, {}, "interrupted");
    }
    const std::uint32_t lba = report.blocks_done;
    const auto blocks = static_cast<std::uint16_t>(std::min(per_read, capacity->blocks - lba));
    const Result result = reader.read(lba, blocks);
    if (auto breach = new_breach(machine, reader.breaches_before_)) return fail(lba, result, *breach);
    if (succeeded(result)) {
      if (lba == 0) reader.remember_start(result.data);
      if (!store(result.data)) return fail(lba, result, "cannot store the image");
    } else if (options.skip_bad && classify_read_failure(result) == ReadFailure::bad_block) {
      // Find the bad blocks one by one; the good ones around them are kept.
      for (std::uint32_t block = lba; block < lba + blocks; ++block) {
        const Result single = reader.read(block, 1);
        if (auto breach = new_breach(machine, reader.breaches_before_)) return fail(block, single, *breach);
        if (succeeded(single)) {
          if (!store(single.data)) return fail(block, single, "cannot store the image");
        } else if (classify_read_failure(single) == ReadFailure::bad_block) {
          add_bad_block(report.bad_ranges, block);
          if (!store(zero_block)) return fail(block, single, "cannot store the image");
        } else {
          return fail(block, single, read_failed(block, 1, single));
        }
      }
    } else {
      if (reader.stop()) report.interrupted = true;
      if (report.interrupted) return fail(lba, result, "interrupted");
      if (reader.disc_changed()) return fail(lba, result, *reader.disc_changed());
      return fail(lba, result, read_failed(lba, blocks, result));
    }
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

RipReport rip_into(Machine& machine, PartFile& part, const RipOptions& options, const RipObserver& observer) {
  std::string write_error;
  RipReport report = image_disc(
      machine,
      [&](std::span<const std::uint8_t> bytes) {
        if (part.write(bytes)) return true;
        write_error = part.error();
        return false;
      },
      options, observer);
  if (!write_error.empty()) report.error = write_error;
  if (!report.ok) {
    part.discard();
    return report;
  }
  std::string error;
  if (!part.keep(error)) {
    report.ok = false;
    report.error = error;
  }
  return report;
}

RipReport rip_to_file(Machine& machine, const std::filesystem::path& out, const RipOptions& options,
                      const RipObserver& observer) {
  std::string error;
  const std::unique_ptr<PartFile> part = PartFile::create(out, error);
  if (!part) {
    RipReport report;
    report.error = error;
    return report;
  }
  return rip_into(machine, *part, options, observer);
}

}  // namespace sim
