/*
 * Writes kssim's one-line error and warning messages to standard error, flushing standard output
 * first so that earlier output appears before them.
 */
#include "exit_status.h"

#include <cstdio>

namespace kssim {

void print_error(std::string_view text) {
  std::fflush(stdout);
  std::fprintf(stderr, "kssim: %.*s\n", static_cast<int>(text.size()), text.data());
}

void warn(std::string_view text) {
  std::fflush(stdout);
  std::fprintf(stderr, "kssim: warning: %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace kssim
