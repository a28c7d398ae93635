#include "tools/common/registry_text.h"

#include <windows.h>

namespace ks::setup {

bool read_text_value(HKEY key, const char* name, char* text, DWORD size) {
  if (size == 0) return false;
  DWORD stored = size;
  if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &stored) != ERROR_SUCCESS) {
    text[0] = '\0';
    return false;
  }
  // A value stored without its NUL gets one, when there is room for it.
  if (stored == 0 || text[stored - 1] != '\0') {
    if (stored >= size) {
      text[0] = '\0';
      return false;
    }
    text[stored] = '\0';
  }
  return true;
}

HKEY open_key(HKEY root, const char* path) {
  HKEY key = nullptr;
  return RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS ? key : nullptr;
}

}  // namespace ks::setup
