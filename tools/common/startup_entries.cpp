#include "tools/common/startup_entries.h"

#include <windows.h>

#include "tools/common/registry_text.h"
#include "tools/common/startup_list.h"

namespace ks::setup {
namespace {

constexpr char kProfileSection[] = "windows";
constexpr char kStartupListEntry[] = "run";
constexpr char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char kStartupFolderValue[] = "Startup";

// The usual list fits the first buffer; a longer one is read again into a
// buffer twice the size until it fits (GetProfileStringA answers size - 1
// when it had to cut the text).
constexpr DWORD kFirstListBuffer = 256;
constexpr DWORD kLargestListBuffer = 1 << 20;

}  // namespace

void remove_from_startup_list(const char* program) {
  const HANDLE heap = GetProcessHeap();
  for (DWORD size = kFirstListBuffer; size <= kLargestListBuffer; size *= 2) {
    auto* list = static_cast<char*>(HeapAlloc(heap, 0, size));
    if (list == nullptr) return;
    const DWORD read = GetProfileStringA(kProfileSection, kStartupListEntry, "", list, size);
    if (read + 1 < size) {
      remove_program_entries(list, read, program);
      WriteProfileStringA(kProfileSection, kStartupListEntry, list);
      HeapFree(heap, 0, list);
      return;
    }
    HeapFree(heap, 0, list);
  }
}

bool read_startup_folder(char* folder, DWORD size) {
  const HKEY key = open_key(HKEY_CURRENT_USER, kShellFolders);
  if (key == nullptr) return false;
  const bool read = read_text_value(key, kStartupFolderValue, folder, size);
  RegCloseKey(key);
  return read;
}

}  // namespace ks::setup
