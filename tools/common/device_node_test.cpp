// The device-node search and the settings write on an in-memory registry
// that counts open keys, so a search that leaks a handle shows.
#include "tools/common/device_node.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ks::tools {
namespace {

// An in-memory registry key with its name, its named text values and its subkeys in insertion
// order; each subkey is owned by its parent.
struct Node {
  std::string name;
  std::map<std::string, std::string> values;
  std::vector<std::unique_ptr<Node>> children;

  // Returns the key at a backslash-separated relative path and creates each missing level on the
  // way; here names compare exactly, unlike in open. For "Enum\\Root" it finds or adds "Enum"
  // under this key, then recurses with "Root". If two children share a name, the last one wins.
  Node& child(const std::string& path) {
    const auto slash = path.find('\\');
    const std::string first = path.substr(0, slash);
    Node* next = nullptr;
    for (auto& c : children) {
      if (c->name == first) next = c.get();
    }
    if (next == nullptr) {
      children.push_back(std::make_unique<Node>());
      next = children.back().get();
      next->name = first;
    }
    return slash == std::string::npos ? *next : next->child(path.substr(slash + 1));
  }
};

// Offers the same calls as Win32Registry (root, open, subkey, text, set_text, close). open_keys
// counts keys opened and not yet closed, so a leaked key leaves it above zero; keys_opened counts
// every successful open.
class MemoryRegistry {
 public:
  Node machine;
  int open_keys = 0;
  unsigned keys_opened = 0;
  bool refuse_writes = false;

  Node* root() { return &machine; }
  // Walks the path one component at a time and matches names regardless of case; an empty path
  // opens the parent itself. Only a successful open is counted, so a missing key leaves both
  // counters unchanged.
  Node* open(Node* parent, const char* path) {
    Node* node = parent;
    std::string rest = path;
    while (!rest.empty()) {
      const auto slash = rest.find('\\');
      const std::string part = rest.substr(0, slash);
      Node* next = nullptr;
      for (auto& c : node->children) {
        if (strcasecmp(c->name.c_str(), part.c_str()) == 0) next = c.get();
      }
      if (next == nullptr) return nullptr;
      node = next;
      rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
    }
    ++open_keys;
    ++keys_opened;
    return node;
  }
  // False past the last child, or when the name with its NUL does not fit in `size`.
  bool subkey(Node* key, unsigned index, char* name, unsigned size) {
    if (index >= key->children.size() || key->children[index]->name.size() + 1 > size) return false;
    std::strcpy(name, key->children[index]->name.c_str());
    return true;
  }
  // `out` is emptied first, so a failed read always leaves an empty string. A value whose length
  // plus NUL exceeds `size` is not read at all.
  bool text(Node* key, const char* name, char* out, unsigned size) {
    const auto it = key->values.find(name);
    out[0] = '\0';
    if (it == key->values.end() || it->second.size() + 1 > size) return false;
    std::strcpy(out, it->second.c_str());
    return true;
  }
  // Stores exactly `length` bytes; with refuse_writes set, every write fails.
  bool set_text(Node* key, const char* name, const char* text, unsigned length) {
    if (refuse_writes) return false;
    key->values[name] = std::string(text, length);
    return true;
  }
  void close(Node*) { --open_keys; }

  // The node as kssetup makes it.
  Node& add_node(const std::string& path, const char* settings = nullptr) {
    // These Class, DeviceDesc and HardwareID values pass both acceptance tests, so a test removes
    // or changes one of them to tell the tests apart.
    Node& node = machine.child(path);
    node.values["Class"] = "SCSIAdapter";
    node.values["DeviceDesc"] = "KESTRAL VX-Link Parallel";
    node.values["HardwareID"] = "LPTENUM\\KESTRALPARALLEL_IDED6F8";
    if (settings != nullptr) node.values["AdapterSettings"] = settings;
    return node;
  }
};

struct Found {
  bool found;
  std::string path;
  std::string settings;
};

// The buffer starts non-empty, so empty settings in the result show that the search cleared it.
// Every opened key must be closed again, and settings are reported only when a node was found.
Found search(MemoryRegistry& registry, NodeTest test) {
  NodeSearch state;
  char settings[kRegistryText] = "left over";
  const bool found = find_device_node(registry, test, state, settings);
  EXPECT_EQ(registry.open_keys, 0) << "keys left open";
  return {found, state.device_node_path, found ? settings : ""};
}

TEST(DeviceNode, TheNodeIsFoundBelowEnumWithItsPathAndSettings) {
  MemoryRegistry registry;
  // A matching hardware ID outside Enum and a non-matching one inside it must both be passed over.
  registry.machine.child("Software\\Kestral").values["HardwareID"] = "LPTENUM\\KESTRALPARALLEL_IDED6F8";
  registry.machine.child("Enum\\Root\\Printer\\0000").values["HardwareID"] = "OTHER";
  registry.add_node("Enum\\Root\\SCSIAdapter\\0001", "EPP SW");
  for (NodeTest test : {NodeTest::configuration, NodeTest::status}) {
    const Found found = search(registry, test);
    ASSERT_TRUE(found.found);
    EXPECT_EQ(found.path, "Enum\\Root\\SCSIAdapter\\0001");
    EXPECT_EQ(found.settings, "EPP SW");
  }
}

TEST(DeviceNode, OnlyEnumIsSearchedAtTheTopAndNamesCompareExactly) {
  MemoryRegistry registry;
  // "ENUM" differs from "Enum" only in case; with keys_opened still 0, neither top-level key was
  // opened at all.
  registry.add_node("ENUM\\Root\\SCSIAdapter\\0000");
  registry.add_node("Software\\Root\\SCSIAdapter\\0000");
  EXPECT_FALSE(search(registry, NodeTest::status).found);
  EXPECT_EQ(registry.keys_opened, 0u);
}

TEST(DeviceNode, AMissingSettingsValueIsEmptySettings) {
  MemoryRegistry registry;
  registry.add_node("Enum\\Root\\SCSIAdapter\\0000");
  const Found found = search(registry, NodeTest::configuration);
  ASSERT_TRUE(found.found);
  EXPECT_EQ(found.settings, "");
}

TEST(DeviceNode, TheProgramsDifferInTheEvidenceTheyAccept) {
  // The first key with the hardware ID lacks DeviceDesc; the second lacks the right Class.
  MemoryRegistry registry;
  // Configuration skips this first node, which has no DeviceDesc, and takes the second one's
  // "SPP"; status takes this one's "FA", since its Class is still SCSIAdapter.
  registry.add_node("Enum\\LPTENUM\\KESTRALPARALLEL_IDED6F8\\0000", "FA").values.erase("DeviceDesc");
  registry.add_node("Enum\\Root\\SCSIAdapter\\0000", "SPP").values["Class"] = "Other";
  EXPECT_EQ(search(registry, NodeTest::configuration).settings, "SPP");
  EXPECT_EQ(search(registry, NodeTest::status).settings, "FA");
}

TEST(DeviceNode, AHardwareIdInOtherCaseIsNotThePackages) {
  MemoryRegistry registry;
  // The hardware ID is compared with case, so lower case does not match.
  registry.add_node("Enum\\Root\\SCSIAdapter\\0000").values["HardwareID"] = "lptenum\\kestralparallel_ided6f8";
  EXPECT_FALSE(search(registry, NodeTest::configuration).found);
}

TEST(DeviceNode, SettingsTooLongToReadCountAsEmpty) {
  MemoryRegistry registry;
  // 300 characters exceed the settings buffer, so the read fails, yet the node still counts as
  // found, with empty settings.
  registry.add_node("Enum\\Root\\SCSIAdapter\\0000", std::string(300, 'S').c_str());
  const Found found = search(registry, NodeTest::configuration);
  ASSERT_TRUE(found.found);
  EXPECT_EQ(found.settings, "");
}

TEST(DeviceNode, APathLongerThanTheBufferIsNotReportedCutShort) {
  MemoryRegistry registry;
  // The path is 5 + 200 + 1 + 100 = 306 characters; the search fails rather than returning a cut
  // path.
  registry.add_node("Enum\\" + std::string(200, 'A') + "\\" + std::string(100, 'B'));
  EXPECT_FALSE(search(registry, NodeTest::configuration).found);
}

TEST(AdapterSettingsWrite, TheFoundNodesValueIsSet) {
  MemoryRegistry registry;
  Node& node = registry.add_node("Enum\\Root\\SCSIAdapter\\0000", "SPP");
  NodeSearch state;
  char settings[kRegistryText];
  ASSERT_TRUE(find_device_node(registry, NodeTest::configuration, state, settings));
  // The write uses the path remembered in `state`; 6 is the length of "EPP SW" without its NUL.
  EXPECT_TRUE(write_adapter_settings(registry, state, "EPP SW", 6));
  EXPECT_EQ(node.values["AdapterSettings"], "EPP SW");
  EXPECT_EQ(registry.open_keys, 0);
  // A refused write comes back as false.
  registry.refuse_writes = true;
  EXPECT_FALSE(write_adapter_settings(registry, state, "SPP", 3));
}

TEST(AdapterSettingsWrite, NothingIsWrittenWithoutANodeFound) {
  MemoryRegistry registry;
  NodeSearch state;
  char settings[kRegistryText];
  // Without a successful search, the write returns false as well.
  EXPECT_FALSE(find_device_node(registry, NodeTest::configuration, state, settings));
  EXPECT_FALSE(write_adapter_settings(registry, state, "SPP", 3));
}

}  // namespace
}  // namespace ks::tools
