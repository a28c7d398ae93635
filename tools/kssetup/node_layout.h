// The device node kssetup keeps: where it lives, the values it carries, and
// the rules by which an existing node is kept, removed or passed by. No
// Windows call here, so the rules are tested natively.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/common/package_identity.h"

namespace kssetup {

using ks::package::kHardwareId;
inline constexpr char kAdapterClass[] = "SCSIAdapter";

// Keys below HKEY_LOCAL_MACHINE.
inline constexpr char kEnumeratedAdapterKey[] = "Enum\\LPTENUM\\KESTRALPARALLEL_IDED6F8";
inline constexpr char kRootAdaptersKey[] = "Enum\\Root\\SCSIAdapter";
inline constexpr char kClassesKey[] = "System\\CurrentControlSet\\Services\\Class";
inline constexpr char kAdapterClassesKey[] = "System\\CurrentControlSet\\Services\\Class\\SCSIAdapter";

// Instance names "0000" to "0064": the first free one is taken.
constexpr unsigned kLastInstance = 100;
constexpr std::size_t kInstanceNameSize = 5;  // four hex digits and NUL
void format_instance_name(unsigned number, char (&name)[kInstanceNameSize]);

// Registry value kinds, with the numbers the registry gives them.
enum class ValueKind : std::uint32_t { text = 1, binary = 3 };

struct NodeValue {
  const char* name;
  ValueKind kind;
  const void* data;
  std::size_t size;  // text: with its NUL
};

// The six values of a new node, in the order they are written. driver is the
// class entry relative to kClassesKey ("SCSIAdapter\0003"); it must outlive
// the table.
constexpr std::size_t kNodeValueCount = 6;
void node_values(const char* driver, NodeValue (&values)[kNodeValueCount]);

// "SCSIAdapter\" and the class entry's name; false when it does not fit.
bool compose_driver_text(const char* class_entry, char* driver, std::size_t size);

// The class entry's "DriverDesc" is read into this many bytes, so a longer
// description never matches.
constexpr std::size_t kDriverDescSize = 80;
bool is_package_class_entry(const char* driver_desc);

// What becomes of an existing node under kRootAdaptersKey. Nodes of other
// devices and nodes without a usable "Driver" value are passed by; a second
// node of the package is removed; the first one's class entry decides.
enum class NodeVerdict { pass_by, remove, check_class_entry };
struct NodeFacts {
  const char* hardware_id;  // nullptr: could not be read
  const char* driver;       // nullptr: could not be read
  bool valid_node_found;    // an earlier node was kept as the package's
};
NodeVerdict examine_node(const NodeFacts& node);

// The wait between the registry work and the move of the status program.
// Tests may shorten it through the environment; never lengthen it.
constexpr std::uint32_t kSettleWaitMs = 10000;
inline constexpr char kWaitOverrideVariable[] = "KSSETUP_WAIT_MS";
std::uint32_t settle_wait_ms(const char* override_text);  // nullptr: not set

}  // namespace kssetup
