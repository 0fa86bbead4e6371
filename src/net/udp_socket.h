#pragma once

// A small owner of one IPv4 UDP socket: name resolution, sends, receives with a time-out and the
// sender's address, and a shutdown that wakes a receive blocked in another thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/unique_fd.h"

// An IPv4 address and UDP port.
struct UdpEndpoint {
    std::uint32_t address = 0;  // network byte order, as in sockaddr_in
    std::uint16_t port = 0;     // host byte order

    static UdpEndpoint loopback(std::uint16_t port);
    std::string to_string() const;  // "127.0.0.1:42000"
    bool operator==(const UdpEndpoint&) const = default;
};

// A host name that does not resolve to an IPv4 address. The text is the resolver's own.
class ResolveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class UdpSocket {
public:
    enum class ReceiveStatus { datagram, timeout, shut_down };

    // Opens the socket (not bound: the system picks the local port at the first send unless bind
    // is called). Throws std::system_error when the system refuses.
    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // The first IPv4 address of `host` (a name or a dotted address). Throws ResolveError.
    static UdpEndpoint resolve(const std::string& host, std::uint16_t port);

    void bind(const UdpEndpoint& local);
    UdpEndpoint local_endpoint() const;

    // Sends one datagram. Throws std::system_error on failure, and after shutdown().
    void send_to(std::span<const std::uint8_t> data, const UdpEndpoint& to);

    // Waits up to `timeout` for one datagram; a longer datagram is cut to `max_size` bytes.
    // On `datagram` the bytes are in `data` and the sender in `from`. Returns `shut_down` at once
    // once shutdown() has been called, also to a receive already waiting in another thread.
    // Throws std::system_error on a socket error.
    ReceiveStatus receive(std::vector<std::uint8_t>& data, UdpEndpoint& from,
                          std::chrono::milliseconds timeout, std::size_t max_size = 2048);

    // Wakes every waiting receive and makes later receives and sends fail. The descriptor itself
    // stays open until destruction, so no thread can reach a reused descriptor number.
    void shutdown();
    bool is_shut_down() const { return _shut_down.load(); }

private:
    unique_fd _fd;
    unique_fd _wake_fd;  // eventfd, readable once shutdown() has run
    std::atomic<bool> _shut_down{false};
};
