#include "tools/common/driver_access.h"

#include <windows.h>

namespace ks::tools {
namespace {

// Seconds since midnight: the time of day in whole seconds, as the waits count it.
struct Win32Aspi {
  void send(void* srb) { SendASPI32Command(srb); }
  unsigned long seconds() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return now.wHour * 3600ul + now.wMinute * 60ul + now.wSecond;
  }
  // Lets the ASPI layer's thread run between reads of the status.
  void pause() { Sleep(0); }
};

struct Win32Registry {
  HKEY root() { return HKEY_LOCAL_MACHINE; }
  HKEY open(HKEY parent, const char* name) {
    HKEY key = nullptr;
    return RegOpenKeyExA(parent, name, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS ? key : nullptr;
  }
  bool subkey(HKEY key, unsigned index, char* name, unsigned size) {
    DWORD length = size;
    return RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  }
  // A value that does not fit with its NUL is not read at all.
  bool text(HKEY key, const char* name, char* out, unsigned size) {
    DWORD type = 0;
    DWORD length = size;
    const bool read = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &length) == ERROR_SUCCESS &&
                      type == REG_SZ;
    if (read && length > 0 && out[length - 1] == '\0') return true;
    if (read && length < size) {  // stored without its NUL
      out[length] = '\0';
      return true;
    }
    if (size != 0) out[0] = '\0';
    return false;
  }
  // REG_SZ data with its terminating NUL counted.
  bool set_text(HKEY key, const char* name, const char* text, unsigned length) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), length + 1) == ERROR_SUCCESS;
  }
  void close(HKEY key) { RegCloseKey(key); }
};

QueryBlocks blocks;
NodeSearch search;

}  // namespace

bool query_driver_identity(Asker asker, std::uint8_t* identity, std::uint8_t* driver_host_adapter) {
  Win32Aspi aspi;
  return query_driver_identity(aspi, blocks, asker, identity, driver_host_adapter);
}

bool measure_transfer_rate(std::uint8_t driver_host_adapter, std::uint32_t* words) {
  Win32Aspi aspi;
  return measure_transfer_rate(aspi, blocks, driver_host_adapter, words);
}

bool find_device_node(NodeTest test, char* settings) {
  Win32Registry registry;
  return find_device_node(registry, test, search, settings);
}

bool write_adapter_settings(const char* text, unsigned length) {
  Win32Registry registry;
  return write_adapter_settings(registry, search, text, length);
}

}  // namespace ks::tools
