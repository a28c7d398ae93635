// ATAPI devices the driver must not serve: a tape drive (device type 01h) or
// a direct-access drive that is not an LS-120. They answer identification
// (INQUIRY, REQUEST SENSE, TEST UNIT READY) and refuse everything else.
#pragma once

#include "sim/drives/atapi_device.h"

namespace sim {

struct OtherDeviceOptions {
  DeviceOptions device{};  // product empty: "VX-TAPE 4GB" or "VX-DISK 100MB"
  std::uint8_t device_type = 0x01;
};

class OtherAtapiDevice final : public AtapiDevice {
 public:
  static constexpr std::uint8_t kTape = 0x01;
  static constexpr std::uint8_t kDirectAccess = 0x00;

  OtherAtapiDevice(Clock& clock, OtherDeviceOptions options);

 protected:
  const CommandRules* command_rules(std::uint8_t opcode) const override;
  void execute(const Cdb& cdb) override;
  std::uint8_t device_type() const override { return type_; }
  std::string_view default_product() const override {
    return type_ == kTape ? "VX-TAPE 4GB" : "VX-DISK 100MB";
  }

 private:
  static std::span<const Command<OtherAtapiDevice>> commands();
  std::uint8_t type_;
};

}  // namespace sim
