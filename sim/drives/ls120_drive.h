// The LS-120 drive model: a removable direct-access ATAPI device whose
// INQUIRY product text begins "LS-120 ". It takes 120 MB LS-120 disks and
// 1.44 MB and 720 KB floppies, each a raw image file of 512-byte blocks, at
// the speed of its medium: 720 rpm for an LS-120 disk, 300 rpm for a floppy,
// seeks that step the head track by track, and a read buffer that reads on
// ahead of the host. A disk whose image file does not exist yet is
// unformatted until the drive's own format command (24h) has formatted it;
// the format takes the time formatting such a disk took, during which the
// drive reports NOT READY, FORMAT IN PROGRESS with the progress in its sense.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "sim/drives/atapi_device.h"
#include "sim/drives/image_file.h"

namespace sim {

// What a disk is: its medium-type code (mode parameter header), its size,
// how fast it turns and moves data, and its geometry.
struct Ls120Medium {
  std::string_view name;       // "120m", "1.44m", "720k"
  std::uint8_t medium_type;    // 30h LS-120, 20h high density, 10h double density
  std::uint8_t format_code;    // the drive's own format code for it
  std::uint32_t blocks;        // 512-byte blocks once formatted
  std::uint16_t rpm;
  std::uint16_t sectors_per_track;  // physical, at the recording density
  std::uint16_t cylinders;          // as the flexible disk page reports them
  std::uint8_t heads;
  std::uint8_t logical_sectors;     // per track, as the flexible disk page reports them
  Nanoseconds track_step;           // per cylinder crossed in a seek
  Nanoseconds settle;               // head settling after a seek

  std::uint64_t bytes() const { return std::uint64_t{blocks} * 512; }
  std::uint64_t bytes_per_second() const { return std::uint64_t{sectors_per_track} * 512 * rpm / 60; }
  Nanoseconds revolution() const { return 60 * kSecond / rpm; }
};

namespace ls120_media {
extern const Ls120Medium disk_120m;
extern const Ls120Medium floppy_1440k;
extern const Ls120Medium floppy_720k;
// By name: "120m", "1.44m", "720k".
const Ls120Medium* by_name(std::string_view name);
// The medium of an image file of this many bytes: the three formatted sizes
// exactly; other sizes are classed by the nearest medium below them.
const Ls120Medium& by_size(std::uint64_t bytes);
}  // namespace ls120_media

struct Ls120Options {
  // product empty: "LS-120 VX 120MB"; the drive offers at most 4 KB per DRQ.
  DeviceOptions device = [] {
    DeviceOptions options;
    options.max_drq_bytes = 4096;
    return options;
  }();
  std::filesystem::path image;  // empty: no disk in the drive
  bool write_protected = false;
  // The disk when `image` does not exist: an unformatted disk of this kind.
  const Ls120Medium* unformatted = nullptr;
  // Medium types supported (page 0Bh); empty: the one the disk is.
  std::optional<std::array<std::uint8_t, 4>> supported_types{};
};

class Ls120Drive final : public AtapiDevice {
 public:
  static constexpr std::uint8_t kDeviceType = 0x00;
  static constexpr std::uint32_t kBlockBytes = 512;

  Ls120Drive(Clock& clock, Ls120Options options);

  // A disk goes in: UNIT ATTENTION and a spin-up follow. An image file that
  // does not exist is an unformatted disk of the kind `unformatted` names
  // (none: the insertion fails). False when the image cannot be opened (the
  // drive is then empty).
  bool insert(const std::filesystem::path& image, bool write_protected = false,
              const Ls120Medium* unformatted = nullptr);
  // The eject button: false while removal is prevented.
  bool eject();
  bool has_disk() const { return medium_ != nullptr; }
  bool formatted() const { return disk_ != nullptr; }
  std::uint32_t block_count() const { return blocks_; }
  const Ls120Medium* medium() const { return medium_; }
  // While the format command runs: how far it is, 0 to 65536.
  std::optional<std::uint32_t> format_progress() const;
  // Cylinders crossed, head settling, then on average half a turn.
  Nanoseconds seek_time(std::uint32_t from_lba, std::uint32_t to_lba) const override;
  // How long formatting a disk of this kind takes.
  static Nanoseconds format_duration(const Ls120Medium& medium);
  // For measurements: a medium that moves data as fast as the host takes
  // it, with no seek and no turn, so that what is left is the link's share.
  void set_ideal_medium(bool ideal) { ideal_medium_ = ideal; }

 protected:
  const CommandRules* command_rules(std::uint8_t opcode) const override;
  void execute(const Cdb& cdb) override;
  std::uint8_t device_type() const override { return kDeviceType; }
  std::string_view default_product() const override { return "LS-120 VX 120MB"; }
  MediumState medium_state() const override { return medium_ ? MediumState::present : MediumState::absent; }
  bool read_unit(std::uint32_t index, std::span<std::uint8_t> out) override;
  bool write_unit(std::uint32_t index, std::span<const std::uint8_t> data) override;
  std::span<std::uint8_t> mode_page(std::uint8_t code) override;
  std::span<const std::uint8_t> mode_page_codes() const override;
  bool mode_page_changeable(std::uint8_t code) const override;
  std::uint8_t mode_medium_type() const override;
  std::uint8_t mode_device_specific() const override;

 private:
  static std::span<const Command<Ls120Drive>> commands();
  bool formatting() const { return format_done_at_ > now(); }
  bool check_formatted();
  bool check_range(std::uint32_t lba, std::uint32_t count);
  // Blocks before the first bad one in [lba, lba + count), with the sense for it.
  std::uint32_t good_blocks(std::uint32_t lba, std::uint32_t count, const Sense& bad_sense);
  void start_write(std::uint32_t lba, std::uint32_t count);
  Nanoseconds block_time() const;
  std::array<std::uint8_t, 4> supported_types() const;
  bool lay_down_tracks();
  void build_pages();

  void handle_request_sense_ls120(const Cdb& cdb);
  void handle_read_capacity(const Cdb& cdb);
  void handle_read_format_capacities(const Cdb& cdb);
  void handle_read10(const Cdb& cdb);
  void handle_write10(const Cdb& cdb);
  void handle_verify10(const Cdb& cdb);
  void handle_seek10(const Cdb& cdb);
  void handle_start_stop(const Cdb& cdb);
  void handle_vendor_format(const Cdb& cdb);

  Ls120Options ls120_;
  std::filesystem::path image_path_;
  const Ls120Medium* medium_ = nullptr;    // the disk in the drive, if any
  std::unique_ptr<ImageFile> disk_;        // its image, once formatted
  std::uint32_t blocks_ = 0;
  bool write_protected_ = false;
  std::uint32_t transfer_lba_ = 0;
  Nanoseconds format_started_at_ = 0;
  Nanoseconds format_done_at_ = 0;
  bool ideal_medium_ = false;
  std::array<std::uint8_t, 12> page_error_recovery_{};
  std::array<std::uint8_t, 32> page_flexible_disk_{};
  std::array<std::uint8_t, 8> page_medium_types_{};
};

}  // namespace sim
