// The names by which the system knows the package's adapter: the hardware ID
// the printer-port enumerator reports and the setup information file
// installs, and the description of the device node and class entry.
#pragma once

namespace ks::package {

inline constexpr char kHardwareId[] = "LPTENUM\\KESTRALPARALLEL_IDED6F8";
inline constexpr char kDeviceDescription[] = "KESTRAL VX-Link Parallel";
inline constexpr char kManufacturer[] = "Kestral Peripherals";
inline constexpr char kMiniportFile[] = "ksparide.mpd";

}  // namespace ks::package
