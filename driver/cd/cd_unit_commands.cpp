// TEST UNIT READY, READ CAPACITY and INQUIRY for the CD drive.
#include <algorithm>

#include "driver/atapi/packet_engine.h"
#include "driver/cd/cd_commands.h"
#include "driver/frame/adapter_state.h"
#include "driver/request/shared_answers.h"
#include "driver/transport/transport.h"

namespace ksparide {
namespace {

constexpr std::size_t kAllocationByte = 4;
constexpr std::uint16_t kCapacityBytes = 8;

constexpr std::size_t kAdditionalLengthByte = 4;
// The bytes before the additional length's count starts.
constexpr std::uint16_t kInquiryHeaderBytes = 5;

constexpr int kInquiryReasks = 2;

// The length the drive gives its whole INQUIRY answer (from transfer_buffer).
std::uint16_t answer_length() {
  return static_cast<std::uint16_t>(adapter.transfer_buffer[kAdditionalLengthByte] + kInquiryHeaderBytes);
}

void count_test_unit_ready() {
  if (adapter.cd_probe_count == probe_count::disarmed) return;
  if (++adapter.cd_probe_count == probe_count::last_counted) adapter.cd_probe_count = probe_count::disarmed;
}

}  // namespace

Outcome test_unit_ready(CdRequest& request) {
  clear_buffers();
  adapter.packet_byte_count = 0;
  count_test_unit_ready();
  if (send_packet(request, false)) set_good(request.Srb);
  read_task_register(adapter.reg_status);
  return Outcome::complete;
}

Outcome read_capacity(CdRequest& request) {
  clear_buffers();
  adapter.packet_buffer[0] = cd_op::read_capacity;
  adapter.packet_byte_count = kCapacityBytes;
  if (!send_packet(request, true)) return Outcome::complete;
  copy_to_caller(request.Srb, 0, adapter.transfer_buffer.data(), kCapacityBytes);
  set_good(request.Srb);
  return Outcome::complete;
}

Outcome inquiry(CdRequest& request) {
  PSCSI_REQUEST_BLOCK Srb = request.Srb;
  const std::uint8_t allocation = Srb->Cdb[kAllocationByte];
  clear_buffers();
  adapter.packet_buffer[0] = cd_op::inquiry;
  adapter.packet_buffer[kAllocationByte] = allocation;
  adapter.packet_byte_count = allocation;
  if (!send_packet(request, true)) return Outcome::complete;

  // The vendor, product and revision are wanted for the identity block even
  // when the caller asked for less: ask again for the whole answer. An answer
  // cut before its additional length hides how long it is, so that takes one
  // more round.
  std::uint16_t asked = allocation;
  for (int round = 0; round < kInquiryReasks; ++round) {
    const std::uint16_t whole = answer_length();
    if (whole <= asked) break;
    asked = whole;
    adapter.packet_buffer[kAllocationByte] = static_cast<std::uint8_t>(whole);
    adapter.packet_byte_count = adapter.packet_buffer[kAllocationByte];
    if (!send_packet(request, true)) return Outcome::complete;
  }

  answer_inquiry_from_drive(Srb, std::min(asked, answer_length()));
  return Outcome::complete;
}

}  // namespace ksparide
