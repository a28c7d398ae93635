// Restarting Windows so that the driver reads its new settings.
#pragma once

namespace ks::ksconfig {

// On Windows 95: ExitWindowsEx with EWX_REBOOT. The x86-64 build exists only
// for the Wine bench, where a restart would end the whole test run: there the
// request is recorded in the registry (HKEY_CURRENT_USER\Software\Kestral
// Bench, value "RestartRequest", the flags it would pass) for the test to see.
void restart_windows();

}  // namespace ks::ksconfig
