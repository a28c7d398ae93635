/*
 * Builds INQUIRY and REQUEST SENSE answers in transfer_buffer and copies them to the caller. Both
 * INQUIRY paths first record the answer as the drive's identity. Without a drive, the answers are
 * made up from a NoDriveAnswers that differs per drive kind. Every path ends GOOD.
 */
#include "driver/request/shared_answers.h"

#include <algorithm>
#include <iterator>

#include "driver/atapi/packet_engine.h"
#include "driver/control/identity_block.h"
#include "driver/frame/adapter_state.h"
#include "driver/request/caller_buffer.h"

namespace ksparide {
namespace {

constexpr std::size_t kAllocationByte = 4;

namespace inquiry_byte {
constexpr std::size_t version = 2;
constexpr std::size_t response_format = 3;
constexpr std::size_t features = 7;
}  // namespace inquiry_byte
constexpr std::uint8_t kScsi2 = 0x02;
constexpr std::uint8_t kResponseFormat2 = 0x02;

namespace no_drive {
constexpr char kName[] = "NO DRIVE FOUND!";
constexpr std::size_t kNameAt = 8;
constexpr std::size_t kNameFieldEnd = 36;  // vendor, product and revision
constexpr std::uint8_t kSpace = 0x20;

// NOT READY, MEDIUM NOT PRESENT.
constexpr std::uint8_t kCurrentFixedSense = 0x70;
constexpr std::uint8_t kNotReady = 0x02;
constexpr std::uint8_t kAdditionalLength = 0x0A;
constexpr std::uint8_t kMediumNotPresent = 0x3A;
}  // namespace no_drive

}  // namespace

void answer_inquiry_from_drive(PSCSI_REQUEST_BLOCK Srb, std::size_t answered) {
  record_inquiry_identity(adapter.transfer_buffer.data(), answered);
  // The copy length comes from the request through reply_length, not from `answered`.
  copy_to_caller(Srb, 0, adapter.transfer_buffer.data(), reply_length(*Srb));
  // These overrides go through put_caller_byte, so a caller buffer shorter than 8 bytes loses only
  // the bytes it cannot hold.
  put_caller_byte(Srb, inquiry_byte::version, kScsi2);
  put_caller_byte(Srb, inquiry_byte::response_format, kResponseFormat2);
  put_caller_byte(Srb, inquiry_byte::features, 0);
  set_good(Srb);
}

void answer_no_drive_sense(PSCSI_REQUEST_BLOCK Srb, const NoDriveAnswers& kind) {
  clear_buffers();
  auto& sense = adapter.transfer_buffer;
  sense[0] = no_drive::kCurrentFixedSense;
  sense[2] = no_drive::kNotReady;
  sense[7] = no_drive::kAdditionalLength;
  sense[12] = no_drive::kMediumNotPresent;
  sense[14] = kind.sense_byte14;
  // The bytes form fixed-format sense: response code, key at 2, additional length at 7 and ASC at
  // 12. The copy length is the CDB allocation byte, clipped only by the caller's buffer.
  copy_to_caller(Srb, 0, sense.data(), Srb->Cdb[kAllocationByte]);
  set_good(Srb);
}

void answer_no_drive_inquiry(PSCSI_REQUEST_BLOCK Srb, const NoDriveAnswers& kind) {
  clear_buffers();
  auto& answer = adapter.transfer_buffer;
  std::copy(std::begin(kind.inquiry_header), std::end(kind.inquiry_header), answer.begin());
  // Bytes 8 to 35 become spaces, then the 15-character name is written at 8. The name fills 8 to
  // 22, and 23 to 35 stay spaces. The minus one leaves out the terminating NUL.
  std::fill(answer.begin() + no_drive::kNameAt, answer.begin() + no_drive::kNameFieldEnd, no_drive::kSpace);
  std::copy_n(no_drive::kName, sizeof(no_drive::kName) - 1, answer.begin() + no_drive::kNameAt);
  // Unlike the drive path, this records the whole of transfer_buffer as the identity.
  record_inquiry_identity(answer.data(), answer.size());
  copy_to_caller(Srb, 0, answer.data(), reply_length(*Srb));
  set_good(Srb);
}

}  // namespace ksparide
