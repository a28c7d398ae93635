/*
 * Builds the list of host adapters the ASPI server offers and runs the requests sent to them. A
 * request for the driver's adapter is turned into a port-layer request block by
 * execute_on_port_layer, and the port layer's result is mapped back to ASPI status, host adapter
 * status and target status. The other adapters answer on their own, without a port layer.
 * make_host_adapters makes one adapter per configured entry, keeping the configured order.
 */
#include "sim/aspi/host_adapters.h"

#include <algorithm>
#include <cstring>

#include "driver/control/identity_block.h"
#include "tools/common/aspi32.h"

namespace sim::aspi {
namespace {

using namespace ks::aspi;

// Together with kSubFunctionByte and kIdentitySubFunction, this is the CDB pattern FlaggedAdapter
// answers with its identity block; any other data-in CDB gets only zeros.
constexpr std::uint8_t kControlOpcode = 0x77;
constexpr std::uint8_t kIdentitySubFunction = 0x00;
constexpr std::size_t kSubFunctionByte = 9;
// Target status reported when the port layer's SRB status is busy, in place of the SCSI status the
// result carries.
constexpr std::uint8_t kStatusBusy = 0x08;

class DriverAdapter final : public HostAdapter {
 public:
  explicit DriverAdapter(Machine& machine) : machine_(machine) {}
  std::string identifier() const override { return "KESTRAL VX-Link"; }
  std::optional<ExecReply> execute(const ExecRequest& request) override {
    return execute_on_port_layer(machine_.port_layer, request);
  }

 private:
  // Held by reference, so the machine must outlive the adapter.
  Machine& machine_;
};

// Every command reads back the same text, as some other adapter's device might.
class OtherAdapter final : public HostAdapter {
 public:
  explicit OtherAdapter(std::string answer) : answer_(std::move(answer)) {}
  std::string identifier() const override { return "OTHER SCSI"; }
  // Always completes. For data in, the buffer is buffer_length zero bytes with the answer copied
  // over its start: a 5-character answer in a 36-byte buffer leaves 31 zeros, and a longer answer
  // is cut at the buffer's length.
  std::optional<ExecReply> execute(const ExecRequest& request) override {
    ExecReply reply;
    reply.status = SS_COMP;
    if (request.direction_flags & SRB_DIR_IN) {
      reply.data.assign(request.buffer_length, 0);
      std::copy_n(answer_.begin(), std::min<std::size_t>(answer_.size(), reply.data.size()), reply.data.begin());
    }
    return reply;
  }

 private:
  std::string answer_;
};

class SilentAdapter final : public HostAdapter {
 public:
  std::string identifier() const override { return "SILENT SCSI"; }
  // Never answers, so the request stays pending for the program.
  std::optional<ExecReply> execute(const ExecRequest&) override { return std::nullopt; }
};

// Looks like the driver to a program that checks only the signature: its
// identity block has drive flag 40h, which this driver never sets.
class FlaggedAdapter final : public HostAdapter {
 public:
  std::string identifier() const override { return "KESTRAL FLAGGED"; }
  std::optional<ExecReply> execute(const ExecRequest& request) override {
    ExecReply reply;
    reply.status = SS_COMP;
    if (!(request.direction_flags & SRB_DIR_IN)) return reply;
    reply.data.assign(request.buffer_length, 0);
    // The CDB must be longer than kSubFunctionByte before that byte is read; shorter or other CDBs
    // fall through to an all-zero reply.
    const bool identity = request.cdb.size() > kSubFunctionByte && request.cdb[0] == kControlOpcode &&
                          request.cdb[kSubFunctionByte] == kIdentitySubFunction;
    if (identity) {
      const std::vector<std::uint8_t> block = flagged_block();
      std::copy_n(block.begin(), std::min(block.size(), reply.data.size()), reply.data.begin());
    }
    return reply;
  }

 private:
  // Fields are written at the offsets named by the identity block layout; every other byte stays
  // zero.
  static std::vector<std::uint8_t> flagged_block() {
    namespace id = ksparide::identity;
    std::vector<std::uint8_t> block(ksparide::kIdentityBlockBytes, 0);
    std::memcpy(block.data() + id::signature, "KESTRAL", 7);
    std::memcpy(block.data() + id::inquiry, "KESTRAL FLAGGED ADAPTER     1.00", 28);
    block[id::drive_flags] = 0xC0;
    std::memcpy(block.data() + id::revision, "REV K-748", 9);
    return block;
  }
};

// A busy SRB status overrides whatever SCSI status byte the result holds.
std::uint8_t target_status_of(const Result& result) {
  if (result.srb_status == SRB_STATUS_BUSY) return kStatusBusy;
  return result.scsi_status;
}

}  // namespace

ExecReply execute_on_port_layer(PortLayer& port_layer, const ExecRequest& request) {
  Request srb;
  srb.target_id = request.target;
  srb.lun = request.lun;
  srb.cdb = request.cdb;
  // Data out is sized to buffer_length: a shorter data_out is padded with zeros and a longer one
  // is cut, so the port layer always sees the program's buffer length.
  if (request.direction_flags & SRB_DIR_OUT) {
    srb.flags = SRB_FLAGS_DATA_OUT;
    srb.data = request.data_out;
    srb.data.resize(request.buffer_length, 0);
  } else {
    // With neither direction bit set, flags keep the Request default, but a zeroed buffer of
    // buffer_length is still passed.
    if (request.direction_flags & SRB_DIR_IN) srb.flags = SRB_FLAGS_DATA_IN;
    srb.data.assign(request.buffer_length, 0);
  }
  const Result result = port_layer.execute(srb);

  ExecReply reply;
  reply.target_status = target_status_of(result);
  // Only data-in requests get data back, trimmed to what the port layer says it transferred: a
  // 96-byte buffer with a transfer length of 36 yields 36 bytes.
  if (request.direction_flags & SRB_DIR_IN) {
    reply.data = result.data;
    reply.data.resize(std::min<std::size_t>(reply.data.size(), result.data_transfer_length));
  }
  reply.sense = result.sense;
  switch (result.srb_status & 0x3F) {  // without the autosense and queue-frozen bits
    case SRB_STATUS_SUCCESS:
      reply.status = SS_COMP;
      break;
    case SRB_STATUS_INVALID_TARGET_ID:
    case SRB_STATUS_INVALID_LUN:
    case SRB_STATUS_NO_DEVICE:
    case SRB_STATUS_SELECTION_TIMEOUT:
      reply.status = SS_NO_DEVICE;
      break;
    case SRB_STATUS_BUS_RESET:
    case SRB_STATUS_ABORTED:
      reply.status = SS_ABORTED;
      break;
    // Every other SRB status is a plain error. A host adapter timeout status is added only when
    // the port layer flags a timeout; otherwise ha_status stays 0.
    default:
      reply.status = SS_ERR;
      if (result.timed_out) reply.ha_status = HASTAT_COMMAND_TIMEOUT;
      break;
  }
  return reply;
}

std::vector<std::unique_ptr<HostAdapter>> make_host_adapters(const MachineConfig& config, Machine* driver) {
  std::vector<HostAdapterConfig> list = config.host_adapters;
  // An empty list falls back to one default-constructed entry.
  if (list.empty()) list.push_back(HostAdapterConfig{});
  std::vector<std::unique_ptr<HostAdapter>> adapters;
  for (const HostAdapterConfig& entry : list) {
    switch (entry.kind) {
      case HostAdapterConfig::Kind::driver:
        // Without a driver machine the driver entry is dropped, so the indices of later adapters
        // move down by one.
        if (driver != nullptr) adapters.push_back(std::make_unique<DriverAdapter>(*driver));
        break;
      case HostAdapterConfig::Kind::other:
        adapters.push_back(std::make_unique<OtherAdapter>(entry.answer));
        break;
      case HostAdapterConfig::Kind::silent:
        adapters.push_back(std::make_unique<SilentAdapter>());
        break;
      case HostAdapterConfig::Kind::flagged:
        adapters.push_back(std::make_unique<FlaggedAdapter>());
        break;
    }
  }
  return adapters;
}

}  // namespace sim::aspi
