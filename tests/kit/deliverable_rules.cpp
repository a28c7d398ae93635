/*
 * Checks a parsed PE image against the rules for its deliverable kind and gathers each broken rule
 * as a sentence instead of stopping at the first. The subsystem and its 4.0 version are checked
 * for every kind; a miniport must also keep base relocations and import only the listed port-layer
 * functions, by name, from SCSIPORT.SYS. Programs may import only from the listed system DLLs and
 * no wide-character names, and WNASPI32.DLL only as an aspi_program taking ordinal 2.
 */
#include "tests/kit/deliverable_rules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace ks::test {
namespace {

constexpr std::array<std::string_view, 5> kPortLayerFunctions{
    "ScsiPortInitialize", "ScsiPortNotification", "ScsiPortCompleteRequest", "ScsiPortStallExecution",
    "ScsiPortGetPhysicalAddress"};
constexpr std::array<std::string_view, 6> kSystemDlls{"KERNEL32.DLL", "USER32.DLL",   "GDI32.DLL",
                                                      "ADVAPI32.DLL", "SHELL32.DLL", "COMCTL32.DLL"};
constexpr std::string_view kAspiDll = "WNASPI32.DLL";
constexpr std::uint16_t kSendAspi32CommandOrdinal = 2;
constexpr std::uint16_t kWindows95Version = 4;

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

// Exact, case-sensitive match: DLL names are upper-cased before the lookup, function names are
// compared as they stand.
bool contains(const auto& list, std::string_view name) { return std::find(list.begin(), list.end(), name) != list.end(); }

// Wide-character functions end in an upper-case W after a lower-case letter
// or digit (MessageBoxW, lstrlenW); Windows 95 stubs most of them out.
bool wide_character_name(std::string_view name) {
  // Needs more than two characters and a lower-case letter, digit or 'x' before the final W:
  // "lstrlenW" matches, "SHOW" does not.
  return name.size() > 2 && name.back() == 'W' &&
         (std::islower(static_cast<unsigned char>(name[name.size() - 2])) ||
          std::isdigit(static_cast<unsigned char>(name[name.size() - 2])) || name[name.size() - 2] == 'x');
}

// Builds "DLL!name" or "DLL!#ordinal", such as "WNASPI32.DLL!#2", with the DLL name in its own
// case.
std::string import_name(const sim::PeImage::Import& import) {
  std::string name = import.dll;
  name += '!';
  if (import.by_ordinal) {
    name += '#';
    name += std::to_string(import.ordinal);
  } else {
    name += import.name;
  }
  return name;
}

}  // namespace

std::vector<std::string> breaches_of_rules(const sim::PeImage& image, Deliverable kind) {
  std::vector<std::string> breaches;
  const bool miniport = kind == Deliverable::miniport;
  const std::uint16_t subsystem = miniport ? sim::pe::kSubsystemNative : sim::pe::kSubsystemWindowsGui;
  if (image.subsystem != subsystem) {
    breaches.push_back("subsystem " + std::to_string(image.subsystem) + ", not " + std::to_string(subsystem));
  }
  if (image.subsystem_major != kWindows95Version || image.subsystem_minor != 0) {
    breaches.push_back("subsystem version " + std::to_string(image.subsystem_major) + "." +
                       std::to_string(image.subsystem_minor) + ", not 4.0");
  }
  // Either a set relocations-stripped flag or an empty relocation list alone is a breach.
  if (miniport && ((image.characteristics & sim::pe::kRelocationsStripped) != 0 || image.relocations.empty())) {
    breaches.push_back("no base relocations: the port layer loads a miniport wherever it finds room");
  }
  for (const sim::PeImage::Import& import : image.imports) {
    const std::string dll = upper(import.dll);
    if (miniport) {
      // An import by ordinal fails for a miniport even from SCSIPORT.SYS, since only names can be
      // checked against the list.
      if (dll != "SCSIPORT.SYS" || import.by_ordinal || !contains(kPortLayerFunctions, import.name)) {
        breaches.push_back("imports " + import_name(import) + ": a miniport may import only the port layer's functions");
      }
      // Miniport imports skip the program rules below, so each import gives at most one breach.
      continue;
    }
    if (dll == kAspiDll) {
      const bool send_by_ordinal = import.by_ordinal && import.ordinal == kSendAspi32CommandOrdinal;
      // A plain program importing WNASPI32.DLL breaches even by ordinal 2.
      if (kind != Deliverable::aspi_program || !send_by_ordinal) {
        breaches.push_back("imports " + import_name(import) +
                           ": only the ASPI programs import WNASPI32.DLL, and only SendASPI32Command by ordinal 2");
      }
      continue;
    }
    if (!contains(kSystemDlls, dll)) {
      breaches.push_back("imports " + import_name(import) + " from a DLL stock Windows 95 does not have");
    } else if (!import.by_ordinal && wide_character_name(import.name)) {
      breaches.push_back("imports " + import_name(import) + ", a wide-character function Windows 95 does not have");
    }
  }
  return breaches;
}

}  // namespace ks::test
