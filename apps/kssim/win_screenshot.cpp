#include "win_screenshot.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "exit_status.h"

extern char** environ;

namespace kssim {
namespace {

namespace fs = std::filesystem;

constexpr int kDesktopWidth = 800;
constexpr int kDesktopHeight = 600;
constexpr auto kServerStartLimit = std::chrono::seconds(10);
constexpr auto kWindowLimit = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(10);

pid_t spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t child = -1;
  const int failed = posix_spawnp(&child, args[0], actions, nullptr, args.data(), environ);
  if (failed != 0) throw CommandError(exit_status::failed, "cannot run " + argv[0] + ": " + std::strerror(failed));
  return child;
}

int wait_for(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The Windows path ("Z:\...") of a host file, as Wine's Z: drive shows the host's root.
std::string windows_path(const fs::path& host) {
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
  posix_spawn_file_actions_addclose(&actions, ready[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  try {
    server_ = spawn({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", screen, "-nolisten", "tcp"},
                    &actions);
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    close(ready[0]);
    close(ready[1]);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(ready[1]);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + kServerStartLimit;
  char c = 0;
  fcntl(ready[0], F_SETFL, O_NONBLOCK);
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
  if (number.empty()) {
    kill(server_, SIGTERM);
    wait_for(server_);
    throw CommandError(exit_status::failed, "Xvfb did not start (is the xvfb package installed?)");
  }
  name_ = ":" + number;
  if (const char* display = std::getenv("DISPLAY")) {
    had_previous_ = true;
    previous_ = display;
  }
  setenv("DISPLAY", name_.c_str(), 1);
}

VirtualDisplay::~VirtualDisplay() {
  if (had_previous_) {
    setenv("DISPLAY", previous_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  kill(server_, SIGTERM);
  wait_for(server_);
}

std::unique_ptr<VirtualDisplay> display_for_win(bool screenshot, bool private_display) {
  if (!screenshot && !private_display && std::getenv("DISPLAY") != nullptr) return nullptr;
  return std::make_unique<VirtualDisplay>(kDesktopWidth, kDesktopHeight);
}

int run_for_screenshot(const fs::path& png, const fs::path& prefix, const VirtualDisplay& display,
                       const fs::path& robot, const std::string& program, const std::vector<std::string>& arguments,
                       const std::function<int(const std::string&, const std::vector<std::string>&)>& run_wine) {
  const fs::path picture = fs::absolute(png);
  // The robot and this process meet through two files on the Windows's C: drive.
  const fs::path meeting = prefix / "drive_c" / "kssim-screenshot";
  fs::remove_all(meeting);
  fs::create_directories(meeting);
  const std::string drawn = "C:\\kssim-screenshot\\drawn";
  const std::string taken = "C:\\kssim-screenshot\\taken";

  // The robot takes each command as one argument: the program's path and
  // arguments go into it unquoted, as the package's paths have no spaces.
  std::string command_line = program;
  for (const std::string& argument : arguments) command_line += " " + argument;
  const std::vector<std::string> explorer_arguments{
      "/desktop=kssim," + std::to_string(kDesktopWidth) + "x" + std::to_string(kDesktopHeight),
      windows_path(robot), "run " + command_line, "window", "signal " + drawn, "await " + taken, "close", "exit"};

  std::atomic<bool> done{false};
  std::string failure;
  std::thread photographer([&] {
    const auto deadline = std::chrono::steady_clock::now() + kWindowLimit;
    while (!done && !fs::exists(meeting / "drawn")) {
      if (std::chrono::steady_clock::now() > deadline) {
        failure = "the program showed no window";
        return;
      }
      std::this_thread::sleep_for(kPoll);
    }
    if (done) return;
    const pid_t import = spawn({"import", "-display", display.name(), "-window", "root", picture.string()}, nullptr);
    if (wait_for(import) != 0) failure = "ImageMagick's import could not save " + picture.string();
    std::FILE* file = std::fopen((meeting / "taken").c_str(), "w");
    if (file != nullptr) std::fclose(file);
  });
  int status = exit_status::failed;
  try {
    status = run_wine("explorer", explorer_arguments);
  } catch (...) {
    done = true;
    photographer.join();
    fs::remove_all(meeting);
    throw;
  }
  done = true;
  photographer.join();
  fs::remove_all(meeting);
  if (!failure.empty()) throw CommandError(exit_status::failed, failure);
  if (!fs::is_regular_file(picture)) throw CommandError(exit_status::failed, "no picture was taken: the program showed no window");
  return status;
}

}  // namespace kssim
