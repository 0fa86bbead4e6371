/*
 * Opens a serial device in raw 8N1, non-blocking mode and wraps its waits, reads, writes and
 * modem-line calls so that real failures throw SerialError. Every call holds a Use guard, which
 * counts it as in progress under the mutex and hands it the descriptor. close() only marks the
 * port closed while calls are running, and the last guard to finish releases the descriptor.
 * Release happens once, whether from close(), a guard or the destructor, and puts back the
 * terminal settings read at open. Reads and writes loop on the non-blocking descriptor, polling
 * against a deadline whenever the device has nothing ready.
 */
#include "radio/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace {

// Any rate not listed maps to B0, which the constructor rejects as unsupported.
speed_t speed_constant(int baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 921600:
            return B921600;
        default:
            return B0;
    }
}

// Rounds up so a poll never returns before the deadline: 0.0004 s gives 1 ms. Zero or negative
// gives 0, so poll returns at once, and the 1e9 cap keeps the result within int.
int to_poll_ms(std::chrono::duration<double> d) {
    const double ms = std::ceil(d.count() * 1000.0);
    return ms <= 0 ? 0 : static_cast<int>(std::min(ms, 1e9));
}

// Errors by which a device says it has no modem-control lines.
bool no_modem_lines(int err) {
    return err == ENOTTY || err == EINVAL || err == ENOTSUP;
}

}  // namespace

// Marks one call in progress, so that close() from another thread leaves the descriptor open
// until the call has returned.
class SerialPort::Use {
public:
    // The closed test and the user count change under one lock, so a concurrent close() either
    // sees this call or makes it throw before it touches the descriptor.
    explicit Use(SerialPort& port) : _port(port) {
        std::lock_guard lock(port._mtx);
        if (port._closed) {
            throw SerialError(fmt::format("puerto {} cerrado", port._device));
        }
        ++port._users;
        fd = port._fd.get();
    }
    ~Use() {
        bool last = false;
        {
            std::lock_guard lock(_port._mtx);
            // Only the last user after a close releases; a close made with no users has already
            // released in close().
            last = --_port._users == 0 && _port._closed;
        }
        if (last) {
            _port.release_descriptor();
        }
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    int fd = -1;

private:
    SerialPort& _port;
};

SerialPort::SerialPort(std::string device, int baud, std::chrono::duration<double> read_timeout)
    : _device(std::move(device)), _read_timeout(read_timeout) {
    const speed_t speed = speed_constant(baud);
    if (speed == B0) {
        throw SerialError(
            fmt::format("no se pudo abrir {}: velocidad no soportada ({} baud)", _device, baud));
    }
    // O_NONBLOCK makes read and write answer EAGAIN instead of blocking, and the loops below wait
    // with poll. O_NOCTTY keeps the device from becoming the controlling terminal.
    unique_fd fd(::open(_device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        fail("no se pudo abrir", errno);
    }
    termios saved{};
    if (::tcgetattr(fd.get(), &saved) != 0) {
        fail("no es un puerto serie", errno);
    }
    termios tio = saved;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With VMIN and VTIME at zero, read returns at once with whatever has arrived, or 0 when
    // nothing has.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 ||
        ::tcsetattr(fd.get(), TCSANOW, &tio) != 0) {
        fail("no se pudo configurar", errno);
    }
    // Members are set only after every step has succeeded; on a throw, the local unique_fd closes
    // the descriptor and nothing is restored.
    _saved = saved;
    _restore = true;
    _fd = std::move(fd);
}

SerialPort::~SerialPort() {
    release_descriptor();
}

[[noreturn]] void SerialPort::fail(const std::string& what, int err) const {
    throw SerialError(fmt::format("{} {}: {}", what, _device, std::strerror(err)));
}

bool SerialPort::is_open() const {
    std::lock_guard lock(_mtx);
    return !_closed && _fd.valid();
}

void SerialPort::set_read_timeout(std::chrono::duration<double> timeout) {
    std::lock_guard lock(_mtx);
    _read_timeout = timeout;
}

bool SerialPort::set_rts(bool active) {
    Use use(*this);
    int bits = TIOCM_RTS;
    // TIOCMBIS raises the RTS bit and TIOCMBIC clears it.
    if (::ioctl(use.fd, active ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
        const int err = errno;
        if (no_modem_lines(err)) {
            return false;
        }
        fail("no se pudo cambiar RTS en", err);
    }
    return true;
}

std::size_t SerialPort::in_waiting() {
    Use use(*this);
    int count = 0;
    if (::ioctl(use.fd, FIONREAD, &count) != 0) {
        fail("error al consultar", errno);
    }
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

bool SerialPort::wait_readable(std::chrono::milliseconds timeout, int wake_fd) {
    Use use(*this);
    pollfd fds[2] = {{use.fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    pollfd& pfd = fds[0];
    // A negative wake_fd is left out of the poll, which then watches the port alone.
    const int rc = ::poll(fds, wake_fd >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
    if (rc < 0) {
        // A signal ends the wait early and reports "nothing readable" instead of an error.
        if (errno == EINTR) {
            return false;
        }
        fail("error de espera en", errno);
    }
    // A readable wake_fd alone gives false, and so does POLLIN together with a hang-up or error
    // flag.
    return rc > 0 && (pfd.revents & POLLIN) != 0 &&
           (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

std::vector<std::uint8_t> SerialPort::read(std::size_t max) {
    std::vector<std::uint8_t> data(max);
    data.resize(read_into(data));
    return data;
}

std::size_t SerialPort::read_into(std::span<std::uint8_t> data) {
    const std::size_t max = data.size();
    // The timeout is copied under the mutex before the Use guard is taken, so set_read_timeout
    // from another thread cannot race the read.
    std::chrono::duration<double> timeout;
    {
        std::lock_guard lock(_mtx);
        timeout = _read_timeout;
    }
    Use use(*this);
    std::size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    // Keeps reading until `max` bytes or the deadline. With max 100 and 40 bytes waiting, it takes
    // the 40, read then returns 0, and it polls for the other 60 until the timeout.
    while (got < max) {
        const ssize_t n = ::read(use.fd, data.data() + got, max - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        // A raw terminal with nothing to read answers 0 or EAGAIN: wait for bytes.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            fail("error de lectura en", errno);
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            break;
        }
        pollfd pfd{use.fd, POLLIN, 0};
        const int rc = ::poll(&pfd, 1, to_poll_ms(left));
        // A failed poll such as EINTR falls through and retries the read.
        if (rc == 0 || (rc > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)) {
            break;  // time-out, or the other end has gone
        }
    }
    return got;
}

void SerialPort::write(std::span<const std::uint8_t> data) {
    Use use(*this);
    // One deadline covers the whole write, not each partial write.
    constexpr auto WRITE_TIMEOUT = std::chrono::seconds(2);
    const auto deadline = std::chrono::steady_clock::now() + WRITE_TIMEOUT;
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::write(use.fd, data.data() + sent, data.size() - sent);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            fail("error de escritura en", errno);
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        pollfd pfd{use.fd, POLLOUT, 0};
        // A failed poll (rc -1) is not a timeout, so the write is retried.
        if (left <= std::chrono::steady_clock::duration::zero() ||
            ::poll(&pfd, 1, to_poll_ms(left)) == 0) {
            throw SerialError(fmt::format("tiempo de escritura agotado en {}", _device));
        }
    }
}

void SerialPort::reset_input_buffer() {
    Use use(*this);
    if (::tcflush(use.fd, TCIFLUSH) != 0) {
        fail("no se pudo vaciar la entrada de", errno);
    }
}

// A second close() returns at once.
void SerialPort::close() {
    bool now = false;
    {
        std::lock_guard lock(_mtx);
        if (_closed) {
            return;
        }
        _closed = true;
        now = _users == 0;
    }
    if (now) {
        release_descriptor();
    }
}

// Moving _fd out under the lock makes release run only once: later calls find an empty descriptor
// and _restore false. The descriptor closes when the local unique_fd leaves scope, after the
// settings are put back.
void SerialPort::release_descriptor() {
    unique_fd fd;
    termios saved{};
    bool restore = false;
    {
        std::lock_guard lock(_mtx);
        fd = std::move(_fd);
        saved = _saved;
        restore = std::exchange(_restore, false);
    }
    if (fd && restore) {
        ::tcsetattr(fd.get(), TCSANOW, &saved);
    }
}
