#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/unique_fd.h"

// A serial device that cannot be opened, set up, read or written. The text names the device and
// carries the system's own error text.
class SerialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A serial port over POSIX termios: USB serial adapters and pseudo-terminals alike. Raw 8N1, no
// software or hardware flow control. One thread may read while others write; close() may come
// from any thread: the descriptor is released at once when no call is using it, otherwise as soon
// as the last call in progress returns, and the terminal settings found at open are put back.
class SerialPort {
public:
    // Opens `device` at `baud` bit/s; `read_timeout` bounds how long read() waits for its bytes.
    // Throws SerialError.
    SerialPort(std::string device, int baud, std::chrono::duration<double> read_timeout);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    const std::string& device() const { return _device; }
    bool is_open() const;

    void set_read_timeout(std::chrono::duration<double> timeout);

    // Drives the RTS line. Returns false when the device has no modem lines (a pseudo-terminal);
    // other failures throw.
    bool set_rts(bool active);

    // Bytes received and waiting to be read.
    std::size_t in_waiting();

    // Waits up to `timeout` for bytes to read; true when some are waiting. Returns false early
    // when the other end has gone (hang-up).
    // Waits until bytes can be read, the time-out passes, or `wake_fd` (when given) becomes
    // readable; true only when the port has bytes.
    bool wait_readable(std::chrono::milliseconds timeout, int wake_fd = -1);

    // Reads up to `max` bytes: what is waiting, or what arrives within the read time-out.
    std::vector<std::uint8_t> read(std::size_t max);
    // The same into the caller's buffer (up to its size); returns how many bytes were read.
    std::size_t read_into(std::span<std::uint8_t> out);

    // Writes every byte (waiting for room in the output buffer up to two seconds).
    void write(std::span<const std::uint8_t> data);

    // Discards everything received and not yet read.
    void reset_input_buffer();

    void close();

private:
    class Use;
    void release_descriptor();
    [[noreturn]] void fail(const std::string& what, int err) const;

    const std::string _device;
    mutable std::mutex _mtx;  // guards the three below, never held across a system call
    unique_fd _fd;
    bool _closed = false;
    int _users = 0;
    termios _saved{};
    bool _restore = false;
    std::chrono::duration<double> _read_timeout;
};
