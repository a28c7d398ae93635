// The device node's layout and the rules for existing nodes.
#include "tools/kssetup/node_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using kssetup::NodeVerdict;

// Covers zero padding (2, 10), the last instance 100, and a full four-digit value to show
// upper-case output.
TEST(InstanceName, FourUpperCaseHexDigits) {
  const std::pair<unsigned, const char*> cases[] = {{0, "0000"}, {2, "0002"}, {10, "000A"}, {100, "0064"}, {0xBEEF, "BEEF"}};
  for (const auto& [number, expected] : cases) {
    char name[kssetup::kInstanceNameSize];
    kssetup::format_instance_name(number, name);
    EXPECT_STREQ(name, expected) << number;
  }
}

// Compares each value's bytes over its recorded size, so the trailing NUL of every text and the
// four zero bytes of ConfigFlags must both be present.
TEST(NodeValues, SixValuesInOrderTextsWithTheirNul) {
  kssetup::NodeValue values[kssetup::kNodeValueCount];
  kssetup::node_values("SCSIAdapter\\0003", values);
  struct Expected {
    const char* name;
    kssetup::ValueKind kind;
    std::string data;
  };
  using enum kssetup::ValueKind;
  // Each expected text is built with an explicit length so that its NUL takes part in the
  // comparison.
  const Expected expected[] = {{"Class", text, std::string("SCSIAdapter\0", 12)},
                               {"ConfigFlags", binary, std::string(4, '\0')},
                               {"DeviceDesc", text, std::string("KESTRAL VX-Link Parallel\0", 25)},
                               {"Driver", text, std::string("SCSIAdapter\\0003\0", 17)},
                               {"HardwareID", text, std::string("LPTENUM\\KESTRALPARALLEL_IDED6F8\0", 32)},
                               {"Mfg", text, std::string("Kestral Peripherals\0", 20)}};
  for (std::size_t i = 0; i < kssetup::kNodeValueCount; ++i) {
    EXPECT_STREQ(values[i].name, expected[i].name);
    EXPECT_EQ(values[i].kind, expected[i].kind) << expected[i].name;
    EXPECT_EQ(std::string(static_cast<const char*>(values[i].data), values[i].size), expected[i].data);
  }
}

// The composed text has 16 characters plus a NUL, so a 32-byte buffer succeeds and a 16-byte one
// fails.
TEST(DriverText, NamesTheClassEntryBelowTheClasses) {
  char driver[32];
  ASSERT_TRUE(kssetup::compose_driver_text("0003", driver, sizeof driver));
  EXPECT_STREQ(driver, "SCSIAdapter\\0003");
  EXPECT_FALSE(kssetup::compose_driver_text("0003", driver, 16));  // one byte short of the NUL
}

// The match is exact and case-sensitive: a trailing space, different case, a prefix and an empty
// string are all rejected.
TEST(ClassEntry, OnlyTheExactDescriptionIsThePackages) {
  EXPECT_TRUE(kssetup::is_package_class_entry("KESTRAL VX-Link Parallel"));
  EXPECT_FALSE(kssetup::is_package_class_entry("KESTRAL VX-Link Parallel "));
  EXPECT_FALSE(kssetup::is_package_class_entry("Kestral VX-Link Parallel"));
  EXPECT_FALSE(kssetup::is_package_class_entry("KESTRAL VX-Link"));
  EXPECT_FALSE(kssetup::is_package_class_entry(""));
}

struct NodeCase {
  const char* hardware_id;
  const char* driver;
  bool valid_node_found;
  NodeVerdict expected;
};

// Runs examine_node once for each NodeCase listed below.
class ExistingNode : public ::testing::TestWithParam<NodeCase> {};

TEST_P(ExistingNode, IsPassedByRemovedOrChecked) {
  const NodeCase& c = GetParam();
  EXPECT_EQ(kssetup::examine_node({c.hardware_id, c.driver, c.valid_node_found}), c.expected);
}

constexpr const char* kOurs = "LPTENUM\\KESTRALPARALLEL_IDED6F8";

// Covers each verdict. A first matching node is checked and a later one removed. A missing or
// one-character Driver is passed by, as is a missing or foreign hardware ID, or one that differs
// only in case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExistingNode,
    ::testing::Values(NodeCase{kOurs, "SCSIAdapter\\0000", false, NodeVerdict::check_class_entry},
                      NodeCase{kOurs, "SCSIAdapter\\0000", true, NodeVerdict::remove},  // a second node
                      NodeCase{kOurs, nullptr, false, NodeVerdict::pass_by},           // no "Driver"
                      NodeCase{kOurs, nullptr, true, NodeVerdict::pass_by},
                      NodeCase{kOurs, "S", true, NodeVerdict::pass_by},  // too short to name an entry
                      NodeCase{kOurs, "SC", true, NodeVerdict::remove},
                      NodeCase{nullptr, "SCSIAdapter\\0000", true, NodeVerdict::pass_by},
                      NodeCase{"PCI\\VEN_1000", "SCSIAdapter\\0001", true, NodeVerdict::pass_by},
                      NodeCase{"lptenum\\kestralparallel_ided6f8", "SCSIAdapter\\0000", true, NodeVerdict::pass_by}));

// Covers unset and empty input, values up to and just past the 10000 limit, a number too long for
// 32 bits, a sign and a unit suffix. Each invalid one falls back to 10000.
TEST(SettleWait, TenSecondsUnlessTheBenchShortensIt) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {nullptr, 10000}, {"", 10000}, {"0", 0}, {"250", 250}, {"10000", 10000},
      {"10001", 10000},  // never longer
      {"99999999999999999999", 10000}, {"-5", 10000}, {"12ms", 10000}};
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(kssetup::settle_wait_ms(text), expected) << (text ? text : "(unset)");
  }
}

}  // namespace
