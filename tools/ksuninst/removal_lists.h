// What the uninstaller removes and what it leaves: the Control Panel windows
// it closes first, the package's files (with those of its sibling packages),
// and how it tells its own setup information files from other packages'.
// No Windows call here, so the choices are tested natively.
#pragma once

#include <cstddef>

namespace ksuninst {

// The Control Panel's window title in each language Windows 95 ships in.
// Titles are read cut to kTitleLength characters and must equal one of these.
constexpr std::size_t kTitleLength = 29;
inline constexpr const char* kControlPanelTitles[] = {
    "Systemsteuerung",          "Control Panel",         "Panel de control",
    "Panneau de configuration", "Pannello di controllo", "Configuratiescherm"};
bool is_control_panel_title(const char* title);

// Relative to the system directory, in the order they are deleted.
inline constexpr const char* kSystemFiles[] = {
    "kestral.cpl",  "kestrall.cpl", "kestralf.cpl",          "ksconfig.exe",          "kscfgls.exe",
    "kssetup.exe",  "kssetupl.exe", "ksstatus.exe",          "ksstatls.exe",          "ksformat.exe",
    "iosubsys\\ksparide.mpd", "iosubsys\\ksparls.mpd", "iosubsys\\kspccide.mpd", "iosubsys\\kspccls.mpd"};
static_assert(sizeof kSystemFiles / sizeof kSystemFiles[0] == 14);

// Relative to the user's Startup folder.
inline constexpr const char* kStartupFiles[] = {"ksstatus.exe", "ksstatls.exe"};

// The start-up list entries of the package: kssetup and its LS-120 twin.
inline constexpr char kStartupEntry[] = "kssetup";

// Setup information files, relative to the Windows directory. The system
// names its copy of an installed file "oem<N>.inf" among other packages'
// copies; the "other" folder keeps copies named after the manufacturer.
inline constexpr char kInfFolder[] = "inf";
inline constexpr char kInfCopyPattern[] = "oem*.*";
inline constexpr char kOtherInfFolder[] = "inf\\other";
inline constexpr char kOtherInfPattern[] = "Kest*.*";

// A copy is the package's when it installs the package's adapter with the
// package's miniport: it names both the hardware ID and ksparide.mpd. Another
// vendor's file for the same adapter names another miniport. Only the first
// kInfExamined bytes are looked at; the package's file is a fraction of that.
constexpr std::size_t kInfExamined = 64 * 1024;
bool is_package_inf(const char* content, std::size_t size);

inline constexpr char kMessage[] = "Files deleted!\n";
inline constexpr char kCaption[] = "Kestral File Remove";

}  // namespace ksuninst
