// kssim write-image / format: what a user does with an LS-120 disk through
// the driver, as a disk utility under Windows 95 would do it.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

#include "commands.h"
#include "exit_status.h"
#include "interrupts.h"
#include "progress.h"
#include "session.h"
#include "sim/machine/disk_image.h"

namespace kssim {
namespace {

constexpr double kBytesPerKiB = 1024.0;

// Converts simulated nanoseconds to seconds.
double seconds_of(sim::Nanoseconds time) { return static_cast<double>(time) / sim::kSecond; }

// Gives KiB per virtual second; a phase that took no time gives 0, so the division never runs on
// zero.
double kib_per_second(std::uint64_t bytes, sim::Nanoseconds time) {
  return time > 0 ? static_cast<double>(bytes) / kBytesPerKiB / seconds_of(time) : 0.0;
}

// Writes IMAGE from block 0 and reads it back. The report's interrupted, too_large and ok flags
// decide the exit status, checked in that order.
void run_write_image(const MachineOptions& options, const std::string& image) {
  Session session = start_session_with_drive(options);
  std::printf("drive:   %s\n", session.drive_line().c_str());
  std::fflush(stdout);
  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  // The write's progress line exists from the start. The read-back's line is made only when its
  // first progress arrives, which is why both are held in optionals.
  std::optional<ProgressPrinter> writing(std::in_place, stderr, terminal, "write-image");
  std::optional<ProgressPrinter> verifying;
  sim::RipOptions write_options;
  write_options.stop_requested = interrupted;
  const sim::WriteImageReport report =
      sim::write_disk_image(*session.machine, image, write_options, [&](const sim::DiskProgress& p) {
        if (p.stage == sim::DiskStage::writing) {
          writing->show(p.blocks);
          return;
        }
        // The first progress of another stage ends the write's line before the read-back's begins,
        // so the two never share a line.
        if (!verifying) {
          writing->finish();
          verifying.emplace(stderr, terminal, "read-back");
        }
        verifying->show(p.blocks);
      });
  // Both lines are ended before any message; verifying is still empty when no read-back progress
  // came.
  writing->finish();
  if (verifying) verifying->finish();
  if (report.interrupted) throw Interrupted("write-image " + report.error);
  // An image larger than the disk is bad input (status 2), not a failure of the drive.
  if (report.too_large) throw UsageError(report.error);
  if (!report.ok) throw CommandError(exit_status::failed, "write-image failed: " + report.error);
  // Throughput for both phases counts the whole blocks moved, which can differ from image_bytes.
  const std::uint64_t bytes = std::uint64_t{report.image_blocks} * report.capacity.block_bytes;
  std::printf("image:   %s, %llu bytes, %u blocks of %u bytes written from block 0 (disk: %u blocks)\n",
              image.c_str(), static_cast<unsigned long long>(report.image_bytes), report.image_blocks,
              report.capacity.block_bytes, report.capacity.blocks);
  std::printf("virtual: write %.2f s, %.0f KiB/s; read back %.2f s, %.0f KiB/s; host %.2f s\n",
              seconds_of(report.write_time), kib_per_second(bytes, report.write_time), seconds_of(report.verify_time),
              kib_per_second(bytes, report.verify_time), report.host_seconds);
  std::printf("sha256: %s\n", sim::Sha256::hex(report.sha256).c_str());
}

// Formats the disk and prints one progress line each time a new tenth of the work is reached.
void run_format(const MachineOptions& options) {
  Session session = start_session_with_drive(options);
  std::printf("drive:   %s\n", session.drive_line().c_str());
  std::fflush(stdout);
  unsigned next_tenth = 0;
  const sim::FormatReport report = sim::format_disk(*session.machine, {}, [&](const sim::FormatProgress& p) {
    // next_tenth stops repeats. At fraction 0.37 tenth is 3, so "37%" is printed and next_tenth
    // becomes 4; then 0.39 prints nothing and 0.41 prints again.
    const auto tenth = static_cast<unsigned>(p.fraction * 10);
    if (tenth < next_tenth) return;
    std::fprintf(stderr, "format: %3u%% after %.0f s virtual\n", static_cast<unsigned>(p.fraction * 100),
                 seconds_of(p.virtual_elapsed));
    std::fflush(stderr);
    next_tenth = tenth + 1;
  });
  if (!report.ok) throw CommandError(exit_status::failed, "format failed: " + report.error);
  std::printf("formatted: %u blocks of %u bytes in %.0f s virtual\n", report.capacity.blocks,
              report.capacity.block_bytes, seconds_of(report.virtual_time));
}

}  // namespace

// CLI::ExistingFile makes the parser refuse a missing IMAGE before any machine boots.
void add_disk_commands(CLI::App& app) {
  auto write_options = std::make_shared<MachineOptions>();
  auto image = std::make_shared<std::string>();
  CLI::App* write = app.add_subcommand(
      "write-image", "write a disk image onto the LS-120 disk through the driver (WRITE(10)), read it back");
  write_options->add_to(*write);
  write->add_option("IMAGE", *image, "the disk image to write, from block 0")->required()->check(CLI::ExistingFile);
  write->callback([write_options, image] { run_write_image(*write_options, *image); });

  auto format_options = std::make_shared<MachineOptions>();
  CLI::App* format = app.add_subcommand("format", "format the LS-120 disk through the driver (FORMAT UNIT)");
  format_options->add_to(*format);
  format->callback([format_options] { run_format(*format_options); });
}

}  // namespace kssim
