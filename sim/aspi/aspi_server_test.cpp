// The ASPI server from the DLL's side of the loopback connection: the token,
// the host adapters' list, requests to the driver and to the other kinds.
#include "sim/aspi/aspi_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "sim/aspi/protocol.h"
#include "sim/machine/boot.h"
#include "tools/common/aspi32.h"

namespace sim::aspi {
namespace {

namespace wire = ks::aspi::wire;

// Speaks the server's framing from the DLL's side: a 4-byte length in host byte order, then the
// message.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval wait{0, 300000};  // a silent adapter's request is seen as no answer after 0.3 s
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~Client() { ::close(socket_); }

  // False once the server has closed the connection.
  bool send(const void* message, std::uint32_t length) {
    return ::send(socket_, &length, 4, MSG_NOSIGNAL) == 4 &&
           ::send(socket_, message, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
  }
  // Empty when nothing came (closed, or not within the wait).
  std::vector<std::uint8_t> receive() {
    std::uint32_t length = 0;
    // MSG_WAITALL waits for the full count, so a short result means the server closed the
    // connection or the 0.3 s receive timeout passed.
    if (::recv(socket_, &length, 4, MSG_WAITALL) != 4) return {};
    std::vector<std::uint8_t> message(length);
    if (::recv(socket_, message.data(), length, MSG_WAITALL) != static_cast<ssize_t>(length)) return {};
    return message;
  }
  // The token is cut or zero-padded to kTokenBytes. When no well-sized answer arrives, the answer
  // stays zeroed, so its kind is not hello and its count is 0.
  wire::HelloAnswer hello(const std::string& token) {
    wire::Hello hello{};
    hello.kind = wire::Kind::hello;
    std::memcpy(hello.token, token.data(), std::min(token.size(), wire::kTokenBytes));
    send(&hello, sizeof hello);
    wire::HelloAnswer answer{};
    const std::vector<std::uint8_t> message = receive();
    if (message.size() == sizeof answer) std::memcpy(&answer, message.data(), sizeof answer);
    return answer;
  }
  // The control command's identity sub-function to host adapter ha.
  std::vector<std::uint8_t> identity(std::uint8_t ha, std::uint32_t id) {
    wire::Exec exec{};
    exec.kind = wire::Kind::exec;
    exec.id = id;
    exec.host_adapter = ha;
    exec.direction_flags = ks::aspi::SRB_DIR_IN;
    // Room for 60 bytes of identity data, which the tests expect back in full after the answer
    // header.
    exec.buffer_length = 60;
    exec.cdb_length = 10;
    std::memcpy(exec.cdb, "\x77KESTRAL\0\0", 10);
    if (!send(&exec, sizeof exec)) return {};
    return receive();
  }

 private:
  int socket_ = -1;
};

// Takes everything after the first space of "PORT TOKEN".
std::string token_of(const AspiServer& server) { return server.environment_value().substr(server.environment_value().find(' ') + 1); }

// The machine is declared first so it exists before the server is built. The driver is booted
// before the adapters are made, so the driver adapter has a loaded driver to run requests on.
struct ServedMachine {
  Machine machine{MachineConfig{}};
  std::unique_ptr<AspiServer> server;
  explicit ServedMachine(std::vector<HostAdapterConfig> list) {
    MachineConfig config;
    config.host_adapters = std::move(list);
    EXPECT_EQ(boot_driver(machine).find_answer, SP_RETURN_FOUND);
    server = std::make_unique<AspiServer>(make_host_adapters(config, &machine));
  }
};

using Kind = HostAdapterConfig::Kind;

TEST(AspiServer, AConnectionWithoutTheTokenIsRefused) {
  // The all-'0' token is refused, and the server closes the connection. So the later identity
  // request gets nothing back, one refusal is counted, and no request is served.
  ServedMachine served({});
  Client client(served.server->port());
  const wire::HelloAnswer answer = client.hello(std::string(wire::kTokenBytes, '0'));
  EXPECT_NE(answer.kind, wire::Kind::hello);
  EXPECT_EQ(client.identity(0, 1), std::vector<std::uint8_t>{});
  EXPECT_EQ(served.server->connections_refused(), 1u);
  EXPECT_EQ(served.server->requests_served(), 0u);
}

TEST(AspiServer, TheHostAdaptersAreListedInTheMachinesOrder) {
  ServedMachine served({{Kind::other}, {Kind::silent}, {Kind::driver}, {Kind::flagged}});
  Client client(served.server->port());
  const wire::HelloAnswer answer = client.hello(token_of(*served.server));
  ASSERT_EQ(answer.kind, wire::Kind::hello);
  ASSERT_EQ(answer.count, 4);
  // The identifiers are fixed-width and zero-padded, so only the name's own length is compared.
  EXPECT_EQ(std::string(answer.identifiers[2], 15), "KESTRAL VX-Link");
  EXPECT_EQ(std::string(answer.identifiers[1], 11), "SILENT SCSI");
}

TEST(AspiServer, TheDriverAnswersTheIdentityQueryAndASilentAdapterNeverDoes) {
  ServedMachine served({{Kind::silent}, {Kind::driver}, {Kind::other, "NOT THE DRIVER"}});
  Client client(served.server->port());
  client.hello(token_of(*served.server));
  // The silent adapter gives no reply, so the server writes nothing and receive times out, while
  // the connection stays open for the next two requests.
  EXPECT_EQ(client.identity(0, 7), std::vector<std::uint8_t>{});  // no answer

  const std::vector<std::uint8_t> driver = client.identity(1, 8);
  wire::ExecAnswer answer{};
  // The answer header is followed by exactly the 60 bytes asked for in buffer_length.
  ASSERT_EQ(driver.size(), sizeof answer + 60);
  std::memcpy(&answer, driver.data(), sizeof answer);
  EXPECT_EQ(answer.id, 8u);
  EXPECT_EQ(answer.status, ks::aspi::SS_COMP);
  EXPECT_EQ(std::string(driver.begin() + sizeof answer, driver.begin() + sizeof answer + 7), "KESTRAL");

  const std::vector<std::uint8_t> other = client.identity(2, 9);
  ASSERT_EQ(other.size(), sizeof answer + 60);
  EXPECT_EQ(std::string(other.begin() + sizeof answer, other.begin() + sizeof answer + 14), "NOT THE DRIVER");
  // Three, because the silent request is counted as served before its missing reply is skipped.
  EXPECT_EQ(served.server->requests_served(), 3u);
}

TEST(AspiServer, WithoutTheDriverLoadedItsAdapterIsNotListed) {
  MachineConfig config;
  config.host_adapters = {{Kind::other}, {Kind::driver}};
  // No machine is passed, so no driver is loaded, and of the two configured adapters only the
  // other one is listed.
  AspiServer server(make_host_adapters(config, nullptr));
  Client client(server.port());
  EXPECT_EQ(client.hello(token_of(server)).count, 1);
}

}  // namespace
}  // namespace sim::aspi
