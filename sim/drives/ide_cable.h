// The IDE cable behind the adapter: up to two ATAPI devices, master and
// slave by their jumpers. Both see every write of the drive-select and
// device-control registers; the DEV bit picks which one answers reads, takes
// commands and drives INTRQ. A position without a (talking) device floats.
#pragma once

#include <array>
#include <cstdint>

#include "sim/drives/atapi_device.h"
#include "sim/drives/ide_channel.h"

namespace sim {

class IdeCable final : public IdeChannel {
 public:
  // What an undriven data line reads as.
  static constexpr std::uint8_t kFloating = 0xFF;
  static constexpr std::uint16_t kFloatingWord = 0xFFFF;

  IdeCable() = default;
  // Devices go to the positions their jumpers name; a later one replaces an
  // earlier one on the same position.
  explicit IdeCable(AtapiDevice* first, AtapiDevice* second = nullptr);
  void attach(AtapiDevice& device);
  void detach(Jumper position) { devices_[index(position)] = nullptr; }
  AtapiDevice* device(Jumper position) const { return devices_[index(position)]; }
  // The position the DEV bit currently selects.
  Jumper selected() const { return selected_; }

  std::uint8_t read_command_block(std::uint8_t offset) override;
  void write_command_block(std::uint8_t offset, std::uint8_t value) override;
  std::uint8_t read_control_block(std::uint8_t offset) override;
  void write_control_block(std::uint8_t offset, std::uint8_t value) override;
  std::uint16_t read_data() override;
  void write_data(std::uint16_t value) override;
  bool intrq() override;
  void hard_reset() override;

 private:
  static constexpr std::size_t index(Jumper position) { return position == Jumper::master ? 0 : 1; }
  // The selected device if it drives the bus, else nullptr.
  AtapiDevice* talker() const {
    AtapiDevice* device = devices_[index(selected_)];
    return device && device->drives_bus() ? device : nullptr;
  }
  template <class Action>
  void to_each(Action action) {
    for (AtapiDevice* device : devices_) {
      if (device && device->drives_bus()) action(*device);
    }
  }

  std::array<AtapiDevice*, 2> devices_{};
  Jumper selected_ = Jumper::master;
};

}  // namespace sim
