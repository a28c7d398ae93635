// kssetup: completes the installation at log-on. The device installer bound
// the driver to the adapter the printer-port enumerator reports; the miniport
// must instead be loaded for one root-enumerated SCSI adapter node, which
// carries its settings. Then the status program moves into the Startup
// folder and kssetup takes itself off the start-up list. It shows nothing and
// always ends with 0; whatever it cannot do is tried again at the next log-on.
#include "tools/common/plain_text.h"
#include "tools/common/program_start.h"
#include "tools/common/registry_text.h"
#include "tools/common/startup_entries.h"
#include "tools/kssetup/node_layout.h"

namespace kssetup {
namespace {

using ks::setup::open_key;
using ks::setup::read_text_value;

static_assert(static_cast<DWORD>(ValueKind::text) == REG_SZ);
static_assert(static_cast<DWORD>(ValueKind::binary) == REG_BINARY);

constexpr DWORD kNameSize = 256;
constexpr char kDriverValue[] = "Driver";
constexpr char kHardwareIdValue[] = "HardwareID";
constexpr char kDriverDescValue[] = "DriverDesc";
constexpr char kStatusProgram[] = "ksstatus.exe";
constexpr char kOwnStartupEntry[] = "kssetup";

bool enum_subkey(HKEY key, DWORD index, char (&name)[kNameSize]) {
  DWORD size = kNameSize;
  return RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// Windows 95 deletes a key with everything below it; later systems refuse a
// key that has subkeys, so those go first.
bool delete_key_tree(HKEY parent, const char* name) {
  if (const HKEY key = open_key(parent, name)) {
    char subkey[kNameSize];
    while (enum_subkey(key, 0, subkey) && delete_key_tree(key, subkey)) {
    }
    RegCloseKey(key);
  }
  return RegDeleteKeyA(parent, name) == ERROR_SUCCESS;
}

// Step 1: the enumerated adapter keeps its keys but loses its driver binding.
void unbind_enumerated_adapter() {
  const HKEY adapter = open_key(HKEY_LOCAL_MACHINE, kEnumeratedAdapterKey);
  if (adapter == nullptr) return;
  char name[kNameSize];
  for (DWORD index = 0; enum_subkey(adapter, index, name); ++index) {
    if (const HKEY instance = open_key(adapter, name)) {
      RegDeleteValueA(instance, kDriverValue);
      RegCloseKey(instance);
    }
  }
  RegCloseKey(adapter);
}

enum class ClassEntry { unreachable, package, other_device };

ClassEntry class_entry_of(const char* driver) {
  char path[2 * kNameSize];
  if (!ks::text::join_path(path, sizeof path, kClassesKey, driver)) return ClassEntry::unreachable;
  const HKEY entry = open_key(HKEY_LOCAL_MACHINE, path);
  if (entry == nullptr) return ClassEntry::unreachable;
  char description[kDriverDescSize];
  const bool package = read_text_value(entry, kDriverDescValue, description, sizeof description) &&
                       is_package_class_entry(description);
  RegCloseKey(entry);
  return package ? ClassEntry::package : ClassEntry::other_device;
}

enum class Outcome { kept, removed };

// One existing node of step 2. A node whose class entry cannot be opened is
// kept but does not count; one whose class entry is another device's goes.
Outcome examine_existing_node(HKEY nodes, const char* name, bool& valid_node_found) {
  const HKEY node = open_key(nodes, name);
  if (node == nullptr) return Outcome::kept;
  char hardware_id[kNameSize];
  char driver[kNameSize];
  const bool id_read = read_text_value(node, kHardwareIdValue, hardware_id, kNameSize);
  const bool driver_read = id_read && read_text_value(node, kDriverValue, driver, kNameSize);
  RegCloseKey(node);

  switch (examine_node({id_read ? hardware_id : nullptr, driver_read ? driver : nullptr, valid_node_found})) {
    case NodeVerdict::pass_by:
      return Outcome::kept;
    case NodeVerdict::remove:
      return delete_key_tree(nodes, name) ? Outcome::removed : Outcome::kept;
    case NodeVerdict::check_class_entry:
      break;
  }
  switch (class_entry_of(driver)) {
    case ClassEntry::unreachable:
      return Outcome::kept;
    case ClassEntry::package:
      valid_node_found = true;
      return Outcome::kept;
    case ClassEntry::other_device:
      break;
  }
  return delete_key_tree(nodes, name) ? Outcome::removed : Outcome::kept;
}

// Step 2: true when a valid node of the package exists (the first one found;
// any later one was removed).
bool check_existing_nodes() {
  const HKEY nodes = open_key(HKEY_LOCAL_MACHINE, kRootAdaptersKey);
  if (nodes == nullptr) {
    HKEY created = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRootAdaptersKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &created, nullptr) == ERROR_SUCCESS) {
      RegCloseKey(created);
    }
    return false;
  }
  bool valid_node_found = false;
  char name[kNameSize];
  // After a removal the next node has taken the removed one's index.
  for (DWORD index = 0; enum_subkey(nodes, index, name);) {
    if (examine_existing_node(nodes, name, valid_node_found) == Outcome::kept) ++index;
  }
  RegCloseKey(nodes);
  return valid_node_found;
}

// The "Driver" text of the package's class entry: the first entry of the
// adapter class whose description is the package's.
bool find_class_entry(char* driver, DWORD size) {
  const HKEY classes = open_key(HKEY_LOCAL_MACHINE, kAdapterClassesKey);
  if (classes == nullptr) return false;
  bool found = false;
  char name[kNameSize];
  for (DWORD index = 0; !found && enum_subkey(classes, index, name); ++index) {
    if (const HKEY entry = open_key(classes, name)) {
      char description[kDriverDescSize];
      found = read_text_value(entry, kDriverDescValue, description, sizeof description) &&
              is_package_class_entry(description) && compose_driver_text(name, driver, size);
      RegCloseKey(entry);
    }
  }
  RegCloseKey(classes);
  return found;
}

void create_node(HKEY nodes, const char* name) {
  char driver[kNameSize];
  if (!find_class_entry(driver, sizeof driver)) return;
  HKEY node = nullptr;
  if (RegCreateKeyExA(nodes, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &node, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  NodeValue values[kNodeValueCount];
  node_values(driver, values);
  for (const NodeValue& value : values) {
    RegSetValueExA(node, value.name, 0, static_cast<DWORD>(value.kind), static_cast<const BYTE*>(value.data),
                   static_cast<DWORD>(value.size));
  }
  RegCloseKey(node);
}

// Step 3: the node takes the first free instance number; when there is no
// class entry to point at, there is no node either.
void create_node_at_first_free_number() {
  const HKEY nodes = open_key(HKEY_LOCAL_MACHINE, kRootAdaptersKey);
  if (nodes == nullptr) return;
  for (unsigned number = 0; number <= kLastInstance; ++number) {
    char name[kInstanceNameSize];
    format_instance_name(number, name);
    if (const HKEY existing = open_key(nodes, name)) {
      RegCloseKey(existing);
      continue;
    }
    create_node(nodes, name);
    break;
  }
  RegCloseKey(nodes);
}

// Step 4. The bench shortens the wait through the environment.
void wait_for_the_registry_to_settle() {
  char text[16];
  const DWORD length = GetEnvironmentVariableA(kWaitOverrideVariable, text, sizeof text);
  Sleep(settle_wait_ms(length > 0 && length < sizeof text ? text : nullptr));
}

// Step 5: a copy that fails because the source is gone counts as done (an
// earlier run moved it); any other failure leaves the start-up entry, so the
// next log-on tries again.
void move_status_program_to_startup() {
  char system[MAX_PATH];
  const UINT system_length = GetSystemDirectoryA(system, sizeof system);
  if (system_length == 0 || system_length >= sizeof system) return;
  char source[MAX_PATH];
  char folder[MAX_PATH];
  char destination[MAX_PATH];
  if (!ks::text::join_path(source, sizeof source, system, kStatusProgram)) return;
  if (!ks::setup::read_startup_folder(folder, sizeof folder)) return;
  if (!ks::text::join_path(destination, sizeof destination, folder, kStatusProgram)) return;
  if (!CopyFileA(source, destination, FALSE) && GetLastError() != ERROR_FILE_NOT_FOUND) return;
  DeleteFileA(source);
  ks::setup::remove_from_startup_list(kOwnStartupEntry);
}

}  // namespace
}  // namespace kssetup

int program_main(HINSTANCE) {
  kssetup::unbind_enumerated_adapter();
  if (!kssetup::check_existing_nodes()) kssetup::create_node_at_first_free_number();
  kssetup::wait_for_the_registry_to_settle();
  kssetup::move_status_program_to_startup();
  return 0;
}
