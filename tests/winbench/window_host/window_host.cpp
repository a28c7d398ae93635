// window_host: keeps top-level windows with given titles open while a program
// runs, for the bench tests of programs that close other programs' windows
// or show a message box. Prints one line per fact on standard output:
//
//   window_host.exe [--title TITLE]... [--answer CAPTION] -- PROGRAM [ARGUMENTS]
//
//   closed TITLE                a window of ours got WM_CLOSE (it then goes)
//   box caption=C text=T        a window captioned CAPTION appeared; its
//                               static texts were T; it was answered with OK
//   exit CODE                   the program ended with CODE
//   error: ...                  and status 1: the program could not start,
//                               or did not end in time (it is then ended)
//
// Texts are printed with bytes below 20h, from 7Fh and the backslash as \xNN.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/winbench/escaped_text.h"

namespace {

constexpr DWORD kTimeoutMilliseconds = 30000;
constexpr DWORD kPollMilliseconds = 20;
constexpr char kWindowClass[] = "KsBenchTitleWindow";

std::string escaped(const std::string& text) { return ks::bench::escaped_text(text); }

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string window_text(HWND window) {
  char text[1024];
  const int length = GetWindowTextA(window, text, sizeof text);
  return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

LRESULT CALLBACK title_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    say("closed " + escaped(window_text(window)));
    DestroyWindow(window);
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

void open_title_window(const std::string& title) {
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = title_window_procedure;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = kWindowClass;
  RegisterClassA(&window_class);  // fails harmlessly after the first window
  CreateWindowExA(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                  window_class.hInstance, nullptr);
}

BOOL CALLBACK collect_static_text(HWND child, LPARAM texts) {
  char class_name[32];
  GetClassNameA(child, class_name, sizeof class_name);
  const std::string text = window_text(child);
  if (lstrcmpiA(class_name, "Static") == 0 && !text.empty()) {
    auto& all = *reinterpret_cast<std::string*>(texts);
    if (!all.empty()) all += ' ';
    all += text;
  }
  return TRUE;
}

// The message box of the program, answered as a user pressing OK would.
bool answer_box(const std::string& caption, DWORD process_id) {
  for (HWND window = GetTopWindow(nullptr); window != nullptr; window = GetWindow(window, GW_HWNDNEXT)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != process_id || !IsWindowVisible(window) || window_text(window) != caption) continue;
    std::string texts;
    EnumChildWindows(window, collect_static_text, reinterpret_cast<LPARAM>(&texts));
    say("box caption=" + escaped(caption) + " text=" + escaped(texts));
    PostMessageA(window, WM_COMMAND, IDOK, 0);
    return true;
  }
  return false;
}

void pump_messages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

int fail(const std::string& message) {
  say("error: " + message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> titles;
  std::string answer;
  int program = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--title" && i + 1 < argc) {
      titles.push_back(argv[++i]);
    } else if (argument == "--answer" && i + 1 < argc) {
      answer = argv[++i];
    } else if (argument == "--") {
      program = i + 1;
      break;
    } else {
      return fail("unknown argument " + argument);
    }
  }
  if (program == 0 || program >= argc) return fail("no program after --");
  std::string command_line;
  for (int i = program; i < argc; ++i) {
    if (!command_line.empty()) command_line += ' ';
    command_line += std::string("\"") + argv[i] + "\"";
  }

  for (const std::string& title : titles) open_title_window(title);
  pump_messages();

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return fail("cannot start " + command_line);
  }
  const DWORD start = GetTickCount();
  bool answered = answer.empty();
  for (;;) {
    const DWORD waited = MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, kPollMilliseconds, QS_ALLINPUT);
    pump_messages();
    if (waited == WAIT_OBJECT_0) break;
    if (!answered) answered = answer_box(answer, process.dwProcessId);
    if (GetTickCount() - start > kTimeoutMilliseconds) {
      TerminateProcess(process.hProcess, 1);
      return fail("the program did not end in time");
    }
  }
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  say("exit " + std::to_string(exit_code));
  return 0;
}
