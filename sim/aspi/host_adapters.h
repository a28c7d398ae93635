// The host adapters the bench's ASPI layer offers the programs under Wine:
// the driver's (the simulated port layer with ksparide, target 0 LUN 0 as the
// driver presents it) and the other kinds a machine file can add so that a
// program's scan over host adapters meets them for real.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine/machine.h"

namespace sim::aspi {

struct ExecRequest {
  std::uint8_t target = 0;
  std::uint8_t lun = 0;
  std::uint8_t direction_flags = 0;  // SRB_DIR_IN / SRB_DIR_OUT
  std::uint32_t buffer_length = 0;
  std::vector<std::uint8_t> cdb;
  std::vector<std::uint8_t> data_out;
};

struct ExecReply {
  std::uint8_t status = 0;  // SS_COMP, SS_ERR, ...
  std::uint8_t ha_status = 0;
  std::uint8_t target_status = 0;
  std::vector<std::uint8_t> sense;
  std::vector<std::uint8_t> data;  // data in
};

class HostAdapter {
 public:
  virtual ~HostAdapter() = default;
  // HA_Identifier, up to 16 characters.
  virtual std::string identifier() const = 0;
  // nullopt: the request is never completed.
  virtual std::optional<ExecReply> execute(const ExecRequest& request) = 0;
};

// The adapters of the machine's host_adapters list (the driver's alone when
// it is empty). `driver` is the machine on which the driver was loaded, or
// null when the port layer registered no adapter for it (no device node, or
// HwFindAdapter found none): the driver's entry is then left out, as the
// ASPI layer of a PC lists only adapters that exist.
std::vector<std::unique_ptr<HostAdapter>> make_host_adapters(const MachineConfig& config, Machine* driver);

// The request through the simulated port layer, as ASPI reports its outcome.
ExecReply execute_on_port_layer(PortLayer& port_layer, const ExecRequest& request);

}  // namespace sim::aspi
