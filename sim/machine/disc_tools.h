// What a CD player and a recording program of the time did through the
// driver: read the table of contents, play an audio track while watching the
// sub-channel, and record an image onto a blank disc in a CD recorder. Every
// request goes through the port layer, the driver, the adapter and the drive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/drives/cd_drive.h"
#include "sim/machine/machine.h"
#include "sim/machine/scsi_requests.h"
#include "sim/machine/sha256.h"

namespace sim {

// --- Table of contents ---------------------------------------------------------

struct TocEntry {
  std::uint8_t track = 0;
  std::uint32_t lba = 0;
  bool audio = false;
};

struct Toc {
  std::vector<TocEntry> tracks;
  std::uint32_t leadout = 0;
  const TocEntry* find(std::uint8_t track) const;
  // One past the track's last sector: the next track's start or the lead-out.
  std::uint32_t end_of(const TocEntry& entry) const;
};

// READ TOC (format 0, LBA) parsed; nullopt for a reply too short to hold its tracks.
std::optional<Toc> parse_toc(std::span<const std::uint8_t> reply);

// Waits for the drive to be ready (unit attention, spin-up), then READ TOC.
// nullopt with error set when the drive has no table of contents to give.
std::optional<Toc> read_toc(Machine& machine, std::string& error);

// "MM:SS:FF" of a block address (with the 2-second lead-in).
std::string msf_text(std::uint32_t lba);

// --- Audio play -----------------------------------------------------------------

struct PlayProgress {
  std::uint32_t position = 0;  // absolute block address the drive reports
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  AudioStatus status = AudioStatus::none;
};

struct PlayReport {
  bool ok = false;
  std::string error;
  std::uint32_t sectors_played = 0;  // what reached the audio output
  Nanoseconds virtual_time = 0;
};

struct PlayOptions {
  Nanoseconds poll_interval = 500 * kMillisecond;  // between READ SUB-CHANNELs
  std::function<bool()> stop_requested;
};

// PLAY AUDIO MSF of [start, end), then READ SUB-CHANNEL every poll interval
// until the drive reports the play completed. What the drive plays goes to
// output (raw CD-DA sectors).
PlayReport play_audio(Machine& machine, std::uint32_t start, std::uint32_t end, const AudioOutput& output,
                      const PlayOptions& options = {}, const std::function<void(const PlayProgress&)>& observer = {});

// The 44-byte header of a WAV file of 44.1 kHz 16-bit stereo PCM.
std::vector<std::uint8_t> wav_header(std::uint32_t data_bytes);

// --- Recording -------------------------------------------------------------------

struct BurnOptions {
  unsigned speed = 1;                      // write speed in x (150 KiB/s)
  std::uint32_t blocks_per_write = 32;     // 64 KiB WRITE(10)s
  Nanoseconds ready_pause = 1 * kSecond;   // between TEST UNIT READYs while the session closes
  Nanoseconds close_limit = 10 * 60 * kSecond;
  std::function<bool()> stop_requested;
};

struct BurnProgress {
  std::uint32_t blocks_done = 0;
  std::uint32_t total_blocks = 0;
  std::uint64_t buffer_bytes = 0;     // what the recorder's write buffer holds now
  std::uint64_t buffer_capacity = 0;
  Nanoseconds virtual_elapsed = 0;    // since the first WRITE(10)
  const char* stage = "writing";      // "writing", "closing track", "closing session"
};

struct BurnReport {
  bool ok = false;
  bool underrun = false;              // the buffer ran dry: the disc is a coaster
  bool interrupted = false;
  std::string error;
  std::uint32_t blocks_written = 0;
  std::uint32_t next_writable = 0;    // where the track started
  Sha256::Digest sha256{};            // of what was written
  Nanoseconds write_time = 0;         // virtual, WRITE(10)s only
  Nanoseconds total_time = 0;         // virtual, from SET CD SPEED to the closed session
  double host_seconds = 0;
};

// Records the image file onto the blank disc of the machine's CD recorder:
// SET CD SPEED, SEND OPC INFORMATION, READ DISC INFORMATION, READ TRACK
// INFORMATION, WRITE(10)s at the next writable address, SYNCHRONIZE CACHE,
// CLOSE TRACK, CLOSE SESSION (immediate; TEST UNIT READY until done).
BurnReport burn_image(Machine& machine, const std::filesystem::path& image, const BurnOptions& options = {},
                      const std::function<void(const BurnProgress&)>& observer = {});

// The write speed the driver's throughput measurement (control sub-function
// 77h) allows: (write KiB/s + 40) / 300, at least 1. nullopt when the driver
// does not answer.
std::optional<unsigned> speed_from_throughput(Machine& machine, std::uint32_t* write_kib_per_second = nullptr);

}  // namespace sim
