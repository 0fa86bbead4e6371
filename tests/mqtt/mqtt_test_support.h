/*
 * Test fixtures for the MQTT code. They run a real Mosquitto broker from a private temporary
 * directory with a password file, a generated config and, on request, TLS with self-signed
 * certificates. A Watcher client records every message the broker delivers; its callbacks run on a
 * libmosquitto thread and wake waiters through one mutex and condition variable. LogCapture
 * collects spdlog records. Builders make station events whose over start is fixed, so expected
 * timestamps are constants. A Broker must be started before a Watcher is made, because the
 * Watcher's constructor blocks until its subscription is acknowledged and throws after 20 seconds.
 */
#pragma once

// A real Mosquitto broker on a free loopback port (password file, optional TLS with a throwaway
// certificate), a libmosquitto client that records what the broker delivers, a log capture and
// builders of station events.

#include <mosquitto.h>
#include <netinet/in.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.h"
#include "e2e/e2e_support.h"
#include "station/station_events.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace mqtt_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The only account in the broker's password file; Watcher logs in with it, and any client under
// test must use the same pair.
inline constexpr const char* USER = "bridge";
inline constexpr const char* PASSWORD = "Cl4ve-del-puente";

// Only these four directories are tried, in order, and the first executable match wins; PATH is
// not searched.
inline fs::path find_program(const std::string& name) {
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"}) {
        const fs::path p = fs::path(dir) / name;
        if (::access(p.c_str(), X_OK) == 0)
            return p;
    }
    throw std::runtime_error(name + " is not installed (scripts/install-deps.sh installs it)");
}

// std::system gives non-zero both when the command exits with an error and when the shell cannot
// run it; either case throws with the command text.
inline void run(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// A self-signed certificate for 127.0.0.1 and its key; the certificate is its own CA.
inline void make_certificate(const fs::path& cert, const fs::path& key) {
    // An EC P-256 key with no passphrase, valid for two days. The IP subjectAltName lets hostname
    // checks pass for the loopback address. stderr is discarded, so a failure shows only as the
    // exception from run.
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key.string() + "' -out '" + cert.string() + "' 2>/dev/null");
}

// A Mosquitto broker on 127.0.0.1 that asks for USER / PASSWORD, with TLS when asked. Without
// persistence a restart forgets retained messages and sessions; with it, it keeps them (and the
// messages waiting for a client that subscribed with a lasting session).
struct BrokerOptions {
    bool tls = false;
    // With persistence the broker writes its state into the temporary directory and restores it on
    // the next start.
    bool persistent = false;
};

class Broker {
public:
    // The port is chosen once, so stop and start reuse the same port, config and password file.
    // Every client must log in because anonymous access is off. The config stream is closed when
    // the constructor returns, before start can read it.
    explicit Broker(BrokerOptions options = {}) : _port(test_support::free_tcp_port()) {
        const fs::path dir = _dir.path();
        run("'" + find_program("mosquitto_passwd").string() + "' -b -c '" +
            (dir / "passwd").string() + "' " + USER + " " + PASSWORD);
        std::ofstream conf(dir / "mosquitto.conf");
        conf << "per_listener_settings false\n"
             << "allow_anonymous false\n"
             << "password_file " << (dir / "passwd").string() << "\n"
             << "persistence " << (options.persistent ? "true" : "false") << "\n"
             << "persistence_location " << dir.string() << "/\n"
             << "log_dest file " << (dir / "broker.log").string() << "\n"
             << "log_type all\n"
             << "user root\n"
             << "listener " << _port << " 127.0.0.1\n";
        // Both certificates are made, but only the server pair goes into the config; other.crt
        // exists only as a CA that did not sign the broker's certificate. The lines come after the
        // listener line so that they apply to that listener.
        if (options.tls) {
            make_certificate(dir / "server.crt", dir / "server.key");
            make_certificate(dir / "other.crt", dir / "other.key");
            conf << "certfile " << (dir / "server.crt").string() << "\n"
                 << "keyfile " << (dir / "server.key").string() << "\n";
        }
    }
    ~Broker() { stop(); }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    // Starts the broker and waits until it takes connections.
    void start() {
        // Each start gets its own numbered output directory (run1, run2, …), so the output of a
        // restarted broker does not mix with the earlier run.
        const fs::path out = _dir.path() / ("run" + std::to_string(++_runs));
        fs::create_directories(out);
        _process = std::make_unique<e2e::Process>(
            std::vector<std::string>{find_program("mosquitto").string(), "-c",
                                     (_dir.path() / "mosquitto.conf").string()},
            out);
        // Polls plain TCP connects for up to 20 seconds. The error carries the process's stderr
        // and the broker log to show why it did not come up.
        if (!e2e::eventually([&] { return accepts(); }, 20s))
            throw std::runtime_error("the broker did not start: " + _process->err() + log());
    }
    // SIGTERM lets the broker shut down in an orderly way (and save state when persistent) before
    // the 10-second wait. The handle is dropped in every case, so start can be called again.
    void stop() {
        if (_process && _process->running()) {
            _process->signal(SIGTERM);
            _process->wait(10s);
        }
        _process.reset();
    }

    int port() const { return _port; }
    // The certificate the broker shows (its own CA), and another that did not sign it.
    fs::path ca_file() const { return _dir.path() / "server.crt"; }
    fs::path other_ca_file() const { return _dir.path() / "other.crt"; }
    std::string log() const { return e2e::read_text(_dir.path() / "broker.log"); }
    const fs::path& dir() const { return _dir.path(); }

private:
    // Only checks that the listener takes a TCP connection; there is no MQTT handshake. The socket
    // is closed when fd goes out of scope.
    bool accepts() const {
        unique_fd fd(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(_port));
        return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }

    // Declared before _port, so the directory exists before the port is picked and the constructor
    // body writes into it.
    test_support::TempDir _dir{"tarnvale-mqtt"};
    const int _port;
    int _runs = 0;
    std::unique_ptr<e2e::Process> _process;
};

struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// A client of the broker (as USER) that subscribes to `filter` and keeps every message it
// receives. It reconnects by itself after a broker restart. With a client id its session lasts
// while it is away (the broker keeps its messages); with a CA file it speaks TLS.
class Watcher {
public:
    // An empty client id lets libmosquitto pick one and asks for a clean session; a given id asks
    // for a lasting one. this is passed as user data so the captureless callbacks can reach the
    // Watcher.
    Watcher(int port, std::string filter, const std::string& client_id = "",
            const fs::path& ca_file = {})
        : _filter(std::move(filter)) {
        mosquitto_lib_init();
        _mosq =
            mosquitto_new(client_id.empty() ? nullptr : client_id.c_str(), client_id.empty(), this);
        mosquitto_username_pw_set(_mosq, USER, PASSWORD);
        if (!ca_file.empty())
            mosquitto_tls_set(_mosq, ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
        // Reconnects every second with no back-off, so the Watcher comes back quickly after a
        // broker restart.
        mosquitto_reconnect_delay_set(_mosq, 1, 1, false);
        // Runs on every successful connect, reconnects included, so the QoS 1 subscription is
        // renewed after each restart. Failed connects only wake waiters.
        mosquitto_connect_callback_set(_mosq, [](mosquitto* m, void* self, int rc) {
            auto* w = static_cast<Watcher*>(self);
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, w->_filter.c_str(), 1);
            std::lock_guard lock(w->_mtx);
            w->_connections += rc == 0 ? 1 : 0;
            w->_cv.notify_all();
        });
        mosquitto_subscribe_callback_set(_mosq, [](mosquitto*, void* self, int, int, const int*) {
            auto* w = static_cast<Watcher*>(self);
            std::lock_guard lock(w->_mtx);
            ++w->_subscriptions;
            w->_cv.notify_all();
        });
        mosquitto_message_callback_set(
            _mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
                auto* w = static_cast<Watcher*>(self);
                std::lock_guard lock(w->_mtx);
                // The payload is copied with its explicit length, so bytes after an embedded NUL
                // are kept.
                w->_messages.push_back({m->topic,
                                        std::string(static_cast<const char*>(m->payload),
                                                    static_cast<std::size_t>(m->payloadlen)),
                                        m->retain});
                w->_cv.notify_all();
            });
        // Keepalive is 60 seconds. loop_start runs the network and callbacks on a background
        // thread, which is why every field the callbacks touch is guarded by _mtx.
        if (mosquitto_connect_async(_mosq, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS ||
            mosquitto_loop_start(_mosq) != MOSQ_ERR_SUCCESS)
            throw std::runtime_error("the watcher cannot start");
        if (!wait([](const Watcher& w) { return w._subscriptions > 0; }))
            throw std::runtime_error("the watcher did not subscribe");
    }
    // Disconnect comes first, so the non-forced loop_stop can wait for the network thread to
    // finish on its own.
    ~Watcher() {
        mosquitto_disconnect(_mosq);
        mosquitto_loop_stop(_mosq, false);
        mosquitto_destroy(_mosq);
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    void publish(const std::string& topic, const std::string& payload, bool retain = false) {
        // QoS 1. The return code is ignored, so a publish while disconnected fails silently.
        mosquitto_publish(_mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, retain);
    }

    // Returns a copy taken under the lock; an empty topic returns every message.
    std::vector<Message> messages(const std::string& topic = "") const {
        std::lock_guard lock(_mtx);
        std::vector<Message> out;
        for (const auto& m : _messages)
            if (topic.empty() || m.topic == topic)
                out.push_back(m);
        return out;
    }
    std::vector<std::string> payloads(const std::string& topic) const {
        std::vector<std::string> out;
        for (const auto& m : messages(topic))
            out.push_back(m.payload);
        return out;
    }
    // Waits until `topic` has had at least `n` messages.
    bool wait_count(const std::string& topic, std::size_t n,
                    std::chrono::milliseconds timeout = 20s) {
        // Uses count_locked because wait already holds the non-recursive _mtx; calling messages()
        // here would deadlock.
        return wait([&](const Watcher&) { return count_locked(topic) >= n; }, timeout);
    }
    // Waits for the `n`th message on `topic` with this payload.
    bool wait_for(const std::string& topic, const std::string& payload, std::size_t n = 1,
                  std::chrono::milliseconds timeout = 20s) {
        return wait(
            [&](const Watcher& w) {
                // Counts only exact topic and payload matches, so n=2 waits for the same payload
                // to arrive a second time.
                std::size_t seen = 0;
                for (const auto& m : w._messages)
                    seen += m.topic == topic && m.payload == payload ? 1 : 0;
                return seen >= n;
            },
            timeout);
    }
    // Counts successful connects, so it rises by one with each broker restart the Watcher
    // survives.
    int connections() const {
        std::lock_guard lock(_mtx);
        return _connections;
    }

private:
    // The predicate runs with _mtx held and is rechecked on each notify_all from the callbacks.
    // The result is false if the timeout passes first.
    bool wait(const std::function<bool(const Watcher&)>& done,
              std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lock(_mtx);
        return _cv.wait_for(lock, timeout, [&] { return done(*this); });
    }
    std::size_t count_locked(const std::string& topic) const {
        std::size_t n = 0;
        for (const auto& m : _messages)
            n += m.topic == topic ? 1 : 0;
        return n;
    }

    const std::string _filter;
    mosquitto* _mosq = nullptr;
    mutable std::mutex _mtx;
    std::condition_variable _cv;
    std::vector<Message> _messages;
    int _connections = 0;
    int _subscriptions = 0;
};

// The log records (level and message) written while it exists.
class LogCapture {
public:
    struct Record {
        spdlog::level::level_enum level;
        std::string text;
    };

    // The sink stays registered with the logging code for exactly the lifetime of this object.
    LogCapture() : _sink(std::make_shared<Sink>()) { logging::add_log_sink(_sink); }
    ~LogCapture() { logging::remove_log_sink(_sink); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Record> records() const { return _sink->records(); }
    // Records at WARNING or above.
    std::vector<std::string> problems() const {
        std::vector<std::string> out;
        for (const auto& r : records())
            if (r.level >= spdlog::level::warn)
                out.push_back(r.text);
        return out;
    }
    std::string all() const {
        std::string text;
        for (const auto& r : records())
            text += r.text + "\n";
        return text;
    }
    // Polls the joined text, so the part may span the end of one record and the start of the next.
    bool wait_for(const std::string& part, std::chrono::milliseconds timeout = 20s) const {
        return e2e::eventually([&] { return all().find(part) != std::string::npos; }, timeout);
    }

private:
    // base_sink locks mutex_ around each sink_it_ call, and records() takes the same mutex, so
    // reads and writes from other threads do not overlap.
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<Record> records() {
            std::lock_guard lock(mutex_);
            return _records;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            // The message payload is a view into spdlog's buffer, so it is copied into an owned
            // string.
            _records.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
        }
        void flush_() override {}

    private:
        std::vector<Record> _records;
    };
    std::shared_ptr<Sink> _sink;
};

// Station events as the station emits them.
inline station::Target ysf_target(const std::string& name, const std::string& id, int port) {
    // Always a YSF link to the loopback address; tests that need another protocol change it
    // afterwards.
    station::Target t;
    t.link.host = "127.0.0.1";
    t.link.port = port;
    t.link.protocol = ysf_client::Protocol::ysf;
    t.name = name;
    t.ysf_id = id;
    return t;
}

// The event time is the current time, and the radio is always reported as linked.
inline station::Event reflector_event(station::ReflectorState state,
                                      std::optional<station::Target> target,
                                      station::LinkReason reason) {
    station::Event e;
    e.kind = station::Event::Kind::reflector;
    e.time = std::chrono::system_clock::now();
    e.radio = station::RadioState::linked;
    e.reflector = state;
    e.target = std::move(target);
    e.reason = reason;
    return e;
}

// The reflector state follows from the target, linked when one is given and none otherwise.
inline station::Event over_event(bool start, OverDirection direction, const std::string& talker,
                                 std::optional<station::Target> target,
                                 std::chrono::milliseconds duration = 0ms,
                                 OverEnd how = OverEnd::end_mark) {
    station::Event e;
    e.kind = start ? station::Event::Kind::over_start : station::Event::Kind::over_end;
    e.time = std::chrono::system_clock::now();
    e.radio = station::RadioState::linked;
    e.reflector = target ? station::ReflectorState::linked : station::ReflectorState::none;
    e.target = std::move(target);
    e.over.direction = direction;
    e.over.talker = talker;
    // The start is a fixed whole second, so the stamps in messages are constants. A start event
    // ends where it starts; only an end event adds the duration.
    e.over.start = std::chrono::system_clock::time_point(std::chrono::seconds(1741944413));
    e.over.end = e.over.start + (start ? 0ms : duration);
    e.over.how = how;
    return e;
}

}  // namespace mqtt_test
