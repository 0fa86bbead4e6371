// The dashboard in this process over real HTTP on loopback, fed by a real station state.

#include "app/dashboard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/unique_fd.h"
#include "support/free_port.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

using Kind = station::Event::Kind;

// The station's event for an over, as the dashboard's state takes it.
void feed(StationState& state, Kind kind, const OverRecord& over) {
    station::Event e;
    e.kind = kind;
    e.over = over;
    state.apply(e);
}

unique_fd connect_to(int port) {
    unique_fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

std::string read_head(int fd, std::chrono::milliseconds timeout) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text.find("\r\n\r\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buf[2048];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

OverRecord over(const char* talker, OverDirection direction, int seconds, OverEnd how) {
    OverRecord o;
    o.start = std::chrono::system_clock::now();
    o.end = o.start + std::chrono::seconds(seconds);
    o.direction = direction;
    o.talker = talker;
    o.frames = static_cast<unsigned>(seconds * 10);
    o.how = how;
    return o;
}

class DashboardTest : public ::testing::Test {
protected:
    void start(headless_settings::WebSettings web = {}) {
        web.port = test_support::free_tcp_port();
        dashboard = std::make_unique<Dashboard>(
            web, state,
            Dashboard::Control{[this](const headless_settings::TargetRequest& r) {
                                   if (r.protocol != "YSF") {
                                       throw headless_settings::TargetError("protocolo");
                                   }
                                   ++links;
                                   return std::string("YSF prueba");
                               },
                               [this] { ++unlinks; }});
        dashboard->start();
    }
    httplib::Client client() {
        httplib::Client c("127.0.0.1", dashboard->port());
        c.set_read_timeout(10s);
        return c;
    }

    StationState state;
    std::atomic<int> links{0};
    std::atomic<int> unlinks{0};
    std::unique_ptr<Dashboard> dashboard;
};

TEST_F(DashboardTest, HeardListIsNewestFirstAndBounded) {
    start();
    feed(state, Kind::over_start, over("QZ1AA", OverDirection::net_to_radio, 3, OverEnd::end_mark));
    auto c = client();
    auto st = json::parse(c.Get("/api/status")->body);
    EXPECT_EQ(st["talking"]["talker"], "QZ1AA");
    EXPECT_EQ(st["talking"]["direction_text"], "red → radio");
    feed(state, Kind::over_end, over("QZ1AA", OverDirection::net_to_radio, 3, OverEnd::end_mark));
    feed(state, Kind::over_end, over("QZ2BB", OverDirection::radio_to_net, 2, OverEnd::timeout));
    const auto heard = json::parse(c.Get("/api/heard")->body)["heard"];
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0]["talker"], "QZ2BB");
    EXPECT_EQ(heard[0]["direction"], "radio_to_net");
    EXPECT_EQ(heard[0]["duration_s"], 2.0);
    EXPECT_EQ(heard[0]["end"], "tiempo agotado");
    EXPECT_EQ(heard[1]["talker"], "QZ1AA");
    EXPECT_TRUE(json::parse(c.Get("/api/status")->body)["talking"].is_null());

    for (int i = 0; i < 70; ++i) {
        feed(state, Kind::over_end, over("QZ3CC", OverDirection::net_to_radio, 1, OverEnd::end_mark));
    }
    EXPECT_EQ(json::parse(c.Get("/api/heard")->body)["heard"].size(), StationState::HEARD_MAX);
}

TEST_F(DashboardTest, PageIsServedWithoutOutsideResources) {
    start();
    auto c = client();
    const auto res = c.Get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(res->body.find("Últimos escuchados"), std::string::npos);
    EXPECT_NE(res->body.find("EventSource(\"/api/events\")"), std::string::npos);
    for (const char* outside : {"http://", "https://", "//cdn"}) {
        EXPECT_EQ(res->body.find(outside), std::string::npos) << outside;
    }
}

TEST_F(DashboardTest, ControlNeedsTheTokenWhenOneIsSet) {
    headless_settings::WebSettings web;
    web.token = "una-clave";
    start(web);
    auto c = client();
    const std::string body = json({{"protocol", "YSF"}, {"host", "h"}, {"port", 1}}).dump();
    EXPECT_EQ(c.Post("/api/link", body, "application/json")->status, 401);
    EXPECT_EQ(c.Post("/api/link", {{"Authorization", "Bearer una-clav"}}, body, "application/json")
                  ->status,
              401);
    EXPECT_EQ(links, 0);
    EXPECT_EQ(c.Post("/api/link", {{"Authorization", "Bearer una-clave"}}, body, "application/json")
                  ->status,
              202);
    EXPECT_EQ(links, 1);
    EXPECT_EQ(c.Post("/api/unlink", {{"Authorization", "Bearer una-clave"}}, "", "application/json")
                  ->status,
              202);
    EXPECT_EQ(unlinks, 1);
}

TEST_F(DashboardTest, TokenComparison) {
    struct Case {
        const char* header;
        const char* token;
        bool matches;
    };
    const Case cases[] = {
        {"Bearer abc", "abc", true},   {"Bearer abcd", "abc", false}, {"Bearer ab", "abc", false},
        {"bearer abc", "abc", false},  {"abc", "abc", false},         {"Bearer ", "", false},
        {"Bearer abc ", "abc", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Dashboard::token_matches(c.header, c.token), c.matches) << c.header;
    }
}

TEST_F(DashboardTest, ClientsPastTheCapGet503) {
    start();
    std::vector<unique_fd> held;
    int served = 0;
    int refused = 0;
    for (std::size_t i = 0; i < Dashboard::MAX_CLIENTS + 4; ++i) {
        held.push_back(connect_to(dashboard->port()));
        const std::string req = "GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(::write(held.back().get(), req.data(), req.size()),
                  static_cast<ssize_t>(req.size()));
        const std::string head = read_head(held.back().get(), 10000ms);
        served += head.starts_with("HTTP/1.1 200") ? 1 : 0;
        refused += head.starts_with("HTTP/1.1 503") ? 1 : 0;
    }
    EXPECT_EQ(served, static_cast<int>(Dashboard::MAX_CLIENTS));
    EXPECT_EQ(refused, 4);
}

TEST_F(DashboardTest, EventStreamCarriesOversAndLinkChanges) {
    start();
    unique_fd fd = connect_to(dashboard->port());
    const std::string req = "GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::write(fd.get(), req.data(), req.size()), static_cast<ssize_t>(req.size()));
    ASSERT_NE(read_head(fd.get(), 5000ms).find("text/event-stream"), std::string::npos);
    std::this_thread::sleep_for(200ms);
    station::Event linked;
    linked.kind = Kind::reflector;
    linked.radio = station::RadioState::linked;
    linked.reflector = station::ReflectorState::linked;
    linked.target = station::Target{{"127.0.0.1", 42000, ysf_client::Protocol::ysf, ""}, "Lab", "1"};
    state.apply(linked);
    feed(state, Kind::over_start, over("QZ9ZZ", OverDirection::radio_to_net, 1, OverEnd::end_mark));
    feed(state, Kind::over_end, over("QZ9ZZ", OverDirection::radio_to_net, 1, OverEnd::end_mark));
    station::Event lost = linked;
    lost.reflector = station::ReflectorState::relinking;
    state.apply(lost);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (text.find("event: link_down") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            char buf[4096];
            const ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            text.append(buf, static_cast<std::size_t>(n));
        }
    }
    const auto at = [&](const char* what) { return text.find(what); };
    ASSERT_NE(at("event: link_down"), std::string::npos) << text;
    EXPECT_LT(at("event: link_up"), at("event: over_start")) << text;
    EXPECT_LT(at("event: over_start"), at("event: over_end")) << text;
    EXPECT_LT(at("event: over_end"), at("event: link_down")) << text;
    EXPECT_NE(at("\"talker\":\"QZ9ZZ\""), std::string::npos) << text;
    // Stopping ends the stream at once.
    dashboard->stop();
}

}  // namespace
