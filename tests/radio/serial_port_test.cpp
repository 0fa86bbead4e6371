/*
 * Runs SerialPort against a pseudo-terminal pair: Pty opens the master end, SerialPort opens the
 * slave path, and each test writes or reads on the master as the device would. Where a test must
 * see the terminal's settings it opens a second descriptor on the slave, because those settings
 * belong to the terminal, not to one descriptor. The tests cover open errors, raw eight-bit
 * settings, read timeouts, discarding input, RTS without modem lines, restoring settings on close,
 * close from another thread and hang-up of the far end.
 */
#include "radio/serial_port.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/unique_fd.h"

using namespace std::chrono_literals;

namespace {

// A bare pseudo-terminal pair: the test plays the far end on the master.
struct Pty {
    Pty() {
        // O_NOCTTY keeps the master from becoming the test process's controlling terminal; grantpt
        // and unlockpt must both succeed before the slave path can be opened.
        master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        EXPECT_TRUE(master.valid());
        EXPECT_EQ(::grantpt(master.get()), 0);
        EXPECT_EQ(::unlockpt(master.get()), 0);
        char name[128];
        // ptsname_r writes the slave's path into the local buffer, avoiding the shared static
        // buffer that ptsname uses.
        EXPECT_EQ(::ptsname_r(master.get(), name, sizeof name), 0);
        path = name;
    }
    void send(std::string_view text) const {
        ASSERT_EQ(::write(master.get(), text.data(), text.size()),
                  static_cast<ssize_t>(text.size()));
    }
    // Loops because one read may return fewer bytes than asked; on end of file or an error it
    // stops and returns what it got, so the comparison reports the shortfall.
    std::string receive(std::size_t n) const {
        std::string out(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::read(master.get(), out.data() + got, n - got);
            if (r <= 0) {
                break;
            }
            got += static_cast<std::size_t>(r);
        }
        out.resize(got);
        return out;
    }
    unique_fd master;
    std::string path;
};

TEST(SerialPort, OpenFailuresNameTheDeviceAndTheReason) {
    const auto file = std::filesystem::temp_directory_path() / "tarnvale-not-a-tty.txt";
    std::ofstream(file) << "x";
    struct Case {
        std::string device;
        int baud;
        std::string reason;
    };
    // The third case expects the baud message although /dev/null is no terminal either, so the
    // speed must be rejected before the terminal attributes are read.
    const Case cases[] = {
        {"/nonexistent/ttyUSB0", 38400, "No such file or directory"},
        {file.string(), 38400, "Inappropriate ioctl for device"},
        {"/dev/null", 12345, "velocidad no soportada"},
    };
    for (const auto& c : cases) {
        try {
            SerialPort port(c.device, c.baud, 1s);
            // Reached only when the constructor did not throw, which counts as a failure in every
            // case.
            ADD_FAILURE() << c.device << " opened";
        } catch (const SerialError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(c.device), std::string::npos) << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        }
    }
    std::filesystem::remove(file);
}

TEST(SerialPort, RawEightBitTransferBothWays) {
    Pty pty;
    SerialPort port(pty.path, 38400, 1s);
    EXPECT_TRUE(port.is_open());
    EXPECT_EQ(port.device(), pty.path);

    termios tio{};
    // A separate descriptor on the same slave, through which tcgetattr shows the settings
    // SerialPort applied.
    const unique_fd other(::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_EQ(::tcgetattr(other.get(), &tio), 0);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
    // Only the output speed is compared.
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B38400));

    // Control and high bytes pass untouched: SOH, EOT, CR, 0xFF.
    const std::string bytes("\x01V0000\x04\x31\x42\r\n\xff", 12);
    const std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
    port.write(out);
    EXPECT_EQ(pty.receive(bytes.size()), bytes);

    pty.send(bytes);
    ASSERT_TRUE(port.wait_readable(1000ms));
    // wait_readable returns as soon as any byte is there; the short pause lets all twelve bytes
    // arrive before in_waiting is compared.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(port.in_waiting(), bytes.size());
    const auto in = port.read(bytes.size());
    EXPECT_EQ(std::string(in.begin(), in.end()), bytes);
    EXPECT_EQ(port.in_waiting(), 0u);
}

TEST(SerialPort, ReadWaitsAtMostItsTimeout) {
    Pty pty;
    SerialPort port(pty.path, 38400, 200ms);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(port.read(10).empty());
    const auto took = std::chrono::steady_clock::now() - t0;
    // The 10 ms below the 200 ms timeout allow for timer granularity; the 2000 ms bound only
    // catches a read that ignores its timeout.
    EXPECT_GE(took, 190ms);
    EXPECT_LT(took, 2000ms);
    EXPECT_FALSE(port.wait_readable(10ms));
}

TEST(SerialPort, DiscardingPendingInput) {
    Pty pty;
    SerialPort port(pty.path, 38400, 1s);
    pty.send("stale bytes");
    ASSERT_TRUE(port.wait_readable(1000ms));
    // Drops bytes that already arrived but were never read.
    port.reset_input_buffer();
    EXPECT_EQ(port.in_waiting(), 0u);
}

TEST(SerialPort, RtsOnAPseudoTerminalIsRefusedWithoutError) {
    Pty pty;
    SerialPort port(pty.path, 38400, 1s);
    // A pseudo-terminal has no modem control lines, so both calls report false instead of
    // throwing.
    EXPECT_FALSE(port.set_rts(false));
    EXPECT_FALSE(port.set_rts(true));
}

TEST(SerialPort, TerminalSettingsAreRestoredOnClose) {
    Pty pty;
    unique_fd other(::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios before{};
    ASSERT_EQ(::tcgetattr(other.get(), &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u);  // a fresh terminal is cooked
    {
        SerialPort port(pty.path, 38400, 1s);
        termios during{};
        ASSERT_EQ(::tcgetattr(other.get(), &during), 0);
        EXPECT_EQ(during.c_lflag & ICANON, 0u);
        // After close every operation throws SerialError; the settings compared below are read
        // after the port has also been destroyed at the end of the block.
        port.close();
        EXPECT_FALSE(port.is_open());
        EXPECT_THROW(port.in_waiting(), SerialError);
        const std::vector<std::uint8_t> one = {1};
        EXPECT_THROW(port.write(one), SerialError);
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(other.get(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

// close() from one thread while another is waiting for bytes: the waiter finishes its wait on a
// descriptor that is still its own, then every further call reports the closed port.
TEST(SerialPort, CloseWhileAnotherThreadWaits) {
    Pty pty;
    SerialPort port(pty.path, 38400, 1s);
    std::atomic<int> passes{0};
    std::atomic<bool> closed_seen{false};
    // The reader loops on short waits so it is always in or between wait_readable calls when
    // close() runs, and it leaves only when a call throws, so join() returns only once a call
    // after close has thrown.
    std::thread reader([&] {
        for (;;) {
            try {
                port.wait_readable(5ms);
                ++passes;
            } catch (const SerialError&) {
                closed_seen = true;
                return;
            }
        }
    });
    // Five counted passes show the reader is running before the port is closed.
    while (passes < 5) {
        std::this_thread::sleep_for(1ms);
    }
    port.close();
    reader.join();
    EXPECT_TRUE(closed_seen);
    EXPECT_FALSE(port.is_open());
}

TEST(SerialPort, HangUpOfTheFarEnd) {
    Pty pty;
    SerialPort port(pty.path, 38400, 100ms);
    // Closing the master hangs up the slave side the port holds.
    pty.master.reset();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(port.wait_readable(500ms));  // returns early, nothing to read
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 400ms);
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    EXPECT_THROW(port.write(bytes), SerialError);
}

}  // namespace
