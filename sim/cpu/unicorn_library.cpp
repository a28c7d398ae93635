/*
 * Opens the x86 emulator's shared library by its versioned name and fills the UnicornLibrary table
 * with its entry points, once per process.
 */
#include "sim/cpu/unicorn_library.h"

#include <dlfcn.h>

#include <string>

#include "sim/cpu/binary_driver.h"

namespace sim {
namespace {

// The library's file name with its ABI version, found by the build.
constexpr const char* kLibraryName = KS_UNICORN_SONAME;

std::string loader_reason() {
  const char* reason = dlerror();
  // dlerror returns null when no loader error has been recorded, so a fixed text stands in.
  return reason != nullptr ? reason : "unknown reason";
}

template <typename Function>
void bind(void* library, const char* symbol, Function& slot) {
  void* entry = dlsym(library, symbol);
  if (entry == nullptr) throw CpuFault(std::string("the x86 emulator library lacks ") + symbol + ": " + loader_reason());
  // The untyped address is cast to the slot's own function-pointer type, which is declared from
  // the library's header.
  slot = reinterpret_cast<Function>(entry);
}

UnicornLibrary load() {
  // Never closed: the table stays valid for the life of the process.
  void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw CpuFault("the x86 emulator library could not be loaded: " + loader_reason());
  UnicornLibrary table{};
  bind(library, "uc_open", table.open);
  bind(library, "uc_close", table.close);
  bind(library, "uc_ctl", table.ctl);
  bind(library, "uc_emu_start", table.emu_start);
  bind(library, "uc_emu_stop", table.emu_stop);
  bind(library, "uc_hook_add", table.hook_add);
  bind(library, "uc_mem_map_ptr", table.mem_map_ptr);
  bind(library, "uc_mem_unmap", table.mem_unmap);
  bind(library, "uc_mem_read", table.mem_read);
  bind(library, "uc_mem_write", table.mem_write);
  bind(library, "uc_reg_read", table.reg_read);
  bind(library, "uc_reg_write", table.reg_write);
  bind(library, "uc_strerror", table.strerror);
  return table;
}

}  // namespace

const UnicornLibrary& unicorn_library() {
  // A function-local static is initialized once; if load throws, it stays uninitialized and the
  // next call tries again.
  static const UnicornLibrary table = load();
  return table;
}

}  // namespace sim
