/*
 * Builds the fixed parts of the device node kssetup writes, and rules on nodes already present,
 * with no Windows calls. format_instance_name and node_values supply a new node's name and values.
 * compose_driver_text and is_package_class_entry link a node to its class entry, and examine_node
 * decides each existing node's fate.
 */
#include "tools/kssetup/node_layout.h"

#include "tools/common/plain_text.h"

namespace kssetup {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::uint8_t kConfigFlags[4] = {0, 0, 0, 0};
constexpr std::size_t kMinimumDriverLength = 2;

NodeValue text_value(const char* name, const char* text) {
  // Text sizes count the terminating NUL, so "SCSIAdapter" gives 12.
  return {name, ValueKind::text, text, ks::text::length(text) + 1};
}

}  // namespace

void format_instance_name(unsigned number, char (&name)[kInstanceNameSize]) {
  // Fills from the right with the low nibble on each pass, so 100 gives "0064". Bits above the
  // fourth digit are dropped, so 0x10000 gives "0000".
  for (int digit = 3; digit >= 0; --digit) {
    name[digit] = kHexDigits[number & 0xF];
    number >>= 4;
  }
  name[4] = '\0';
}

void node_values(const char* driver, NodeValue (&values)[kNodeValueCount]) {
  values[0] = text_value("Class", kAdapterClass);
  values[1] = {"ConfigFlags", ValueKind::binary, kConfigFlags, sizeof kConfigFlags};
  values[2] = text_value("DeviceDesc", ks::package::kDeviceDescription);
  values[3] = text_value("Driver", driver);
  values[4] = text_value("HardwareID", kHardwareId);
  values[5] = text_value("Mfg", ks::package::kManufacturer);
}

bool compose_driver_text(const char* class_entry, char* driver, std::size_t size) {
  return ks::text::join_path(driver, size, kAdapterClass, class_entry);
}

bool is_package_class_entry(const char* driver_desc) { return ks::text::same(driver_desc, ks::package::kDeviceDescription); }

NodeVerdict examine_node(const NodeFacts& node) {
  if (node.hardware_id == nullptr || node.driver == nullptr) return NodeVerdict::pass_by;
  // A one-character Driver cannot name a class entry, so it is passed by like a missing one.
  if (ks::text::length(node.driver) < kMinimumDriverLength) return NodeVerdict::pass_by;
  if (!ks::text::same(node.hardware_id, kHardwareId)) return NodeVerdict::pass_by;
  return node.valid_node_found ? NodeVerdict::remove : NodeVerdict::check_class_entry;
}

std::uint32_t settle_wait_ms(const char* override_text) {
  if (override_text == nullptr || *override_text == '\0') return kSettleWaitMs;
  std::uint32_t value = 0;
  for (const char* c = override_text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return kSettleWaitMs;
    value = value * 10 + static_cast<std::uint32_t>(*c - '0');
    // Checked after each digit, so the value never exceeds 100009 and cannot overflow; "10001"
    // returns the default.
    if (value > kSettleWaitMs) return kSettleWaitMs;
  }
  return value;
}

}  // namespace kssetup
