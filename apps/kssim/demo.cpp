// The built-in demo (kssim with no command): the default machine boots the
// driver, which reads the sample disc whole; the image is checked against the
// disc's own file and its hash and throughput are shown.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "commands.h"
#include "interrupts.h"
#include "progress.h"
#include "session.h"
#include "sim/drives/cd_image.h"
#include "sim/machine/rip.h"

namespace kssim {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCompareChunk = 64 * 1024;
constexpr double kBytesPerMiB = 1024.0 * 1024.0;

// Prints a blank line before "== text", so each stage of the demo (boot, capacity, imaging,
// verifying) starts its own block of output.
void heading(const char* text) { std::printf("\n== %s\n", text); }

// Owns a uniquely named directory under the system's temporary folder and removes it, with
// everything in it, when destroyed. The demo's image therefore disappears on success, on failure
// and on Interrupted alike. Copying is deleted so that only one object removes the tree.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a writable
    // std::string and path_ is set from it only afterwards.
    std::string pattern = (fs::temp_directory_path() / "kssim-demo-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
  }
  ~ScratchDirectory() {
    // The error_code overload keeps the destructor from throwing; a directory that cannot be
    // removed is left behind quietly.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The offset of the first byte in which the image differs from the disc's
// user data, block by block as the disc itself holds them (an ISO file's
// last block padded with zeros, a cue sheet's tracks in their BIN files), or
// -1 when they are identical (a shorter image differs where it ends).
long long first_difference(const fs::path& image, sim::CdImage& disc, std::uint32_t blocks) {
  std::ifstream in(image, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + image.string() + " to compare");
  // expected holds the disc's block as the CdImage gives it; got holds the same span of the image
  // file, read as char and compared as unsigned bytes.
  std::array<std::uint8_t, sim::kCdUserBytes> expected{};
  std::array<char, sim::kCdUserBytes> got{};
  for (std::uint32_t lba = 0; lba < blocks; ++lba) {
    // For blocks of 2048 bytes, LBA 3 starts at byte 6144 of the image.
    const long long offset = static_cast<long long>(lba) * sim::kCdUserBytes;
    if (!disc.read_user(lba, expected)) throw std::runtime_error("the disc image cannot be read at LBA " + std::to_string(lba));
    in.read(got.data(), static_cast<std::streamsize>(got.size()));
    // gcount is the number of bytes actually read. It is short of a block only at the image's end,
    // and those bytes are still compared before the shortfall is reported.
    const auto n = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i < n; ++i) {
      if (static_cast<std::uint8_t>(got[i]) != expected[i]) return offset + static_cast<long long>(i);
    }
    if (n != got.size()) return offset + static_cast<long long>(n);
  }
  // All blocks matched. Any byte left in the image makes it longer than the disc, so the first
  // difference is then the first byte past the disc's end.
  return in.peek() == std::char_traits<char>::eof() ? -1 : static_cast<long long>(blocks) * sim::kCdUserBytes;
}

void run_demo(const MachineOptions& options) {
  std::printf("kssim demo: a simulated PC loads the ksparide driver and reads a whole CD through the\n"
              "printer port, the VX-Link adapter and the ATAPI drive.\n");
  heading("boot");
  Session session = start_session(options);
  print_boot_report(session.report, session.machine->config());
  if (!session.drive_found()) throw std::runtime_error("no drive: " + sim::result_meaning(session.report.result));
  const auto* medium = &session.machine->config().drive->medium;
  if (medium->kind == sim::CdMediumConfig::Kind::none) throw std::runtime_error("there is no disc in the drive");

  heading("capacity (READ CAPACITY)");
  std::string error;
  const auto capacity = sim::read_capacity_when_ready(*session.machine, {}, error);
  if (!capacity) throw std::runtime_error(error);
  // For example, 333000 blocks of 2048 bytes are 681984000 bytes, shown as 650.39 MiB.
  const double mib = static_cast<double>(capacity->blocks) * capacity->block_bytes / kBytesPerMiB;
  std::printf("%u blocks of %u bytes (%.2f MiB) on %s\n", capacity->blocks, capacity->block_bytes, mib,
              medium->path.c_str());

  heading("imaging (READ(10), 64 KiB a request)");
  // Declared before the rip so that the image it holds is removed when run_demo returns or throws.
  const ScratchDirectory scratch;
  const fs::path image = scratch.path() / "disc.iso";
  // The printer is told whether standard output is a terminal, so progress is drawn in place only
  // there and as plain lines otherwise.
  ProgressPrinter progress(stdout, ::isatty(STDOUT_FILENO) != 0);
  sim::RipOptions rip_options;
  // The rip polls interrupted(), so the first Ctrl-C ends it at its next check and is reported
  // just below.
  rip_options.stop_requested = interrupted;
  const sim::RipReport report =
      sim::rip_to_file(*session.machine, image, rip_options, [&](const sim::RipProgress& p) { progress.show(p); });
  progress.finish();
  // Checked before ok, so a stopped rip is reported as an interruption (status 130) and not as a
  // failure.
  if (report.interrupted) throw Interrupted("the demo stopped; its scratch image was removed");
  if (!report.ok) throw std::runtime_error("imaging failed: " + report.error);

  heading("verifying against what the disc holds");
  // The medium file is opened again on its own, outside the simulated drive, to serve as the
  // reference for the comparison.
  const std::unique_ptr<sim::CdImage> disc = sim::open_cd_medium(*medium);
  if (!disc) throw std::runtime_error("cannot open " + medium->path.string() + " to compare");
  // first_difference steps through the image kCdUserBytes at a time; blocks of another size would
  // put every offset in the wrong place.
  if (capacity->block_bytes != sim::kCdUserBytes) {
    throw std::runtime_error("the drive reports blocks of " + std::to_string(capacity->block_bytes) + " bytes");
  }
  const long long difference = first_difference(image, *disc, capacity->blocks);
  if (difference >= 0) {
    throw std::runtime_error("the image differs from the disc in " + medium->path.string() + " at byte " +
                             std::to_string(difference));
  }
  std::printf("identical: %llu bytes\n", static_cast<unsigned long long>(report.bytes()));
  std::printf("sha256: %s\n", sim::Sha256::hex(report.sha256).c_str());
  // Virtual time is converted to seconds. Throughput is shown as 0 when no virtual time passed, so
  // the division never runs on zero.
  const double seconds = static_cast<double>(report.virtual_time) / sim::kSecond;
  std::printf("throughput: %.0f KiB/s virtual (%.2f s of simulated time), host time %.2f s\n",
              seconds > 0 ? static_cast<double>(report.bytes()) / 1024.0 / seconds : 0.0, seconds,
              report.host_seconds);
}

}  // namespace

// The options live in a shared_ptr captured by the callback, because CLI11 fills them while
// parsing and runs the callback after this function has returned. With no command the demo runs on
// a default machine, since no options were parsed.
void add_demo_command(CLI::App& app, std::function<void()>& run_without_command) {
  auto options = std::make_shared<MachineOptions>();
  CLI::App* demo = app.add_subcommand("demo", "the built-in demo (also what kssim does with no command)");
  options->add_to(*demo);
  demo->callback([options] { run_demo(*options); });
  run_without_command = [] { run_demo(MachineOptions{}); };
}

}  // namespace kssim
