// What the CD handler's command routines share: the operation codes, the
// packet runner (the caller's buffer and the seek gate come from driver/request),
// and the handlers of the commands that are a matter of layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/interface/miniport.h"
#include "driver/request/caller_buffer.h"
#include "driver/request/seek_gate.h"

namespace ksparide {

namespace cd_op {
constexpr std::uint8_t test_unit_ready = 0x00;
constexpr std::uint8_t request_sense = 0x03;
constexpr std::uint8_t inquiry = 0x12;
constexpr std::uint8_t mode_select6 = 0x15;
constexpr std::uint8_t mode_sense6 = 0x1A;
constexpr std::uint8_t read_capacity = 0x25;
constexpr std::uint8_t read10 = 0x28;
constexpr std::uint8_t write10 = 0x2A;
constexpr std::uint8_t mode_select10 = 0x55;
constexpr std::uint8_t mode_sense10 = 0x5A;
constexpr std::uint8_t write12 = 0xAA;
constexpr std::uint8_t read_cd = 0xBE;
// MECHANISM STATUS; one form of it is answered without the drive.
constexpr std::uint8_t mechanism_status = 0xBD;
constexpr std::uint8_t rezero_unit = 0x01;
constexpr std::uint8_t format_unit = 0x04;
constexpr std::uint8_t start_stop_unit = 0x1B;
constexpr std::uint8_t prevent_allow = 0x1E;
constexpr std::uint8_t seek10 = 0x2B;
constexpr std::uint8_t synchronize_cache = 0x35;
constexpr std::uint8_t read_sub_channel = 0x42;
constexpr std::uint8_t read_toc = 0x43;
constexpr std::uint8_t read_header = 0x44;
constexpr std::uint8_t play_audio10 = 0x45;
constexpr std::uint8_t play_audio_msf = 0x47;
constexpr std::uint8_t play_track_relative10 = 0x49;
constexpr std::uint8_t pause_resume = 0x4B;
constexpr std::uint8_t read_disc_information = 0x51;
constexpr std::uint8_t read_track_information = 0x52;
constexpr std::uint8_t reserve_track = 0x53;
constexpr std::uint8_t send_opc_information = 0x54;
constexpr std::uint8_t close_track_session = 0x5B;
constexpr std::uint8_t play_audio12 = 0xA5;
constexpr std::uint8_t set_cd_speed = 0xBB;
}  // namespace cd_op

// cd_probe_count: TEST UNIT READY commands counted since discovery, until
// the eleventh; then, or once the adapter was reset, it reads disarmed.
namespace probe_count {
constexpr std::uint16_t last_counted = 11;
constexpr std::uint16_t disarmed = 0xED;
}  // namespace probe_count

// One request as a command routine sees it.
struct CdRequest {
  PVOID DeviceExtension;
  PSCSI_REQUEST_BLOCK Srb;
  bool gated;  // the seek gate must pass before the packet goes out
};

// What the dispatcher does once a command routine returns.
enum class Outcome : std::uint8_t {
  complete,     // complete the request with the status it carries
  handed_over,  // a data-phase routine has it (or has already completed it)
};

using CdHandler = Outcome (*)(CdRequest& request);

// Sends packet_buffer and, with data_in, reads the reply into
// transfer_buffer. Sets CHECK CONDITION / ERROR for a drive error; other
// failures leave the preset BUSY/BUSY. On success the caller sets the status.
bool run_packet(PSCSI_REQUEST_BLOCK Srb, bool data_in);

// The seek gate where the command's row asks for it, then run_packet. A
// failing gate leaves BUSY/BUSY and sends nothing.
bool send_packet(const CdRequest& request, bool data_in);

// The drive showed BSY for all 80 polls before a packet: once per driver
// start, reset the adapter and give the drive a second; always read the
// status and back off 20 ms. The request keeps BUSY/BUSY.
void recover_busy_drive();

// The two corrections a drive's fixed-format sense needs before the system
// sees it: ILI cleared from the sense-key byte, and 30h/02h (incompatible
// format) reported as 64h/00h (illegal mode for this track). `sense` holds
// at least the first 14 bytes of the fixed format.
void correct_sense(std::uint8_t* sense);

// --- Command routines --------------------------------------------------------
Outcome test_unit_ready(CdRequest& request);
Outcome request_sense(CdRequest& request);
Outcome inquiry(CdRequest& request);
Outcome read_capacity(CdRequest& request);
Outcome mode_sense(CdRequest& request);
Outcome mode_select(CdRequest& request);

// Audio, table of contents and sub-channel.
Outcome rezero_unit(CdRequest& request);
Outcome start_stop_unit(CdRequest& request);
Outcome prevent_allow(CdRequest& request);
Outcome seek10(CdRequest& request);
Outcome read_sub_channel(CdRequest& request);
Outcome read_toc(CdRequest& request);
Outcome read_header(CdRequest& request);
Outcome play_audio(CdRequest& request);  // PLAY AUDIO(10) and PLAY AUDIO MSF
Outcome play_track_relative(CdRequest& request);
Outcome pause_resume(CdRequest& request);
Outcome play_audio12(CdRequest& request);

// Recording.
Outcome format_unit(CdRequest& request);
Outcome synchronize_cache(CdRequest& request);
Outcome read_disc_information(CdRequest& request);
Outcome read_track_information(CdRequest& request);
Outcome reserve_track(CdRequest& request);
Outcome send_opc_information(CdRequest& request);
Outcome close_track_session(CdRequest& request);
Outcome set_cd_speed(CdRequest& request);

// Watches a recorder command the drive did not finish in time: each call
// checks the drive once and completes current_srb when it is idle or the
// countdown has run out, else comes back in 50 ms. Does nothing once
// timer_active is 0 (a bus reset has ended the request).
void poll_completion(PVOID DeviceExtension);

// --- Packet building shared by the command routines ----------------------------
// packet_buffer bytes first..last = CDB bytes first..last.
void copy_cdb(const SCSI_REQUEST_BLOCK& srb, std::size_t first, std::size_t last);
// CDB bytes 7-8, the allocation or parameter list length.
std::uint16_t cdb_allocation(const SCSI_REQUEST_BLOCK& srb);
// packet_byte_count 0, the seek gate where the row asks for it, run_packet
// without data; GOOD/SUCCESS when the drive took it.
Outcome run_without_data(CdRequest& request);

}  // namespace ksparide
