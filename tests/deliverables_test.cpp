// The built Windows 95 files keep the platform's rules: read back from their
// PE headers and import tables. The checker itself is shown to catch each
// kind of breach on images that break them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/kit/deliverable_rules.h"

namespace {

namespace fs = std::filesystem;
using ks::test::Deliverable;

// Reads the named file from KS_WIN32_DIR as a PE image and returns the checker's breach lines for
// the given kind of deliverable. An empty vector means the file keeps every rule of that kind.
std::vector<std::string> check(const char* file, Deliverable kind) {
  return ks::test::breaches_of_rules(sim::PeImage::read(fs::path(KS_WIN32_DIR) / file), kind);
}

// Puts each breach on its own line. Comparing the result with "" then prints every breach at once
// when a test fails, and the negative tests can search the text for one particular breach.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(Deliverables, MiniportKeepsTheRules) {
  // The image is read once and kept, because besides the rules this test also checks the machine
  // type and the import count.
  const sim::PeImage image = sim::PeImage::read(fs::path(KS_WIN32_DIR) / "ksparide.mpd");
  EXPECT_EQ(joined(ks::test::breaches_of_rules(image, Deliverable::miniport)), "");
  EXPECT_EQ(image.machine, sim::pe::kMachineI386);
  EXPECT_EQ(image.imports.size(), 5u);  // every port-layer function the driver calls, nothing else
}

struct ProgramCase {
  const char* file;
  Deliverable kind;
};

class Programs : public ::testing::TestWithParam<ProgramCase> {};

// Each file is checked against the rules of its own kind. The ASPI programs and the plain programs
// are held to different import rules.
TEST_P(Programs, KeepTheRules) {
  EXPECT_EQ(joined(check(GetParam().file, GetParam().kind)), "");
}

INSTANTIATE_TEST_SUITE_P(Package, Programs,
                         ::testing::Values(ProgramCase{"ksconfig.exe", Deliverable::aspi_program},
                                           ProgramCase{"ksstatus.exe", Deliverable::aspi_program},
                                           ProgramCase{"kssetup.exe", Deliverable::program},
                                           ProgramCase{"ksuninst.exe", Deliverable::program}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the name
                           // is cut at the first dot: "ksconfig.exe" becomes "ksconfig".
                           const std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

TEST(Deliverables, AspiProgramsImportSendAspi32CommandByOrdinal) {
  for (const char* file : {"ksconfig.exe", "ksstatus.exe"}) {
    const sim::PeImage image = sim::PeImage::read(fs::path(KS_WIN32_DIR) / file);
    // Takes the first import from WNASPI32.DLL. The check then asks that this import is bound by
    // ordinal 2 rather than by name.
    const auto aspi = std::find_if(image.imports.begin(), image.imports.end(),
                                   [](const auto& i) { return i.dll == "WNASPI32.DLL"; });
    // ASSERT ends the test at the first file without the import, so aspi is never dereferenced at
    // end(). The file name is streamed into the failure message.
    ASSERT_NE(aspi, image.imports.end()) << file;
    EXPECT_TRUE(aspi->by_ordinal && aspi->ordinal == 2) << file;
  }
}

TEST(Deliverables, CheckerCatchesAspiInAProgramWithoutIt) {
  // Checking an ASPI program against the plain-program rules must flag its ASPI import. The breach
  // text names an ordinal import as DLL!#ordinal.
  EXPECT_NE(joined(check("ksconfig.exe", Deliverable::program)).find("WNASPI32.DLL!#2"), std::string::npos);
}

TEST(Deliverables, CheckerCatchesAForbiddenDll) {
  // This image is built to import from a DLL a miniport may not use. The breach names the import
  // as DLL!function.
  EXPECT_NE(joined(check("fault_unknown_import.mpd", Deliverable::miniport)).find("NTOSKRNL.EXE!KeBugCheck"),
            std::string::npos);
}

TEST(Deliverables, CheckerCatchesTheWrongSubsystem) {
  // Checking the miniport against program rules must report its header's subsystem value, 1, where
  // programs need 2.
  EXPECT_NE(joined(check("ksparide.mpd", Deliverable::program)).find("subsystem 1, not 2"), std::string::npos);
}

}  // namespace
