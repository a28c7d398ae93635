// HwFindAdapter: the first-load guard, defaults, the options, discovery, and
// the capabilities reported to the port layer.
#include <cstdint>

#include "driver/frame/adapter_state.h"
#include "driver/frame/discovery.h"
#include "driver/control/identity_block.h"
#include "driver/frame/miniport_entry.h"
#include "driver/frame/settings.h"

namespace ksparide {
namespace {

constexpr std::uint8_t kProbing = 1;
constexpr std::uint8_t kProbed = 0xFF;
constexpr std::uint16_t kTaskFileBase = 0x170;

constexpr ULONG kMaximumTransferLength = 0x10000;
constexpr ULONG kPhysicalBreaks = 23;
constexpr ULONG kDwordAlignment = 3;

void set_defaults() {
  adapter.probe_state = kProbing;
  adapter.cd_probe_count = 0;
  adapter.timer_active = 0;
  adapter.fast_transfer = 1;
  adapter.software_writes = 0;
  adapter.ls120_mode = 0;
  adapter.command_class = 0;
  adapter.search_slave = 0;
  adapter.epp_options = 0;
}

void write_identity_fixed_part() {
  store_identity_text(identity::signature, identity::kSignature);
  store_identity_text(identity::revision, identity::kRevision);
  store_identity_u16(identity::port, 0);
  store_identity_u16(identity::mode_number, 0);
  store_identity_u32(identity::result, 0);
  adapter.identity_block[identity::drive_flags] = identity::flag::always;
}

// The driver claims no I/O range through the port layer (it addresses the
// printer port itself) and leaves the initiator id, interrupt, DMA and bus
// fields as the port layer filled them.
void report_capabilities(PORT_CONFIGURATION_INFORMATION& config) {
  config.MaximumTransferLength = kMaximumTransferLength;
  config.NumberOfPhysicalBreaks = kPhysicalBreaks;
  config.AlignmentMask = kDwordAlignment;
  config.AccessRanges = nullptr;
  config.NumberOfBuses = 1;
  config.ScatterGather = TRUE;
  config.Master = TRUE;
  config.CachesData = FALSE;
  config.AdapterScansDown = FALSE;
  config.AtdiskPrimaryClaimed = FALSE;
  config.AtdiskSecondaryClaimed = FALSE;
  config.Dma32BitAddresses = TRUE;
  config.DemandMode = FALSE;
  config.MapBuffers = TRUE;
  config.NeedPhysicalAddresses = TRUE;
  config.ReceiveEvent = FALSE;
  config.BufferAccessScsiPortControlled = FALSE;
  config.MaximumNumberOfTargets = 1;
}

}  // namespace

ULONG HwFindAdapter(PVOID, PVOID, PVOID, PCHAR ArgumentString, PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                    BOOLEAN* Again) {
  // Only the first load in a system run drives the adapter.
  if (adapter.driver_entry_count > 1) {
    *Again = FALSE;
    return SP_RETURN_NOT_FOUND;
  }
  set_defaults();
  write_identity_fixed_part();
  if (ArgumentString != nullptr) read_settings(ArgumentString);
  adapter.task_file_base = kTaskFileBase;
  adapter.probe_state = kProbing;

  const Discovery outcome = discover();
  store_identity_u32(identity::result, static_cast<std::uint32_t>(outcome) - 1);
  adapter.probe_state = kProbed;

  // A failed discovery still loads the driver, so the programs can read why,
  // unless the settings ask for "not found".
  ULONG answer = SP_RETURN_FOUND;
  adapter.no_device = 0;
  if (outcome != Discovery::found) {
    adapter.no_device = 1;
    if (ArgumentString != nullptr && settings_want_not_found(ArgumentString)) {
      answer = SP_RETURN_NOT_FOUND;
      adapter.no_device = 0;
    }
  }
  report_capabilities(*ConfigInfo);
  *Again = FALSE;
  return answer;
}

}  // namespace ksparide
