/*
 * Tests identify_device on the EngineRig with simulated drives on an IDE cable, or with task-file
 * stubs connected in its place. Each test attaches a drive kind with chosen options or faults,
 * calls identify_device, then checks the result, adapter fields, identity flags, packet counts and
 * virtual elapsed time against the stalls in identify.cpp. Table-driven tests call fresh_image for
 * every case so adapter state from one case cannot leak into the next. Timing checks subtract the
 * known pauses and per-access costs and require the remainder to be whole poll stalls.
 */
#include "driver/atapi/identify.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/kit/engine_rig.h"
#include "driver/control/identity_block.h"
#include "sim/drives/cd_drive.h"
#include "sim/drives/ide_cable.h"
#include "sim/drives/ls120_drive.h"
#include "sim/drives/task_file_stub.h"
#include "sim/drives/other_device.h"

namespace ksparide::atapi_test {
namespace {

enum class Kind { cd_rom, recorder, ls120, tape, other_disk };

// For LS-120 the case's options replace the defaults except max_drq_bytes, which keeps the
// LS-120's own default.
std::unique_ptr<sim::AtapiDevice> make_drive(sim::Clock& clock, Kind kind, const sim::DeviceOptions& device) {
  switch (kind) {
    case Kind::cd_rom:
      return std::make_unique<sim::CdRomDrive>(clock, sim::CdRomOptions{.device = device});
    case Kind::recorder:
      return std::make_unique<sim::CdRecorder>(clock, sim::CdRecorderOptions{.device = device});
    case Kind::ls120: {
      sim::Ls120Options options;
      const std::uint32_t drq_limit = options.device.max_drq_bytes;
      options.device = device;
      options.device.max_drq_bytes = drq_limit;
      return std::make_unique<sim::Ls120Drive>(clock, options);
    }
    case Kind::tape:
      return std::make_unique<sim::OtherAtapiDevice>(
          clock, sim::OtherDeviceOptions{.device = device, .device_type = sim::OtherAtapiDevice::kTape});
    case Kind::other_disk:
      return std::make_unique<sim::OtherAtapiDevice>(
          clock, sim::OtherDeviceOptions{.device = device, .device_type = sim::OtherAtapiDevice::kDirectAccess});
  }
  // Reached only for a value outside the listed kinds.
  return nullptr;
}

// Identification runs while discovery probes, on a drive that discovery has
// already reset and selected.
class IdentifyTest : public EngineRig {
 protected:
  void SetUp() override {
    EngineRig::SetUp();
    fresh_image(probe::probing);
    connect(cable);
  }

  // Replaces any earlier drive and attaches the new one to the cable.
  sim::AtapiDevice& attach(Kind kind, sim::DeviceOptions device = {}) {
    drive = make_drive(clock, kind, device);
    cable.attach(*drive);
    return *drive;
  }

  // Sets the adapter's drive bit and writes the select register directly, as discovery does before
  // identification.
  void select(std::uint8_t drive_bit) {
    adapter.drive_bit = drive_bit;
    write_task_register(adapter.reg_drive_select, static_cast<std::uint8_t>(atapi::drive_select_base | drive_bit));
  }

  std::uint8_t flags() const { return adapter.identity_block[identity::drive_flags]; }

  sim::IdeCable cable;
  std::unique_ptr<sim::AtapiDevice> drive;
};

// peripheral, when set, overrides INQUIRY byte 0; flags is the expected identity drive_flags byte.
struct KindCase {
  const char* name;
  Kind kind;
  std::optional<std::uint8_t> peripheral;
  bool served;
  std::uint8_t ls120_mode;
  std::uint8_t irq_enabled;
  std::uint8_t flags;
};

TEST_F(IdentifyTest, DriveKindDecidesWhoServesIt) {
  // irq_enabled is 1 only for the served CD kinds, because only that path switches the interrupt
  // on.
  const std::vector<KindCase> cases{
      {"CD-ROM", Kind::cd_rom, std::nullopt, true, 0, 1, 0x00},
      {"CD recorder", Kind::recorder, std::nullopt, true, 0, 1, identity::flag::recorder},
      {"LS-120", Kind::ls120, std::nullopt, true, 1, 0, identity::flag::ls120},
      {"tape", Kind::tape, std::nullopt, false, 0, 0, 0x00},
      {"direct-access drive that is no LS-120", Kind::other_disk, std::nullopt, false, 0, 0, 0x00},
      {"CD type with a qualifier bit", Kind::cd_rom, 0x85, false, 0, 0, 0x00},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset per case so the previous case's flags and adapter fields start from the fresh image
    // again.
    fresh_image(probe::probing);
    sim::DeviceOptions device;
    device.inquiry_peripheral = c.peripheral;
    attach(c.kind, device);

    EXPECT_EQ(identify_device(), c.served);
    EXPECT_EQ(adapter.ls120_mode, c.ls120_mode);
    EXPECT_EQ(adapter.device_irq_enabled, c.irq_enabled);
    EXPECT_EQ(flags(), c.flags);
    if (c.irq_enabled) {
      // 0xA0 is the select base with the master bit clear.
      EXPECT_EQ(adapter.drive_select_value, 0xA0);
    }
  }
}

struct NameCase {
  const char* product;
  bool ls120;
};

TEST_F(IdentifyTest, Ls120IsKnownByTheWordThatStartsItsProductName) {
  // "LS-120DRIVE12345" fills the 16-byte product field, so the token runs straight into other text
  // and is rejected, like "LS-120X".
  const std::vector<NameCase> cases{
      {"LS-120 VX 120MB", true},   {"LS-120", true},   {"ls-120 drive", true},   {"LS-1200 DRIVE", false},
      {"LS-120X", false},          {" LS-120", false}, {"XLS-120", false},       {"LS-120DRIVE12345", false},
      {"SUPERDISK LS-120", false}, {"LS-12", false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.product);
    fresh_image(probe::probing);
    sim::DeviceOptions device;
    device.product = c.product;
    attach(Kind::ls120, device);

    EXPECT_EQ(identify_device(), c.ls120);
    EXPECT_EQ(adapter.ls120_mode, c.ls120 ? 1 : 0);
    EXPECT_EQ(flags(), c.ls120 ? identity::flag::ls120 : 0);
  }
}

TEST_F(IdentifyTest, SlaveDriveIsSelectedWithItsDeviceBit) {
  sim::DeviceOptions device;
  device.jumper = sim::Jumper::slave;
  attach(Kind::cd_rom, device);
  // 0x10 is the slave bit: 0xA0 | 0x10 gives the expected 0xB0.
  select(0x10);
  ASSERT_TRUE(identify_device());
  EXPECT_EQ(adapter.drive_select_value, 0xB0);
  EXPECT_EQ(cable.selected(), sim::Jumper::slave);
}

TEST_F(IdentifyTest, InquiryAnsweredAtTheTwelfthPacketWaitsTheLongPausesFirst) {
  // Elapsed time for a drive that answers from packet n on.
  auto identify_answering_from = [&](unsigned n) {
    fresh_image(probe::probing);
    sim::DeviceOptions device;
    device.faults.answer_from_packet = n;
    sim::AtapiDevice& d = attach(Kind::cd_rom, device);
    const sim::Nanoseconds start = clock.now();
    EXPECT_TRUE(identify_device());
    // A plain CD-ROM refuses the write-parameters page, so all ten recorder tests are sent.
    EXPECT_EQ(d.packets_received(), n + 10) << "the INQUIRY packets, then ten recorder tests";
    return clock.now() - start;
  };
  // Answering at packet 7 skips all long pauses; at 12 every pause from packet 8 on is taken, plus
  // five more failed attempts.
  const sim::Nanoseconds answered_at_7 = identify_answering_from(7);
  const sim::Nanoseconds answered_at_11 = identify_answering_from(11);
  const sim::Nanoseconds answered_at_12 = identify_answering_from(12);

  // Five more attempts of at least 150 ms each, plus 0.5 s before packets
  // 8, 9 and 10 and 9 s before packet 11.
  const sim::Nanoseconds long_pauses = 3 * 500 * sim::kMillisecond + 9 * sim::kSecond;
  const sim::Nanoseconds attempt = 150 * sim::kMillisecond;
  EXPECT_GE(answered_at_12 - answered_at_7, long_pauses + 5 * attempt);
  // Each of the five extra attempts has at most about 100 ms beyond its 150 ms stall.
  EXPECT_LT(answered_at_12 - answered_at_7, long_pauses + 5 * (attempt + 100 * sim::kMillisecond));
  // The eleventh packet already waited all of them.
  EXPECT_GE(answered_at_11 - answered_at_7, long_pauses + 4 * attempt);
}

TEST_F(IdentifyTest, InquiryGivesUpAfterTwentyAttempts) {
  sim::DeviceOptions device;
  // Packet 21 is past the twenty attempts, so the drive never answers and the interrupt is never
  // switched on.
  device.faults.answer_from_packet = 21;
  sim::AtapiDevice& d = attach(Kind::cd_rom, device);
  EXPECT_FALSE(identify_device());
  EXPECT_EQ(d.packets_received(), 20u);
  EXPECT_EQ(adapter.device_irq_enabled, 0);
}

// A plain CD-ROM drive answers INQUIRY at once and refuses the write
// parameters page ten times: the pauses are 150 ms and three 100 ms steps
// for the INQUIRY, 187.5 ms after the interrupt is switched on, and 150 ms
// and 100 ms for each recorder test. What is left is port accesses and the
// status polls' stalls.
TEST_F(IdentifyTest, PlainCdRomIdentificationTakesItsPauses) {
  attach(Kind::cd_rom);
  const sim::Nanoseconds start = clock.now();
  const std::uint64_t accesses = bus.access_count();
  ASSERT_TRUE(identify_device());
  const sim::Nanoseconds pauses =
      (150 + 3 * 100) * sim::kMillisecond + 187'500 * sim::kMicrosecond + 10 * (150 + 100) * sim::kMillisecond;
  // Each bus access costs one ISA access in virtual time.
  const sim::Nanoseconds access_time = static_cast<sim::Nanoseconds>(bus.access_count() - accesses) * sim::kIsaAccess.of(1);
  const sim::Nanoseconds polls = clock.now() - start - access_time - pauses;
  EXPECT_GE(polls, 0);
  EXPECT_EQ(polls % kPoll, 0) << "only whole poll stalls besides the pauses";
  // At most ten recorder tests of up to 80 polls each; a refusal ends each test sooner.
  EXPECT_LT(polls, 10 * 80 * kPoll) << "the recorder tests end when the drive refuses the page";
}

// A drive that never leaves BSY fails each of the twenty INQUIRY attempts
// at its 80-poll wait for BSY clear.
TEST_F(IdentifyTest, DriveAlwaysBusyFailsAfterTwentyWaitsOfEightyPolls) {
  class BusyStub : public sim::TaskFileStub {
   public:
    BusyStub() {
      // 0x80 (BSY) in alternate status (control block offset 6) and status (command block offset
      // 7) keeps the drive busy forever.
      set_register(Block::control, 6, 0x80);
      set_register(Block::command, 7, 0x80);
    }
    std::uint8_t read_control_block(std::uint8_t offset) override {
      // Counting alternate-status reads shows each of the twenty attempts polls exactly 80 times.
      if (offset == 6) ++alt_reads;
      return TaskFileStub::read_control_block(offset);
    }
    unsigned alt_reads = 0;
  } busy;
  connect(busy);
  EXPECT_FALSE(identify_device());
  EXPECT_EQ(busy.alt_reads, 20u * 80);
  // Reconnects the cable because the local stub is destroyed when the test ends.
  connect(cable);
}

TEST_F(IdentifyTest, NoDriveOnTheCableIsNoDrive) {
  const sim::Nanoseconds start = clock.now();
  EXPECT_FALSE(identify_device());
  EXPECT_EQ(adapter.ls120_mode, 0);
  EXPECT_EQ(adapter.device_irq_enabled, 0);
  // Twenty attempts, each with its 150 ms stall before the command, take at least 3 s.
  EXPECT_GE(clock.now() - start, 20 * 150 * sim::kMillisecond);
}

TEST_F(IdentifyTest, RecorderThatRejectsTheWriteParametersPageIsServedAsCdRom) {
  sim::DeviceOptions device;
  // Only opcode 0x5A (MODE SENSE(10)) fails, so INQUIRY succeeds and all ten page requests are
  // refused: 11 packets.
  device.faults.error = sim::sense::invalid_field_in_cdb;
  device.faults.error_opcode = 0x5A;
  sim::AtapiDevice& d = attach(Kind::recorder, device);
  ASSERT_TRUE(identify_device());
  EXPECT_EQ(adapter.device_irq_enabled, 1);
  EXPECT_EQ(flags() & identity::flag::recorder, 0);
  EXPECT_EQ(d.packets_received(), 11u) << "one INQUIRY and ten tries of the mode page";
}

}  // namespace
}  // namespace ksparide::atapi_test
