/*
 * Shared helpers for the setup-program cases: switches for kssetup's wait, and a runner that wraps
 * a program in window_host.exe and parses its console report. There are also flatteners that turn
 * registry state into sorted line vectors, so that whole trees compare with one EXPECT_EQ.
 * registry_tree walks keys recursively through add_tree, which formats each value with value_text.
 */
#include "tests/winbench/bench_setup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sim/aspi/windows_install.h"

namespace ks::bench {
namespace {

// shorten_setup_wait sets this variable to "0" and keep_setup_wait unsets it. The setting lives in
// the test process's environment until changed.
constexpr char kWaitVariable[] = "KSSETUP_WAIT_MS";
const std::string kWindowHost = std::string(KS_WIN64_DIR) + "/window_host.exe";

std::string value_text(const sim::aspi::RegistryFile& registry, const std::string& key, const std::string& name) {
  if (const auto text = registry.string_value(key, name)) return *text;
  // Binary data becomes "hex:" plus two lower-case digits per byte, so four zero bytes give
  // "hex:00000000". Any other type gives "(other)", so such values compare by name only.
  if (const auto bytes = registry.binary_value(key, name)) {
    std::string hex = "hex:";
    for (const std::uint8_t byte : *bytes) {
      char digits[4];
      std::snprintf(digits, sizeof digits, "%02x", byte);
      hex += digits;
    }
    return hex;
  }
  return "(other)";
}

void add_tree(const sim::aspi::RegistryFile& registry, const std::string& key, std::vector<std::string>& lines) {
  lines.push_back(key);
  for (const std::string& name : registry.value_names(key)) lines.push_back(key + "|" + name + "=" + value_text(registry, key, name));
  for (const std::string& subkey : registry.subkeys(key)) add_tree(registry, key + "\\" + subkey, lines);
}

}  // namespace

void shorten_setup_wait() { ::setenv(kWaitVariable, "0", 1); }
void keep_setup_wait() { ::unsetenv(kWaitVariable); }

HostedRun run_hosted(WindowsCase& windows, std::string_view program, const std::vector<std::string>& titles,
                     std::string_view answer) {
  // Each title gets its own --title. The "--" comes before the program, so a program path starting
  // with "-" is not taken as an option.
  std::vector<std::string> command{kWindowHost};
  for (const std::string& title : titles) {
    command.push_back("--title");
    command.push_back(title);
  }
  command.push_back("--answer");
  command.emplace_back(answer);
  command.push_back("--");
  command.emplace_back(program);

  HostedRun hosted;
  hosted.run = windows.run(command);
  std::istringstream lines(hosted.run.output);
  for (std::string line; std::getline(lines, line);) {
    // A line may end in "\r\n"; the "\r" is dropped so it does not become part of a title or the
    // box text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The prefix lengths are 7, 4 and 5. A later "box" or "exit" line overwrites an earlier one,
    // while every "closed" line is kept.
    if (line.starts_with("closed ")) hosted.closed.push_back(line.substr(7));
    else if (line.starts_with("box ")) hosted.box = line.substr(4);
    else if (line.starts_with("exit ")) hosted.exit_code = std::atoi(line.c_str() + 5);
  }
  return hosted;
}

std::vector<std::string> device_nodes(const sim::aspi::RegistryFile& machine) {
  std::vector<std::string> nodes;
  // One line per instance in the order subkeys() gives. A missing HardwareID or Driver shows as
  // "-", e.g. "0000 ID -".
  for (const std::string& instance : machine.subkeys(sim::aspi::kNodeRoot)) {
    const std::string key = std::string(sim::aspi::kNodeRoot) + "\\" + instance;
    nodes.push_back(instance + " " + machine.string_value(key, "HardwareID").value_or("-") + " " +
                    machine.string_value(key, "Driver").value_or("-"));
  }
  return nodes;
}

std::vector<std::string> registry_tree(const sim::aspi::RegistryFile& registry, std::string_view root) {
  std::vector<std::string> lines;
  // A missing root gives an empty vector, not even a line for the root itself.
  if (registry.has_key(root)) add_tree(registry, std::string(root), lines);
  std::sort(lines.begin(), lines.end());  // Wine writes values back in an order of its own
  return lines;
}

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  // The temporary ofstream opens in out mode, which truncates an existing file, and closes at
  // once.
  std::ofstream{file, std::ios::binary};
}

}  // namespace ks::bench
