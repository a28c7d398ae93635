// The bench's ASPI layer under Wine: which host adapters a program finds,
// the identity query answered asynchronously by the simulated driver, and the
// device node's AdapterSettings handed to the driver at system start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/winbench/bench.h"

namespace ks::bench {
namespace {

using ::testing::HasSubstr;

const std::string kProbe = std::string(KS_WIN64_DIR) + "/aspi_probe.exe";

TEST_F(Bench, WithoutTheDeviceNodeTheDriverIsNotLoadedAndNoHostAdapterIsListed) {
  const RunResult run = windows.run({kProbe, "inquiry"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("support: status E8 count 0"));
  EXPECT_THAT(run.output, HasSubstr("adapters: 0"));
}

TEST_F(Bench, TheDriversHostAdapterAnswersTheIdentityQueryAfterReportingItPending) {
  windows.add_device_node(std::nullopt);
  const RunResult inquiry = windows.run({kProbe, "inquiry"});
  EXPECT_THAT(inquiry.output, HasSubstr("adapters: 1"));
  EXPECT_THAT(inquiry.output, HasSubstr("adapter 0: status 01 scsi id 7 manager \"ASPI for WIN32  \" identifier "
                                        "\"KESTRAL VX-Link \""));
  EXPECT_THAT(inquiry.output, HasSubstr("adapter 1: status 81"));

  const RunResult identity = windows.run({kProbe, "identity", "0"});
  EXPECT_EQ(identity.exit_code, 0) << identity.output;
  EXPECT_THAT(identity.output, HasSubstr("pending at return: yes\ncompleted: yes\nstatus: 01\nsignature: KESTRAL\n"));
  EXPECT_THAT(identity.output, HasSubstr("revision: REV K-748"));
  EXPECT_THAT(identity.output, HasSubstr("port: 378\n"));
  EXPECT_THAT(identity.output, HasSubstr("result: 0\n"));
}

struct SettingsCase {
  const char* settings;
  const char* machine_chip;
  const char* mode;  // the identity block's transfer-mode number
};

class BenchSettings : public Bench, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(BenchSettings, TheNodesAdapterSettingsReachTheDriverAtSystemStart) {
  windows.add_device_node(GetParam().settings);
  RunOptions options;
  options.machine = {"--chip", GetParam().machine_chip};
  const RunResult run = windows.run({kProbe, "identity", "0"}, options);
  EXPECT_THAT(run.output, HasSubstr(std::string("mode: ") + GetParam().mode + "\n")) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Modes, BenchSettings,
                         ::testing::Values(SettingsCase{"SPP", "epp", "1"}, SettingsCase{"BIDI", "epp", "2"},
                                           SettingsCase{"", "epp", "3"}),
                         [](const auto& info) { return *info.param.settings ? std::string(info.param.settings) : "None"; });

TEST_F(Bench, AChangedSettingTakesEffectAtTheNextStart) {
  windows.add_device_node("SPP");
  EXPECT_THAT(windows.run({kProbe, "identity", "0"}).output, HasSubstr("mode: 1\n"));
  windows.set_machine_string("Enum\\Root\\SCSIAdapter\\0000", "AdapterSettings", "BIDI");
  EXPECT_THAT(windows.run({kProbe, "identity", "0"}).output, HasSubstr("mode: 2\n"));
}

TEST_F(Bench, ThePackagesProgramsStartAndEndUnderWine) {
  windows.add_device_node(std::nullopt);
  // ksstatus ends by itself with a working driver; ksconfig waits for its
  // user, so ksconfig_test drives it through the robot.
  const RunResult run = windows.run({"ksstatus"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
}

}  // namespace
}  // namespace ks::bench
