/*
 * Routes the adapter's register accesses to the two device positions on the cable. Writes of drive
 * select and device control reach every attached device that drives the bus and also update
 * selected_; every other access goes only to talker(), and reads with no talker return the
 * floating values. Both SRST and hard_reset put the selection back on the master.
 */
#include "sim/drives/ide_cable.h"

namespace sim {
namespace {
constexpr std::uint8_t kDriveSelect = static_cast<std::uint8_t>(CommandRegister::drive_select);
}  // namespace

IdeCable::IdeCable(AtapiDevice* first, AtapiDevice* second) {
  if (first) attach(*first);
  if (second) attach(*second);
}

// The jumper alone picks the slot, so a second device with the same jumper overwrites the first
// pointer.
void IdeCable::attach(AtapiDevice& device) { devices_[index(device.jumper())] = &device; }

std::uint8_t IdeCable::read_command_block(std::uint8_t offset) {
  AtapiDevice* device = talker();
  return device ? device->read_register(offset) : kFloating;
}

void IdeCable::write_command_block(std::uint8_t offset, std::uint8_t value) {
  if (offset == kDriveSelect) {
    // selected_ follows the DEV bit even when that position is empty, so later reads then float
    // until the master is selected again.
    selected_ = (value & kDriveSelectDev) ? Jumper::slave : Jumper::master;
    to_each([&](AtapiDevice& device) { device.write_register(offset, value); });
    return;
  }
  // Only the selected device latches the other registers and takes commands.
  if (AtapiDevice* device = talker()) device->write_register(offset, value);
}

std::uint8_t IdeCable::read_control_block(std::uint8_t offset) {
  AtapiDevice* device = talker();
  if (!device || offset != kAltStatusDeviceControl) return kFloating;
  return device->read_alternate_status();
}

void IdeCable::write_control_block(std::uint8_t offset, std::uint8_t value) {
  if (offset != kAltStatusDeviceControl) return;
  // SRST returns the selection to the master before both devices see the write; the later write
  // that clears SRST also reaches both.
  if (value & device_control::srst) selected_ = Jumper::master;
  to_each([&](AtapiDevice& device) { device.write_device_control(value); });
}

std::uint16_t IdeCable::read_data() {
  AtapiDevice* device = talker();
  return device ? device->read_data() : kFloatingWord;
}

void IdeCable::write_data(std::uint16_t value) {
  if (AtapiDevice* device = talker()) device->write_data(value);
}

// Only the selected device's line reaches the adapter, so a pending interrupt on the other
// position stays hidden until it is selected.
bool IdeCable::intrq() {
  AtapiDevice* device = talker();
  return device && device->interrupt_line();
}

void IdeCable::hard_reset() {
  selected_ = Jumper::master;
  to_each([](AtapiDevice& device) { device.hard_reset(); });
}

}  // namespace sim
