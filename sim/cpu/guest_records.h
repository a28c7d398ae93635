// The port layer's records as a 32-bit miniport sees them: pointers are
// 32-bit guest addresses. These are the layouts the emulated CPU's driver
// reads and writes; the port layer stand-in keeps its own host records, and
// the CPU piece copies between the two around every call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::guest {

#pragma pack(push, 1)
// A SCSI request block in the guest's 32-bit layout: every pointer field is a 32-bit guest
// address, and the packing leaves no padding, so DataBuffer sits at 24 and the 16-byte Cdb at 48,
// filling 64 bytes.
struct Srb {
  std::uint16_t Length;
  std::uint8_t Function;
  std::uint8_t SrbStatus;
  std::uint8_t ScsiStatus;
  std::uint8_t PathId;
  std::uint8_t TargetId;
  std::uint8_t Lun;
  std::uint8_t QueueTag;
  std::uint8_t QueueAction;
  std::uint8_t CdbLength;
  std::uint8_t SenseInfoBufferLength;
  std::uint32_t SrbFlags;
  std::uint32_t DataTransferLength;
  std::uint32_t TimeOutValue;
  std::uint32_t DataBuffer;
  std::uint32_t SenseInfoBuffer;
  std::uint32_t NextSrb;
  std::uint32_t OriginalRequest;
  std::uint32_t SrbExtension;
  std::uint32_t QueueSortKey;
  std::uint8_t Cdb[16];
};

// The configuration record in guest layout; sixteen 32-bit fields up to Reserved put AccessRanges
// at 56 and NumberOfBuses at 64.
struct PortConfig {
  std::uint32_t Length;
  std::uint32_t SystemIoBusNumber;
  std::int32_t AdapterInterfaceType;
  std::uint32_t BusInterruptLevel;
  std::uint32_t BusInterruptVector;
  std::int32_t InterruptMode;
  std::uint32_t MaximumTransferLength;
  std::uint32_t NumberOfPhysicalBreaks;
  std::uint32_t DmaChannel;
  std::uint32_t DmaPort;
  std::int32_t DmaWidth;
  std::int32_t DmaSpeed;
  std::uint32_t AlignmentMask;
  std::uint32_t NumberOfAccessRanges;
  std::uint32_t AccessRanges;
  std::uint32_t Reserved;
  std::uint8_t NumberOfBuses;
  char InitiatorBusId[8];
  std::uint8_t flags[16];  // ScatterGather .. BufferAccessScsiPortControlled, in the host record's order
  std::uint8_t MaximumNumberOfTargets;
  std::uint8_t ReservedUchars[2];
  std::uint32_t SlotNumber;
  std::uint32_t BusInterruptLevel2;
  std::uint32_t BusInterruptVector2;
  std::int32_t InterruptMode2;
  std::uint32_t DmaChannel2;
  std::uint32_t DmaPort2;
  std::int32_t DmaWidth2;
  std::int32_t DmaSpeed2;
};

// The initialization record a guest DriverEntry passes; its Hw routine fields are 32-bit guest
// addresses of the image's code.
struct InitializationData {
  std::uint32_t HwInitializationDataSize;
  std::int32_t AdapterInterfaceType;
  std::uint32_t HwInitialize;
  std::uint32_t HwStartIo;
  std::uint32_t HwInterrupt;
  std::uint32_t HwFindAdapter;
  std::uint32_t HwResetBus;
  std::uint32_t HwDmaStarted;
  std::uint32_t HwAdapterState;
  std::uint32_t DeviceExtensionSize;
  std::uint32_t SpecificLuExtensionSize;
  std::uint32_t SrbExtensionSize;
  std::uint32_t NumberOfAccessRanges;
  std::uint32_t Reserved;
  std::uint8_t MapBuffers;
  std::uint8_t NeedPhysicalAddresses;
  std::uint8_t TaggedQueuing;
  std::uint8_t AutoRequestSense;
  std::uint8_t MultipleRequestPerLu;
  std::uint8_t ReceiveEvent;
  std::uint16_t VendorIdLength;
  std::uint32_t VendorId;
  std::uint16_t ReservedUshort;
  std::uint16_t DeviceIdLength;
  std::uint32_t DeviceId;
};
#pragma pack(pop)

// These sizes and offsets pin each layout: a field change that moves an offset stops the build
// instead of corrupting the copies between guest memory and the host records.
static_assert(sizeof(Srb) == 64);
static_assert(sizeof(PortConfig) == 124);
static_assert(sizeof(InitializationData) == 76);
static_assert(offsetof(Srb, DataBuffer) == 24 && offsetof(Srb, Cdb) == 48);
static_assert(offsetof(PortConfig, AccessRanges) == 56 && offsetof(PortConfig, NumberOfBuses) == 64);
static_assert(offsetof(PortConfig, flags) == 73 && offsetof(PortConfig, MaximumNumberOfTargets) == 89);
static_assert(offsetof(PortConfig, SlotNumber) == 92);
static_assert(offsetof(InitializationData, HwFindAdapter) == 20 && offsetof(InitializationData, MapBuffers) == 56);
static_assert(offsetof(InitializationData, VendorIdLength) == 62 && offsetof(InitializationData, DeviceId) == 72);

}  // namespace sim::guest
