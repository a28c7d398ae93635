// Which windows the uninstaller closes and which setup information files it
// takes for the package's own.
#include "tools/ksuninst/removal_lists.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

TEST(ControlPanel, OnlyExactTitlesAreClosed) {
  for (const char* title : {"Systemsteuerung", "Control Panel", "Panel de control", "Panneau de configuration",
                            "Pannello di controllo", "Configuratiescherm"}) {
    EXPECT_TRUE(ksuninst::is_control_panel_title(title)) << title;
  }
  for (const char* title : {"Control Panel - Printers", "Control Pane", "control panel", "Control Panel ", ""}) {
    EXPECT_FALSE(ksuninst::is_control_panel_title(title)) << title;
  }
}

// The lines of the package's setup information file that make it the
// package's (the bench shows the whole file recognised where it is installed).
const std::string kPackageInf =
    "[Version]\r\nSignature=\"$CHICAGO$\"\r\nClass=SCSIAdapter\r\n[Kestral]\r\n"
    "%DriverDesc%=Ks.Install,LPTENUM\\KESTRALPARALLEL_IDED6F8\r\n[Ks.Miniport]\r\nksparide.mpd\r\n";

bool is_package(const std::string& content) { return ksuninst::is_package_inf(content.data(), content.size()); }

TEST(InfCopies, ThePackagesOwnFileIsRecognised) {
  EXPECT_TRUE(is_package(kPackageInf));
  std::string lower = kPackageInf;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(is_package(lower));  // INF files are read without regard to case
}

TEST(InfCopies, OtherPackagesFilesAreNot) {
  const std::string others[] = {
      // another device altogether
      "[Version]\nSignature=\"$CHICAGO$\"\nClass=Net\n[Mfr]\n%Card%=Install,PCI\\VEN_10EC&DEV_8139\n",
      // another vendor's driver for the same adapter: another miniport
      "[Version]\nClass=SCSIAdapter\n[Mfr]\n%Desc%=Install,LPTENUM\\KESTRALPARALLEL_IDED6F8\n"
      "[Install]\nCopyFiles=Files\n[Files]\nparide95.mpd\n",
      // a file that copies a miniport of the same name for another device
      "[Mfr]\n%Desc%=Install,LPTENUM\\OTHERPARALLEL_IDE\n[Files]\nksparide.mpd\n",
      "",
  };
  for (const std::string& content : others) EXPECT_FALSE(is_package(content)) << content;
}

}  // namespace
