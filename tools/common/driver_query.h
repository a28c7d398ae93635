// Reaching the driver through ASPI for Win32: the identity query over the
// host adapters and the transfer-rate measurement. The ASPI entry and the
// clock come in as an AspiAccess, so the scan runs on the host in tests too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/common/identity_fields.h"

namespace ks::tools {

struct AspiAccess {
  unsigned long (*send)(void* request);  // SendASPI32Command
  unsigned long (*seconds)();            // a clock in whole seconds
  void (*pause)();                       // between two polls of a pending request
};

// ksconfig does not take a block with bit 6 of the flags set for the
// driver's; ksstatus takes any block that starts with the signature.
enum class ForeignFlag { Refuse, Accept };

// Scans host adapters 0 .. HA_Count-1 for the driver (at most seven; none is
// tried when there are none or more) and leaves its identity block in
// `identity`; `host_adapter` is the adapter that answered (0 when none did).
bool query_driver_identity(const AspiAccess& aspi, std::uint8_t (&identity)[kIdentitySize], ForeignFlag foreign,
                           std::uint8_t& host_adapter);

// Sub-function 77h to `host_adapter`: words[0] the read rate, words[1] the
// write rate, KiB/s. True when the write rate came back non-zero in time.
bool measure_transfer_rate(const AspiAccess& aspi, std::uint8_t host_adapter, std::uint32_t (&words)[2]);

// The waits for an answer, in whole seconds of the clock.
inline constexpr unsigned long kIdentityWaitSeconds = 3;
inline constexpr unsigned long kMeasureWaitSeconds = 10;

}  // namespace ks::tools
