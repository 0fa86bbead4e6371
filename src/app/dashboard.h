#pragma once

// The dashboard: the page, the JSON API and the event stream, served over HTTP (or HTTPS with
// [web] cert and key) by the program itself. One thread serves every client, event-driven; a
// second one carries the station's events to the streams. It reads the station state and hands
// link requests to the program's control; it never touches the links itself.
//
//   GET  /                 the page; GET /app.js and /app.css its script and style (compiled in)
//   GET  /api/status       radio, reflector and link, who is talking, uptime
//   GET  /api/heard        the last-heard list, newest first
//   GET  /api/events       Server-Sent Events: over_start, over_end, link_up, link_down, radio,
//                          reflector
//   GET  /api/control      what the page's controls need: {"token": bool, "home": bool}
//   GET  /api/hosts?q=…    reflectors of the host lists whose id or name holds q (letter case
//                          aside), at most MAX_SUGGESTIONS
//   POST /api/link         {"reflector": id or name} or {"protocol", "host" or "ysf_host",
//                          "port", "room"}                                           (token)
//   POST /api/unlink                                                                 (token)
//   POST /api/home         back to the home reflector                                (token)
//
// Every request meets these rules. Host, Origin and Content-Type are checked on the header,
// before the body is read; the body's size as it is read; the token once it is read.
//   - a body over MAX_BODY gets 413 whatever its framing, before more than that is read (a POST
//     with neither length nor chunks, on a connection that closes after it, runs to the end of
//     what the client sends, as HTTP/1.0 clients send it);
//   - without a token, a Host other than 127.0.0.1, localhost or [::1] (any port) gets 403, so a
//     page of another site that has its own name point at this machine learns and changes
//     nothing;
//   - a POST whose Origin names another origin than the Host gets 403;
//   - a POST needs Content-Type: application/json (415), even with an empty body: a page of
//     another site cannot send that type without asking first, and nobody answers the asking;
//   - a POST needs the token when one is set (401).
// Each connection has REQUEST_LIMIT for a whole request (headers and body) and WRITE_LIMIT for
// each answer; past MAX_CONNECTIONS a new connection gets 503 and is closed at once.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/headless_settings.h"
#include "app/station_state.h"

namespace dashboard_http {
class Server;
}

class Dashboard {
public:
    static constexpr std::size_t MAX_CONNECTIONS = 128;  // connections held at once
    static constexpr std::size_t MAX_STREAMS = 32;       // of them, event streams
    static constexpr std::size_t MAX_BODY = 4096;
    static constexpr std::size_t MAX_HEADER = 8192;
    static constexpr std::chrono::seconds REQUEST_LIMIT{10};
    static constexpr std::chrono::seconds WRITE_LIMIT{10};
    static constexpr std::chrono::seconds STREAM_PING{15};
    // Events waiting for one stream client: one that falls further behind is cut off (its
    // browser reconnects and reads the state again).
    static constexpr std::size_t STREAM_BACKLOG = 64;
    static constexpr std::size_t MAX_SUGGESTIONS = 20;
    static constexpr std::size_t MAX_QUERY = 100;  // bytes of a suggestion query

    // One reflector of the host lists offered for what the user typed.
    struct HostSuggestion {
        std::string id;        // the list's number ("20202"); empty where the list has none
        std::string name;      // "Sala Prueba", "XLX307", "FCS001 - Demo"
        std::string protocol;  // "YSF", "XLX" or "FCS"
        std::string room;      // the XLX module or FCS room it links to; empty for none
        headless_settings::TargetRequest link;  // what /api/link is handed to link it
        // The query names it exactly: its id, its name, or its name and room. {"reflector": …}
        // links the first such suggestion.
        bool exact = false;

        // What the page's field shows for it and what, typed back, picks it: the id, else the
        // name and the room ("20202", "XLX307 B", "FCS001 - Demo 21").
        std::string text() const;
    };

    struct Control {
        // Switches to the destination; returns its label. Throws headless_settings::TargetError
        // for a destination that cannot be used (nothing is changed then).
        std::function<std::string(const headless_settings::TargetRequest&)> link;
        std::function<void()> unlink;
        // Back to the home reflector; returns its label. Empty when there is none.
        std::function<std::string()> home;
        // Suggestions for what the user typed, best first, at most `max`. Empty: none offered.
        std::function<std::vector<HostSuggestion>(std::string_view query, std::size_t max)> hosts;
    };

    // A dashboard that cannot listen (address in use, bad address, unusable certificate).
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
    // Closes every connection and stops serving; waits for the serving threads.
    void stop();
    int port() const { return _bound_port; }

    // Whether `header` (an Authorization value) carries `token`, compared in constant time.
    static bool token_matches(const std::string& header, const std::string& token);
    // Whether a Host value names this machine by loopback: 127.0.0.1, localhost or [::1], letter
    // case aside, with or without a port.
    static bool loopback_host(std::string_view host);
    // Whether an Origin value is the origin of `host` ("http://" or "https://" and the Host
    // value, a default port written or not).
    static bool same_origin(std::string_view origin, std::string_view host, bool tls);

private:
    const headless_settings::WebSettings _settings;
    StationState& _state;
    const Control _control;
    int _bound_port = 0;
    std::unique_ptr<dashboard_http::Server> _server;
};
