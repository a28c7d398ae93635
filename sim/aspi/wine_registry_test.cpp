/*
 * Tests RegistryFile against a small sample file that each test writes fresh. The tests cover
 * reading every value kind with its escapes, keys that exist only as parents of written keys, and
 * changes that survive a save while untouched lines stay exactly as read. They also check that a
 * wrong or missing file is refused and that host_path maps drive C: paths into the prefix.
 */
#include "sim/aspi/wine_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace sim::aspi {
namespace {

namespace fs = std::filesystem;

// The sample holds a string with an escaped quote and backslash, a hex value continued with a
// trailing backslash, a dword, the default value (@), a str(2) expandable string and a \x escape
// the test expects as one byte; 0001 never appears as a section, only its child Deeper.
constexpr const char* kSample = R"(WINE REGISTRY Version 2
;; All keys relative to \\Machine

#arch=win64

[Enum\\Root\\SCSIAdapter\\0000] 1797346782
#time=1dd8ca4ea77e6d8
"AdapterSettings"="EPP \"quoted\" back\\slash"
"ConfigFlags"=hex:00,01,\
  02,03
"Count"=dword:00000010
@="default"

[Enum\\Root\\SCSIAdapter\\0001\\Deeper] 1797346782
"Path"=str(2):"%SystemRoot%\\system32"
"Latin"="caf\x00e9"
)";

class RegistryFileTest : public ::testing::Test {
 protected:
  // The process id keeps concurrent test runs from sharing one temporary file.
  fs::path file = fs::temp_directory_path() / ("ks-registry-" + std::to_string(::getpid()) + ".reg");
  void SetUp() override { std::ofstream(file) << kSample; }
  void TearDown() override { fs::remove(file); }
};

TEST_F(RegistryFileTest, ValuesOfEveryKindAreReadWithWinesEscapes) {
  const RegistryFile registry = RegistryFile::load(file);
  const std::string node = "enum\\root\\scsiadapter\\0000";  // any case
  EXPECT_EQ(registry.string_value(node, "adaptersettings"), "EPP \"quoted\" back\\slash");
  EXPECT_EQ(registry.binary_value(node, "ConfigFlags"), (std::vector<std::uint8_t>{0, 1, 2, 3}));
  EXPECT_EQ(registry.string_value(node, ""), "default");
  EXPECT_EQ(registry.string_value(node, "Count"), std::nullopt);  // a DWORD is no text
  EXPECT_EQ(registry.string_value("Enum\\Root\\SCSIAdapter\\0001\\Deeper", "Path"), "%SystemRoot%\\system32");
  EXPECT_EQ(registry.string_value("Enum\\Root\\SCSIAdapter\\0001\\Deeper", "Latin"), "caf\xE9");
}

TEST_F(RegistryFileTest, KeysWineLeavesOutBecauseTheyOnlyHoldSubkeysStillExist) {
  const RegistryFile registry = RegistryFile::load(file);
  EXPECT_TRUE(registry.has_key("Enum\\Root\\SCSIAdapter\\0001"));
  EXPECT_EQ(registry.subkeys("Enum\\Root\\SCSIAdapter"), (std::vector<std::string>{"0000", "0001"}));
  EXPECT_EQ(registry.subkeys("Enum"), std::vector<std::string>{"Root"});
  EXPECT_FALSE(registry.has_key("Enum\\Root\\SCSIAdapter\\0002"));
}

TEST_F(RegistryFileTest, ChangesSurviveASaveAndWhatWasNotChangedStaysAsItWas) {
  RegistryFile registry = RegistryFile::load(file);
  registry.set_string("Enum\\Root\\SCSIAdapter\\0000", "AdapterSettings", "SPP");
  // Key 0002 does not exist yet, so set_string must create it; the name holds a quote and the data
  // a line break, both of which must be escaped on save and decoded again on load.
  registry.set_string("Enum\\Root\\SCSIAdapter\\0002", "Name\"q", "line\nbreak");
  registry.set_binary("Enum\\Root\\SCSIAdapter\\0002", "ConfigFlags", {0, 0, 0, 0});
  EXPECT_TRUE(registry.delete_value("Enum\\Root\\SCSIAdapter\\0000", "Count"));
  EXPECT_FALSE(registry.delete_value("Enum\\Root\\SCSIAdapter\\0000", "Count"));
  // Deleting 0001 must also remove its Deeper subkey, which is checked after the reload.
  EXPECT_TRUE(registry.delete_key("Enum\\Root\\SCSIAdapter\\0001"));
  registry.save(file);

  const RegistryFile again = RegistryFile::load(file);
  EXPECT_EQ(again.string_value("Enum\\Root\\SCSIAdapter\\0000", "AdapterSettings"), "SPP");
  EXPECT_EQ(again.string_value("Enum\\Root\\SCSIAdapter\\0002", "Name\"q"), "line\nbreak");
  EXPECT_EQ(again.binary_value("Enum\\Root\\SCSIAdapter\\0002", "ConfigFlags"), (std::vector<std::uint8_t>(4, 0)));
  EXPECT_FALSE(again.has_value("Enum\\Root\\SCSIAdapter\\0000", "Count"));
  EXPECT_FALSE(again.has_key("Enum\\Root\\SCSIAdapter\\0001\\Deeper"));
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // The #time line of a key left alone is written back as read, and the header line stays first in
  // the file.
  EXPECT_NE(text.str().find("#time=1dd8ca4ea77e6d8\n"), std::string::npos);
  EXPECT_EQ(text.str().rfind("WINE REGISTRY Version 2\n", 0), 0u);
}

TEST_F(RegistryFileTest, AFileThatIsNoWineRegistryIsRefused) {
  std::ofstream(file) << "REGEDIT4\n[HKEY_LOCAL_MACHINE]\n";
  EXPECT_THROW(RegistryFile::load(file), std::runtime_error);
  // A missing file throws the same error type as a file in the wrong format.
  EXPECT_THROW(RegistryFile::load(file.string() + ".missing"), std::runtime_error);
}

TEST(HostPath, WindowsPathsOnDriveCMapIntoThePrefix) {
  EXPECT_EQ(host_path("/p", "C:\\windows\\win.ini"), fs::path("/p/drive_c/windows/win.ini"));
  // A bare drive root maps to drive_c itself, with no trailing component.
  EXPECT_EQ(host_path("/p", "c:\\"), fs::path("/p/drive_c"));
  EXPECT_EQ(host_path("/p", "D:\\x"), std::nullopt);
}

}  // namespace
}  // namespace sim::aspi
