// The package on a Wine prefix, as the Windows 95 device installer leaves it
// after it processed KESTRAL.INF (files, class entry, the enumerated adapter,
// the start-up entry for kssetup), and what the port layer finds there at
// system start: the device node it loads the driver for, with its settings.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/aspi/wine_registry.h"

namespace sim::aspi {

// Registry names (HKEY_LOCAL_MACHINE unless said otherwise).
constexpr const char* kHardwareId = "LPTENUM\\KESTRALPARALLEL_IDED6F8";
constexpr const char* kDeviceDescription = "KESTRAL VX-Link Parallel";
constexpr const char* kManufacturer = "Kestral Peripherals";
constexpr const char* kNodeRoot = "Enum\\Root\\SCSIAdapter";
constexpr const char* kEnumeratedAdapter = "Enum\\LPTENUM\\KESTRALPARALLEL_IDED6F8";
constexpr const char* kClassRoot = "System\\CurrentControlSet\\Services\\Class";
constexpr const char* kAdapterClass = "System\\CurrentControlSet\\Services\\Class\\SCSIAdapter";
constexpr const char* kMiniportFile = "ksparide.mpd";
// HKEY_CURRENT_USER: the [windows] section of WIN.INI as Wine maps it, and the shell folders.
constexpr const char* kProfileWindowsKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
constexpr const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// The prefix's registry files.
std::filesystem::path machine_registry(const std::filesystem::path& prefix);  // system.reg
std::filesystem::path user_registry(const std::filesystem::path& prefix);     // user.reg

struct PackageFiles {
  std::filesystem::path miniport;               // ksparide.mpd
  std::vector<std::filesystem::path> programs;  // the four programs
  std::filesystem::path inf;                    // KESTRAL.INF
  std::filesystem::path aspi_dll;               // the bench's WNASPI32.DLL (the system's ASPI layer)
};

// Copies the files where the INF puts them (programs in the system folder,
// the miniport in SYSTEM\IOSUBSYS, the INF as inf\oemN.inf), WNASPI32.DLL into
// the system folder, makes the class entry and the enumerated adapter, adds
// kssetup to the start-up list and names the Startup folder. The prefix's
// wineserver must not run. Throws std::runtime_error.
void install_package(const std::filesystem::path& prefix, const PackageFiles& files);

struct DeviceNode {
  std::string key;                      // Enum\Root\SCSIAdapter\NNNN
  std::optional<std::string> settings;  // its AdapterSettings; nullopt when absent
};

// The node the port layer loads ksparide for: the first root-enumerated SCSI
// adapter with the package's hardware ID whose "Driver" names a class entry
// with PortDriver ksparide.mpd. nullopt: the driver is not loaded.
std::optional<DeviceNode> loaded_device_node(const RegistryFile& machine);

// The user's Startup folder on the host (from the shell folders), if named.
std::optional<std::filesystem::path> startup_folder(const std::filesystem::path& prefix);

// The [windows] "run" entries, in order (split at ";", blanks trimmed).
std::vector<std::string> run_entries(const std::filesystem::path& prefix);

}  // namespace sim::aspi
