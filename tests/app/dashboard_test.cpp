// The dashboard in this process over real HTTP and HTTPS on loopback, fed by a real station
// state, with the real host lists and the real check of destinations behind its controls.

#include "app/dashboard.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/host_suggestions.h"
#include "support/free_port.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::RawConnection;

namespace {

using Kind = station::Event::Kind;

// The station's event for an over, as the dashboard's state takes it.
void feed(StationState& state, Kind kind, const OverRecord& over) {
    // Only the kind and the over are set; every other field of the event keeps its default, so the
    // state sees a bare over start or over end.
    station::Event e;
    e.kind = kind;
    e.over = over;
    state.apply(e);
}

// The station's report that its reflector link is now `link`.
station::Event reflector_event(station::ReflectorState link) {
    // Builds a full reflector report around the one varying field, `link`: the radio is always
    // reported as linked and the target is a fixed loopback YSF entry. The tests expect linked to
    // show up on the stream as link_up and relinking as link_down.
    station::Event e;
    e.kind = Kind::reflector;
    e.radio = station::RadioState::linked;
    e.reflector = link;
    e.target = station::Target{{"127.0.0.1", 42000, ysf_client::Protocol::ysf, ""}, "YSF #1", "1"};
    return e;
}

// The over starts now and lasts `seconds`, so a 2-second over reports duration_s 2.0. Frames are
// ten per second, so that over counts 20 frames.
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

// Each entry under /proc/self/task is one thread of this process; "." and ".." are skipped by
// their leading dot. If the directory cannot be opened the count is 0, and before/after
// comparisons then compare zeros.
int thread_count() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d)) {
            n += e->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(d);
    }
    return n;
}

// Each test gets its own temporary directory holding three host lists under data/. The ini path
// lies in that directory and the program directory names a path that is never created. The
// dashboard is started per test through start(), not by the constructor.
class DashboardTest : public ::testing::Test {
protected:
    // The fixed entries are the ones the tests look up: YSF 20202 and 30303, XLX307, and FCS001
    // with its address.
    DashboardTest() {
        std::filesystem::create_directories(dir.path() / "data");
        places.ini_path = dir.path() / "tarnvale.ini";
        places.program_dir = dir.path() / "nowhere";
        std::ofstream(dir.path() / "data/YSFHosts.txt")
            << "20202;Sala Prueba;Pruebas;192.0.2.1;42000;\n"
            << "30303;Sala Dos;Otra;192.0.2.2;42001;\n";
        std::ofstream(dir.path() / "data/XLXHosts.txt") << "XLX307;xlx307.example.org;\n";
        std::ofstream(dir.path() / "data/fcs_masters.txt") << "FCS001 - Demo, 192.0.2.7\n";
    }

    // Each call takes a new free port, so a test can call it again after dashboard.reset(). Every
    // callback runs on the dashboard's own threads. That is why `linked` is guarded by `mtx` and
    // the counters are atomic.
    void start(headless_settings::WebSettings web = {}, bool with_home = true) {
        web.port = test_support::free_tcp_port();
        Dashboard::Control control;
        // Resolution goes through the real resolve_target against the fixture's host lists, so
        // lookups are real. The returned label is what the dashboard puts as "target" in its 202
        // reply.
        control.link = [this](const headless_settings::TargetRequest& r) {
            auto target = headless_settings::resolve_target(r, bm, places);
            std::lock_guard lock(mtx);
            linked.push_back(target);
            return target.label;
        };
        control.unlink = [this] { ++unlinks; };
        // Without a home callback the dashboard reports home as false and answers POST /api/home
        // with 404, as HomeButtonOnlyWhereAHomeReflectorIsConfigured checks.
        if (with_home) {
            control.home = [this] {
                ++homes;
                return std::string("YSF #20202");
            };
        }
        control.hosts = [this](std::string_view query, std::size_t max) {
            return host_suggestions::suggest(places, query, max);
        };
        // The dashboard holds `state` by reference. `dashboard` is declared last, so it is
        // destroyed first, before the state, mutex and counters its threads use.
        dashboard = std::make_unique<Dashboard>(web, state, control);
        dashboard->start();
    }
    int port() const { return dashboard->port(); }
    std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
    // The 10-second read timeout bounds a test that would otherwise hang on a server that never
    // answers.
    httplib::Client client() {
        httplib::Client c("127.0.0.1", port());
        c.set_read_timeout(10s);
        return c;
    }
    std::string request(const std::string& method, const std::string& path,
                        const std::string& headers = "", const std::string& body = "") const {
        return method + " " + path + " HTTP/1.1\r\nHost: " + host() + "\r\n" + headers +
               (method == "POST" ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : "") +
               "Connection: close\r\n\r\n" + body;
    }
    // Each call uses a fresh connection, so one request's outcome cannot affect the next case.
    RawConnection send(const std::string& text) { return test_support::exchange(port(), text); }
    // Returns a copy taken under the lock, because the link callback appends from a server thread.
    std::vector<headless_settings::Target> linked_now() {
        std::lock_guard lock(mtx);
        return linked;
    }

    test_support::TempDir dir;
    headless_settings::HostListPlaces places;
    settings::Bm bm;  // no BM master configured
    StationState state;
    std::mutex mtx;
    std::vector<headless_settings::Target> linked;
    // Atomic because unlink and home run on the dashboard's threads while the test thread reads
    // them.
    std::atomic<int> unlinks{0};
    std::atomic<int> homes{0};
    std::unique_ptr<Dashboard> dashboard;
};

// over_start sets the current talker; over_end clears it and adds the over to the heard list,
// newest first.
TEST_F(DashboardTest, HeardListIsNewestFirstAndBounded) {
    start();
    feed(state, Kind::over_start, over("QZ1AA", OverDirection::net_to_radio, 3, OverEnd::end_mark));
    auto c = client();
    auto st = json::parse(c.Get("/api/status")->body);
    EXPECT_EQ(st["talking"]["talker"], "QZ1AA");
    // The direction_text is a display string for net_to_radio, while "direction" in the heard list
    // keeps the enum's name.
    EXPECT_EQ(st["talking"]["direction_text"], "red → radio");
    feed(state, Kind::over_end, over("QZ1AA", OverDirection::net_to_radio, 3, OverEnd::end_mark));
    feed(state, Kind::over_end, over("QZ2BB", OverDirection::radio_to_net, 2, OverEnd::timeout));
    const auto heard = json::parse(c.Get("/api/heard")->body)["heard"];
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0]["talker"], "QZ2BB");
    EXPECT_EQ(heard[0]["direction"], "radio_to_net");
    EXPECT_EQ(heard[0]["duration_s"], 2.0);
    // The "end" field carries display text for OverEnd::timeout.
    EXPECT_EQ(heard[0]["end"], "tiempo agotado");
    EXPECT_EQ(heard[1]["talker"], "QZ1AA");
    EXPECT_TRUE(json::parse(c.Get("/api/status")->body)["talking"].is_null());

    // Seventy more overs on top of the two already heard push the list past its cap. The check
    // only holds if HEARD_MAX is below 72.
    for (int i = 0; i < 70; ++i) {
        feed(state, Kind::over_end,
             over("QZ3CC", OverDirection::net_to_radio, 1, OverEnd::end_mark));
    }
    EXPECT_EQ(json::parse(c.Get("/api/heard")->body)["heard"].size(), StationState::HEARD_MAX);
}

// Each of the page, script and style must come with its exact Content-Type, its marker text, and
// the same protective headers. None of them may reference an absolute or protocol-relative URL.
TEST_F(DashboardTest, PageScriptAndStyleComeWithStrictHeadersAndNoInlineCode) {
    start();
    auto c = client();
    struct Case {
        const char* path;
        const char* type;
        const char* holds;
    };
    const Case cases[] = {
        {"/", "text/html; charset=utf-8", "<script src=\"/app.js\""},
        {"/app.js", "text/javascript; charset=utf-8", "new EventSource(\"/api/events\")"},
        {"/app.css", "text/css; charset=utf-8", "#control-msg"},
    };
    for (const auto& k : cases) {
        const auto res = c.Get(k.path);
        ASSERT_TRUE(res) << k.path;
        EXPECT_EQ(res->status, 200) << k.path;
        EXPECT_EQ(res->get_header_value("Content-Type"), k.type) << k.path;
        EXPECT_NE(res->body.find(k.holds), std::string::npos) << k.path;
        const std::string policy = res->get_header_value("Content-Security-Policy");
        // The policy is matched by substrings: it must forbid framing, allow scripts only from the
        // page's own origin, and never allow inline code.
        EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
        EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
        EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
        EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY") << k.path;
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << k.path;
        for (const char* outside : {"http://", "https://", "//cdn"}) {
            EXPECT_EQ(res->body.find(outside), std::string::npos) << k.path << " " << outside;
        }
    }
    // The page holds no script or style of its own: the policy would block them.
    const std::string page = c.Get("/")->body;
    // Page text and the five control labels are matched literally, so renaming a label in the page
    // breaks this test.
    EXPECT_NE(page.find("Últimos escuchados"), std::string::npos);
    // Only a bare "<script>" is looked for; the tag with a src attribute does not match, so the
    // external script passes.
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_EQ(page.find("<style"), std::string::npos);
    EXPECT_EQ(page.find(" style="), std::string::npos);
    EXPECT_EQ(page.find(" onclick="), std::string::npos);
    for (const char* control :
         {">Token<", ">Reflector<", ">Enlazar<", ">Desenlazar<", ">Volver al inicial<"}) {
        EXPECT_NE(page.find(control), std::string::npos) << control;
    }
}

TEST(DashboardRules, LoopbackHostAndSameOrigin) {
    struct HostCase {
        const char* host;
        bool loopback;
    };
    const HostCase hosts[] = {
        {"127.0.0.1", true},
        {"127.0.0.1:8080", true},
        {"localhost", true},
        {"LocalHost:80", true},
        {"[::1]", true},
        {"[::1]:8080", true},
        {"", false},
        {"attacker.example", false},
        {"127.0.0.1.nip.io", false},
        {"127.0.0.2", false},
        {"localhost.", false},
        {"localhost.evil", false},
        {"[::1]x", false},
        {"[::1", false},
        {"127.0.0.1:", false},
        {"127.0.0.1:80a", false},
        {"127.0.0.1:123456", false},
        {"::1", false},
        {"127.0.0.1 :80", false},
        {"192.168.1.10", false},
    };
    for (const auto& h : hosts) {
        EXPECT_EQ(Dashboard::loopback_host(h.host), h.loopback) << "'" << h.host << "'";
    }
    struct OriginCase {
        const char* origin;
        const char* host;
        bool tls;
        bool same;
    };
    const OriginCase origins[] = {
        {"http://127.0.0.1:8080", "127.0.0.1:8080", false, true},
        {"http://BOARD.lan:8080", "board.lan:8080", false, true},
        {"http://board.lan", "board.lan:80", false, true},
        {"https://board.lan", "board.lan:443", true, true},
        {"https://board.lan:8443", "board.lan:8443", true, true},
        {"http://board.lan:8443", "board.lan:8443", true, false},
        {"https://board.lan:8080", "board.lan:8080", false, false},
        {"http://localhost:8080", "127.0.0.1:8080", false, false},
        {"http://127.0.0.1:8081", "127.0.0.1:8080", false, false},
        {"http://evil.example", "127.0.0.1:8080", false, false},
        {"null", "127.0.0.1:8080", false, false},
        {"http://", "", false, false},
        {"", "127.0.0.1:8080", false, false},
    };
    for (const auto& o : origins) {
        EXPECT_EQ(Dashboard::same_origin(o.origin, o.host, o.tls), o.same)
            << o.origin << " / " << o.host;
    }
}

// With no token configured only loopback hosts get an answer, and a request with no Host line gets
// 403. Once a token is set, a GET of status is answered for any host even without an Authorization
// header.
TEST_F(DashboardTest, HostsOtherThanLoopbackNeedATokenToBeAnswered) {
    struct Case {
        const char* token;
        std::string host_line;
        int status;
    };
    const Case cases[] = {
        {"", "Host: 127.0.0.1\r\n", 200},
        {"", "Host: localhost:9\r\n", 200},
        {"", "Host: [::1]:9\r\n", 200},
        {"", "Host: attacker.example\r\n", 403},
        {"", "Host: 192.168.1.10\r\n", 403},
        {"", "", 403},
        {"clave", "Host: board.lan:8080\r\n", 200},
        {"clave", "Host: 192.168.1.10\r\n", 200},
    };
    for (const auto& c : cases) {
        headless_settings::WebSettings web;
        web.token = c.token;
        // Each case starts a fresh dashboard with its own settings, and reset() stops it before
        // the next case starts.
        start(web);
        const auto conn =
            send("GET /api/status HTTP/1.1\r\n" + c.host_line + "Connection: close\r\n\r\n");
        EXPECT_EQ(conn.status(), c.status) << c.token << " " << c.host_line;
        dashboard.reset();
    }
}

TEST_F(DashboardTest, ControlRequestsMeetEveryRuleInTurn) {
    headless_settings::WebSettings web;
    web.token = "una-clave";
    start(web);
    const std::string json_type = "Content-Type: application/json\r\n";
    const std::string token = "Authorization: Bearer una-clave\r\n";
    const std::string own = "Origin: http://" + host() + "\r\n";
    // The JSON literal is 21 bytes, and spaces pad it to exactly MAX_BODY. Trailing whitespace
    // keeps it valid JSON, so the one-byte-longer body tests the limit alone.
    const std::string at_limit =
        R"({"reflector":"20202"})" + std::string(Dashboard::MAX_BODY - 21, ' ');
    ASSERT_EQ(at_limit.size(), Dashboard::MAX_BODY);
    struct Case {
        const char* name;
        std::string request;
        int status;
        const char* holds;
    };
    // The cases walk the rules in the order the server applies them. Route comes first (404), then
    // method (405 with Allow), token (401), origin (403, though no Origin is allowed), media type
    // (415), and body (400 or 413). Header size and non-HTTP input are checked too. A token that
    // is a prefix of the real one is refused. application/json is accepted in any case and with
    // parameters, but text/json and application/jsonp are not. An empty `holds` always matches.
    const Case cases[] = {
        {"unknown route", request("GET", "/api/nada"), 404, "no existe"},
        {"path trick", request("GET", "/../api/status"), 404, ""},
        {"link by GET", request("GET", "/api/link"), 405, "Allow: POST"},
        {"status by POST", request("POST", "/api/status", json_type), 405, "Allow: GET"},
        {"no token", request("POST", "/api/unlink", json_type), 401, "WWW-Authenticate: Bearer"},
        {"wrong token", request("POST", "/api/unlink", json_type + "Authorization: Bearer una\r\n"),
         401, "\"code\":\"token\""},
        {"token, own origin", request("POST", "/api/unlink", json_type + token + own), 202, ""},
        {"token, no origin", request("POST", "/api/unlink", json_type + token), 202, ""},
        {"token, other origin",
         request("POST", "/api/unlink",
                 json_type + token + "Origin: http://localhost:" + std::to_string(port()) + "\r\n"),
         403, ""},
        {"token, origin null",
         request("POST", "/api/unlink", json_type + token + "Origin: null\r\n"), 403, ""},
        {"token, https origin of a plain server",
         request("POST", "/api/unlink", json_type + token + "Origin: https://" + host() + "\r\n"),
         403, ""},
        {"JSON with charset",
         request("POST", "/api/unlink",
                 "Content-Type: Application/JSON; charset=utf-8\r\n" + token),
         202, ""},
        {"not JSON type", request("POST", "/api/unlink", "Content-Type: text/json\r\n" + token),
         415, ""},
        {"JSONP type",
         request("POST", "/api/unlink", "Content-Type: application/jsonp\r\n" + token), 415, ""},
        {"unlink with bad JSON", request("POST", "/api/unlink", json_type + token, "{"), 400, ""},
        {"link not JSON", request("POST", "/api/link", json_type + token, "{protocol"), 400, ""},
        {"link not an object", request("POST", "/api/link", json_type + token, "[1]"), 400, ""},
        {"link by reflector and fields",
         request("POST", "/api/link", json_type + token,
                 R"({"reflector":"20202","protocol":"YSF"})"),
         400, ""},
        {"body at the limit", request("POST", "/api/link", json_type + token, at_limit), 202,
         "YSF #20202"},
        {"body a byte over", request("POST", "/api/link", json_type + token, at_limit + " "), 413,
         ""},
        {"header over the limit",
         request("GET", "/api/status",
                 "X-Pad: " + std::string(Dashboard::MAX_HEADER, 'x') + "\r\n"),
         431, ""},
        {"not HTTP", "HELLO\r\n\r\n", 400, ""},
    };
    // Every 202 on /api/unlink must have reached the callback, and no refused request may have.
    // Only the at-limit body is expected to link.
    int unlinked = 0;
    for (const auto& c : cases) {
        const auto conn = send(c.request);
        EXPECT_EQ(conn.status(), c.status) << c.name << ": " << conn.text().substr(0, 300);
        EXPECT_NE(conn.text().find(c.holds), std::string::npos) << c.name << ": " << conn.text();
        unlinked += c.status == 202 && c.request.starts_with("POST /api/unlink") ? 1 : 0;
    }
    EXPECT_EQ(unlinks, unlinked);
    EXPECT_EQ(linked_now().size(), 1u);
}

// No Connection: close here, so three requests share one socket. clear() drops the previous reply
// so status() reads the new one.
TEST_F(DashboardTest, KeepAliveServesOneRequestAfterAnother) {
    start();
    RawConnection conn(port());
    for (const char* path : {"/api/status", "/api/heard", "/api/control"}) {
        conn.clear();
        ASSERT_TRUE(conn.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        ASSERT_TRUE(conn.read_response(10000ms)) << path;
        EXPECT_EQ(conn.status(), 200) << path;
    }
    // A refusal ends the connection: the rest of its request was never read.
    conn.clear();
    // After the 403 the server must close the socket instead of waiting for more on it.
    ASSERT_TRUE(conn.send("GET /api/status HTTP/1.1\r\nHost: evil.example\r\n\r\n"));
    ASSERT_TRUE(conn.read_response(10000ms));
    EXPECT_EQ(conn.status(), 403);
    EXPECT_TRUE(conn.closed_by_peer(10000ms));
}

// No token is configured and the Host is loopback, so only reflector resolution decides the
// outcome. An id, a name in any case, an XLX id with a module letter, and an FCS name with a room
// all resolve. "sala" matches two entries and names neither exactly, so it is refused. A refusal
// must record no target.
TEST_F(DashboardTest, LinksAReflectorByItsIdOrNameFromTheHostLists) {
    start();
    struct Case {
        const char* reflector;
        int status;
        const char* protocol;
        const char* host;
        const char* room;
    };
    const Case cases[] = {
        {"30303", 202, "YSF", "192.0.2.2", ""},
        {"sala prueba", 202, "YSF", "192.0.2.1", ""},
        {"XLX307 B", 202, "XLX", "xlx307.example.org", "B"},
        {"FCS001 - Demo 21", 202, "FCS", "192.0.2.7", "21"},
        {"sala", 400, nullptr, nullptr, nullptr},  // names none exactly
        {"99999", 400, nullptr, nullptr, nullptr},
        {"", 400, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const std::size_t before = linked_now().size();
        const auto conn = send(request("POST", "/api/link", "Content-Type: application/json\r\n",
                                       json({{"reflector", c.reflector}}).dump()));
        EXPECT_EQ(conn.status(), c.status) << c.reflector << ": " << conn.text();
        if (c.status != 202) {
            // A 400 from an unknown reflector carries a code of its own, distinct from the parse
            // errors in the rules test.
            EXPECT_EQ(json::parse(conn.body())["code"], "unknown_reflector") << c.reflector;
            EXPECT_EQ(linked_now().size(), before);
            continue;
        }
        const auto target = linked_now().back();
        EXPECT_EQ(ysf_client::protocol_name(target.link.protocol), std::string(c.protocol));
        EXPECT_EQ(target.link.host, c.host);
        // YSF and FCS-by-name targets resolved here carry their room as shown: empty for YSF, the
        // trailing number for FCS.
        EXPECT_EQ(target.link.room, c.room);
        EXPECT_EQ(json::parse(conn.body())["target"], target.label);
    }
}

// The YSF list is rewritten with 30303 plus forty "Sala N" entries, and 20202 is dropped. The
// query is percent-decoded and matched without regard to case, so "SALA%20dos" finds only "Sala
// Dos".
TEST_F(DashboardTest, SuggestionsComeBoundedForAnEncodedQuery) {
    std::string many;
    for (int i = 0; i < 40; ++i) {
        many += std::to_string(50000 + i) + ";Sala " + std::to_string(i) + ";;192.0.2.9;42000;\n";
    }
    std::ofstream(dir.path() / "data/YSFHosts.txt") << "30303;Sala Dos;Otra;192.0.2.2;42001;\n"
                                                    << many;
    start();
    auto c = client();
    const auto found = json::parse(c.Get("/api/hosts?q=SALA%20dos")->body)["hosts"];
    ASSERT_EQ(found.size(), 1u) << found.dump();
    EXPECT_EQ(found[0]["text"], "30303");
    EXPECT_EQ(found[0]["id"], "30303");
    EXPECT_EQ(found[0]["name"], "Sala Dos");
    EXPECT_EQ(found[0]["protocol"], "YSF");
    EXPECT_EQ(found[0]["exact"], true);
    // "link" is the request body a client would post to /api/link to pick this suggestion.
    EXPECT_EQ(found[0]["link"], json({{"protocol", "YSF"}, {"ysf_host", "30303"}}));
    // A blank as a form writes it ('+'), sent as is.
    const auto plus = send(request("GET", "/api/hosts?q=xlx307+b"));
    // The suggestion text joins the XLX id with the module letter from the query.
    EXPECT_EQ(json::parse(plus.body())["hosts"][0]["text"], "XLX307 B") << plus.text();
    // Forty-one entries contain "sala", and the reply is capped at MAX_SUGGESTIONS.
    EXPECT_EQ(json::parse(c.Get("/api/hosts?q=sala")->body)["hosts"].size(),
              Dashboard::MAX_SUGGESTIONS);
    // An empty or absent query yields an empty list, not an error.
    EXPECT_TRUE(json::parse(c.Get("/api/hosts?q=")->body)["hosts"].empty());
    EXPECT_TRUE(json::parse(c.Get("/api/hosts")->body)["hosts"].empty());
    // A bad escape, a truncated escape, or a query longer than MAX_QUERY each get 400.
    EXPECT_EQ(c.Get("/api/hosts?q=%zz")->status, 400);
    EXPECT_EQ(c.Get("/api/hosts?q=%4")->status, 400);
    EXPECT_EQ(c.Get(("/api/hosts?q=" + std::string(Dashboard::MAX_QUERY + 1, 'a')).c_str())->status,
              400);
}

// /api/control tells the page whether a token is required and whether a home reflector exists.
// POST /api/home needs the bearer token but no body.
TEST_F(DashboardTest, HomeButtonOnlyWhereAHomeReflectorIsConfigured) {
    headless_settings::WebSettings web;
    web.token = "clave";
    start(web);
    auto c = client();
    EXPECT_EQ(json::parse(c.Get("/api/control")->body), json({{"token", true}, {"home", true}}));
    const auto res =
        c.Post("/api/home", {{"Authorization", "Bearer clave"}}, "", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 202);
    EXPECT_EQ(json::parse(res->body)["target"], "YSF #20202");
    EXPECT_EQ(homes, 1);
    // Without the token the callback must not run, so the count stays at 1.
    EXPECT_EQ(c.Post("/api/home", "", "application/json")->status, 401);
    EXPECT_EQ(homes, 1);

    // Restarted with default settings (no token) and no home callback.
    dashboard.reset();
    start({}, false);
    auto d = client();
    EXPECT_EQ(json::parse(d.Get("/api/control")->body), json({{"token", false}, {"home", false}}));
    EXPECT_EQ(d.Post("/api/home", "", "application/json")->status, 404);
    EXPECT_EQ(homes, 1);
}

// Only unlink is set, and it throws. The fault becomes a 500 and the next request on a new
// connection is still answered.
TEST_F(DashboardTest, AFaultBehindAControlIsAnErrorAndServingGoesOn) {
    headless_settings::WebSettings web;
    web.port = test_support::free_tcp_port();
    Dashboard::Control control;
    control.unlink = [] { throw std::runtime_error("sin memoria"); };
    dashboard = std::make_unique<Dashboard>(web, state, control);
    dashboard->start();
    EXPECT_EQ(send(request("POST", "/api/unlink", "Content-Type: application/json\r\n")).status(),
              500);
    EXPECT_EQ(send(request("GET", "/api/status")).status(), 200);
}

// The stream opens with a retry line and the event-stream type. The test then waits for the last
// event and checks the order of all four.
TEST_F(DashboardTest, EventStreamCarriesOversAndLinkChanges) {
    start();
    RawConnection events(port());
    events.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(events.read_until("retry: 2000", 5000ms)) << events.text();
    EXPECT_NE(events.text().find("text/event-stream"), std::string::npos);
    state.apply(reflector_event(station::ReflectorState::linked));
    feed(state, Kind::over_start, over("QZ9ZZ", OverDirection::radio_to_net, 1, OverEnd::end_mark));
    feed(state, Kind::over_end, over("QZ9ZZ", OverDirection::radio_to_net, 1, OverEnd::end_mark));
    state.apply(reflector_event(station::ReflectorState::relinking));
    ASSERT_TRUE(events.read_until("event: link_down", 5000ms)) << events.text();
    // A missing event gives npos, the largest index, so any comparison involving it fails.
    const auto at = [&](const char* what) { return events.text().find(what); };
    EXPECT_LT(at("event: link_up"), at("event: over_start")) << events.text();
    EXPECT_LT(at("event: over_start"), at("event: over_end")) << events.text();
    EXPECT_LT(at("event: over_end"), at("event: link_down")) << events.text();
    EXPECT_NE(at("\"talker\":\"QZ9ZZ\""), std::string::npos) << events.text();
    // Stopping ends the stream.
    dashboard->stop();
    EXPECT_TRUE(events.closed_by_peer(5000ms));
}

// Streams, kept-alive clients and half-sent requests together must not make the dashboard start
// more than two threads.
TEST_F(DashboardTest, ServesEveryClientOnAtMostTwoThreads) {
    // ThreadSanitizer's runtime starts a thread of its own when the program makes its first one:
    // let that happen before counting.
    std::thread([] {}).join();
    const int before = thread_count();
    start();
    EXPECT_LE(thread_count() - before, 2);
    // Streams, clients kept alive between requests, and half-sent requests, all at once.
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < 60; ++i) {
        clients.push_back(std::make_unique<RawConnection>(port()));
        auto& c = *clients.back();
        switch (i % 3) {
            case 0:
                c.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                break;
            case 1:
                c.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                break;
            default:
                // The header block is never finished, so this client must not hold up the others.
                c.send("GET /api/status HTTP/1.1\r\nHost: 127.0");
                break;
        }
    }
    // Every stream has sent its retry line and every status client has its reply before the link
    // event is applied.
    for (int i = 0; i < 60; i += 3) {
        ASSERT_TRUE(clients[i]->read_until("retry:", 10000ms));
        ASSERT_TRUE(clients[i + 1]->read_response(10000ms));
    }
    state.apply(reflector_event(station::ReflectorState::linked));
    for (int i = 0; i < 60; i += 3) {
        EXPECT_TRUE(clients[i]->read_until("event: link_up", 10000ms)) << i;
    }
    // Serving sixty clients must still leave at most two extra threads.
    EXPECT_LE(thread_count() - before, 2);
    dashboard->stop();
    // Equality holds only if stop() joins every thread the dashboard started.
    EXPECT_EQ(thread_count(), before);
}

// MAX_CONNECTIONS kept-alive clients fill the dashboard. One more gets 503 with Retry-After: 5 and
// must be closed within a second.
TEST_F(DashboardTest, ConnectionsPastTheCapAreRefusedAndClosedAtOnce) {
    start();
    // Clients kept alive after an answer hold their connection.
    std::vector<std::unique_ptr<RawConnection>> held;
    for (std::size_t i = 0; i < Dashboard::MAX_CONNECTIONS; ++i) {
        held.push_back(std::make_unique<RawConnection>(port()));
        held.back()->send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_TRUE(held.back()->read_response(10000ms)) << i;
        ASSERT_EQ(held.back()->status(), 200) << i;
    }
    RawConnection extra(port());
    extra.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(extra.read_response(10000ms)) << extra.text();
    EXPECT_EQ(extra.status(), 503);
    EXPECT_NE(extra.text().find("Retry-After: 5"), std::string::npos);
    EXPECT_TRUE(extra.closed_by_peer(1000ms)) << "a refused client is closed at once";

    // As held clients leave, others are served again.
    held.resize(Dashboard::MAX_CONNECTIONS - 4);
    EXPECT_TRUE([&] {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto c = send(request("GET", "/api/status"));
            if (c.status() == 200) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }());
}

// A client of the dashboard over TLS that trusts one certificate and checks it names
// 127.0.0.1.
class TlsClient {
public:
    TlsClient(int port, const std::filesystem::path& trusted) : _conn(port) {
        _ctx = ::SSL_CTX_new(::TLS_client_method());
        ::SSL_CTX_load_verify_locations(_ctx, trusted.c_str(), nullptr);
        ::SSL_CTX_set_verify(_ctx, SSL_VERIFY_PEER, nullptr);
        _ssl = ::SSL_new(_ctx);
        ::X509_VERIFY_PARAM_set1_ip_asc(::SSL_get0_param(_ssl), "127.0.0.1");
        ::SSL_set_fd(_ssl, _conn.fd());
        _ok = ::SSL_connect(_ssl) == 1;
    }
    // The SSL object is freed before its context. The socket in _conn is released only after this
    // body ends, since members are destroyed afterwards.
    ~TlsClient() {
        ::SSL_free(_ssl);
        ::SSL_CTX_free(_ctx);
    }
    bool ok() const { return _ok; }
    // One request; everything the server sent until it closed.
    std::string exchange(const std::string& request) {
        ::SSL_write(_ssl, request.data(), static_cast<int>(request.size()));
        std::string text;
        char buf[4096];
        int n = 0;
        while ((n = ::SSL_read(_ssl, buf, sizeof buf)) > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    RawConnection _conn;
    SSL_CTX* _ctx = nullptr;
    SSL* _ssl = nullptr;
    bool _ok = false;
};

TEST_F(DashboardTest, ServesHttpsWithACertificateAndKey) {
    // A self-signed pair made as the README says.
    const auto cert = dir.path() / "dashboard.crt";
    const auto key = dir.path() / "dashboard.key";
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        key.string() + " -out " + cert.string() + " 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);

    headless_settings::WebSettings web;
    web.cert = cert;
    web.key = key;
    start(web);
    {
        TlsClient tls(port(), cert);
        ASSERT_TRUE(tls.ok());
        const std::string text = tls.exchange(request("GET", "/api/status"));
        EXPECT_TRUE(text.starts_with("HTTP/1.1 200")) << text.substr(0, 200);
        EXPECT_NE(text.find("\"radio\""), std::string::npos);
    }
    {
        // The page's own origin is https:// now.
        TlsClient tls(port(), cert);
        ASSERT_TRUE(tls.ok());
        const std::string text = tls.exchange(
            request("POST", "/api/unlink",
                    "Content-Type: application/json\r\nOrigin: https://" + host() + "\r\n"));
        EXPECT_TRUE(text.starts_with("HTTP/1.1 202")) << text.substr(0, 200);
        EXPECT_EQ(unlinks, 1);
    }
    // Plain HTTP on the HTTPS port gets no answer.
    auto plain = send(request("GET", "/api/status"));
    // As the test reads it, status 0 means no HTTP status line came back.
    EXPECT_EQ(plain.status(), 0) << plain.text().substr(0, 100);

    // A certificate that cannot be read, or a key of another pair: the dashboard does not start.
    const auto other_key = dir.path() / "other.key";
    // A fresh key that does not match the certificate.
    ASSERT_EQ(std::system(("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 "
                           "-out " +
                           other_key.string() + " 2>/dev/null")
                              .c_str()),
              0);
    dashboard.reset();
    struct Bad {
        const char* name;
        std::filesystem::path cert;
        std::filesystem::path key;
    };
    const Bad bad[] = {
        {"missing certificate", dir.path() / "nada.crt", key},
        {"key of another pair", cert, other_key},
    };
    for (const auto& b : bad) {
        headless_settings::WebSettings w;
        w.port = test_support::free_tcp_port();
        w.cert = b.cert;
        w.key = b.key;
        // An empty Control suffices because start() must fail on the certificate or key before any
        // request. The error comes from start(), not from the constructor.
        Dashboard d(w, state, {});
        EXPECT_THROW(d.start(), Dashboard::StartError) << b.name;
    }
}

}  // namespace
