// What every request handler (CD and LS-120) shares: the caller's buffer seen
// through its transfer length, never beyond it, and the good status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/interface/miniport.h"

namespace ksparide {

void set_good(PSCSI_REQUEST_BLOCK Srb);
std::size_t caller_length(const SCSI_REQUEST_BLOCK& srb);
void put_caller_byte(PSCSI_REQUEST_BLOCK Srb, std::size_t index, std::uint8_t value);
std::uint8_t caller_byte(const SCSI_REQUEST_BLOCK& srb, std::size_t index);  // 0 beyond the buffer
// Copies count bytes from `source` to caller byte `at` on, as far as the buffer reaches.
void copy_to_caller(PSCSI_REQUEST_BLOCK Srb, std::size_t at, const std::uint8_t* source, std::size_t count);
void zero_caller(PSCSI_REQUEST_BLOCK Srb, std::size_t count);
// The low 16 bits of DataTransferLength, at most the size of transfer_buffer.
std::size_t reply_length(const SCSI_REQUEST_BLOCK& srb);

}  // namespace ksparide
