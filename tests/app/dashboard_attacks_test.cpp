// The dashboard probed as an attacker would, over real sockets on loopback: a page of another
// site that rebinds its name to this machine, a form of another site, bodies far over the limit
// in every framing, clients that trickle their requests, and a host that would forge log lines.
// Only the constructor, start() and the link and unlink controls are used, so the same cases run
// against any version of the server.

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <nlohmann/json.hpp>

#include "app/dashboard.h"
#include "common/log.h"
#include "support/free_port.h"
#include "support/raw_http.h"

using namespace std::chrono_literals;
using test_support::RawConnection;

namespace {

long resident_kb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

class DashboardAttacks : public ::testing::Test {
protected:
    void start(const std::string& token = "") {
        headless_settings::WebSettings web;
        web.port = test_support::free_tcp_port();
        web.token = token;
        Dashboard::Control control;
        // The real check of a destination, as the program makes it.
        control.link = [this](const headless_settings::TargetRequest& r) {
            const auto target = headless_settings::resolve_target(r, bm, places);
            ++links;
            return target.label;
        };
        control.unlink = [this] { ++unlinks; };
        dashboard = std::make_unique<Dashboard>(web, state, control);
        dashboard->start();
        port = dashboard->port();
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

    settings::Bm bm;  // no BM master configured
    headless_settings::HostListPlaces places;
    StationState state;
    std::atomic<int> links{0};
    std::atomic<int> unlinks{0};
    std::unique_ptr<Dashboard> dashboard;
    int port = 0;
};

std::string post(const std::string& path, const std::string& host, const std::string& headers,
                 const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

TEST_F(DashboardAttacks, RequestsThatAPageOfAnotherSiteCanMakeChangeNothing) {
    start();
    const std::string json_type = "Content-Type: application/json\r\n";
    const std::string link_body = R"({"protocol":"YSF","host":"192.0.2.66","port":42000})";
    // A rebinding page is same-origin in the browser's eyes: its Origin matches its Host, and
    // both carry the attacker's name.
    const std::string rebound = "attacker.example:" + std::to_string(port);
    const std::string rebound_origin = "Origin: http://" + rebound + "\r\n";
    const std::string evil_origin = "Origin: http://evil.example\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"rebinding: link to a server of its choosing",
         post("/api/link", rebound, rebound_origin + json_type, link_body), 403},
        {"rebinding: unlink", post("/api/unlink", rebound, rebound_origin + json_type, ""), 403},
        {"rebinding: read the status",
         "GET /api/status HTTP/1.1\r\nHost: " + rebound + "\r\nConnection: close\r\n\r\n", 403},
        {"form of another site: text/plain",
         post("/api/unlink", host(), evil_origin + "Content-Type: text/plain\r\n", ""), 403},
        {"form of another site: urlencoded",
         post("/api/unlink", host(),
              evil_origin + "Content-Type: application/x-www-form-urlencoded\r\n", "a=b"),
         403},
        {"form of another site: multipart",
         post("/api/unlink", host(),
              evil_origin + "Content-Type: multipart/form-data; boundary=x\r\n", "--x--\r\n"),
         403},
        {"form from a browser that sends no Origin: text/plain",
         post("/api/unlink", host(), "Content-Type: text/plain\r\n", ""), 415},
        {"form from a browser that sends no Origin: urlencoded",
         post("/api/unlink", host(), "Content-Type: application/x-www-form-urlencoded\r\n", "a=b"),
         415},
        {"control without any Content-Type", post("/api/unlink", host(), "", ""), 415},
    };
    for (const auto& c : cases) {
        auto conn = test_support::exchange(port, c.request);
        EXPECT_EQ(conn.status(), c.status) << c.name << ": " << conn.text().substr(0, 300);
    }
    EXPECT_EQ(links, 0);
    EXPECT_EQ(unlinks, 0);
}

TEST_F(DashboardAttacks, BodiesOverTheLimitGet413InEveryFramingBeforeTheToken) {
    start("una-clave-larga");
    constexpr std::size_t FLOOD = 32u << 20;
    const std::string head =
        "POST /api/link HTTP/1.1\r\nHost: " + host() + "\r\nContent-Type: application/json\r\n";
    const std::string piece(64 * 1024, ' ');
    struct Case {
        const char* name;
        std::string head;
        // The body's bytes as sent, piece by piece, `FLOOD` bytes of body in all.
        std::function<std::string(std::size_t sent)> next;
    };
    const std::string small_chunk = "1000\r\n" + std::string(4096, ' ') + "\r\n";
    const Case cases[] = {
        {"Content-Length", head + "Content-Length: " + std::to_string(FLOOD) + "\r\n\r\n",
         [&](std::size_t) { return piece; }},
        {"chunked, one chunk", head + "Transfer-Encoding: chunked\r\n\r\n",
         [&](std::size_t sent) { return sent == 0 ? "2000000\r\n" + piece : piece; }},
        {"chunked, chunks of 4 KB", head + "Transfer-Encoding: chunked\r\n\r\n",
         [&](std::size_t) {
             std::string many;
             while (many.size() < piece.size()) {
                 many += small_chunk;
             }
             return many;
         }},
        {"neither length nor chunks, the connection closed after it",
         head + "Connection: close\r\n\r\n", [&](std::size_t) { return piece; }},
        {"neither length nor chunks, HTTP/1.0",
         "POST /api/link HTTP/1.0\r\nHost: " + host() +
             "\r\nContent-Type: application/json\r\n\r\n",
         [&](std::size_t) { return piece; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const long before = resident_kb();
        RawConnection conn(port);
        ASSERT_TRUE(conn.connected());
        // A server that neither reads nor closes must not hang the test.
        const timeval limit{20, 0};
        ::setsockopt(conn.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        std::atomic<std::size_t> sent{0};
        std::thread flood([&] {
            if (!conn.send(c.head)) {
                return;
            }
            while (sent < FLOOD) {
                const std::string bytes = c.next(sent);
                if (!conn.send(bytes)) {
                    return;  // the server closed the connection
                }
                sent += bytes.size();
            }
            ::shutdown(conn.fd(), SHUT_WR);
        });
        const bool answered = conn.read_response(30000ms);
        flood.join();
        EXPECT_TRUE(answered);
        EXPECT_EQ(conn.status(), 413) << conn.text().substr(0, 300);
        // Socket buffers take a few megabytes; a server that reads on takes all of them.
        EXPECT_LT(sent.load(), FLOOD / 2) << "the server read on after the limit";
        EXPECT_LT(resident_kb() - before, 16 * 1024) << "resident memory grew";
    }
    EXPECT_EQ(links, 0);
}

TEST_F(DashboardAttacks, SlowClientsDelayNobody) {
    start();
    constexpr int SLOW = 40;
    // Each sends its request a byte at a time, a byte a second, and never finishes it. They come
    // one after another, so that a short accept queue takes them all in.
    const std::string request = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < SLOW; ++i) {
        slow.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(slow.back()->connected());
        slow.back()->send(request.substr(0, 1));
        std::this_thread::sleep_for(20ms);
    }
    std::atomic<bool> trickling{true};
    std::atomic<int> rounds{0};
    std::thread trickle([&] {
        for (std::size_t i = 1; trickling; ++i) {
            for (auto& s : slow) {
                s->send(std::string(1, i < request.size() ? request[i] : 'x'));
            }
            ++rounds;
            std::this_thread::sleep_for(1000ms);
        }
    });
    // Other clients, one after another, are each answered while every slow one is still in the
    // middle of its request, before the slow ones have sent a few more bytes: the slow clients
    // are the clock, so a loaded machine that slows everyone down moves it too.
    for (int quick_client = 0; quick_client < 3; ++quick_client) {
        const int sent_before = rounds;
        auto quick = test_support::exchange(
            port, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
            20000ms);
        const int waited = rounds - sent_before;
        EXPECT_EQ(quick.status(), 200) << quick_client << ": " << quick.text().substr(0, 200);
        EXPECT_LE(waited, 3) << quick_client << ": the quick client waited for the slow ones";
        while (rounds == sent_before + waited) {
            std::this_thread::sleep_for(10ms);
        }
    }
    int closed = 0;
    for (auto& s : slow) {
        closed += s->closed_now() ? 1 : 0;
    }
    trickling = false;
    trickle.join();
    EXPECT_EQ(closed, 0) << "slow clients were let go before the quick ones were answered";
    for (auto& s : slow) {
        EXPECT_TRUE(s->text().empty()) << s->text().substr(0, 100);
    }
}

TEST_F(DashboardAttacks, HostsThatAreNotNamesAreRefusedAndForgeNoLogLine) {
    start();
    std::ostringstream captured;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    sink->set_formatter(logging::make_log_formatter());
    logging::add_log_sink(sink);
    const std::string forged = "16/12/2025 06:00:00 [INFO] linea forjada";
    struct Case {
        const char* name;
        std::string host;
        int status;
    };
    const Case cases[] = {
        {"CR LF and a log line", "192.0.2.1\r\n" + forged, 400},
        {"LF and a log line", "192.0.2.1\n" + forged, 400},
        {"NUL", std::string("192.0.2.1\0x", 11), 400},
        {"escape sequence", "\x1b[2Jhost", 400},
        {"blank inside", "a host", 400},
        {"slash", "a/b", 400},
        {"percent", "a%0d%0ab", 400},
        {"254 characters", std::string(254, 'a'), 400},
        {"a host name", "reflector-1.example.org", 202},
        {"253 characters", std::string(253, 'a'), 202},
        {"IPv4 address", "192.0.2.1", 202},
        {"IPv6 address", "2001:db8::1", 202},
    };
    int accepted = 0;
    for (const auto& c : cases) {
        const std::string body =
            R"({"protocol":"YSF","port":42000,"host":)" + nlohmann::json(c.host).dump() + "}";
        auto conn = test_support::exchange(
            port, post("/api/link", host(), "Content-Type: application/json\r\n", body));
        EXPECT_EQ(conn.status(), c.status) << c.name << ": " << conn.text().substr(0, 300);
        accepted += c.status == 202 ? 1 : 0;
    }
    logging::remove_log_sink(sink);
    EXPECT_EQ(links, accepted);
    std::istringstream lines(captured.str());
    for (std::string line; std::getline(lines, line);) {
        EXPECT_FALSE(line.starts_with(forged)) << "forged log line";
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
}

}  // namespace
