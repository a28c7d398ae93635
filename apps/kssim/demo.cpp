// The built-in demo (kssim with no command): the default machine boots the
// driver, which reads the sample disc whole; the image is checked against the
// disc's own file and its hash and throughput are shown.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "commands.h"
#include "progress.h"
#include "session.h"
#include "sim/machine/rip.h"

namespace kssim {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCompareChunk = 64 * 1024;
constexpr double kBytesPerMiB = 1024.0 * 1024.0;

void heading(const char* text) { std::printf("\n== %s\n", text); }

class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (fs::temp_directory_path() / "kssim-demo-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The offset of the first byte in which the two files differ, or -1 when
// they are identical (a shorter file differs where it ends).
long long first_difference(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) throw std::runtime_error("cannot open " + (fa ? b : a).string() + " to compare");
  std::vector<char> ba(kCompareChunk), bb(kCompareChunk);
  long long offset = 0;
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    const auto na = fa.gcount(), nb = fb.gcount();
    const auto common = std::min(na, nb);
    for (std::streamsize i = 0; i < common; ++i) {
      if (ba[static_cast<std::size_t>(i)] != bb[static_cast<std::size_t>(i)]) return offset + i;
    }
    if (na != nb) return offset + common;
    if (na == 0) return -1;
    offset += na;
  }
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
  const double mib = static_cast<double>(capacity->blocks) * capacity->block_bytes / kBytesPerMiB;
  std::printf("%u blocks of %u bytes (%.2f MiB) on %s\n", capacity->blocks, capacity->block_bytes, mib,
              medium->path.c_str());

  heading("imaging (READ(10), 64 KiB a request)");
  const ScratchDirectory scratch;
  const fs::path image = scratch.path() / "disc.iso";
  ProgressPrinter progress(stdout, ::isatty(STDOUT_FILENO) != 0);
  const sim::RipReport report =
      sim::rip_to_file(*session.machine, image, {}, [&](const sim::RipProgress& p) { progress.show(p); });
  progress.finish();
  if (!report.ok) throw std::runtime_error("imaging failed: " + report.error);

  heading("verifying against the disc's image file");
  const long long difference = first_difference(image, medium->path);
  if (difference >= 0) {
    throw std::runtime_error("the image differs from " + medium->path.string() + " at byte " +
                             std::to_string(difference));
  }
  std::printf("identical: %llu bytes\n", static_cast<unsigned long long>(report.bytes()));
  std::printf("sha256: %s\n", sim::Sha256::hex(report.sha256).c_str());
  const double seconds = static_cast<double>(report.virtual_time) / sim::kSecond;
  std::printf("throughput: %.0f KiB/s virtual (%.2f s of simulated time), host time %.2f s\n",
              seconds > 0 ? static_cast<double>(report.bytes()) / 1024.0 / seconds : 0.0, seconds,
              report.host_seconds);
}

}  // namespace

void add_demo_command(CLI::App& app, std::function<void()>& run_without_command) {
  auto options = std::make_shared<MachineOptions>();
  CLI::App* demo = app.add_subcommand("demo", "the built-in demo (also what kssim does with no command)");
  options->add_to(*demo);
  demo->callback([options] { run_demo(*options); });
  run_without_command = [] { run_demo(MachineOptions{}); };
}

}  // namespace kssim
