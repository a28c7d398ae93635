// The programs' driver query and device-node search under Wine, through the
// bench's ASPI layer and Wine's registry: the scan meets other host adapters
// for real, and the settings write lands in the registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/winbench/bench.h"

namespace ks::bench {
namespace {

using ::testing::HasSubstr;

const std::string kTool = std::string(KS_WIN64_DIR) + "/query_tool.exe";

RunOptions on_machine(const fs::path& machine_file) {
  RunOptions options;
  options.machine = {"--machine", machine_file.string()};
  return options;
}

TEST_F(Bench, TheScanPassesAnOtherAndASilentAdapterAndFindsTheDriverOnTheThird) {
  windows.add_device_node(std::nullopt);
  const fs::path machine = windows.scratch_file("three.json", R"({"host_adapters": ["other", "silent", "driver"]})");
  const RunResult run = windows.run({kTool, "identity", "config"}, on_machine(machine));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("found: yes\nadapter: 2\n"));
  EXPECT_THAT(run.output, HasSubstr("port: 378\nstatus: 0\n"));
  // The silent adapter was waited for: 2 to 3 seconds by a clock of whole seconds.
  EXPECT_THAT(run.output, ::testing::ContainsRegex("seconds: [23]\n"));
}

struct FlaggedCase {
  const char* asker;
  const char* expected;
};

class BenchFlagged : public Bench, public ::testing::WithParamInterface<FlaggedCase> {};

TEST_P(BenchFlagged, AnAnswerWithDriveFlag40hIsTheDriverOnlyToTheStatusProgram) {
  const fs::path machine = windows.scratch_file("flagged.json", R"({"host_adapters": ["flagged"]})");
  const RunResult run = windows.run({kTool, "identity", GetParam().asker}, on_machine(machine));
  EXPECT_THAT(run.output, HasSubstr(GetParam().expected)) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Programs, BenchFlagged,
                         ::testing::Values(FlaggedCase{"config", "found: no\nadapter: 0\n"},
                                           FlaggedCase{"status", "found: yes\nadapter: 0\n"}),
                         [](const auto& info) { return std::string(info.param.asker); });

TEST_F(Bench, TheTransferRateIsMeasuredOnTheDriversAdapter) {
  windows.add_device_node(std::nullopt);
  const fs::path machine = windows.scratch_file("other.json", R"({"chip": "epp", "host_adapters": ["other", "driver"]})");
  const RunResult run = windows.run({kTool, "measure", "1"}, on_machine(machine));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("measured: yes\n"));
  EXPECT_THAT(run.output, ::testing::Not(HasSubstr("write: 0\n")));
}

TEST_F(Bench, TheSearchFindsTheNodeAndTheWriteLandsInTheRegistry) {
  windows.add_device_node("epp  sw", "0003");
  const RunResult found = windows.run({kTool, "write", "config", "SPP SW P:278"});
  EXPECT_EQ(found.exit_code, 0) << found.output;
  EXPECT_THAT(found.output, HasSubstr("found: yes\nsettings: [epp  sw]\nwritten: yes\n"));
  EXPECT_EQ(windows.machine_string("Enum\\Root\\SCSIAdapter\\0003", "AdapterSettings"), "SPP SW P:278");
}

TEST_F(Bench, TheTwoProgramsAcceptDifferentEvidenceOfTheNode) {
  // Under LPTENUM, which Enum lists first: the enumerated adapter, with its
  // description but no SCSI adapter class; the root node has no description.
  sim::aspi::RegistryFile registry = windows.machine();
  registry.set_string("Enum\\LPTENUM\\KESTRALPARALLEL_IDED6F8\\0000", "HardwareID", sim::aspi::kHardwareId);
  registry.set_string("Enum\\LPTENUM\\KESTRALPARALLEL_IDED6F8\\0000", "Class", "Other");
  registry.set_string("Enum\\LPTENUM\\KESTRALPARALLEL_IDED6F8\\0000", "AdapterSettings", "FROM LPTENUM");
  windows.save_machine(registry);
  windows.add_device_node("FROM ROOT");
  registry = windows.machine();
  registry.delete_value("Enum\\Root\\SCSIAdapter\\0000", "DeviceDesc");
  windows.save_machine(registry);
  EXPECT_THAT(windows.run({kTool, "node", "config"}).output, HasSubstr("settings: [FROM LPTENUM]"));
  EXPECT_THAT(windows.run({kTool, "node", "status"}).output, HasSubstr("settings: [FROM ROOT]"));
}

}  // namespace
}  // namespace ks::bench
