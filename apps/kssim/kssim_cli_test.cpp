// The kssim program itself, run as a child process: argument errors, a rip of
// a small disc, a rip that cannot succeed, and the demo.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/machine/sample_disc.h"
#include "sim/machine/sha256.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256_of(const fs::path& path) {
  const std::string bytes = text_of(path);
  sim::Sha256 sha;
  sha.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return sim::Sha256::hex(sha.finish());
}

class KssimProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("kssim-cli-test-" + std::to_string(::getpid())));
    fs::create_directories(*dir_ / "cache");
    sim::SampleDiscLayout layout;
    layout.volume_id = "CLI_TEST";
    layout.readme = "kssim command-line test disc\r\n";
    layout.files = {{"DATA.BIN", 70 * 1024 + 5, 21}};
    sim::make_sample_disc(disc(), layout);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    dir_ = nullptr;
  }

  static fs::path dir() { return *dir_; }
  static fs::path disc() { return *dir_ / "small.iso"; }

  // Runs kssim with args; its cache goes to a folder of the test's own.
  static ProgramRun kssim(std::vector<std::string> args) {
    args.insert(args.begin(), KSSIM_BINARY);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, "XDG_CACHE_HOME=", 15) != 0) environment.emplace_back(*entry);
    }
    environment.push_back("XDG_CACHE_HOME=" + (dir() / "cache").string());
    const fs::path out = dir() / "stdout", err = dir() / "stderr";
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
    pid_t child = 0;
    ProgramRun run;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      ::waitpid(child, &status, 0);
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = text_of(out);
    run.err = text_of(err);
    return run;
  }

 private:
  static fs::path* dir_;
};
fs::path* KssimProgram::dir_ = nullptr;

constexpr int kUsageExit = 2;

TEST_F(KssimProgram, BadArgumentsAreNamedAndFail) {
  const fs::path out = dir() / "never.iso";
  const struct {
    std::vector<std::string> args;
    std::optional<int> status;  // nullopt: any failure the argument parser chooses
    const char* said;
  } cases[] = {
      {{"read", "0", "0"}, kUsageExit, "COUNT must be at least 1"},
      {{"read", "x", "1"}, kUsageExit, "LBA \"x\" is not a number"},
      {{"read", "0", "65536"}, kUsageExit, "too large"},
      {{"scsi", "123"}, kUsageExit, "odd number of hex digits"},
      {{"scsi", "12", "00", "00", "00", "24", "00", "--in", "70000"}, kUsageExit, "largest transfer"},
      {{"scsi", "12", "--in", "4", "--out", "x"}, std::nullopt, "excludes"},
      {{"rip", "--chip", "486", out.string()}, kUsageExit, "unknown chip kind \"486\""},
      {{"rip", "--media", (dir() / "missing.iso").string(), out.string()}, kUsageExit, "no such media file"},
      {{"rip"}, std::nullopt, "OUT is required"},
      {{"frobnicate"}, std::nullopt, "frobnicate"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = kssim(c.args);
    const std::string shown = c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_NE(run.status, 0) << shown;
    if (c.status) {
      EXPECT_EQ(run.status, *c.status) << shown;
    }
    EXPECT_NE(run.err.find(c.said), std::string::npos) << shown << ": " << run.err;
  }
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(KssimProgram, RipsASmallDiscBitExact) {
  const fs::path out = dir() / "ripped.iso";
  const ProgramRun run = kssim({"rip", "--media", disc().string(), out.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(text_of(out), text_of(disc()));
  EXPECT_NE(run.out.find("sha256: " + sha256_of(disc()) + "\n"), std::string::npos) << run.out;
  // Not a terminal: plain progress lines, the last at 100%.
  EXPECT_NE(run.err.find("rip: 100%"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\r'), std::string::npos);
}

TEST_F(KssimProgram, RipThatCannotSucceedSaysWhyAndLeavesNoFile) {
  const fs::path machine = dir() / "empty-drive.json";
  std::ofstream(machine) << R"({"drive": {"kind": "cdrom"}})";
  const fs::path out = dir() / "failed.iso";
  const struct {
    std::vector<std::string> options;
    const char* said;
  } cases[] = {
      {{"--machine", machine.string()}, "medium not present"},
      {{"--drive", "none"}, "no drive to read from"},
      {{"--adapter-port", "none"}, "no adapter"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"rip"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(out.string());
    const ProgramRun run = kssim(args);
    EXPECT_EQ(run.status, 1) << c.options.front();
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out.string() + ".part"));
  }
}

TEST_F(KssimProgram, DemoImagesAndVerifiesTheSampleDisc) {
  const ProgramRun run = kssim({});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const fs::path sample = dir() / "cache" / "kssim" / "sample-disc-1.iso";
  ASSERT_TRUE(fs::exists(sample)) << "the sample disc is made and cached on first use";
  EXPECT_NE(run.out.find("drive found and identified"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("identical: " + std::to_string(fs::file_size(sample)) + " bytes"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("sha256: " + sha256_of(sample)), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("KiB/s virtual"), std::string::npos) << run.out;
}

}  // namespace
