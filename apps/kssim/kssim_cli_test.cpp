// The kssim program itself, run as a child process: argument errors, a rip of
// a small disc, a rip that cannot succeed, and the demo.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/kssim/child_program_testing.h"
#include "sim/drives/cd_sector.h"
#include "sim/machine/part_file.h"
#include "sim/machine/sample_disc.h"
#include "sim/machine/sha256.h"

// The parent's environment, which start_program copies into each child.
extern char** environ;

namespace {

namespace fs = std::filesystem;

using ::kssim::testing::Child;
using ::kssim::testing::ProgramRun;
using ::kssim::testing::text_of;

// Hashes a file's whole content with SHA-256 and returns it as hex, to match the "sha256:" lines
// kssim prints.
std::string sha256_of(const fs::path& path) {
  const std::string bytes = text_of(path);
  sim::Sha256 sha;
  sha.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return sim::Sha256::hex(sha.finish());
}

// Runs the built kssim as a child process. The suite shares one directory per test process, named
// with its pid. It holds the small sample disc made once, a cache folder and each run's output
// files.
class KssimProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Allocated on the heap and freed in TearDownTestSuite, so the path exists only while the
    // suite runs.
    dir_ = new fs::path(fs::temp_directory_path() / ("kssim-cli-test-" + std::to_string(::getpid())));
    fs::create_directories(*dir_ / "cache");
    sim::SampleDiscLayout layout;
    layout.volume_id = "CLI_TEST";
    layout.readme = "kssim command-line test disc\r\n";
    // One file of 70 KiB and 5 bytes, so the file does not end on a block boundary.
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

  // Starts kssim with args; its cache goes to a folder of the test's own, its
  // output to files named after tag (so that runs side by side do not mix).
  static Child start(std::vector<std::string> args, const std::string& tag = "run") {
    // The program path becomes argv[0], ahead of the arguments.
    args.insert(args.begin(), KSSIM_BINARY);
    return start_program(args, tag);
  }
  static Child start_program(std::vector<std::string> args, const std::string& tag,
                             const std::string& path_first = "") {
    // The environment is rebuilt: any XDG_CACHE_HOME is dropped and one pointing at the suite's
    // cache folder is added, so the sample disc the demo caches lands there. When path_first is
    // given, PATH gets it in front.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      // 15 is the length of "XDG_CACHE_HOME="; 5 below is that of "PATH=".
      if (std::strncmp(*entry, "XDG_CACHE_HOME=", 15) == 0) continue;
      if (!path_first.empty() && std::strncmp(*entry, "PATH=", 5) == 0) {
        environment.push_back("PATH=" + path_first + ":" + (*entry + 5));
        continue;
      }
      environment.emplace_back(*entry);
    }
    environment.push_back("XDG_CACHE_HOME=" + (dir() / "cache").string());
    // Standard output and error go to tag.stdout and tag.stderr in the suite's directory.
    return ::kssim::testing::start_child(std::move(args), dir() / (tag + ".stdout"), dir() / (tag + ".stderr"),
                                       std::move(environment));
  }
  static ProgramRun finish(const Child& child) { return ::kssim::testing::finish_child(child); }
  static ProgramRun kssim(std::vector<std::string> args) { return finish(start(std::move(args))); }

  // A machine file with the sample disc and the given drive faults.
  static fs::path machine_with_faults(const std::string& name, const std::string& faults) {
    // The faults text is inserted as it stands, so it must itself be a JSON object.
    const fs::path file = dir() / (name + ".json");
    std::ofstream(file) << R"({"drive": {"kind": "cdrom", "media": ")" << disc().string()
                        << R"(", "faults": )" << faults << "}}";
    return file;
  }

 private:
  static fs::path* dir_;
};
fs::path* KssimProgram::dir_ = nullptr;

// The bad-input status, the same as kssim's exit_status::usage.
constexpr int kUsageExit = 2;

// Each bad argument is refused with a message that names it. Where a status is given it must be
// exactly 2; otherwise any nonzero status passes.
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
      {{"scsi", "12", "--in", "4", "--send", "x"}, kUsageExit, "excludes"},
      {{"rip", "--chip", "486", out.string()}, kUsageExit, "unknown chip kind \"486\""},
      {{"rip", "--media", (dir() / "missing.iso").string(), out.string()}, kUsageExit, "No such file or directory"},
      {{"rip"}, std::nullopt, "OUT is required"},
      {{"frobnicate"}, std::nullopt, "frobnicate"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = kssim(c.args);
    // The command and its first argument label each failed expectation.
    const std::string shown = c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_NE(run.status, 0) << shown;
    if (c.status) {
      EXPECT_EQ(run.status, *c.status) << shown;
    }
    EXPECT_NE(run.err.find(c.said), std::string::npos) << shown << ": " << run.err;
  }
  // No case may create OUT: each is refused before any output is made.
  EXPECT_FALSE(fs::exists(out));
}

// A rip of the small disc must give its bytes exactly and print the hash of the disc file.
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

// Three machines a rip cannot succeed on: a drive with no medium, no drive, and no adapter. Each
// run ends with status 1 and its reason, and leaves neither OUT nor a part file.
TEST_F(KssimProgram, RipThatCannotSucceedSaysWhyAndLeavesNoFile) {
  const fs::path machine = dir() / "empty-drive.json";
  // A CD-ROM drive with no media key, so the drive is empty.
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
    EXPECT_TRUE(sim::part_files_of(out).empty());
  }
}

// kssim with no arguments runs the demo on the sample disc, which is made and cached under the
// suite's XDG_CACHE_HOME.
TEST_F(KssimProgram, DemoImagesAndVerifiesTheSampleDisc) {
  const ProgramRun run = kssim({});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const fs::path sample = dir() / "cache" / "kssim" / "sample-disc-1.iso";
  ASSERT_TRUE(fs::exists(sample)) << "the sample disc is made and cached on first use";
  EXPECT_NE(run.out.find("drive found and identified"), std::string::npos) << run.out;
  // The demo's byte count must match the cached sample disc's size, and its hash that file's hash.
  EXPECT_NE(run.out.find("identical: " + std::to_string(fs::file_size(sample)) + " bytes"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("sha256: " + sha256_of(sample)), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("KiB/s virtual"), std::string::npos) << run.out;
}

}  // namespace

namespace {

// True when the text has exactly one newline and it is the last character: "a\n" passes, while ""
// and "a\nb\n" do not.
bool one_line(const std::string& text) { return !text.empty() && text.find('\n') == text.size() - 1; }

// Outputs that are not regular files, whose folder is missing, or that have no name at all are
// refused by both rip and read. Each exits 2 with a single kssim line, before the drive line is
// printed and so before the machine boots.
TEST_F(KssimProgram, OutputsThatAreNotPlainFilesAreRefusedBeforeTheDiscIsRead) {
  const fs::path fifo = dir() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir() / "folder");
  const struct {
    std::string out;
    const char* said;
  } cases[] = {
      {"/dev/null", "not a regular file"},
      {fifo.string(), "not a regular file"},
      {(dir() / "folder").string(), "is a directory"},
      {(dir() / "no-such-folder" / "x.iso").string(), "does not exist"},
      {"", "no output file named"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"rip", "read"}) {
      std::vector<std::string> args{command, "--media", disc().string()};
      // rip takes OUT as its argument; read takes it through --out, after LBA 16 and COUNT 1.
      if (std::string(command) == "rip") {
        args.push_back(c.out);
      } else {
        args.insert(args.end(), {"16", "1", "--out", c.out});
      }
      const ProgramRun run = kssim(args);
      EXPECT_EQ(run.status, 2) << command << " " << c.out;
      EXPECT_TRUE(run.err.starts_with("kssim: ") && one_line(run.err)) << run.err;
      EXPECT_NE(run.err.find(c.said), std::string::npos) << command << " " << c.out << ": " << run.err;
      EXPECT_EQ(run.out.find("drive:"), std::string::npos) << "checked before the disc is read: " << run.out;
    }
  }
  // The fifo and /dev/null are still what they were: nothing was written over them.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// Two rips of different discs to one OUT run at the same time. Each must report its own disc's
// hash, OUT must end up as one of the two discs whole, and no part file may remain.
TEST_F(KssimProgram, TwoRipsToOneOutputEachWriteAndReportTheirOwnImage) {
  sim::SampleDiscLayout layout;
  layout.volume_id = "OTHER";
  // A 300 KiB file gives the other disc different content and size.
  layout.files = {{"OTHER.BIN", 300 * 1024, 7}};
  const fs::path other = dir() / "other.iso";
  sim::make_sample_disc(other, layout);
  const fs::path out = dir() / "shared.iso";
  const Child a = start({"rip", "--chip", "spp", "--media", disc().string(), out.string()}, "rip-a");
  const Child b = start({"rip", "--chip", "spp", "--media", other.string(), out.string()}, "rip-b");
  // Both children are started before either is waited for, so the rips overlap.
  const ProgramRun run_a = finish(a), run_b = finish(b);
  ASSERT_EQ(run_a.status, 0) << run_a.err;
  ASSERT_EQ(run_b.status, 0) << run_b.err;
  EXPECT_NE(run_a.out.find("sha256: " + sha256_of(disc())), std::string::npos) << run_a.out;
  EXPECT_NE(run_b.out.find("sha256: " + sha256_of(other)), std::string::npos) << run_b.out;
  const std::string image = text_of(out);
  EXPECT_TRUE(image == text_of(disc()) || image == text_of(other)) << "the output is one of the two discs, whole";
  EXPECT_TRUE(sim::part_files_of(out).empty());
}

// A bad sector at LBA 16 lies inside a read of LBA 10 to 19. The read fails with status 1, and the
// existing file keeps its content.
TEST_F(KssimProgram, AFailedReadKeepsTheFileThatWasThere) {
  const fs::path machine = machine_with_faults("bad-16", R"({"bad_sectors": {"first": 16, "count": 1}})");
  const fs::path out = dir() / "precious.bin";
  std::ofstream(out) << "precious";
  const ProgramRun run = kssim({"read", "--machine", machine.string(), "10", "10", "--out", out.string()});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("MEDIUM ERROR"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(out.string() + " was left as it was"), std::string::npos) << run.err;
  EXPECT_EQ(text_of(out), "precious");
  EXPECT_TRUE(sim::part_files_of(out).empty());
}

TEST_F(KssimProgram, CtrlCDuringARipRemovesThePartFileAndSaysSo) {
  // A large (sparse) disc on the slowest port: the rip is still running when
  // the interrupt comes.
  const fs::path big = dir() / "big.iso";
  // resize_file on an empty file makes a 400 MiB file without writing its bytes.
  std::ofstream(big).close();
  fs::resize_file(big, 400ull * 1024 * 1024);
  const fs::path out = dir() / "interrupted.iso";
  std::ofstream(out) << "old image";
  const Child child = start({"rip", "--chip", "spp", "--media", big.string(), out.string()}, "ctrl-c");
  // Waits up to 2000 times 5 ms (10 s) for a part file beside OUT, the sign that the rip has
  // started writing.
  for (int wait = 0; wait < 2000 && sim::part_files_of(out).empty(); ++wait) ::usleep(5000);
  ASSERT_FALSE(sim::part_files_of(out).empty()) << "the rip did not start";
  ::usleep(100000);
  ::kill(child.pid, SIGINT);
  // The first SIGINT must stop the rip with status 130 and a message saying how far it came. OUT
  // must keep its old content and the part file must be gone.
  const ProgramRun run = finish(child);
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_NE(run.err.find("kssim: interrupted: the rip stopped after"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(out.string() + " was left as it was"), std::string::npos) << run.err;
  EXPECT_EQ(text_of(out), "old image");
  EXPECT_TRUE(sim::part_files_of(out).empty());
  fs::remove(big);
}

// Version and help exit 0 on standard output, and the usage line shows kssim, not the build path.
// Every parse error exits 2 with one kssim line.
TEST_F(KssimProgram, UsageLinesVersionAndParseErrorsFollowOneConvention) {
  const ProgramRun version = kssim({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("kssim 1.")) << version.out;

  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"rip", "--help"}}) {
    const ProgramRun help = kssim(args);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: kssim"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find(KSSIM_BINARY), std::string::npos) << "no build path in the usage line";
  }

  // An unknown command, a missing OUT, an unknown option, a missing machine file and two options
  // that exclude each other.
  const std::vector<std::vector<std::string>> parse_errors{
      {"frobnicate"}, {"rip"}, {"read", "--bogus", "0", "1"}, {"boot", "--machine", (dir() / "none.json").string()},
      {"scsi", "12", "--in", "4", "--send", "x"}};
  for (const auto& args : parse_errors) {
    const ProgramRun run = kssim(args);
    EXPECT_EQ(run.status, 2) << args.front();
    EXPECT_TRUE(run.err.starts_with("kssim: ") && one_line(run.err)) << args.front() << ": " << run.err;
  }

  // The bench's options after its sub-command as well as before.
  const ProgramRun before = kssim({"port", "--trace", "read-register", "177"});
  // --trace after the sub-command must give the same output as before it, including the traced
  // write checked below.
  const ProgramRun after = kssim({"port", "read-register", "177", "--trace"});
  EXPECT_EQ(before.status, 0) << before.err;
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(before.out, after.out);
  EXPECT_NE(after.out.find("W 37A 04"), std::string::npos) << after.out;
}

// Each mistake in a machine file is named by its key path, such as drive.faults.error.key, and
// exits with status 2 in one line.
TEST_F(KssimProgram, MachineFileMistakesNameTheKeyAndExitTwo) {
  const struct {
    const char* text;
    const char* said;
  } cases[] = {
      {R"({"chip": "ecp", "chipp": "spp"})", "\"chipp\": unknown key"},
      {R"({"chip": "ecp", "chip": "spp"})", "\"chip\": given twice"},
      {R"({"drive": {"kind": "cdrom", "kind": "cdr"}})", "\"drive.kind\": given twice"},
      {R"({"drive": {"read_speed_x": 500}})", "\"drive.read_speed_x\": must not be above 200"},
      {R"({"drive": {"faults": {"busy_ms": -1}}})", "\"drive.faults.busy_ms\""},
      {R"({"drive": {"faults": {"error": {"key": 16}}}})", "\"drive.faults.error.key\": must not be above 15"},
      {R"({"chip": )", "not valid JSON"},
      {R"({"epp_byte_ns": 0})", "\"epp_byte_ns\": must be at least 1"},
      {R"({"epp_access_ns": 100001})", "\"epp_access_ns\": must not be above 100000"},
  };
  const fs::path file = dir() / "mistake.json";
  for (const auto& c : cases) {
    std::ofstream(file) << c.text;
    const ProgramRun run = kssim({"boot", "--machine", file.string()});
    EXPECT_EQ(run.status, 2) << c.text;
    EXPECT_TRUE(run.err.starts_with("kssim: ") && one_line(run.err)) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << c.text << ": " << run.err;
  }
  // --help-machine lists the machine file's keys, these five among them.
  const ProgramRun help = kssim({"--help-machine"});
  EXPECT_EQ(help.status, 0);
  for (const char* key : {"adapter_port", "initial_ecr", "read_speed_x", "bad_sectors", "error_opcode"}) {
    EXPECT_NE(help.out.find(key), std::string::npos) << key;
  }
}

}  // namespace

namespace {

// The ./kssim script on a stand-in checkout: a build, cmake and the
// dependency check that only leave a note that they ran.
TEST_F(KssimProgram, TheScriptRunsAnUpToDateBuildWithoutBuildingOrCheckingDependencies) {
  // A checkout in miniature. build/release holds a kssim that only echoes its arguments, plus a
  // build.ninja. scripts/ensure-deps.sh and the cmake in tools only append a note, and sources lie
  // at several depths and in a hidden folder.
  const fs::path checkout = dir() / "checkout", tools = dir() / "tools", notes = dir() / "notes";
  fs::create_directories(checkout / "build/release/apps/kssim");
  fs::create_directories(checkout / "scripts");
  fs::create_directories(checkout / "apps");
  fs::create_directories(tools);
  fs::copy_file(KSSIM_SCRIPT, checkout / "kssim");
  // Writes a shell script that appends note to the notes file; owner_all makes it executable.
  auto write_tool = [&](const fs::path& path, const std::string& note) {
    std::ofstream(path) << "#!/bin/sh\necho " << note << " >>" << notes.string() << "\n";
    fs::permissions(path, fs::perms::owner_all);
  };
  write_tool(checkout / "scripts/ensure-deps.sh", "deps");
  write_tool(tools / "cmake", "cmake");
  // The built kssim prints "ran" and its arguments, which shows that the script ran it.
  std::ofstream(checkout / "build/release/apps/kssim/kssim") << "#!/bin/sh\necho ran \"$@\"\n";
  fs::permissions(checkout / "build/release/apps/kssim/kssim", fs::perms::owner_all);
  std::ofstream(checkout / "build/release/build.ninja").close();
  std::ofstream(checkout / "apps/main.cpp") << "int main() {}\n";
  fs::create_directories(checkout / "apps/deep/er");
  std::ofstream(checkout / "apps/deep/er/part.h") << "#pragma once\n";
  fs::create_directories(checkout / ".ci");
  std::ofstream(checkout / ".ci/run") << "#!/bin/sh\n";

  // Everything older than the stamp of the last build, and the stamp a
  // minute old, so that a change made now is newer whatever the clock's grain.
  auto age_everything = [&] {
    const auto now = fs::file_time_type::clock::now();
    for (const auto& entry : fs::recursive_directory_iterator(checkout)) {
      // Every file and folder of the checkout is set an hour old.
      fs::last_write_time(entry.path(), now - std::chrono::hours(1));
    }
    fs::last_write_time(checkout, now - std::chrono::hours(1));
    // The build stamp is recreated a minute old, newer than everything else. The notes file is
    // removed so that each run starts with none.
    std::ofstream(checkout / "build/release/.kssim-built").close();
    fs::last_write_time(checkout / "build/release/.kssim-built", now - std::chrono::minutes(1));
    fs::remove(notes);
  };
  // tools goes first on PATH, so the cmake the script finds is the note-writing one.
  auto run_script = [&](const std::string& command) {
    return finish(start_program({(checkout / "kssim").string(), command}, "script", tools.string()));
  };

  age_everything();
  // When all is up to date, the script runs the built kssim directly; no notes means neither the
  // dependency check nor cmake ran.
  ProgramRun run = run_script("--version");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "ran --version\n");
  EXPECT_FALSE(fs::exists(notes)) << text_of(notes);

  // Something changed since: the build runs (and the dependency check with it).
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"a changed source", [&] { std::ofstream(checkout / "apps/main.cpp") << "int main() { return 0; }\n"; }},
      {"a changed source deep down", [&] { std::ofstream(checkout / "apps/deep/er/part.h") << "// changed\n"; }},
      {"a changed file in a hidden folder", [&] { std::ofstream(checkout / ".ci/run") << "#!/bin/sh\nexit 0\n"; }},
      {"a deleted source", [&] { fs::remove(checkout / "apps/deep/er/part.h"); }},
  };
  // Each change, made after aging, is newer than the stamp. The dependency check and then cmake
  // must run, in that order, before the command.
  for (const auto& c : changes) {
    age_everything();
    c.change();
    run = run_script("boot");
    EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
    EXPECT_EQ(run.out, "ran boot\n") << c.what;
    EXPECT_EQ(text_of(notes), "deps\ncmake\n") << c.what;
  }

  // What the build itself writes does not count.
  age_everything();
  // A file under build/release has changed, and that must not start a build.
  std::ofstream(checkout / "build/release/build.ninja") << "# regenerated\n";
  run = run_script("--version");
  EXPECT_EQ(run.out, "ran --version\n");
  EXPECT_FALSE(fs::exists(notes)) << text_of(notes);
}

}  // namespace

namespace {

// A drive that fails one packet with the given sense: the rip repeats the request, succeeds,
// reports one retry and gives the disc exactly.
TEST_F(KssimProgram, RipRidesOutAUnitAttentionAndSkipsBadBlocksOnlyWhenAsked) {
  const fs::path attention = machine_with_faults(
      "attention", R"({"error": {"key": 6, "asc": 41, "ascq": 0}, "error_opcode": 168, "error_packets": 1})");
  const fs::path out = dir() / "retried.iso";
  ProgramRun run = kssim({"rip", "--machine", attention.string(), out.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("retries: 1\n"), std::string::npos) << run.out;
  EXPECT_EQ(text_of(out), text_of(disc()));

  // Three bad sectors at 20-22. Without --skip-bad the rip fails with status 1 and a MEDIUM ERROR,
  // and writes no output.
  const fs::path bad = machine_with_faults("bad-20", R"({"bad_sectors": {"first": 20, "count": 3}})");
  const fs::path skipped = dir() / "skipped.iso";
  run = kssim({"rip", "--machine", bad.string(), skipped.string()});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("MEDIUM ERROR"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(skipped));

  // With --skip-bad the rip completes with status 3, lists 20-22 and says how many blocks were
  // zeroed.
  run = kssim({"rip", "--machine", bad.string(), "--skip-bad", skipped.string()});
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_NE(run.out.find("bad blocks: 20-22\n"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("3 unreadable blocks were written as zeros (20-22)"), std::string::npos) << run.err;
  std::string expected = text_of(disc());
  // Blocks 20 to 22 are bytes 40960 up to 47104 of the disc; only these are zeroed in the expected
  // image.
  std::fill(expected.begin() + 20 * 2048, expected.begin() + 23 * 2048, '\0');
  EXPECT_TRUE(text_of(skipped) == expected) << "good blocks kept, bad ones zero, nothing shifted";
}

}  // namespace

namespace {

// Media files that cannot be a disc: capacity exits 2 with the real reason in one line.
TEST_F(KssimProgram, MediaThatCannotBeADiscAreRefusedWithTheRealReason) {
  const fs::path media = dir() / "media";
  fs::create_directories(media / "folder");
  std::ofstream(media / "empty.iso").close();
  std::ofstream(media / "huge.iso").close();
  fs::resize_file(media / "huge.iso", 9ull << 40);  // sparse: 9 TiB
  // A cue sheet whose BIN file does not exist.
  std::ofstream(media / "missing-bin.cue") << "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  std::ofstream(media / "garbage.cue") << "this is not a cue sheet\n";
  // The cue's BIN path is relative to the sheet, so ../small.iso is the suite's disc; what is
  // refused is the track type.
  std::ofstream(media / "cdg.cue") << "FILE \"../small.iso\" BINARY\n  TRACK 01 CDG\n    INDEX 01 00:00:00\n";
  const struct {
    fs::path file;
    const char* said;
  } cases[] = {
      {media / "empty.iso", "the file is empty"},
      {media / "folder", "is a directory"},
      {"/dev/null", "not a regular file"},
      {media / "huge.iso", "too large for a CD"},
      {media / "missing-bin.cue", "gone.bin: No such file or directory"},
      {media / "garbage.cue", "not a cue sheet"},
      {media / "cdg.cue", "unsupported track type \"CDG\""},
  };
  for (const auto& c : cases) {
    const ProgramRun run = kssim({"capacity", "--media", c.file.string()});
    EXPECT_EQ(run.status, 2) << c.file;
    EXPECT_TRUE(run.err.starts_with("kssim: ") && one_line(run.err)) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << c.file << ": " << run.err;
  }
  // The 9 TiB sparse file is removed at once.
  fs::remove(media / "huge.iso");
}

TEST_F(KssimProgram, ARawBinIsReadAsRawSectorsAndTheDemoComparesWhatTheDiscHolds) {
  // The test disc as raw Mode 1 sectors: the rip must give back its 2048-byte blocks.
  const std::string iso = text_of(disc());
  ASSERT_EQ(iso.size() % 2048, 0u);
  std::string raw;
  // Each 2048-byte block is copied into a raw sector at its Mode 1 user data offset, and
  // build_mode1_sector completes the sector for its LBA.
  for (std::size_t lba = 0; lba < iso.size() / 2048; ++lba) {
    std::array<std::uint8_t, sim::kCdRawBytes> sector{};
    std::copy_n(iso.begin() + static_cast<std::ptrdiff_t>(lba * 2048), 2048, sector.begin() + sim::cd_raw::mode1_user);
    sim::build_mode1_sector(static_cast<std::uint32_t>(lba), sector);
    raw.append(reinterpret_cast<const char*>(sector.data()), sector.size());
  }
  const fs::path bin = dir() / "raw.bin", out = dir() / "from-raw.iso";
  std::ofstream(bin, std::ios::binary) << raw;
  ProgramRun run = kssim({"rip", "--media", bin.string(), out.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The rip of the raw BIN must give back the ISO bytes.
  EXPECT_TRUE(text_of(out) == iso);

  // A size that is not whole blocks: the disc's last block is padded with zeros.
  const fs::path odd = dir() / "odd.iso";
  // This file is 1000 bytes short of whole blocks. The disc still has as many blocks as the ISO,
  // its last one read with zeros for the missing part. The demo's image is therefore iso.size()
  // bytes, and the comparison pads the same way.
  std::ofstream(odd, std::ios::binary) << iso.substr(0, iso.size() - 1000);
  // A cue sheet: the disc is its BIN file's sectors, not the sheet's text.
  const fs::path cue = dir() / "raw.cue";
  // A cue sheet over raw.bin: the demo must compare against the BIN's sectors, not the sheet's
  // text.
  std::ofstream(cue) << "FILE \"raw.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  for (const fs::path& media : {odd, cue}) {
    run = kssim({"demo", "--media", media.string()});
    EXPECT_EQ(run.status, 0) << media << ": " << run.err;
    EXPECT_NE(run.out.find("identical: " + std::to_string(iso.size()) + " bytes"), std::string::npos) << run.out;
  }
}

}  // namespace

namespace {

// Parsed without exceptions, so text that is not JSON gives a discarded value. That makes the
// field checks fail instead of aborting the test.
nlohmann::json json_of(const ProgramRun& run) {
  EXPECT_TRUE(one_line(run.out)) << "one JSON object on one line: " << run.out;
  return nlohmann::json::parse(run.out, nullptr, false);
}

TEST_F(KssimProgram, ReadStopsAtTheEndOfTheDiscAndKeepsWhatItRead) {
  const std::string iso = text_of(disc());
  const std::uint32_t blocks = static_cast<std::uint32_t>(iso.size() / 2048);
  const fs::path out = dir() / "tail.bin";
  // Starting at the second-to-last block with 65535 asked, 2 blocks are read, with a warning and
  // status 3. The file holds the disc's last two blocks.
  ProgramRun run = kssim({"read", "--media", disc().string(), std::to_string(blocks - 2), "65535", "--out", out.string()});
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_NE(run.err.find("kssim: warning: the disc ends at LBA " + std::to_string(blocks - 1)), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("stopped at the end of the disc: 2 of 65535 blocks read"), std::string::npos) << run.err;
  EXPECT_TRUE(text_of(out) == iso.substr((blocks - 2) * 2048)) << "the blocks that were there are kept";

  // The same read without --out: the dump must cover only the disc's blocks.
  run = kssim({"read", "--media", disc().string(), "0", "65535"});
  EXPECT_EQ(run.status, 3);
  EXPECT_LT(run.out.size(), iso.size() * 6) << "a dump of the disc, not of 65535 blocks";

  // The first LBA past the end is bad input.
  run = kssim({"read", "--media", disc().string(), std::to_string(blocks), "1"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("beyond the end of the disc"), std::string::npos) << run.err;

  // --json prints one object with the block count, completeness and the hex of the block at LBA
  // 16.
  run = kssim({"read", "--media", disc().string(), "16", "1", "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto j = json_of(run);
  EXPECT_EQ(j["blocks"], 1);
  EXPECT_EQ(j["complete"], true);
  EXPECT_TRUE(j["hex"].get<std::string>().starts_with("01 43 44 30 30 31")) << "the volume descriptor";
}

// INQUIRY is decoded field by field in text, then the same values come as JSON.
TEST_F(KssimProgram, InquiryAndSenseAreDecodedFieldByFieldAndAsJson) {
  ProgramRun run = kssim({"inquiry", "--media", disc().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* line : {"qualifier:   0, peripheral device connected", "device type: 05h, CD-ROM device",
                           "removable:   yes (RMB=1)", "version:     ISO 0, ECMA 0, ANSI 2",
                           "response data format 2, additional length 31", "CmdQue=0", "vendor:      KESTRAL"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
  run = kssim({"inquiry", "--media", disc().string(), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  nlohmann::json j = json_of(run);
  EXPECT_EQ(j["inquiry"]["device_type_name"], "CD-ROM device");
  EXPECT_EQ(j["inquiry"]["rmb"], true);
  EXPECT_EQ(j["inquiry"]["vendor"], "KESTRAL");
  EXPECT_EQ(j["answered_for_missing_drive"], false);

  // A drive whose next command fails with a field pointer in its sense data.
  const fs::path machine = dir() / "empty-tray.json";
  std::ofstream(machine) << R"({"drive": {"kind": "cdrom", "tray_open": true}})";
  run = kssim({"scsi", "--machine", machine.string(), "00 00 00 00 00 00"});
  EXPECT_EQ(run.status, 2) << "NOT READY, as sg_raw reports it";
  EXPECT_NE(run.out.find("Fixed format, current (70h); Sense key: NOT READY"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Additional sense: medium not present - tray open (3Ah/02h)"), std::string::npos) << run.out;
  // A REQUEST SENSE run afterwards finds no sense kept.
  run = kssim({"sense", "--machine", machine.string(), "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  j = json_of(run);
  EXPECT_EQ(j["data"]["sense_key_name"], "NO SENSE") << "the condition was not kept for a second REQUEST SENSE";

  run = kssim({"capacity", "--media", disc().string(), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  j = json_of(run);
  // The JSON block count times 2048 must equal the disc file's size.
  EXPECT_EQ(j["blocks"].get<std::uint64_t>() * 2048, fs::file_size(disc()));
  run = kssim({"speed", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_GT(json_of(run)["read_kib_per_second"].get<unsigned>(), 0u);
  // A rip with --json gives the disc's hash and complete set to true.
  run = kssim({"rip", "--media", disc().string(), (dir() / "json.iso").string(), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  j = json_of(run);
  EXPECT_EQ(j["sha256"], sha256_of(disc()));
  EXPECT_EQ(j["complete"], true);
}

// With no drive, the driver still answers INQUIRY, REQUEST SENSE and a raw command. Each must end
// with status 1 and say the answer was made up, and the JSON flag must say so too.
TEST_F(KssimProgram, AnswersTheDriverMakesUpForAMissingDriveDoNotPassAsSuccess) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"inquiry", "--drive", "none"},
                                              {"sense", "--drive", "none"},
                                              {"scsi", "--drive", "none", "12 00 00 00 24 00", "--in", "36"}}) {
    const ProgramRun run = kssim(args);
    EXPECT_EQ(run.status, 1) << args.front();
    EXPECT_NE(run.err.find("made up by the driver for a missing drive"), std::string::npos) << run.err;
  }
  const ProgramRun run = kssim({"inquiry", "--drive", "none", "--json"});
  EXPECT_EQ(json_of(run)["answered_for_missing_drive"], true);
  EXPECT_EQ(json_of(run)["inquiry"]["vendor"], "NO DRIVE");
}

// scsi exits by the command's outcome: 0 when it succeeds, otherwise a status from its sense data
// as the table gives. The fault keys 6 and 7 come back as statuses 6 and 7.
TEST_F(KssimProgram, ScsiShowsWhatMovedChecksTheBlockAndExitsBySenseCategory) {
  // Exit statuses by outcome.
  const fs::path attention = machine_with_faults(
      "attention-all", R"({"error": {"key": 6, "asc": 41, "ascq": 0}, "error_opcode": 37})");
  const fs::path bad = machine_with_faults("bad-0", R"({"bad_sectors": {"first": 0, "count": 1}})");
  const fs::path protect = machine_with_faults("protect", R"({"error": {"key": 7, "asc": 39, "ascq": 0}, "error_opcode": 37})");
  const struct {
    std::vector<std::string> args;
    int status;
  } outcomes[] = {
      {{"--media", disc().string(), "25 00 00 00 00 00 00 00 00 00", "--in", "8"}, 0},
      {{"--machine", attention.string(), "25 00 00 00 00 00 00 00 00 00", "--in", "8"}, 6},
      {{"--machine", bad.string(), "28 00 00 00 00 00 00 00 01 00", "--in", "2048"}, 3},
      {{"--machine", protect.string(), "25 00 00 00 00 00 00 00 00 00", "--in", "8"}, 7},
      {{"--media", disc().string(), "08 00 00 00 01 00", "--in", "2048"}, 9},
  };
  for (const auto& c : outcomes) {
    std::vector<std::string> args{"scsi"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = kssim(args);
    EXPECT_EQ(run.status, c.status) << c.args[1] << " " << c.args[2] << ": " << run.err;
    if (c.status != 0) {
      // Every command that ran and did not succeed reports it in one line.
      EXPECT_TRUE(run.err.starts_with("kssim: the command ended") && one_line(run.err)) << run.err;
    }
  }

  // The bytes moved, a short buffer warned about, the data written as binary.
  const fs::path binary = dir() / "inquiry.bin";
  // The block asks for 96 bytes while --in gives 36. That gives a warning and all 36 transferred,
  // and --binary writes them raw with the vendor at offset 8.
  ProgramRun run = kssim({"scsi", "--media", disc().string(), "12 00 00 00 60 00", "--in", "36", "--binary",
                          binary.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("kssim: warning: the command block asks for 96 bytes of data in, but the buffer (--in) "
                         "holds 36"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("data in: 36 bytes asked, 36 transferred (residual 0)"), std::string::npos) << run.out;
  const std::string answer = text_of(binary);
  ASSERT_EQ(answer.size(), 36u);
  EXPECT_EQ(answer.substr(8, 7), "KESTRAL");

  // More buffer than the command asks for: only what it asked for is shown.
  run = kssim({"scsi", "--media", disc().string(), "12 00 00 00 24 00", "--in", "200", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto j = json_of(run);
  EXPECT_EQ(j["data_in"]["shown"], 36);
  EXPECT_EQ(j["exit_status"], 0);

  // Blocks shorter than their group, and data out from something not a file.
  const struct {
    std::vector<std::string> args;
    const char* said;
  } refused[] = {
      {{"12 00 00 00 24"}, "has 5 bytes; its command group has 6"},
      {{"28 00 00 00 00 00 00 00 01"}, "has 9 bytes; its command group has 10"},
      {{"15 10 00 00 0C 00", "--send", dir().string()}, "it is a directory"},
      {{"15 10 00 00 0C 00", "--send", "/dev/null"}, "not a regular file"},
      {{"12 00 00 00 24 00", "--binary", binary.string()}, "--binary requires --in"},
  };
  // These are bad input (status 2): command blocks shorter than their group's length, data out
  // from a directory or /dev/null, and --binary without --in.
  for (const auto& c : refused) {
    std::vector<std::string> args{"scsi", "--media", disc().string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun r = kssim(args);
    EXPECT_EQ(r.status, 2) << c.args.front();
    EXPECT_TRUE(r.err.starts_with("kssim: ") && one_line(r.err)) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.args.front() << ": " << r.err;
  }
}

// Values that are too long are cut with a warning: a 10240-character vendor to its first 8, and a
// 300-character settings text to 254.
TEST_F(KssimProgram, ValuesLongerThanWhatUsesThemAreWarnedAbout) {
  const fs::path machine = dir() / "long-vendor.json";
  std::ofstream(machine) << R"({"drive": {"vendor": ")" << std::string(10 * 1024, 'V') << R"("}})";
  ProgramRun run = kssim({"boot", "--machine", machine.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("kssim: warning: the drive's vendor has 10240 characters; only the first 8 are used"),
            std::string::npos)
      << run.err.substr(0, 300);
  run = kssim({"boot", "--settings", std::string(300, 'X')});
  EXPECT_NE(run.err.find("kssim: warning: the settings text has 300 characters; only the first 254 are used"),
            std::string::npos)
      << run.err;
}

// package writes the driver files into a folder, plus a floppy image of 1474560 bytes, which is
// 2880 sectors of 512.
TEST_F(KssimProgram, PackageWritesTheFilesAndAFloppyImage) {
  const fs::path out = dir() / "package";
  const fs::path floppy = dir() / "package.img";
  const ProgramRun run = kssim({"package", out.string(), "--floppy", floppy.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* name : {"ksparide.mpd", "ksconfig.exe", "ksstatus.exe", "kssetup.exe", "ksuninst.exe", "KESTRAL.INF"}) {
    EXPECT_TRUE(fs::is_regular_file(out / name)) << name;
  }
  EXPECT_EQ(fs::file_size(floppy), 1474560u);
  // The floppy's FAT directory holds the miniport under its 8.3 name.
  EXPECT_NE(text_of(floppy).find("KSPARIDEMPD"), std::string::npos);
  EXPECT_TRUE(sim::part_files_of(floppy).empty());
  // A target that cannot hold an image is refused before anything is made.
  const ProgramRun onto_folder = kssim({"package", out.string(), "--floppy", out.string()});
  EXPECT_EQ(onto_folder.status, kUsageExit);
  EXPECT_NE(onto_folder.err.find("is a directory"), std::string::npos) << onto_folder.err;
  EXPECT_TRUE(sim::part_files_of(out).empty());
}

// boot with --driver binary must print the same JSON as the default. A driver file that is not an
// MZ executable is bad input.
TEST_F(KssimProgram, BootRunsTheShippedImageWithDriverBinary) {
  const ProgramRun native = kssim({"boot", "--json"});
  const ProgramRun binary = kssim({"boot", "--json", "--driver", "binary"});
  ASSERT_EQ(binary.status, 0) << binary.err;
  EXPECT_EQ(binary.out, native.out);
  const ProgramRun bad = kssim({"boot", "--driver-file", disc().string()});
  EXPECT_EQ(bad.status, kUsageExit);
  EXPECT_NE(bad.err.find("not an MZ executable"), std::string::npos) << bad.err;
}

}  // namespace
