// The LS-120 drive model: a removable direct-access ATAPI device whose
// INQUIRY product text begins "LS-120 ", holding a disk image file of
// 512-byte blocks.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>

#include "sim/drives/atapi_device.h"
#include "sim/drives/image_file.h"

namespace sim {

struct Ls120Options {
  // product empty: "LS-120 VX 120MB"; the drive offers at most 4 KB per DRQ.
  DeviceOptions device = [] {
    DeviceOptions options;
    options.max_drq_bytes = 4096;
    return options;
  }();
  std::filesystem::path image;  // empty: no disk in the drive
  bool write_protected = false;
  // Mode header medium type; empty: from the image size (30h for a 120 MB
  // disk, 20h for a 1.44 MB one, 10h below).
  std::optional<std::uint8_t> medium_type{};
  // Medium types supported (page 0Bh); empty: to match the medium type.
  std::optional<std::array<std::uint8_t, 4>> supported_types{};
  Nanoseconds format_time = 500 * kMillisecond;
};

class Ls120Drive final : public AtapiDevice {
 public:
  static constexpr std::uint8_t kDeviceType = 0x00;
  static constexpr std::uint32_t kBlockBytes = 512;

  Ls120Drive(Clock& clock, Ls120Options options);

  // A disk goes in: UNIT ATTENTION and a spin-up follow. False when the image
  // cannot be opened (the drive is then empty).
  bool insert(const std::filesystem::path& image, bool write_protected = false);
  // The eject button: false while removal is prevented.
  bool eject();
  bool has_disk() const { return disk_ != nullptr; }
  std::uint32_t block_count() const { return blocks_; }

 protected:
  const CommandRules* command_rules(std::uint8_t opcode) const override;
  void execute(const Cdb& cdb) override;
  std::uint8_t device_type() const override { return kDeviceType; }
  std::string_view default_product() const override { return "LS-120 VX 120MB"; }
  MediumState medium_state() const override { return disk_ ? MediumState::present : MediumState::absent; }
  bool read_unit(std::uint32_t index, std::span<std::uint8_t> out) override;
  bool write_unit(std::uint32_t index, std::span<const std::uint8_t> data) override;
  std::span<std::uint8_t> mode_page(std::uint8_t code) override;
  std::span<const std::uint8_t> mode_page_codes() const override;
  bool mode_page_changeable(std::uint8_t code) const override;
  std::uint8_t mode_medium_type() const override;
  std::uint8_t mode_device_specific() const override;

 private:
  static std::span<const Command<Ls120Drive>> commands();
  bool check_range(std::uint32_t lba, std::uint32_t count);
  // Blocks before the first bad one in [lba, lba + count), with the sense for it.
  std::uint32_t good_blocks(std::uint32_t lba, std::uint32_t count, const Sense& bad_sense);
  void start_write(std::uint32_t lba, std::uint32_t count);
  void build_pages();

  void handle_read_capacity(const Cdb& cdb);
  void handle_read_format_capacities(const Cdb& cdb);
  void handle_read10(const Cdb& cdb);
  void handle_write10(const Cdb& cdb);
  void handle_verify10(const Cdb& cdb);
  void handle_seek10(const Cdb& cdb);
  void handle_start_stop(const Cdb& cdb);
  void handle_format(const Cdb& cdb);

  Ls120Options ls120_;
  std::unique_ptr<ImageFile> disk_;
  std::uint32_t blocks_ = 0;
  bool write_protected_ = false;
  std::uint32_t transfer_lba_ = 0;
  std::array<std::uint8_t, 12> page_error_recovery_{};
  std::array<std::uint8_t, 32> page_flexible_disk_{};
  std::array<std::uint8_t, 8> page_medium_types_{};
};

}  // namespace sim
