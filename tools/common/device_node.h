// The driver's device node in the registry: found by its hardware ID below
// HKEY_LOCAL_MACHINE\Enum, its "AdapterSettings" read and written.
#pragma once

#include <cstddef>

#include "tools/common/settings_flags.h"

namespace ks::tools {

// Which key with the package's hardware ID is taken for the node: ksconfig
// needs a readable "DeviceDesc", ksstatus a "Class" of exactly "SCSIAdapter".
enum class NodeAcceptance { DeviceDescReadable, ScsiAdapterClass };

// Searches the registry (depth first, a key's subkeys before its own values)
// and on success copies the node's "AdapterSettings" into `settings` (empty
// when missing) and remembers the node's path for write_adapter_settings.
bool find_device_node(char (&settings)[kSettingsCapacity], NodeAcceptance acceptance);

// Sets the found node's "AdapterSettings" (REG_SZ) to `text`; false when the
// key cannot be opened or the value not set.
bool write_adapter_settings(const char* text, std::size_t length);

}  // namespace ks::tools
