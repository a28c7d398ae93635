#include "driver/frame/miniport_entry.h"

#include <cstddef>

#include "driver/cd/cd_dispatch.h"
#include "driver/frame/adapter_state.h"
#include "driver/ls120/ls120_dispatch.h"
#include "driver/transport/transport.h"

namespace ksparide {
namespace {

// The context handed to ScsiPortInitialize; HwFindAdapter ignores it.
std::uint32_t g_initialization_context = 0;

constexpr std::uint8_t kSoftReset = 0x08;  // ATAPI soft reset, to the command register
constexpr UCHAR kAllTargets = 0xFF;
constexpr UCHAR kAllLuns = 0xFF;

constexpr UCHAR kRequestSense = 0x03;
constexpr UCHAR kInquiry = 0x12;

// What a request to a missing logical unit reads back.
constexpr std::size_t kSenseResponseCode = 0;
constexpr std::size_t kSenseKey = 2;
constexpr std::size_t kAdditionalSenseCode = 12;
constexpr std::uint8_t kCurrentFixedSense = 0x70;
constexpr std::uint8_t kIllegalRequest = 0x05;
constexpr std::uint8_t kLogicalUnitNotSupported = 0x25;
constexpr std::uint8_t kNoDeviceOnUnit = 0x7F;  // INQUIRY peripheral qualifier 3, type 1Fh

// Writes one byte of the caller's buffer, never past DataTransferLength: the
// caller's allocation may be shorter than the byte we would answer in.
void put_data_byte(PSCSI_REQUEST_BLOCK Srb, std::size_t index, std::uint8_t value) {
  if (Srb->DataBuffer == nullptr || index >= Srb->DataTransferLength) return;
  static_cast<std::uint8_t*>(Srb->DataBuffer)[index] = value;
}

void answer_missing_unit(PSCSI_REQUEST_BLOCK Srb) {
  Srb->SrbStatus = SRB_STATUS_INVALID_LUN;
  Srb->ScsiStatus = SCSISTAT_CHECK_CONDITION;
  if (Srb->Function != SRB_FUNCTION_EXECUTE_SCSI) return;
  if (Srb->Cdb[0] == kRequestSense) {
    put_data_byte(Srb, kSenseResponseCode, kCurrentFixedSense);
    put_data_byte(Srb, kSenseKey, kIllegalRequest);
    put_data_byte(Srb, kAdditionalSenseCode, kLogicalUnitNotSupported);
    Srb->ScsiStatus = SCSISTAT_GOOD;
  } else if (Srb->Cdb[0] == kInquiry) {
    put_data_byte(Srb, 0, kNoDeviceOnUnit);
    Srb->ScsiStatus = SCSISTAT_GOOD;
  }
}

}  // namespace

BOOLEAN HwInitialize(PVOID) {
  adapter.timer_active = 0;
  return TRUE;
}

BOOLEAN HwStartIo(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb) {
  return adapter.ls120_mode == 1 ? ls120_dispatch(DeviceExtension, Srb) : cd_dispatch(DeviceExtension, Srb);
}

BOOLEAN HwResetBus(PVOID DeviceExtension, ULONG PathId) {
  // A timer call still pending for a transfer must find nothing to do.
  adapter.timer_active = 0;
  adapter.timer_step = nullptr;
  adapter.timer_step_delay = 0;
  write_task_register(adapter.reg_status, kSoftReset);
  ScsiPortCompleteRequest(DeviceExtension, static_cast<UCHAR>(PathId), kAllTargets, kAllLuns, SRB_STATUS_BUS_RESET);
  ScsiPortNotification(NextRequest, DeviceExtension);
  return TRUE;
}

void complete_request(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb) {
  ScsiPortNotification(RequestComplete, DeviceExtension, Srb);
  ScsiPortNotification(NextRequest, DeviceExtension);
}

void request_timer_call(PVOID DeviceExtension, PHW_TIMER step, ULONG microseconds) {
  adapter.timer_step = step;
  if (adapter.timer_call_out != 0) {
    adapter.timer_step_delay = microseconds;
    return;
  }
  adapter.timer_call_out = 1;
  ScsiPortNotification(RequestTimerCall, DeviceExtension, &timer_call, microseconds);
}

void timer_call(PVOID DeviceExtension) {
  adapter.timer_call_out = 0;
  if (adapter.timer_step_delay != 0) {
    // The step was asked for while this call was still out for an earlier one.
    const ULONG delay = adapter.timer_step_delay;
    adapter.timer_step_delay = 0;
    request_timer_call(DeviceExtension, adapter.timer_step, delay);
    return;
  }
  const PHW_TIMER step = adapter.timer_step;
  adapter.timer_step = nullptr;
  if (step != nullptr) step(DeviceExtension);
}

bool screen_address(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb) {
  if (Srb->TargetId != 0) {
    Srb->SrbStatus = SRB_STATUS_INVALID_TARGET_ID;
  } else if (Srb->Lun != 0) {
    answer_missing_unit(Srb);
  } else {
    return false;
  }
  complete_request(DeviceExtension, Srb);
  return true;
}

bool screen_function(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb) {
  if (Srb->Function == SRB_FUNCTION_RESET_BUS) {
    // HwResetBus ends every outstanding request, this one included, and asks
    // for the next; the status written afterwards is the one this request keeps.
    HwResetBus(DeviceExtension, Srb->PathId);
    Srb->SrbStatus = SRB_STATUS_SUCCESS;
    return true;
  }
  if (Srb->Function != SRB_FUNCTION_EXECUTE_SCSI) {
    Srb->ScsiStatus = SCSISTAT_GOOD;
    Srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
    complete_request(DeviceExtension, Srb);
    return true;
  }
  return false;
}

bool screen_request(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb) {
  return screen_address(DeviceExtension, Srb) || screen_function(DeviceExtension, Srb);
}

}  // namespace ksparide

extern "C" ULONG DriverEntry(PVOID Argument1, PVOID Argument2) {
  using namespace ksparide;
  ++adapter.driver_entry_count;
  adapter.timer_active = 0;

  HW_INITIALIZATION_DATA registration{};
  registration.HwInitializationDataSize = kHwInitializationDataSize32;
  registration.AdapterInterfaceType = Isa;
  registration.HwInitialize = HwInitialize;
  registration.HwStartIo = HwStartIo;
  registration.HwFindAdapter = HwFindAdapter;
  registration.HwResetBus = HwResetBus;
  registration.MapBuffers = TRUE;
  registration.NeedPhysicalAddresses = TRUE;

  g_initialization_context = 0;
  return ScsiPortInitialize(Argument1, Argument2, &registration, &g_initialization_context);
}
