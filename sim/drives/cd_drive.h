// CD-ROM drive and CD recorder models on the ATAPI device core.
#pragma once

#include <array>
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
};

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
  std::array<std::uint8_t, 20> page_capabilities_{};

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

 private:
  static std::span<const Command<CdRecorder>> commands();
  void start_write(std::uint32_t lba, std::uint32_t count);

  std::uint32_t write_lba_ = 0;
  std::array<std::uint8_t, 52> page_write_parameters_{};
};

}  // namespace sim
