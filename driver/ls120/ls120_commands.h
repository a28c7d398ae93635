// What the LS-120 handler's command routines share: the operation codes, the
// request as a routine sees it, and the routines of the command table. The
// caller's buffer is reached through the helpers the CD handler uses too
// (driver/request), so no routine writes past DataTransferLength.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/interface/miniport.h"

namespace ksparide {

namespace ls120_op {
constexpr std::uint8_t test_unit_ready = 0x00;
constexpr std::uint8_t rezero_unit = 0x01;
constexpr std::uint8_t request_sense = 0x03;
constexpr std::uint8_t format_unit = 0x04;
constexpr std::uint8_t reassign_blocks = 0x07;
constexpr std::uint8_t inquiry = 0x12;
constexpr std::uint8_t mode_select6 = 0x15;
constexpr std::uint8_t mode_sense6 = 0x1A;
constexpr std::uint8_t start_stop_unit = 0x1B;
constexpr std::uint8_t prevent_allow = 0x1E;
constexpr std::uint8_t read_capacity = 0x25;
constexpr std::uint8_t read10 = 0x28;
constexpr std::uint8_t write10 = 0x2A;
constexpr std::uint8_t seek10 = 0x2B;
constexpr std::uint8_t write_verify10 = 0x2E;
constexpr std::uint8_t verify10 = 0x2F;
constexpr std::uint8_t write_buffer = 0x3B;
constexpr std::uint8_t read_buffer = 0x3C;
constexpr std::uint8_t mode_select10 = 0x55;
constexpr std::uint8_t mode_sense10 = 0x5A;
// MECHANISM STATUS; one form of it is answered without the drive.
constexpr std::uint8_t mechanism_status = 0xBD;
// The drive's own format command.
constexpr std::uint8_t vendor_format = 0x24;
}  // namespace ls120_op

// What the dispatcher does once a command routine returns.
enum class Ls120Outcome : std::uint8_t {
  complete,     // complete the request with the status it carries
  handed_over,  // a timer-driven transfer has it (or has already completed it)
};

struct Ls120Request {
  PVOID DeviceExtension;
  PSCSI_REQUEST_BLOCK Srb;
};

using Ls120Handler = Ls120Outcome (*)(Ls120Request& request);

void set_check_condition_ls120(PSCSI_REQUEST_BLOCK Srb);

// Writes `bytes` of parameter data from `source` once the drive asks for it,
// then waits for the command to end. True when the drive took the data and
// reported no error; false leaves CHECK CONDITION / SRB_STATUS_ERROR.
bool send_parameter_data(PSCSI_REQUEST_BLOCK Srb, const std::uint8_t* source, std::uint16_t bytes);

// --- Command routines --------------------------------------------------------
Ls120Outcome ls120_plain_command(Ls120Request& request);       // TEST UNIT READY, REZERO UNIT
Ls120Outcome ls120_byte4_command(Ls120Request& request);       // START STOP UNIT, PREVENT ALLOW
Ls120Outcome ls120_request_sense(Ls120Request& request);
Ls120Outcome ls120_inquiry(Ls120Request& request);
Ls120Outcome ls120_read_capacity(Ls120Request& request);
Ls120Outcome ls120_seek(Ls120Request& request);
Ls120Outcome ls120_reassign_blocks(Ls120Request& request);
Ls120Outcome ls120_write_buffer(Ls120Request& request);
Ls120Outcome ls120_read_buffer(Ls120Request& request);
Ls120Outcome ls120_mode_sense6(Ls120Request& request);
Ls120Outcome ls120_mode_select6(Ls120Request& request);
Ls120Outcome ls120_format_unit(Ls120Request& request);
Ls120Outcome ls120_read10(Ls120Request& request);
Ls120Outcome ls120_write10(Ls120Request& request);

}  // namespace ksparide
