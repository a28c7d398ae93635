// kssim toc, play and burn run as a child process: the JSON of toc, a WAV
// that holds the track's samples, a burn whose disc rips back as the image,
// and the exit statuses of bad input and of an underrun.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "apps/kssim/child_program_testing.h"
#include "sim/drives/cd_sector.h"
#include "sim/machine/sample_disc.h"

namespace {

namespace fs = std::filesystem;

using ::kssim::testing::ProgramRun;
using ::kssim::testing::text_of;

// Gives each test a scratch directory named after the process id and removes it with its contents
// afterwards. The error_code overload keeps the destructor from throwing.
class KssimCdAudio : public ::testing::Test {
 protected:
  KssimCdAudio() : dir_(fs::temp_directory_path() / ("kssim-cd-audio-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
  }
  ~KssimCdAudio() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Runs the built kssim binary with these arguments, captures its stdout and stderr into the
  // scratch directory, and waits for it to exit.
  ProgramRun kssim(std::vector<std::string> args) {
    args.insert(args.begin(), KSSIM_BINARY);
    return ::kssim::testing::finish_child(::kssim::testing::start_child(std::move(args), dir_ / "stdout", dir_ / "stderr"));
  }

  // Two audio tracks of 75 and 150 sectors behind a cue sheet.
  fs::path audio_disc() {
    // Fills 225 raw audio sectors with a varying byte pattern, so a WAV taken from the wrong
    // offset would hold different bytes.
    std::string samples(225 * sim::kCdRawBytes, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<char>(i * 7 + i / 1000);
    std::ofstream(dir_ / "audio.bin", std::ios::binary) << samples;
    // Track 2's index at 00:01:00 lies one second, 75 frames, into the file. That makes track 1 75
    // sectors long and track 2 the remaining 150.
    std::ofstream(dir_ / "audio.cue") << "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                         "  TRACK 02 AUDIO\n    INDEX 01 00:01:00\n";
    track2_ = samples.substr(75 * sim::kCdRawBytes);
    return dir_ / "audio.cue";
  }

  fs::path dir_;
  std::string track2_;
};

TEST_F(KssimCdAudio, TocJsonListsTheTracksAndTheLeadOut) {
  const ProgramRun r = kssim({"toc", "--media", audio_disc().string(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // LBA 0 appears as MSF 00:02:00 because CD addresses count a two-second offset. The lead-out is
  // 225, the total sector count.
  EXPECT_EQ(r.out,
            "{\"tracks\":[{\"track\":1,\"lba\":0,\"msf\":\"00:02:00\",\"kind\":\"audio\"},"
            "{\"track\":2,\"lba\":75,\"msf\":\"00:03:00\",\"kind\":\"audio\"}],\"leadout\":225}\n");
}

TEST_F(KssimCdAudio, PlayWritesTheTracksSamplesIntoTheWav) {
  const fs::path cue = audio_disc();
  const ProgramRun r = kssim({"play", "--media", cue.string(), "--track", "2", "--wav", (dir_ / "t2.wav").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string wav = text_of(dir_ / "t2.wav");
  // The WAV must be a 44-byte header followed by exactly track 2's samples.
  ASSERT_EQ(wav.size(), 44 + track2_.size());
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_TRUE(wav.substr(44) == track2_);
  // 150 sectors at 75 a second are two seconds, so the progress line reads 00:02 / 00:02.
  EXPECT_NE(r.err.find("play: track 2 00:02 / 00:02"), std::string::npos) << r.err;

  const ProgramRun missing = kssim({"play", "--media", cue.string(), "--track", "5"});
  // A track the disc does not have is bad input and must exit with status 2.
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("kssim: the disc has no track 5"), std::string::npos) << missing.err;
}

TEST_F(KssimCdAudio, BurnRecordsTheImageAndRipGivesItBack) {
  sim::SampleDiscLayout layout;
  layout.volume_id = "CLI_BURN";
  layout.files = {{"DATA.BIN", 300 * 1024, 3}};
  sim::make_sample_disc(dir_ / "image.iso", layout);
  const std::string disc = (dir_ / "disc.img").string();
  const ProgramRun burn = kssim({"burn", "--drive", "cdr", "--chip", "epp", "--media", disc, (dir_ / "image.iso").string()});
  ASSERT_EQ(burn.status, 0) << burn.err;
  EXPECT_NE(burn.out.find("sha256: "), std::string::npos);
  const ProgramRun rip = kssim({"rip", "--drive", "cdr", "--chip", "epp", "--media", disc, (dir_ / "copy.iso").string()});
  ASSERT_EQ(rip.status, 0) << rip.err;
  // The ripped copy must match the burned image byte for byte.
  EXPECT_TRUE(text_of(dir_ / "copy.iso") == text_of(dir_ / "image.iso"));
  const ProgramRun toc = kssim({"toc", "--drive", "cdr", "--media", disc});
  EXPECT_NE(toc.out.find("disc:     closed"), std::string::npos) << toc.out;
  // A second burn onto the now-closed disc must fail with status 1, not 2, because the disc is no
  // longer blank.
  const ProgramRun again = kssim({"burn", "--drive", "cdr", "--media", disc, (dir_ / "image.iso").string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("not blank"), std::string::npos) << again.err;
}

TEST_F(KssimCdAudio, BurnRefusesWhatItCannotRecord) {
  // This file's size is not a multiple of 2048, so burn must reject it as bad input before any
  // drive is used.
  std::ofstream(dir_ / "odd.iso") << "not a whole block";
  const ProgramRun odd = kssim({"burn", "--drive", "cdr", "--media", (dir_ / "d.img").string(), (dir_ / "odd.iso").string()});
  EXPECT_EQ(odd.status, 2);
  EXPECT_NE(odd.err.find("2048-byte blocks"), std::string::npos) << odd.err;
  // The same image given with no recorder drive also exits with status 2.
  const ProgramRun rom = kssim({"burn", (dir_ / "odd.iso").string()});
  EXPECT_EQ(rom.status, 2);
}

}  // namespace
