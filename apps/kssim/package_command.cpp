// kssim package OUTDIR [--floppy FILE.img]: the Windows 95 package as a user
// gets it — the miniport, the four programs and KESTRAL.INF — copied into a
// folder and, on request, onto a 1.44 MB FAT floppy image made with mtools.
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_status.h"
#include "sim/machine/part_file.h"

extern char** environ;

namespace kssim {
namespace {

namespace fs = std::filesystem;

// The files of the package, as the INF names them.
constexpr std::array<const char*, 5> kBuiltFiles{"ksparide.mpd", "ksconfig.exe", "ksstatus.exe", "kssetup.exe",
                                                  "ksuninst.exe"};
constexpr const char* kInfFile = "KESTRAL.INF";
constexpr const char* kFloppyLabel = "KESTRAL";
constexpr const char* kFloppyFormat = "1440";  // KiB: a 3.5" high-density disk
constexpr std::uintmax_t kFloppyBytes = 1440 * 1024;

std::vector<fs::path> package_files() {
  std::vector<fs::path> files;
  for (const char* name : kBuiltFiles) {
    const fs::path file = fs::path(KS_WIN32_DIR) / name;
    if (!fs::is_regular_file(file)) throw CommandError(exit_status::failed, file.string() + " was not built");
    files.push_back(file);
  }
  files.push_back(fs::path(KS_PACKAGE_DIR) / kInfFile);
  return files;
}

// Runs a program with arguments (no shell); throws when it cannot run or fails.
void run(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw CommandError(exit_status::failed, arguments[0] + " is not installed (Debian package mtools)");
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw CommandError(exit_status::failed, arguments[0] + " failed making the floppy image");
  }
}

void make_floppy(const std::vector<fs::path>& files, const fs::path& image) {
  // Made in a part file of its own beside the target and renamed when
  // complete: a failed run leaves an existing image as it was, and two runs
  // never write into one file.
  std::string error;
  std::unique_ptr<sim::PartFile> part = sim::PartFile::create(image, error);
  if (!part) throw UsageError(error);
  const std::string part_path = part->path().string();
  fs::resize_file(part->path(), kFloppyBytes);  // mformat fills a file of the disk's size
  run({"mformat", "-i", part_path, "-f", kFloppyFormat, "-v", kFloppyLabel, "::"});
  std::vector<std::string> copy{"mcopy", "-i", part_path};
  for (const fs::path& file : files) copy.push_back(file.string());
  copy.push_back("::/");
  run(copy);
  if (!part->keep(error)) throw CommandError(exit_status::failed, error);
}

void run_package(const fs::path& out, const std::string& floppy) {
  if (fs::exists(out) && !fs::is_directory(out)) throw UsageError(out.string() + " exists and is not a folder");
  const std::vector<fs::path> files = package_files();
  fs::create_directories(out);
  for (const fs::path& file : files) {
    fs::copy_file(file, out / file.filename(), fs::copy_options::overwrite_existing);
    std::printf("%s\n", (out / file.filename()).string().c_str());
  }
  if (!floppy.empty()) {
    make_floppy(files, floppy);
    std::printf("%s (1.44 MB floppy image)\n", floppy.c_str());
  }
}

}  // namespace

void add_package_command(CLI::App& app) {
  CLI::App* package = app.add_subcommand(
      "package", "write the Windows 95 package (ksparide.mpd, the four programs, KESTRAL.INF) into OUTDIR");
  auto out = std::make_shared<std::string>();
  auto floppy = std::make_shared<std::string>();
  package->add_option("OUTDIR", *out, "folder to write the package into (made when missing)")->required();
  package->add_option("--floppy", *floppy, "also make a 1.44 MB FAT floppy image holding the package");
  package->callback([out, floppy] { run_package(*out, *floppy); });
}

}  // namespace kssim
