#include "json_output.h"

#include <cstdio>

namespace kssim {

void add_json_flag(CLI::App& command, bool& json) {
  command.add_flag("--json", json, "print one JSON object instead of text");
}

void print_json(const JsonObject& object) {
  // Replace, not throw, on text that is not UTF-8 (a drive's vendor field can hold anything).
  std::puts(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  std::fflush(stdout);
}

}  // namespace kssim
