// kssim toc / play / burn: a CD player's and a recording program's view of
// the drive, through the driver.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "commands.h"
#include "exit_status.h"
#include "interrupts.h"
#include "json_output.h"
#include "machine_options.h"
#include "session.h"
#include "sim/machine/disc_tools.h"
#include "sim/machine/rip.h"

namespace kssim {
namespace {

namespace fs = std::filesystem;

// The upper bound shared by the --speed range check and run_burn's own check.
constexpr unsigned kMaxSpeed = 52;

// Converts a sector count to mm:ss and drops any partial second. At 75 frames a second, 150
// sectors give 00:02.
std::string minutes_seconds(std::uint32_t sectors) {
  const std::uint32_t seconds = sectors / sim::kCdFramesPerSecond;
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u", seconds / 60, seconds % 60);
  return text;
}

// Turns a failed TOC read into a CommandError with exit_status::failed, carrying the reader's
// message.
sim::Toc toc_or_throw(Session& session) {
  std::string error;
  std::optional<sim::Toc> toc = sim::read_toc(*session.machine, error);
  if (!toc) throw CommandError(exit_status::failed, error);
  return *toc;
}

// --- toc -------------------------------------------------------------------------

struct TocArguments {
  bool json = false;
};

// Runs only for a CD recorder. It sends READ DISC INFORMATION with an allocation length of 34 and
// prints the state held in the low two bits of byte 2. A failed or short answer prints nothing.
void print_disc_state(Session& session) {
  if (session.machine->config().drive->kind != sim::DriveKind::cdr) return;
  const sim::Result info = session.machine->port_layer.execute(sim::Request::scsi(
      {sim::scsi_op::read_disc_information, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34));
  if (!sim::succeeded(info) || info.data.size() < 3) return;
  // The index is a two-bit value, so it always falls within these four entries.
  static const char* const kStates[] = {"blank", "appendable (session open)", "closed", "?"};
  std::printf("disc:     %s\n", kStates[info.data[2] & 0x03]);
}

// Both outputs come from one TOC read. The JSON path returns before the drive line and the disc
// state, so its stdout is the object alone.
void run_toc(const MachineOptions& options, const TocArguments& args) {
  Session session = start_session_with_drive(options);
  const sim::Toc toc = toc_or_throw(session);
  if (args.json) {
    JsonObject object;
    // Set to an empty array first, so a disc with no tracks still gives "tracks":[] instead of
    // null.
    object["tracks"] = nlohmann::ordered_json::array();
    for (const sim::TocEntry& t : toc.tracks) {
      JsonObject track;
      track["track"] = t.track;
      track["lba"] = t.lba;
      track["msf"] = sim::msf_text(t.lba);
      track["kind"] = t.audio ? "audio" : "data";
      object["tracks"].push_back(track);
    }
    object["leadout"] = toc.leadout;
    print_json(object);
    return;
  }
  std::printf("drive:    %s\n", session.drive_line().c_str());
  std::printf("track  start LBA  start MSF  length  kind\n");
  for (const sim::TocEntry& t : toc.tracks) {
    // A track's length runs from its start to toc.end_of, shown as mm:ss.
    std::printf("%5u  %9u  %s  %s   %s\n", t.track, t.lba, sim::msf_text(t.lba).c_str(),
                minutes_seconds(toc.end_of(t) - t.lba).c_str(), t.audio ? "audio" : "data");
  }
  std::printf("lead-out %9u  %s\n", toc.leadout, sim::msf_text(toc.leadout).c_str());
  print_disc_state(session);
}

// --- play ------------------------------------------------------------------------

struct PlayArguments {
  unsigned track = 0;
  std::string wav;
};

void run_play(const MachineOptions& options, const PlayArguments& args) {
  std::unique_ptr<sim::PartFile> wav;
  // The WAV part file is made before the session starts, so a bad output path fails before the
  // disc is touched.
  if (!args.wav.empty()) wav = part_file_for_output(args.wav);
  Session session = start_session_with_drive(options);
  const sim::Toc toc = toc_or_throw(session);
  const sim::TocEntry* entry = toc.find(static_cast<std::uint8_t>(args.track));
  // The cast to uint8_t wraps values above 255. The > 99 test keeps such a value from being taken
  // as a low track number.
  if (!entry || args.track > 99) throw UsageError("the disc has no track " + std::to_string(args.track));
  if (!entry->audio) throw UsageError("track " + std::to_string(args.track) + " is a data track, not audio");
  const std::uint32_t end = toc.end_of(*entry);
  const std::uint32_t sectors = end - entry->lba;
  std::printf("drive:    %s\n", session.drive_line().c_str());
  std::printf("track %u:  %s from %s, %u sectors\n", args.track, minutes_seconds(sectors).c_str(),
              sim::msf_text(entry->lba).c_str(), sectors);
  // Stdout is flushed so the track lines appear before the progress lines on stderr.
  std::fflush(stdout);

  std::string write_error;
  if (wav) {
    // The header carries the full data size, sectors times kCdRawBytes, which is known before
    // playing starts.
    const auto header = sim::wav_header(sectors * static_cast<std::uint32_t>(sim::kCdRawBytes));
    if (!wav->write(header)) write_error = wav->error();
  }
  sim::Sha256 hash;
  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  std::uint32_t next_line = 0;
  sim::PlayOptions play_options;
  // interrupted serves as the stop check, so Ctrl-C ends play_audio early.
  play_options.stop_requested = interrupted;
  const sim::PlayReport report = sim::play_audio(
      *session.machine, entry->lba, end,
      [&](std::span<const std::uint8_t> sector) {
        hash.update(sector);
        // Every sector is hashed even after a write error, so the sha256 covers everything the
        // drive delivered. Only the first write error is kept, and writing stops after it.
        if (wav && write_error.empty() && !wav->write(sector)) write_error = wav->error();
      },
      play_options,
      [&](const sim::PlayProgress& p) {
        // The position is clamped to the end, so the time played never exceeds the track length.
        const std::uint32_t played = std::min(p.position, p.end) - p.start;
        const std::string line = "play: track " + std::to_string(args.track) + " " + minutes_seconds(played) +
                                 " / " + minutes_seconds(p.end - p.start);
        // On a terminal the line is rewritten in place with a carriage return. Otherwise a line is
        // printed every ten seconds of played audio and once on completion.
        if (terminal) {
          std::fprintf(stderr, "\r%s", line.c_str());
        } else if (played >= next_line || p.status == sim::AudioStatus::completed) {
          std::fprintf(stderr, "%s\n", line.c_str());
          next_line = played + 10 * sim::kCdFramesPerSecond;
        }
      });
  // Ends the line that the carriage returns kept rewriting.
  if (terminal) std::fprintf(stderr, "\n");
  // The interrupt is checked before the report, so Ctrl-C gives Interrupted and the partial WAV is
  // discarded.
  if (interrupted()) {
    if (wav) wav->discard();
    throw Interrupted(args.wav.empty() ? "the play stopped" : args.wav + " was left as it was");
  }
  if (!report.ok) {
    if (wav) wav->discard();
    throw CommandError(exit_status::failed, "play failed: " + report.error);
  }
  if (!write_error.empty()) throw CommandError(exit_status::failed, "cannot write " + args.wav + ": " + write_error);
  std::printf("played:   %u sectors in %.1f s virtual\n", report.sectors_played,
              static_cast<double>(report.virtual_time) / sim::kSecond);
  if (wav) {
    std::string error;
    // keep is what makes the part file the named WAV; if it fails, the command fails.
    if (!wav->keep(error)) throw CommandError(exit_status::failed, "cannot write " + args.wav + ": " + error);
    std::printf("wav:      %s (44.1 kHz, 16-bit stereo)\n", args.wav.c_str());
  }
  std::printf("sha256: %s\n", sim::Sha256::hex(hash.finish()).c_str());
}

// --- burn ------------------------------------------------------------------------

struct BurnArguments {
  std::string image;
  unsigned speed = 0;
  bool no_verify = false;
};

void run_burn(const MachineOptions& options, const BurnArguments& args) {
  // Every check that needs no drive runs first, and each throws UsageError. The image must be a
  // nonzero multiple of kCdUserBytes, the drive a CD recorder with a blank medium, and the speed
  // at most kMaxSpeed.
  if (!fs::is_regular_file(args.image)) throw UsageError("no such image file: " + args.image);
  const std::uint64_t bytes = fs::file_size(args.image);
  if (bytes == 0 || bytes % sim::kCdUserBytes != 0) {
    throw UsageError(args.image + " is not a whole number of 2048-byte blocks (" + std::to_string(bytes) + " bytes)");
  }
  const sim::MachineConfig config = options.resolve();
  if (!config.drive || config.drive->kind != sim::DriveKind::cdr) {
    throw UsageError("burn needs a CD recorder: --drive cdr");
  }
  if (config.drive->medium.kind != sim::CdMediumConfig::Kind::blank) {
    throw UsageError("burn needs a disc to record on: --media FILE (a missing or empty file is a blank disc)");
  }
  if (args.speed > kMaxSpeed) throw UsageError("--speed must be 1 to " + std::to_string(kMaxSpeed));

  Session session = start_session_with_drive(options);
  std::printf("drive:    %s\n", session.drive_line().c_str());
  sim::BurnOptions burn;
  burn.stop_requested = interrupted;
  // A speed of 0 means --speed was not given. The speed is then derived from the measured write
  // throughput, which is printed with it.
  if (args.speed != 0) {
    burn.speed = args.speed;
  } else {
    std::uint32_t write_kib = 0;
    const std::optional<unsigned> speed = sim::speed_from_throughput(*session.machine, &write_kib);
    if (!speed) throw CommandError(exit_status::failed, "the driver did not answer the throughput measurement");
    burn.speed = *speed;
    std::printf("speed:    %ux (the port writes %u KiB/s)\n", burn.speed, write_kib);
  }
  if (args.speed != 0) std::printf("speed:    %ux\n", burn.speed);
  std::printf("image:    %s, %llu blocks\n", args.image.c_str(),
              static_cast<unsigned long long>(bytes / sim::kCdUserBytes));
  std::fflush(stdout);

  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  unsigned next_tenth = 1;
  const char* last_stage = "";
  const sim::BurnReport report = sim::burn_image(*session.machine, args.image, burn, [&](const sim::BurnProgress& p) {
    // Both ratios guard against a zero divisor. For example, 150 of 600 blocks gives 25%.
    const unsigned percent = p.total_blocks ? 100u * p.blocks_done / p.total_blocks : 100u;
    const unsigned fill = p.buffer_capacity ? static_cast<unsigned>(100 * p.buffer_bytes / p.buffer_capacity) : 0;
    const double seconds = static_cast<double>(p.virtual_elapsed) / sim::kSecond;
    char line[160];
    std::snprintf(line, sizeof line, "burn: %3u%% (%u of %u blocks), buffer %3u%%, %.0f KiB/s virtual, %s", percent,
                  p.blocks_done, p.total_blocks, fill,
                  seconds > 0 ? p.blocks_done * 2.0 / seconds : 0.0, p.stage);
    // Stages are compared by text, and last_stage keeps the previous stage for the next call.
    const bool new_stage = std::string(p.stage) != last_stage;
    last_stage = p.stage;
    if (terminal) {
      std::fprintf(stderr, "\r%s   ", line);
    } else if (percent >= next_tenth * 10 || new_stage) {
      std::fprintf(stderr, "%s\n", line);
      while (next_tenth * 10 <= percent) ++next_tenth;
    }
  });
  if (terminal) std::fprintf(stderr, "\n");
  if (report.interrupted) throw Interrupted("the recording stopped; the disc is left unfinished");
  if (report.underrun) {
    // After an underrun the throughput is measured again. The speed it allows is added to the
    // message only if the measurement got an answer.
    const std::optional<unsigned> fits = sim::speed_from_throughput(*session.machine);
    throw CommandError(exit_status::failed,
                       report.error + " (" + std::to_string(burn.speed) + "x is more than this port carries" +
                           (fits ? "; it allows " + std::to_string(*fits) + "x" : std::string()) + ")");
  }
  if (!report.ok) throw CommandError(exit_status::failed, report.error);
  std::printf("written:  %u blocks at LBA %u in %.1f s virtual (host %.2f s); session closed after %.1f s\n",
              report.blocks_written, report.next_writable, static_cast<double>(report.write_time) / sim::kSecond,
              report.host_seconds, static_cast<double>(report.total_time) / sim::kSecond);
  if (args.no_verify) {
    // With --no-verify, the printed hash is of the data as written.
    std::printf("sha256: %s (as written, not read back)\n", sim::Sha256::hex(report.sha256).c_str());
    return;
  }
  // Read back what the disc now holds.
  const sim::RipReport back = sim::image_disc(*session.machine, [](std::span<const std::uint8_t>) { return true; });
  if (!back.ok) throw CommandError(exit_status::failed, "reading the disc back failed: " + back.error);
  if (back.sha256 != report.sha256) {
    throw CommandError(exit_status::failed, "the disc reads back differently from the image (" +
                                                std::to_string(back.blocks_done) + " blocks read)");
  }
  std::printf("verified: %u blocks read back\n", back.blocks_done);
  std::printf("sha256: %s\n", sim::Sha256::hex(back.sha256).c_str());
}

}  // namespace

void add_cd_audio_commands(CLI::App& app) {
  auto toc_options = std::make_shared<MachineOptions>();
  // As with the other commands, shared_ptrs keep the parsed values alive for the callbacks, which
  // run after this function returns.
  auto toc_args = std::make_shared<TocArguments>();
  CLI::App* toc = app.add_subcommand("toc", "READ TOC: the disc's tracks and lead-out");
  toc_options->add_to(*toc);
  add_json_flag(*toc, toc_args->json);
  toc->callback([toc_options, toc_args] { run_toc(*toc_options, *toc_args); });

  auto play_options = std::make_shared<MachineOptions>();
  auto play_args = std::make_shared<PlayArguments>();
  CLI::App* play = app.add_subcommand("play", "PLAY AUDIO MSF of one audio track, watched with READ SUB-CHANNEL");
  play_options->add_to(*play);
  // --track is required, and CLI11 limits it to 1 through 99 before run_play sees it.
  play->add_option("--track", play_args->track, "the audio track to play")->required()->check(CLI::Range(1, 99));
  play->add_option("--wav", play_args->wav, "write what the drive played to FILE (44.1 kHz 16-bit stereo WAV)");
  play->callback([play_options, play_args] { run_play(*play_options, *play_args); });

  auto burn_options = std::make_shared<MachineOptions>();
  auto burn_args = std::make_shared<BurnArguments>();
  CLI::App* burn = app.add_subcommand("burn", "record an ISO image onto the blank disc of a CD recorder, then read it back");
  burn_options->add_to(*burn);
  burn->add_option("IMAGE", burn_args->image, "the image to record (2048-byte blocks)")->required();
  // The range check rejects 0, so a speed of 0 reaches run_burn only when --speed was not given.
  burn->add_option("--speed", burn_args->speed, "write speed in x (default: what the port's write throughput allows)")
      ->check(CLI::Range(1u, kMaxSpeed));
  burn->add_flag("--no-verify", burn_args->no_verify, "do not read the disc back");
  burn->callback([burn_options, burn_args] { run_burn(*burn_options, *burn_args); });
}

}  // namespace kssim
