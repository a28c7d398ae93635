// The built Windows 95 files keep the platform's rules: read back from their
// PE headers and import tables. The checker itself is shown to catch each
// kind of breach on images that break them.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/kit/deliverable_rules.h"

namespace {

namespace fs = std::filesystem;
using ks::test::Deliverable;

std::vector<std::string> check(const char* file, Deliverable kind) {
  return ks::test::breaches_of_rules(sim::PeImage::read(fs::path(KS_WIN32_DIR) / file), kind);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(Deliverables, MiniportKeepsTheRules) {
  const sim::PeImage image = sim::PeImage::read(fs::path(KS_WIN32_DIR) / "ksparide.mpd");
  EXPECT_EQ(joined(ks::test::breaches_of_rules(image, Deliverable::miniport)), "");
  EXPECT_EQ(image.machine, sim::pe::kMachineI386);
  EXPECT_EQ(image.imports.size(), 5u);  // every port-layer function the driver calls, nothing else
}

TEST(Deliverables, CheckerCatchesAForbiddenDll) {
  EXPECT_NE(joined(check("fault_unknown_import.mpd", Deliverable::miniport)).find("NTOSKRNL.EXE!KeBugCheck"),
            std::string::npos);
}

TEST(Deliverables, CheckerCatchesTheWrongSubsystem) {
  EXPECT_NE(joined(check("ksparide.mpd", Deliverable::program)).find("subsystem 1, not 2"), std::string::npos);
}

}  // namespace
