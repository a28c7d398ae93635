// For the tests that run kssim as a child process: start a program with its
// output going to files, wait for it, and read what it wrote.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace kssim::testing {

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

struct Child {
  pid_t pid = -1;
  std::filesystem::path out, err;
};

inline std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts args[0] (a path) with stdin from /dev/null and stdout and stderr into
// the child's files; the environment is this process's unless one is given.
// A child that could not start has pid -1.
inline Child start_child(std::vector<std::string> args, const std::filesystem::path& out,
                         const std::filesystem::path& err, std::vector<std::string> environment = {}) {
  Child child{-1, out, err};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  char** env = environment.empty() ? environ : envp.data();
  if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), env) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// Waits for the child; its exit status (-1 when it did not exit normally or
// never started) and what it wrote.
inline ProgramRun finish_child(const Child& child) {
  ProgramRun run;
  if (child.pid > 0) {
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  run.out = text_of(child.out);
  run.err = text_of(child.err);
  return run;
}

}  // namespace kssim::testing
