// A picture host's end of the line for end-to-end tests: a TCP listener on loopback that the
// terminal connects to with PC_COM1=tcp:127.0.0.1:PORT.
#pragma once
#include <cstdint>
#include <string>

namespace e2e {

// The host's handshake string.
inline const std::string kHandshake = std::string("KQZ\x01") + "001ENA";

class TcpPeer {
public:
    TcpPeer(); // listens on an ephemeral port of 127.0.0.1
    // Listens on `port` of 127.0.0.1 (one given up a moment ago may be taken again); port()
    // is 0 when it cannot.
    explicit TcpPeer(uint16_t port);
    ~TcpPeer();
    uint16_t port() const { return port_; }
    bool accept(int timeout_ms = 10000);
    bool send(const std::string& bytes);
    // Reads until `count` bytes arrived or the time is up; returns what came.
    std::string receive(size_t count, int timeout_ms = 10000);
    void close_connection();

private:
    int listen_fd_ = -1;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::string pending_;
};

} // namespace e2e
