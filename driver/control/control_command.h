// The vendor control command: operation code 77h with the text "KESTRAL" in
// the command bytes after it. The package's programs use it to read the
// identity block and to measure the port; both request handlers answer it
// from the driver's own state, also when no drive was found.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/interface/miniport.h"

namespace ksparide {

namespace control {
constexpr std::uint8_t opcode = 0x77;
constexpr std::size_t signature_offset = 1;  // the text starts at CDB byte 1
constexpr std::size_t subfunction_byte = 9;
constexpr std::size_t cdb_bytes = 16;

// The LS-120 handler's fast-write form: 77h with 'F' in byte 6 is a WRITE(10).
constexpr std::size_t fast_write_marker_byte = 6;
constexpr std::uint8_t fast_write_marker = 'F';
constexpr std::uint8_t write10_opcode = 0x2A;

namespace sub {
constexpr std::uint8_t identity = 0x00;
constexpr std::uint8_t throughput = 0x77;       // CD handler
constexpr std::uint8_t media_page = 0x01;       // LS-120: mode page 0Bh
constexpr std::uint8_t release_drive = 0x02;    // LS-120: vendor command 24h, then answer as no drive
constexpr std::uint8_t drive_status = 0x03;     // LS-120: status register summary
constexpr std::uint8_t soft_reset = 0x04;       // LS-120: ATAPI soft reset
constexpr std::uint8_t resume_drive = 0x05;     // LS-120: answer for the drive again
constexpr std::uint8_t first_unanswered = 0x06; // LS-120: from here on an ordinary command
}  // namespace sub

// Bytes of each answer.
constexpr std::size_t throughput_answer_bytes = 8;
constexpr std::size_t media_page_bytes = 24;
// Answer of the drive-status sub-function.
constexpr std::uint8_t status_not_busy = 0x01;
constexpr std::uint8_t status_check = 0x02;
}  // namespace control

enum class ControlHandler : std::uint8_t { cd, ls120 };

// True for an EXECUTE SCSI request with operation code 77h whose text from
// CDB byte 1 (up to its first zero byte, never beyond the CDB) holds the
// signature as a word. Upper-cases that text in place, as the token matcher
// does with every text it scans.
bool is_control_command(PSCSI_REQUEST_BLOCK Srb);

// The LS-120 handler's fast-write form (checked before the signature).
bool is_fast_write(const SCSI_REQUEST_BLOCK& srb);
// Turns the fast-write form into the WRITE(10) it stands for.
void rewrite_fast_write(SCSI_REQUEST_BLOCK& srb);

// Answers the sub-function in CDB byte 9 for the given handler and completes
// the request. Returns false, without completing, for the LS-120
// sub-functions from 06h on: those go on as an ordinary command.
bool answer_control_command(ControlHandler handler, PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb);

// The handlers' control step, placed after the target and logical-unit
// checks: the LS-120 fast-write rewrite, then the control command. True when
// the request was answered and completed here.
bool handle_control_command(ControlHandler handler, PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb);

}  // namespace ksparide
