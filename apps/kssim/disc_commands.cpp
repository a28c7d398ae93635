// kssim rip / inquiry / capacity / read / sense / scsi: SCSI requests to the
// drive through the port layer and the driver, as Windows 95's CD class
// driver and an ASPI program would send them.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "arguments.h"
#include "commands.h"
#include "exit_status.h"
#include "interrupts.h"
#include "progress.h"
#include "scsi_output.h"
#include "session.h"
#include "sim/machine/part_file.h"
#include "sim/machine/rip.h"
#include "sim/machine/scsi_requests.h"

namespace kssim {
namespace {

constexpr std::uint32_t kMaxTransferBytes = 0x10000;  // what the port layer hands the driver at most
constexpr std::uint32_t kMaxLba = 0xFFFFFFFF;
constexpr std::uint32_t kMaxReadBlocks = 0xFFFF;     // the READ(10) transfer length field


struct RipArguments {
  std::string out;
  bool skip_bad = false;
  bool json = false;
};

void run_rip(const MachineOptions& options, const RipArguments& args) {
  const std::unique_ptr<sim::PartFile> part = part_file_for_output(args.out);
  Session session = start_session_with_drive(options);
  throw_if_interrupted(args.out);
  if (!args.json) std::printf("drive:   %s\n", session.drive_line().c_str());
  std::fflush(stdout);
  ProgressPrinter progress(stderr, ::isatty(STDERR_FILENO) != 0);
  sim::RipOptions rip_options;
  rip_options.skip_bad = args.skip_bad;
  rip_options.stop_requested = interrupted;
  const sim::RipReport report =
      sim::rip_into(*session.machine, *part, rip_options, [&](const sim::RipProgress& p) { progress.show(p); });
  progress.finish();
  if (report.interrupted) {
    throw Interrupted("the rip stopped after " + std::to_string(report.blocks_done) + " of " +
                      std::to_string(report.capacity.blocks) + " blocks; " + args.out + " was left as it was");
  }
  if (!report.ok) {
    const std::string where = report.capacity.blocks == 0
                                  ? std::string()
                                  : " after " + std::to_string(report.blocks_done) + " of " +
                                        std::to_string(report.capacity.blocks) + " blocks";
    throw CommandError(exit_status::failed,
                       "rip failed" + where + ": " + report.error + "; " + args.out + " was left as it was");
  }
  const double seconds = static_cast<double>(report.virtual_time) / sim::kSecond;
  const double kib_per_second = seconds > 0 ? static_cast<double>(report.bytes()) / 1024.0 / seconds : 0.0;
  if (args.json) {
    JsonObject j;
    j["out"] = args.out;
    j["drive"] = session.drive_line();
    j["blocks"] = report.capacity.blocks;
    j["block_bytes"] = report.capacity.block_bytes;
    j["bytes"] = report.bytes();
    j["sha256"] = sim::Sha256::hex(report.sha256);
    j["virtual_seconds"] = seconds;
    j["virtual_kib_per_second"] = kib_per_second;
    j["host_seconds"] = report.host_seconds;
    j["retries"] = report.retries;
    j["bad_ranges"] = JsonObject::array();
    for (const sim::SectorRange& range : report.bad_ranges) {
      j["bad_ranges"].push_back({{"first", range.first}, {"count", range.count}});
    }
    j["complete"] = report.complete();
    print_json(j);
  } else {
    std::printf("image:   %s, %u blocks of %u bytes\n", args.out.c_str(), report.capacity.blocks,
                report.capacity.block_bytes);
    std::printf("virtual: %.2f s, %.0f KiB/s; host %.2f s\n", seconds, kib_per_second, report.host_seconds);
    if (report.retries != 0) std::printf("retries: %u\n", report.retries);
    std::printf("sha256: %s\n", sim::Sha256::hex(report.sha256).c_str());
    if (!report.bad_ranges.empty()) std::printf("bad blocks: %s\n", sim::describe_ranges(report.bad_ranges).c_str());
  }
  if (!report.bad_ranges.empty()) {
    throw CommandError(exit_status::incomplete, std::to_string(report.bad_blocks()) +
                                                    " unreadable blocks were written as zeros (" +
                                                    sim::describe_ranges(report.bad_ranges) + "); " + args.out +
                                                    " is not a true copy of the disc");
  }
}

void run_inquiry(const MachineOptions& options, bool json) {
  Session session = start_session(options);
  const sim::Result result = session.machine->port_layer.execute(sim::inquiry_request());
  const auto inquiry = sim::succeeded(result) ? sim::decode_inquiry(result.data) : std::nullopt;
  if (json) {
    JsonObject j = result_json(result);
    j["inquiry"] = inquiry ? inquiry_json(*inquiry) : JsonObject(nullptr);
    j["answered_for_missing_drive"] = !session.drive_found() && sim::succeeded(result);
    j["hex"] = hex_string(result.data);
    print_json(j);
  } else {
    print_outcome(result);
    if (inquiry) print_inquiry(*inquiry);
    if (sim::succeeded(result)) std::printf("data:\n%s", hex_dump(result.data).c_str());
  }
  if (!sim::succeeded(result)) throw CommandError(exit_status::failed, "INQUIRY failed: " + sim::describe_result(result));
  refuse_made_up_answer(session, result);
}

sim::Capacity capacity_or_throw(sim::Machine& machine) {
  std::string error;
  const auto capacity = sim::read_capacity_when_ready(machine, {}, error);
  if (!capacity) throw std::runtime_error(error);
  return *capacity;
}

void run_capacity(const MachineOptions& options, bool json) {
  Session session = start_session_with_drive(options);
  const sim::Capacity capacity = capacity_or_throw(*session.machine);
  const std::uint64_t bytes = std::uint64_t{capacity.blocks} * capacity.block_bytes;
  if (json) {
    print_json({{"blocks", capacity.blocks},
                {"last_lba", capacity.blocks - 1},
                {"block_bytes", capacity.block_bytes},
                {"bytes", bytes}});
    return;
  }
  std::printf("blocks:     %u (last LBA %u)\n", capacity.blocks, capacity.blocks - 1);
  std::printf("block size: %u\n", capacity.block_bytes);
  std::printf("bytes:      %llu (%.2f MiB)\n", static_cast<unsigned long long>(bytes),
              static_cast<double>(bytes) / (1024.0 * 1024.0));
}

struct ReadArguments {
  std::string lba;
  std::string count;
  std::optional<std::string> out;
  bool json = false;
};

void run_read(const MachineOptions& options, const ReadArguments& args) {
  const std::uint32_t lba = parse_number(args.lba, kMaxLba, "LBA");
  const std::uint32_t wanted = parse_number(args.count, kMaxReadBlocks, "COUNT");
  if (wanted == 0) throw UsageError("COUNT must be at least 1");
  std::unique_ptr<sim::PartFile> part;
  if (args.out) part = part_file_for_output(*args.out);
  const std::string out = args.out.value_or("");
  Session session = start_session_with_drive(options);
  sim::Machine& machine = *session.machine;
  const sim::Capacity capacity = capacity_or_throw(machine);
  if (lba >= capacity.blocks) {
    throw UsageError("LBA " + std::to_string(lba) + " is beyond the end of the disc (" +
                     std::to_string(capacity.blocks) + " blocks, the last is LBA " +
                     std::to_string(capacity.blocks - 1) + ")");
  }
  const std::uint32_t count = std::min(wanted, capacity.blocks - lba);
  if (count < wanted) {
    warn("the disc ends at LBA " + std::to_string(capacity.blocks - 1) + ": reading " + std::to_string(count) +
         " of the " + std::to_string(wanted) + " blocks asked for");
  }
  const std::uint32_t per_read = std::max<std::uint32_t>(1, kMaxTransferBytes / capacity.block_bytes);
  std::string hex;
  for (std::uint32_t done = 0; done < count;) {
    throw_if_interrupted(out);
    const auto blocks = static_cast<std::uint16_t>(std::min(per_read, count - done));
    sim::Request request = sim::read10_request(lba + done, blocks, capacity.block_bytes);
    request.timeout_seconds = sim::RipOptions{}.timeout_seconds;
    const sim::Result result = machine.port_layer.execute(request);
    if (!sim::succeeded(result)) {
      throw CommandError(exit_status::failed, "READ(10) at " + std::to_string(lba + done) + " failed: " +
                                                  sim::describe_result(result) +
                                                  (part ? "; " + out + " was left as it was" : ""));
    }
    if (part) {
      if (!part->write(result.data)) throw CommandError(exit_status::failed, part->error());
    } else if (args.json) {
      hex += (hex.empty() ? "" : " ") + hex_string(result.data);
    } else {
      std::printf("LBA %u, %u blocks:\n%s", lba + done, blocks, hex_dump(result.data).c_str());
    }
    done += blocks;
  }
  if (part) {
    std::string error;
    if (!part->keep(error)) throw CommandError(exit_status::failed, error);
    if (!args.json) std::printf("%u blocks from LBA %u written to %s\n", count, lba, out.c_str());
  }
  if (args.json) {
    JsonObject j{{"lba", lba}, {"blocks", count}, {"requested_blocks", wanted}, {"block_bytes", capacity.block_bytes}};
    j["complete"] = count == wanted;
    j["out"] = args.out ? JsonObject(out) : JsonObject(nullptr);
    if (!part) j["hex"] = hex;
    print_json(j);
  }
  if (count < wanted) {
    throw CommandError(exit_status::incomplete, "stopped at the end of the disc: " + std::to_string(count) + " of " +
                                                    std::to_string(wanted) + " blocks read" +
                                                    (part ? " and kept in " + out : ""));
  }
}

void run_sense(const MachineOptions& options, bool json) {
  Session session = start_session(options);
  const sim::Result result = session.machine->port_layer.execute(sim::request_sense_request());
  if (json) {
    JsonObject j = result_json(result);
    j["data"] = sim::succeeded(result) ? sense_json(result.data) : JsonObject(nullptr);
    j["answered_for_missing_drive"] = !session.drive_found() && sim::succeeded(result);
    print_json(j);
  } else {
    std::printf("status: %s\n", sim::describe_result(result).c_str());
    if (sim::succeeded(result)) {
      std::printf("data:\n%s", hex_dump(result.data).c_str());
      print_sense(result.data);
    }
  }
  if (!sim::succeeded(result)) {
    throw CommandError(exit_status::failed, "REQUEST SENSE failed: " + sim::describe_result(result));
  }
  refuse_made_up_answer(session, result);
}

}  // namespace

// Checks OUT and makes the part file before the disc is touched: a bad
// output is bad input, found at once and not after a long read.
std::unique_ptr<sim::PartFile> part_file_for_output(const std::string& out) {
  std::string error;
  std::unique_ptr<sim::PartFile> part = sim::PartFile::create(out, error);
  if (!part) throw UsageError(error);
  if (part->through_symlink()) {
    warn(out + " is a symbolic link: the result goes to the file it names, " + part->target().string());
  }
  return part;
}

void throw_if_interrupted(const std::string& out) {
  if (interrupted()) throw Interrupted(out.empty() ? "nothing was written" : out + " was left as it was");
}

void add_disc_commands(CLI::App& app) {
  auto rip_options = std::make_shared<MachineOptions>();
  auto rip_args = std::make_shared<RipArguments>();
  CLI::App* rip = app.add_subcommand("rip", "image a data disc through the driver (READ CAPACITY, READ(10))");
  rip_options->add_to(*rip);
  rip->add_option("OUT", rip_args->out, "the image file to write (a part file beside it until it is complete)")
      ->required();
  rip->add_flag("--skip-bad", rip_args->skip_bad,
                "write unreadable blocks as zeros and go on; list them at the end and exit with 3");
  add_json_flag(*rip, rip_args->json);
  rip->callback([rip_options, rip_args] { run_rip(*rip_options, *rip_args); });

  auto inquiry_options = std::make_shared<MachineOptions>();
  CLI::App* inquiry = app.add_subcommand("inquiry", "send INQUIRY and show the drive's answer");
  inquiry_options->add_to(*inquiry);
  auto inquiry_json = std::make_shared<bool>(false);
  add_json_flag(*inquiry, *inquiry_json);
  inquiry->callback([inquiry_options, inquiry_json] { run_inquiry(*inquiry_options, *inquiry_json); });

  auto capacity_options = std::make_shared<MachineOptions>();
  CLI::App* capacity = app.add_subcommand("capacity", "send READ CAPACITY and show the disc's size");
  capacity_options->add_to(*capacity);
  auto capacity_json = std::make_shared<bool>(false);
  add_json_flag(*capacity, *capacity_json);
  capacity->callback([capacity_options, capacity_json] { run_capacity(*capacity_options, *capacity_json); });

  auto read_options = std::make_shared<MachineOptions>();
  auto read_args = std::make_shared<ReadArguments>();
  CLI::App* read = app.add_subcommand("read", "READ(10) COUNT blocks from LBA; hex dump, or --out FILE");
  read_options->add_to(*read);
  read->add_option("LBA", read_args->lba, "first block (decimal, or hex as 0x10 / 10h)")->required();
  read->add_option("COUNT", read_args->count, "number of blocks, 1..65535")->required();
  read->add_option("--out", read_args->out, "write the blocks to FILE instead of dumping them");
  add_json_flag(*read, read_args->json);
  read->callback([read_options, read_args] { run_read(*read_options, *read_args); });

  auto sense_options = std::make_shared<MachineOptions>();
  CLI::App* sense = app.add_subcommand("sense", "send REQUEST SENSE and show the sense data");
  sense_options->add_to(*sense);
  auto sense_json_flag = std::make_shared<bool>(false);
  add_json_flag(*sense, *sense_json_flag);
  sense->callback([sense_options, sense_json_flag] { run_sense(*sense_options, *sense_json_flag); });

  add_scsi_command(app);
}

}  // namespace kssim
