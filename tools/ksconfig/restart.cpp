/*
 * Asks Windows to reboot, or on 64-bit builds stores the reboot flags as a per-user registry DWORD
 * instead.
 */
#include "tools/ksconfig/restart.h"

#include <windows.h>

namespace ks::ksconfig {

void restart_windows() {
#if defined(_WIN64)
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kestral Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    // If the key cannot be created or opened, the request is dropped without a reboot.
    return;
  }
  const DWORD flags = EWX_REBOOT;
  RegSetValueExA(key, "RestartRequest", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), sizeof flags);
  RegCloseKey(key);
#else
  ExitWindowsEx(EWX_REBOOT, 0);
#endif
}

}  // namespace ks::ksconfig
