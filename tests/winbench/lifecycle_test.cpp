// The package's life on one Windows: the device installer has processed
// KESTRAL.INF; the next log-on runs kssetup, which leaves the device node the
// driver is loaded for; the driver starts with the settings stored there; the
// uninstaller takes the files and start-up entries away and leaves the
// registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/aspi/windows_install.h"
#include "tests/winbench/bench.h"
#include "tests/winbench/bench_display.h"
#include "tests/winbench/bench_setup.h"

namespace ks::bench {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kProbe = std::string(KS_WIN64_DIR) + "/aspi_probe.exe";

TEST_F(Bench, InstallLogOnConfigureUninstall) {
  run_without_display();
  keep_setup_wait();  // kssetup exactly as shipped
  EXPECT_FALSE(sim::aspi::loaded_device_node(windows.machine())) << "before the log-on no node loads the driver";
  EXPECT_THAT(sim::aspi::run_entries(windows.prefix()), ElementsAre("kssetup.exe"));

  const RunResult logon = windows.logon();
  EXPECT_EQ(logon.exit_code, 0) << logon.output;
  EXPECT_GE(logon.seconds, 10.0) << "kssetup waits ten seconds before it moves the status program";
  const std::optional<sim::aspi::DeviceNode> node = sim::aspi::loaded_device_node(windows.machine());
  ASSERT_TRUE(node);
  EXPECT_EQ(device_nodes(windows.machine()).size(), 1u);
  EXPECT_FALSE(node->settings);
  EXPECT_TRUE(fs::exists(windows.startup_folder() / "ksstatus.exe"));
  EXPECT_FALSE(fs::exists(windows.system_folder() / "ksstatus.exe"));
  EXPECT_THAT(sim::aspi::run_entries(windows.prefix()), IsEmpty());

  // The driver takes its settings from that node at system start: all
  // defaults first (the fastest EPP mode), then what a configuration stored.
  RunOptions epp_port;
  epp_port.machine = {"--chip", "epp"};
  EXPECT_THAT(windows.run({kProbe, "identity", "0"}, epp_port).output, HasSubstr("mode: 3\n"));
  windows.set_machine_string(node->key, "AdapterSettings", "SPP");
  EXPECT_THAT(windows.run({kProbe, "identity", "0"}, epp_port).output, HasSubstr("mode: 1\n"));

  const std::vector<std::string> registry = registry_tree(windows.machine(), sim::aspi::kNodeRoot);
  const VirtualDisplay display;
  const HostedRun uninstall = run_hosted(windows, "C:\\windows\\system32\\ksuninst.exe", {}, "Kestral File Remove");
  EXPECT_EQ(uninstall.exit_code, 0) << uninstall.run.output;
  EXPECT_TRUE(uninstall.box) << uninstall.run.output;
  for (const char* file : {"ksconfig.exe", "ksstatus.exe", "kssetup.exe", "iosubsys\\ksparide.mpd"}) {
    EXPECT_FALSE(fs::exists(windows.host(std::string("C:\\windows\\system32\\") + file))) << file;
  }
  EXPECT_FALSE(fs::exists(windows.startup_folder() / "ksstatus.exe"));
  EXPECT_THAT(sim::aspi::run_entries(windows.prefix()), IsEmpty());
  EXPECT_EQ(registry_tree(windows.machine(), sim::aspi::kNodeRoot), registry);
  EXPECT_EQ(sim::aspi::loaded_device_node(windows.machine())->settings, "SPP");
}

}  // namespace
}  // namespace ks::bench
