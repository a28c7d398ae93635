// --json: a command prints one JSON object on standard output instead of its
// text; warnings and errors still go to standard error as "kssim: ...".
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

namespace kssim {

using JsonObject = nlohmann::ordered_json;

void add_json_flag(CLI::App& command, bool& json);
// One line, keys in the order they were set.
void print_json(const JsonObject& object);

}  // namespace kssim
