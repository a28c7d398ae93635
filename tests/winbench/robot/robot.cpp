// robot: drives a dialog program under Wine as a user would, for the bench
// tests. It starts the program, then runs its commands in order and prints
// what it sees on standard output, one line per fact:
//
//   robot.exe "run C:\path\program.exe [args]" "window" "dump" "click 1032" ...
//
// Commands:
//   run CMDLINE   start the program (not waiting for it)
//   window        wait for the program's active window (visible, enabled,
//                 top-level) and make it the current one; prints
//                 "window class=... style=... exstyle=... caption=..."
//   dump          print every control of the current window:
//                 "control ID CLASS style=HEX visible=0|1 enabled=0|1 check=N text=..."
//   measure POINTS FACE
//                 print, for every visible control of the current window with
//                 a text, the room the text needs and the room it has, in
//                 pixels with the dialog's font (e.g. "measure 10 Arial"):
//                 "room ID need=N has=M" (the width for one line, the height
//                 for text that wraps)
//   click ID      click control ID of the current window (refused when it is
//                 hidden or disabled, as a user could not click it); returns
//                 once the click was handled or a new window opened
//   syscommand N  send the system-menu command N (hex) to the current window;
//                 returns as click does
//   close         ask the current window to close (WM_CLOSE); returns once
//                 it is gone
//   signal PATH   create the file PATH (to tell a waiting host a step is done);
//                 after "exit" it holds the program's exit code
//   await PATH    wait until the file PATH exists
//   exit          wait for the program to end; prints "exit CODE"
//
// Texts are printed byte for byte in the ANSI code page, with bytes below
// 20h, from 7Fh and the backslash written as \xNN. A command that fails
// prints "error: ..." and ends the robot with status 1; the program is
// ended with it.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/winbench/escaped_text.h"

namespace {

constexpr DWORD kWaitMilliseconds = 15000;
constexpr DWORD kPollMilliseconds = 20;
constexpr DWORD kSettleMilliseconds = 60;

PROCESS_INFORMATION g_program{};
HWND g_window = nullptr;
std::string g_exit_code;  // the program's, once "exit" saw it end

[[noreturn]] void fail(const std::string& message) {
  std::printf("error: %s\n", message.c_str());
  std::fflush(stdout);
  if (g_program.hProcess != nullptr) TerminateProcess(g_program.hProcess, 1);
  std::exit(1);
}

// The window the commands act on; fails when "window" found none or it is gone.
HWND current_window() {
  if (g_window == nullptr || !IsWindow(g_window)) fail("no current window");
  return g_window;
}

std::string escaped(const std::string& text) { return ks::bench::escaped_text(text); }

std::string window_text(HWND window) {
  char text[4096] = {};
  DWORD_PTR copied = 0;
  SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                      kWaitMilliseconds, &copied);
  return std::string(text, copied);
}

std::string class_name(HWND window) {
  char name[256] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

bool program_running() { return WaitForSingleObject(g_program.hProcess, 0) == WAIT_TIMEOUT; }

struct Search {
  HWND found;
};

BOOL CALLBACK find_active(HWND window, LPARAM lparam) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != g_program.dwProcessId || !IsWindowVisible(window) || !IsWindowEnabled(window)) return TRUE;
  reinterpret_cast<Search*>(lparam)->found = window;
  return FALSE;
}

HWND active_window() {
  Search search{nullptr};
  EnumWindows(find_active, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Lets the program finish drawing: its texts are set while it paints.
void settle(HWND window) {
  for (int round = 0; round < 2; ++round) {
    Sleep(kSettleMilliseconds);
    if (!IsWindow(window)) return;
    RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kWaitMilliseconds, &ignored);
  }
}

void run(const std::string& command_line) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  std::vector<char> line(command_line.begin(), command_line.end());
  line.push_back('\0');
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &g_program)) {
    fail("cannot start " + command_line);
  }
  std::printf("started\n");
}

void wait_window() {
  const DWORD start = GetTickCount();
  for (;;) {
    HWND window = active_window();
    if (window != nullptr) {
      settle(window);
      g_window = window;
      break;
    }
    if (!program_running()) fail("the program ended without a window");
    if (GetTickCount() - start > kWaitMilliseconds) fail("no window appeared");
    Sleep(kPollMilliseconds);
  }
  std::printf("window class=%s style=%08lX exstyle=%08lX caption=%s\n", class_name(g_window).c_str(),
              static_cast<unsigned long>(GetWindowLongA(g_window, GWL_STYLE)),
              static_cast<unsigned long>(GetWindowLongA(g_window, GWL_EXSTYLE)),
              escaped(window_text(g_window)).c_str());
}

BOOL CALLBACK dump_control(HWND control, LPARAM) {
  const int id = static_cast<int>(GetWindowLongPtrA(control, GWLP_ID)) & 0xFFFF;
  const std::string kind = class_name(control);
  DWORD_PTR check = 0;
  if (kind == "Button") {
    SendMessageTimeoutA(control, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, kWaitMilliseconds, &check);
  }
  std::printf("control %d %s style=%08lX visible=%d enabled=%d check=%d text=%s\n", id, kind.c_str(),
              static_cast<unsigned long>(GetWindowLongA(control, GWL_STYLE)), IsWindowVisible(control) ? 1 : 0,
              IsWindowEnabled(control) ? 1 : 0, static_cast<int>(check), escaped(window_text(control)).c_str());
  return TRUE;
}

void dump() {
  EnumChildWindows(current_window(), dump_control, 0);
}

// What a control draws besides its text, in pixels: a push button's edges,
// the box or circle of a check box or radio button and its gap to the text, a
// group box's frame corner and gap on either side of its title.
constexpr int kPushButtonEdges = 4;
constexpr int kCheckMark = 17;
constexpr int kGroupTitleIndent = 16;

struct Room {
  int need;
  int has;
};

Room text_room(HWND control, HGDIOBJ font, const std::string& text) {
  const std::string kind = class_name(control);
  const LONG style = GetWindowLongA(control, GWL_STYLE);
  RECT client{};
  GetClientRect(control, &client);
  int width = client.right - client.left;
  bool wraps = false;
  if (kind == "Button") {
    switch (style & BS_TYPEMASK) {
      case BS_GROUPBOX:
        width -= kGroupTitleIndent;
        break;
      case BS_PUSHBUTTON:
      case BS_DEFPUSHBUTTON:
        width -= kPushButtonEdges;
        wraps = (style & BS_MULTILINE) != 0;
        break;
      default:  // check boxes and radio buttons
        width -= kCheckMark;
        wraps = (style & BS_MULTILINE) != 0;
        break;
    }
  } else if (kind == "Static") {
    const LONG type = style & SS_TYPEMASK;
    wraps = type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT;
  } else if (kind == "Edit") {
    const LRESULT margins = SendMessageA(control, EM_GETMARGINS, 0, 0);
    width -= LOWORD(margins) + HIWORD(margins);
    wraps = (style & ES_MULTILINE) != 0;
  }
  HDC dc = GetDC(control);
  const HGDIOBJ previous = SelectObject(dc, font);
  TEXTMETRICA metrics{};
  GetTextMetricsA(dc, &metrics);
  Room room{};
  if (wraps) {
    // A control always has room for one line, even one a pixel lower than
    // the font's line: the descenders of one line fit.
    RECT needed{0, 0, width, 0};
    DrawTextA(dc, text.c_str(), -1, &needed, DT_CALCRECT | DT_WORDBREAK);
    room = {static_cast<int>(needed.bottom),
            std::max(static_cast<int>(client.bottom - client.top), static_cast<int>(metrics.tmHeight))};
  } else {
    SIZE extent{};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    room = {static_cast<int>(extent.cx), width};
  }
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  return room;
}

BOOL CALLBACK measure_control(HWND control, LPARAM font) {
  const std::string text = window_text(control);
  const LONG static_type = GetWindowLongA(control, GWL_STYLE) & SS_TYPEMASK;
  const bool picture = class_name(control) == "Static" && (static_type == SS_ICON || static_type == SS_BITMAP);
  if (!IsWindowVisible(control) || text.empty() || picture) return TRUE;
  const Room room = text_room(control, reinterpret_cast<HGDIOBJ>(font), text);
  std::printf("room %d need=%d has=%d\n", static_cast<int>(GetWindowLongPtrA(control, GWLP_ID)) & 0xFFFF, room.need,
              room.has);
  return TRUE;
}

// "10 Arial": the font a dialog template names, made as the dialog manager
// makes it. (A control's own font cannot be asked for: Wine does not send
// WM_GETFONT to another process.)
void measure(const std::string& font_name) {
  HWND window = current_window();
  const std::size_t space = font_name.find(' ');
  const int points = std::atoi(font_name.c_str());
  if (space == std::string::npos || points <= 0) fail("measure needs a font: POINTS FACE");
  HDC screen = GetDC(nullptr);
  const int height = -MulDiv(points, GetDeviceCaps(screen, LOGPIXELSY), 72);
  ReleaseDC(nullptr, screen);
  HFONT font = CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                           font_name.substr(space + 1).c_str());
  if (font == nullptr) fail("cannot make the font " + font_name);
  EnumChildWindows(window, measure_control, reinterpret_cast<LPARAM>(font));
  DeleteObject(font);
}

struct Sent {
  HWND target;
  UINT message;
  WPARAM wparam;
};

DWORD WINAPI send_message(void* parameter) {
  const Sent* sent = static_cast<Sent*>(parameter);
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(sent->target, sent->message, sent->wparam, 0, SMTO_NORMAL, INFINITE, &ignored);
  return 0;
}

// Sends `message` to `target` and waits until it was handled, a new window
// opened or the program ended: a handler may run a modal window and so not
// return until that closes.
void send_and_wait(HWND target, UINT message, WPARAM wparam, const std::string& what) {
  Sent sent{target, message, wparam};
  HANDLE sender = CreateThread(nullptr, 0, send_message, &sent, 0, nullptr);
  const DWORD start = GetTickCount();
  for (;;) {
    if (WaitForSingleObject(sender, kPollMilliseconds) == WAIT_OBJECT_0) break;
    HWND active = active_window();
    if (active != nullptr && active != g_window) break;
    if (!program_running()) break;
    if (GetTickCount() - start > kWaitMilliseconds) fail(what + " was not handled");
  }
  // The thread may still wait on a modal window: it ends with the program.
  CloseHandle(sender);
  if (IsWindow(g_window)) settle(g_window);
}

void click(int id) {
  HWND control = GetDlgItem(current_window(), id);
  if (control == nullptr) fail("no control " + std::to_string(id));
  if (!IsWindowVisible(control) || !IsWindowEnabled(control)) fail("control " + std::to_string(id) + " cannot be clicked");
  send_and_wait(control, BM_CLICK, 0, "the click");
  std::printf("clicked %d\n", id);
}

void syscommand(unsigned command) {
  send_and_wait(current_window(), WM_SYSCOMMAND, command, "the system command");
  std::printf("syscommand %X\n", command);
}

// Returns once the window is gone (or the program ended).
void close_window() {
  PostMessageA(current_window(), WM_CLOSE, 0, 0);
  const DWORD start = GetTickCount();
  while (IsWindow(g_window) && program_running()) {
    if (GetTickCount() - start > kWaitMilliseconds) fail("the window did not close");
    Sleep(kPollMilliseconds);
  }
  std::printf("closed\n");
}

// The file appears whole: the host may read it the moment it exists.
void signal_file(const std::string& path) {
  const std::string part = path + ".part";
  HANDLE file = CreateFileA(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("cannot create " + part);
  DWORD written = 0;
  const bool complete = WriteFile(file, g_exit_code.data(), static_cast<DWORD>(g_exit_code.size()), &written, nullptr) &&
                        written == g_exit_code.size();
  CloseHandle(file);
  if (!complete || !MoveFileExA(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) fail("cannot write " + path);
  std::printf("signalled\n");
}

void await_file(const std::string& path) {
  const DWORD start = GetTickCount();
  while (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount() - start > kWaitMilliseconds) fail("no " + path + " appeared");
    Sleep(kPollMilliseconds);
  }
  std::printf("awaited\n");
}

void wait_exit() {
  if (WaitForSingleObject(g_program.hProcess, kWaitMilliseconds) != WAIT_OBJECT_0) fail("the program did not end");
  DWORD code = 0;
  GetExitCodeProcess(g_program.hProcess, &code);
  g_exit_code = std::to_string(code);
  std::printf("exit %lu\n", static_cast<unsigned long>(code));
}

void run_command(const std::string& command) {
  const std::size_t space = command.find(' ');
  const std::string verb = command.substr(0, space);
  const std::string argument = space == std::string::npos ? "" : command.substr(space + 1);
  if (verb == "run") {
    run(argument);
  } else if (g_program.hProcess == nullptr) {
    fail("no program was run");
  } else if (verb == "window") {
    wait_window();
  } else if (verb == "dump") {
    dump();
  } else if (verb == "measure") {
    measure(argument);
  } else if (verb == "click") {
    click(std::atoi(argument.c_str()));
  } else if (verb == "syscommand") {
    syscommand(static_cast<unsigned>(std::strtoul(argument.c_str(), nullptr, 16)));
  } else if (verb == "close") {
    close_window();
  } else if (verb == "signal") {
    signal_file(argument);
  } else if (verb == "await") {
    await_file(argument);
  } else if (verb == "exit") {
    wait_exit();
  } else {
    fail("unknown command: " + command);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) run_command(argv[i]);
  if (g_program.hProcess != nullptr && program_running()) {
    TerminateProcess(g_program.hProcess, 1);
    std::printf("terminated\n");
  }
  return 0;
}
