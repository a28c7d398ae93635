// The far side of the bench's WNASPI32.DLL: serves the host adapters to the
// programs under Wine on the loopback interface (sim/aspi/protocol.h). Each
// connection has a thread; requests run one at a time over all of them, as
// the simulated PC has one processor. A connection must open with the token
// of this server, so only the programs it was handed to can use it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/aspi/host_adapters.h"

namespace sim::aspi {

class AspiServer {
 public:
  // Listens on 127.0.0.1 at a port the system chooses; throws std::runtime_error.
  explicit AspiServer(std::vector<std::unique_ptr<HostAdapter>> adapters);
  ~AspiServer();
  AspiServer(const AspiServer&) = delete;
  AspiServer& operator=(const AspiServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The value of KS_ASPI_SERVER for the programs: "PORT TOKEN".
  std::string environment_value() const;
  unsigned requests_served() const { return served_; }
  unsigned connections_refused() const { return refused_; }

 private:
  void accept_loop();
  void serve(int socket);
  bool greet(int socket);

  std::vector<std::unique_ptr<HostAdapter>> adapters_;
  std::string token_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex machine_;  // one request at a time
  std::mutex connections_lock_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<unsigned> served_{0};
  std::atomic<unsigned> refused_{0};
};

}  // namespace sim::aspi
