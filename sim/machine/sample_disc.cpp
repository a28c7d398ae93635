/*
 * Makes the sample CD image: file contents come from a seeded splitmix64 generator, are written
 * into a temporary tree, mastered into an ISO 9660 image by a spawned child process, and renamed
 * into place. cached_sample_disc joins the steps: it finds the per-user cache directory and builds
 * the image only when no regular file of that name exists yet. make_sample_disc must write the
 * tree before master_iso_image runs, and masters to a partial name carrying the process id, so a
 * failure leaves no image at the destination. Failures come back as std::runtime_error or
 * std::filesystem exceptions.
 */
#include "sim/machine/sample_disc.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

// The parent's environment, copied by child_environment for the spawned process.
extern char** environ;

namespace sim {
namespace {

namespace fs = std::filesystem;

// Bumped whenever the layout changes, so a stale cached image is not reused.
constexpr const char* kSampleFileName = "sample-disc-1.iso";
constexpr std::uint64_t kKiB = 1024;
// Fixed dates make the image the same on every machine and every day
// (1996-08-24, the retail days of the drivers this disc stands beside).
constexpr const char* kFixedDate = "840844800";
// Only the last this many bytes of the child's log go into an error message.
constexpr std::size_t kComplaintBytes = 2000;

// splitmix64: small, fast and good enough to make file contents that no
// off-by-one in a transfer can reproduce by accident.
class PseudoRandom {
 public:
  // Mixes the stream number into the starting state, so each SampleFile::stream gives its own
  // sequence and the same stream gives the same bytes on every run.
  explicit PseudoRandom(std::uint64_t stream) : state_(stream * 0x9E3779B97F4A7C15ULL + 0x1234567ULL) {}
  // The state changes only by a fixed increment; the xor-shifts and multiplications scramble the
  // new state into the returned value.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

std::string read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class TemporaryDirectory {
 public:
  // mkdtemp rewrites the trailing XXXXXX in place, so pattern holds the created path afterwards;
  // on failure the errno text goes into the exception.
  TemporaryDirectory() {
    std::string pattern = (fs::temp_directory_path() / "kssim-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary directory: " + std::string(std::strerror(errno)));
    }
    path_ = pattern;
  }
  // Removes the whole tree, ignoring errors, so a destructor never throws; copying is deleted so
  // only one object removes it.
  ~TemporaryDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The child's environment: ours, with the image dates pinned.
std::vector<std::string> child_environment() {
  std::vector<std::string> entries;
  // 18 is the length of "SOURCE_DATE_EPOCH="; any inherited value is dropped, so the child sees
  // only the pinned one.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "SOURCE_DATE_EPOCH=", 18) != 0) entries.emplace_back(*entry);
  }
  entries.push_back(std::string("SOURCE_DATE_EPOCH=") + kFixedDate);
  return entries;
}

// The pointers point into texts, which must stay alive and unresized while they are used; the
// trailing null ends the array as exec-style calls require.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Runs argv[0] found on PATH with its output in log; returns its exit status,
// or -1 when it could not be started.
int run_program(std::vector<std::string> argv, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input from /dev/null, standard output to the log (created with mode 0600 and
  // truncated), and standard error duplicated onto it, so all of the child's output ends up in one
  // file.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<std::string> environment = child_environment();
  std::vector<char*> args = pointers_to(argv);
  std::vector<char*> env = pointers_to(environment);
  pid_t child = 0;
  // posix_spawnp looks args[0] up on PATH; the actions are needed only until the spawn, so they
  // are destroyed right after it.
  const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // A wait interrupted by a signal is retried; any other wait error counts as could not run.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A normal exit gives its code; a child killed by a signal gives 128 plus the signal number,
  // e.g. 137 for signal 9; -1 stays apart from both.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The stream check after write also catches a file that could not be opened, since writing to a
// failed stream leaves it failed.
void write_file(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

SampleDiscLayout default_sample_layout() {
  SampleDiscLayout layout;
  layout.volume_id = "KSSIM_SAMPLE";
  layout.readme =
      "KSSIM SAMPLE DISC\r\n"
      "\r\n"
      "This disc was mastered by kssim for the simulated PC. It sits in the\r\n"
      "CD-ROM drive behind the VX-Link parallel adapter whenever no other disc\r\n"
      "is named, so that the driver has something to read.\r\n"
      "\r\n"
      "The files in DATA are pseudo-random: a single wrong, lost or repeated\r\n"
      "byte anywhere in a transfer shows in the image's SHA-256.\r\n";
  // 300 KiB is exactly 150 sectors of 2048 bytes, so the extra byte of ODD.BIN sits alone in a
  // 151st sector; TAIL.BIN is 48 sectors plus 17 bytes, in a second directory level.
  layout.files = {
      {"DATA/BLOCK1.BIN", 1024 * kKiB, 1},
      {"DATA/BLOCK2.BIN", 640 * kKiB, 2},
      {"DATA/ODD.BIN", 300 * kKiB + 1, 3},  // ends mid-sector
      {"DATA/MORE/TAIL.BIN", 96 * kKiB + 17, 4},
  };
  return layout;
}

// Each generator word fills eight bytes, least significant first; in a 17-byte file the third word
// gives only its low byte, so contents depend only on size and stream.
std::vector<std::uint8_t> sample_file_bytes(const SampleFile& file) {
  std::vector<std::uint8_t> bytes(file.bytes);
  PseudoRandom random(file.stream);
  for (std::size_t at = 0; at < bytes.size(); at += 8) {
    std::uint64_t word = random.next();
    for (std::size_t i = at; i < at + 8 && i < bytes.size(); ++i, word >>= 8) bytes[i] = static_cast<std::uint8_t>(word);
  }
  return bytes;
}

void write_sample_tree(const fs::path& dir, const SampleDiscLayout& layout) {
  // README.TXT goes at the top of the tree and only when there is text.
  if (!layout.readme.empty()) write_file(dir / "README.TXT", layout.readme.data(), layout.readme.size());
  for (const SampleFile& file : layout.files) {
    // fs::path splits the '/'-separated name, and create_directories makes DATA and DATA/MORE as
    // they are first needed.
    const fs::path path = dir / fs::path(file.name);
    fs::create_directories(path.parent_path());
    const std::vector<std::uint8_t> bytes = sample_file_bytes(file);
    write_file(path, bytes.data(), bytes.size());
  }
}

void master_iso_image(const fs::path& dir, const fs::path& out, const std::string& volume_id) {
  // The log sits next to out and is read and removed whether or not mastering succeeded.
  const fs::path log = out.string() + ".log";
  // -r and -J add Rock Ridge and Joliet names; every file date is pinned to the fixed time and the
  // child also gets SOURCE_DATE_EPOCH, so the same layout masters into the same image.
  const int status = run_program({"xorriso", "-as", "mkisofs", "-quiet", "-r", "-J", "--set_all_file_dates",
                                  std::string("=") + kFixedDate, "-V", volume_id, "-o", out.string(), dir.string()},
                                 log);
  std::string complaint = read_text_file(log);
  std::error_code ignored;
  fs::remove(log, ignored);
  // Success needs both exit status 0 and a regular file at out; anything else removes whatever the
  // child left there.
  if (status == 0 && fs::is_regular_file(out)) return;
  fs::remove(out, ignored);
  if (complaint.size() > kComplaintBytes) complaint.erase(0, complaint.size() - kComplaintBytes);
  if (status < 0) throw std::runtime_error("cannot run xorriso (scripts/ensure-deps.sh installs it)");
  throw std::runtime_error("xorriso failed with exit status " + std::to_string(status) + ":\n" + complaint);
}

void make_sample_disc(const fs::path& out, const SampleDiscLayout& layout) {
  // The work directory and tree are removed when this returns or throws.
  const TemporaryDirectory work;
  const fs::path tree = work.path() / "tree";
  fs::create_directory(tree);
  write_sample_tree(tree, layout);
  // Master next to the destination, then rename: another process that looks
  // at out sees the old state or the finished image, never half of it.
  const fs::path partial = out.string() + ".part" + std::to_string(::getpid());
  master_iso_image(tree, partial, layout.volume_id);
  fs::rename(partial, out);
}

fs::path kssim_cache_dir() {
  fs::path dir;
  // Only absolute values are used; an empty or relative XDG_CACHE_HOME or HOME falls through to
  // the next choice.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') {
    dir = fs::path(xdg) / "kssim";
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    dir = fs::path(home) / ".cache" / "kssim";
  } else {
    // The user id in the name keeps users of one temporary directory from sharing a cache.
    dir = fs::temp_directory_path() / ("kssim-cache-" + std::to_string(::getuid()));
  }
  fs::create_directories(dir);
  return dir;
}

fs::path cached_sample_disc() {
  const fs::path path = kssim_cache_dir() / kSampleFileName;
  // Only existence is checked, so an image already in the cache is reused as it is; the version in
  // kSampleFileName is what separates layouts.
  if (!fs::is_regular_file(path)) make_sample_disc(path, default_sample_layout());
  return path;
}

}  // namespace sim
