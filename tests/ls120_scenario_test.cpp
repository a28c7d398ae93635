// The LS-120 drive through the whole simulated PC: the driver booted as at a
// Windows 95 start, data written and read back in every transfer mode with
// and without "SLOW", a disk image put on the drive and read back, a format,
// with the port layer's verifier on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/frame/adapter_state.h"
#include "sim/drives/drive_test_support.h"
#include "sim/drives/ls120_drive.h"
#include "sim/machine/boot.h"
#include "sim/machine/disk_image.h"
#include "sim/machine/machine.h"
#include "sim/machine/rip.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The drive's block size; every disk offset below is a block number times kBlock.
constexpr std::uint32_t kBlock = sim::Ls120Drive::kBlockBytes;
// 1440 KiB, 1474560 bytes: the size of the "1.44m" disk the tests boot with.
constexpr std::uint64_t kFloppyBytes = 1440 * 1024;

// Reads the whole file into bytes; a file that cannot be opened reads as empty.
Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Byte i is i*(2*salt+1) + i/509 + salt, kept to its low eight bits; the i/509 term keeps blocks
// from repeating, and each salt gives different contents. With salt 1, byte 509 is 1527+1+1 =
// 1529, stored as 249.
Bytes patterned(std::size_t bytes, unsigned salt) {
  Bytes data(bytes);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * (salt * 2 + 1) + i / 509 + salt);
  return data;
}

// A ten-byte command: opcode, the LBA big-endian in bytes 2 to 5, the block count big-endian in
// bytes 7 and 8; LBA 1000 becomes 00h 00h 03h E8h.
std::vector<std::uint8_t> cdb10(std::uint8_t opcode, std::uint32_t lba, std::uint16_t blocks) {
  return {opcode, 0, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
          static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0,
          static_cast<std::uint8_t>(blocks >> 8), static_cast<std::uint8_t>(blocks), 0};
}

class Ls120Machine : public ::testing::Test {
 protected:
  // Lets armed timers fire before the breach check, then destroys the machine whether or not a
  // test booted one.
  void TearDown() override {
    if (machine_) {
      machine_->port_layer.run_timers();
      EXPECT_TRUE(machine_->port_layer.breaches().empty()) << machine_->port_layer.breaches().front();
    }
    machine_.reset();
  }

  fs::path disk() const { return dir_ / "disk.img"; }

  // Starts from the named built-in machine and swaps in an LS-120 drive on disk() with the given
  // size and write protection; nullopt passes no settings. It expects a zero boot result and
  // LS-120 mode 1, then advances the clock 2 s so the first request meets a spun-up drive.
  sim::Machine& boot(const char* kind, std::optional<std::string> settings = std::nullopt,
                     const std::string& disk_size = "120m", bool write_protected = false) {
    sim::MachineConfig config = *sim::builtin_machine(kind);
    config.drive->kind = sim::DriveKind::ls120;
    config.drive->disk = disk();
    config.drive->disk_size = disk_size;
    config.drive->write_protected = write_protected;
    config.settings = std::move(settings);
    machine_ = std::make_unique<sim::Machine>(config);
    report_ = sim::boot_driver(*machine_);
    EXPECT_EQ(report_.result, 0u) << sim::result_meaning(report_.result);
    EXPECT_EQ(ksparide::adapter.ls120_mode, 1);
    machine_->clock.advance(2 * sim::kSecond);  // spun up
    return *machine_;
  }

  sim::drive_test::TempDir dir_;
  sim::BootReport report_;

 private:
  std::unique_ptr<sim::Machine> machine_;
};

struct ModeCase {
  const char* kind;
  const char* settings;
  std::uint8_t transfer_mode;
};

class Ls120EveryMode : public Ls120Machine, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Ls120EveryMode, WritesLandOnTheDiskAndReadBackIntact) {
  sim::drive_test::write_file(disk(), patterned(kFloppyBytes, 1));
  sim::Machine& machine = boot(GetParam().kind, GetParam().settings, "1.44m");
  ASSERT_EQ(report_.transfer_mode, GetParam().transfer_mode);
  // fast_transfer must be set exactly when the settings lack "SLOW".
  EXPECT_EQ(ksparide::adapter.fast_transfer, std::string(GetParam().settings).find("SLOW") == std::string::npos);
  // The buffer starts inside a page, so blocks straddle scattered pages.
  machine.port_layer.options().buffer_page_offset = 1500;

  // Writes 40 blocks at LBA 1000, then reads 990 to 1049, so the read spans 10 untouched blocks on
  // each side of the written ones.
  const Bytes data = patterned(40 * kBlock, 7);
  sim::Request write;
  write.cdb = cdb10(0x2A, 1000, 40);
  write.data = data;
  write.flags = SRB_FLAGS_DATA_OUT;
  ASSERT_EQ(machine.port_layer.execute(write).srb_status, SRB_STATUS_SUCCESS);
  // The disk file is read right after execute returns, so the written data must already be in it.
  const Bytes image = file_bytes(disk());
  EXPECT_TRUE(Bytes(image.begin() + 1000 * kBlock, image.begin() + 1040 * kBlock) == data);

  const sim::Result read = machine.port_layer.execute(sim::read10_request(990, 60, kBlock));
  ASSERT_EQ(read.srb_status, SRB_STATUS_SUCCESS);
  EXPECT_TRUE(read.data == Bytes(image.begin() + 990 * kBlock, image.begin() + 1050 * kBlock));
}

// Each transfer mode on a machine that settles on it, with and without SLOW.
INSTANTIATE_TEST_SUITE_P(
    Modes, Ls120EveryMode,
    ::testing::Values(ModeCase{"spp", "SPP", 2}, ModeCase{"spp", "SPP SLOW", 2},
                      ModeCase{"ps2", "BIDI", 6}, ModeCase{"ps2", "BIDI SLOW", 6},
                      ModeCase{"smc", "", 10}, ModeCase{"smc", "SLOW", 10},
                      ModeCase{"farpoint", "", 12}, ModeCase{"farpoint", "SLOW", 12},
                      ModeCase{"compaq", "", 14}, ModeCase{"compaq", "SLOW", 14},
                      ModeCase{"ns", "", 16}, ModeCase{"ns", "SLOW", 16},
                      ModeCase{"epp", "EPP", 18}, ModeCase{"epp", "EPP SLOW", 18},
                      ModeCase{"epp", "EPP5", 20}, ModeCase{"epp", "EPP5 SLOW", 20}),
    [](const auto& info) {
      // Names such as "epp_mode20_slow".
      std::string name = std::string(info.param.kind) + "_mode" + std::to_string(info.param.transfer_mode);
      if (std::string(info.param.settings).find("SLOW") != std::string::npos) name += "_slow";
      return name;
    });

TEST_F(Ls120Machine, AnImageGoesOnTheDiskAndReadsBack) {
  // The disk is filled with F6h so the byte after the image shows whether the rest was touched.
  sim::drive_test::write_file(disk(), Bytes(kFloppyBytes, 0xF6));
  const fs::path image = dir_ / "image.bin";
  const Bytes data = patterned(100 * kBlock + 300, 3);  // a partial last block is padded with zeros
  sim::drive_test::write_file(image, data);
  sim::Machine& machine = boot("epp", std::nullopt, "1.44m");
  std::vector<sim::DiskStage> stages;
  const sim::WriteImageReport report =
      sim::write_disk_image(machine, image, {}, [&](const sim::DiskProgress& p) { stages.push_back(p.stage); });
  ASSERT_TRUE(report.ok) << report.error;
  // 100 blocks plus 300 bytes round up to 101 blocks.
  EXPECT_EQ(report.image_blocks, 101u);
  EXPECT_EQ(stages.front(), sim::DiskStage::writing);
  EXPECT_EQ(stages.back(), sim::DiskStage::verifying);
  Bytes expected = data;
  expected.resize(101 * kBlock, 0);
  const Bytes after = file_bytes(disk());
  EXPECT_TRUE(Bytes(after.begin(), after.begin() + 101 * kBlock) == expected);
  EXPECT_EQ(after[101 * kBlock], 0xF6) << "the rest of the disk is left alone";
  // The digest covers the 101 zero-padded blocks, not the file as written.
  sim::Sha256 sha;
  sha.update(expected);
  EXPECT_EQ(report.sha256, sha.finish());
}

struct RefusedCase {
  const char* name;
  std::uint64_t image_bytes;
  bool write_protected;
  bool too_large;
};

class Ls120ImageRefused : public Ls120Machine, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Ls120ImageRefused, LeavesTheDiskAsItWas) {
  // Each refused case must name its reason in the error and leave the disk file byte for byte as
  // it was.
  const Bytes before = patterned(kFloppyBytes, 5);
  sim::drive_test::write_file(disk(), before);
  const fs::path image = dir_ / "image.bin";
  sim::drive_test::write_file(image, Bytes(GetParam().image_bytes, 0x11));
  sim::Machine& machine = boot("ps2", std::nullopt, "1.44m", GetParam().write_protected);
  const sim::WriteImageReport report = sim::write_disk_image(machine, image);
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.too_large, GetParam().too_large);
  EXPECT_NE(report.error.find(GetParam().too_large ? "larger than the disk" : "write protected"), std::string::npos)
      << report.error;
  EXPECT_TRUE(file_bytes(disk()) == before);
}

// TooLarge is one byte over the disk; WriteProtected is a small image on a protected disk.
INSTANTIATE_TEST_SUITE_P(Cases, Ls120ImageRefused,
                         ::testing::Values(RefusedCase{"TooLarge", kFloppyBytes + 1, false, true},
                                           RefusedCase{"WriteProtected", 4096, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ls120Machine, AnUnformattedDiskIsFormattedWithProgressAndThenServed) {
  sim::Machine& machine = boot("ps2", std::nullopt, "720k");
  // A 720k boot with no disk file: the drive must report an unknown format until it is formatted.
  ASSERT_FALSE(fs::exists(disk()));
  std::string error;
  EXPECT_FALSE(sim::read_capacity_when_ready(machine, {}, error));
  EXPECT_NE(error.find("unknown format"), std::string::npos) << error;

  std::vector<double> progress;
  const sim::FormatReport report =
      sim::format_disk(machine, {}, [&](const sim::FormatProgress& p) { progress.push_back(p.fraction); });
  ASSERT_TRUE(report.ok) << report.error;
  EXPECT_EQ(report.capacity.blocks, 1440u);
  const sim::Nanoseconds expected = sim::Ls120Drive::format_duration(sim::ls120_media::floppy_720k);
  // The format takes at least the drive's own format duration and less than 2 s more.
  EXPECT_GE(report.virtual_time, expected);
  EXPECT_LT(report.virtual_time, expected + 2 * sim::kSecond);
  // At least ten reports, never decreasing, ending at exactly 1.0.
  ASSERT_GE(progress.size(), 10u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 1.0);
  // 720 KiB, 737280 bytes, all zero after the format.
  EXPECT_EQ(file_bytes(disk()), Bytes(737280, 0));
}

TEST_F(Ls120Machine, RipImagesTheWholeDisk) {
  const Bytes contents = patterned(kFloppyBytes, 9);
  sim::drive_test::write_file(disk(), contents);
  sim::Machine& machine = boot("epp", std::nullopt, "1.44m");
  const fs::path out = dir_ / "copy.img";
  const sim::RipReport report = sim::rip_to_file(machine, out);
  ASSERT_TRUE(report.ok) << report.error;
  // 2880 blocks of kBlock bytes cover the whole 1.44m disk.
  EXPECT_EQ(report.capacity.blocks, 2880u);
  EXPECT_EQ(report.capacity.block_bytes, kBlock);
  EXPECT_TRUE(file_bytes(out) == contents);
}

// A FAT floppy made with mtools goes onto the drive and the medium file
// afterwards lists the same files.
TEST_F(Ls120Machine, AFatImageMadeWithMtoolsListsTheSameFilesOnTheMedium) {
  const fs::path image = dir_ / "fat.img";
  const fs::path text = dir_ / "README.TXT";
  sim::drive_test::write_file(text, Bytes(3000, 'k'));
  sim::drive_test::write_file(dir_ / "DATA.BIN", patterned(50000, 4));
  // mformat builds a 1440 KiB FAT image and mcopy puts both files in its root; the shell returns
  // nonzero if either step fails.
  const std::string make = "mformat -C -i " + image.string() + " -f 1440 :: && mcopy -i " + image.string() + " " +
                           text.string() + " " + (dir_ / "DATA.BIN").string() + " ::";
  ASSERT_EQ(std::system(make.c_str()), 0) << "mtools (scripts/ensure-deps.sh installs them)";
  sim::drive_test::write_file(disk(), Bytes(kFloppyBytes, 0));
  sim::Machine& machine = boot("epp", std::nullopt, "1.44m");
  const sim::WriteImageReport report = sim::write_disk_image(machine, image);
  ASSERT_TRUE(report.ok) << report.error;
  const std::string list = "mdir -b -i ";
  // Bare listings of the source image and of the disk file are compared byte for byte; the
  // DATA.BIN check keeps two empty listings from passing.
  ASSERT_EQ(std::system((list + image.string() + " :: > " + (dir_ / "want").string()).c_str()), 0);
  ASSERT_EQ(std::system((list + disk().string() + " :: > " + (dir_ / "got").string()).c_str()), 0);
  const Bytes got = file_bytes(dir_ / "got");
  EXPECT_EQ(got, file_bytes(dir_ / "want"));
  EXPECT_NE(std::string(got.begin(), got.end()).find("DATA.BIN"), std::string::npos);
}

}  // namespace
