// CD-ROM drive and CD recorder models on the ATAPI device core.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <span>

#include "sim/drives/atapi_device.h"
#include "sim/drives/cd_image.h"

namespace sim {

struct CdRomOptions {
  DeviceOptions device{};  // product empty: "VX-CD24 CD-ROM"
  CdMediumConfig medium{};  // none: an empty drive
  bool tray_open = false;
};

struct CdRecorderOptions {
  DeviceOptions device{};  // product empty: "VX-RW8 CD-R"
  CdMediumConfig medium{};  // Kind::blank for a disc to record on
  bool tray_open = false;
  // The write buffer between the host and the laser. Recording starts when
  // it is full (or the host flushes it) and then drains it at the write
  // speed; running dry before the host closes the track spoils the track.
  std::uint32_t write_buffer_bytes = 2 * 1024 * 1024;
};

// READ SUB-CHANNEL audio status.
enum class AudioStatus : std::uint8_t {
  playing = 0x11,
  paused = 0x12,
  completed = 0x13,  // reported once, then none
  stopped_by_error = 0x14,
  none = 0x15,
};

// The drive's audio output: raw 2352-byte CD-DA sectors (16-bit stereo
// samples at 44.1 kHz, as the disc carries them), in the order played.
using AudioOutput = std::function<void(std::span<const std::uint8_t>)>;

class CdRomDrive : public AtapiDevice {
 public:
  static constexpr std::uint8_t kDeviceType = 0x05;

  CdRomDrive(Clock& clock, CdRomOptions options);

  // A disc goes in (the tray closes): UNIT ATTENTION and a spin-up follow.
  // nullptr leaves the drive empty with the tray closed.
  void insert(std::unique_ptr<CdImage> disc);
  // The eject button: false while removal is prevented. The disc stays in the
  // open tray until remove() or insert().
  bool open_tray();
  void close_tray();
  std::unique_ptr<CdImage> remove();
  CdImage* disc() const { return disc_.get(); }
  bool tray_is_open() const { return tray_open_; }
  // Where sectors played go (nothing: they are played to no one).
  void set_audio_output(AudioOutput output) { audio_output_ = std::move(output); }

 protected:
  CdRomDrive(Clock& clock, DeviceOptions device, const CdMediumConfig& medium, bool tray_open);

  const CommandRules* command_rules(std::uint8_t opcode) const override;
  void execute(const Cdb& cdb) override;
  std::uint8_t device_type() const override { return kDeviceType; }
  std::string_view default_product() const override { return "VX-CD24 CD-ROM"; }
  MediumState medium_state() const override;
  bool read_unit(std::uint32_t index, std::span<std::uint8_t> out) override;
  std::span<std::uint8_t> mode_page(std::uint8_t code) override;
  std::span<const std::uint8_t> mode_page_codes() const override;
  bool mode_page_changeable(std::uint8_t code) const override;
  std::uint8_t mode_medium_type() const override;

  // Checks a range of blocks for a read: fails the command and returns false
  // when it leaves the disc or crosses an audio track (data reads only).
  bool check_read_range(std::uint32_t lba, std::uint32_t count, bool data_only);
  // Starts a data-in stream of count sectors from lba in the given layout,
  // cut short with MEDIUM ERROR at the first bad block.
  void start_read(std::uint32_t lba, std::uint32_t count, std::uint32_t unit_bytes);

  void handle_read_capacity(const Cdb& cdb);
  void handle_read10(const Cdb& cdb);
  void handle_read12(const Cdb& cdb);
  void handle_read_cd(const Cdb& cdb);
  void handle_seek10(const Cdb& cdb);
  void handle_start_stop(const Cdb& cdb);
  void handle_read_toc(const Cdb& cdb);
  void handle_read_sub_channel(const Cdb& cdb);
  void handle_read_header(const Cdb& cdb);
  void handle_set_cd_speed(const Cdb& cdb);
  void handle_play_audio10(const Cdb& cdb);
  void handle_play_audio_msf(const Cdb& cdb);
  void handle_play_audio12(const Cdb& cdb);
  void handle_play_track_relative(const Cdb& cdb);
  void handle_pause_resume(const Cdb& cdb);
  void handle_cd_seek10(const Cdb& cdb);

  // Audio play in virtual time, 75 sectors a second from play_since_.
  void start_play(std::uint32_t start, std::uint32_t end);
  // Brings the play position up to now, handing what was played to the output.
  void update_play();
  // A command that moves the head ends the play.
  void stop_play();
  std::uint32_t play_position() const { return play_position_; }
  // The status READ SUB-CHANNEL shows; "completed" only once.
  AudioStatus report_audio_status();
  // SET CD SPEED changed the speeds: the capabilities page shows them.
  virtual void speeds_changed();

  // Sector layout of the stream in progress.
  enum class ReadLayout : std::uint8_t { user_data, raw_fields, raw_sector };

  std::unique_ptr<CdImage> disc_;
  bool tray_open_ = false;
  std::uint32_t read_lba_ = 0;
  ReadLayout read_layout_ = ReadLayout::user_data;
  std::uint8_t read_fields_ = 0;
  std::array<std::uint8_t, kCdRawBytes> raw_{};
  std::uint64_t max_read_rate_;
  std::uint64_t max_write_rate_;

  std::array<std::uint8_t, 8> page_error_recovery_{};
  std::array<std::uint8_t, 8> page_cd_parameters_{};
  std::array<std::uint8_t, 16> page_audio_control_{};
  // The capabilities page: 20 bytes as a CD-ROM drive has it, 22 with the
  // write speeds of a recorder.
  static constexpr std::size_t kCapabilitiesBytes = 20;
  static constexpr std::size_t kRecorderCapabilitiesBytes = 22;
  std::array<std::uint8_t, kRecorderCapabilitiesBytes> page_capabilities_{};
  std::size_t capabilities_bytes_ = kCapabilitiesBytes;

  AudioStatus audio_status_ = AudioStatus::none;
  std::uint32_t play_position_ = 0;  // the sector playing (or paused at, or last played)
  std::uint32_t play_end_ = 0;       // one past the last sector to play
  Nanoseconds play_since_ = 0;       // when play_position_ started playing
  AudioOutput audio_output_;

 private:
  static std::span<const Command<CdRomDrive>> commands();
};

class CdRecorder : public CdRomDrive {
 public:
  CdRecorder(Clock& clock, CdRecorderOptions options);

 protected:
  const CommandRules* command_rules(std::uint8_t opcode) const override;
  void execute(const Cdb& cdb) override;
  std::string_view default_product() const override { return "VX-RW8 CD-R"; }
  bool write_unit(std::uint32_t index, std::span<const std::uint8_t> data) override;
  void accept_parameter_list(const Cdb& cdb, std::span<const std::uint8_t> list) override;
  std::span<std::uint8_t> mode_page(std::uint8_t code) override;
  std::span<const std::uint8_t> mode_page_codes() const override;
  bool mode_page_changeable(std::uint8_t code) const override;

  void handle_write10(const Cdb& cdb);
  void handle_write12(const Cdb& cdb);
  void handle_synchronize_cache(const Cdb& cdb);
  void handle_read_disc_information(const Cdb& cdb);
  void handle_read_track_information(const Cdb& cdb);
  void handle_reserve_track(const Cdb& cdb);
  void handle_send_opc(const Cdb& cdb);
  void handle_close_track_session(const Cdb& cdb);
  void handle_format_unit(const Cdb& cdb);
  Nanoseconds data_out_hold(std::uint32_t bytes) const override;
  void speeds_changed() override;

 public:
  // Bytes waiting in the write buffer now.
  std::uint64_t buffer_level();
  std::uint32_t write_buffer_bytes() const { return buffer_capacity_; }

 private:
  static std::span<const Command<CdRecorder>> commands();
  void start_write(std::uint32_t lba, std::uint32_t count);
  // Drains the buffer up to now; false when it ran dry while recording
  // (the track is then spoiled).
  bool drain_buffer();
  void spoil_track();
  // Writes out what the buffer holds: the time it takes, or nullopt after an underrun.
  std::optional<Nanoseconds> flush_buffer();
  // A long operation: BSY until done, or, with Immed, NOT READY (long write
  // in progress) to medium commands until done.
  void take_time(Nanoseconds amount, bool immediate);
  std::uint64_t write_rate() const { return options_.timing.write_bytes_per_second; }

  std::uint32_t write_lba_ = 0;
  std::array<std::uint8_t, 52> page_write_parameters_{};
  std::uint32_t buffer_capacity_;
  std::uint64_t buffer_level_ = 0;  // bytes, as of buffer_at_
  Nanoseconds buffer_at_ = 0;
  bool recording_ = false;
  Nanoseconds busy_until_ = 0;
  std::uint32_t reserved_blocks_ = 0;
};

}  // namespace sim
