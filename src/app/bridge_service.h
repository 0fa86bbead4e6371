#pragma once

// The headless program's control: over a running radio link it keeps one reflector session,
// linked to the configured destination at start, switched or dropped on the dashboard's request,
// and taken back to the configured destination after a time without traffic. It keeps the
// station state and the service manager's status line up to date. All linking and unlinking runs
// on its own thread ("control"), so a request never waits for a login.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "station/assembly.h"
#include "app/headless_settings.h"
#include "app/notifier.h"
#include "app/station_state.h"
#include "common/config.h"
#include "common/settings.h"
#include "radio/radio_serial.h"

class BridgeService {
public:
    struct Options {
        headless_settings::Target home;
        std::optional<std::chrono::milliseconds> home_after;
        headless_settings::HostListPlaces places;
        std::chrono::milliseconds tick{1000};  // how often the link and radio are looked at
    };

    // `bm` completes the destinations asked for later (the BM server and password); `client` is
    // what every reflector client is built from.
    BridgeService(settings::Bm bm, settings::Client client, RadioSerial& radio, StationState& state,
                  Notifier& notifier, Options options);
    // Unlinks and waits for the control thread.
    ~BridgeService();
    BridgeService(const BridgeService&) = delete;
    BridgeService& operator=(const BridgeService&) = delete;

    // Starts the control thread, which links to the configured destination first.
    void start();
    // Checks a destination and hands it to the control thread; returns its label. Throws
    // headless_settings::TargetError (nothing changes then).
    std::string request_link(const headless_settings::TargetRequest& request);
    void request_unlink();
    // Ends a login in progress and stops the control thread, which unlinks.
    void stop();
    // Waits until the first login has been tried or the service stopped; returns false when that
    // login could not even be attempted (a socket or server reply error: the program ends).
    bool wait_first_login();

    // The worker threads' heartbeats: the radio link's, and the reflector client's while linked.
    std::vector<std::pair<std::string, std::uint64_t>> heartbeats() const;

private:
    struct Unlink {};
    using Command = std::variant<headless_settings::Target, Unlink>;

    void _control_loop();
    void _link(const headless_settings::Target& target);
    void _unlink();
    void _look();
    bool _stopping() const;

    const settings::Bm _bm;
    const settings::Client _client_settings;
    RadioSerial& _radio;
    StationState& _state;
    Notifier& _notifier;
    const Options _options;

    mutable std::mutex _mtx;
    std::condition_variable _cv;
    std::optional<Command> _pending;  // the newest request wins
    bool _stop = false;
    bool _first_login_done = false;
    bool _first_login_failed = false;

    mutable std::mutex _session_lock;
    std::unique_ptr<assembly::ReflectorSession> _session;  // guarded by _session_lock

    // Control thread only.
    bool _at_home = false;
    std::chrono::steady_clock::time_point _switched_at;

    std::jthread _thread;
};
