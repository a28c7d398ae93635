#include "tools/common/driver_query.h"

#include "tools/common/driver_scan.h"

namespace ks::tools {
namespace {

// A request the ASPI layer has not completed in time may still be completed
// later, writing its status and data: the blocks and buffers live as long as
// the program, one per host adapter (driver_scan.h).
scan::QueryBlocks g_blocks;

struct Access {
  const AspiAccess& aspi;
  void send(void* request) { aspi.send(request); }
  unsigned long seconds() { return aspi.seconds(); }
  void pause() { aspi.pause(); }
};

}  // namespace

bool query_driver_identity(const AspiAccess& aspi, std::uint8_t (&identity)[kIdentitySize], ForeignFlag foreign,
                           std::uint8_t& host_adapter) {
  Access access{aspi};
  const scan::Asker asker = foreign == ForeignFlag::Refuse ? scan::Asker::configuration : scan::Asker::status;
  return scan::query_driver_identity(access, g_blocks, asker, identity, &host_adapter);
}

bool measure_transfer_rate(const AspiAccess& aspi, std::uint8_t host_adapter, std::uint32_t (&words)[2]) {
  Access access{aspi};
  return scan::measure_transfer_rate(access, g_blocks, host_adapter, words);
}

}  // namespace ks::tools
