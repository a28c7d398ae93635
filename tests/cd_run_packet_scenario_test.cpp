// How a CD command whose reply read fails ends: the drive's error is a CHECK
// CONDITION (the port layer then asks for the sense), a drive that never names
// a usable byte count is BUSY (the port layer retries).
#include <gtest/gtest.h>

#include <cstdint>

#include "driver/atapi/packet_engine.h"
#include "driver/frame/adapter_state.h"
#include "sim/drives/cd_drive.h"
#include "sim/drives/ide_cable.h"
#include "tests/kit/port_layer_fixture.h"

namespace ksparide {
namespace {

constexpr std::uint16_t kPort = 0x378;
constexpr std::uint8_t kStatusOffset = 7;
constexpr std::uint8_t kByteCountLow = 4;
constexpr std::uint8_t kByteCountHigh = 5;
constexpr std::uint8_t kErr = 0x01;

enum class ReplyFault : std::uint8_t { none, error_after_data, byte_count_too_large };

// The IDE cable with one fault laid over the drive's reply: ERR in every
// status read once the reply's data has crossed, or a byte count of 8 KiB
// in place of the drive's.
class FaultTap final : public sim::IdeChannel {
 public:
  explicit FaultTap(sim::IdeChannel& inner) : inner_(inner) {}

  std::uint8_t read_command_block(std::uint8_t offset) override {
    const std::uint8_t value = inner_.read_command_block(offset);
    if (fault == ReplyFault::byte_count_too_large && offset == kByteCountHigh) return 0x20;
    if (fault == ReplyFault::byte_count_too_large && offset == kByteCountLow) return 0x00;
    return offset == kStatusOffset ? with_error(value) : value;
  }
  void write_command_block(std::uint8_t offset, std::uint8_t value) override {
    if (offset == kStatusOffset && value == atapi::packet_command) data_crossed_ = false;
    inner_.write_command_block(offset, value);
  }
  std::uint8_t read_control_block(std::uint8_t offset) override {
    const std::uint8_t value = inner_.read_control_block(offset);
    return offset == sim::kAltStatusDeviceControl ? with_error(value) : value;
  }
  void write_control_block(std::uint8_t offset, std::uint8_t value) override { inner_.write_control_block(offset, value); }
  std::uint16_t read_data() override {
    data_crossed_ = true;
    return inner_.read_data();
  }
  void write_data(std::uint16_t value) override { inner_.write_data(value); }
  bool intrq() override { return inner_.intrq(); }
  void hard_reset() override { inner_.hard_reset(); }

  ReplyFault fault = ReplyFault::none;

 private:
  std::uint8_t with_error(std::uint8_t status) const {
    const bool shown = fault == ReplyFault::error_after_data && data_crossed_;
    return shown ? static_cast<std::uint8_t>(status | kErr) : status;
  }

  sim::IdeChannel& inner_;
  bool data_crossed_ = false;
};

class CdRunPacketScenario : public ks::test::PortLayerTest {
 protected:
  void SetUp() override {
    cable_.attach(drive_);
    add_adapter(add_printer_port(kPort, sim::PortKind::ps2), &tap_);
    ASSERT_EQ(load_driver(), STATUS_SUCCESS);
    ASSERT_EQ(adapter.no_device, 0);
    port.options().retry_busy = false;
    port.options().request_sense_after_check = false;
    clock.advance(2 * sim::kSecond);
  }

  sim::CdRomDrive drive_{clock, {}};
  sim::IdeCable cable_;
  FaultTap tap_{cable_};
};

TEST_F(CdRunPacketScenario, ReplyReadFailureEndsByWhatWentWrong) {
  struct Case {
    const char* name;
    ReplyFault fault;
    UCHAR scsi_status;
    UCHAR srb_status;
  };
  const Case cases[] = {
      {"the reply is read whole", ReplyFault::none, SCSISTAT_GOOD, SRB_STATUS_SUCCESS},
      {"the drive ends the data phase with ERR", ReplyFault::error_after_data, SCSISTAT_CHECK_CONDITION,
       SRB_STATUS_ERROR},
      {"the drive names more than 4096 bytes every time", ReplyFault::byte_count_too_large, SCSISTAT_BUSY,
       SRB_STATUS_BUSY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tap_.fault = c.fault;
    // MODE SENSE(10) of the capabilities page.
    const sim::Result r = port.execute(sim::Request::scsi({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 0x20, 0}, 0x20));
    tap_.fault = ReplyFault::none;
    EXPECT_EQ(r.scsi_status, c.scsi_status);
    EXPECT_EQ(r.srb_status, c.srb_status);
    EXPECT_EQ(drive_.last_packet()[0], 0x5A) << "the packet reached the drive";
    clock.advance(sim::kSecond);
  }
}

}  // namespace
}  // namespace ksparide
