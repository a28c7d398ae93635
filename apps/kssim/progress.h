// Progress of an image being read: a bar that redraws itself on a terminal,
// plain lines at every tenth otherwise (logs, pipes, tests).
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "sim/machine/rip.h"

namespace kssim {

// Virtual KiB per second of what has been read so far; 0 before time passed.
double virtual_kib_per_second(const sim::RipProgress& progress);
// Host seconds still to go at the rate seen so far.
double host_seconds_left(const sim::RipProgress& progress, double host_seconds_so_far);

// " 42% [##########..............]   1234 KiB/s virtual, 0:03 left"
std::string progress_bar(const sim::RipProgress& progress, double host_seconds_so_far);
// "rip: 40% (420 of 1050 blocks), 1234 KiB/s virtual" (the label names the work)
std::string progress_line(const sim::RipProgress& progress, const char* label = "rip");
// Which tenth (0..10) a progress line is due for.
unsigned tenth_of(const sim::RipProgress& progress);

class ProgressPrinter {
 public:
  ProgressPrinter(std::FILE* out, bool terminal, const char* label = "rip");
  void show(const sim::RipProgress& progress);
  // Ends the bar's line on a terminal.
  void finish();

 private:
  std::FILE* out_;
  bool terminal_;
  const char* label_;
  bool drawn_ = false;
  unsigned next_tenth_ = 1;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace kssim
