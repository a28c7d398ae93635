// query_tool: the programs' driver query and device-node code, run from the
// command line under Wine for the bench.
//   query_tool identity config|status   query_driver_identity; prints the adapter and the block
//   query_tool measure HA               measure_transfer_rate on host adapter HA
//   query_tool node config|status       find_device_node: the path and the settings
//   query_tool write config|status TEXT find_device_node, then write_adapter_settings(TEXT)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/common/aspi_access.h"
#include "tools/common/device_node.h"
#include "tools/common/driver_query.h"

using namespace ks::tools;

namespace {

bool is_config(const char* word) { return std::strcmp(word, "config") == 0; }

int query_identity(ForeignFlag foreign) {
  std::uint8_t block[kIdentitySize] = {};
  std::uint8_t adapter = 0xEE;
  const DWORD start = GetTickCount();
  const bool found = query_driver_identity(system_aspi(), block, foreign, adapter);
  std::printf("found: %s\nadapter: %u\nseconds: %lu\n", found ? "yes" : "no", adapter, (GetTickCount() - start) / 1000);
  if (found) {
    std::printf("flags: %02X\nport: %X\nstatus: %u\n", block[identity::kFlags], identity_word(block, identity::kPort),
                block[identity::kStatus]);
  }
  return found ? 0 : 1;
}

int measure(std::uint8_t adapter) {
  std::uint32_t words[2] = {1, 1};
  const bool measured = measure_transfer_rate(system_aspi(), adapter, words);
  std::printf("measured: %s\nread: %u\nwrite: %u\n", measured ? "yes" : "no", words[0], words[1]);
  return measured ? 0 : 1;
}

int node(NodeAcceptance test, const char* write) {
  char settings[kSettingsCapacity] = {};
  const bool found = find_device_node(settings, test);
  std::printf("found: %s\nsettings: [%s]\n", found ? "yes" : "no", settings);
  if (!found || write == nullptr) return found ? 0 : 1;
  const bool written = write_adapter_settings(write, std::strlen(write));
  std::printf("written: %s\n", written ? "yes" : "no");
  return written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "identity") == 0) {
    return query_identity(is_config(argv[2]) ? ForeignFlag::Refuse : ForeignFlag::Accept);
  }
  if (argc == 3 && std::strcmp(argv[1], "measure") == 0) return measure(static_cast<std::uint8_t>(std::atoi(argv[2])));
  const NodeAcceptance test =
      argc >= 3 && is_config(argv[2]) ? NodeAcceptance::DeviceDescReadable : NodeAcceptance::ScsiAdapterClass;
  if (argc == 3 && std::strcmp(argv[1], "node") == 0) return node(test, nullptr);
  if (argc == 4 && std::strcmp(argv[1], "write") == 0) return node(test, argv[3]);
  std::fprintf(stderr, "usage: query_tool identity|node config|status, measure HA, write config|status TEXT\n");
  return 2;
}
