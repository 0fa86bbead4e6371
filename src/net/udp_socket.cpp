/*
 * Owns one IPv4 UDP socket plus an eventfd whose only job is to wake waiters. The constructor
 * opens both descriptors. The two sockaddr helpers translate between UdpEndpoint and sockaddr_in
 * for resolve, bind, local_endpoint, send and receive. send_to and receive both check the shared
 * atomic shutdown flag first, and receive polls the socket and the eventfd together. So
 * shutdown(), which sets the flag and then makes the eventfd readable, ends a wait in another
 * thread without closing any descriptor. Failures from the system become std::system_error
 * carrying errno.
 */
#include "net/udp_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

// It must be built right after the failing call, before any other call can overwrite errno.
std::system_error last_error(const char* what) {
    return std::system_error(errno, std::generic_category(), what);
}

// The address is already in network byte order and is copied as is; only the port goes through
// htons.
sockaddr_in to_sockaddr(const UdpEndpoint& endpoint) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = endpoint.address;
    addr.sin_port = htons(endpoint.port);
    return addr;
}

UdpEndpoint from_sockaddr(const sockaddr_in& addr) {
    return UdpEndpoint{addr.sin_addr.s_addr, ntohs(addr.sin_port)};
}

}  // namespace

// INADDR_LOOPBACK is a host-order constant, so htonl turns it into the network order that the
// address field keeps.
UdpEndpoint UdpEndpoint::loopback(std::uint16_t port) {
    return UdpEndpoint{htonl(INADDR_LOOPBACK), port};
}

std::string UdpEndpoint::to_string() const {
    in_addr addr{};
    addr.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    // The buffer starts zeroed, so if inet_ntop fails the text before the colon is empty.
    inet_ntop(AF_INET, &addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(port);
}

UdpSocket::UdpSocket() {
    // SOCK_CLOEXEC keeps the descriptor out of programs started through exec.
    _fd.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!_fd) {
        throw last_error("socket UDP");
    }
    // The counter starts at 0, so the eventfd is not readable until shutdown() writes to it. If
    // this throws, the already built _fd member is still destroyed by the language rules.
    _wake_fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!_wake_fd) {
        throw last_error("eventfd");
    }
}

UdpSocket::~UdpSocket() = default;

UdpEndpoint UdpSocket::resolve(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // No service is looked up; the caller's port is put into the result instead.
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        // With EAI_SYSTEM the cause is in errno rather than in the resolver's own codes.
        const std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
        throw ResolveError(reason);
    }
    sockaddr_in addr{};
    // Because the hints ask for AF_INET, ai_addr holds a sockaddr_in; only the first result is
    // used.
    std::memcpy(&addr, found->ai_addr, sizeof addr);
    ::freeaddrinfo(found);
    return UdpEndpoint{addr.sin_addr.s_addr, port};
}

void UdpSocket::bind(const UdpEndpoint& local) {
    const sockaddr_in addr = to_sockaddr(local);
    if (::bind(_fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        throw last_error("bind");
    }
}

UdpEndpoint UdpSocket::local_endpoint() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(_fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw last_error("getsockname");
    }
    return from_sockaddr(addr);
}

void UdpSocket::send_to(std::span<const std::uint8_t> data, const UdpEndpoint& to) {
    // Because of this check, sends fail with EBADF after shutdown even though the descriptor is
    // still open.
    if (_shut_down.load()) {
        throw std::system_error(EBADF, std::generic_category(), "sendto");
    }
    const sockaddr_in addr = to_sockaddr(to);
    // The send is retried only after EINTR. MSG_NOSIGNAL keeps a failed send from raising SIGPIPE.
    for (;;) {
        const ssize_t sent = ::sendto(_fd.get(), data.data(), data.size(), MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        if (sent >= 0) {
            return;
        }
        if (errno != EINTR) {
            throw last_error("sendto");
        }
    }
}

UdpSocket::ReceiveStatus UdpSocket::receive(std::vector<std::uint8_t>& data, UdpEndpoint& from,
                                            std::chrono::milliseconds timeout,
                                            std::size_t max_size) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so retries after EINTR, empty polls or a lost read race never
    // stretch the total wait.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (_shut_down.load()) {
            return ReceiveStatus::shut_down;
        }
        // Rounding up matters: with 0.3 ms left this gives 1, so poll waits 1 ms instead of
        // reporting a timeout before the deadline.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return ReceiveStatus::timeout;
        }
        pollfd fds[2] = {{_fd.get(), POLLIN, 0}, {_wake_fd.get(), POLLIN, 0}};
        // poll takes an int count of milliseconds. The cap of 2^30 ms, about 12 days, keeps a huge
        // timeout from overflowing, and the loop simply polls again afterwards.
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw last_error("poll");
        }
        if (ready == 0) {
            continue;  // the deadline test above ends the wait
        }
        // The wake descriptor is tested before the socket, so a datagram that is waiting is not
        // handed out after shutdown. The eventfd is never read, so it stays readable.
        if ((fds[1].revents & POLLIN) != 0) {
            return ReceiveStatus::shut_down;
        }
        // Here poll woke for the eventfd without POLLIN, so the loop polls again.
        if (fds[0].revents == 0) {
            continue;
        }
        // The buffer is grown to max_size before the read, and recvfrom drops the rest of a longer
        // datagram. A 100-byte datagram with max_size 2048 ends as 100 bytes after the resize
        // below.
        data.resize(max_size);
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        // MSG_DONTWAIT matters because the readiness poll reported may be gone by now; a blocking
        // read here would ignore both the deadline and shutdown.
        const ssize_t got = ::recvfrom(_fd.get(), data.data(), data.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&addr), &len);
        if (got < 0) {
            // Another reader may have taken the datagram first.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            throw last_error("recvfrom");
        }
        data.resize(static_cast<std::size_t>(got));
        from = from_sockaddr(addr);
        return ReceiveStatus::datagram;
    }
}

void UdpSocket::shutdown() {
    // The flag is set before the write, so every thread the eventfd wakes, and every later call,
    // already sees it.
    _shut_down.store(true);
    const std::uint64_t one = 1;
    // The eventfd stays readable: every present and future poll on it returns at once.
    [[maybe_unused]] const ssize_t written = ::write(_wake_fd.get(), &one, sizeof one);
}
