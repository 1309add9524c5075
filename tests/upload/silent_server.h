#pragma once
// A server on a loopback port for tests of what a client does while a server stays silent.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace tovrel::testing {

// A server on a loopback port that takes connections (the system completes them) and never
// answers a byte.
class silentServer {
 public:
  silentServer() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket_, 16) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no loopback listener");
    }
    port_ = ntohs(address.sin_port);
  }
  silentServer(const silentServer&) = delete;
  silentServer& operator=(const silentServer&) = delete;
  ~silentServer() { ::close(socket_); }

  std::string address() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/api/upload";
  }

 private:
  int socket_;
  int port_ = 0;
};

}  // namespace tovrel::testing
