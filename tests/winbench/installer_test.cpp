// kssetup and ksuninst under Wine: the registry, the [windows] profile and
// the files before and after, on a Windows where the device installer has
// processed KESTRAL.INF.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "sim/aspi/windows_install.h"
#include "tests/winbench/bench.h"
#include "tests/winbench/bench_display.h"
#include "tests/winbench/bench_setup.h"

namespace ks::bench {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using sim::aspi::kAdapterClass;
using sim::aspi::kNodeRoot;

// A std::string copy so expected device_nodes() lines can be built with +.
const std::string kOurs = kPackageHardwareId;
// The instance kssetup is expected to use when no other node exists.
const std::string kNode0000 = std::string(kNodeRoot) + "\\0000";

// kssetup cases run with DISPLAY empty and with kssetup's wait cut to zero, both set before each
// test.
class Setup : public Bench {
 protected:
  void SetUp() override {
    run_without_display();
    shorten_setup_wait();
  }

  // A non-zero exit code is a non-fatal failure. The run is still returned, so the test goes on to
  // check the registry and files.
  RunResult run_kssetup() {
    const RunResult run = windows.run({"kssetup"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run;
  }

  bool in_system(const char* name) const { return fs::exists(windows.system_folder() / name); }
  bool in_startup(const char* name) const { return fs::exists(windows.startup_folder() / name); }
};

TEST_F(Setup, MakesOneDeviceNodeMovesTheStatusProgramAndLeavesTheStartUpList) {
  // The enumerated adapter's tree is read before kssetup runs.
  const std::string enumerated = std::string(sim::aspi::kEnumeratedAdapter) + "\\0000";
  std::vector<std::string> unbound = registry_tree(windows.machine(), enumerated);
  // Exactly one line is removed: the template binds the adapter to SCSIAdapter\0000. What is left
  // is what must survive kssetup unchanged.
  ASSERT_EQ(std::erase(unbound, enumerated + "|Driver=SCSIAdapter\\0000"), 1u);
  run_kssetup();
  const sim::aspi::RegistryFile machine = windows.machine();
  EXPECT_THAT(device_nodes(machine), ElementsAre("0000 " + kOurs + " SCSIAdapter\\0000"));
  // ElementsAre demands these exact names in this order, so an extra value fails.
  EXPECT_THAT(machine.value_names(kNode0000),
              ElementsAre("Class", "ConfigFlags", "DeviceDesc", "Driver", "HardwareID", "Mfg"));
  EXPECT_EQ(machine.string_value(kNode0000, "Class"), "SCSIAdapter");
  EXPECT_EQ(machine.binary_value(kNode0000, "ConfigFlags"), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(machine.string_value(kNode0000, "DeviceDesc"), "KESTRAL VX-Link Parallel");
  EXPECT_EQ(machine.string_value(kNode0000, "Mfg"), "Kestral Peripherals");
  // The port layer now loads the miniport for this node.
  const auto loaded = sim::aspi::loaded_device_node(machine);
  // ASSERT rather than EXPECT, since the next line dereferences loaded.
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->key, kNode0000);

  // The enumerated adapter lost its binding and nothing else.
  EXPECT_EQ(registry_tree(machine, enumerated), unbound);

  EXPECT_TRUE(in_startup("ksstatus.exe"));
  EXPECT_FALSE(in_system("ksstatus.exe"));
  // EXPECT_EQ against "" needs the value present and empty; a missing value would fail.
  EXPECT_EQ(windows.profile_string("run"), "");
}

TEST_F(Setup, ALaterLogOnFindsTheNodeValidAndChangesNothing) {
  run_kssetup();
  // The node tree after a first run. The kssetup entry is then put back into the run list, so the
  // second run acts as a later log-on. That run must leave the tree the same line for line.
  const std::vector<std::string> first = registry_tree(windows.machine(), kNodeRoot);
  windows.set_profile_string("run", "C:\\WINDOWS\\SYSTEM\\kssetup.exe");
  run_kssetup();
  EXPECT_EQ(registry_tree(windows.machine(), kNodeRoot), first);
  EXPECT_TRUE(in_startup("ksstatus.exe"));
  EXPECT_EQ(windows.profile_string("run"), "");  // the status program was moved already: done all the same
}

// --- Existing device nodes ----------------------------------------------------

struct PriorNode {
  const char* instance;
  // With nullptr the node gets no such value, which device_nodes() shows as "-".
  const char* hardware_id;  // nullptr: no such value
  const char* driver;       // nullptr: no such value
  // Adds a LogConfig subkey, so removing the node must also remove keys below it.
  bool with_subkey = false;
};

struct NodeCase {
  const char* name;
  std::vector<PriorNode> nodes;
  // Compared in order, as device_nodes() lists the instances.
  std::vector<std::string> expected;  // device_nodes() afterwards
};

// The class has another adapter's entry first and the package's second, so
// the search for the package's entry must pass one by.
constexpr const char* kOtherEntry = "SCSIAdapter\\0000";
// The entry whose DriverDesc is the package's. A node whose Driver names it counts as the
// package's valid node.
constexpr const char* kPackageEntry = "SCSIAdapter\\0001";
constexpr const char* kHardwareId = kPackageHardwareId;

class ExistingNodes : public Setup, public ::testing::WithParamInterface<NodeCase> {
 protected:
  // The class and Root keys are deleted and rebuilt, so each case starts from only its own entries
  // and nodes. Every prior node gets DeviceDesc "prior node".
  void prepare() {
    sim::aspi::RegistryFile machine = windows.machine();
    machine.delete_key(kAdapterClass);
    machine.set_string(std::string(kAdapterClass) + "\\0000", "DriverDesc", "Adaptec AHA-1540/1542 SCSI Host Adapter");
    machine.set_string(std::string(kAdapterClass) + "\\0000", "PortDriver", "aha154x.mpd");
    machine.set_string(std::string(kAdapterClass) + "\\0001", "DriverDesc", "KESTRAL VX-Link Parallel");
    machine.set_string(std::string(kAdapterClass) + "\\0001", "PortDriver", "ksparide.mpd");
    machine.delete_key(kNodeRoot);
    for (const PriorNode& node : GetParam().nodes) {
      const std::string key = std::string(kNodeRoot) + "\\" + node.instance;
      machine.create_key(key);
      if (node.hardware_id) machine.set_string(key, "HardwareID", node.hardware_id);
      if (node.driver) machine.set_string(key, "Driver", node.driver);
      machine.set_string(key, "DeviceDesc", "prior node");
      if (node.with_subkey) machine.set_string(key + "\\LogConfig", "Note", "below the node");
    }
    windows.save_machine(machine);
  }
};

TEST_P(ExistingNodes, LeaveExactlyOneValidNode) {
  prepare();
  run_kssetup();
  EXPECT_EQ(device_nodes(windows.machine()), GetParam().expected);
}

// The end of the line for kssetup's node: " HARDWAREID SCSIAdapter\0001". Its instance goes in
// front, e.g. "0002" + kNew.
const std::string kNew = std::string(" ") + kHardwareId + " " + kPackageEntry;

// With 0000 and 0001 taken by other adapters, the new node is 0002. A package node without Driver
// stays as "0000 ID -", and the new node takes 0001.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExistingNodes,
    ::testing::Values(
        NodeCase{"NoAdapterKeyYet", {}, {"0000" + kNew}},
        NodeCase{"OtherAdaptersKeepTheFirstNumbers",
                 {{"0000", "PCI\\VEN_9004&DEV_7178", kOtherEntry}, {"0001", "ISAPNP\\ADP1542", kOtherEntry}},
                 {"0000 PCI\\VEN_9004&DEV_7178 SCSIAdapter\\0000", "0001 ISAPNP\\ADP1542 SCSIAdapter\\0000", "0002" + kNew}},
        NodeCase{"AValidNodeIsKept", {{"0003", kHardwareId, kPackageEntry}}, {"0003" + kNew}},
        NodeCase{"TheSecondValidNodeIsRemovedWithItsSubkeys",
                 {{"0000", kHardwareId, kPackageEntry}, {"0001", kHardwareId, kPackageEntry, true}},
                 {"0000" + kNew}},
        NodeCase{"ANodeBoundToAnotherDevicesEntryIsReplaced",
                 {{"0000", kHardwareId, kOtherEntry, true}},
                 {"0000" + kNew}},
        NodeCase{"ANodeWithoutDriverIsLeftAloneAndNotCounted",
                 {{"0000", kHardwareId, nullptr}},
                 {"0000 " + kOurs + " -", "0001" + kNew}},
        NodeCase{"ANodeWhoseClassEntryIsMissingIsKeptButNotCounted",
                 {{"0000", kHardwareId, "SCSIAdapter\\0007"}},
                 {"0000 " + kOurs + " SCSIAdapter\\0007", "0001" + kNew}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Setup, WithoutThePackagesClassEntryNoNodeIsMadeButTheStatusProgramMoves) {
  sim::aspi::RegistryFile machine = windows.machine();
  // The description differs from the package's only by a suffix. With no matching class entry, no
  // node is made, yet the status program still moves and the run entry still goes.
  machine.set_string(std::string(kAdapterClass) + "\\0000", "DriverDesc", "KESTRAL VX-Link Parallel II");
  windows.save_machine(machine);
  run_kssetup();
  EXPECT_THAT(device_nodes(windows.machine()), IsEmpty());
  EXPECT_TRUE(in_startup("ksstatus.exe"));
  EXPECT_EQ(windows.profile_string("run"), "");
}

// --- The start-up list and the Startup folder ------------------------------------

struct ListCase {
  const char* name;
  std::string before;
  std::string after;
};

// A list far beyond the 200 bytes it was once read into, with the package's
// entries (";"-separated) near its end: nothing else may be cut off.
ListCase long_list(const char* name, const std::string& package_entries) {
  std::string head;
  // Entries such as "C:\PROGRAMS\VENDOR0\TOOL.EXE;" (29 bytes, 30 from VENDOR10) are added until
  // head reaches 400 bytes. That is after 14 entries, at 410 bytes, and every entry ends in ";".
  for (int i = 0; head.size() < 400; ++i) head += "C:\\PROGRAMS\\VENDOR" + std::to_string(i) + "\\TOOL.EXE;";
  const std::string last = ";C:\\LAST\\final.exe";
  // before is head, then the package entries, then ";C:\LAST\final.exe". after drops the package
  // entries and the head's last ";", because last brings its own separator.
  return {name, head + package_entries + last, head.substr(0, head.size() - 1) + last};
}

class SetupStartUpList : public Setup, public ::testing::WithParamInterface<ListCase> {};

TEST_P(SetupStartUpList, LosesOnlyKssetup) {
  windows.set_profile_string("run", GetParam().before);
  run_kssetup();
  EXPECT_EQ(windows.profile_string("run"), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupStartUpList,
    ::testing::Values(
        ListCase{"MiddleOfThree", "C:\\A\\one.exe;C:\\WINDOWS\\SYSTEM\\kssetup.exe;C:\\B\\three.exe",
                 "C:\\A\\one.exe;C:\\B\\three.exe"},
        long_list("LongerThan200Bytes", "C:\\WINDOWS\\SYSTEM\\kssetup.exe")),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Setup, WhenTheStatusProgramCannotBeCopiedTheEntryStaysForTheNextLogOn) {
  // With the Startup folder gone, the copy cannot succeed. The run entry is then expected as the
  // bare "kssetup.exe".
  fs::remove_all(windows.startup_folder());
  run_kssetup();
  EXPECT_TRUE(in_system("ksstatus.exe"));
  EXPECT_EQ(windows.profile_string("run"), "kssetup.exe");
  EXPECT_EQ(device_nodes(windows.machine()).size(), 1u);  // the registry work is done all the same
}

// --- The uninstaller -------------------------------------------------------------

constexpr const char* kSystemFiles[] = {
    "kestral.cpl", "kestrall.cpl", "kestralf.cpl", "ksconfig.exe", "kscfgls.exe", "kssetup.exe", "kssetupl.exe",
    "ksstatus.exe", "ksstatls.exe", "ksformat.exe", "iosubsys\\ksparide.mpd", "iosubsys\\ksparls.mpd",
    "iosubsys\\kspccide.mpd", "iosubsys\\kspccls.mpd"};
constexpr const char* kUninstaller = "C:\\windows\\system32\\ksuninst.exe";
constexpr const char* kCaption = "Kestral File Remove";
// The box text as the tools print it through escaped_text: its closing newline shows as \x0A.
const char* const kAnswered = "caption=Kestral File Remove text=Files deleted!\\x0A";

class Uninstall : public Bench {
 protected:
  // Cases that need the message box make a VirtualDisplay after this. Its constructor replaces the
  // empty DISPLAY, and its destructor restores it.
  void SetUp() override { run_without_display(); }

  fs::path inf() const { return windows.host("C:\\windows\\inf"); }
  fs::path system_file(const char* name) const { return windows.host(std::string("C:\\windows\\system32\\") + name); }

  std::vector<std::string> startup_files() const {
    std::vector<std::string> names;
    // Names are sorted so ElementsAre can check them in a fixed order.
    for (const auto& entry : fs::directory_iterator(windows.startup_folder())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Every file of the package and its siblings, and others' files beside them.
  void install_everything() {
    for (const char* name : kSystemFiles) {
      // Only missing files are made, so files the installation put there keep their content.
      if (!fs::exists(system_file(name))) touch(system_file(name));
    }
    // "Other Program.lnk" stands for another program's start-up entry, which must survive.
    for (const char* name : {"ksstatus.exe", "ksstatls.exe", "Other Program.lnk"}) touch(windows.startup_folder() / name);
    // oem7.inf belongs to another class. oem8.inf is another package's INF for the same hardware
    // ID. Both must stay.
    std::ofstream(inf() / "oem7.inf") << "[Version]\r\nClass=Net\r\n[Mfr]\r\n%Card%=Install,PCI\\VEN_10EC&DEV_8139\r\n";
    std::ofstream(inf() / "oem8.inf")
        << "[Version]\r\nClass=SCSIAdapter\r\n[Mfr]\r\n%D%=Install,LPTENUM\\KESTRALPARALLEL_IDED6F8\r\n[F]\r\nother.mpd\r\n";
    // Only the package's copy in inf\other is expected to go; the Adaptec file must stay.
    touch(inf() / "other" / "KestralPeripheralsKESTRAL.INF");
    touch(inf() / "other" / "AdaptecAHA154X.INF");
  }

  std::vector<std::string> package_files_left() const {
    std::vector<std::string> left;
    for (const char* name : kSystemFiles) {
      if (fs::exists(system_file(name))) left.push_back(name);
    }
    return left;
  }

  // What the uninstaller must leave: the whole registry of the package.
  std::vector<std::string> package_registry() const {
    // The Root nodes, the adapter class and the enumerated adapter, joined into one list. The
    // uninstaller must leave all of it as it was.
    const sim::aspi::RegistryFile machine = windows.machine();
    std::vector<std::string> lines = registry_tree(machine, kNodeRoot);
    for (const char* root : {kAdapterClass, sim::aspi::kEnumeratedAdapter}) {
      const std::vector<std::string> more = registry_tree(machine, root);
      lines.insert(lines.end(), more.begin(), more.end());
    }
    return lines;
  }
};

TEST_F(Uninstall, ClosesExactControlPanelTitlesDeletesThePackageAndSaysSo) {
  windows.add_device_node("SPP");
  install_everything();
  const std::vector<std::string> inf_files = windows.files_in("C:\\windows\\inf");
  // A precondition: the installed Windows holds an oemN.inf besides the two added above, and the
  // uninstaller must remove it.
  ASSERT_NE(std::find_if(inf_files.begin(), inf_files.end(),
                         [](const std::string& f) { return f.starts_with("oem") && f != "oem7.inf" && f != "oem8.inf"; }),
            inf_files.end())
      << "the installation keeps its INF as inf\\oemN.inf";
  windows.set_profile_string("run", "C:\\A\\one.exe;C:\\WINDOWS\\SYSTEM\\kssetupl.exe");
  // Taken before the run, to compare with after it.
  const std::vector<std::string> registry = package_registry();

  // The display lives until the end of the test, beyond the hosted run.
  const VirtualDisplay display;
  // Only exact titles get WM_CLOSE. "Control Panel - Printers" shows that a matching prefix is not
  // enough, and "Notepad" is an unrelated window left open.
  const HostedRun hosted = run_hosted(windows, kUninstaller,
                                      {"Control Panel", "Control Panel - Printers", "Systemsteuerung", "Notepad"}, kCaption);
  EXPECT_EQ(hosted.exit_code, 0) << hosted.run.output;
  EXPECT_THAT(hosted.closed, UnorderedElementsAre("Control Panel", "Systemsteuerung")) << hosted.run.output;
  EXPECT_EQ(hosted.box, kAnswered) << hosted.run.output;

  EXPECT_THAT(package_files_left(), IsEmpty());
  EXPECT_THAT(startup_files(), ElementsAre("Other Program.lnk"));
  EXPECT_THAT(windows.files_in("C:\\windows\\inf\\other"), ElementsAre("AdaptecAHA154X.INF"));
  std::vector<std::string> oem_left;
  for (const std::string& file : windows.files_in("C:\\windows\\inf")) {
    if (file.starts_with("oem")) oem_left.push_back(file);
  }
  EXPECT_THAT(oem_left, ElementsAre("oem7.inf", "oem8.inf"));  // other packages' copies, one for the same adapter
  // Only the package's kssetupl entry goes; the other entry and the ";" before the removed entry
  // go with it.
  EXPECT_EQ(windows.profile_string("run"), "C:\\A\\one.exe");
  EXPECT_EQ(package_registry(), registry);
}

TEST_F(Uninstall, WithNothingToRemoveTheMessageIsTheSame) {
  // fs::remove on a missing file returns false without error, so this works whether or not the
  // file exists.
  for (const char* name : kSystemFiles) fs::remove(system_file(name));
  windows.set_profile_string("run", "");
  const VirtualDisplay display;
  const HostedRun hosted = run_hosted(windows, kUninstaller, {}, kCaption);
  EXPECT_EQ(hosted.exit_code, 0) << hosted.run.output;
  EXPECT_THAT(hosted.closed, IsEmpty());
  EXPECT_EQ(hosted.box, kAnswered) << hosted.run.output;
}

class UninstallStartUpList : public Uninstall, public ::testing::WithParamInterface<ListCase> {};

// Without a screen the message box cannot appear and the program ends at once.
TEST_P(UninstallStartUpList, LosesThePackagesEntries) {
  run_without_display();
  windows.set_profile_string("run", GetParam().before);
  // Run directly, without window_host, since no box is answered here.
  const RunResult run = windows.run({"ksuninst"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(windows.profile_string("run"), GetParam().after);
}

// In the long case both package entries go from a list far beyond 200 bytes, and the head and
// final.exe stay whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, UninstallStartUpList,
    ::testing::Values(ListCase{"TheTwinSecond", "C:\\A\\one.exe;C:\\WINDOWS\\SYSTEM\\kssetupl.exe", "C:\\A\\one.exe"},
                      ListCase{"NoEntryOfThePackage", "C:\\A\\one.exe;C:\\B\\two.exe", "C:\\A\\one.exe;C:\\B\\two.exe"},
                      long_list("BothLongerThan200Bytes",
                                "C:\\WINDOWS\\SYSTEM\\kssetup.exe;C:\\WINDOWS\\SYSTEM\\kssetupl.exe")),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ks::bench
