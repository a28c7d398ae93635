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
#include "session.h"
#include "sim/machine/part_file.h"
#include "sim/machine/rip.h"
#include "sim/machine/scsi_requests.h"

namespace kssim {
namespace {

constexpr std::uint32_t kMaxTransferBytes = 0x10000;  // what the port layer hands the driver at most
// The largest value LBA may be parsed to: a READ(10) address is 32 bits.
constexpr std::uint32_t kMaxLba = 0xFFFFFFFF;
constexpr std::uint32_t kMaxReadBlocks = 0xFFFF;     // the READ(10) transfer length field

// Shows the request's outcome three ways: the described result, the SRB status name with the SCSI
// status byte in hex, and the sense bytes as a hex dump when the request returned any.
void print_outcome(const sim::Result& result) {
  std::printf("status: %s\n", sim::describe_result(result).c_str());
  std::printf("srb status: %s, scsi status: %02Xh\n", sim::srb_status_name(result.srb_status).c_str(),
              result.scsi_status);
  if (!result.sense.empty()) std::printf("sense data:\n%s", hex_dump(result.sense).c_str());
}

// Drive text fields are padded with spaces on the right, and these are cut off: "ABC     " becomes
// "ABC", and a field of spaces only becomes empty.
std::string trimmed_text(std::span<const std::uint8_t> bytes) {
  std::string text(bytes.begin(), bytes.end());
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

struct RipArguments {
  std::string out;
  bool skip_bad = false;
};

// The part file is made before the machine boots, so a bad OUT is refused with status 2 before any
// block is read. Every failure or interruption message below states that OUT was left as it was.
void run_rip(const MachineOptions& options, const RipArguments& args) {
  const std::unique_ptr<sim::PartFile> part = part_file_for_output(args.out);
  Session session = start_session_with_drive(options);
  // A Ctrl-C that came during booting stops here, before the rip starts.
  throw_if_interrupted(args.out);
  std::printf("drive:   %s\n", session.drive_line().c_str());
  // Flushed because progress goes to standard error; without it the drive line could appear after
  // the progress lines.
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
    // With no capacity known (0 blocks, as when READ CAPACITY failed) the message gives no
    // position; otherwise it reads, for example, " after 10 of 35 blocks".
    const std::string where = report.capacity.blocks == 0
                                  ? std::string()
                                  : " after " + std::to_string(report.blocks_done) + " of " +
                                        std::to_string(report.capacity.blocks) + " blocks";
    throw CommandError(exit_status::failed,
                       "rip failed" + where + ": " + report.error + "; " + args.out + " was left as it was");
  }
  const double seconds = static_cast<double>(report.virtual_time) / sim::kSecond;
  std::printf("image:   %s, %u blocks of %u bytes\n", args.out.c_str(), report.capacity.blocks,
              report.capacity.block_bytes);
  std::printf("virtual: %.2f s, %.0f KiB/s; host %.2f s\n", seconds,
              seconds > 0 ? static_cast<double>(report.bytes()) / 1024.0 / seconds : 0.0, report.host_seconds);
  // Listed only when some request had to be repeated.
  if (report.retries != 0) std::printf("retries: %u\n", report.retries);
  std::printf("sha256: %s\n", sim::Sha256::hex(report.sha256).c_str());
  // Only --skip-bad leaves bad ranges. Their blocks were written as zeros and the image is kept,
  // but the command ends with status 3; ranges 20-22 give "3 unreadable blocks were written as
  // zeros (20-22)".
  if (!report.bad_ranges.empty()) {
    std::printf("bad blocks: %s\n", sim::describe_ranges(report.bad_ranges).c_str());
    throw CommandError(exit_status::incomplete, std::to_string(report.bad_blocks()) +
                                                    " unreadable blocks were written as zeros (" +
                                                    sim::describe_ranges(report.bad_ranges) + "); " + args.out +
                                                    " is not a true copy of the disc");
  }
}

// Decodes the standard INQUIRY layout: the device type in the low 5 bits of byte 0 and the
// removable flag in bit 7 of byte 1. Then come the vendor at bytes 8-15, the product at 16-31 and
// the revision at 32-35, each trimmed.
void run_inquiry(const MachineOptions& options) {
  Session session = start_session(options);
  const sim::Result result = session.machine->port_layer.execute(sim::inquiry_request());
  print_outcome(result);
  if (!sim::succeeded(result)) throw std::runtime_error("INQUIRY failed: " + sim::describe_result(result));
  const std::span<const std::uint8_t> d = result.data;
  std::printf("device type: %02Xh%s\n", d[0] & 0x1F, (d[1] & 0x80) ? ", removable" : "");
  std::printf("vendor:      %s\n", trimmed_text(d.subspan(8, 8)).c_str());
  std::printf("product:     %s\n", trimmed_text(d.subspan(16, 16)).c_str());
  std::printf("revision:    %s\n", trimmed_text(d.subspan(32, 4)).c_str());
  std::printf("data:\n%s", hex_dump(d).c_str());
}

// Runs READ CAPACITY once the drive is ready, with default options. A failure becomes an error
// that carries the reason read_capacity_when_ready gave.
sim::Capacity capacity_or_throw(sim::Machine& machine) {
  std::string error;
  const auto capacity = sim::read_capacity_when_ready(machine, {}, error);
  if (!capacity) throw std::runtime_error(error);
  return *capacity;
}

void run_capacity(const MachineOptions& options) {
  Session session = start_session(options);
  const sim::Capacity capacity = capacity_or_throw(*session.machine);
  // The product is taken in 64 bits: 2097152 blocks of 2048 bytes already make 2^32 bytes.
  const std::uint64_t bytes = std::uint64_t{capacity.blocks} * capacity.block_bytes;
  std::printf("blocks:     %u (last LBA %u)\n", capacity.blocks, capacity.blocks - 1);
  std::printf("block size: %u\n", capacity.block_bytes);
  std::printf("bytes:      %llu (%.2f MiB)\n", static_cast<unsigned long long>(bytes),
              static_cast<double>(bytes) / (1024.0 * 1024.0));
}

struct ReadArguments {
  std::string lba;
  std::string count;
  std::optional<std::string> out;
};

// Reads COUNT blocks from LBA in requests of at most 64 KiB. The blocks go either into a part
// file, which is reported written only after every request succeeded, or out as a hex dump per
// request.
void run_read(const MachineOptions& options, const ReadArguments& args) {
  const std::uint32_t lba = parse_number(args.lba, kMaxLba, "LBA");
  // The parser caps COUNT at 65535. That cap also keeps each request's block count within the
  // uint16_t it is cast to below.
  const std::uint32_t wanted = parse_number(args.count, kMaxReadBlocks, "COUNT");
  if (wanted == 0) throw UsageError("COUNT must be at least 1");
  std::unique_ptr<sim::PartFile> part;
  // As in rip, the output is checked before booting. Without --out, out stays empty and an
  // interruption says nothing was written.
  if (args.out) part = part_file_for_output(*args.out);
  const std::string out = args.out.value_or("");
  Session session = start_session(options);
  sim::Machine& machine = *session.machine;
  const sim::Capacity capacity = capacity_or_throw(machine);
  // An LBA at or past the end is bad input (status 2). An LBA inside the disc with too many blocks
  // is instead read up to the end.
  if (lba >= capacity.blocks) {
    throw UsageError("LBA " + std::to_string(lba) + " is beyond the end of the disc (" +
                     std::to_string(capacity.blocks) + " blocks, the last is LBA " +
                     std::to_string(capacity.blocks - 1) + ")");
  }
  // For a disc of 35 blocks, LBA 33 with 65535 asked gives count 2: a warning now, the two blocks
  // read, and status 3 at the end.
  const std::uint32_t count = std::min(wanted, capacity.blocks - lba);
  if (count < wanted) {
    warn("the disc ends at LBA " + std::to_string(capacity.blocks - 1) + ": reading " + std::to_string(count) +
         " of the " + std::to_string(wanted) + " blocks asked for");
  }
  // Blocks per request: 65536 / 2048 = 32. A block larger than 64 KiB still gives one block a
  // request.
  const std::uint32_t per_read = std::max<std::uint32_t>(1, kMaxTransferBytes / capacity.block_bytes);
  for (std::uint32_t done = 0; done < count;) {
    // Checked between requests, so an interruption never cuts a request short.
    throw_if_interrupted(out);
    const auto blocks = static_cast<std::uint16_t>(std::min(per_read, count - done));
    sim::Request request = sim::read10_request(lba + done, blocks, capacity.block_bytes);
    // Each request gets the same timeout a rip uses.
    request.timeout_seconds = sim::RipOptions{}.timeout_seconds;
    const sim::Result result = machine.port_layer.execute(request);
    // On a failed request the part file is never kept, so the message can say an existing OUT
    // keeps its old content.
    if (!sim::succeeded(result)) {
      throw CommandError(exit_status::failed, "READ(10) at " + std::to_string(lba + done) + " failed: " +
                                                  sim::describe_result(result) +
                                                  (part ? "; " + out + " was left as it was" : ""));
    }
    if (part) {
      if (!part->write(result.data)) throw CommandError(exit_status::failed, part->error());
    } else {
      // Without --out, each request's blocks are dumped under the LBA they start at.
      std::printf("LBA %u, %u blocks:\n%s", lba + done, blocks, hex_dump(result.data).c_str());
    }
    done += blocks;
  }
  if (part) {
    std::string error;
    // The output is reported as written only after keep() succeeds; a failure to keep ends with
    // status 1.
    if (!part->keep(error)) throw CommandError(exit_status::failed, error);
    std::printf("%u blocks from LBA %u written to %s\n", count, lba, out.c_str());
  }
  // A read clipped at the end of the disc still ends as incomplete (status 3), after its blocks
  // were kept or dumped.
  if (count < wanted) {
    throw CommandError(exit_status::incomplete, "stopped at the end of the disc: " + std::to_string(count) + " of " +
                                                    std::to_string(wanted) + " blocks read" +
                                                    (part ? " and kept in " + out : ""));
  }
}

void run_sense(const MachineOptions& options) {
  Session session = start_session(options);
  const sim::Result result = session.machine->port_layer.execute(sim::request_sense_request());
  std::printf("status: %s\n", sim::describe_result(result).c_str());
  if (!sim::succeeded(result)) throw std::runtime_error("REQUEST SENSE failed: " + sim::describe_result(result));
  std::printf("data:\n%s", hex_dump(result.data).c_str());
  // parse_sense gives nothing for data that is not fixed-format sense, and the raw dump above is
  // then all there is.
  if (const auto sense = sim::parse_sense(result.data)) {
    std::printf("sense: %s\n", sim::describe_sense(*sense).c_str());
  } else {
    std::printf("sense: not fixed-format sense data\n");
  }
}

// cdb holds the hex tokens as given; in is the size of a data-in buffer; out names a file sent as
// data out (--send).
struct ScsiArguments {
  std::vector<std::string> cdb;
  std::uint32_t in = 0;
  std::string out;
};

// Everything the user gave is checked before the machine boots: the command block, the buffer size
// and the data-out file.
void run_scsi(const MachineOptions& options, const ScsiArguments& args) {
  sim::Request request;
  request.cdb = parse_cdb(args.cdb);
  if (args.in > kMaxTransferBytes) throw UsageError("--in is larger than the largest transfer (65536 bytes)");
  // A zero-filled data-in buffer of the given size is handed to the drive to fill. With neither
  // --in nor --send the request moves no data.
  if (args.in != 0) {
    request.data.assign(args.in, 0);
    request.flags = SRB_FLAGS_DATA_IN;
  } else if (!args.out.empty()) {
    std::ifstream file(args.out, std::ios::binary);
    if (!file) throw UsageError("cannot read " + args.out);
    // The whole file is read first and its size checked after, so a file over 65536 bytes is
    // refused rather than cut short.
    request.data.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (request.data.size() > kMaxTransferBytes) throw UsageError(args.out + " is larger than the largest transfer (65536 bytes)");
    request.flags = SRB_FLAGS_DATA_OUT;
  }
  Session session = start_session(options);
  request.timeout_seconds = sim::RipOptions{}.timeout_seconds;
  const sim::Result result = session.machine->port_layer.execute(request);
  std::printf("cdb:\n%s", hex_dump(request.cdb).c_str());
  print_outcome(result);
  if (!sim::succeeded(result)) throw std::runtime_error("the command ended " + sim::describe_result(result));
  // Only data-in is dumped, with the size that came back in result.data.
  if (args.in != 0) std::printf("data in (%zu bytes):\n%s", result.data.size(), hex_dump(result.data).c_str());
}

}  // namespace

// Checks OUT and makes the part file before the disc is touched: a bad
// output is bad input, found at once and not after a long read.
std::unique_ptr<sim::PartFile> part_file_for_output(const std::string& out) {
  std::string error;
  // PartFile::create's reason becomes a usage error (status 2). An output reached through a
  // symbolic link is allowed, with a warning that names the file it points to.
  std::unique_ptr<sim::PartFile> part = sim::PartFile::create(out, error);
  if (!part) throw UsageError(error);
  if (part->through_symlink()) {
    warn(out + " is a symbolic link: the result goes to the file it names, " + part->target().string());
  }
  return part;
}

void throw_if_interrupted(const std::string& out) {
  // The message tells what was left: the named output untouched, or nothing written when there was
  // no output.
  if (interrupted()) throw Interrupted(out.empty() ? "nothing was written" : out + " was left as it was");
}

// Each command gets its own MachineOptions and arguments in shared_ptrs captured by its callback,
// since CLI11 fills them during parsing and calls the callback afterwards.
void add_disc_commands(CLI::App& app) {
  auto rip_options = std::make_shared<MachineOptions>();
  auto rip_args = std::make_shared<RipArguments>();
  CLI::App* rip = app.add_subcommand("rip", "image a data disc through the driver (READ CAPACITY, READ(10))");
  rip_options->add_to(*rip);
  rip->add_option("OUT", rip_args->out, "the image file to write (a part file beside it until it is complete)")
      ->required();
  rip->add_flag("--skip-bad", rip_args->skip_bad,
                "write unreadable blocks as zeros and go on; list them at the end and exit with 3");
  rip->callback([rip_options, rip_args] { run_rip(*rip_options, *rip_args); });

  auto inquiry_options = std::make_shared<MachineOptions>();
  CLI::App* inquiry = app.add_subcommand("inquiry", "send INQUIRY and show the drive's answer");
  inquiry_options->add_to(*inquiry);
  inquiry->callback([inquiry_options] { run_inquiry(*inquiry_options); });

  auto capacity_options = std::make_shared<MachineOptions>();
  CLI::App* capacity = app.add_subcommand("capacity", "send READ CAPACITY and show the disc's size");
  capacity_options->add_to(*capacity);
  capacity->callback([capacity_options] { run_capacity(*capacity_options); });

  auto read_options = std::make_shared<MachineOptions>();
  auto read_args = std::make_shared<ReadArguments>();
  CLI::App* read = app.add_subcommand("read", "READ(10) COUNT blocks from LBA; hex dump, or --out FILE");
  read_options->add_to(*read);
  read->add_option("LBA", read_args->lba, "first block (decimal, or hex as 0x10 / 10h)")->required();
  read->add_option("COUNT", read_args->count, "number of blocks, 1..65535")->required();
  read->add_option("--out", read_args->out, "write the blocks to FILE instead of dumping them");
  read->callback([read_options, read_args] { run_read(*read_options, *read_args); });

  auto sense_options = std::make_shared<MachineOptions>();
  CLI::App* sense = app.add_subcommand("sense", "send REQUEST SENSE and show the sense data");
  sense_options->add_to(*sense);
  sense->callback([sense_options] { run_sense(*sense_options); });

  auto scsi_options = std::make_shared<MachineOptions>();
  auto scsi_args = std::make_shared<ScsiArguments>();
  CLI::App* scsi = app.add_subcommand("scsi", "send any command block; print status, sense and data");
  scsi_options->add_to(*scsi);
  scsi->add_option("HEXCDB", scsi_args->cdb, "the command block in hex, e.g. 12 00 00 00 24 00")->required();
  auto* in = scsi->add_option("--in", scsi_args->in, "a data-in buffer of N bytes (at most 65536)");
  auto* data_out = scsi->add_option("--send", scsi_args->out, "send FILE as the data-out buffer");
  // The parser itself refuses --in and --send together as bad input.
  in->excludes(data_out);
  scsi->callback([scsi_options, scsi_args] { run_scsi(*scsi_options, *scsi_args); });
}

}  // namespace kssim
