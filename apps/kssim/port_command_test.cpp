// kssim port: the transport on the bench, run in-process through its
// command-line parser, with the printed trace and figures checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "machine_options.h"

namespace {

std::vector<std::string> run_port(std::vector<std::string> args) {
  CLI::App app;
  kssim::add_port_command(app);
  args.insert(args.begin(), "port");
  std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first
  testing::internal::CaptureStdout();
  try {
    app.parse(args);
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
  std::istringstream out(testing::internal::GetCapturedStdout());
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

long figure(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines) {
    if (line.rfind(name + ": ", 0) == 0) return std::stol(line.substr(name.size() + 2));
  }
  ADD_FAILURE() << "no line " << name;
  return -1;
}

TEST(KssimPort, RegisterWriteTraceIsTheAdapterProtocol) {
  const std::vector<std::string> expected{
      "W 37A 04", "W 37A 04", "W 378 0E", "W 37A 0C", "W 37A 0E", "W 37A 0E", "W 37A 0C",
      "W 37A 04", "W 378 5A", "W 37A 05", "W 37A 07", "W 37A 05", "W 37A 04", "W 37A 04",
      "W 37A 04", "W 378 20", "W 37A 0C", "W 37A 0E", "W 37A 0E", "W 37A 0C", "W 37A 04"};
  EXPECT_EQ(run_port({"--trace", "write-register", "176", "5A"}), expected);
}

TEST(KssimPort, TimingRepeatsEveryControlWriteFourTimesAndDataWritesTwice) {
  const std::vector<std::string> lines = run_port({"--port", "278", "--timing", "3100", "--trace", "write-register", "176", "5A"});
  // 18 control writes and 3 data writes, repeated 4 and 2 times.
  ASSERT_EQ(lines.size(), 18u * 4 + 3u * 2);
  for (std::size_t i = 0; i + 1 < lines.size();) {
    const std::size_t run = lines[i].rfind("W 27A", 0) == 0 ? 4 : 2;
    for (std::size_t k = 1; k < run; ++k) EXPECT_EQ(lines[i + k], lines[i]) << "at " << i;
    i += run;
  }
}

TEST(KssimPort, RegisterReadGoesThroughTheAdapterToTheDrive) {
  const std::vector<std::string> lines = run_port({"--trace", "read-register", "177"});
  ASSERT_FALSE(lines.empty());
  // The bench is a PC just switched on: the drive is still in its power-on
  // reset and shows BSY.
  EXPECT_EQ(lines.back(), "value: 80");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("R 379", 0) == 0; }), 2);
}

struct ReadTestCase {
  const char* chip;
  const char* mode;
  double accesses_per_byte;  // the mode's block read, bracket accesses aside
};

class KssimPortReadTest : public ::testing::TestWithParam<ReadTestCase> {};

TEST_P(KssimPortReadTest, PatternArrivesIntactAtTheModesWireCost) {
  const ReadTestCase& c = GetParam();
  constexpr long kBytes = 4096;
  const std::vector<std::string> lines = run_port({"--chip", c.chip, "read-test", "--mode", c.mode, std::to_string(kBytes)});
  EXPECT_EQ(figure(lines, "errors"), 0);
  const long accesses = figure(lines, "accesses");
  EXPECT_GE(accesses, static_cast<long>(c.accesses_per_byte * kBytes));
  EXPECT_LE(accesses, static_cast<long>(c.accesses_per_byte * kBytes) + 64);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, KssimPortReadTest,
    ::testing::Values(ReadTestCase{"spp", "2", 4.0},        // two control writes, two status reads
                      ReadTestCase{"ps2", "6", 2.0},        // one control write, one data read
                      ReadTestCase{"ecp", "10", 0.25},      // 32-bit EPP reads
                      ReadTestCase{"farpoint", "12", 1.0},  // byte EPP reads
                      ReadTestCase{"compaq", "14", 1.0},
                      ReadTestCase{"epp", "18", 1.0},
                      ReadTestCase{"epp", "20", 1.0}),
    [](const auto& info) { return std::string(info.param.chip) + "_mode" + info.param.mode; });

TEST(KssimPort, ReadTestOnAPortThatCannotDoTheModeCountsErrors) {
  // Byte reads on an output-only port see only the data latch.
  EXPECT_GT(figure(run_port({"--chip", "spp", "read-test", "--mode", "6", "512"}), "errors"), 0);
}

TEST(KssimPort, BadArgumentsAreRefused) {
  const std::vector<std::vector<std::string>> bad{
      {"--port", "3F8", "read-register", "177"},
      {"--chip", "isa", "read-register", "177"},
      {"--timing", "12345", "read-register", "177"},
      {"write-register", "170", "00"},
      {"write-register", "176", "100"},
      {"read-test", "--mode", "7", "16"},
      {"read-test", "--mode", "2", "15"},
      {"read-test", "--mode", "2", "70000"},
  };
  for (const auto& args : bad) EXPECT_ANY_THROW(run_port(args)) << args.front() << " " << args.back();
}

}  // namespace
