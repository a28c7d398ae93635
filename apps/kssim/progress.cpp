#include "progress.h"

#include <algorithm>
#include <cmath>

namespace kssim {
namespace {

constexpr unsigned kBarWidth = 30;
constexpr double kBytesPerKiB = 1024.0;
// A terminal is redrawn at most this often; a fast rip would otherwise spend
// its time writing escape sequences.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

double fraction_done(const sim::RipProgress& progress) {
  return progress.total_blocks == 0 ? 1.0 : static_cast<double>(progress.blocks_done) / progress.total_blocks;
}

std::string minutes_and_seconds(double seconds) {
  const auto whole = static_cast<unsigned long>(std::lround(std::max(seconds, 0.0)));
  char text[32];
  std::snprintf(text, sizeof text, "%lu:%02lu", whole / 60, whole % 60);
  return text;
}

}  // namespace

double virtual_kib_per_second(const sim::RipProgress& progress) {
  if (progress.virtual_elapsed == 0) return 0;
  const double bytes = static_cast<double>(progress.blocks_done) * progress.block_bytes;
  return bytes / kBytesPerKiB / (static_cast<double>(progress.virtual_elapsed) / sim::kSecond);
}

double host_seconds_left(const sim::RipProgress& progress, double host_seconds_so_far) {
  if (progress.blocks_done == 0) return 0;
  const double left = progress.total_blocks - std::min(progress.blocks_done, progress.total_blocks);
  return host_seconds_so_far * left / progress.blocks_done;
}

unsigned tenth_of(const sim::RipProgress& progress) {
  if (progress.total_blocks == 0) return 10;
  return static_cast<unsigned>(std::uint64_t{progress.blocks_done} * 10 / progress.total_blocks);
}

std::string progress_bar(const sim::RipProgress& progress, double host_seconds_so_far) {
  const double done = fraction_done(progress);
  const auto filled = static_cast<unsigned>(done * kBarWidth);
  std::string bar(filled, '#');
  bar.append(kBarWidth - filled, '.');
  char text[160];
  std::snprintf(text, sizeof text, "%3u%% [%s] %7.0f KiB/s virtual, %s left", static_cast<unsigned>(done * 100),
                bar.c_str(), virtual_kib_per_second(progress),
                minutes_and_seconds(host_seconds_left(progress, host_seconds_so_far)).c_str());
  return text;
}

std::string progress_line(const sim::RipProgress& progress, const char* label) {
  char text[160];
  std::snprintf(text, sizeof text, "%s: %3u%% (%u of %u blocks), %.0f KiB/s virtual", label,
                static_cast<unsigned>(fraction_done(progress) * 100), progress.blocks_done, progress.total_blocks,
                virtual_kib_per_second(progress));
  return text;
}

ProgressPrinter::ProgressPrinter(std::FILE* out, bool terminal, const char* label)
    : out_(out), terminal_(terminal), label_(label) {}

void ProgressPrinter::show(const sim::RipProgress& progress) {
  const auto now = std::chrono::steady_clock::now();
  if (terminal_) {
    const bool last = progress.blocks_done >= progress.total_blocks;
    if (!last && drawn_ && now - last_draw_ < kRedrawInterval) return;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // \r and erase-to-end-of-line redraw the bar in place.
    std::fprintf(out_, "\r%s\x1b[K", progress_bar(progress, seconds).c_str());
    std::fflush(out_);
    drawn_ = true;
    last_draw_ = now;
    return;
  }
  const unsigned tenth = tenth_of(progress);
  if (tenth < next_tenth_) return;
  std::fprintf(out_, "%s\n", progress_line(progress, label_).c_str());
  std::fflush(out_);
  next_tenth_ = tenth + 1;
}

void ProgressPrinter::finish() {
  if (terminal_ && drawn_) std::fputc('\n', out_);
  drawn_ = false;
}

}  // namespace kssim
