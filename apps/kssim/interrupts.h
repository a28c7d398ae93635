// Ctrl-C (SIGINT) and SIGTERM during long work: the first one asks the work
// to stop at the next safe point, where it cleans up (part files removed,
// outputs left as they were) and kssim exits with status 130; a second one
// ends kssim at once.
#pragma once

#include <string>

#include "exit_status.h"

namespace kssim {

void catch_interrupts();
bool interrupted();

// Thrown where the work stopped; what says what was left as it was.
struct Interrupted : CommandError {
  explicit Interrupted(const std::string& what) : CommandError(exit_status::interrupted, "interrupted: " + what) {}
};

}  // namespace kssim
