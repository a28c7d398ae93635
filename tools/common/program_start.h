// The programs' entry point. Stock Windows 95 has no C runtime DLL to offer,
// so the programs link none: the process starts here and ends with
// ExitProcess and the value of program_main.
#pragma once

#include <windows.h>

// Each program defines it: its steps, run once.
int program_main(HINSTANCE instance);

extern "C" void __stdcall ks_program_start() { ExitProcess(static_cast<UINT>(program_main(GetModuleHandleA(nullptr)))); }
