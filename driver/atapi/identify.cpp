/*
 * Identifies the drive behind the adapter by sending INQUIRY up to twenty times, then choosing a
 * kind from byte 0 of the answer. A direct-access answer is served only when its product text
 * names an LS-120, which sets the LS-120 flag and ls120_mode. A CD-ROM answer turns the drive
 * interrupt on and sends MODE SENSE(10) for the write-parameters page up to ten times, setting the
 * recorder flag if any attempt answers. All state is in the shared adapter record: packet_buffer,
 * transfer_buffer, identity block and drive-select fields. Each attempt runs the same order:
 * discarded status read, packet build, stall, BSY wait, packet, DRQ wait, data read.
 */
#include "driver/atapi/identify.h"

#include "driver/atapi/packet_engine.h"
#include "driver/control/identity_block.h"
#include "driver/frame/settings.h"
#include "driver/transport/transport.h"

namespace ksparide {
namespace {

// INQUIRY carries its allocation length in CDB byte 4, so the drive returns at most 36 bytes.
constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kInquiryLength = 36;
// MODE SENSE(10) takes the page code in CDB byte 2 and the allocation length in byte 8.
constexpr std::uint8_t kModeSense10 = 0x5A;
constexpr std::uint8_t kWriteParametersPage = 0x05;
constexpr std::uint8_t kWriteParametersAllocation = 58;
constexpr std::uint16_t kWriteParametersByteCount = 50;

// Peripheral device types, compared with the whole of INQUIRY byte 0, so a
// nonzero qualifier is not served.
constexpr std::uint8_t kDirectAccessDevice = 0x00;
constexpr std::uint8_t kCdRomDevice = 0x05;

constexpr std::size_t kProductOffset = 16;
constexpr std::size_t kRevisionEnd = 36;  // a zero here ends product and revision as one text
constexpr char kLs120Product[] = "LS-120";
constexpr std::uint8_t kAtTextStart = 0;

// Attempt counts. The tests observe exactly 20 INQUIRY packets from a silent drive and 10 page
// requests from a plain CD-ROM.
constexpr int kInquiryAttempts = 20;
constexpr int kRecorderAttempts = 10;

constexpr ULONG kBeforeCommandUs = 150'000;
constexpr ULONG kStepUs = 100'000;
constexpr ULONG kLatePacketUs = 500'000;
constexpr ULONG kOneSecondUs = 1'000'000;
constexpr int kLongPauseSeconds = 9;
constexpr ULONG kDeviceControlSettleUs = 187'500;

// Drives that are slow to come up after reset get growing pauses before the
// eighth to tenth packet, and nine seconds before the eleventh.
void pause_before_packet(int reached) {
  // reached counts packets already issued, so 7 to 9 means the 8th to 10th packet. Together the
  // pauses add 3 × 0.5 s + 9 s = 10.5 s when a drive answers late.
  if (reached >= 7 && reached <= 9) ScsiPortStallExecution(kLatePacketUs);
  if (reached == 10) {
    for (int second = 0; second < kLongPauseSeconds; ++second) ScsiPortStallExecution(kOneSecondUs);
  }
}

// The status value is dropped; only the register access itself is made.
void read_status_unused() { read_task_register(adapter.reg_status); }

// At most 80 polls for BSY clear; a drive stuck busy costs 80 alternate-status reads per attempt.
bool wait_not_busy() { return static_cast<bool>(wait_status(condition(phase::bsy, 0), limit(exit_mode::never, 80))); }

bool wait_data_request() {
  // Masking BSY|DRQ and expecting DRQ means BSY is clear and DRQ set together.
  return static_cast<bool>(wait_status(condition(phase::bsy | phase::drq, phase::drq), limit(exit_mode::never, 80)));
}

void build_inquiry() {
  clear_buffers();
  adapter.packet_buffer[0] = kInquiry;
  adapter.packet_buffer[4] = kInquiryLength;
  adapter.packet_byte_count = kInquiryLength;
}

// reached is bumped only after the BSY wait passes, so attempts that fail there neither send a
// packet nor move toward the long pauses.
bool inquiry_attempt(int& reached) {
  read_status_unused();
  build_inquiry();
  ScsiPortStallExecution(kBeforeCommandUs);
  if (!wait_not_busy()) return false;
  pause_before_packet(reached);
  ++reached;
  if (!issue_packet()) return false;
  ScsiPortStallExecution(kStepUs);
  read_status_unused();
  if (!wait_data_request()) return false;
  ScsiPortStallExecution(kStepUs);
  read_status_unused();
  // Both byte-count registers are read, but their values are not kept here.
  read_task_register(adapter.reg_byte_count_low);
  read_task_register(adapter.reg_byte_count_high);
  ScsiPortStallExecution(kStepUs);
  return read_packet_data();
}

bool run_inquiry() {
  int reached = 0;
  bool answered = false;
  // Stops at the first answered attempt; a failed one repeats the whole sequence, buffer clearing
  // included.
  for (int attempt = 0; attempt < kInquiryAttempts && !answered; ++attempt) answered = inquiry_attempt(reached);
  read_status_unused();
  return answered;
}

bool is_ls120_product() {
  // The product field starts at answer byte 16. The tests show a match only when LS-120 is the
  // first word, in either case, e.g. "ls-120 drive" matches but "LS-120X" and " LS-120" do not.
  auto* product = reinterpret_cast<char*>(adapter.transfer_buffer.data() + kProductOffset);
  return find_token(product, kLs120Product, kAtTextStart) != kTokenNotFound;
}

// The CD paths watch the drive's interrupt bit, so the interrupt is left on.
void enable_drive_interrupt() {
  // The flag is set before the register writes; only this CD path sets it, and the tests expect it
  // to stay 0 for LS-120 and unserved drives.
  adapter.device_irq_enabled = 1;
  read_status_unused();
  write_task_register(adapter.reg_device_control, atapi::device_control_irq_on);
  ScsiPortStallExecution(kDeviceControlSettleUs);
  read_task_register(adapter.reg_drive_select);
  // With drive_bit 0 this is 0xA0, and with 0x10 it is 0xB0, as the tests check.
  adapter.drive_select_value = adapter.drive_bit | atapi::drive_select_base;
  write_task_register(adapter.reg_drive_select, adapter.drive_select_value);
  write_task_register(adapter.reg_features, 0);
  read_status_unused();
  write_task_register(adapter.reg_drive_select, adapter.drive_select_value);
  write_task_register(adapter.reg_features, 0);
}

bool write_parameters_attempt() {
  read_status_unused();
  clear_buffers();
  adapter.packet_buffer[0] = kModeSense10;
  adapter.packet_buffer[2] = kWriteParametersPage;
  adapter.packet_buffer[8] = kWriteParametersAllocation;
  adapter.packet_byte_count = kWriteParametersByteCount;
  ScsiPortStallExecution(kBeforeCommandUs);
  if (!wait_not_busy()) return false;
  ScsiPortStallExecution(kStepUs);
  if (!issue_packet()) return false;
  read_status_unused();
  if (!wait_data_request()) return false;
  read_status_unused();
  return read_packet_data();
}

// Only a recorder answers the write-parameters mode page.
bool answers_write_parameters() {
  bool answered = false;
  // A recorder stops at its first answer; a plain CD-ROM refuses all ten.
  for (int attempt = 0; attempt < kRecorderAttempts && !answered; ++attempt) answered = write_parameters_attempt();
  read_status_unused();
  return answered;
}

}  // namespace

bool identify_device() {
  if (!run_inquiry()) return false;
  // The answer holds bytes 0 to 35 (product 16 to 31, revision 32 to 35), so the zero at 36 stops
  // the token search at the answer's end.
  adapter.transfer_buffer[kRevisionEnd] = 0;

  // The whole byte is compared, so a CD type with qualifier bits, e.g. 0x85, falls to default and
  // is not served.
  switch (adapter.transfer_buffer[0]) {
    case kDirectAccessDevice:
      if (!is_ls120_product()) return false;  // other direct-access drives are not served
      set_identity_flag(identity::flag::ls120);
      adapter.ls120_mode = 1;
      return true;
    case kCdRomDevice:
      enable_drive_interrupt();
      // A CD drive is served whether or not it is a recorder.
      if (answers_write_parameters()) set_identity_flag(identity::flag::recorder);
      return true;
    default:
      return false;
  }
}

}  // namespace ksparide
