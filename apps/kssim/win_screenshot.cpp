/*
 * Starts a private Xvfb server and points DISPLAY at it for the lifetime of a VirtualDisplay, then
 * drives a Windows program under Wine with the robot. parse_robot_script splits a user script into
 * robot steps plus picture paths. run_with_robot turns each "photo" step into a signal/await pair
 * on files in the Wine prefix. A photographer thread waits for each drawn-N file, grabs the root
 * window with ImageMagick's import and answers with taken-N, while the calling thread blocks in
 * run_wine. Once the robot writes "done", the session is ended and the results are checked after
 * the thread is joined.
 */
#include "win_screenshot.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "exit_status.h"

// Passed to posix_spawnp so every child inherits this process's current environment, including the
// DISPLAY that VirtualDisplay sets.
extern char** environ;

namespace kssim {
namespace {

namespace fs = std::filesystem;

// Shared by the Xvfb screen and Wine's /desktop option, so Wine's desktop exactly fills the
// virtual screen.
constexpr int kDesktopWidth = 800;
constexpr int kDesktopHeight = 600;
// How long Xvfb may take to report its display number, how long each meeting file may take to
// appear, and the polling interval of both waits.
constexpr auto kServerStartLimit = std::chrono::seconds(10);
constexpr auto kWindowLimit = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(10);

// posix_spawnp searches PATH for argv[0]; the char pointers point into argv's strings, so argv
// must outlive the call. Returns the child's pid, which the caller must reap with wait_for; a
// spawn failure becomes a CommandError carrying strerror's text.
pid_t spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t child = -1;
  const int failed = posix_spawnp(&child, args[0], actions, nullptr, args.data(), environ);
  if (failed != 0) throw CommandError(exit_status::failed, "cannot run " + argv[0] + ": " + std::strerror(failed));
  return child;
}

// Blocks until the child ends and returns its exit code, or 128 plus the signal number when a
// signal killed it (SIGKILL, 9, gives 137).
int wait_for(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The Windows path ("Z:\...") of a host file, as Wine's Z: drive shows the host's root.
std::string windows_path(const fs::path& host) {
  // lexically_normal drops "." and ".." parts; a cwd of /opt/kit and "bin/../robot.exe" give
  // "Z:\opt\kit\robot.exe".
  std::string path = "Z:" + fs::absolute(host).lexically_normal().string();
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

}  // namespace

VirtualDisplay::VirtualDisplay(int width, int height) {
  // Xvfb picks a free display number itself and writes it to the pipe once it accepts clients.
  int ready[2];
  if (pipe(ready) != 0) throw CommandError(exit_status::failed, "cannot make a pipe for Xvfb");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child must not hold the read end; its copy of the write end stays open and is the
  // descriptor Xvfb is told about.
  posix_spawn_file_actions_addclose(&actions, ready[0]);
  // Xvfb's stderr output is discarded.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // For example "800x600x24": width, height and a 24-bit depth for screen 0.
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  try {
    server_ = spawn({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", screen, "-nolisten", "tcp"},
                    &actions);
  } catch (...) {
    // On a spawn failure, the file actions and both pipe ends are released before the error
    // propagates.
    posix_spawn_file_actions_destroy(&actions);
    close(ready[0]);
    close(ready[1]);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, read returns 0 once Xvfb exits without writing, which ends
  // the wait early.
  close(ready[1]);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + kServerStartLimit;
  char c = 0;
  // Non-blocking, so the loop can keep checking the deadline instead of blocking in read.
  fcntl(ready[0], F_SETFL, O_NONBLOCK);
  // Collects characters up to the newline. A 0 from read (EOF) stops the loop, and -1 (no data
  // yet) sleeps one poll period.
  while (std::chrono::steady_clock::now() < deadline) {
    const ssize_t got = read(ready[0], &c, 1);
    if (got == 1 && c == '\n') break;
    if (got == 1) {
      number += c;
    } else if (got == 0) {
      break;
    } else {
      std::this_thread::sleep_for(kPoll);
    }
  }
  close(ready[0]);
  // An empty number covers the timeout, an early exit and an immediate newline; the server is then
  // terminated and reaped before throwing.
  if (number.empty()) {
    kill(server_, SIGTERM);
    wait_for(server_);
    throw CommandError(exit_status::failed, "Xvfb did not start (is the xvfb package installed?)");
  }
  // For example, Xvfb writing "1\n" gives ":1".
  name_ = ":" + number;
  // The previous DISPLAY is kept so the destructor can restore it; setenv then overwrites it for
  // this process and later children.
  if (const char* display = std::getenv("DISPLAY")) {
    had_previous_ = true;
    previous_ = display;
  }
  setenv("DISPLAY", name_.c_str(), 1);
}

VirtualDisplay::~VirtualDisplay() {
  // DISPLAY is restored, or removed if there was none, before the server is terminated and reaped.
  if (had_previous_) {
    setenv("DISPLAY", previous_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  kill(server_, SIGTERM);
  wait_for(server_);
}

std::unique_ptr<VirtualDisplay> display_for_win(bool screenshot, bool private_display) {
  // Uses the user's display (nullptr) only when no picture is wanted, no private server was asked
  // for and DISPLAY is set; otherwise a new Xvfb is always started at desktop size.
  if (!screenshot && !private_display && std::getenv("DISPLAY") != nullptr) return nullptr;
  return std::make_unique<VirtualDisplay>(kDesktopWidth, kDesktopHeight);
}

namespace {

// The robot's commands a script may give; "run", "signal" and "await" are
// kssim's own.
constexpr std::string_view kScriptVerbs[] = {"window", "dump", "measure", "click", "syscommand", "close", "exit"};
// Handled by this process, never passed to the robot: each one becomes a signal/await pair in
// run_with_robot.
constexpr std::string_view kPhoto = "photo";

std::string trimmed(std::string_view text) {
  // Strips spaces, tabs and newlines at both ends; all-blank text gives "", as in "  close \n"
  // becoming "close".
  const auto first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(" \t\n") - first + 1));
}

void touch(const fs::path& file, const std::string& content = "") {
  // Creates or truncates the file; a failed open is silently ignored.
  std::FILE* out = std::fopen(file.c_str(), "w");
  if (out == nullptr) return;
  std::fputs(content.c_str(), out);
  std::fclose(out);
}

// Reads the whole file; a missing or unreadable file gives an empty string.
std::string read_file(const fs::path& file) {
  std::string content;
  std::FILE* in = std::fopen(file.c_str(), "r");
  if (in == nullptr) return content;
  char buffer[64];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) content.append(buffer, got);
  std::fclose(in);
  return content;
}

}  // namespace

RobotScript parse_robot_script(const std::string& text) {
  RobotScript script;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    const std::string step = trimmed(rest.substr(0, end));
    // When no ';' remains, rest becomes empty, so this step is the last one.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // Blank steps, as from ";;" or a trailing ';', are skipped.
    if (step.empty()) continue;
    // The verb is the text before the first space; other verbs are kept whole with their
    // arguments.
    const std::string verb = step.substr(0, step.find(' '));
    if (verb == kPhoto) {
      // "photo" with no argument gives an empty path, which has no .png extension and is refused.
      const fs::path png = trimmed(std::string_view(step).substr(verb.size()));
      if (png.extension() != ".png") throw UsageError("--robot: photo needs a FILE.png: " + step);
      // A relative path is made absolute against the current directory at parse time.
      script.pictures.push_back(fs::absolute(png));
      script.steps.emplace_back(kPhoto);
    } else if (std::find(std::begin(kScriptVerbs), std::end(kScriptVerbs), verb) != std::end(kScriptVerbs)) {
      script.steps.push_back(step);
    } else {
      throw UsageError("--robot: not a robot command: " + step +
                       " (window, dump, measure, click ID, syscommand HEX, close, exit, photo FILE.png)");
    }
  }
  // Also refuses a script made only of blanks and ';'.
  if (script.steps.empty()) throw UsageError("--robot: the script has no command");
  return script;
}

RobotScript screenshot_script(const fs::path& png) {
  // For "/tmp/x.png" this gives the steps window, photo, close and exit, with one picture.
  return parse_robot_script("window; photo " + png.string() + "; close; exit");
}

int run_with_robot(const RobotScript& script, const fs::path& prefix, const VirtualDisplay& display,
                   const fs::path& robot, const std::string& program, const std::vector<std::string>& arguments,
                   const std::function<int(const std::string&, const std::vector<std::string>&)>& run_wine,
                   const std::function<void()>& end_session) {
  // The robot and this process meet through files on the Windows's C: drive:
  // drawn-N (photo N's window is drawn), taken-N (its picture is saved) and
  // done (the script ran to its end; it holds the program's exit code when
  // the script waited for it).
  const fs::path meeting = prefix / "drive_c" / "kssim-robot";
  const std::string windows_meeting = "C:\\kssim-robot\\";
  // Files left by an earlier run are removed, so a stale drawn-N or done cannot satisfy a wait.
  fs::remove_all(meeting);
  fs::create_directories(meeting);

  // The robot takes each command as one argument: the program's path and
  // arguments go into it unquoted, as the package's paths have no spaces.
  std::string command_line = program;
  for (const std::string& argument : arguments) command_line += " " + argument;
  // For the script "window; photo; close; exit" the arguments are the desktop option, the robot's
  // path, "run P", "window", "signal C:\kssim-robot\drawn-0", "await C:\kssim-robot\taken-0",
  // "close", "exit" and, last, "signal C:\kssim-robot\done".
  std::vector<std::string> explorer_arguments{
      "/desktop=kssim," + std::to_string(kDesktopWidth) + "x" + std::to_string(kDesktopHeight), windows_path(robot),
      "run " + command_line};
  std::size_t photo = 0;
  for (const std::string& step : script.steps) {
    if (step != kPhoto) {
      explorer_arguments.push_back(step);
      continue;
    }
    // Photo steps are numbered 0, 1, … in order, matching their index in script.pictures.
    const std::string n = std::to_string(photo++);
    explorer_arguments.push_back("signal " + windows_meeting + "drawn-" + n);
    explorer_arguments.push_back("await " + windows_meeting + "taken-" + n);
  }
  explorer_arguments.push_back("signal " + windows_meeting + "done");

  // wine_ended is the only value both threads touch while both run; failure and robot_done are
  // written by the photographer and read only after join.
  std::atomic<bool> wine_ended{false};
  std::string failure;
  bool robot_done = false;
  // Waits for `file` while Wine runs; false when Wine ended or the time ran out.
  const auto arrives = [&](const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + kWindowLimit;
    while (!wine_ended && !fs::exists(file)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(kPoll);
    }
    // Checked again after the loop, so a file that arrived just as Wine ended still counts.
    return fs::exists(file);
  };
  std::thread photographer([&] {
    for (std::size_t n = 0; n < script.pictures.size(); ++n) {
      const std::string number = std::to_string(n);
      if (!arrives(meeting / ("drawn-" + number))) {
        // When Wine has already ended, no failure is recorded here; robot_done then stays false
        // and the "could not follow" error reports it.
        if (!wine_ended) failure = "the program showed no window for " + script.pictures[n].string();
        return;
      }
      const fs::path& picture = script.pictures[n];
      const pid_t import = spawn({"import", "-display", display.name(), "-window", "root", picture.string()}, nullptr);
      if (wait_for(import) != 0) failure = "ImageMagick's import could not save " + picture.string();
      // taken-N is written even when import failed, so the robot's await always returns.
      touch(meeting / ("taken-" + number));
    }
    // The program has done what the script asked: end Wine at once rather
    // than wait for its desktop to notice that no program is left on it.
    if (arrives(meeting / "done")) {
      robot_done = true;
      // Runs on the photographer thread while run_wine is still blocking on the calling thread.
      end_session();
    }
  });
  try {
    // Blocks until explorer ends; its returned status is not used, since the program's code comes
    // from the done file.
    run_wine("explorer", explorer_arguments);
  } catch (...) {
    // The thread must be stopped and joined before rethrowing: destroying a joinable std::thread
    // terminates the program.
    wine_ended = true;
    photographer.join();
    fs::remove_all(meeting);
    throw;
  }
  // Setting this before join lets any wait still in progress return at once.
  wine_ended = true;
  photographer.join();
  // Read before the meeting folder is removed.
  const std::string exit_code = read_file(meeting / "done");
  fs::remove_all(meeting);
  // Errors are checked in order: a photographer failure, then a robot that never reached done,
  // then any picture file that is missing.
  if (!failure.empty()) throw CommandError(exit_status::failed, failure);
  if (!robot_done) throw CommandError(exit_status::failed, "the robot could not follow its script (its output says why)");
  for (const fs::path& picture : script.pictures) {
    if (!fs::is_regular_file(picture)) throw CommandError(exit_status::failed, "no picture was saved in " + picture.string());
  }
  // An empty done file gives ok; otherwise atoi reads the leading number, so "3\n" gives 3.
  return exit_code.empty() ? exit_status::ok : std::atoi(exit_code.c_str());
}

}  // namespace kssim
