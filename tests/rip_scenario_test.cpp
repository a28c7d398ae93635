// Imaging a disc mastered by xorriso through the whole simulated PC: every
// printer-port chip kind and a slow adapter give a bit-exact image; a drive
// that stays busy, reports errors or loses its disc mid-rip ends the rip
// with the driver's status, and no file that looks complete is left behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "sim/drives/cd_drive.h"
#include "sim/machine/boot.h"
#include "sim/machine/rip.h"
#include "sim/machine/sample_disc.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file unformatted through istreambuf_iterator, so no byte is skipped as
// whitespace; a file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A few hundred KiB: several full 64 KiB requests and a short last one, small
// enough that even nibble mode reads it quickly.
sim::SampleDiscLayout small_layout() {
  sim::SampleDiscLayout layout;
  layout.volume_id = "RIP_TEST";
  layout.readme = "A disc for the imaging tests.\r\n";
  // The extra 3 bytes keep A.BIN's size off a 1 KiB boundary, so the disc's data does not end on
  // an even size.
  layout.files = {{"A.BIN", 150 * 1024 + 3, 11}, {"SUB/B.BIN", 40 * 1024, 12}};
  return layout;
}

class RipScenario : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes running at the same time from sharing one
    // directory; the disc is built once here and shared by every test in the suite.
    dir_ = new fs::path(fs::temp_directory_path() / ("kssim-rip-test-" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    sim::make_sample_disc(disc(), small_layout());
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    dir_ = nullptr;
  }
  void TearDown() override {
    // The error_code overloads do not throw, so a test that wrote no image, or no part file, still
    // tears down cleanly.
    std::error_code ignored;
    fs::remove(out(), ignored);
    for (const fs::path& part : sim::part_files_of(out())) fs::remove(part, ignored);
  }

  static fs::path disc() { return *dir_ / "disc.iso"; }
  static fs::path out() { return *dir_ / "out.iso"; }

  static sim::MachineConfig machine_with_disc(std::string_view kind) {
    // The result of builtin_machine is dereferenced unchecked, so kind must name a built-in
    // machine.
    sim::MachineConfig config = *sim::builtin_machine(kind);
    config.drive->medium = {sim::CdMediumConfig::Kind::iso, disc()};
    return config;
  }

  // A booted machine whose drive was found.
  static std::unique_ptr<sim::Machine> boot(const sim::MachineConfig& config) {
    auto machine = std::make_unique<sim::Machine>(config);
    const sim::BootReport report = sim::boot_driver(*machine);
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot return from a function
    // with a value; a failed boot is reported and the machine is still handed back.
    EXPECT_EQ(report.result, 0u) << sim::result_meaning(report.result);
    return machine;
  }

  // A reference dynamic_cast throws std::bad_cast if the machine's drive is not a CdRomDrive.
  static sim::CdRomDrive& drive(sim::Machine& machine) { return dynamic_cast<sim::CdRomDrive&>(*machine.drive()); }

  static void expect_bit_exact(const sim::RipReport& report) {
    // A failed ASSERT here returns only from this helper; the calling test goes on running.
    ASSERT_TRUE(report.ok) << report.error;
    const std::vector<std::uint8_t> expected = file_bytes(disc());
    EXPECT_EQ(report.bytes(), expected.size());
    EXPECT_TRUE(file_bytes(out()) == expected) << "the image differs from the disc";
    // Hashes the disc independently and compares it with the hash the rip reported; the hex form
    // makes a mismatch print readably.
    sim::Sha256 sha;
    sha.update(expected);
    EXPECT_EQ(sim::Sha256::hex(report.sha256), sim::Sha256::hex(sha.finish()));
    // After a successful rip no part file may remain, so the image must have been moved into place
    // under its final name.
    EXPECT_TRUE(sim::part_files_of(out()).empty());
  }

 private:
  static fs::path* dir_;
};
fs::path* RipScenario::dir_ = nullptr;

// --- Every chip kind, and a slow adapter ------------------------------------

struct ChipCase {
  const char* kind;
  bool slow_adapter;
  // Lets gtest show the case as, for example, "spp, slow adapter" in failure messages.
  friend void PrintTo(const ChipCase& c, std::ostream* os) { *os << c.kind << (c.slow_adapter ? ", slow adapter" : ""); }
};

class RipOnEveryChip : public RipScenario, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(RipOnEveryChip, ImageIsBitExact) {
  sim::MachineConfig config = machine_with_disc(GetParam().kind);
  if (GetParam().slow_adapter) config.adapter_settle_ns = sim::kSlowAdapterSettle;
  auto machine = boot(config);
  unsigned observed = 0;
  const sim::RipReport report =
      sim::rip_to_file(*machine, out(), {}, [&](const sim::RipProgress& p) {
        ++observed;
        EXPECT_LE(p.blocks_done, p.total_blocks);
        // Exactly one part file while blocks are still arriving shows that data goes to a
        // temporary file as it is read, not held back until the end.
        EXPECT_EQ(sim::part_files_of(out()).size(), 1u) << "the image is written as it is read";
      });
  expect_bit_exact(report);
  // One call per READ(10) of at most 32 blocks.
  EXPECT_EQ(observed, (report.capacity.blocks + 31) / 32);
  // Checked after expect_bit_exact, so a failed rip has already stopped the test before capacity
  // is read.
  EXPECT_EQ(report.capacity.block_bytes, 2048u);
  // The streamed message is evaluated only when the expectation fails, so front() is never called
  // on an empty list.
  EXPECT_TRUE(machine->port_layer.breaches().empty()) << machine->port_layer.breaches().front();
}

INSTANTIATE_TEST_SUITE_P(Chips, RipOnEveryChip,
                         ::testing::Values(ChipCase{"spp", false}, ChipCase{"ps2", false}, ChipCase{"epp", false},
                                           ChipCase{"ecp", false}, ChipCase{"smc", false}, ChipCase{"ns", false},
                                           ChipCase{"farpoint", false}, ChipCase{"compaq", false},
                                           ChipCase{"spp", true}, ChipCase{"epp", true}),
                         [](const auto& info) {
                           // Builds test names such as "epp_slow_adapter"; each case must yield a
                           // distinct name.
                           return std::string(info.param.kind) + (info.param.slow_adapter ? "_slow_adapter" : "");
                         });

TEST_F(RipScenario, DiscJustInsertedIsReadOnceItSpinsUp) {
  sim::MachineConfig config = machine_with_disc("default");
  // Clearing the medium makes the machine boot with an empty drive, so the disc arrives only after
  // the driver has found the drive.
  config.drive->medium = {};
  auto machine = boot(config);
  // A new disc reports a medium change, then spins up before it can be read.
  drive(*machine).insert(sim::open_cd_medium({sim::CdMediumConfig::Kind::iso, disc()}));
  expect_bit_exact(sim::rip_to_file(*machine, out()));
}

// --- Failures ------------------------------------------------------------------

struct FailureCase {
  const char* name;
  // Done to the drive between the first and the second READ(10).
  std::function<void(sim::CdRomDrive&)> mishap;
  UCHAR srb_status;
  std::optional<std::uint8_t> sense_key;
  const char* said;  // what the message must name
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class RipFailure : public RipScenario, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RipFailure, EndsWithTheDriversStatusAndLeavesNoImage) {
  const FailureCase& c = GetParam();
  auto machine = boot(machine_with_disc("default"));
  { std::ofstream(out()) << "an older image"; }
  bool done = false;
  // The mishap runs once, from the first progress call, after the first READ(10) of 32 blocks;
  // that is why blocks_done and failed_lba are both expected to be 32.
  const sim::RipReport report = sim::rip_to_file(*machine, out(), {}, [&](const sim::RipProgress&) {
    if (!done) c.mishap(drive(*machine));
    done = true;
  });
  ASSERT_FALSE(report.ok);
  EXPECT_EQ(report.blocks_done, 32u) << "only the first request got through";
  EXPECT_EQ(report.failed_lba, 32u);
  // The mask keeps only the status code in the low six bits and drops the flag bits above it.
  EXPECT_EQ(report.failure.srb_status & 0x3F, c.srb_status) << report.error;
  // Sense data is checked only for cases that name a key; the busy case gives none.
  if (c.sense_key) {
    const auto sense = sim::parse_sense(report.failure.sense);
    ASSERT_TRUE(sense.has_value()) << report.error;
    EXPECT_EQ(sense->key, *c.sense_key);
  }
  EXPECT_NE(report.error.find(c.said), std::string::npos) << report.error;
  EXPECT_NE(report.error.find("READ(10)"), std::string::npos) << report.error;
  EXPECT_TRUE(sim::part_files_of(out()).empty());
  std::ifstream older(out());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "an older image") << "the old file is untouched";
}

INSTANTIATE_TEST_SUITE_P(
    Mishaps, RipFailure,
    ::testing::Values(
        FailureCase{"DriveStaysBusy", [](sim::CdRomDrive& d) { d.faults().busy_after_packet = 60 * sim::kSecond; },
                    SRB_STATUS_BUSY, std::nullopt, "BUSY"},
        FailureCase{"DriveReportsErrOnReads",
                    [](sim::CdRomDrive& d) {
                      d.faults().error = sim::sense::unrecovered_read_error;
                      d.faults().error_opcode = sim::scsi_op::read12;
                    },
                    SRB_STATUS_ERROR, sim::sense_key::medium_error, "unrecovered read error"},
        FailureCase{"TrayOpened", [](sim::CdRomDrive& d) { ASSERT_TRUE(d.open_tray()); }, SRB_STATUS_ERROR,
                    sim::sense_key::not_ready, "medium not present"},
        FailureCase{"DiscRemoved",
                    [](sim::CdRomDrive& d) {
                      // Closing the tray on an empty drive must still report no medium, just as an
                      // open tray does.
                      ASSERT_TRUE(d.open_tray());
                      d.remove();
                      d.close_tray();
                    },
                    SRB_STATUS_ERROR, sim::sense_key::not_ready, "medium not present"}),
    [](const auto& info) { return std::string(info.param.name); });

// A medium change in the middle of a rip: the same disc back in the drive is
// read on; another disc ends the rip instead of mixing two discs in one image.
TEST_F(RipScenario, TheSameDiscPutBackIsReadOnAnotherOneEndsTheRip) {
  sim::SampleDiscLayout other_layout = small_layout();
  other_layout.volume_id = "OTHER_DISC";
  const fs::path other = disc().parent_path() / "other.iso";
  sim::make_sample_disc(other, other_layout);
  // Both discs share one layout and differ only in volume id, so equal capacity cannot tell them
  // apart.
  ASSERT_EQ(fs::file_size(other), fs::file_size(disc())) << "the two discs differ only in content";
  for (const bool same : {true, false}) {
    // Clears the image left by the previous iteration; the first time through there is nothing to
    // remove, and remove then simply returns false.
    fs::remove(out());
    auto machine = boot(machine_with_disc("default"));
    bool done = false;
    const sim::RipReport report = sim::rip_to_file(*machine, out(), {}, [&](const sim::RipProgress&) {
      if (done) return;
      done = true;
      sim::CdRomDrive& d = drive(*machine);
      ASSERT_TRUE(d.open_tray());
      if (same) {
        // The removed medium is put straight back, so the drive reports a medium change while its
        // content is unchanged.
        d.insert(d.remove());
      } else {
        d.remove();
        d.insert(sim::open_cd_medium({sim::CdMediumConfig::Kind::iso, other}));
      }
    });
    if (same) {
      expect_bit_exact(report);
      // At least one retry shows that the medium change was seen and the interrupted read was
      // repeated.
      EXPECT_GE(report.retries, 1u);
    } else {
      EXPECT_FALSE(report.ok);
      EXPECT_NE(report.error.find("the disc was changed during the rip"), std::string::npos) << report.error;
      // After a disc swap the output path must not exist at all, neither a partial image nor a
      // renamed part file.
      EXPECT_FALSE(fs::exists(out()));
    }
  }
}

TEST_F(RipScenario, EmptyDriveFailsAtTheCapacity) {
  sim::MachineConfig config = machine_with_disc("default");
  config.drive->medium = {};
  auto machine = boot(config);
  // With no disc, the rip fails at READ CAPACITY, before any image file is created.
  const sim::RipReport report = sim::rip_to_file(*machine, out());
  ASSERT_FALSE(report.ok);
  EXPECT_NE(report.error.find("READ CAPACITY failed"), std::string::npos) << report.error;
  EXPECT_NE(report.error.find("medium not present"), std::string::npos) << report.error;
  EXPECT_FALSE(fs::exists(out()));
  EXPECT_TRUE(sim::part_files_of(out()).empty());
}

}  // namespace
