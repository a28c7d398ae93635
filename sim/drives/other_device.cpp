/*
 * Serves an ATAPI device that knows only TEST UNIT READY, REQUEST SENSE and INQUIRY: one static
 * table maps each opcode to its rules and handler, command_rules looks opcodes up in it, and
 * execute dispatches through the same table.
 */
#include "sim/drives/other_device.h"

namespace sim {

OtherAtapiDevice::OtherAtapiDevice(Clock& clock, OtherDeviceOptions options)
    : AtapiDevice(clock, std::move(options.device)), type_(options.device_type) {}

std::span<const Command<OtherAtapiDevice>> OtherAtapiDevice::commands() {
  static constexpr Command<OtherAtapiDevice> kTable[] = {
      {scsi_op::test_unit_ready, {Needs::nothing, true}, &OtherAtapiDevice::handle_test_unit_ready},
      {scsi_op::request_sense, {Needs::nothing, false}, &OtherAtapiDevice::handle_request_sense},
      {scsi_op::inquiry, {Needs::nothing, false}, &OtherAtapiDevice::handle_inquiry},
  };
  return kTable;
}

const CommandRules* OtherAtapiDevice::command_rules(std::uint8_t opcode) const {
  const Command<OtherAtapiDevice>* row = find_command(commands(), opcode);
  return row ? &row->rules : nullptr;
}

// The row is dereferenced without a check, so this must only be reached for an opcode that
// command_rules found.
void OtherAtapiDevice::execute(const Cdb& cdb) { (this->*find_command(commands(), cdb[0])->run)(cdb); }

}  // namespace sim
