#pragma once

// The dashboard: the page, the JSON API and the event stream, served over HTTP by the program
// itself on its own threads. It reads the station state and hands link and unlink requests to the
// program's control; it never touches the links itself.
//
//   GET  /             the page (compiled in, no outside resources)
//   GET  /api/status   radio, reflector and link, who is talking, uptime
//   GET  /api/heard    the last-heard list, newest first
//   GET  /api/events   Server-Sent Events: over_start, over_end, link_up, link_down, radio,
//                      reflector
//   POST /api/link     {"protocol", "host" or "ysf_host", "port", "room"}   (token)
//   POST /api/unlink                                                       (token)

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/headless_settings.h"
#include "app/station_state.h"

namespace httplib {
class Server;
}

class Dashboard {
public:
    static constexpr std::size_t MAX_CLIENTS = 32;  // connections served at once
    static constexpr std::size_t MAX_BODY = 4096;
    static constexpr std::chrono::seconds IO_LIMIT{5};  // each read or write of a client
    static constexpr std::chrono::seconds STREAM_PING{15};

    struct Control {
        // Switches to the destination; returns its label. Throws headless_settings::TargetError
        // for a destination that cannot be used (nothing is changed then).
        std::function<std::string(const headless_settings::TargetRequest&)> link;
        std::function<void()> unlink;
    };

    // A dashboard that cannot listen (address in use, bad address).
    class StartError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    Dashboard(headless_settings::WebSettings settings, StationState& state, Control control);
    ~Dashboard();
    Dashboard(const Dashboard&) = delete;
    Dashboard& operator=(const Dashboard&) = delete;

    // Binds and starts serving. Throws StartError.
    void start();
    // Ends every stream and stops serving; waits for the serving threads.
    void stop();
    int port() const { return _bound_port; }

    // Whether `header` (an Authorization value) carries `token`, compared in constant time.
    static bool token_matches(const std::string& header, const std::string& token);

private:
    void _routes();

    const headless_settings::WebSettings _settings;
    StationState& _state;
    Control _control;
    int _bound_port = 0;
    std::unique_ptr<httplib::Server> _server;
    std::jthread _thread;
};
