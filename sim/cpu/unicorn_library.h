// The x86 emulator library, loaded on first use rather than linked: it is
// large (tens of MB of code to map and relocate), and only the binary driver
// backend needs it, so every other kssim call starts without paying for it.
#pragma once

#include <unicorn/unicorn.h>

namespace sim {

// The library's entry points that the binary backend calls.
struct UnicornLibrary {
  decltype(&::uc_open) open;
  decltype(&::uc_close) close;
  decltype(&::uc_ctl) ctl;
  decltype(&::uc_emu_start) emu_start;
  decltype(&::uc_emu_stop) emu_stop;
  decltype(&::uc_hook_add) hook_add;
  decltype(&::uc_mem_map_ptr) mem_map_ptr;
  decltype(&::uc_mem_unmap) mem_unmap;
  decltype(&::uc_mem_read) mem_read;
  decltype(&::uc_mem_write) mem_write;
  decltype(&::uc_reg_read) reg_read;
  decltype(&::uc_reg_write) reg_write;
  decltype(&::uc_strerror) strerror;
};

// Loads the library once (later calls return the same table); throws
// CpuFault naming the loader's reason when it or one of its entry points is
// missing.
const UnicornLibrary& unicorn_library();

}  // namespace sim
