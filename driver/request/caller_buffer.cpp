/*
 * Gives request handlers bounded access to the caller's buffer. Every read, write, copy and fill
 * is clipped to caller_length, which counts a null DataBuffer as length zero. Writes past the end
 * are dropped, reads past the end give 0, and copies are cut short.
 */
#include "driver/request/caller_buffer.h"

#include <algorithm>

#include "driver/frame/adapter_state.h"

namespace ksparide {

void set_good(PSCSI_REQUEST_BLOCK Srb) {
  Srb->ScsiStatus = SCSISTAT_GOOD;
  Srb->SrbStatus = SRB_STATUS_SUCCESS;
}

std::size_t caller_length(const SCSI_REQUEST_BLOCK& srb) {
  return srb.DataBuffer == nullptr ? 0 : std::size_t{srb.DataTransferLength};
}

void put_caller_byte(PSCSI_REQUEST_BLOCK Srb, std::size_t index, std::uint8_t value) {
  if (index < caller_length(*Srb)) static_cast<std::uint8_t*>(Srb->DataBuffer)[index] = value;
}

std::uint8_t caller_byte(const SCSI_REQUEST_BLOCK& srb, std::size_t index) {
  return index < caller_length(srb) ? static_cast<const std::uint8_t*>(srb.DataBuffer)[index] : 0;
}

void copy_to_caller(PSCSI_REQUEST_BLOCK Srb, std::size_t at, const std::uint8_t* source, std::size_t count) {
  const std::size_t length = caller_length(*Srb);
  // A start at or past the end copies nothing. Otherwise count is clipped: with length 10, at 8
  // and count 5, only 2 bytes are copied.
  if (at >= length) return;
  std::copy_n(source, std::min(count, length - at), static_cast<std::uint8_t*>(Srb->DataBuffer) + at);
}

void zero_caller(PSCSI_REQUEST_BLOCK Srb, std::size_t count) {
  std::fill_n(static_cast<std::uint8_t*>(Srb->DataBuffer), std::min(count, caller_length(*Srb)), 0);
}

std::size_t reply_length(const SCSI_REQUEST_BLOCK& srb) {
  constexpr ULONG kLow16 = 0xFFFF;
  // Example: a DataTransferLength of 0x10024 keeps 0x24 (36) bytes, then the size of
  // transfer_buffer caps that.
  return std::min<std::size_t>(srb.DataTransferLength & kLow16, kTransferBufferBytes);
}

}  // namespace ksparide
