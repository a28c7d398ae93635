// ksuninst: removes the package's files and start-up entries, then says so
// in one message box. The registry, the device node included, is left as it
// is. Nothing it cannot remove is reported: the message is the same always.
#include <span>

#include "tools/common/plain_text.h"
#include "tools/common/program_start.h"
#include "tools/common/startup_entries.h"
#include "tools/ksuninst/removal_lists.h"

namespace ksuninst {
namespace {

// Closing waits for each window to handle WM_CLOSE, so the package's Control
// Panel applets are no longer in use when their files go. The next window is
// taken before the current one closes.
void close_control_panel() {
  HWND window = GetTopWindow(GetDesktopWindow());
  while (window != nullptr) {
    const HWND next = GetWindow(window, GW_HWNDNEXT);
    char title[kTitleLength + 1];
    if (GetWindowTextA(window, title, sizeof title) > 0 && is_control_panel_title(title)) {
      SendMessageA(window, WM_CLOSE, 0, 0);
    }
    window = next;
  }
}

bool file_is_package_inf(const char* name) {
  static char content[kInfExamined];
  const HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD size = 0;
  const BOOL read = ReadFile(file, content, sizeof content, &size, nullptr);
  CloseHandle(file);
  return read && is_package_inf(content, size);
}

// Deletes the files of the current directory that match pattern and, where
// given, pass the test.
void delete_matching(const char* pattern, bool (*belongs_to_package)(const char* name)) {
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    if (belongs_to_package == nullptr || belongs_to_package(found.cFileName)) DeleteFileA(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

void delete_in_windows_folder(const char* windows, const char* folder, const char* pattern,
                              bool (*belongs_to_package)(const char* name)) {
  char path[MAX_PATH];
  if (ks::text::join_path(path, sizeof path, windows, folder) && SetCurrentDirectoryA(path)) {
    delete_matching(pattern, belongs_to_package);
  }
}

void delete_setup_information() {
  char windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryA(windows, sizeof windows);
  if (length == 0 || length >= sizeof windows) return;
  delete_in_windows_folder(windows, kInfFolder, kInfCopyPattern, file_is_package_inf);
  delete_in_windows_folder(windows, kOtherInfFolder, kOtherInfPattern, nullptr);
}

void delete_each(const char* folder, std::span<const char* const> names) {
  for (const char* name : names) {
    char path[MAX_PATH];
    if (ks::text::join_path(path, sizeof path, folder, name)) DeleteFileA(path);
  }
}

void delete_program_files() {
  char system[MAX_PATH];
  const UINT length = GetSystemDirectoryA(system, sizeof system);
  if (length == 0 || length >= sizeof system) return;
  delete_each(system, kSystemFiles);
}

void delete_from_startup_folder() {
  char folder[MAX_PATH];
  if (ks::setup::read_startup_folder(folder, sizeof folder)) {
    delete_each(folder, kStartupFiles);
  }
}

}  // namespace
}  // namespace ksuninst

int program_main(HINSTANCE) {
  ksuninst::close_control_panel();
  ksuninst::delete_setup_information();
  ksuninst::delete_program_files();
  ks::setup::remove_from_startup_list(ksuninst::kStartupEntry);
  ksuninst::delete_from_startup_folder();
  MessageBoxA(nullptr, ksuninst::kMessage, ksuninst::kCaption, MB_OK | MB_ICONINFORMATION);
  return 0;
}
