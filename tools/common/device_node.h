// The driver's device node in the registry: the depth-first search below
// HKEY_LOCAL_MACHINE\Enum for the key with the package's hardware ID, and
// the write of its "AdapterSettings". Written against a small registry
// access so that the programs (driver_access.cpp) and native tests with an
// in-memory registry run the same code. The access offers:
//   Key root();                                   HKEY_LOCAL_MACHINE
//   Key open(Key parent, const char* name);       full access; null when it fails
//   bool subkey(Key key, unsigned index, char* name, unsigned size);
//   bool text(Key key, const char* name, char* out, unsigned size);  false: missing or too long
//   bool set_text(Key key, const char* name, const char* text, unsigned length);
//   void close(Key key);
#pragma once

#include <cstddef>

#include "tools/common/package_identity.h"
#include "tools/common/plain_text.h"

namespace ks::tools {

// Registry names and values are read into 256-byte buffers.
inline constexpr unsigned kRegistryText = 256;

// Which program searches: they accept a node on different evidence.
enum class NodeTest : unsigned char {
  configuration,  // ksconfig: its "DeviceDesc" can be read
  status,         // ksstatus: its "Class" is "SCSIAdapter"
};

struct NodeSearch {
  char device_node_path[kRegistryText] = {};  // relative to HKEY_LOCAL_MACHINE
  char loaded_settings[kRegistryText] = {};
  unsigned depth = 0;
};

namespace node_detail {

inline constexpr char kEnum[] = "Enum";
inline constexpr char kAdapterClass[] = "SCSIAdapter";

template <typename Registry, typename Key>
bool is_device_node(Registry& registry, Key key, NodeTest test, NodeSearch& search) {
  char value[kRegistryText];
  if (!registry.text(key, "HardwareID", value, kRegistryText) || !text::same(value, package::kHardwareId)) return false;
  if (test == NodeTest::configuration) {
    if (!registry.text(key, "DeviceDesc", value, kRegistryText)) return false;
  } else if (!registry.text(key, "Class", value, kRegistryText) || !text::same(value, kAdapterClass)) {
    return false;
  }
  if (!registry.text(key, "AdapterSettings", search.loaded_settings, kRegistryText)) search.loaded_settings[0] = '\0';
  return true;
}

// "NAME\old path" in place; false when the path would not fit (such paths are not supported).
inline bool prepend_name(NodeSearch& search, const char* name) {
  char joined[kRegistryText];
  if (search.device_node_path[0] == '\0') {
    if (text::length(name) + 1 > kRegistryText) return false;
    for (std::size_t i = 0;; ++i) {
      search.device_node_path[i] = name[i];
      if (name[i] == '\0') return true;
    }
  }
  if (!text::join_path(joined, kRegistryText, name, search.device_node_path)) return false;
  for (std::size_t i = 0;; ++i) {
    search.device_node_path[i] = joined[i];
    if (joined[i] == '\0') return true;
  }
}

template <typename Registry, typename Key>
bool search_key(Registry& registry, Key key, NodeTest test, NodeSearch& search) {
  char name[kRegistryText];
  for (unsigned index = 0; registry.subkey(key, index, name, kRegistryText); ++index) {
    if (search.depth == 0 && !text::same(name, kEnum)) continue;
    Key subkey = registry.open(key, name);
    if (!subkey) continue;
    ++search.depth;
    const bool found = search_key(registry, subkey, test, search);
    --search.depth;
    registry.close(subkey);
    if (found) return prepend_name(search, name);
  }
  return is_device_node(registry, key, test, search);
}

}  // namespace node_detail

// Finds the node; on success `settings` (256 bytes) holds its AdapterSettings
// (empty when absent) and search.device_node_path its path.
template <typename Registry>
bool find_device_node(Registry& registry, NodeTest test, NodeSearch& search, char* settings) {
  search = NodeSearch{};
  if (!node_detail::search_key(registry, registry.root(), test, search)) {
    search = NodeSearch{};
    return false;
  }
  for (std::size_t i = 0;; ++i) {
    settings[i] = search.loaded_settings[i];
    if (settings[i] == '\0') break;
  }
  return true;
}

// Sets the found node's "AdapterSettings" (REG_SZ) to text; true when it was set.
template <typename Registry>
bool write_adapter_settings(Registry& registry, const NodeSearch& search, const char* text, unsigned length) {
  if (search.device_node_path[0] == '\0') return false;
  auto key = registry.open(registry.root(), search.device_node_path);
  if (!key) return false;
  const bool written = registry.set_text(key, "AdapterSettings", text, length);
  registry.close(key);
  return written;
}

}  // namespace ks::tools
