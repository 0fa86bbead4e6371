// The headless program run as a service: from its configuration alone, with the service manager's
// notification socket, and with its dashboard over real HTTP, between the radio simulator on a
// pseudo-terminal and server simulators on loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include "common/constants.h"
#include "common/unique_fd.h"
#include "e2e/e2e_support.h"
#include "net/utils_ysf.h"
#include "radio_sim.h"
#include "server_sim.h"
#include "support/free_port.h"
#include "support/raw_http.h"
#include "voice/ysfd_builder.h"

using namespace std::chrono_literals;
using e2e::eventually;
using nlohmann::json;

namespace {

using test_support::RawConnection;

// The service manager's side of the notification socket: a unix datagram socket the program
// is pointed at with NOTIFY_SOCKET.
class NotifySocket {
public:
    // Binds a fresh unix datagram socket at `path`; snprintf cuts a path longer than sun_path and
    // always ends it with a NUL. Any failed bind throws, including the case where socket() itself
    // failed and left no usable descriptor, so a test never waits on a socket nobody can reach.
    explicit NotifySocket(const std::filesystem::path& path)
        : _path(path), _fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (::bind(_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            throw std::runtime_error("bind notify socket");
        }
    }
    // Every message received within `timeout` after the last one, up to `until` messages
    // matching `stop` or the deadline.
    std::vector<std::string> collect(
        std::chrono::milliseconds timeout,
        const std::function<bool(const std::vector<std::string>&)>& done) {
        // The deadline counts from this call, but _messages keeps every datagram from earlier
        // calls too, so `done` judges the whole history and the return value is the whole history,
        // not only what arrived now.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // `done` is checked before any read, so a condition that already holds returns at once
        // without waiting.
        while (!done(_messages) && std::chrono::steady_clock::now() < deadline) {
            pollfd p{_fd.get(), POLLIN, 0};
            // The 100 ms poll makes the loop look at the deadline and at `done` at least ten times
            // a second; a poll timeout or error just goes round again.
            if (::poll(&p, 1, 100) > 0) {
                char buf[4096];
                // One recv takes one datagram; a datagram longer than 4096 bytes is cut to the
                // buffer, and zero or failed reads add nothing.
                const ssize_t n = ::recv(_fd.get(), buf, sizeof buf, 0);
                if (n > 0) {
                    _messages.emplace_back(buf, static_cast<std::size_t>(n));
                }
            }
        }
        return _messages;
    }
    const std::filesystem::path& path() const { return _path; }

private:
    std::filesystem::path _path;
    unique_fd _fd;
    std::vector<std::string> _messages;
};

// Counts only exact, whole-message matches, so "READY=1" with a trailing newline would not count.
std::size_t count_of(const std::vector<std::string>& messages, const std::string& wanted) {
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), wanted));
}

// Copies a built packet into the byte vector that ServerSim::send_to is given throughout this
// file.
std::vector<std::uint8_t> bytes_of(const YSFDBuilder::Packet& p) {
    return {p.begin(), p.end()};
}

// Chromium from Debian, headless, driven over its DevTools pipe (file descriptors 3 and 4, one
// JSON message per NUL-terminated record).
class Browser {
public:
    // Returns the first of two fixed install paths that exists; an empty path means no browser,
    // which the browser tests turn into a skip.
    static std::filesystem::path program() {
        for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
            if (std::filesystem::exists(p)) {
                return p;
            }
        }
        return {};
    }

    // Both pipes are close-on-exec so the original descriptors vanish at execv; dup2 clears that
    // flag on the copies, so the browser keeps exactly fd 3 (commands in) and fd 4 (replies out)
    // as the remote-debugging pipe expects.
    explicit Browser(const std::filesystem::path& profile) {
        int to_browser[2];
        int from_browser[2];
        if (::pipe2(to_browser, O_CLOEXEC) != 0 || ::pipe2(from_browser, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        // argv points into these strings, so `args` must stay alive until execv.
        const std::string prog = program().string();
        const std::string data_dir = "--user-data-dir=" + profile.string();
        std::vector<std::string> args{prog,
                                      "--headless",
                                      "--no-sandbox",
                                      "--disable-gpu",
                                      "--disable-quic",
                                      "--no-first-run",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync",
                                      "--no-default-browser-check",
                                      "--disable-extensions",
                                      "--remote-debugging-pipe",
                                      data_dir,
                                      "about:blank"};
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // The parent's pid is taken before fork so the child can tell whether the test died before
        // prctl took effect: then getppid differs and the child leaves with 127 instead of
        // becoming an orphan browser.
        const pid_t parent = ::getpid();
        _pid = ::fork();
        if (_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(127);
            }
            ::dup2(to_browser[0], 3);
            ::dup2(from_browser[1], 4);
            // The browser's own stdout and stderr go to /dev/null so its chatter never mixes into
            // the test output; only fd 3 and 4 carry protocol traffic.
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(to_browser[0]);
        ::close(from_browser[1]);
        // The parent keeps the write end toward the browser and the read end from it; the child's
        // ends were closed above, so once the browser exits read() sees end of file and next()
        // throws.
        _out = unique_fd(to_browser[1]);
        _in = unique_fd(from_browser[0]);
    }
    // Only a forked browser is killed and reaped, so no zombie outlives the test.
    ~Browser() {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            int st = 0;
            ::waitpid(_pid, &st, 0);
        }
    }

    // Sends a command (to the page's session when one is open) and returns its result.
    json call(const std::string& method, json params = json::object(), bool to_page = true) {
        // Every command gets a new id; the reply is recognised by that id, and events or stale
        // replies in between are skipped.
        json msg = {{"id", ++_id}, {"method", method}, {"params", std::move(params)}};
        // Target.* commands pass to_page = false because they address the browser itself, before
        // or apart from any page session.
        if (to_page && !_session.empty()) {
            msg["sessionId"] = _session;
        }
        // The pipe protocol frames each JSON message with one NUL byte, in both directions.
        const std::string text = msg.dump() + std::string(1, '\0');
        // A short write counts as failure: half a message would desynchronise every later frame.
        if (::write(_out.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("write to browser");
        }
        // One 30 s budget covers all messages read while waiting; next() returns an empty object
        // at the deadline, which has no id, so the loop ends and throws "no reply".
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto reply = next(deadline);
            // Only the id of this call matches, since _id is not changed until the next call.
            if (reply.contains("id") && reply["id"] == _id) {
                if (reply.contains("error")) {
                    throw std::runtime_error(method + ": " + reply["error"].dump());
                }
                return reply["result"];
            }
        }
        throw std::runtime_error(method + ": no reply");
    }

    // Creates a fresh tab, attaches with flatten so its commands travel over the same pipe tagged
    // with sessionId, and stores that session before the viewport and navigation calls, which go
    // to the page; the tests use 412 by 860 as a phone-sized view.
    void open(const std::string& url, int width, int height) {
        const auto target = call("Target.createTarget", {{"url", "about:blank"}}, false);
        const auto attached = call("Target.attachToTarget",
                                   {{"targetId", target["targetId"]}, {"flatten", true}}, false);
        _session = attached["sessionId"];
        call("Emulation.setDeviceMetricsOverride",
             {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", true}});
        call("Page.navigate", {{"url", url}});
    }

    // The value of a JavaScript expression in the page (text, number or true/false as JSON).
    json eval(const std::string& expression) {
        // returnByValue makes the protocol send the value itself instead of a handle to a remote
        // object; an expression that yields undefined has no "value" field, so the result is JSON
        // null.
        const auto r =
            call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
        return r["result"].value("value", json());
    }

    // Types into a field as a user would: focus, select what is there, then the text.
    void type(const std::string& element_id, const std::string& text) {
        // The id is pasted into the script inside single quotes, so it must not contain a quote;
        // select() marks the whole current text so the insert below replaces it.
        eval("(() => { const e = document.getElementById('" + element_id +
             "'); e.focus(); e.select(); })()");
        // insertText replaces the selection made above, so the field ends holding exactly `text`,
        // not old text plus new.
        call("Input.insertText", {{"text", text}});
    }

    // A mouse click in the middle of an element.
    void click(const std::string& element_id) {
        // Scrolling first keeps the point inside the viewport; the centre is in CSS pixels, which
        // with deviceScaleFactor 1 are the mouse coordinates, e.g. a 200×40 button at (20, 100)
        // gives (120, 120).
        const json at = eval("(() => { const e = document.getElementById('" + element_id +
                             "'); e.scrollIntoView({block: 'center'}); const r = "
                             "e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + "
                             "r.height / 2]; })()");
        // A press followed by a release at the same point with clickCount 1 is what the page sees
        // as one click.
        for (const char* type : {"mousePressed", "mouseReleased"}) {
            call("Input.dispatchMouseEvent", {{"type", type},
                                              {"x", at[0]},
                                              {"y", at[1]},
                                              {"button", "left"},
                                              {"clickCount", 1}});
        }
    }

    // ignoreCache makes the browser fetch the page and its scripts from the program again.
    void reload() { call("Page.reload", {{"ignoreCache", true}}); }

    // A missing element falls back to an object with empty innerText, so the result is "" rather
    // than a script error.
    std::string text_of(const std::string& element_id) {
        const auto r =
            call("Runtime.evaluate", {{"expression", "(document.getElementById('" + element_id +
                                                         "') || {innerText: ''}).innerText"},
                                      {"returnByValue", true}});
        return r["result"].value("value", std::string{});
    }

    // The screenshot comes base64-encoded; the buffer allows 3 bytes per 4 characters plus 3
    // spare, e.g. 8 characters give room for 9 and decode to 6.
    std::string screenshot_png() {
        std::string b64 = call("Page.captureScreenshot", {{"format", "png"}})["data"];
        std::string png(b64.size() / 4 * 3 + 3, '\0');
        // EVP_DecodeBlock returns the count of bytes written, padding included, or a negative
        // value on bad input, which resizes the result to empty.
        const int n = ::EVP_DecodeBlock(reinterpret_cast<unsigned char*>(png.data()),
                                        reinterpret_cast<const unsigned char*>(b64.data()),
                                        static_cast<int>(b64.size()));
        png.resize(static_cast<std::size_t>(std::max(n, 0)));
        // Each trailing '=' stands for one padding byte, so a final block with two '=' decodes to
        // 3 bytes of which the last 2 are dropped here.
        while (!b64.empty() && b64.back() == '=' && !png.empty()) {
            png.pop_back();  // EVP_DecodeBlock counts the padding as zero bytes
            b64.pop_back();
        }
        return png;
    }

private:
    // Returns the next NUL-framed message, reading more only when the buffer holds no complete
    // one; parse with exceptions off turns malformed text into a discarded value that has no id
    // and is skipped by call().
    json next(std::chrono::steady_clock::time_point deadline) {
        while (true) {
            if (const auto end = _buffer.find('\0'); end != std::string::npos) {
                const std::string one = _buffer.substr(0, end);
                _buffer.erase(0, end + 1);
                return json::parse(one, nullptr, false);
            }
            // Time left until the caller's deadline; once it is zero or negative, or poll returns
            // nothing, an empty object is returned.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{_in.get(), POLLIN, 0};
            if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return json::object();
            }
            char buf[65536];
            const ssize_t n = ::read(_in.get(), buf, sizeof buf);
            // Zero or a read error means the browser's end of the pipe is gone.
            if (n <= 0) {
                throw std::runtime_error("browser closed its pipe");
            }
            // One read may bring several messages or only part of one; whatever follows the last
            // NUL stays in _buffer for the next call.
            _buffer.append(buf, static_cast<std::size_t>(n));
        }
    }

    // The browser's pid; stays -1 only when no fork happened.
    pid_t _pid = -1;
    // Write end of the command pipe (the browser's fd 3).
    unique_fd _out;
    // Read end of the reply pipe (the browser's fd 4).
    unique_fd _in;
    // Received bytes not yet split into messages.
    std::string _buffer;
    // Page session from open(); empty before it, which makes call() address the browser itself.
    std::string _session;
    // The id of the last command sent; each reply is compared with it.
    int _id = 0;
};

// Each test gets a temporary directory, a radio simulator, a server simulator and at most one
// running program; `program` is declared last, so it is destroyed first and the program is killed
// before the simulators and directory go away.
class HeadlessService : public ::testing::Test {
protected:
    std::filesystem::path ini() const { return dir.path() / "tarnvale.ini"; }
    // Read fresh on every call, so polling it sees lines as the program writes them; empty until
    // the log file exists.
    std::string log() const { return e2e::read_text(dir.path() / "bridge.log"); }

    // Writes the configuration: the radio, the station, and `extra` (sections of the test).
    void write_config(const std::string& extra) {
        // ofstream truncates, so each call replaces the file; `extra` lands after the [ysf]
        // section, so it must open its own section header, and keys appended after reflector_at()
        // belong to [reflector].
        std::ofstream(ini()) << "[general]\nlog_file = " << (dir.path() / "bridge.log").string()
                             << "\n[ft5d]\nport = " << sim.device()
                             << "\nsysop = QZ7TRL\nmodel = FT5D\n"
                             << "[ysf]\ncallsign = QZ7TRL-7\n"
                             << extra;
    }
    std::string reflector_at(const server_sim::ServerSim& s) const {
        return "[reflector]\nprotocol = YSF\nhost = 127.0.0.1\nport = " + std::to_string(s.port()) +
               "\n";
    }
    // Picks a new free port on every call and stores it in web_port, which client() and every
    // RawConnection use; `more` ends up inside [web].
    std::string web(const std::string& more = "") {
        web_port = test_support::free_tcp_port();
        return "[web]\nport = " + std::to_string(web_port) + "\n" + more;
    }
    // The new Process is started before the previous one is destroyed, so the tests that run
    // several times in a row stop or wait for the old one first.
    void run(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{e2e::bridge_program().string(), ini().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        program = std::make_unique<e2e::Process>(argv, dir.path());
    }
    // Linked means both sides agree: the server simulator saw the login (YSFP) and the program
    // logged its own connection line.
    void wait_linked(const server_sim::ServerSim& s) {
        ASSERT_TRUE(s.wait_for("YSFP", 1, 15000ms)) << program->err();
        ASSERT_TRUE(eventually([&] { return log().find("YSF: conectado a") != std::string::npos; },
                               15000ms))
            << program->err();
    }
    // A fresh client per request with bounded connect and read times, so a hung server fails the
    // check instead of the test.
    httplib::Client client() {
        httplib::Client c("127.0.0.1", web_port);
        c.set_connection_timeout(5s);
        c.set_read_timeout(10s);
        return c;
    }
    // On a failed or non-200 request it records a non-fatal failure and returns null JSON, so
    // callers comparing fields simply see a mismatch.
    json get_json(const std::string& path) {
        auto c = client();
        const auto res = c.Get(path);
        if (!res || res->status != 200) {
            ADD_FAILURE() << "GET " << path << " failed";
            return {};
        }
        return json::parse(res->body);
    }
    // Polls /api/status for up to 15 s, because the server starts listening some time after the
    // program starts.
    bool dashboard_up() {
        return eventually(
            [&] {
                auto c = client();
                const auto res = c.Get("/api/status");
                return res && res->status == 200;
            },
            15000ms);
    }
    // A clean stop is SIGTERM followed by exit status 0 within 20 s.
    void stop_program() {
        program->signal(SIGTERM);
        const auto status = program->wait(20000ms);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 0) << program->err();
    }

    // A talker on the network: header, n voice frames, terminator.
    void network_over(const std::string& talker, unsigned n) {
        // The server simulator only knows the program's address after its login, so a client must
        // already be listed; the over goes to the first one.
        ASSERT_FALSE(server.clients().empty());
        const auto to = server.clients().front();
        YSFDBuilder far("FARGW", talker);
        server.send_to(to, bytes_of(far.build_header(talker, "")));
        // Each voice frame starts with 64 zero bytes, then insert_ambe_into_ysfd writes a
        // YSF_VCH_LEN block filled with the frame number, so frame 3 carries bytes all equal to 3
        // and frames differ; 20 ms between frames.
        for (unsigned i = 0; i < n; ++i) {
            auto p = far.build_voice(std::vector<std::uint8_t>(64, 0));
            std::vector<std::uint8_t> vch(constants::YSF_VCH_LEN, static_cast<std::uint8_t>(i));
            utils_ysf::insert_ambe_into_ysfd(p, vch);
            server.send_to(to, bytes_of(p));
            std::this_thread::sleep_for(20ms);
        }
        server.send_to(to, bytes_of(far.build_terminator()));
    }
    // The radio keys up as `callsign` for n frames.
    void radio_over(const char* callsign, unsigned n) {
        // Callsign first, then key-up, n frames 100 ms apart and key-down, so 8 frames last about
        // 0.8 s; frame i uses the simulator's voice_hex(i + 40) data.
        sim.send_callsign(callsign, "E0001");
        sim.key_up();
        for (unsigned i = 0; i < n; ++i) {
            sim.send_voice(i, "00F7", radio_sim::voice_hex(i + 40));
            std::this_thread::sleep_for(100ms);
        }
        sim.key_down();
    }

    // Holds the ini, the log, the host list and each child's stdout.txt and stderr.txt.
    e2e::TempDir dir;
    radio_sim::RadioSim sim;
    server_sim::ServerSim server;
    // Zero until web() picks a port.
    int web_port = 0;
    std::unique_ptr<e2e::Process> program;
};

// With only [reflector] the program links, the radio simulator receives a C0000 frame, and on
// SIGTERM the server hears the unlink (YSFU).
TEST_F(HeadlessService, RunsFromTheReflectorSectionAlone) {
    write_config(reflector_at(server));
    run();
    wait_linked(server);
    EXPECT_TRUE(sim.wait_for("C0000", 1, 5000ms));
    stop_program();
    EXPECT_TRUE(server.wait_for("YSFU", 1, 5000ms));
}

// The --port argument replaces the port of the [reflector] section: the second server is linked
// while the configured one gets nothing at all.
TEST_F(HeadlessService, CommandLineOverridesTheReflectorSection) {
    server_sim::ServerSim other;
    write_config(reflector_at(server));
    run({"--port", std::to_string(other.port())});
    wait_linked(other);
    EXPECT_TRUE(server.received().empty());
    stop_program();
}

TEST_F(HeadlessService, YsfHostIsLookedUpByIdOrNameInTheHostList) {
    std::filesystem::create_directories(dir.path() / "data");
    // A semicolon-separated host list with CRLF line endings; the first entry points to an address
    // that is never used.
    std::ofstream(dir.path() / "data/YSFHosts.txt")
        << "00001;Otra;Nada;192.0.2.1;42000;\r\n"
        << "20202;Sala Prueba;Pruebas;127.0.0.1;" << server.port() << ";\r\n";
    // The same entry is found by id and by its name written in lower case; each key rewrites the
    // config and restarts the program, and clear_received makes wait_for see only this run's
    // login.
    for (const std::string key : {"20202", "sala prueba"}) {
        SCOPED_TRACE(key);
        server.clear_received();
        write_config("[reflector]\nprotocol = YSF\nysf_host = " + key + "\n");
        run();
        wait_linked(server);
        stop_program();
    }
}

// Every bad configuration must end with status 2, exactly one line on stderr naming the problem,
// and no traffic to the radio simulator.
TEST_F(HeadlessService, ConfigurationErrorsEndWithStatusTwoAndOneLine) {
    std::filesystem::create_directories(dir.path() / "data");
    std::ofstream(dir.path() / "data/YSFHosts.txt") << "00001;Otra;Nada;192.0.2.1;42000;\n";
    struct Case {
        const char* name;
        std::string config;
        const char* err;
    };
    // Each case names the text its error line must contain; the last requires a token whenever the
    // dashboard listens on all interfaces.
    const Case cases[] = {
        {"no reflector at all", "", "[reflector]"},
        {"unknown ysf_host", "[reflector]\nprotocol = YSF\nysf_host = 99999\n", "99999"},
        {"unknown protocol", "[reflector]\nprotocol = DMR\nhost = h\nport = 1\n",
         "[reflector] protocol"},
        {"home_minutes not a number",
         "[reflector]\nprotocol = YSF\nhost = h\nport = 1\nhome_minutes = pronto\n",
         "home_minutes"},
        {"web port out of range",
         "[reflector]\nprotocol = YSF\nhost = h\nport = 1\n[web]\nport = 0x50\n", "[web] port"},
        {"open bind without a token",
         "[reflector]\nprotocol = YSF\nhost = h\nport = 1\n[web]\nport = 8080\nbind = 0.0.0.0\n",
         "token"},
    };
    // The program object is replaced per case; each run must end on its own within 20 s, since
    // nothing signals it.
    for (const auto& c : cases) {
        write_config(c.config);
        run();
        const auto status = program->wait(20000ms);
        ASSERT_TRUE(status.has_value()) << c.name;
        EXPECT_EQ(*status, 2) << c.name << ": " << program->err();
        const std::string err = program->err();
        EXPECT_NE(err.find(c.err), std::string::npos) << c.name << ": " << err;
        // Exactly one newline means a single line of error text, not a usage dump or stack of
        // messages.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        // Refused before the radio was touched.
        EXPECT_TRUE(sim.received().empty()) << c.name;
    }
}

// The variables are set in the test process just before fork so only the child inherits them, and
// removed right after so later tests start without them; 1000000 µs is a one-second watchdog, so
// three pings fit well within 20 s.
TEST_F(HeadlessService, TellsTheServiceManagerReadyStatusAndWatchdog) {
    NotifySocket notify(dir.path() / "notify");
    write_config(reflector_at(server));
    ::setenv("NOTIFY_SOCKET", notify.path().c_str(), 1);
    ::setenv("WATCHDOG_USEC", "1000000", 1);
    run();
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    // Stops as soon as exactly one READY=1 and at least three WATCHDOG=1 have arrived, or after 20
    // s.
    const auto messages = notify.collect(20000ms, [](const auto& m) {
        return count_of(m, "READY=1") == 1 && count_of(m, "WATCHDOG=1") >= 3;
    });
    ASSERT_EQ(count_of(messages, "READY=1"), 1u) << program->err();
    EXPECT_GE(count_of(messages, "WATCHDOG=1"), 3u);
    // Everything before the READY message is searched for the status sent while the radio was
    // coming up.
    const auto ready = std::find(messages.begin(), messages.end(), "READY=1");
    // Before READY the program said it was bringing the radio up; READY comes once linked.
    EXPECT_NE(std::find(messages.begin(), ready, "STATUS=Conectando la radio"), ready);
    const std::string linked =
        "STATUS=Radio enlazada, YSF 127.0.0.1:" + std::to_string(server.port()) + " enlazado";
    // Each pass drains 100 ms more into the shared history and counts over all of it, so the check
    // holds once the linked status has been sent exactly once.
    EXPECT_TRUE(eventually([&] {
        return count_of(notify.collect(100ms, [](const auto&) { return false; }), linked) == 1;
    })) << messages.size();
    // A zero timeout checks what has already arrived: the link must exist by now.
    EXPECT_TRUE(server.wait_for("YSFP", 1, 0ms));
    program->signal(SIGTERM);
    // The returned history also holds every earlier message, but STOPPING=1 must appear in it
    // exactly once.
    const auto after =
        notify.collect(10000ms, [](const auto& m) { return count_of(m, "STOPPING=1") == 1; });
    EXPECT_EQ(count_of(after, "STOPPING=1"), 1u);
    EXPECT_EQ(program->wait(20000ms), 0);
}

// home_minutes 0.05 is 3 seconds (0.05 × 60), the idle time after which the program returns to the
// configured reflector.
TEST_F(HeadlessService, DashboardStatusEventsAndSwitchingReflectorThenBackHome) {
    server_sim::ServerSim second;
    write_config(reflector_at(server) + "home_minutes = 0.05\n" + web());
    run();
    wait_linked(server);
    ASSERT_TRUE(dashboard_up()) << program->err();

    const json st = get_json("/api/status");
    EXPECT_EQ(st["radio"]["state"], "enlazada");
    EXPECT_EQ(st["radio"]["model"], "FT5D");
    EXPECT_EQ(st["reflector"]["protocol"], "YSF");
    EXPECT_EQ(st["reflector"]["host"], "127.0.0.1");
    EXPECT_EQ(st["reflector"]["port"], server.port());
    EXPECT_EQ(st["reflector"]["link"], "enlazado");
    EXPECT_EQ(st["reflector"]["home"], true);
    EXPECT_TRUE(st["talking"].is_null());
    EXPECT_GE(st["uptime_s"].get<long>(), 0);
    EXPECT_TRUE(get_json("/api/heard")["heard"].empty());

    // A raw connection keeps the event stream open; the first "retry:" line shows the stream has
    // started, and the response headers must name text/event-stream.
    RawConnection events(web_port);
    ASSERT_TRUE(events.connected());
    events.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(events.read_until("retry:", 5000ms)) << events.text();
    EXPECT_NE(events.text().find("text/event-stream"), std::string::npos);

    // Switch to the second server: the first hears the unlink, the second the login.
    auto c = client();
    // 202 means the switch is accepted and runs in the background; the first server then hears the
    // unlink, the second the login, and the stream reports link_down and link_up.
    const auto res =
        c.Post("/api/link",
               json({{"protocol", "YSF"}, {"host", "127.0.0.1"}, {"port", second.port()}}).dump(),
               "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 202) << res->body;
    EXPECT_TRUE(server.wait_for("YSFU", 1, 10000ms));
    EXPECT_TRUE(second.wait_for("YSFP", 1, 10000ms));
    EXPECT_TRUE(events.read_until("event: link_down", 10000ms)) << events.text();
    EXPECT_TRUE(events.read_until("event: link_up", 10000ms)) << events.text();
    EXPECT_TRUE(eventually([&] {
        const json s = get_json("/api/status");
        return s["reflector"]["port"] == second.port() && s["reflector"]["link"] == "enlazado" &&
               s["reflector"]["home"] == false;
    }));
    EXPECT_TRUE(sim.received().size() > 0);
    // Switching reflectors must not make the program lose the radio.
    EXPECT_EQ(log().find("RADIO sin respuesta"), std::string::npos);

    // Nothing heard for 3 s: back to the configured reflector, the radio still up.
    server.clear_received();
    // About 3 s after the switch with no traffic the program unlinks from the second server and
    // logs back in to the first; the timeouts leave ample margin.
    EXPECT_TRUE(second.wait_for("YSFU", 1, 15000ms));
    EXPECT_TRUE(server.wait_for("YSFP", 1, 10000ms));
    EXPECT_TRUE(eventually([&] {
        const json s = get_json("/api/status");
        return s["reflector"]["port"] == server.port() && s["reflector"]["home"] == true &&
               s["reflector"]["link"] == "enlazado" && s["radio"]["state"] == "enlazada";
    }));
    // The failure message treats a P010010 frame reaching the radio as the radio link being
    // closed, so none may appear.
    const auto frames = sim.received();
    EXPECT_TRUE(std::none_of(frames.begin(), frames.end(), [](const auto& f) {
        return f.text == "P010010";
    })) << "the radio link was closed";

    // Unlink: the server hears YSFU, the state says so.
    server.clear_received();
    // This configuration has no token, so unlink needs no Authorization header.
    const auto un = c.Post("/api/unlink", "", "application/json");
    ASSERT_TRUE(un);
    EXPECT_EQ(un->status, 202);
    EXPECT_TRUE(server.wait_for("YSFU", 1, 10000ms));
    EXPECT_TRUE(
        eventually([&] { return get_json("/api/status")["reflector"]["link"] == "desvinculado"; }));
    stop_program();
}

TEST_F(HeadlessService, BadRequestsAreRefusedAndChangeNothing) {
    // The token is set, so link and unlink require it as a Bearer header.
    write_config(reflector_at(server) + web("token = s3creto-de-prueba\n"));
    run();
    wait_linked(server);
    ASSERT_TRUE(dashboard_up()) << program->err();
    // The reflector part of the status is kept as text so any change, however small, is caught at
    // the end.
    const std::string before = get_json("/api/status")["reflector"].dump();
    server.clear_received();

    const std::string good = "Bearer s3creto-de-prueba";
    const std::string link_body =
        json({{"protocol", "YSF"}, {"host", "127.0.0.1"}, {"port", 9}}).dump();
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        std::string authorization;
        std::string type;
        std::string body;
        int status;
    };
    // Each case is sent on its own connection with Connection: close and only the status code of
    // the reply is checked; the last sends a 64 KiB body of spaces.
    const Case cases[] = {
        {"unknown route", "GET", "/api/nada", "", "", "", 404},
        {"link by GET", "GET", "/api/link", good, "", "", 405},
        {"unlink by GET", "GET", "/api/unlink", good, "", "", 405},
        {"link without token", "POST", "/api/link", "", "application/json", link_body, 401},
        {"unlink without token", "POST", "/api/unlink", "", "application/json", "", 401},
        {"wrong token", "POST", "/api/link", "Bearer s3creto-de-prueb", "application/json",
         link_body, 401},
        {"token not as bearer", "POST", "/api/link", "s3creto-de-prueba", "application/json",
         link_body, 401},
        {"not JSON", "POST", "/api/link", good, "application/json", "{protocol: YSF", 400},
        {"JSON but not an object", "POST", "/api/link", good, "application/json", "[1,2]", 400},
        {"unknown protocol", "POST", "/api/link", good, "application/json",
         json({{"protocol", "DMR"}, {"host", "h"}, {"port", 1}}).dump(), 400},
        {"port out of range", "POST", "/api/link", good, "application/json",
         json({{"protocol", "YSF"}, {"host", "h"}, {"port", 70000}}).dump(), 400},
        {"port of the wrong type", "POST", "/api/link", good, "application/json",
         json({{"protocol", "YSF"}, {"host", "h"}, {"port", json::array()}}).dump(), 400},
        {"unknown host-list entry", "POST", "/api/link", good, "application/json",
         json({{"protocol", "YSF"}, {"ysf_host", "99999"}}).dump(), 400},
        {"not sent as JSON", "POST", "/api/link", good, "text/plain", link_body, 415},
        {"oversized body", "POST", "/api/link", good, "application/json",
         std::string(64 * 1024, ' '), 413},
    };
    for (const auto& c : cases) {
        RawConnection conn(web_port);
        ASSERT_TRUE(conn.connected()) << c.name;
        std::string request =
            std::string(c.method) + " " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!c.authorization.empty()) {
            request += "Authorization: " + c.authorization + "\r\n";
        }
        if (!c.type.empty()) {
            request += "Content-Type: " + c.type + "\r\n";
        }
        // Content-Length is always sent, 0 for an empty body, so the server never waits for a body
        // that does not come.
        request += "Content-Length: " + std::to_string(c.body.size()) +
                   "\r\nConnection: close\r\n\r\n" + c.body;
        conn.send(request);
        // Reading up to the blank line after the headers is enough: the status line, e.g.
        // "HTTP/1.1 401", comes first.
        conn.read_until("\r\n\r\n", 10000ms);
        EXPECT_TRUE(conn.text().starts_with("HTTP/1.1 " + std::to_string(c.status)))
            << c.name << ": " << conn.text().substr(0, 200);
    }
    // The token is a secret: not in the log.
    EXPECT_EQ(log().find("s3creto"), std::string::npos);
    // Waits 1.5 s so any refused request that still had an effect would show in the status or as
    // an unlink at the server.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(get_json("/api/status")["reflector"].dump(), before);
    EXPECT_TRUE(server.received("YSFU").empty());

    // With the token, the same request goes through.
    auto cl = client();
    // The same unlink that was refused without a token goes through once the Bearer header is
    // right.
    const auto ok =
        cl.Post("/api/unlink", httplib::Headers{{"Authorization", good}}, "", "application/json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 202);
    EXPECT_TRUE(server.wait_for("YSFU", 1, 10000ms));
    stop_program();
}

// A request with no blank line after its headers never completes, so only the program's time limit
// can close it.
TEST_F(HeadlessService, TooManyAndSlowClientsAreCutOff) {
    write_config(reflector_at(server) + web());
    run();
    wait_linked(server);
    ASSERT_TRUE(dashboard_up()) << program->err();

    // A client that sends half a request and stalls is closed after the time limit.
    RawConnection slow(web_port);
    slow.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    EXPECT_TRUE(slow.closed_by_peer(20000ms));

    // Clients that keep their connection open after a request (as browsers do) hold it until the
    // request limit; past the program's cap (128 connections) the next ones get 503 at once and
    // are closed. A crowd of 140 meets the cap however slowly it is served.
    constexpr int CROWD = 140;
    // All 140 connections send complete requests and stay open, so none frees its slot while the
    // others arrive.
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < CROWD; ++i) {
        held.push_back(std::make_unique<RawConnection>(web_port));
        held.back()->send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    int served = 0;
    int refused = 0;
    for (auto& h : held) {
        // Every client must get some reply within 10 s; with a cap of 128 at least 140 − 128 = 12
        // get 503.
        ASSERT_TRUE(h->read_until("\r\n\r\n", 10000ms));
        served += h->text().starts_with("HTTP/1.1 200") ? 1 : 0;
        refused += h->text().starts_with("HTTP/1.1 503") ? 1 : 0;
    }
    EXPECT_EQ(served + refused, CROWD);
    EXPECT_LE(served, 128);
    EXPECT_GE(refused, CROWD - 128);
    for (auto& h : held) {
        if (h->text().starts_with("HTTP/1.1 503")) {
            EXPECT_TRUE(h->closed_by_peer(5000ms)) << "a refused client is closed";
        }
    }
    // Destroying the connections closes them, freeing the program's slots.
    held.clear();

    // Once they are gone, clients are served again.
    EXPECT_TRUE(eventually(
        [&] {
            auto c = client();
            const auto res = c.Get("/api/status");
            return res && res->status == 200;
        },
        20000ms));
    stop_program();
}

TEST_F(HeadlessService, LastHeardListsOversBothWaysNewestFirst) {
    write_config(reflector_at(server) + web());
    run();
    wait_linked(server);
    ASSERT_TRUE(dashboard_up()) << program->err();

    // The network over comes first and is awaited until the heard list holds it, so the radio over
    // is certainly the newer one.
    network_over("QZ1NET", 12);
    ASSERT_TRUE(sim.wait_for("S00010", 1, 10000ms));
    ASSERT_TRUE(eventually([&] { return get_json("/api/heard")["heard"].size() == 1; }));
    // A half-second gap keeps the two overs from overlapping.
    std::this_thread::sleep_for(500ms);
    radio_over("QZ2RAD", 8);
    ASSERT_TRUE(eventually([&] { return get_json("/api/heard")["heard"].size() == 2; }))
        << get_json("/api/heard").dump();

    const auto heard = get_json("/api/heard")["heard"];
    EXPECT_EQ(heard[0]["talker"], "QZ2RAD");
    EXPECT_EQ(heard[0]["direction"], "radio_to_net");
    EXPECT_EQ(heard[0]["direction_text"], "radio → red");
    EXPECT_EQ(heard[0]["end"], "fin");
    EXPECT_EQ(heard[0]["frames"], 8);
    // Eight frames 100 ms apart last about 0.8 s, well above 0.3.
    EXPECT_GT(heard[0]["duration_s"].get<double>(), 0.3);
    EXPECT_EQ(heard[1]["talker"], "QZ1NET");
    EXPECT_EQ(heard[1]["direction"], "net_to_radio");
    EXPECT_EQ(heard[1]["direction_text"], "red → radio");
    EXPECT_EQ(heard[1]["end"], "fin");
    EXPECT_EQ(heard[1]["frames"], 12);
    EXPECT_TRUE(get_json("/api/status")["talking"].is_null());
    stop_program();
}

TEST_F(HeadlessService, PageInABrowserShowsAnOverWithoutReloading) {
    if (Browser::program().empty()) {
        GTEST_SKIP() << "chromium is not installed (scripts/test.sh installs it)";
    }
    std::filesystem::create_directories(dir.path() / "data");
    // The reflector comes from the host list, so the page and the status show a label taken from
    // that entry.
    std::ofstream(dir.path() / "data/YSFHosts.txt")
        << "20202;Sala Prueba;Pruebas;127.0.0.1;" << server.port() << ";\n";
    write_config("[reflector]\nprotocol = YSF\nysf_host = 20202\n" + web());
    run();
    wait_linked(server);
    ASSERT_TRUE(dashboard_up()) << program->err();

    Browser browser(dir.path() / "browser");
    browser.open("http://127.0.0.1:" + std::to_string(web_port) + "/", 412, 860);
    // The page shows "en vivo" once its event stream is connected; 30 s covers the browser's
    // start-up.
    ASSERT_TRUE(eventually([&] { return browser.text_of("conn") == "en vivo"; }, 30000ms))
        << browser.text_of("conn");
    EXPECT_TRUE(eventually([&] { return browser.text_of("radio-state") == "enlazada"; }))
        << browser.text_of("radio-state");
    EXPECT_EQ(browser.text_of("radio-model"), "FT5D");
    EXPECT_EQ(browser.text_of("reflector-label"),
              get_json("/api/status")["reflector"]["label"].get<std::string>());
    EXPECT_EQ(browser.text_of("link-state"), "enlazado");
    EXPECT_EQ(browser.text_of("talker"), "—");
    // QZ4PAG is not yet listed, so its later appearance can only come over the event stream.
    EXPECT_EQ(browser.text_of("heard").find("QZ4PAG"), std::string::npos);

    // The page was loaded before these overs: what it shows came over the event stream.
    radio_over("QZ4PAG", 6);
    EXPECT_TRUE(eventually([&] {
        return browser.text_of("heard").find("QZ4PAG") != std::string::npos;
    })) << browser.text_of("heard");
    // 60 frames 20 ms apart take about 1.2 s, long enough to see the talker on the page and take
    // the screenshot mid-over; the thread is joined before the heard list is checked.
    std::thread talker([&] { network_over("QZ3NET", 60); });
    EXPECT_TRUE(eventually([&] { return browser.text_of("talker") == "QZ3NET"; }))
        << browser.text_of("talker");
    EXPECT_EQ(browser.text_of("talker-direction"), "red → radio");
    const std::string png = browser.screenshot_png();
    talker.join();
    EXPECT_TRUE(
        eventually([&] { return browser.text_of("heard").find("QZ3NET") != std::string::npos; }));
    // Every PNG file starts with byte 0x89 followed by "PNG".
    EXPECT_TRUE(png.starts_with("\x89PNG"));
    // docs/ keeps a copy; TARNVALE_SCREENSHOT_DIR says where to write it.
    if (const char* out = std::getenv("TARNVALE_SCREENSHOT_DIR")) {
        // Only written when the variable is set; a normal test run leaves no file behind.
        std::filesystem::create_directories(out);
        std::ofstream(std::filesystem::path(out) / "dashboard.png", std::ios::binary) << png;
    }
    stop_program();
}

TEST_F(HeadlessService, PageLinksAndUnlinksWithTheTokenAndRemembersIt) {
    if (Browser::program().empty()) {
        GTEST_SKIP() << "chromium is not installed (scripts/test.sh installs it)";
    }
    server_sim::ServerSim second;
    std::filesystem::create_directories(dir.path() / "data");
    // Two host-list entries, one per simulator, so the page can switch between them by id.
    std::ofstream(dir.path() / "data/YSFHosts.txt")
        << "20202;Sala Uno;Primera;127.0.0.1;" << server.port() << ";\n"
        << "30303;Sala Dos;Segunda;127.0.0.1;" << second.port() << ";\n";
    const std::string token = "s3creto-de-prueba";
    write_config("[reflector]\nprotocol = YSF\nysf_host = 20202\n" +
                 web("token = " + token + "\n"));
    run();
    wait_linked(server);
    ASSERT_TRUE(dashboard_up()) << program->err();

    Browser browser(dir.path() / "browser");
    browser.open("http://127.0.0.1:" + std::to_string(web_port) + "/", 412, 860);
    // Shorthands for the page's control message and for whether its event stream is live.
    const auto msg = [&] { return browser.text_of("control-msg"); };
    const auto live = [&] { return browser.text_of("conn") == "en vivo"; };
    ASSERT_TRUE(eventually(live, 30000ms)) << browser.text_of("conn");
    // The reflector is shown by its name, never by its address.
    const std::string home_label = get_json("/api/status")["reflector"]["label"];
    // The label comes from the status; the page must show the same text once its data has arrived.
    EXPECT_TRUE(eventually([&] { return browser.text_of("reflector-label") == home_label; }))
        << browser.text_of("reflector-label");
    EXPECT_EQ(browser.text_of("reflector-label").find("127.0.0.1"), std::string::npos);
    // This server has a token and a home reflector: the page asks for the one and offers the
    // other.
    EXPECT_TRUE(eventually([&] {
        // eval returns JSON true only when both the token row and the home button are visible.
        return browser.eval(
                   "!document.getElementById('token-row').hidden && "
                   "!document.getElementById('btn-home').hidden") == true;
    }));

    // Suggestions from the host list while typing.
    browser.type("reflector", "sala");
    // Typing "sala" must offer both entries, "Sala Uno" and "Sala Dos".
    EXPECT_TRUE(eventually([&] {
        return browser.eval("document.querySelectorAll('#reflector-hosts option').length") == 2;
    }));

    // A wrong token: an error on the page, and nothing changes.
    server.clear_received();
    // A rejected token must not be stored: localStorage stays empty for it, while the correct
    // token is remembered after use, as the reload below shows.
    browser.type("token", "equivocado");
    browser.type("reflector", "30303");
    browser.click("btn-link");
    EXPECT_TRUE(eventually([&] { return msg().find("Token incorrecto") != std::string::npos; }))
        << msg();
    // Waits 1.5 s so a request that wrongly got through would reach the simulators before they are
    // checked.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(server.received("YSFU").empty());
    EXPECT_TRUE(second.received("YSFP").empty());
    EXPECT_EQ(get_json("/api/status")["reflector"]["label"], home_label);
    EXPECT_TRUE(browser.eval("localStorage.getItem('tarnvale.token')").is_null());

    // A reflector no list holds: said on the page, nothing sent.
    browser.type("token", token);
    // The token is right this time, so the refusal can only come from the unknown id.
    browser.type("reflector", "99999");
    browser.click("btn-link");
    EXPECT_TRUE(eventually([&] {
        return msg().find("Reflector desconocido") != std::string::npos;
    })) << msg();
    EXPECT_TRUE(second.received("YSFP").empty());

    // The token and the second reflector's id, then Enlazar: the second server hears the login.
    browser.type("reflector", "30303");
    // The token field still holds the correct token typed above.
    browser.click("btn-link");
    EXPECT_TRUE(second.wait_for("YSFP", 1, 15000ms)) << msg();
    EXPECT_TRUE(server.wait_for("YSFU", 1, 10000ms));
    // Both the program's status and the page must show the second reflector, with the page's label
    // equal to the status label.
    EXPECT_TRUE(eventually([&] {
        const json s = get_json("/api/status");
        return s["reflector"]["port"] == second.port() && s["reflector"]["link"] == "enlazado" &&
               browser.text_of("reflector-label") == s["reflector"]["label"] &&
               browser.text_of("link-state") == "enlazado";
    })) << browser.text_of("reflector-label");
    EXPECT_NE(browser.text_of("reflector-label"), home_label);

    // Desenlazar: the second server hears the unlink.
    browser.click("btn-unlink");
    EXPECT_TRUE(second.wait_for("YSFU", 1, 10000ms)) << msg();
    EXPECT_TRUE(eventually([&] { return browser.text_of("reflector-label") == "sin reflector"; }))
        << browser.text_of("reflector-label");

    // After a reload the remembered token works: back to the home reflector.
    server.clear_received();
    // The marker exists only on the current page; its absence after reload proves a fresh page,
    // whose token field must be filled from storage.
    browser.eval("window.tarnvaleBeforeReload = true");
    browser.reload();
    ASSERT_TRUE(eventually(
        [&] {
            return browser.eval(
                       "window.tarnvaleBeforeReload === undefined && "
                       "document.getElementById('token').value === '" +
                       token + "'") == true &&
                   live();
        },
        30000ms));
    // The home button needs the remembered token; success shows as a new login at the first server
    // and a "Volviendo a" message.
    browser.click("btn-home");
    EXPECT_TRUE(server.wait_for("YSFP", 1, 15000ms)) << msg();
    EXPECT_TRUE(eventually([&] { return msg().find("Volviendo a") != std::string::npos; }))
        << msg();
    EXPECT_TRUE(eventually([&] { return browser.text_of("reflector-label") == home_label; }));
    stop_program();
}

}  // namespace
