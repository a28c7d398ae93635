// The driver loads on a simulated PC with a drive behind the adapter, finds
// out what the drive is, and tells the programs through the control command.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/control/control_command.h"
#include "driver/control/identity_block.h"
#include "driver/frame/adapter_state.h"
#include "sim/drives/cd_drive.h"
#include "sim/drives/ide_cable.h"
#include "sim/drives/ls120_drive.h"
#include "sim/drives/other_device.h"
#include "tests/kit/port_layer_fixture.h"

namespace ksparide {
namespace {

// The drive kinds a scenario can put behind the adapter; none leaves the cable empty but still
// adds the adapter, so the driver probes a port with nothing on it.
enum class Kind { none, cd_rom, recorder, ls120, tape };

// One scenario's hardware; a brace initializer with only a kind gives a master drive with
// answer_from_packet 0, copied into the drive's fault plan.
struct Machine {
  Kind kind;
  sim::Jumper jumper = sim::Jumper::master;
  unsigned answer_from_packet = 0;
};

// What the identity block and adapter state must show; drive_select_value is checked only when the
// result is drive_found.
struct Expected {
  std::uint32_t result;
  std::uint8_t flags;
  std::uint8_t ls120_mode;
  std::uint8_t drive_select_value;
};

class IdentificationScenario : public ks::test::PortLayerTest {
 protected:
  static constexpr std::uint16_t kPort = 0x278;

  // Assembles the machine and loads the driver; returns the virtual time the load took.
  sim::Nanoseconds boot(const Machine& machine, const char* settings) {
    sim::DeviceOptions device;
    device.jumper = machine.jumper;
    device.faults.answer_from_packet = machine.answer_from_packet;
    switch (machine.kind) {
      case Kind::none:
        break;
      case Kind::cd_rom:
        drive = std::make_unique<sim::CdRomDrive>(clock, sim::CdRomOptions{.device = device});
        break;
      case Kind::recorder:
        drive = std::make_unique<sim::CdRecorder>(clock, sim::CdRecorderOptions{.device = device});
        break;
      // The LS-120 options copy only the jumper from Machine, so answer_from_packet has no effect
      // on this kind.
      case Kind::ls120: {
        sim::Ls120Options options;
        options.device.jumper = machine.jumper;
        drive = std::make_unique<sim::Ls120Drive>(clock, options);
        break;
      }
      case Kind::tape:
        drive = std::make_unique<sim::OtherAtapiDevice>(clock, sim::OtherDeviceOptions{.device = device});
        break;
    }
    if (drive) cable.attach(*drive);
    add_adapter(add_printer_port(kPort, sim::PortKind::ps2), &cable);
    // The load time is measured on the virtual clock, from just before load_driver to just after
    // it returns.
    const sim::Nanoseconds start = clock.now();
    EXPECT_EQ(load_driver(settings), STATUS_SUCCESS);
    return clock.now() - start;
  }

  std::vector<std::uint8_t> identity_block() {
    // The control command: its opcode, the seven signature letters, a zero byte and the identity
    // sub-command, asking for a block of kIdentityBlockBytes.
    const sim::Result r = port.execute(
        sim::Request::scsi({control::opcode, 'K', 'E', 'S', 'T', 'R', 'A', 'L', 0, control::sub::identity},
                           kIdentityBlockBytes));
    EXPECT_EQ(r.srb_status, SRB_STATUS_SUCCESS);
    return r.data;
  }

  sim::IdeCable cable;
  std::unique_ptr<sim::AtapiDevice> drive;
};

struct ScenarioCase {
  const char* name;
  Machine machine;
  const char* settings;
  Expected expected;
};

constexpr std::uint8_t kAlways = identity::flag::always;

// A slave drive is found only when the settings are "SFS", and is then selected with B0h instead
// of A0h; a tape drive reads as no_drive, the same as an empty cable.
const ScenarioCase kScenarios[] = {
    {"CdRom", {Kind::cd_rom}, nullptr, {identity::result_code::drive_found, kAlways, 0, 0xA0}},
    {"CdRecorder", {Kind::recorder}, nullptr,
     {identity::result_code::drive_found, kAlways | identity::flag::recorder, 0, 0xA0}},
    {"Ls120", {Kind::ls120}, nullptr, {identity::result_code::drive_found, kAlways | identity::flag::ls120, 1, 0xA0}},
    {"TapeDrive", {Kind::tape}, nullptr, {identity::result_code::no_drive, kAlways, 0, 0}},
    {"NoDrive", {Kind::none}, nullptr, {identity::result_code::no_drive, kAlways, 0, 0}},
    {"SlaveWithoutSearching", {Kind::cd_rom, sim::Jumper::slave}, nullptr,
     {identity::result_code::no_drive, kAlways, 0, 0}},
    {"SlaveWithSearch", {Kind::cd_rom, sim::Jumper::slave}, "SFS",
     {identity::result_code::drive_found, kAlways, 0, 0xB0}},
    {"Ls120AsSlaveWithSearch", {Kind::ls120, sim::Jumper::slave}, "SFS",
     {identity::result_code::drive_found, kAlways | identity::flag::ls120, 1, 0xB0}},
};

class IdentificationCase : public IdentificationScenario, public ::testing::WithParamInterface<ScenarioCase> {};

TEST_P(IdentificationCase, WhatTheDriverFindsIsWhatTheProgramsRead) {
  const ScenarioCase& c = GetParam();
  boot(c.machine, c.settings);
  const std::vector<std::uint8_t> block = identity_block();
  ASSERT_EQ(block.size(), kIdentityBlockBytes);
  // The result is four little-endian bytes: 01h 00h 00h 00h reads as 1.
  const std::uint32_t result = block[identity::result] | block[identity::result + 1] << 8 |
                               block[identity::result + 2] << 16 | block[identity::result + 3] << 24;
  EXPECT_EQ(result, c.expected.result);
  EXPECT_EQ(block[identity::drive_flags], c.expected.flags);
  // The port is two little-endian bytes: 0x278 arrives as 78h, 02h.
  EXPECT_EQ(block[identity::port] | block[identity::port + 1] << 8, kPort);
  EXPECT_EQ(adapter.ls120_mode, c.expected.ls120_mode);
  // no_device must be 0 exactly when the block says drive_found, and 1 otherwise.
  EXPECT_EQ(adapter.no_device, result == identity::result_code::drive_found ? 0 : 1);
  if (result == identity::result_code::drive_found) {
    EXPECT_EQ(adapter.drive_select_value, c.expected.drive_select_value);
  }
}

INSTANTIATE_TEST_SUITE_P(Drives, IdentificationCase, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<ScenarioCase>& info) { return info.param.name; });

TEST_F(IdentificationScenario, SlowDriveIsFoundAfterTheLongPauses) {
  // The drive answers only from packet 12; the lower bound adds twelve 150 ms attempts, 0.5 s
  // before each of packets 8, 9 and 10, and 9 s before packet 11, about 12.3 s in all.
  const sim::Nanoseconds load = boot({Kind::cd_rom, sim::Jumper::master, 12}, nullptr);
  const std::vector<std::uint8_t> block = identity_block();
  EXPECT_EQ(block[identity::result], identity::result_code::drive_found);
  // Twelve attempts of at least 150 ms, 0.5 s before packets 8 to 10, 9 s before packet 11.
  EXPECT_GE(load, 12 * 150 * sim::kMillisecond + 1500 * sim::kMillisecond + 9 * sim::kSecond);
}

}  // namespace
}  // namespace ksparide
