// The bench's ASPI layer, host side: one identity query (the control
// command's sub-function 00h) as WNASPI32.DLL sends it over the loopback
// interface, through the server, the simulated port layer and the driver,
// until the answer is back. Under Wine the DLL and the program's polling add
// to this (tests/winbench/aspi_probe "time" measures the whole road there).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sim/aspi/aspi_server.h"
#include "sim/aspi/protocol.h"
#include "sim/machine/boot.h"
#include "tools/common/aspi32.h"

namespace {

namespace wire = ks::aspi::wire;

bool send_message(int s, const void* data, std::uint32_t length) {
  return ::send(s, &length, 4, MSG_NOSIGNAL) == 4 && ::send(s, data, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

bool receive_message(int s, std::vector<std::uint8_t>& message) {
  std::uint32_t length = 0;
  if (::recv(s, &length, 4, MSG_WAITALL) != 4) return false;
  message.resize(length);
  return ::recv(s, message.data(), length, MSG_WAITALL) == static_cast<ssize_t>(length);
}

void BM_IdentityQueryOverLoopback(benchmark::State& state) {
  sim::Machine machine{sim::MachineConfig{}};
  if (sim::boot_driver(machine).find_answer != SP_RETURN_FOUND) {
    state.SkipWithError("the driver found no adapter");
    return;
  }
  sim::aspi::AspiServer server(sim::aspi::make_host_adapters(machine.config(), &machine));
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  int no_delay = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  wire::Hello hello{};
  hello.kind = wire::Kind::hello;
  const std::string value = server.environment_value();
  std::memcpy(hello.token, value.data() + value.find(' ') + 1, wire::kTokenBytes);
  std::vector<std::uint8_t> message;
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !send_message(s, &hello, sizeof hello) ||
      !receive_message(s, message)) {
    state.SkipWithError("no connection to the ASPI server");
    ::close(s);
    return;
  }
  wire::Exec exec{};
  exec.kind = wire::Kind::exec;
  exec.direction_flags = ks::aspi::SRB_DIR_IN;
  exec.buffer_length = 60;
  exec.cdb_length = 10;
  std::memcpy(exec.cdb, "\x77KESTRAL\0\0", 10);
  for (auto _ : state) {
    ++exec.id;
    if (!send_message(s, &exec, sizeof exec) || !receive_message(s, message) ||
        message.size() != sizeof(wire::ExecAnswer) + 60) {
      state.SkipWithError("the identity query was not answered");
      break;
    }
    benchmark::DoNotOptimize(message.data());
  }
  ::close(s);
}
BENCHMARK(BM_IdentityQueryOverLoopback)->Unit(benchmark::kMicrosecond);

}  // namespace
