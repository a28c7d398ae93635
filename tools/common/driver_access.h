// The driver query and the device node as ksconfig and ksstatus use them:
// ASPI for Win32, the system clock and the registry behind the common logic
// of driver_query.h and device_node.h. The state (request blocks, the node's
// path) is the program's, for its lifetime.
#pragma once

#include <cstdint>

#include "tools/common/device_node.h"
#include "tools/common/driver_query.h"

namespace ks::tools {

// Leaves the driver's 60-byte identity block in identity; driver_host_adapter
// (ksconfig; may be null) is set to the adapter that answered, 0 when none did.
bool query_driver_identity(Asker asker, std::uint8_t* identity, std::uint8_t* driver_host_adapter);
// words[0], words[1]: read and write rate in KiB/s; true when the write rate is not 0.
bool measure_transfer_rate(std::uint8_t driver_host_adapter, std::uint32_t* words);

// settings: 256 bytes, the node's AdapterSettings (empty when absent).
bool find_device_node(NodeTest test, char* settings);
// After find_device_node succeeded: the node's AdapterSettings := text.
bool write_adapter_settings(const char* text, unsigned length);

}  // namespace ks::tools
