#include "tools/common/device_node.h"

#include <windows.h>

#include "tools/common/plain_text.h"
#include "tools/common/registry_text.h"
#include "tools/common/text_builder.h"

namespace ks::tools {
namespace {

constexpr DWORD kNameCapacity = 256;
constexpr char kEnumKey[] = "Enum";
constexpr char kHardwareId[] = "LPTENUM\\KESTRALPARALLEL_IDED6F8";
constexpr char kScsiAdapterClass[] = "SCSIAdapter";

// The search state, program-wide: one search at a time.
char g_device_node_path[kNameCapacity];
char g_loaded_settings[kSettingsCapacity];

// Besides the acceptance test, a node must be bound to a driver ("Driver"):
// the parallel-port enumerator's key carries the same hardware ID and sorts
// before Enum\Root, and once the installer has unbound it, settings written
// there would never reach the driver.
bool is_device_node(HKEY key, NodeAcceptance acceptance) {
  char value[kNameCapacity];
  if (!setup::read_text_value(key, "HardwareID", value, kNameCapacity) || !text::same(value, kHardwareId)) return false;
  if (!setup::read_text_value(key, "Driver", value, kNameCapacity)) return false;
  if (acceptance == NodeAcceptance::DeviceDescReadable) {
    return setup::read_text_value(key, "DeviceDesc", value, kNameCapacity);
  }
  return setup::read_text_value(key, "Class", value, kNameCapacity) && text::same(value, kScsiAdapterClass);
}

// Prepends "name\" to the path found below it (or starts it with name).
void prepend_to_path(const char* name) {
  TextBuilder<kNameCapacity> path;
  path.append(name);
  if (g_device_node_path[0] != '\0') path.append("\\").append(g_device_node_path);
  copy_text(g_device_node_path, kNameCapacity, path.c_str());
}

// Every key it opens is closed again before it returns, found or not.
bool search(HKEY key, int depth, NodeAcceptance acceptance) {
  char name[kNameCapacity];
  for (DWORD index = 0;; ++index) {
    DWORD length = kNameCapacity;
    if (RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (depth == 0 && !text::same(name, kEnumKey)) continue;
    HKEY subkey = setup::open_key(key, name);
    if (subkey == nullptr) continue;
    const bool found = search(subkey, depth + 1, acceptance);
    RegCloseKey(subkey);
    if (found) {
      prepend_to_path(name);
      return true;
    }
  }
  if (depth == 0 || !is_device_node(key, acceptance)) return false;
  if (!setup::read_text_value(key, "AdapterSettings", g_loaded_settings, kSettingsCapacity)) g_loaded_settings[0] = '\0';
  return true;
}

}  // namespace

bool find_device_node(char (&settings)[kSettingsCapacity], NodeAcceptance acceptance) {
  g_device_node_path[0] = '\0';
  g_loaded_settings[0] = '\0';
  if (!search(HKEY_LOCAL_MACHINE, 0, acceptance)) return false;
  copy_text(settings, kSettingsCapacity, g_loaded_settings);
  return true;
}

bool write_adapter_settings(const char* text, std::size_t length) {
  HKEY key = setup::open_key(HKEY_LOCAL_MACHINE, g_device_node_path);
  if (key == nullptr) return false;
  const LONG result = RegSetValueExA(key, "AdapterSettings", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                     static_cast<DWORD>(length + 1));
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

}  // namespace ks::tools
