// The SCSI port layer's records and calls as a Windows 95 miniport sees them.
// Written from the published layouts of the 32-bit port layer; on a 32-bit
// build the sizes and offsets below are checked exactly, on a 64-bit host
// build only the pointer-free parts are.
#pragma once

#include <cstddef>
#include <cstdint>

using UCHAR = std::uint8_t;
using CCHAR = char;
using BOOLEAN = std::uint8_t;
using USHORT = std::uint16_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using PVOID = void*;
using PCHAR = char*;

// They are one-byte BOOLEAN values, matching the flag fields of the records and the returns of the
// Hw callbacks.
constexpr BOOLEAN FALSE = 0;
constexpr BOOLEAN TRUE = 1;

// ---------------------------------------------------------------------------
// Status and function codes
// ---------------------------------------------------------------------------

constexpr UCHAR SRB_FUNCTION_EXECUTE_SCSI = 0x00;
// These are the values of SCSI_REQUEST_BLOCK::Function. 00h is an ordinary command carried in Cdb,
// and the numbering jumps from 08h to 10h.
constexpr UCHAR SRB_FUNCTION_CLAIM_DEVICE = 0x01;
constexpr UCHAR SRB_FUNCTION_IO_CONTROL = 0x02;
constexpr UCHAR SRB_FUNCTION_RECEIVE_EVENT = 0x03;
constexpr UCHAR SRB_FUNCTION_RELEASE_QUEUE = 0x04;
constexpr UCHAR SRB_FUNCTION_ATTACH_DEVICE = 0x05;
constexpr UCHAR SRB_FUNCTION_RELEASE_DEVICE = 0x06;
constexpr UCHAR SRB_FUNCTION_SHUTDOWN = 0x07;
constexpr UCHAR SRB_FUNCTION_FLUSH = 0x08;
constexpr UCHAR SRB_FUNCTION_ABORT_COMMAND = 0x10;
constexpr UCHAR SRB_FUNCTION_RELEASE_RECOVERY = 0x11;
constexpr UCHAR SRB_FUNCTION_RESET_BUS = 0x12;
constexpr UCHAR SRB_FUNCTION_RESET_DEVICE = 0x13;
constexpr UCHAR SRB_FUNCTION_TERMINATE_IO = 0x14;
constexpr UCHAR SRB_FUNCTION_FLUSH_QUEUE = 0x15;
constexpr UCHAR SRB_FUNCTION_REMOVE_DEVICE = 0x16;

// These are the values of SrbStatus, which the miniport sets before completing a request; PENDING
// (0) means the request is still in progress.
constexpr UCHAR SRB_STATUS_PENDING = 0x00;
constexpr UCHAR SRB_STATUS_SUCCESS = 0x01;
constexpr UCHAR SRB_STATUS_ABORTED = 0x02;
constexpr UCHAR SRB_STATUS_ABORT_FAILED = 0x03;
constexpr UCHAR SRB_STATUS_ERROR = 0x04;
constexpr UCHAR SRB_STATUS_BUSY = 0x05;
constexpr UCHAR SRB_STATUS_INVALID_REQUEST = 0x06;
constexpr UCHAR SRB_STATUS_INVALID_PATH_ID = 0x07;
constexpr UCHAR SRB_STATUS_NO_DEVICE = 0x08;
constexpr UCHAR SRB_STATUS_TIMEOUT = 0x09;
constexpr UCHAR SRB_STATUS_SELECTION_TIMEOUT = 0x0A;
constexpr UCHAR SRB_STATUS_COMMAND_TIMEOUT = 0x0B;
constexpr UCHAR SRB_STATUS_BUS_RESET = 0x0E;
constexpr UCHAR SRB_STATUS_DATA_OVERRUN = 0x12;
constexpr UCHAR SRB_STATUS_INVALID_LUN = 0x20;
constexpr UCHAR SRB_STATUS_INVALID_TARGET_ID = 0x21;

// These are values of the SCSI status byte kept in ScsiStatus; CHECK CONDITION tells the caller
// that sense data is waiting.
constexpr UCHAR SCSISTAT_GOOD = 0x00;
constexpr UCHAR SCSISTAT_CHECK_CONDITION = 0x02;
constexpr UCHAR SCSISTAT_BUSY = 0x08;

// These SrbFlags bits give the direction: DATA_IN moves data from the device into DataBuffer, and
// DATA_OUT moves it from DataBuffer to the device.
constexpr ULONG SRB_FLAGS_DATA_IN = 0x00000040;
constexpr ULONG SRB_FLAGS_DATA_OUT = 0x00000080;

// These are the values HwFindAdapter returns.
constexpr ULONG SP_RETURN_NOT_FOUND = 0;
constexpr ULONG SP_RETURN_FOUND = 1;
constexpr ULONG SP_RETURN_ERROR = 2;
constexpr ULONG SP_RETURN_BAD_CONFIG = 3;

// These are 32-bit status codes. A code with bit 31 set, as in C0000000h and above, reports an
// error, and STATUS_SUCCESS is 0.
constexpr ULONG STATUS_SUCCESS = 0x00000000;
constexpr ULONG STATUS_NO_SUCH_DEVICE = 0xC000000E;
constexpr ULONG STATUS_REVISION_MISMATCH = 0xC0000059;

// LONG as the underlying type makes each enum field exactly 4 bytes, which the layout checks
// depend on. For example, AdapterInterfaceType sits at 8 of PORT_CONFIGURATION_INFORMATION with a
// ULONG following at 12.
enum INTERFACE_TYPE : LONG {
  Internal = 0,
  Isa = 1,
  Eisa = 2,
  MicroChannel = 3,
  TurboChannel = 4,
  PCIBus = 5,
};

enum KINTERRUPT_MODE : LONG { LevelSensitive = 0, Latched = 1 };
enum DMA_WIDTH : LONG { Width8Bits = 0, Width16Bits = 1, Width32Bits = 2 };
enum DMA_SPEED : LONG { Compatible = 0, TypeA = 1, TypeB = 2, TypeC = 3 };

enum SCSI_NOTIFICATION_TYPE : LONG {
  RequestComplete = 0,
  NextRequest = 1,
  NextLuRequest = 2,
  ResetDetected = 3,
  CallDisableInterrupts = 4,
  CallEnableInterrupts = 5,
  RequestTimerCall = 6,
};

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

struct SCSI_PHYSICAL_ADDRESS {
  // A 64-bit physical address split into two 32-bit halves; its size is checked to be 8 below.
  ULONG LowPart;
  LONG HighPart;
};

// With 4-byte alignment, the 13 bytes of fields round up to 16 per array element.
struct ACCESS_RANGE {
  SCSI_PHYSICAL_ADDRESS RangeStart;
  ULONG RangeLength;
  BOOLEAN RangeInMemory;
};

// The one-byte fields from Function to SenseInfoBufferLength fill offsets 2 to 11, so SrbFlags
// lands on the 4-byte boundary at 12, followed by DataTransferLength at 16 and TimeOutValue at 20.
struct SCSI_REQUEST_BLOCK {
  USHORT Length;
  UCHAR Function;
  UCHAR SrbStatus;
  UCHAR ScsiStatus;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
  UCHAR QueueTag;
  UCHAR QueueAction;
  UCHAR CdbLength;
  UCHAR SenseInfoBufferLength;
  ULONG SrbFlags;
  ULONG DataTransferLength;
  ULONG TimeOutValue;
  // From here the fields are pointers. On a 32-bit build each takes 4 bytes, at 24, 28, 32, 36 and
  // 40, which puts QueueSortKey at 44. On a 64-bit host these offsets differ.
  PVOID DataBuffer;
  PVOID SenseInfoBuffer;
  SCSI_REQUEST_BLOCK* NextSrb;
  PVOID OriginalRequest;
  PVOID SrbExtension;
  ULONG QueueSortKey;
  // Cdb holds up to 16 bytes, and CdbLength says how many are in use. 48 + 16 gives the 64-byte
  // record.
  UCHAR Cdb[16];
};
using PSCSI_REQUEST_BLOCK = SCSI_REQUEST_BLOCK*;

// The first fourteen fields are each 4 bytes wide, so MaximumTransferLength is at 24,
// AlignmentMask at 48 and AccessRanges at 56 on every build.
struct PORT_CONFIGURATION_INFORMATION {
  ULONG Length;
  ULONG SystemIoBusNumber;
  INTERFACE_TYPE AdapterInterfaceType;
  ULONG BusInterruptLevel;
  ULONG BusInterruptVector;
  KINTERRUPT_MODE InterruptMode;
  ULONG MaximumTransferLength;
  ULONG NumberOfPhysicalBreaks;
  ULONG DmaChannel;
  ULONG DmaPort;
  DMA_WIDTH DmaWidth;
  DMA_SPEED DmaSpeed;
  ULONG AlignmentMask;
  ULONG NumberOfAccessRanges;
  // This points to an array of unstated bound, and NumberOfAccessRanges gives how many elements
  // are valid.
  ACCESS_RANGE (*AccessRanges)[];
  PVOID Reserved;
  // After the 4-byte Reserved pointer of a 32-bit build, the byte fields start at 64.
  // InitiatorBusId takes 65 to 72, and the flags run from ScatterGather at 73 to
  // BufferAccessScsiPortControlled at 88.
  UCHAR NumberOfBuses;
  CCHAR InitiatorBusId[8];
  BOOLEAN ScatterGather;
  BOOLEAN Master;
  BOOLEAN CachesData;
  BOOLEAN AdapterScansDown;
  BOOLEAN AtdiskPrimaryClaimed;
  BOOLEAN AtdiskSecondaryClaimed;
  BOOLEAN Dma32BitAddresses;
  BOOLEAN DemandMode;
  BOOLEAN MapBuffers;
  BOOLEAN NeedPhysicalAddresses;
  BOOLEAN TaggedQueuing;
  BOOLEAN AutoRequestSense;
  BOOLEAN MultipleRequestPerLu;
  BOOLEAN ReceiveEvent;
  BOOLEAN RealModeInitialized;
  BOOLEAN BufferAccessScsiPortControlled;
  // MaximumNumberOfTargets at 89 and the two reserved bytes pad out to 92, where SlotNumber
  // starts. The seven 4-byte fields from SlotNumber on end the record at 124.
  UCHAR MaximumNumberOfTargets;
  UCHAR ReservedUchars[2];
  ULONG SlotNumber;
  ULONG BusInterruptLevel2;
  ULONG BusInterruptVector2;
  KINTERRUPT_MODE InterruptMode2;
  ULONG DmaChannel2;
  ULONG DmaPort2;
  DMA_WIDTH DmaWidth2;
  DMA_SPEED DmaSpeed2;
};
using PPORT_CONFIGURATION_INFORMATION = PORT_CONFIGURATION_INFORMATION*;

using PHW_INITIALIZE = BOOLEAN (*)(PVOID DeviceExtension);
using PHW_STARTIO = BOOLEAN (*)(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb);
using PHW_INTERRUPT = BOOLEAN (*)(PVOID DeviceExtension);
using PHW_TIMER = void (*)(PVOID DeviceExtension);
using PHW_DMA_STARTED = void (*)(PVOID DeviceExtension);
using PHW_FIND_ADAPTER = ULONG (*)(PVOID DeviceExtension, PVOID HwContext, PVOID BusInformation,
                                   PCHAR ArgumentString, PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                                   BOOLEAN* Again);
using PHW_RESET_BUS = BOOLEAN (*)(PVOID DeviceExtension, ULONG PathId);
using PHW_ADAPTER_STATE = BOOLEAN (*)(PVOID DeviceExtension, PVOID Context, BOOLEAN SaveState);

// The record handed to ScsiPortInitialize, naming the miniport's callbacks and the sizes of its
// per-adapter, per-unit and per-request areas.
struct HW_INITIALIZATION_DATA {
  // This must hold the record's size, which on a 32-bit build is kHwInitializationDataSize32.
  ULONG HwInitializationDataSize;
  INTERFACE_TYPE AdapterInterfaceType;
  PHW_INITIALIZE HwInitialize;
  PHW_STARTIO HwStartIo;
  PHW_INTERRUPT HwInterrupt;
  PHW_FIND_ADAPTER HwFindAdapter;
  PHW_RESET_BUS HwResetBus;
  PHW_DMA_STARTED HwDmaStarted;
  PHW_ADAPTER_STATE HwAdapterState;
  // On a 32-bit build the seven callback pointers run from 8 to 36, where DeviceExtensionSize
  // starts.
  ULONG DeviceExtensionSize;
  ULONG SpecificLuExtensionSize;
  ULONG SrbExtensionSize;
  ULONG NumberOfAccessRanges;
  PVOID Reserved;
  // The six one-byte flags at 56 to 61 bring VendorIdLength to 62, and VendorId follows at 64.
  // ReservedUshort and DeviceIdLength at 68 and 70 leave DeviceId at 72, which ends the record at
  // 76.
  BOOLEAN MapBuffers;
  BOOLEAN NeedPhysicalAddresses;
  BOOLEAN TaggedQueuing;
  BOOLEAN AutoRequestSense;
  BOOLEAN MultipleRequestPerLu;
  BOOLEAN ReceiveEvent;
  USHORT VendorIdLength;
  PVOID VendorId;
  USHORT ReservedUshort;
  USHORT DeviceIdLength;
  PVOID DeviceId;
};
using PHW_INITIALIZATION_DATA = HW_INITIALIZATION_DATA*;

// The size the 32-bit port layer expects in HwInitializationDataSize.
constexpr ULONG kHwInitializationDataSize32 = 76;

// Layout checks. The pointer-free head of each record is the same on every
// build; the whole layout is checked where pointers are 32 bits wide.
static_assert(sizeof(SCSI_PHYSICAL_ADDRESS) == 8);
// Every offset checked here comes before the first pointer, so it holds on 32-bit and 64-bit
// builds alike.
static_assert(offsetof(SCSI_REQUEST_BLOCK, Function) == 2);
static_assert(offsetof(SCSI_REQUEST_BLOCK, SrbStatus) == 3);
static_assert(offsetof(SCSI_REQUEST_BLOCK, ScsiStatus) == 4);
static_assert(offsetof(SCSI_REQUEST_BLOCK, PathId) == 5);
static_assert(offsetof(SCSI_REQUEST_BLOCK, TargetId) == 6);
static_assert(offsetof(SCSI_REQUEST_BLOCK, Lun) == 7);
static_assert(offsetof(SCSI_REQUEST_BLOCK, CdbLength) == 10);
static_assert(offsetof(SCSI_REQUEST_BLOCK, SrbFlags) == 12);
static_assert(offsetof(SCSI_REQUEST_BLOCK, DataTransferLength) == 16);
static_assert(offsetof(SCSI_REQUEST_BLOCK, TimeOutValue) == 20);
static_assert(offsetof(HW_INITIALIZATION_DATA, AdapterInterfaceType) == 4);
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, MaximumTransferLength) == 24);
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, AlignmentMask) == 48);
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, AccessRanges) == 56);

#if UINTPTR_MAX == 0xFFFFFFFFu
// These hold only where pointers are 4 bytes; each pointer field before an offset would add 4 more
// bytes on a 64-bit build.
static_assert(offsetof(SCSI_REQUEST_BLOCK, DataBuffer) == 24);
static_assert(offsetof(SCSI_REQUEST_BLOCK, SenseInfoBuffer) == 28);
static_assert(offsetof(SCSI_REQUEST_BLOCK, QueueSortKey) == 44);
static_assert(offsetof(SCSI_REQUEST_BLOCK, Cdb) == 48);
static_assert(sizeof(SCSI_REQUEST_BLOCK) == 64);

static_assert(offsetof(HW_INITIALIZATION_DATA, HwInitialize) == 8);
static_assert(offsetof(HW_INITIALIZATION_DATA, HwFindAdapter) == 20);
static_assert(offsetof(HW_INITIALIZATION_DATA, HwResetBus) == 24);
static_assert(offsetof(HW_INITIALIZATION_DATA, DeviceExtensionSize) == 36);
static_assert(offsetof(HW_INITIALIZATION_DATA, NumberOfAccessRanges) == 48);
static_assert(offsetof(HW_INITIALIZATION_DATA, MapBuffers) == 56);
static_assert(offsetof(HW_INITIALIZATION_DATA, ReceiveEvent) == 61);
static_assert(offsetof(HW_INITIALIZATION_DATA, VendorIdLength) == 62);
static_assert(offsetof(HW_INITIALIZATION_DATA, DeviceId) == 72);
// This ties the constant meant for HwInitializationDataSize to the record's real size, so the two
// cannot drift apart.
static_assert(sizeof(HW_INITIALIZATION_DATA) == kHwInitializationDataSize32);

static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, NumberOfBuses) == 64);
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, InitiatorBusId) == 65);
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, ScatterGather) == 73);
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, MapBuffers) == 81);
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, BufferAccessScsiPortControlled) == 88);
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, MaximumNumberOfTargets) == 89);
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, SlotNumber) == 92);
static_assert(sizeof(PORT_CONFIGURATION_INFORMATION) == 124);
#endif

// ---------------------------------------------------------------------------
// Calls the port layer offers the miniport
// ---------------------------------------------------------------------------

extern "C" {
// The miniport's entry point calls this with the two arguments it received and the filled
// HW_INITIALIZATION_DATA; HwContext is passed on to HwFindAdapter.
ULONG ScsiPortInitialize(PVOID Argument1, PVOID Argument2, PHW_INITIALIZATION_DATA HwInitializationData,
                         PVOID HwContext);
// RequestComplete: (Srb); NextRequest: (); RequestTimerCall: (PHW_TIMER routine, ULONG microseconds).
void ScsiPortNotification(SCSI_NOTIFICATION_TYPE NotificationType, PVOID HwDeviceExtension, ...);
void ScsiPortCompleteRequest(PVOID HwDeviceExtension, UCHAR PathId, UCHAR TargetId, UCHAR Lun,
                             UCHAR SrbStatus);
// Busy-waits for Delay microseconds.
void ScsiPortStallExecution(ULONG Delay);
// Translates VirtualAddress within the request's buffer to a physical address, and sets *Length to
// how many bytes are contiguous from there.
SCSI_PHYSICAL_ADDRESS ScsiPortGetPhysicalAddress(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb,
                                                 PVOID VirtualAddress, ULONG* Length);
}
