/*
 * Runs Windows programs under Wine through kssim for the bench tests. A template prefix is made
 * once by `kssim win` under a file lock and published by renaming a staging folder; each
 * WindowsCase copies it into its own temporary folder, hard-linking Wine's unchanging files and
 * copying the rest, then puts this build's programs and ASPI DLL over it. run turns RunOptions
 * into a kssim command line and spawns it in its own process group with a deadline, returning the
 * output with CRs removed. The registry helpers load, edit and save the prefix's registry files
 * directly, so edits take effect at the next run, and the destructor stops the prefix's wineserver
 * and deletes the folder.
 */
#include "tests/winbench/bench.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ks::bench {
namespace {

using sim::aspi::RegistryFile;

// Host path of the wineserver that end_wine runs with -k.
constexpr const char* kWineserver = "/usr/lib/wine/wineserver";
// Beyond kssim's own time-out: the time kssim may take to start the system and end Wine.
constexpr double kKssimGrace = 60;
// Seconds that making the template may take before spawn_and_wait kills it.
constexpr double kTemplateTimeout = 300;
// Files of this build that refresh_programs overwrites in every case, so they must be real copies
// and never hard links to the template.
constexpr const char* kPackageFiles[] = {"ksconfig.exe", "ksstatus.exe", "kssetup.exe", "ksuninst.exe"};

// status stays -1 when the process was killed at its deadline.
struct Spawned {
  int status = -1;
  bool killed = false;
};

// Runs argv with its output into `output`; kills its process group after `limit` seconds.
Spawned spawn_and_wait(const std::vector<std::string>& argv, const fs::path& output, double limit,
                       const std::vector<std::string>& extra_environment = {}) {
  std::vector<char*> args;
  // The char pointers point into argv's strings, which outlive the posix_spawn call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  // The child gets this process's whole environment, with extra_environment appended after it.
  env_strings.insert(env_strings.end(), extra_environment.begin(), extra_environment.end());
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdout goes to a truncated `output` file, and stderr is duplicated onto it, so both streams
  // land in one file in order.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Process group 0 makes the child lead a new group whose id is its pid, so kill(-child) also
  // reaches everything it started.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns an error number rather than setting errno, so that value is passed to
  // strerror.
  if (spawned != 0) throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(spawned));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
  Spawned result;
  int status = 0;
  // Polls every 5 ms without blocking until the child ends or the deadline passes.
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-child, SIGKILL);
      // Reaps the killed child so it does not stay a zombie.
      waitpid(child, &status, 0);
      result.killed = true;
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A death by signal is reported as 128 plus the signal number, as shells do.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void end_wine(const fs::path& prefix) {
  const fs::path sink = "/dev/null";
  // Stops the wineserver of this prefix, chosen through WINEPREFIX, with 30 seconds to do so.
  spawn_and_wait({kWineserver, "-k"}, sink, 30, {"WINEPREFIX=" + prefix.string()});
}

// Wine's own files, which no program of ours changes: shared with the template by hard links.
bool shared_with_template(const fs::path& relative) {
  const std::string text = relative.generic_string();
  for (const char* name : kPackageFiles) {
    if (relative.filename() == name) return false;
  }
  if (relative.filename() == "wnaspi32.dll" || relative.filename() == "ksparide.mpd") return false;
  for (const char* folder : {"drive_c/windows/system32/", "drive_c/windows/syswow64/", "drive_c/windows/winsxs/",
                             "drive_c/windows/Fonts/", "drive_c/windows/globalization/", "drive_c/Program Files"}) {
    if (text.starts_with(folder)) return true;
  }
  return false;
}

void copy_prefix(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  // Symlinks are copied as links, and recursion into a linked directory is stopped, so nothing
  // outside the template is copied or linked.
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path relative = it->path().lexically_relative(from);
    const fs::path target = to / relative;
    if (it->is_symlink()) {
      fs::copy_symlink(it->path(), target);
      if (fs::is_directory(it->symlink_status())) it.disable_recursion_pending();
    } else if (it->is_directory()) {
      fs::create_directory(target);
    } else if (it->is_regular_file()) {
      if (shared_with_template(relative)) fs::create_hard_link(it->path(), target);
      else fs::copy_file(it->path(), target);
    }
  }
}

// The programs of this build, over those the template was made with.
void refresh_programs(const fs::path& prefix) {
  const fs::path system = prefix / "drive_c" / "windows" / "system32";
  for (const char* name : kPackageFiles) {
    fs::copy_file(fs::path(KS_WIN64_DIR) / name, system / name, fs::copy_options::overwrite_existing);
  }
  // Copied under a lower-case name, which is the name shared_with_template keeps out of the hard
  // links.
  fs::copy_file(fs::path(KS_WIN64_DIR) / "WNASPI32.DLL", system / "wnaspi32.dll", fs::copy_options::overwrite_existing);
}

}  // namespace

fs::path template_prefix() {
  const fs::path prefix = KS_WINBENCH_TEMPLATE;
  // system.reg at the final path marks a finished template; it can only appear there through the
  // rename below.
  if (fs::is_regular_file(prefix / "system.reg")) return prefix;
  fs::create_directories(prefix.parent_path());
  const fs::path lock_file = prefix.string() + ".lock";
  const int lock = ::open(lock_file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + lock_file.string());
  // Checked again under the lock, since another test process may have finished the template while
  // this one waited.
  if (!fs::is_regular_file(prefix / "system.reg")) {
    const fs::path staging = prefix.string() + ".new";
    // Leftovers of an interrupted attempt are removed before kssim builds into the staging folder.
    fs::remove_all(staging);
    const fs::path log = prefix.string() + ".log";
    const Spawned made = spawn_and_wait({KSSIM_BINARY, "win", "--prefix", staging.string()}, log, kTemplateTimeout);
    if (made.killed || made.status != 0) {
      ::close(lock);
      throw std::runtime_error("could not make the template Windows: " + read_text(log));
    }
    // The rename makes the finished template appear in one step, so no process sees a partial one
    // at the final path.
    fs::rename(staging, prefix);
  }
  ::close(lock);
  return prefix;
}

WindowsCase::WindowsCase() {
  const fs::path from = template_prefix();
  char name[] = "/tmp/ks-bench-XXXXXX";
  // mkdtemp replaces the XXXXXX in name in place, making a new folder private to this case.
  if (::mkdtemp(name) == nullptr) throw std::runtime_error("cannot make a folder for the case");
  root_ = name;
  prefix_ = root_ / "prefix";
  copy_prefix(from, prefix_);
  refresh_programs(prefix_);
}

WindowsCase::~WindowsCase() {
  end_wine(prefix_);
  // Deletion errors are ignored so that the destructor never throws.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

RunResult WindowsCase::run(const std::vector<std::string>& program_and_arguments, const RunOptions& options) {
  std::vector<std::string> argv{KSSIM_BINARY, "win", "--prefix", prefix_.string()};
  argv.insert(argv.end(), options.machine.begin(), options.machine.end());
  if (!options.lang.empty()) argv.insert(argv.end(), {"--lang", options.lang});
  if (options.logon) argv.push_back("--logon");
  if (options.window) argv.push_back("--xvfb");
  argv.insert(argv.end(), options.more.begin(), options.more.end());
  char timeout[32];
  // kssim gets the caller's timeout as its own limit, while the host waits kKssimGrace seconds
  // longer before killing it.
  std::snprintf(timeout, sizeof timeout, "%g", options.timeout);
  argv.insert(argv.end(), {"--timeout", timeout});
  // "--" separates kssim's options from the Windows program; with no program, as in logon, kssim
  // only starts the system.
  if (!program_and_arguments.empty()) {
    argv.push_back("--");
    argv.insert(argv.end(), program_and_arguments.begin(), program_and_arguments.end());
  }
  const fs::path output = root_ / "output.txt";
  const auto start = std::chrono::steady_clock::now();
  const Spawned spawned = spawn_and_wait(argv, output, options.timeout + kKssimGrace);
  RunResult result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.exit_code = spawned.status;
  result.killed = spawned.killed;
  // Wine's console ends lines with CR LF; the tests compare plain lines.
  result.output = read_text(output);
  std::erase(result.output, '\r');
  // A killed run can leave Wine running for this prefix, so it is ended here; the failure is
  // non-fatal and the partial output is still returned.
  if (spawned.killed) {
    end_wine(prefix_);
    ADD_FAILURE() << "kssim win did not end within " << options.timeout + kKssimGrace << " s and was killed; output:\n"
                  << result.output;
  }
  return result;
}

RunResult WindowsCase::logon(const RunOptions& options) {
  RunOptions with_logon = options;
  with_logon.logon = true;
  return run({}, with_logon);
}

// No caching: every call reads the file anew, and the set_* helpers load, edit and save at once,
// so each change is on disk before the next run.
RegistryFile WindowsCase::machine() const { return RegistryFile::load(sim::aspi::machine_registry(prefix_)); }
RegistryFile WindowsCase::user() const { return RegistryFile::load(sim::aspi::user_registry(prefix_)); }
void WindowsCase::save_machine(const RegistryFile& registry) const { registry.save(sim::aspi::machine_registry(prefix_)); }
void WindowsCase::save_user(const RegistryFile& registry) const { registry.save(sim::aspi::user_registry(prefix_)); }

std::optional<std::string> WindowsCase::machine_string(std::string_view key, std::string_view name) const {
  return machine().string_value(key, name);
}

void WindowsCase::set_machine_string(std::string_view key, std::string_view name, std::string_view value) const {
  RegistryFile registry = machine();
  registry.set_string(key, name, value);
  save_machine(registry);
}

std::optional<std::string> WindowsCase::profile_string(std::string_view name) const {
  return user().string_value(sim::aspi::kProfileWindowsKey, name);
}

void WindowsCase::set_profile_string(std::string_view name, std::string_view value) const {
  RegistryFile registry = user();
  registry.set_string(sim::aspi::kProfileWindowsKey, name, value);
  save_user(registry);
}

fs::path WindowsCase::host(std::string_view windows_path) const {
  const std::optional<fs::path> path = sim::aspi::host_path(prefix_, windows_path);
  // Throws for any Windows path that host_path cannot map into the prefix.
  if (!path) throw std::invalid_argument("not a path on C: " + std::string(windows_path));
  return *path;
}

std::vector<std::string> WindowsCase::files_in(std::string_view windows_folder) const {
  std::vector<std::string> names;
  const fs::path folder = host(windows_folder);
  // A missing folder gives an empty list rather than an error; only regular files are listed,
  // sorted by name.
  if (!fs::is_directory(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

fs::path WindowsCase::startup_folder() const {
  const std::optional<fs::path> folder = sim::aspi::startup_folder(prefix_);
  if (!folder) throw std::runtime_error("the template names no Startup folder");
  return *folder;
}

fs::path WindowsCase::scratch_file(std::string_view name, std::string_view content) const {
  // Written under the case's root, beside the prefix rather than inside it.
  const fs::path file = root_ / std::string(name);
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

void WindowsCase::add_device_node(std::optional<std::string> settings, std::string_view instance) const {
  RegistryFile registry = machine();
  const std::string key = std::string(sim::aspi::kNodeRoot) + "\\" + std::string(instance);
  registry.set_string(key, "Class", "SCSIAdapter");
  registry.set_binary(key, "ConfigFlags", {0, 0, 0, 0});
  registry.set_string(key, "DeviceDesc", sim::aspi::kDeviceDescription);
  registry.set_string(key, "Driver", "SCSIAdapter\\0000");
  registry.set_string(key, "HardwareID", sim::aspi::kHardwareId);
  registry.set_string(key, "Mfg", sim::aspi::kManufacturer);
  // nullopt leaves AdapterSettings out entirely, while an empty string writes it with an empty
  // value; the settings tests treat these as different cases.
  if (settings) registry.set_string(key, "AdapterSettings", *settings);
  save_machine(registry);
}

}  // namespace ks::bench
