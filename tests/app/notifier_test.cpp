// The service notification over a real unix datagram socket, as the service manager provides it.

#include "app/notifier.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/heartbeat.h"
#include "common/unique_fd.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto path = dir.path() / "notify";
        socket = unique_fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
        ::setenv("WATCHDOG_USEC", "100000", 1);  // pings every 50 ms
    }
    void TearDown() override {
        ::unsetenv("NOTIFY_SOCKET");
        ::unsetenv("WATCHDOG_USEC");
    }
    // The messages that arrive within `period`.
    std::vector<std::string> received(std::chrono::milliseconds period) {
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
    std::thread worker([&] {
        while (running) {
            busy.beat();
            if (stuck_beats) {
                stuck.beat();
            }
            std::this_thread::sleep_for(10ms);
        }
    });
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
    std::jthread ticker([&n, every](std::stop_token stop) {
        while (!stop.stop_requested()) {
            n.watchdog_tick();
            std::this_thread::sleep_for(*every);
        }
    });
    EXPECT_GE(pings(received(500ms)), 5u);

    stuck_beats = false;
    received(600ms);  // the hang is noticed after 300 ms
    EXPECT_EQ(pings(received(500ms)), 0u);

    stuck_beats = true;
    EXPECT_GE(pings(received(500ms)), 3u);
    running = false;
    worker.join();
}

TEST_F(NotifierTest, NoWatchdogAskedNoPings) {
    ::unsetenv("WATCHDOG_USEC");
    Notifier n([] { return std::vector<std::pair<std::string, std::uint64_t>>{}; });
    EXPECT_FALSE(n.watchdog_interval());
}

}  // namespace
