#include "sim/aspi/aspi_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "sim/aspi/protocol.h"

namespace sim::aspi {
namespace {

namespace wire = ks::aspi::wire;

// Hex-encodes kTokenBytes/2 random bytes, so the token has exactly kTokenBytes characters, which
// is the fixed width greet compares. For example, byte 0x3A becomes "3a", high nibble first.
std::string random_token() {
  std::ifstream random("/dev/urandom", std::ios::binary);
  unsigned char bytes[wire::kTokenBytes / 2];
  if (!random.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
    throw std::runtime_error("cannot read /dev/urandom for the ASPI server's token");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0x0F];
  }
  return token;
}

// Loops because recv may return fewer bytes than asked for. A return of 0 (the peer closed) or any
// error other than EINTR gives false.
bool read_all(int socket, void* data, std::size_t length) {
  auto* p = static_cast<char*>(data);
  while (length > 0) {
    const ssize_t got = ::recv(socket, p, length, 0);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return false;
    }
    p += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int socket, const void* data, std::size_t length) {
  const auto* p = static_cast<const char*>(data);
  while (length > 0) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE for
    // the whole process.
    const ssize_t sent = ::send(socket, p, length, MSG_NOSIGNAL);
    if (sent <= 0) {
      if (sent < 0 && errno == EINTR) continue;
      return false;
    }
    p += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool read_message(int socket, std::vector<std::uint8_t>& message) {
  std::uint32_t length = 0;
  // Zero and over-kMaxMessage lengths are rejected before the resize, so the allocation below is
  // bounded by kMaxMessage.
  if (!read_all(socket, &length, sizeof length) || length == 0 || length > wire::kMaxMessage) return false;
  message.resize(length);
  return read_all(socket, message.data(), length);
}

// The length prefix counts head and tail together. For example, a 40-byte head with a 60-byte tail
// is sent with prefix 100.
bool write_message(int socket, const void* head, std::uint32_t head_length, const std::vector<std::uint8_t>& tail) {
  const std::uint32_t length = head_length + static_cast<std::uint32_t>(tail.size());
  return write_all(socket, &length, sizeof length) && write_all(socket, head, head_length) &&
         (tail.empty() || write_all(socket, tail.data(), tail.size()));
}

}  // namespace

AspiServer::AspiServer(std::vector<std::unique_ptr<HostAdapter>> adapters)
    : adapters_(std::move(adapters)), token_(random_token()) {
  if (adapters_.size() > wire::kMaxHostAdapters) throw std::runtime_error("too many host adapters");
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error(std::string("ASPI server: socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port is left at 0 so the system chooses one; getsockname below reads the chosen port back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // The error text is saved before close, because close may change errno.
    const std::string reason = std::strerror(errno);
    ::close(listener_);
    throw std::runtime_error("ASPI server: cannot listen on the loopback interface: " + reason);
  }
  port_ = ntohs(address.sin_port);
  // Started last, so accept_loop only ever sees a listening socket and a known port.
  acceptor_ = std::thread([this] { accept_loop(); });
}

AspiServer::~AspiServer() {
  // Setting stopping_ and shutting the listener down makes the blocked accept4 fail, so
  // accept_loop returns. Once it is joined, threads_ no longer grows, and shutting each connection
  // down wakes serving threads blocked in recv so they can be joined.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  {
    std::lock_guard lock(connections_lock_);
    for (int s : connections_) ::shutdown(s, SHUT_RDWR);
  }
  for (std::thread& t : threads_) t.join();
}

std::string AspiServer::environment_value() const { return std::to_string(port_) + " " + token_; }

void AspiServer::accept_loop() {
  while (!stopping_) {
    // After the destructor's shutdown, accept4 fails with an error other than EINTR or
    // ECONNABORTED, which ends the loop.
    const int s = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Turns off Nagle's algorithm so small requests and answers go out at once instead of waiting
    // to be coalesced.
    int no_delay = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
    // The socket and its thread are recorded under one lock, so the destructor's shutdown pass
    // covers every connection whose thread it later joins.
    std::lock_guard lock(connections_lock_);
    connections_.push_back(s);
    threads_.emplace_back([this, s] { serve(s); });
  }
}

bool AspiServer::greet(int socket) {
  std::vector<std::uint8_t> message;
  wire::Hello hello;
  // A hello of the wrong size closes the connection without counting as refused; only a wrong kind
  // or a wrong token raises refused_.
  if (!read_message(socket, message) || message.size() != sizeof hello) return false;
  std::memcpy(&hello, message.data(), sizeof hello);
  // The token field has no terminator, so exactly kTokenBytes characters are compared.
  if (hello.kind != wire::Kind::hello || std::string(hello.token, wire::kTokenBytes) != token_) {
    ++refused_;
    return false;
  }
  wire::HelloAnswer answer{};
  answer.kind = wire::Kind::hello;
  // The constructor capped the adapter count at kMaxHostAdapters, so identifiers[i] stays in
  // range. Names longer than kIdentifierBytes are cut, and shorter ones keep the zero fill of the
  // value-initialised answer.
  answer.count = static_cast<std::uint8_t>(adapters_.size());
  for (std::size_t i = 0; i < adapters_.size(); ++i) {
    const std::string name = adapters_[i]->identifier();
    std::memcpy(answer.identifiers[i], name.data(), std::min(name.size(), wire::kIdentifierBytes));
  }
  return write_message(socket, &answer, sizeof answer, {});
}

void AspiServer::serve(int socket) {
  if (greet(socket)) {
    std::vector<std::uint8_t> message;
    // A malformed or out-of-range request ends the connection instead of getting an error answer.
    while (!stopping_ && read_message(socket, message)) {
      wire::Exec exec;
      if (message.size() < sizeof exec) break;
      std::memcpy(&exec, message.data(), sizeof exec);
      if (exec.kind != wire::Kind::exec || exec.host_adapter >= adapters_.size() || exec.cdb_length > wire::kCdbBytes ||
          exec.buffer_length > wire::kMaxTransfer) {
        break;
      }
      ExecRequest request;
      request.target = exec.target;
      request.lun = exec.lun;
      request.direction_flags = exec.direction_flags;
      request.buffer_length = exec.buffer_length;
      request.cdb.assign(exec.cdb, exec.cdb + exec.cdb_length);
      // Whatever follows the fixed Exec header is the data sent to the target.
      request.data_out.assign(message.begin() + sizeof exec, message.end());
      std::optional<ExecReply> reply;
      {
        std::lock_guard lock(machine_);
        reply = adapters_[exec.host_adapter]->execute(request);
      }
      ++served_;
      // The request still counts as served, and the client gets nothing for this id while the
      // connection goes on reading.
      if (!reply) continue;  // never completed
      wire::ExecAnswer answer{};
      answer.kind = wire::Kind::exec;
      answer.id = exec.id;
      answer.status = reply->status;
      answer.ha_status = reply->ha_status;
      answer.target_status = reply->target_status;
      // Sense beyond kSenseBytes and data beyond the requested buffer_length are cut off, and
      // data_length gives the size actually sent.
      answer.sense_length = static_cast<std::uint8_t>(std::min(reply->sense.size(), wire::kSenseBytes));
      std::copy_n(reply->sense.begin(), answer.sense_length, answer.sense);
      if (reply->data.size() > exec.buffer_length) reply->data.resize(exec.buffer_length);
      answer.data_length = static_cast<std::uint32_t>(reply->data.size());
      if (!write_message(socket, &answer, sizeof answer, reply->data)) break;
    }
  }
  // Every exit path reaches here, including a failed greeting, so the socket leaves connections_
  // before it is closed and the destructor never shuts down a closed descriptor.
  std::lock_guard lock(connections_lock_);
  std::erase(connections_, socket);
  ::close(socket);
}

}  // namespace sim::aspi
