// kssim scsi: any command block through the port layer and the driver, as
// an ASPI program would send it, with what came back shown as it is: the
// bytes the driver says moved, the sense data decoded, an exit status by
// sense category.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "arguments.h"
#include "commands.h"
#include "exit_status.h"
#include "json_output.h"
#include "scsi_output.h"
#include "session.h"
#include "sim/machine/part_file.h"
#include "sim/machine/rip.h"
#include "sim/machine/scsi_decode.h"
#include "sim/machine/scsi_requests.h"

namespace kssim {
namespace {

constexpr std::uint32_t kMaxTransferBytes = 0x10000;  // what the port layer hands the driver at most
// MODE SELECT(6), SEND OPC INFORMATION, MODE SELECT(10): their length field counts data out.
constexpr std::array<std::uint8_t, 3> kDataOutOpcodes{0x15, 0x54, 0x55};

struct ScsiArguments {
  std::vector<std::string> cdb;
  std::uint32_t in = 0;
  std::string send;
  std::string binary;
  bool json = false;
};

std::string hex_byte(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value & 0xFF);
  return text;
}

std::vector<std::uint8_t> data_out_from(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(name, ec);
  if (ec || !fs::exists(status)) throw UsageError("cannot send " + name + ": " + (ec ? ec.message() : "No such file or directory"));
  if (fs::is_directory(status)) throw UsageError("cannot send " + name + ": it is a directory");
  if (!fs::is_regular_file(status)) throw UsageError("cannot send " + name + ": it is not a regular file");
  if (fs::file_size(name, ec) > kMaxTransferBytes) {
    throw UsageError(name + " is larger than the largest transfer (65536 bytes)");
  }
  std::ifstream file(name, std::ios::binary);
  if (!file) throw UsageError("cannot send " + name + ": " + std::strerror(errno));
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// What is odd about the command block and the buffers next to it; refuses a
// block too short for its group (the drive would read past it).
std::vector<std::string> check_request(const sim::Request& request, const ScsiArguments& args) {
  std::vector<std::string> warnings;
  const std::uint8_t opcode = request.cdb.front();
  if (const auto group = sim::cdb_group_length(opcode)) {
    if (request.cdb.size() < *group) {
      throw UsageError("the command block of operation code " + hex_byte(opcode) + " has " +
                       std::to_string(request.cdb.size()) + " bytes; its command group has " +
                       std::to_string(*group));
    }
    if (request.cdb.size() > *group) {
      warnings.push_back("the command block has " + std::to_string(request.cdb.size()) + " bytes, more than the " +
                         std::to_string(*group) + " of its command group; the rest is passed on as it is");
    }
  }
  const auto wanted = sim::cdb_data_length(request.cdb);
  if (!wanted || *wanted == 0) return warnings;
  const bool data_out = std::find(kDataOutOpcodes.begin(), kDataOutOpcodes.end(), opcode) != kDataOutOpcodes.end();
  const std::string asks = "the command block asks for " + std::to_string(*wanted) + " bytes of data " +
                           (data_out ? "out" : "in");
  if (data_out && request.data.size() != *wanted) {
    warnings.push_back(asks + ", but " + (args.send.empty() ? "no --send file was given"
                                                              : args.send + " holds " + std::to_string(request.data.size())));
  } else if (!data_out && args.in == 0) {
    warnings.push_back(asks + ", but no --in buffer was given: nothing will be shown");
  } else if (!data_out && args.in < *wanted) {
    warnings.push_back(asks + ", but the buffer (--in) holds " + std::to_string(args.in) + ": the answer is cut short");
  }
  return warnings;
}

void run_scsi(const MachineOptions& options, const ScsiArguments& args) {
  sim::Request request;
  request.cdb = parse_cdb(args.cdb);
  if (args.in > kMaxTransferBytes) throw UsageError("--in is larger than the largest transfer (65536 bytes)");
  if (args.in != 0) {
    request.data.assign(args.in, 0);
    request.flags = SRB_FLAGS_DATA_IN;
  } else if (!args.send.empty()) {
    request.data = data_out_from(args.send);
    request.flags = SRB_FLAGS_DATA_OUT;
  }
  const std::vector<std::string> warnings = check_request(request, args);
  std::unique_ptr<sim::PartFile> binary;
  if (!args.binary.empty()) {
    std::string error;
    binary = sim::PartFile::create(args.binary, error);
    if (!binary) throw UsageError(error);
  }
  for (const std::string& warning : warnings) warn(warning);

  Session session = start_session(options);
  request.timeout_seconds = sim::RipOptions{}.timeout_seconds;
  const sim::Result result = session.machine->port_layer.execute(request);

  // The bytes the driver says moved (DataTransferLength after completion),
  // and of those no more than the command block asked for.
  const std::size_t transferred = std::min<std::size_t>(result.data_transfer_length, result.data.size());
  const auto wanted = sim::cdb_data_length(request.cdb);
  const std::size_t shown = args.in == 0 ? 0 : std::min<std::size_t>(transferred, wanted.value_or(transferred));
  const std::span<const std::uint8_t> data_in(result.data.data(), shown);
  const int status = scsi_exit_status(result);
  const bool made_up = !session.drive_found() && sim::succeeded(result);

  if (args.json) {
    JsonObject j;
    j["cdb"] = hex_string(request.cdb);
    j["warnings"] = warnings;
    j["result"] = result_json(result);
    if (args.in != 0) {
      j["data_in"] = {{"asked", args.in}, {"transferred", transferred}, {"residual", args.in - transferred},
                      {"shown", shown}, {"hex", hex_string(data_in)}};
    } else {
      j["data_in"] = nullptr;
    }
    j["data_out_bytes"] = args.send.empty() ? 0 : request.data.size();
    j["answered_for_missing_drive"] = made_up;
    j["exit_status"] = made_up ? exit_status::failed : status;
    print_json(j);
  } else {
    std::printf("cdb:\n%s", hex_dump(request.cdb).c_str());
    print_outcome(result);
    if (args.in != 0 && sim::succeeded(result)) {
      std::printf("data in: %u bytes asked, %zu transferred (residual %zu)", args.in, transferred,
                  args.in - transferred);
      if (shown < transferred) std::printf("; the command block asks for %zu, shown", shown);
      std::printf(":\n%s", hex_dump(data_in).c_str());
    }
  }
  if (binary && sim::succeeded(result)) {
    std::string error;
    if (!binary->write(data_in) || !binary->keep(error)) {
      throw CommandError(exit_status::failed, error.empty() ? binary->error() : error);
    }
  }
  if (status != exit_status::ok) throw CommandError(status, "the command ended " + sim::describe_result(result));
  refuse_made_up_answer(session, result);
}

}  // namespace

void add_scsi_command(CLI::App& app) {
  auto options = std::make_shared<MachineOptions>();
  auto args = std::make_shared<ScsiArguments>();
  CLI::App* scsi = app.add_subcommand(
      "scsi", "send any command block; print status, sense and data; exit by sense category (see README)");
  options->add_to(*scsi);
  scsi->add_option("HEXCDB", args->cdb, "the command block in hex, e.g. 12 00 00 00 24 00")->required();
  auto* in = scsi->add_option("--in", args->in, "a data-in buffer of N bytes (at most 65536)");
  auto* send = scsi->add_option("--send", args->send, "send FILE as the data-out buffer");
  scsi->add_option("--binary", args->binary, "write the data in to FILE as binary (with --in)")->needs(in);
  in->excludes(send);
  add_json_flag(*scsi, args->json);
  scsi->callback([options, args] { run_scsi(*options, *args); });
}

}  // namespace kssim
