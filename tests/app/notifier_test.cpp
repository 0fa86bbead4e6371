// The service notification over a real unix datagram socket, as the service manager provides it.

#include "app/notifier.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/heartbeat.h"
#include "common/unique_fd.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

// Each test binds a real datagram socket at a temporary path and points NOTIFY_SOCKET at it before
// any Notifier is built, so whatever a Notifier sends can be read back.
class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto path = dir.path() / "notify";
        socket = unique_fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // snprintf bounds the copy to sun_path and NUL-terminates it.
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
        ::setenv("WATCHDOG_USEC", "100000", 1);  // pings every 50 ms
    }
    // Unsetting both variables keeps them from leaking into later tests in the same process.
    void TearDown() override {
        ::unsetenv("NOTIFY_SOCKET");
        ::unsetenv("WATCHDOG_USEC");
    }
    // The messages that arrive within `period`.
    std::vector<std::string> received(std::chrono::milliseconds period) {
        // Polls in 20 ms steps so the deadline is rechecked even when nothing arrives; each
        // datagram read is one message of up to 512 bytes.
        std::vector<std::string> out;
        const auto until = std::chrono::steady_clock::now() + period;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{socket.get(), POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                char buf[512];
                const ssize_t n = ::recv(socket.get(), buf, sizeof buf, 0);
                if (n > 0) {
                    out.emplace_back(buf, static_cast<std::size_t>(n));
                }
            }
        }
        return out;
    }
    static std::size_t pings(const std::vector<std::string>& messages) {
        return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), "WATCHDOG=1"));
    }

    test_support::TempDir dir;
    unique_fd socket;
};

// A status equal to the last one is not sent again, and messages arrive in the order of the calls.
TEST_F(NotifierTest, ReadyAndStatusLinesOnlyWhenTheyChange) {
    Notifier n(nullptr);
    n.status("Conectando la radio");
    n.status("Conectando la radio");
    n.ready();
    n.status("Radio enlazada, YSF #20202 enlazado");
    n.stopping();
    EXPECT_EQ(received(300ms), (std::vector<std::string>{
                                   "STATUS=Conectando la radio", "READY=1",
                                   "STATUS=Radio enlazada, YSF #20202 enlazado", "STOPPING=1"}));
}

TEST_F(NotifierTest, WatchdogPingsStopWhileAThreadMakesNoProgress) {
    Heartbeat busy;
    Heartbeat stuck;
    std::atomic<bool> stuck_beats{true};
    std::atomic<bool> running{true};
    // busy beats every 10 ms throughout; stuck beats only while stuck_beats is set, so clearing it
    // freezes its count.
    std::thread worker([&] {
        while (running) {
            busy.beat();
            if (stuck_beats) {
                stuck.beat();
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    // The Notifier reads each named counter through this function, and a counter unchanged for 300
    // ms counts as no progress.
    Notifier n(
        [&] {
            return std::vector<std::pair<std::string, std::uint64_t>>{{"busy", busy.count()},
                                                                      {"stuck", stuck.count()}};
        },
        300ms);
    // The program's main thread ticks the watchdog between its waits for a signal; here a thread
    // of the test does.
    const auto every = n.watchdog_interval();
    ASSERT_TRUE(every);
    // Declared after n, the jthread is stopped and joined before n is destroyed, while it still
    // holds a reference to n.
    std::jthread ticker([&n, every](std::stop_token stop) {
        while (!stop.stop_requested()) {
            n.watchdog_tick();
            std::this_thread::sleep_for(*every);
        }
    });
    EXPECT_GE(pings(received(500ms)), 5u);

    stuck_beats = false;
    // Pings stop once stuck's count has stood still for 300 ms; this 600 ms read drains any pings
    // sent before that.
    received(600ms);  // the hang is noticed after 300 ms
    EXPECT_EQ(pings(received(500ms)), 0u);

    stuck_beats = true;
    EXPECT_GE(pings(received(500ms)), 3u);
    running = false;
    worker.join();
}

TEST_F(NotifierTest, NoWatchdogAskedNoPings) {
    ::unsetenv("WATCHDOG_USEC");
    // With WATCHDOG_USEC unset there is no interval, even though a progress source is given.
    Notifier n([] { return std::vector<std::pair<std::string, std::uint64_t>>{}; });
    EXPECT_FALSE(n.watchdog_interval());
}

TEST_F(NotifierTest, WatchdogTimeOnlyWhenMeantForThisProcessAndWellFormed) {
    const std::string own_pid = std::to_string(::getpid());
    const std::string other_pid = std::to_string(::getpid() + 1);
    struct Case {
        const char* name;
        const char* usec;  // nullptr: unset
        const char* pid;
        std::optional<std::chrono::microseconds> expected;
    };
    // The interval is half of WATCHDOG_USEC (100000 µs gives 50 ms); a WATCHDOG_PID naming another
    // process or not a number, or a value that is zero, empty, negative, non-numeric or followed
    // by junk, leaves no interval.
    const Case cases[] = {
        {"no pid named", "100000", nullptr, 50ms},
        {"this process", "100000", own_pid.c_str(), 50ms},
        {"another process", "100000", other_pid.c_str(), std::nullopt},
        {"pid not a number", "100000", "12x", std::nullopt},
        {"zero", "0", nullptr, std::nullopt},
        {"not a number", "ten", nullptr, std::nullopt},
        {"trailing junk", "100000s", nullptr, std::nullopt},
        {"negative", "-100000", nullptr, std::nullopt},
        {"empty", "", nullptr, std::nullopt},
        {"unset", nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.usec) {
            ::setenv("WATCHDOG_USEC", c.usec, 1);
        } else {
            ::unsetenv("WATCHDOG_USEC");
        }
        if (c.pid) {
            ::setenv("WATCHDOG_PID", c.pid, 1);
        } else {
            ::unsetenv("WATCHDOG_PID");
        }
        const Notifier n(nullptr);
        EXPECT_EQ(n.watchdog_interval(), c.expected) << c.name;
    }
    ::unsetenv("WATCHDOG_PID");
}

TEST_F(NotifierTest, AbstractSocketNameIsReached) {
    // "@name": a socket in the abstract namespace, whose address is the name's bytes after a NUL.
    const std::string name = "tarnvale-notify-" + std::to_string(::getpid());
    unique_fd abstract(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path[0] stays zero from the value-initialised addr and the name follows it unterminated;
    // the length counts only that NUL and the name's bytes, since in the abstract namespace every
    // byte within the length is part of the address.
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(::bind(abstract.get(), reinterpret_cast<sockaddr*>(&addr), length), 0);
    ::setenv("NOTIFY_SOCKET", ("@" + name).c_str(), 1);
    // The fixture's socket is replaced so that received() reads from the abstract one.
    socket = std::move(abstract);
    Notifier n(nullptr);
    n.ready();
    EXPECT_EQ(received(200ms), std::vector<std::string>{"READY=1"});
}

TEST_F(NotifierTest, NoSocketOrAnUnusableOneSendsNothingAndDoesNotFail) {
    // An empty name, a relative path and a path under a missing folder must all be ignored without
    // an exception.
    for (const char* named : {"", "relative/notify", "/nonexistent/dir/notify"}) {
        ::setenv("NOTIFY_SOCKET", named, 1);
        Notifier n(nullptr);
        EXPECT_NO_THROW({
            n.ready();
            n.status("Conectando la radio");
            n.stopping();
        }) << "NOTIFY_SOCKET="
           << named;
    }
    ::unsetenv("NOTIFY_SOCKET");
    // With NOTIFY_SOCKET unset, nothing may reach the fixture's socket.
    Notifier n(nullptr);
    n.ready();
    EXPECT_TRUE(received(200ms).empty());
}

}  // namespace
