#pragma once

// The dashboard's HTTP server, inside the program: what its request handling and its connections
// share. Only the dashboard's own sources include this.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http.hpp>

#include "app/dashboard.h"

namespace dashboard_http {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using Clock = std::chrono::steady_clock;

enum class Route { page, script, style, status, heard, events, control, hosts, link, unlink, home };

// What a request gets: an answer, or the start of an event stream.
struct Answer {
    std::optional<Response> response;
    bool stream = false;
};

// A connection that carries the event stream.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void send(std::shared_ptr<const std::string> text) = 0;
    virtual void end() = 0;
};

// Shared by the server's two files: the answer of an error (with the page's headers), an answer
// after which the connection closes, and a target's path without its query.
Response error_response(unsigned version, http::status status, const std::string& message,
                        const char* code = nullptr);
Response closing(Response res);
std::string_view path_of(std::string_view target);

// Everything that runs on the serving thread: the acceptor, the connections, the routes.
class Server {
public:
    Server(const headless_settings::WebSettings& settings, StationState& state,
           const Dashboard::Control& control)
        : _settings(settings), _state(state), _control(control) {}
    ~Server() { stop(); }

    int start();
    void stop();

    // Serving thread only, from here on.
    // The checks made on the header alone: which route, or the refusal.
    std::variant<Route, Response> screen(const Request& req) const;
    // The answer once the body is read.
    Answer answer(Route route, Request& req, const std::string& remote);
    bool stream_room() {
        std::erase_if(_streams, [](const auto& weak) { return weak.expired(); });
        return _streams.size() < Dashboard::MAX_STREAMS;
    }
    void add_stream(std::weak_ptr<EventSink> sink) { _streams.push_back(std::move(sink)); }
    void connection_ended() { --_connections; }

private:
    void _accept();
    void _on_accept(tcp::socket socket);
    void _refuse(tcp::socket& socket);
    void _relay_events();
    void _broadcast(const std::shared_ptr<const std::string>& text);
    void _end_streams();
    headless_settings::TargetRequest _pick(const std::string& reflector) const;
    Response _link(const Request& req, const std::string& remote);

    const headless_settings::WebSettings& _settings;
    StationState& _state;
    const Dashboard::Control& _control;

    // Destroyed in stop(), in this order, once the threads are gone: the connections (owned by
    // the handlers waiting in the context) go with the context, and each one counts itself out.
    std::optional<ssl::context> _tls;
    std::unique_ptr<net::io_context> _io;
    std::optional<tcp::acceptor> _acceptor;
    std::optional<net::steady_timer> _accept_retry;

    std::size_t _connections = 0;
    std::vector<std::weak_ptr<EventSink>> _streams;
    Clock::time_point _full_warned{};

    std::mutex _subscription_lock;
    std::shared_ptr<StationState::Subscription> _subscription;  // guarded by _subscription_lock
    bool _stopping = false;                                     // guarded by _subscription_lock

    std::jthread _relay;
    std::jthread _serving;
};

}  // namespace dashboard_http
