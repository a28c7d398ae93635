// Which windows the uninstaller closes and which setup information files it
// takes for the package's own.
#include "tools/ksuninst/removal_lists.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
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

std::string package_inf() {
  std::ifstream file(KS_SOURCE_DIR "/package/KESTRAL.INF", std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool is_package(const std::string& content) { return ksuninst::is_package_inf(content.data(), content.size()); }

TEST(InfCopies, ThePackagesOwnFileIsRecognised) {
  const std::string inf = package_inf();
  ASSERT_FALSE(inf.empty());
  ASSERT_LT(inf.size(), ksuninst::kInfExamined);  // the whole file is examined
  EXPECT_TRUE(is_package(inf));
  std::string lower = inf;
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
