// kssim boot / identity / speed: the driver loads on a simulated PC as at a
// Windows 95 start, and the programs' view of what it found.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "driver/transport/transport.h"
#include "machine_options.h"
#include "sim/machine/boot.h"

namespace kssim {
namespace {

constexpr std::uint8_t kIdentitySubFunction = 0x00;
constexpr std::uint8_t kSpeedSubFunction = 0x77;
// The speed answer holds two little-endian 32-bit numbers: read KiB/s at offset 0 and write KiB/s
// at offset 4.
constexpr std::uint32_t kSpeedAnswerBytes = 8;

// Gives a display name for the driver's transfer mode code. Several codes share a name, and any
// unlisted code prints "?".
const char* mode_name(std::uint8_t mode) {
  switch (mode) {
    case 0: case 2: case 8: return "SPP (nibble)";
    case 4: case 6: return "BIDI (byte)";
    case 10: return "EPPF";
    case 12: return "EPP1 (FarPoint)";
    case 14: return "EPP2 (Compaq)";
    case 16: return "EPP3 (NS)";
    case 18: return "EPP";
    case 20: return "EPP5";
    default: return "?";
  }
}

// Names the set flag bits, bit 1 before bit 0, and drops the leading space inside the parentheses.
// So 03h gives " (LS-120 recorder)", and 00h gives an empty string.
std::string flags_text(std::uint8_t flags) {
  std::string text;
  if (flags & 0x02) text += " LS-120";
  if (flags & 0x01) text += " recorder";
  return text.empty() ? "" : " (" + text.substr(1) + ")";
}

// Keeps the booted machine on the heap together with its report, so a command can send further
// control commands to the same machine.
struct Booted {
  std::unique_ptr<sim::Machine> machine;
  sim::BootReport report;
};

// Builds the machine from the resolved options and lets the options choose the driver. Only then
// does it run the boot, so the choice is in place when boot_driver loads the driver.
Booted boot(const MachineOptions& options) {
  Booted booted;
  booted.machine = std::make_unique<sim::Machine>(options.resolve());
  options.choose_driver(*booted.machine);
  booted.report = sim::boot_driver(*booted.machine);
  return booted;
}

void print_report(const sim::BootReport& r, const sim::MachineConfig& config) {
  std::printf("machine:       %s (chip %s)\n", config.name.c_str(), std::string(sim::to_string(config.chip)).c_str());
  std::printf("result:        %u - %s\n", r.result, sim::result_meaning(r.result).c_str());
  std::printf("HwFindAdapter: %s\n", r.find_answer == SP_RETURN_FOUND ? "adapter found" : "adapter not found");
  // A port of 0 is reported as no port found.
  if (r.port != 0) std::printf("port:          %Xh\n", r.port);
  else std::printf("port:          none\n");
  // Mode number 0 prints "none" instead of looking up the transfer mode code.
  std::printf("transfer mode: %s (mode number %u, code %u)%s\n", r.mode_number ? mode_name(r.transfer_mode) : "none",
              r.mode_number, r.transfer_mode, r.epp_block_transfer ? ", hardware EPP writes" : "");
  std::printf("timing word:   %04Xh\n", r.timing_word);
  std::printf("drive flags:   %02Xh%s\n", r.drive_flags, flags_text(r.drive_flags).c_str());
  std::printf("vendor:        %s\n", r.vendor.c_str());
  std::printf("product:       %s\n", r.product.c_str());
  std::printf("revision:      %s\n", r.revision.c_str());
  std::printf("virtual time:  %.1f ms\n", static_cast<double>(r.virtual_time) / sim::kMillisecond);
}

void print_json(const sim::BootReport& r, const sim::MachineConfig& config) {
  // ordered_json keeps keys in insertion order, so the fields print in the order assigned below.
  nlohmann::ordered_json j;
  j["result"] = r.result;
  j["result_text"] = sim::result_meaning(r.result);
  j["found"] = r.find_answer == SP_RETURN_FOUND;
  j["port"] = r.port;
  j["mode_number"] = r.mode_number;
  j["transfer_mode"] = r.transfer_mode;
  j["timing_word"] = r.timing_word;
  j["drive_flags"] = r.drive_flags;
  j["epp_block_transfer"] = r.epp_block_transfer;
  j["vendor"] = r.vendor;
  j["product"] = r.product;
  j["revision"] = r.revision;
  j["virtual_ms"] = static_cast<double>(r.virtual_time) / sim::kMillisecond;
  j["chip"] = sim::to_string(config.chip);
  std::puts(j.dump().c_str());
}

}  // namespace

void print_boot_report(const sim::BootReport& report, const sim::MachineConfig& config) {
  print_report(report, config);
}

void add_boot_commands(CLI::App& app) {
  // The parsed values live in shared_ptrs captured by the callback. CLI11 fills them during
  // parsing, and the callback runs later, after this function has returned.
  auto options = std::make_shared<MachineOptions>();
  auto json = std::make_shared<bool>(false);
  CLI::App* boot_cmd = app.add_subcommand("boot", "load the driver and show what discovery found");
  options->add_to(*boot_cmd);
  boot_cmd->add_flag("--json", *json, "print one JSON object");
  boot_cmd->callback([options, json] {
    const Booted booted = boot(*options);
    if (*json) print_json(booted.report, booted.machine->config());
    else print_report(booted.report, booted.machine->config());
  });

  auto id_options = std::make_shared<MachineOptions>();
  CLI::App* identity = app.add_subcommand("identity", "the 60-byte identity block (control sub-function 00h)");
  id_options->add_to(*identity);
  identity->callback([id_options] {
    Booted booted = boot(*id_options);
    const std::vector<std::uint8_t> block =
        sim::control_command(*booted.machine, kIdentitySubFunction, static_cast<std::uint32_t>(booted.report.identity.size()));
    if (block.empty()) throw std::runtime_error("the driver did not answer the control command (adapter not found)");
    // Prints the block sixteen bytes a row, each row prefixed by a two-digit hex offset.
    for (std::size_t row = 0; row < block.size(); row += 16) {
      std::printf("%02zX:", row);
      for (std::size_t i = row; i < row + 16 && i < block.size(); ++i) std::printf(" %02X", block[i]);
      std::printf("\n");
    }
    const sim::BootReport& r = booted.report;
    // The precisions bound each read to a fixed field, because the fields need not end in a zero
    // byte. Offsets 0, 8 and 40 take 8, 28 and 10 bytes.
    std::printf("signature:     %.8s\n", reinterpret_cast<const char*>(block.data()));
    std::printf("inquiry:       \"%.28s\"\n", reinterpret_cast<const char*>(block.data() + 8));
    std::printf("drive flags:   %02Xh%s\n", r.drive_flags, flags_text(r.drive_flags).c_str());
    std::printf("revision:      %.10s\n", reinterpret_cast<const char*>(block.data() + 40));
    std::printf("port:          %Xh\n", r.port);
    std::printf("mode number:   %u\n", r.mode_number);
    std::printf("result:        %u - %s\n", r.result, sim::result_meaning(r.result).c_str());
  });

  auto speed_options = std::make_shared<MachineOptions>();
  CLI::App* speed = app.add_subcommand("speed", "measure read and write throughput (control sub-function 77h)");
  speed_options->add_to(*speed);
  speed->callback([speed_options] {
    Booted booted = boot(*speed_options);
    const std::vector<std::uint8_t> answer = sim::control_command(*booted.machine, kSpeedSubFunction, kSpeedAnswerBytes);
    if (answer.size() != kSpeedAnswerBytes) throw std::runtime_error("the driver did not answer the control command (adapter not found)");
    // Assembles a little-endian 32-bit value. The top byte is cast to uint32_t before the shift by
    // 24, so that shift is not done in signed int.
    auto le32 = [&](std::size_t at) {
      return answer[at] | answer[at + 1] << 8 | answer[at + 2] << 16 | static_cast<std::uint32_t>(answer[at + 3]) << 24;
    };
    std::printf("transfer mode: %s (code %u)\n", mode_name(booted.report.transfer_mode), booted.report.transfer_mode);
    std::printf("read:  %u KiB/s\nwrite: %u KiB/s\n", le32(0), le32(4));
  });
}

}  // namespace kssim
