// The CD handler's audio, table-of-contents and sub-channel commands against
// a CD-ROM drive holding a disc with a data track and two audio tracks: the
// packets cut from each CDB, the sub-channel Q data put together from three
// drive requests, the TOC cap, the seek gate after SEEK, and the PLAY AUDIO
// rules for a drive that does not answer in time.
#include "driver/atapi/packet_engine.h"
#include "driver/cd/cd_commands.h"
#include "sim/drives/cd_sector.h"
#include "tests/cd_dispatch_fixture.h"

namespace ksparide::cd_test {
namespace {

// The data track is four 2048-byte sectors of the same disc_byte pattern as the fixture's ISO, so
// track 2 starts right after it at LBA 4.
constexpr std::uint32_t kDataSectors = 4;
// Each audio track is 150 sectors, matching the cue's INDEX 01 00:02:00 for track 3 (2 s at 75
// frames a second). Track 3 therefore starts at LBA 154 and the lead-out at LBA 304.
constexpr std::uint32_t kTrackSectors = 150;
constexpr std::uint32_t kAudioStart = kDataSectors;

// Raw audio sectors filled with i*13 + i/4096, so a byte taken from the wrong offset shows up as a
// mismatch.
Bytes audio_bytes(std::uint32_t sectors) {
  Bytes bytes(std::size_t{sectors} * sim::kCdRawBytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 4096);
  return bytes;
}

class CdAudioScenario : public CdDispatchScenario {
 protected:
  // Writes the two BIN files and the cue sheet beside the fixture's ISO, named after its stem,
  // then boots a plain CdRomDrive on the cue. The inner block closes every stream before the drive
  // opens the files; without it the data BIN could still be unflushed.
  sim::CdRomDrive& boot_audio_disc(sim::DeviceOptions device = {}) {
    const fs::path dir = iso_path().parent_path();
    const std::string stem = iso_path().stem().string();
    {
      std::ofstream data(dir / (stem + "-data.bin"), std::ios::binary);
      for (std::uint32_t i = 0; i < kDataSectors * kSectorBytes; ++i) data.put(static_cast<char>(disc_byte(i)));
      const Bytes audio = audio_bytes(2 * kTrackSectors);
      std::ofstream(dir / (stem + "-audio.bin"), std::ios::binary)
          .write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size()));
      // cue_ is assigned inside this expression. The CATALOG line and track 2's ISRC are what the
      // READ SUB-CHANNEL test later finds in the catalogue and ISRC sections.
      std::ofstream(cue_ = dir / (stem + ".cue"))
          << "CATALOG 0724384260927\n"
          << "FILE \"" << stem << "-data.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
          << "FILE \"" << stem << "-audio.bin\" BINARY\n  TRACK 02 AUDIO\n    ISRC GBAYE9900123\n"
          << "    INDEX 01 00:00:00\n  TRACK 03 AUDIO\n    INDEX 01 00:02:00\n";
    }
    sim::CdRomOptions options;
    options.device = std::move(device);
    options.medium = {sim::CdMediumConfig::Kind::cue_bin, cue_};
    // boot_with attaches the drive, loads the driver and lets two seconds pass, so the disc is
    // spun up before the first request.
    return boot_with(std::make_unique<sim::CdRomDrive>(clock, options));
  }
  // Removes the files boot_audio_disc wrote; the base class removes the ISO. The error_code
  // overload keeps a test that never wrote them from throwing here.
  ~CdAudioScenario() override {
    std::error_code ignored;
    const fs::path dir = iso_path().parent_path();
    const std::string stem = iso_path().stem().string();
    for (const char* suffix : {"-data.bin", "-audio.bin", ".cue"}) fs::remove(dir / (stem + suffix), ignored);
  }

  // PLAY AUDIO MSF: the start M/S/F goes in bytes 3-5 and the end in bytes 6-8, both converted
  // from LBAs by sim::lba_to_msf; bytes 1, 2 and 9 stay zero.
  static sim::Request play_msf(std::uint32_t start, std::uint32_t end) {
    const sim::Msf a = sim::lba_to_msf(start);
    const sim::Msf b = sim::lba_to_msf(end);
    return sim::Request::scsi({0x47, 0, 0, a.minute, a.second, a.frame, b.minute, b.second, b.frame, 0});
  }

  fs::path cue_;
};

// --- Commands without data: each CDB cut into its packet ------------------------

struct NoDataCase {
  const char* name;
  Bytes cdb;
  sim::Cdb packet;
};

std::vector<NoDataCase> no_data_cases() {
  // Each expected packet keeps the opcode and the fields its command uses, clears reserved bytes
  // the caller set to FFh, and drops the trailing control byte. START STOP keeps only the IMMED
  // bit of byte 1, so FFh becomes 01h and FEh becomes 00h.
  return {
      {"RezeroUnit", {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x01}},
      {"StartStopKeepsOnlyImmed", {0x1B, 0xFF, 0xFF, 0xFF, 0x01, 0xFF}, {0x1B, 0x01, 0, 0, 0x01}},
      {"StartStopWithoutImmed", {0x1B, 0xFE, 0, 0, 0x01, 0}, {0x1B, 0x00, 0, 0, 0x01}},
      {"PreventAllow", {0x1E, 0xFF, 0xFF, 0xFF, 0x01, 0xFF}, {0x1E, 0, 0, 0, 0x01}},
      {"Seek", {0x2B, 0xFF, 0, 0, 0, 0x20, 0xFF, 0xFF, 0xFF, 0xFF}, {0x2B, 0, 0, 0, 0, 0x20}},
      {"PlayAudio10", {0x45, 0xFF, 0, 0, 0, 0x10, 0xFF, 0, 0x20, 0xFF}, {0x45, 0, 0, 0, 0, 0x10, 0, 0, 0x20}},
      {"PlayAudioMsf", {0x47, 0xFF, 0xFF, 0, 2, 10, 0, 2, 50, 0xFF}, {0x47, 0, 0, 0, 2, 10, 0, 2, 50}},
      {"PlayTrackRelative",
       {0x49, 0xFF, 0, 0, 0, 5, 3, 0, 10, 0xFF},
       {0x49, 0, 0, 0, 0, 5, 3, 0, 10}},
      {"PlayAudio12",
       {0xA5, 0xFF, 0, 0, 0, 0x10, 0, 0, 0, 0x20, 0xFF, 0xFF},
       {0xA5, 0, 0, 0, 0, 0x10, 0, 0, 0, 0x20}},
  };
}

class NoDataCommand : public CdAudioScenario, public ::testing::WithParamInterface<NoDataCase> {};

TEST_P(NoDataCommand, GoesOutAsItsPacketAndSucceeds) {
  const NoDataCase& c = GetParam();
  sim::CdRomDrive& drive = boot_audio_disc();
  // The CDB is assigned afterwards as raw bytes, so the 6-, 10- and 12-byte forms keep their
  // lengths.
  sim::Request request = sim::Request::scsi({});
  request.cdb = c.cdb;
  expect_status(run(request), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(drive.last_packet(), c.packet);
  // A packet_byte_count of zero shows the command went out with no data phase.
  EXPECT_EQ(adapter.packet_byte_count, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoDataCommand, ::testing::ValuesIn(no_data_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Bit 0 of byte 8 picks resume (1) or pause (0). A pause before any PLAY is refused by the drive,
// and the fetched sense carries ASC 2Ch. After a PLAY, the FFh bytes in positions 1, 2 and 9 are
// cleared before the packet goes out.
TEST_F(CdAudioScenario, PauseAndResumeReachTheDriveAndItsRefusalIsACheckCondition) {
  sim::CdRomDrive& drive = boot_audio_disc();
  port.options().request_sense_after_check = true;
  const sim::Result early = run({0x4B, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0x00, 0xFF});
  expect_status(early, SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR);
  EXPECT_EQ(early.sense[12], 0x2C) << "nothing plays yet";
  expect_status(run(play_msf(kAudioStart, kAudioStart + kTrackSectors)), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  expect_status(run({0x4B, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0x00, 0xFF}), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(drive.last_packet(), (sim::Cdb{0x4B}));
  expect_status(run({0x4B, 0, 0, 0, 0, 0, 0, 0, 0x01, 0}), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(drive.last_packet(), (sim::Cdb{0x4B, 0, 0, 0, 0, 0, 0, 0, 0x01}));
}

// LBAs 0-3 lie wholly in the data track. The handler returns the drive's own sense: key 5 in the
// low nibble of byte 2 and ASC 64h in byte 12.
TEST_F(CdAudioScenario, PlayingTheDataTrackIsRefusedWithTheDrivesSense) {
  boot_audio_disc();
  port.options().request_sense_after_check = true;
  const sim::Result r = run(play_msf(0, 3));
  expect_status(r, SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR);
  ASSERT_GE(r.sense.size(), 14u);
  EXPECT_EQ(r.sense[2] & 0x0F, 0x05);
  EXPECT_EQ(r.sense[12], 0x64);
}

// --- READ TOC and READ HEADER ---------------------------------------------------

TEST_F(CdAudioScenario, ReadTocSendsTheCallersCdbAndTakesAtMost2648Bytes) {
  // Byte 1's 02h asks for MSF addresses, and bytes 7-8 allocate 0FA0h = 4000 bytes. The handler
  // forwards this CDB unchanged but caps the transfer at 2648 bytes, so the last 1352 bytes of the
  // caller's EEh fill stay untouched.
  sim::CdRomDrive& drive = boot_audio_disc();
  sim::Request request = sim::Request::scsi({0x43, 0x02, 0, 0, 0, 0, 0, 0x0F, 0xA0, 0x00}, 4000);
  request.data.assign(4000, 0xEE);
  const sim::Result r = run(request);
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(drive.last_packet(), (sim::Cdb{0x43, 0x02, 0, 0, 0, 0, 0, 0x0F, 0xA0, 0x00})) << "allocation length and all";
  EXPECT_EQ(adapter.packet_byte_count, 2648);
  // Three tracks and the lead-out in MSF form; the rest of the 2648 bytes is
  // what transfer_buffer held (zeros), and nothing beyond them is written.
  const sim::Msf out = sim::lba_to_msf(kDataSectors + 2 * kTrackSectors);
  // A data length of 22h = 34 covers the first/last track bytes plus four 8-byte descriptors.
  // Control 14h marks track 1 as data and 10h the audio tracks. Addresses are LBA + 150 frames:
  // LBA 0 is 00:02:00, LBA 4 is 00:02:04 and LBA 154 is 00:04:04, and AAh is the lead-out at LBA
  // 304.
  const Bytes toc = {0x00, 0x22, 1, 3,
                     0, 0x14, 1, 0, 0, 0, 2, 0,
                     0, 0x10, 2, 0, 0, 0, 2, 4,
                     0, 0x10, 3, 0, 0, 0, 4, 4,
                     0, 0x10, 0xAA, 0, 0, out.minute, out.second, out.frame};
  EXPECT_EQ(r.data, concat({toc, zeros(2648 - toc.size()), Bytes(4000 - 2648, 0xEE)}));
}

// Byte 1's 03h reaches the drive as 02h, because only the MSF bit is passed on. Byte 6's FFh is
// cleared and the control byte dropped. LBA 2 comes back as mode 01h at 00:02:02, which is 2 + 150
// frames.
TEST_F(CdAudioScenario, ReadHeaderPassesMsfAndGivesEightBytes) {
  sim::CdRomDrive& drive = boot_audio_disc();
  const sim::Result r = run({0x44, 0x03, 0, 0, 0, 2, 0xFF, 0, 8, 0}, 8);
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(drive.last_packet(), (sim::Cdb{0x44, 0x02, 0, 0, 0, 2, 0xFF, 0, 8}));
  EXPECT_EQ(r.data, (Bytes{0x01, 0, 0, 0, 0, 0, 2, 2})) << "mode 1, 00:02:02";
}

// --- READ SUB-CHANNEL -----------------------------------------------------------

struct SubChannelCase {
  const char* name;
  // The sub-channel format goes in CDB byte 3; 00h asks for the joined Q data.
  std::uint8_t format;
  // Only byte 8 receives the allocation, so it has to stay below 256.
  std::uint16_t allocation;
  // The number of drive packets that the one caller request costs.
  unsigned packets;
  std::size_t bytes;  // what the caller gets
};

class SubChannel : public CdAudioScenario, public ::testing::WithParamInterface<SubChannelCase> {};

// A PAUSE one second into a PLAY holds the head still, so the caller's joined reply and the three
// direct reads later see the same position.
TEST_P(SubChannel, WholeQDataIsJoinedFromThreeRequests) {
  const SubChannelCase& c = GetParam();
  sim::CdRomDrive& drive = boot_audio_disc();
  expect_status(run(play_msf(kAudioStart, kAudioStart + kTrackSectors)), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  clock.advance(sim::kSecond);
  expect_status(run({0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0}), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);  // paused: a still position

  // Byte 1's 03h is MSF plus bit 0, byte 2's 40h asks for Q data, and byte 6 names track 2, whose
  // ISRC the cue gives. The 64-byte EEh fill shows any write past c.bytes.
  sim::Request request = sim::Request::scsi({0x42, 0x03, 0x40, c.format, 0, 0, 2, 0, 0, 0}, 64);
  request.cdb[8] = static_cast<std::uint8_t>(c.allocation);
  request.data.assign(64, 0xEE);
  const unsigned before = packets();
  const sim::Result r = run(request);
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(packets() - before, c.packets);
  EXPECT_EQ(drive.last_packet()[1], 0x02) << "only MSF is passed on";

  // The parts as the drive gives them, asked one by one.
  Bytes whole;
  // These direct reads come after the count above, so they are not part of c.packets. Format 1's
  // first 16 bytes are the position section, and formats 2 and 3 give 16 bytes each after their
  // first 8. The joined data is position 0-15, catalogue 16-31 and ISRC 32-47.
  for (std::uint8_t format : {1, 2, 3}) {
    const sim::Result part = run({0x42, 0x02, 0x40, format, 0, 0, 2, 0, 24, 0}, 24);
    const std::size_t from = format == 1 ? 0 : 8;
    const std::size_t to = format == 1 ? 16 : 24;
    whole.insert(whole.end(), part.data.begin() + from, part.data.begin() + to);
  }
  ASSERT_EQ(whole.size(), 48u);
  EXPECT_EQ(whole[1], 0x12) << "paused";
  EXPECT_EQ(whole[16], 0x80) << "catalogue number valid";
  // The 13-digit catalogue sits at bytes 17-29 and the 12-character ISRC at bytes 33-44, each
  // right after its section's valid byte.
  EXPECT_EQ(std::string(whole.begin() + 17, whole.begin() + 30), "0724384260927");
  EXPECT_EQ(std::string(whole.begin() + 33, whole.begin() + 45), "GBAYE9900123");
  // The caller gets the leading c.bytes of the joined data and nothing past them.
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + c.bytes), Bytes(whole.begin(), whole.begin() + c.bytes));
  EXPECT_EQ(Bytes(r.data.begin() + c.bytes, r.data.end()), Bytes(64 - c.bytes, 0xEE));
}

// Each section of the joined Q data is 16 bytes, and the handler asks only for the sections the
// allocation reaches. An allocation of 48 needs 3, 16 needs 1, and 20 needs 2 because its last 4
// bytes fall in the catalogue. Format 01h is a single drive request.
INSTANTIATE_TEST_SUITE_P(Cases, SubChannel,
                         ::testing::Values(SubChannelCase{"AllQData48", 0x00, 48, 3, 48},
                                           SubChannelCase{"AllQData16", 0x00, 16, 1, 16},
                                           SubChannelCase{"AllQData20", 0x00, 20, 2, 20},
                                           SubChannelCase{"CurrentPosition16", 0x01, 16, 1, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The seek gate and the PLAY AUDIO rules -------------------------------------

TEST_F(CdAudioScenario, PlayAfterSeekWaitsForTheDriveToShowTheSeekComplete) {
  // The target, LBA 154, is the start of track 3 and fits in CDB byte 5 alone. The least wait
  // expected is the drive's own seek time from where its head is now.
  sim::CdRomDrive& drive = boot_audio_disc();
  const std::uint32_t target = kAudioStart + kTrackSectors;
  const sim::Nanoseconds seek = drive.seek_time(drive.head_position(), target);
  const sim::Nanoseconds start = clock.now();
  expect_status(run({0x2B, 0, 0, 0, 0x00, static_cast<std::uint8_t>(target), 0, 0, 0, 0}), SCSISTAT_GOOD,
                SRB_STATUS_SUCCESS);
  // SEEK returns at once with seek_pending set, and the next PLAY has to pass this gate first.
  EXPECT_EQ(adapter.seek_pending, 1);
  expect_status(run(play_msf(target, target + 10)), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_GE(clock.now() - start, seek) << "the play went out only once DSC showed";
  // The upper bound holds the gate's polling to within 5 ms of the seek's end.
  EXPECT_LT(clock.now() - start, seek + 5 * sim::kMillisecond);
  EXPECT_EQ(adapter.seek_pending, 0);
}

TEST_F(CdAudioScenario, ASeekThatNeverCompletesKeepsThePlayFromTheDrive) {
  sim::DeviceOptions device;
  device.timing.seek = 3 * sim::kSecond;  // longer than the gate's 40 waits
  boot_audio_disc(device);
  expect_status(run({0x2B, 0, 0, 0, 0, 100, 0, 0, 0, 0}), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  const unsigned before = packets();
  // The gate gives up, and the PLAY comes back BUSY without any packet reaching the drive.
  expect_status(run(play_msf(100, 110)), SCSISTAT_BUSY, SRB_STATUS_BUSY);
  EXPECT_EQ(packets(), before);
}

TEST_F(CdAudioScenario, PlayAudioThatTimesOutAfterTakingThePacketCountsAsPlaying) {
  sim::CdRomDrive& drive = boot_audio_disc();
  // After taking one packet, the drive stays busy for 30 s, far longer than the handler waits.
  drive.faults().busy_after_packet = 30 * sim::kSecond;
  drive.faults().busy_packets = 1;
  const sim::Nanoseconds start = clock.now();
  const sim::Result r = run(play_msf(kAudioStart, kAudioStart + 10));
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  // The packet engine's long wait for a class-2 command, then the 100 ms grace.
  EXPECT_GE(clock.now() - start, 100 * sim::kMillisecond);
  // This is well under the drive's 30 s of busy time. The handler stops waiting and records
  // no_response, yet still reports the play as done because the drive took the packet.
  EXPECT_LT(clock.now() - start, 4 * sim::kSecond);
  EXPECT_EQ(adapter.packet_fail_code, fail_code::no_response);
}

TEST_F(CdAudioScenario, PlayAudioIsTriedSixTimesWhileTheDriveStaysBusy) {
  sim::CdRomDrive& drive = boot_audio_disc();
  drive.faults().busy_after_packet = 30 * sim::kSecond;
  drive.faults().busy_packets = 1;
  // This first play uses up the one busy packet, and the drive stays busy for the rest of the 30
  // s.
  expect_status(run(play_msf(kAudioStart, kAudioStart + 10)), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  // The drive is still busy: the next play never gets its packet out. (The
  // one adapter reset a busy drive may get is already used up.)
  adapter.cd_probe_count = probe_count::disarmed;
  const unsigned before = packets();
  const sim::Nanoseconds start = clock.now();
  expect_status(run(play_msf(kAudioStart, kAudioStart + 10)), SCSISTAT_BUSY, SRB_STATUS_BUSY);
  EXPECT_EQ(packets(), before);
  // Six busy waits, each followed by the 20 ms back-off, 10 ms between attempts.
  EXPECT_GE(clock.now() - start, 6 * 20 * sim::kMillisecond + 5 * 10 * sim::kMillisecond);
  // The lower bound counts only back-offs and gaps, 6 × 20 + 5 × 10 = 170 ms. The 1200 ms on top
  // leaves room for the six busy waits themselves.
  EXPECT_LT(clock.now() - start, 6 * 20 * sim::kMillisecond + 5 * 10 * sim::kMillisecond + 1200 * sim::kMillisecond);
}

}  // namespace
}  // namespace ksparide::cd_test
