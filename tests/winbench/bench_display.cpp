#include "tests/winbench/bench_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace ks::bench {
namespace {

constexpr const char* kXvfb = "/usr/bin/Xvfb";
constexpr int kStartMilliseconds = 15000;

}  // namespace

VirtualDisplay::VirtualDisplay() {
  if (const char* display = std::getenv("DISPLAY")) previous_ = display;
  // Xvfb picks a free display number and writes it to the pipe once it listens.
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) throw std::runtime_error("cannot make a pipe for Xvfb");
  ::fcntl(pipe_ends[0], F_SETFD, FD_CLOEXEC);
  const std::string fd = std::to_string(pipe_ends[1]);
  const char* argv[] = {kXvfb, "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawn(&server_, kXvfb, &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (spawned != 0) {
    ::close(pipe_ends[0]);
    server_ = -1;
    throw std::runtime_error(std::string("cannot start Xvfb (scripts/ensure-deps.sh installs it): ") +
                             std::strerror(spawned));
  }
  std::string number;
  pollfd ready{pipe_ends[0], POLLIN, 0};
  char c = 0;
  while (::poll(&ready, 1, kStartMilliseconds) == 1 && ::read(pipe_ends[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(pipe_ends[0]);
  if (number.empty()) {
    ::kill(server_, SIGKILL);
    ::waitpid(server_, nullptr, 0);
    server_ = -1;
    throw std::runtime_error("Xvfb did not name its display in time");
  }
  name_ = ":" + number;
  ::setenv("DISPLAY", name_.c_str(), 1);
}

VirtualDisplay::~VirtualDisplay() {
  if (previous_) ::setenv("DISPLAY", previous_->c_str(), 1);
  else ::unsetenv("DISPLAY");
  if (server_ > 0) {
    ::kill(server_, SIGTERM);
    ::waitpid(server_, nullptr, 0);
  }
}

// Empty rather than unset: with no DISPLAY at all, kssim win gives a program
// a virtual display of its own, and a message box would then wait for a click.
void run_without_display() { ::setenv("DISPLAY", "", 1); }

}  // namespace ks::bench
