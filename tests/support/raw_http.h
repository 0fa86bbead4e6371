#pragma once

// A plain TCP connection to an HTTP server on loopback, for what a client library would hide or
// refuse to send: exact bytes, half-sent requests, idle and streaming connections.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace test_support {

class RawConnection {
public:
    explicit RawConnection(int port) : _fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        _connected = ::connect(_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    bool connected() const { return _connected; }
    int fd() const { return _fd.get(); }

    // Sends all of `text`; false when the peer closed or reset the connection first.
    bool send(std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::send(_fd.get(), text.data(), text.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Reads until `until` appears in what was read, the peer closes, or the time is up.
    bool read_until(std::string_view until, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (_text.find(until) == std::string::npos) {
            if (!read_some(deadline)) {
                return _text.find(until) != std::string::npos;
            }
        }
        return true;
    }
    // Reads one whole answer with a Content-Length (or up to the peer's close).
    bool read_response(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            const std::size_t head_end = _text.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                const std::size_t at = lowered().find("\r\ncontent-length:");
                if (at != std::string::npos && at < head_end) {
                    const std::size_t length = std::stoul(_text.substr(at + 17));
                    if (_text.size() >= head_end + 4 + length) {
                        return true;
                    }
                }
            }
            if (!read_some(deadline)) {
                return _eof && head_end != std::string::npos;
            }
        }
    }
    // Whether the peer closed the connection before the time is up.
    bool closed_by_peer(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (read_some(deadline)) {
        }
        return _eof;
    }
    // Whether the peer has closed the connection already, without waiting.
    bool closed_now() {
        pollfd p{_fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
            read_some(std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
        }
        return _eof;
    }
    const std::string& text() const { return _text; }
    // The status code of the first answer read, or 0.
    int status() const {
        if (!_text.starts_with("HTTP/1.") || _text.size() < 12) {
            return 0;
        }
        return std::stoi(_text.substr(9, 3));
    }
    // The body of the first answer read (after the blank line).
    std::string body() const {
        const std::size_t at = _text.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : _text.substr(at + 4);
    }
    void clear() { _text.clear(); }

private:
    std::string lowered() const {
        std::string l = _text;
        for (char& c : l) {
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return l;
    }
    bool read_some(std::chrono::steady_clock::time_point deadline) {
        if (_eof) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) {
            return false;
        }
        pollfd p{_fd.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buf[4096];
        const ssize_t n = ::read(_fd.get(), buf, sizeof buf);
        if (n <= 0) {
            _eof = true;  // closed, or reset after what it sent was read
            return false;
        }
        _text.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    unique_fd _fd;
    bool _connected = false;
    bool _eof = false;
    std::string _text;
};

// One request on a new connection; the connection's text after the whole answer.
inline RawConnection exchange(int port, std::string_view request,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    RawConnection c(port);
    c.send(request);
    c.read_response(timeout);
    return c;
}

}  // namespace test_support
