// The machine description file (JSON): one object naming the chip kind, where
// the adapter is, the drive with its media and faults, and the settings text.
// Every key is optional; "kind" starts from a built-in machine.
//
// {
//   "kind": "default",                 // a built-in machine to start from
//   "chip": "ecp",                     // spp ps2 epp ecp smc ns farpoint compaq
//   "adapter_port": "378",             // 378, 278, 3BC or "none"
//   "printer": false,                  // a printer instead of the adapter
//   "slow_adapter": false, "adapter_settle_ns": 0,
//   "adapter_latch_setup_ns": 0, "adapter_latch_hold_ns": 0,
//   "epp_access_ns": 0, "epp_byte_ns": 500,   // one EPP access: fixed part + per byte
//   "initial_ecr": "34",
//   "smc": {"model": "666", "config_port": "3F0"},
//   "ns": {"index_port": "398", "broken_32bit_epp": false},
//   "settings": "EPP SFS",             // the device node's AdapterSettings
//   "drive": {
//     "kind": "cdrom",                 // none cdrom cdr ls120 tape disk
//     "slave": false,
//     "media": "disc.iso", "media_kind": "iso",   // iso cue blank (by extension if absent)
//     "media_size": "120m",            // LS-120: a missing media file is an unformatted
//                                      // disk of this size: 120m, 1.44m or 720k
//     "tray_open": false, "write_protected": false,
//     "vendor": "KESTRAL", "product": "...", "revision": "1.00",
//     "read_speed_x": 24, "seek_ms": 5, "spin_up_ms": 1000,
//     "faults": {"busy_ms": 0, "busy_packets": 0, "silent": false, "answer_from_packet": 0,
//                "error": {"key": 2, "asc": 58, "ascq": 0}, "error_opcode": 40, "error_packets": 0,
//                "bad_sectors": {"first": 100, "count": 4}}
//   }
// }
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sim/machine/machine.h"

namespace sim {

// Throws std::runtime_error with a message that names the file and the key.
MachineConfig load_machine_file(const std::filesystem::path& path);
MachineConfig parse_machine_description(const std::string& json_text, const std::string& origin = "machine");

// Values that are longer than what uses them (a 10 KB vendor name, a
// settings text beyond what the driver reads), in words; the front end
// shows them as warnings.
std::vector<std::string> machine_warnings(const MachineConfig& config);

// The keys of the file, their values and ranges, for kssim --help-machine.
std::string machine_file_help();

// A medium's kind from its file name: .cue is BIN/CUE, anything else an ISO image.
CdMediumConfig medium_from_path(const std::filesystem::path& path);

}  // namespace sim
