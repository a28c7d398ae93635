/*
 * Lays the package onto a Wine prefix the way the Windows 95 device installer would, and reads
 * back from the prefix's registry files what the bench needs at start. install_package copies the
 * files, then edits system.reg and user.reg through a RegistryFile load, change and save,
 * rewriting the prefix's registry files directly. loaded_device_node, startup_folder and
 * run_entries only read. Windows paths are mapped to host paths under drive_c by host_path.
 */
#include "sim/aspi/windows_install.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace sim::aspi {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSystemFolder = "C:\\windows\\system32";
constexpr const char* kStartupWithin = "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp";
constexpr const char* kClassInstance = "0000";

// Used for the case-insensitive comparison of PortDriver with kMiniportFile, which is already
// lower case.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Strips spaces and tabs at both ends; a blank text gives an empty string, which run_entries then
// drops.
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Creates the folder first and replaces any existing file of that name.
void copy_into(const fs::path& file, const fs::path& folder, const std::string& name) {
  fs::create_directories(folder);
  fs::copy_file(file, folder / name, fs::copy_options::overwrite_existing);
}

// The prefix's user: the one folder under drive_c/users that is not Public.
std::string user_name(const fs::path& prefix) {
  // Takes whichever qualifying folder the directory iteration meets first; the iterator itself
  // throws if drive_c/users is missing.
  for (const auto& entry : fs::directory_iterator(prefix / "drive_c" / "users")) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && name != "Public") return name;
  }
  throw std::runtime_error("the Wine prefix " + prefix.string() + " has no user folder");
}

// inf\oemN.inf with the first free N, as the device installer names the INFs it keeps.
fs::path free_oem_name(const fs::path& inf_folder) {
  // Probes oem0.inf, oem1.inf and so on, so with oem0 and oem1 present the INF becomes oem2.inf;
  // each install therefore keeps a new copy.
  for (unsigned n = 0;; ++n) {
    const fs::path candidate = inf_folder / ("oem" + std::to_string(n) + ".inf");
    if (!fs::exists(candidate)) return candidate;
  }
}

}  // namespace

fs::path machine_registry(const fs::path& prefix) { return prefix / "system.reg"; }
fs::path user_registry(const fs::path& prefix) { return prefix / "user.reg"; }

void install_package(const fs::path& prefix, const PackageFiles& files) {
  // Dereferenced without a check because kSystemFolder is on drive C:, the only drive host_path
  // maps.
  const fs::path system = *host_path(prefix, kSystemFolder);
  for (const fs::path& program : files.programs) copy_into(program, system, program.filename().string());
  copy_into(files.miniport, system / "iosubsys", kMiniportFile);
  copy_into(files.aspi_dll, system, "wnaspi32.dll");
  const fs::path inf_folder = prefix / "drive_c" / "windows" / "inf";
  fs::create_directories(inf_folder);
  const fs::path oem = free_oem_name(inf_folder);
  fs::copy_file(files.inf, oem);

  // The machine registry is loaded, changed and saved before the user registry is touched, so a
  // failure in the user part leaves the machine part already written.
  RegistryFile machine = RegistryFile::load(machine_registry(prefix));
  const std::string class_entry = std::string(kAdapterClass) + "\\" + kClassInstance;
  machine.set_string(class_entry, "DriverDesc", kDeviceDescription);
  machine.set_string(class_entry, "DevLoader", "*IOS");
  machine.set_string(class_entry, "PortDriver", kMiniportFile);
  // InfPath holds only the file name of the oemN.inf chosen above.
  machine.set_string(class_entry, "InfPath", oem.filename().string());
  machine.set_string(class_entry, "ProviderName", kManufacturer);
  // The enumerated adapter. Its hardware ID is left out: Wine lists subkeys
  // sorted (LPTENUM before Root) where Windows 95 lists them as they were
  // made (Root first), so with it the programs' search for the device node
  // would meet this key first on the bench, which on Windows 95 it does not.
  const std::string enumerated = std::string(kEnumeratedAdapter) + "\\0000";
  machine.set_string(enumerated, "DeviceDesc", kDeviceDescription);
  machine.set_string(enumerated, "Class", "SCSIAdapter");
  machine.set_string(enumerated, "Mfg", kManufacturer);
  // Points the enumerated key at the class entry made above, SCSIAdapter\0000.
  machine.set_string(enumerated, "Driver", std::string("SCSIAdapter\\") + kClassInstance);
  machine.save(machine_registry(prefix));

  RegistryFile user = RegistryFile::load(user_registry(prefix));
  const std::string run = user.string_value(kProfileWindowsKey, "run").value_or("");
  // kssetup.exe is appended after any existing entries with a ; separator, or becomes the whole
  // value when run is empty or absent; installing twice appends it again.
  user.set_string(kProfileWindowsKey, "run", run.empty() ? "kssetup.exe" : run + ";kssetup.exe");
  const std::string startup = "C:\\users\\" + user_name(prefix) + "\\" + kStartupWithin;
  user.set_string(kShellFolders, "Startup", startup);
  user.save(user_registry(prefix));
  // The Startup folder is both named in the registry and made on the host, so files can be placed
  // in it.
  fs::create_directories(*host_path(prefix, startup));
}

std::optional<DeviceNode> loaded_device_node(const RegistryFile& machine) {
  // Instances are visited in the order subkeys returns them, which is the order their keys appear
  // in system.reg, and the first that passes all three checks wins.
  for (const std::string& instance : machine.subkeys(kNodeRoot)) {
    const std::string key = std::string(kNodeRoot) + "\\" + instance;
    // A missing HardwareID gives nullopt, which compares unequal and skips the instance; this
    // comparison is case-sensitive, unlike the registry's name lookups.
    if (machine.string_value(key, "HardwareID") != kHardwareId) continue;
    const std::optional<std::string> driver = machine.string_value(key, "Driver");
    if (!driver || driver->empty()) continue;
    const std::optional<std::string> port_driver =
        machine.string_value(std::string(kClassRoot) + "\\" + *driver, "PortDriver");
    // PortDriver is compared lower-cased, so KSPARIDE.MPD matches too.
    if (!port_driver || lower(*port_driver) != kMiniportFile) continue;
    return DeviceNode{key, machine.string_value(key, "AdapterSettings")};
  }
  return std::nullopt;
}

std::optional<fs::path> startup_folder(const fs::path& prefix) {
  const RegistryFile user = RegistryFile::load(user_registry(prefix));
  const std::optional<std::string> folder = user.string_value(kShellFolders, "Startup");
  // An absent value gives nullopt, and so does a folder not on drive C:, through host_path.
  if (!folder) return std::nullopt;
  return host_path(prefix, *folder);
}

std::vector<std::string> run_entries(const fs::path& prefix) {
  const RegistryFile user = RegistryFile::load(user_registry(prefix));
  const std::string run = user.string_value(kProfileWindowsKey, "run").value_or("");
  std::vector<std::string> entries;
  std::size_t start = 0;
  // start moves one past each ; so the last segment is still read. For example, "a; ;b" gives "a",
  // then " " (trimmed away), then "b", and an empty value gives no entries.
  while (start <= run.size()) {
    const std::size_t end = std::min(run.find(';', start), run.size());
    const std::string entry = trim(run.substr(start, end - start));
    if (!entry.empty()) entries.push_back(entry);
    start = end + 1;
  }
  return entries;
}

}  // namespace sim::aspi
