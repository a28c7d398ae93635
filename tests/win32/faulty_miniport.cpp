// Miniport images that go wrong on purpose, for the emulated CPU's tests:
// built for i686 like ksparide.mpd, one per FAULT_* definition.
#include "driver/interface/miniport.h"

namespace {

#if defined(FAULT_UNKNOWN_IMPORT)
// Declared only for FAULT_UNKNOWN_IMPORT, so only that image carries this import.
extern "C" __attribute__((dllimport, stdcall)) void KeBugCheck(ULONG code);
#endif

// Each FAULT_* build fails here in its own way; with none defined it reports no adapter.
ULONG find_adapter(PVOID, PVOID, PVOID, PCHAR, PPORT_CONFIGURATION_INFORMATION, BOOLEAN* again) {
  *again = FALSE;
#if defined(FAULT_WILD_POINTER)
  *reinterpret_cast<volatile ULONG*>(0x00345678) = 1;
#elif defined(FAULT_ENDLESS_LOOP)
  // The empty asm volatile keeps the compiler from removing the endless loop.
  for (;;) asm volatile("");
#elif defined(FAULT_DIVIDE)
  // volatile keeps the compiler from folding the division away, so it traps at run time.
  volatile ULONG zero = 0;
  return 10 / zero;
#elif defined(FAULT_UNKNOWN_IMPORT)
  KeBugCheck(0);
#endif
  return SP_RETURN_NOT_FOUND;
}

BOOLEAN initialize(PVOID) { return TRUE; }
BOOLEAN start_io(PVOID, PSCSI_REQUEST_BLOCK) { return TRUE; }
BOOLEAN reset_bus(PVOID, ULONG) { return TRUE; }

}  // namespace

// Registers the four callbacks with ScsiPortInitialize, using the 32-bit structure size.
extern "C" ULONG DriverEntry(PVOID argument1, PVOID argument2) {
  HW_INITIALIZATION_DATA data{};
  data.HwInitializationDataSize = kHwInitializationDataSize32;
  data.AdapterInterfaceType = Isa;
  data.HwInitialize = &initialize;
  data.HwStartIo = &start_io;
  data.HwFindAdapter = &find_adapter;
  data.HwResetBus = &reset_bus;
  return ScsiPortInitialize(argument1, argument2, &data, nullptr);
}
