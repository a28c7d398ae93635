// kssim win [MACHINE OPTIONS] [--logon] [--prefix DIR] [--lang L] [--timeout S] [PROGRAM [ARGS...]]:
// a program of the package (or any 64-bit Windows program) under 64-bit
// Wine, on a Windows where KESTRAL.INF was installed, with the bench's
// WNASPI32.DLL reaching the simulated PC that the machine options describe.
//
// One run is one Windows session: the prefix's wineserver is stopped so its
// registry files are current, the driver is loaded ("system start") with the
// AdapterSettings of the device node the port layer would load it for, the
// ASPI host adapters are served on the loopback interface, the programs run,
// and every Wine process of the prefix is ended before kssim returns.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "exit_status.h"
#include "interrupts.h"
#include "machine_options.h"
#include "session.h"
#include "sim/aspi/aspi_server.h"
#include "sim/aspi/protocol.h"
#include "sim/aspi/windows_install.h"
#include "sim/machine/boot.h"
#include "win_screenshot.h"

extern char** environ;

namespace kssim {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWine = "/usr/lib/wine/wine64";
constexpr const char* kWineserver = "/usr/lib/wine/wineserver";
constexpr const char* kWineFonts = "/usr/share/wine/fonts";
constexpr const char* kCaptionButtonFont = "marlett.ttf";
constexpr double kDefaultTimeout = 300;
constexpr double kWinebootTimeout = 180;
constexpr const char* kPrograms[] = {"ksconfig", "ksstatus", "kssetup", "ksuninst"};

const std::map<std::string, std::string> kLocales{{"en", "en_US.UTF-8"}, {"de", "de_DE.UTF-8"}, {"nl", "nl_NL.UTF-8"},
                                                  {"fr", "fr_FR.UTF-8"}, {"it", "it_IT.UTF-8"}, {"es", "es_ES.UTF-8"}};

struct WinOptions {
  MachineOptions machine;
  bool logon = false;
  std::string prefix;
  std::string lang;
  double timeout = kDefaultTimeout;
  bool xvfb = false;                 // a private virtual display for programs with windows
  std::vector<std::string> program;  // PROGRAM and its arguments
  std::string screenshot;            // --screenshot FILE.png
  std::string robot;                 // --robot SCRIPT
};

fs::path win64_dir() {
#ifdef KS_WIN64_DIR
  return KS_WIN64_DIR;
#else
  throw CommandError(exit_status::failed, "this kssim was built without the Windows bench (KS_WINBENCH off)");
#endif
}

// The environment of the Wine processes: ours, with the prefix, quiet
// debugging, no Mono/Gecko installation prompts, the ASPI server and the language.
std::vector<std::string> wine_environment(const fs::path& prefix, const std::string& aspi, const std::string& lang,
                                          const std::string& display = "") {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto equals = entry.find('=');
    if (equals != std::string::npos) vars[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  vars["WINEPREFIX"] = prefix.string();
  vars["WINEDEBUG"] = "-all";
  // Wine has a WNASPI32.DLL of its own (onto Linux SCSI devices); ours must win.
  // winemenubuilder would put the bench Windows's menu entries and file types
  // into the host user's desktop, and slows every session's start.
  vars["WINEDLLOVERRIDES"] = "mscoree,mshtml=;wnaspi32=n;winemenubuilder.exe=d";
  if (!aspi.empty()) vars[ks::aspi::wire::kServerVariable] = aspi;
  if (!display.empty()) vars["DISPLAY"] = display;
  if (!lang.empty()) {
    vars.erase("LANGUAGE");
    vars["LC_ALL"] = kLocales.at(lang);
  }
  std::vector<std::string> list;
  for (const auto& [name, value] : vars) list.push_back(name + "=" + value);
  return list;
}

struct ChildOutcome {
  int status = 0;
  bool timed_out = false;
  bool interrupted = false;
};

// Runs argv and waits for it, at most timeout seconds (0: no limit); a child
// still running then is killed with its process group. While it runs, its
// process (and group) id is in `running`, when given.
ChildOutcome run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env, double timeout,
                       bool quiet = false, std::atomic<pid_t>* running = nullptr) {
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t child = 0;
  const int spawned = posix_spawn(&child, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) throw CommandError(exit_status::failed, "cannot run " + argv[0] + ": " + std::strerror(spawned));
  if (running != nullptr) *running = child;
  struct Ended {
    std::atomic<pid_t>* running;
    ~Ended() {
      if (running != nullptr) *running = 0;
    }
  } ended{running};

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  ChildOutcome outcome;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    const bool late = timeout > 0 && std::chrono::steady_clock::now() >= deadline;
    if (late || interrupted()) {
      outcome.timed_out = late;
      outcome.interrupted = !late;
      ::kill(-child, SIGKILL);
      waitpid(child, &status, 0);
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

// Ends every Wine process of the prefix and waits for its wineserver to be
// gone, so that the registry files on disk are complete.
void stop_wine(const fs::path& prefix) {
  const std::vector<std::string> env = wine_environment(prefix, "", "");
  run_child({kWineserver, "-k"}, env, 30, true);
  run_child({kWineserver, "-w"}, env, 30, true);
}

bool is_prefix(const fs::path& dir) { return fs::is_regular_file(sim::aspi::machine_registry(dir)); }

// Wine draws the caption buttons' glyphs with the Marlett font; Debian's
// Wine ships it (fonts-wine) where its own font search does not look, and
// without it a close button shows the letter "r". A copy in the prefix's
// font folder is found.
void add_caption_button_font(const fs::path& prefix) {
  const fs::path font = fs::path(kWineFonts) / kCaptionButtonFont;
  const fs::path fonts = prefix / "drive_c" / "windows" / "Fonts";
  std::error_code error;
  fs::create_directories(fonts, error);
  fs::copy_file(font, fonts / kCaptionButtonFont, fs::copy_options::skip_existing, error);
  if (error) {
    std::fprintf(stderr, "kssim: warning: no %s for the caption buttons (%s)\n", font.string().c_str(),
                 error.message().c_str());
  }
}

void make_prefix(const fs::path& prefix) {
  std::fprintf(stderr, "kssim: making a Windows in %s (wineboot, some seconds)\n", prefix.string().c_str());
  fs::create_directories(prefix);
  const ChildOutcome boot = run_child({kWine, "wineboot", "-i"}, wine_environment(prefix, "", ""), kWinebootTimeout, true);
  stop_wine(prefix);
  if (boot.timed_out || boot.status != 0 || !is_prefix(prefix)) {
    throw CommandError(exit_status::failed, "wineboot could not make a Windows in " + prefix.string());
  }
  sim::aspi::PackageFiles files;
  files.miniport = fs::path(KS_WIN32_DIR) / "ksparide.mpd";
  for (const char* name : kPrograms) files.programs.push_back(win64_dir() / (std::string(name) + ".exe"));
  files.inf = fs::path(KS_PACKAGE_DIR) / "KESTRAL.INF";
  files.aspi_dll = win64_dir() / "WNASPI32.DLL";
  sim::aspi::install_package(prefix, files);
  add_caption_button_font(prefix);
}

// The Windows path or host path wine64 is given for PROGRAM.
std::string program_path(const std::string& program) {
  for (const char* name : kPrograms) {
    if (program == name || program == std::string(name) + ".exe") {
      return std::string("C:\\windows\\system32\\") + name + ".exe";
    }
  }
  if (!fs::is_regular_file(program)) {
    throw UsageError("PROGRAM must be ksconfig, ksstatus, kssetup, ksuninst or a Windows program's file: " + program);
  }
  return fs::absolute(program).string();
}

class WinSession {
 public:
  WinSession(const WinOptions& options, const fs::path& prefix) : options_(options), prefix_(prefix) {}

  // The port layer loads the driver for the device node it finds, with the node's settings.
  void start_system(const std::string& display) {
    sim::MachineConfig config = resolve_with_sample_disc(options_.machine);
    const sim::aspi::RegistryFile registry = sim::aspi::RegistryFile::load(sim::aspi::machine_registry(prefix_));
    const std::optional<sim::aspi::DeviceNode> node = sim::aspi::loaded_device_node(registry);
    sim::Machine* driver = nullptr;
    if (node) {
      config.settings = node->settings;
      machine_ = std::make_unique<sim::Machine>(config);
      options_.machine.choose_driver(*machine_);
      const sim::BootReport report = sim::boot_driver(*machine_);
      if (report.find_answer == SP_RETURN_FOUND) driver = machine_.get();
    }
    server_ = std::make_unique<sim::aspi::AspiServer>(sim::aspi::make_host_adapters(config, driver));
    environment_ = wine_environment(prefix_, server_->environment_value(), options_.lang, display);
  }

  // Runs one program to its end; its exit status.
  int run(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{kWine, program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ChildOutcome outcome = run_child(argv, environment_, options_.timeout, false, &running_);
    if (outcome.interrupted) throw Interrupted("the Wine processes were ended");
    if (outcome.timed_out) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", options_.timeout);
      throw CommandError(exit_status::timed_out,
                         program + " did not end within " + seconds + " s (--timeout); its Wine processes were ended");
    }
    return outcome.status;
  }

  // Ends the program that run() waits for, with every Wine process it started.
  void end_program() {
    const pid_t group = running_;
    if (group != 0) ::kill(-group, SIGKILL);
  }

  // What a Windows 95 log-on starts: the [windows] "run" entries, then the Startup folder.
  void logon() {
    for (const std::string& entry : sim::aspi::run_entries(prefix_)) run(entry, {});
    const std::optional<fs::path> startup = sim::aspi::startup_folder(prefix_);
    if (!startup || !fs::is_directory(*startup)) return;
    std::vector<fs::path> programs;
    for (const auto& entry : fs::directory_iterator(*startup)) {
      std::string extension = entry.path().extension().string();
      for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (entry.is_regular_file() && extension == ".exe") programs.push_back(entry.path());
    }
    std::sort(programs.begin(), programs.end());
    for (const fs::path& program : programs) run(program.string(), {});
  }

 private:
  const WinOptions& options_;
  fs::path prefix_;
  std::unique_ptr<sim::Machine> machine_;
  std::unique_ptr<sim::aspi::AspiServer> server_;
  std::vector<std::string> environment_;
  std::atomic<pid_t> running_{0};
};

// A temporary prefix, removed when the run ends.
struct TemporaryFolder {
  fs::path path;
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

int run_win(const WinOptions& options) {
  if (!fs::exists(kWine)) {
    throw CommandError(exit_status::failed, std::string(kWine) + " is missing: install wine64 (scripts/ensure-deps.sh)");
  }
  if (!options.lang.empty() && !kLocales.contains(options.lang)) throw UsageError("--lang: one of en de nl fr it es");
  if (options.timeout < 0) throw UsageError("--timeout must be at least 0 seconds");
  const std::string program = options.program.empty() ? "" : program_path(options.program.front());
  if (!options.screenshot.empty() && (program.empty() || fs::path(options.screenshot).extension() != ".png")) {
    throw UsageError("--screenshot FILE.png needs a PROGRAM whose window it shows");
  }
  if (!options.robot.empty() && !options.screenshot.empty()) throw UsageError("--robot and --screenshot exclude each other");
  if (!options.robot.empty() && program.empty()) throw UsageError("--robot needs a PROGRAM whose windows it drives");
  std::optional<RobotScript> script;
  if (!options.robot.empty()) script = parse_robot_script(options.robot);
  if (!options.screenshot.empty()) script = screenshot_script(options.screenshot);

  TemporaryFolder temporary;
  fs::path prefix;
  if (options.prefix.empty()) {
    char name[] = "/tmp/kssim-win-XXXXXX";
    if (mkdtemp(name) == nullptr) throw CommandError(exit_status::failed, "cannot make a temporary folder");
    temporary.path = prefix = name;
  } else {
    prefix = fs::absolute(options.prefix);
    if (fs::exists(prefix) && !fs::is_directory(prefix)) throw UsageError("--prefix " + prefix.string() + " is not a folder");
    if (fs::is_directory(prefix) && !fs::is_empty(prefix) && !is_prefix(prefix)) {
      throw UsageError("--prefix " + prefix.string() + " is neither empty nor a Wine prefix");
    }
  }
  if (is_prefix(prefix)) {
    stop_wine(prefix);
  } else {
    make_prefix(prefix);
  }

  // The robot's pictures, or no display at all: a virtual display of ours (win_screenshot.cpp).
  const std::unique_ptr<VirtualDisplay> virtual_display = display_for_win(script.has_value(), options.xvfb);
  WinSession session(options, prefix);
  int status = exit_status::ok;
  try {
    session.start_system(virtual_display ? virtual_display->name() : "");
    if (options.logon) session.logon();
    if (!program.empty()) {
      std::vector<std::string> arguments(options.program.begin() + 1, options.program.end());
      status = script ? run_with_robot(
                            *script, prefix, *virtual_display, win64_dir() / "robot.exe", program, arguments,
                            [&](const std::string& p, const std::vector<std::string>& a) { return session.run(p, a); },
                            [&] {
                              session.end_program();
                              stop_wine(prefix);
                            })
                      : session.run(program, arguments);
    }
  } catch (...) {
    stop_wine(prefix);
    throw;
  }
  stop_wine(prefix);
  return status;
}

}  // namespace

void add_win_command(CLI::App& app) {
  auto options = std::make_shared<WinOptions>();
  CLI::App* win = app.add_subcommand(
      "win", "run a program of the package (or a 64-bit Windows program) under Wine, with the bench's ASPI layer "
             "reaching the simulated PC");
  options->machine.add_to(*win, false);
  win->add_flag("--logon", options->logon,
                "first do what a Windows 95 log-on does: run the [windows] \"run\" entries, then the Startup folder");
  win->add_option("--prefix", options->prefix,
                  "keep the Windows in this folder (made and installed when missing, reused when present)");
  win->add_option("--lang", options->lang, "system language: en de nl fr it es");
  win->add_flag("--xvfb", options->xvfb, "run on a virtual X display of its own (Xvfb), for programs with windows");
  win->add_option("--timeout", options->timeout, "end a program that runs longer than this many seconds (default 300)");
  win->add_option("--screenshot", options->screenshot,
                  "save a PNG picture of the program's first window once it is drawn, then close the program");
  win->add_option("--robot", options->robot,
                  "drive the program's windows with the bench's robot: commands separated by ';' (window, dump, "
                  "measure, click ID, syscommand HEX, close, exit, photo FILE.png)");
  win->add_option("program", options->program, "ksconfig, ksstatus, kssetup, ksuninst or a Windows program, and its arguments")
      ->expected(-1);
  win->prefix_command(false);
  win->allow_extras(false);
  win->positionals_at_end(true);
  win->callback([options, win] {
    if (options->program.empty() && !options->logon && options->prefix.empty()) {
      throw UsageError("kssim win: name a PROGRAM, --logon or --prefix");
    }
    const int status = run_win(*options);
    if (status != exit_status::ok) throw CommandError(status, "");
  });
}

}  // namespace kssim
