/*
 * Carries out disc jobs on a simulated machine by sending SCSI requests through its port layer as
 * a host program would: reading and parsing the table of contents, playing an audio range while
 * polling the sub-channel, and burning an image of 2048-byte blocks as one track. Reading the
 * table and burning first wait for the drive to be ready. Each job runs its commands in a fixed
 * order and turns a failure into a text error in its report. The clock moves on between polls, so
 * reports give virtual time and, for burning, host time too.
 */
#include "sim/machine/disc_tools.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "sim/machine/boot.h"
#include "sim/machine/rip.h"

namespace sim {
namespace {

// The 4-byte header plus 100 eight-byte descriptors, 804 bytes, sent in bytes 7 and 8 of the READ
// TOC request.
constexpr std::uint16_t kTocAllocation = 4 + 8 * 100;
constexpr std::uint8_t kLeadOut = 0xAA;
constexpr std::uint8_t kDataTrackControl = 0x04;
constexpr ULONG kRequestTimeoutSeconds = 60;
constexpr std::uint8_t kSubChannelBytes = 16;

// Every request built here gets the same 60-second timeout; data_in is the number of bytes to read
// back, 0 for none.
Request command(std::initializer_list<std::uint8_t> cdb, std::uint32_t data_in = 0) {
  Request request = Request::scsi(cdb, data_in);
  request.timeout_seconds = kRequestTimeoutSeconds;
  return request;
}

std::string failure_text(const char* what, const Result& result) {
  return std::string(what) + " failed: " + describe_result(result);
}

// False when parse_sense accepts no sense data from the result, so a failure without sense never
// matches.
bool sense_is(const Result& result, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  const auto sense = parse_sense(result.sense);
  return sense && sense->key == key && sense->asc == asc && sense->ascq == ascq;
}

// Blocks wait for the drive to be ready the way rip does: READ CAPACITY
// through unit attentions and the spin-up.
bool wait_ready(Machine& machine, std::string& error) {
  // Only whether a capacity came back matters here; the capacity itself is dropped.
  return read_capacity_when_ready(machine, RipOptions{}, error).has_value();
}

std::uint32_t be32_of(std::span<const std::uint8_t> bytes, std::size_t at) { return be32(bytes, at); }

}  // namespace

// --- Table of contents -----------------------------------------------------------

const TocEntry* Toc::find(std::uint8_t track) const {
  // Null when no entry has that track number; the pointer points into tracks and is good only
  // while tracks is unchanged.
  const auto it = std::find_if(tracks.begin(), tracks.end(), [&](const TocEntry& e) { return e.track == track; });
  return it == tracks.end() ? nullptr : &*it;
}

std::uint32_t Toc::end_of(const TocEntry& entry) const {
  // The first entry in list order that starts after this one ends it, so with tracks in ascending
  // LBA order this is the next track's start; when none starts later, the end is the lead-out.
  const auto it = std::find_if(tracks.begin(), tracks.end(), [&](const TocEntry& e) { return e.lba > entry.lba; });
  return it == tracks.end() ? leadout : it->lba;
}

std::optional<Toc> parse_toc(std::span<const std::uint8_t> reply) {
  constexpr std::size_t kHeader = 4;
  constexpr std::size_t kDescriptor = 8;
  if (reply.size() < kHeader) return std::nullopt;
  // The length field counts the bytes after itself, hence + 2, and is capped at what arrived; a
  // length of 18 gives 20 bytes, descriptors at 4 and 12, for example one track and the lead-out.
  const std::size_t length = std::min<std::size_t>(be16(reply, 0) + 2, reply.size());
  Toc toc;
  bool leadout = false;
  for (std::size_t at = kHeader; at + kDescriptor <= length; at += kDescriptor) {
    const std::uint8_t number = reply[at + 2];
    const std::uint32_t lba = be32_of(reply, at + 4);
    if (number == kLeadOut) {
      toc.leadout = lba;
      leadout = true;
    } else {
      // The third field is true when the data-track control bit 04h is clear.
      toc.tracks.push_back({number, lba, (reply[at + 1] & kDataTrackControl) == 0});
    }
  }
  // Without a lead-out or any track no track end can be worked out, so the whole reply is refused.
  if (!leadout || toc.tracks.empty()) return std::nullopt;
  return toc;
}

std::optional<Toc> read_toc(Machine& machine, std::string& error) {
  if (!wait_ready(machine, error)) return std::nullopt;
  const Result result = machine.port_layer.execute(
      command({scsi_op::read_toc, 0, 0, 0, 0, 0, 0, kTocAllocation >> 8, kTocAllocation & 0xFF, 0}, kTocAllocation));
  if (!succeeded(result)) {
    // This one sense gets its own message about a missing table of contents; any other failure is
    // described in general terms.
    error = sense_is(result, sense_key::illegal_request, 0x24, 0x00)
                ? "the disc has no table of contents (a blank disc?)"
                : failure_text("READ TOC", result);
    return std::nullopt;
  }
  auto toc = parse_toc(result.data);
  if (!toc) error = "the drive's table of contents is malformed";
  return toc;
}

std::string msf_text(std::uint32_t lba) {
  const Msf m = lba_to_msf(lba);
  char text[16];
  // Minute, second and frame, two digits each at least, for example 01:02:03.
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", m.minute, m.second, m.frame);
  return text;
}

// --- Audio play -------------------------------------------------------------------

std::vector<std::uint8_t> wav_header(std::uint32_t data_bytes) {
  constexpr std::uint32_t kRate = 44100;
  constexpr std::uint16_t kChannels = 2;
  constexpr std::uint16_t kBits = 16;
  constexpr std::uint16_t kBlockAlign = kChannels * kBits / 8;
  constexpr std::size_t kHeaderBytes = 44;
  std::vector<std::uint8_t> h;
  h.reserve(kHeaderBytes);
  auto text = [&](const char* s) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(s[i]));
  };
  auto le32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto le16 = [&](std::uint16_t v) {
    h.push_back(static_cast<std::uint8_t>(v));
    h.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  text("RIFF");
  // The RIFF size counts what follows its own field: the 36 header bytes after it plus the sample
  // bytes.
  le32(36 + data_bytes);
  text("WAVE");
  text("fmt ");
  le32(16);
  le16(1);  // PCM
  le16(kChannels);
  le32(kRate);
  // Bytes a second: 44100 frames of 4 bytes each, 176400.
  le32(kRate * kBlockAlign);
  le16(kBlockAlign);
  le16(kBits);
  text("data");
  le32(data_bytes);
  return h;
}

PlayReport play_audio(Machine& machine, std::uint32_t start, std::uint32_t end, const AudioOutput& output,
                      const PlayOptions& options, const std::function<void(const PlayProgress&)>& observer) {
  PlayReport report;
  auto* drive = dynamic_cast<CdRomDrive*>(machine.drive());
  if (!drive) {
    report.error = "the drive is not a CD drive";
    return report;
  }
  // The callback counts each sector the drive plays and hands it on; it refers to locals of this
  // function, so it is removed again before returning.
  drive->set_audio_output([&](std::span<const std::uint8_t> sector) {
    ++report.sectors_played;
    if (output) output(sector);
  });
  const Nanoseconds began = machine.clock.now();
  const Msf a = lba_to_msf(start);
  const Msf b = lba_to_msf(end);
  // Start and end go as minute, second and frame in bytes 3 to 5 and 6 to 8.
  const Result play = machine.port_layer.execute(
      command({scsi_op::play_audio_msf, 0, 0, a.minute, a.second, a.frame, b.minute, b.second, b.frame, 0}));
  if (!succeeded(play)) {
    report.error = failure_text("PLAY AUDIO MSF", play);
  } else {
    for (;;) {
      if (options.stop_requested && options.stop_requested()) {
        report.error = "interrupted";
        break;
      }
      // The clock is moved on before each poll so the drive plays in between; poll_interval sets
      // how far it gets per round.
      machine.clock.advance(options.poll_interval);
      const Result sub = machine.port_layer.execute(
          command({scsi_op::read_sub_channel, 0, 0x40, 0x01, 0, 0, 0, 0, kSubChannelBytes, 0}, kSubChannelBytes));
      if (!succeeded(sub) || sub.data.size() < kSubChannelBytes) {
        report.error = failure_text("READ SUB-CHANNEL", sub);
        break;
      }
      // Byte 1 of the reply is read as the audio status and bytes 8 to 11 as the current position,
      // big-endian.
      const auto status = static_cast<AudioStatus>(sub.data[1]);
      const std::uint32_t position = be32_of(sub.data, 8);
      if (observer) observer({position, start, end, status});
      if (status == AudioStatus::completed) {
        report.ok = true;
        break;
      }
      // Any status other than playing, paused or completed ends the wait as a failure at the last
      // position.
      if (status != AudioStatus::playing && status != AudioStatus::paused) {
        report.error = "the drive stopped playing at " + msf_text(position);
        break;
      }
    }
  }
  drive->set_audio_output({});
  report.virtual_time = machine.clock.now() - began;
  // A play reported complete must also have delivered exactly end - start sectors: start 150 and
  // end 300 expect 150.
  if (report.ok && report.sectors_played != end - start) {
    report.ok = false;
    report.error = "the drive played " + std::to_string(report.sectors_played) + " of " +
                   std::to_string(end - start) + " sectors";
  }
  return report;
}

// --- Recording --------------------------------------------------------------------

std::optional<unsigned> speed_from_throughput(Machine& machine, std::uint32_t* write_kib_per_second) {
  constexpr std::uint8_t kThroughput = 0x77;
  constexpr std::uint32_t kAnswerBytes = 8;
  // The rule the configuration program uses: a speed needs twice its raw
  // rate on the wire (300 KiB/s per x), with a little allowance.
  constexpr std::uint32_t kKibPerSpeed = 300;
  constexpr std::uint32_t kAllowance = 40;
  const std::vector<std::uint8_t> answer = control_command(machine, kThroughput, kAnswerBytes);
  if (answer.size() != kAnswerBytes) return std::nullopt;
  // Bytes 4 to 7 of the answer hold the write rate, least significant byte first.
  const std::uint32_t write = answer[4] | answer[5] << 8 | answer[6] << 16 | std::uint32_t{answer[7]} << 24;
  if (write_kib_per_second) *write_kib_per_second = write;
  // For example 1200 KiB/s gives (1200 + 40) / 300 = 4 and 1150 gives 3; anything below 560 comes
  // out as 1.
  return std::max<unsigned>(1, (write + kAllowance) / kKibPerSpeed);
}

namespace {

// Holds references to the caller's options, observer and report, so it must not outlive the
// burn_image call that makes it; run is its only entry and all results go into report_.
class Burner {
 public:
  Burner(Machine& machine, const BurnOptions& options, const std::function<void(const BurnProgress&)>& observer,
         BurnReport& report)
      : machine_(machine), options_(options), observer_(observer), report_(report),
        recorder_(dynamic_cast<CdRecorder*>(machine.drive())) {}

  void run(const std::filesystem::path& image) {
    std::ifstream file(image, std::ios::binary);
    if (!recorder_) return fail("the drive is not a CD recorder");
    if (!file) return fail("cannot read " + image.string());
    const std::uint64_t bytes = std::filesystem::file_size(image);
    // An empty image, or one ending in a partial block, is refused before any command is sent.
    if (bytes == 0 || bytes % kCdUserBytes != 0) {
      return fail(image.string() + " is not a whole number of 2048-byte blocks");
    }
    total_ = static_cast<std::uint32_t>(bytes / kCdUserBytes);
    std::string error;
    if (!wait_ready(machine_, error)) return fail(error);
    const Nanoseconds began = machine_.clock.now();
    if (!prepare()) return;
    if (!write_track(file)) return;
    if (!finish_track()) return;
    report_.total_time = machine_.clock.now() - began;
    report_.ok = true;
  }

 private:
  void fail(std::string why) {
    // Only the first failure is kept, so a later message cannot hide the cause.
    if (report_.error.empty()) report_.error = std::move(why);
  }

  bool send(const char* what, const Request& request, Result* out = nullptr) {
    const Result result = machine_.port_layer.execute(request);
    if (out) *out = result;
    if (succeeded(result)) return true;
    // This sense is read as a buffer underrun; it also sets the underrun flag, which other
    // failures leave clear.
    if (sense_is(result, sense_key::medium_error, 0x0C, 0x09)) {
      report_.underrun = true;
      fail("buffer underrun: the recorder's buffer ran dry during " + std::string(what) + " after " +
           std::to_string(report_.blocks_written) + " of " + std::to_string(total_) +
           " blocks; the track is spoiled and the disc is a coaster");
      return false;
    }
    fail(failure_text(what, result));
    return false;
  }

  bool prepare() {
    // 1x is 176.4 kB/s of raw sectors; speeds are given in whole kB/s.
    const auto kbs = static_cast<std::uint16_t>(options_.speed * 1764 / 10);
    // For example speed 4 gives 4 * 1764 / 10 = 705 kB/s, sent in bytes 4 and 5, with FFFFh in
    // bytes 2 and 3.
    if (!send("SET CD SPEED", command({scsi_op::set_cd_speed, 0, 0xFF, 0xFF, static_cast<std::uint8_t>(kbs >> 8),
                                       static_cast<std::uint8_t>(kbs), 0, 0, 0, 0, 0, 0}))) {
      return false;
    }
    if (!send("SEND OPC INFORMATION", command({scsi_op::send_opc_information, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}))) {
      return false;
    }
    Result disc;
    if (!send("READ DISC INFORMATION", command({scsi_op::read_disc_information, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34),
              &disc)) {
      return false;
    }
    // Any nonzero value in the low two bits of byte 2 counts as not blank, and writing goes on
    // only when they are zero.
    if ((disc.data[2] & 0x03) != 0) {
      fail("the disc in the recorder is not blank");
      return false;
    }
    Result track;
    // Asks about track FFh by track number; bit 0 of byte 7 must be set before the address at byte
    // 12 is used, and bytes 16 to 19 give the free blocks the image is checked against.
    if (!send("READ TRACK INFORMATION",
              command({scsi_op::read_track_information, 0x01, 0, 0, 0, 0xFF, 0, 0, 28, 0}, 28), &track)) {
      return false;
    }
    if ((track.data[7] & 0x01) == 0) {
      fail("the recorder shows no next writable address");
      return false;
    }
    report_.next_writable = be32_of(track.data, 12);
    const std::uint32_t free_blocks = be32_of(track.data, 16);
    if (total_ > free_blocks) {
      fail("the image (" + std::to_string(total_) + " blocks) does not fit the disc (" + std::to_string(free_blocks) +
           " blocks free)");
      return false;
    }
    return true;
  }

  // Progress goes only to the observer; the buffer figures are the recorder's at the moment of the
  // call.
  void show(const char* stage) {
    if (!observer_) return;
    BurnProgress p;
    p.blocks_done = report_.blocks_written;
    p.total_blocks = total_;
    p.buffer_bytes = recorder_->buffer_level();
    p.buffer_capacity = recorder_->write_buffer_bytes();
    p.virtual_elapsed = machine_.clock.now() - write_began_;
    p.stage = stage;
    observer_(p);
  }

  bool write_track(std::ifstream& file) {
    Sha256 hash;
    std::vector<std::uint8_t> chunk;
    write_began_ = machine_.clock.now();
    const auto host_began = std::chrono::steady_clock::now();
    while (report_.blocks_written < total_) {
      if (options_.stop_requested && options_.stop_requested()) {
        report_.interrupted = true;
        fail("interrupted");
        return false;
      }
      // The last write takes what is left: 40 blocks at 16 a write go out as 16, 16 and 8.
      const std::uint32_t blocks = std::min(options_.blocks_per_write, total_ - report_.blocks_written);
      chunk.resize(std::size_t{blocks} * kCdUserBytes);
      if (!file.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()))) {
        fail("cannot read the image");
        return false;
      }
      // Blocks go out one after another from the next writable address that prepare found.
      const std::uint32_t lba = report_.next_writable + report_.blocks_written;
      Request write = command({scsi_op::write10, 0, static_cast<std::uint8_t>(lba >> 24),
                               static_cast<std::uint8_t>(lba >> 16), static_cast<std::uint8_t>(lba >> 8),
                               static_cast<std::uint8_t>(lba), 0, static_cast<std::uint8_t>(blocks >> 8),
                               static_cast<std::uint8_t>(blocks), 0});
      write.data = chunk;
      write.flags = SRB_FLAGS_DATA_OUT;
      if (!send("WRITE(10)", write)) return false;
      // A chunk is hashed only after its write succeeded, so the digest covers exactly the blocks
      // the recorder accepted.
      hash.update(chunk);
      report_.blocks_written += blocks;
      show("writing");
    }
    report_.write_time = machine_.clock.now() - write_began_;
    // Wall-clock seconds of the write loop, reported next to the virtual write_time.
    report_.host_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - host_began).count();
    report_.sha256 = hash.finish();
    return true;
  }

  bool finish_track() {
    // The cache is synchronized first so the buffered blocks are written before the track is
    // closed.
    if (!send("SYNCHRONIZE CACHE", command({scsi_op::synchronize_cache, 0, 0, 0, 0, 0, 0, 0, 0, 0}))) return false;
    show("closing track");
    if (!send("CLOSE TRACK", command({scsi_op::close_track_session, 0, 0x01, 0, 0, 1, 0, 0, 0, 0}))) return false;
    // Writing the lead-in and lead-out takes longer than the driver watches
    // a command: the session is closed with Immed and waited for.
    show("closing session");
    if (!send("CLOSE SESSION", command({scsi_op::close_track_session, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0}))) return false;
    const Nanoseconds limit = machine_.clock.now() + options_.close_limit;
    for (;;) {
      const Result ready = machine_.port_layer.execute(test_unit_ready_request());
      if (succeeded(ready)) return true;
      // Only the not-ready sense waited for here keeps the loop going; any other answer, or the
      // limit having passed, ends it, and since the limit is checked only after such an answer one
      // poll can fall past it.
      if (!sense_is(ready, sense_key::not_ready, 0x04, 0x08) || machine_.clock.now() > limit) {
        fail(failure_text("closing the session", ready));
        return false;
      }
      show("closing session");
      // The pause moves virtual time so the recorder can get on with closing between polls.
      machine_.clock.advance(options_.ready_pause);
    }
  }

  Machine& machine_;
  const BurnOptions& options_;
  const std::function<void(const BurnProgress&)>& observer_;
  BurnReport& report_;
  CdRecorder* recorder_;
  std::uint32_t total_ = 0;
  Nanoseconds write_began_ = 0;
};

}  // namespace

BurnReport burn_image(Machine& machine, const std::filesystem::path& image, const BurnOptions& options,
                      const std::function<void(const BurnProgress&)>& observer) {
  BurnReport report;
  // The Burner lives only for this statement, which keeps its references to options, observer and
  // report valid throughout.
  Burner(machine, options, observer, report).run(image);
  return report;
}

}  // namespace sim
