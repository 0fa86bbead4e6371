#include "app/dashboard.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <variant>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/text.h"
#include "dashboard_page.h"

namespace dashboard_http {

namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using nlohmann::json;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using Clock = std::chrono::steady_clock;

// What a connection holds of a request at most: the header, the body and the chunk framing
// around it. The socket is read no further until the request is answered.
constexpr std::size_t READ_LIMIT = Dashboard::MAX_HEADER + Dashboard::MAX_BODY + 4096;

// No inline script or style, no frames: the page can only run its own script and talk to its own
// server, and no other page can show it inside its own.
constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' "
    "data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

constexpr char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

std::string dump(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::array<unsigned char, 32> sha256(const std::string& text) {
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    ::EVP_Digest(text.data(), text.size(), digest.data(), &size, ::EVP_sha256(), nullptr);
    return digest;
}

Response make_response(unsigned version, http::status status, std::string body,
                       std::string_view type) {
    Response res{status, version};
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, "no-store");
    res.set("Content-Security-Policy", CONTENT_SECURITY_POLICY);
    res.set("X-Frame-Options", "DENY");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

Response json_response(unsigned version, http::status status, const json& body) {
    return make_response(version, status, dump(body), "application/json; charset=utf-8");
}

Response error_response(unsigned version, http::status status, const std::string& message,
                        const char* code = nullptr) {
    json body = {{"error", message}};
    if (code) {
        body["code"] = code;
    }
    return json_response(version, status, body);
}

// An answer given before the whole request was read: the connection cannot go on after it.
Response closing(Response res) {
    res.keep_alive(false);
    return res;
}

std::string_view path_of(std::string_view target) {
    return target.substr(0, target.find('?'));
}

// The value of `name` in the target's query, percent-decoded ('+' as a blank); empty when it is
// not there, none when it is badly encoded.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
    const std::size_t mark = target.find('?');
    std::string_view rest = mark == std::string_view::npos ? "" : target.substr(mark + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view part = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? "" : rest.substr(amp + 1);
        const std::size_t eq = part.find('=');
        if (part.substr(0, eq) != name) {
            continue;
        }
        const std::string_view value = eq == std::string_view::npos ? "" : part.substr(eq + 1);
        std::string decoded;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '+') {
                decoded += ' ';
            } else if (value[i] != '%') {
                decoded += value[i];
            } else {
                const int hi = i + 2 < value.size() ? text::hex_value(value[i + 1]) : -1;
                const int lo = hi >= 0 ? text::hex_value(value[i + 2]) : -1;
                if (lo < 0) {
                    return std::nullopt;
                }
                decoded += static_cast<char>(hi * 16 + lo);
                i += 2;
            }
        }
        return decoded;
    }
    return std::string();
}

bool json_type(std::string_view content_type) {
    const std::string_view media = text::trim(content_type.substr(0, content_type.find(';')));
    return iequals(media, "application/json");
}

// A JSON field as text: strings as they are, whole numbers written out; anything else is refused.
std::optional<std::string> field(const json& body, const char* name) {
    const auto it = body.find(name);
    if (it == body.end() || it->is_null()) {
        return std::nullopt;
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    if (it->is_number_integer()) {
        return std::to_string(it->get<long long>());
    }
    throw headless_settings::TargetError(std::string("el campo ") + name +
                                         " debe ser texto o un número entero");
}

json request_json(const headless_settings::TargetRequest& r) {
    json j = json::object();
    const std::pair<const char*, const std::optional<std::string>*> fields[] = {
        {"protocol", &r.protocol}, {"host", &r.host},         {"port", &r.port},
        {"room", &r.room},         {"ysf_host", &r.ysf_host},
    };
    for (const auto& [name, value] : fields) {
        if (*value) {
            j[name] = **value;
        }
    }
    return j;
}

enum class Route { page, script, style, status, heard, events, control, hosts, link, unlink, home };

struct RouteEntry {
    std::string_view path;
    http::verb method;
    Route route;
};

constexpr RouteEntry ROUTES[] = {
    {"/", http::verb::get, Route::page},
    {"/app.js", http::verb::get, Route::script},
    {"/app.css", http::verb::get, Route::style},
    {"/api/status", http::verb::get, Route::status},
    {"/api/heard", http::verb::get, Route::heard},
    {"/api/events", http::verb::get, Route::events},
    {"/api/control", http::verb::get, Route::control},
    {"/api/hosts", http::verb::get, Route::hosts},
    {"/api/link", http::verb::post, Route::link},
    {"/api/unlink", http::verb::post, Route::unlink},
    {"/api/home", http::verb::post, Route::home},
};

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

}  // namespace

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

namespace {

// One connection: requests read under a deadline and answered one after another; or, after
// GET /api/events, a stream of events written as they come.
template <bool Tls>
class Session : public EventSink, public std::enable_shared_from_this<Session<Tls>> {
public:
    using Stream = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

    template <class... TlsContext>
    Session(Server& server, tcp::socket&& socket, std::string remote, TlsContext&... tls)
        : _server(server),
          _stream(std::move(socket), tls...),
          _buffer(READ_LIMIT),
          _remote(std::move(remote)),
          _ping(_stream.get_executor()) {}
    ~Session() override { _server.connection_ended(); }

    void run() {
        if constexpr (Tls) {
            beast::get_lowest_layer(_stream).expires_after(Dashboard::REQUEST_LIMIT);
            _stream.async_handshake(ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        if (!ec) {
                                            self->_read_request();
                                        }
                                    });
        } else {
            _read_request();
        }
    }

    void send(std::shared_ptr<const std::string> text) override {
        if (_closed) {
            return;
        }
        if (_queue.size() >= Dashboard::STREAM_BACKLOG) {
            end();  // a client that does not read is not waited for
            return;
        }
        _queue.push_back(std::move(text));
        if (_queue.size() == 1) {
            _write_queued();
        }
    }

    void end() override {
        if (_closed) {
            return;
        }
        _closed = true;
        _ping.cancel();
        beast::error_code ec;
        auto& socket = beast::get_lowest_layer(_stream).socket();
        socket.shutdown(tcp::socket::shutdown_both, ec);
        socket.close(ec);
    }

private:
    void _read_request() {
        _parser.emplace();
        _parser->header_limit(Dashboard::MAX_HEADER);
        _parser->body_limit(Dashboard::MAX_BODY);
        // One deadline for the whole request, headers and body: trickling bytes does not
        // extend it.
        beast::get_lowest_layer(_stream).expires_after(Dashboard::REQUEST_LIMIT);
        http::async_read_header(_stream, _buffer, *_parser,
                                [self = this->shared_from_this()](
                                    beast::error_code ec, std::size_t) { self->_on_header(ec); });
    }

    void _on_header(beast::error_code ec) {
        if (ec) {
            _read_failed(ec);
            return;
        }
        const Request& req = _parser->get();
        auto screened = _server.screen(req);
        if (auto* refusal = std::get_if<Response>(&screened)) {
            _respond(closing(std::move(*refusal)));
            return;
        }
        _route = std::get<Route>(screened);
        if (_parser->is_done()) {
            if (req.method() == http::verb::post && !req.keep_alive() && !_parser->chunked() &&
                !_parser->content_length()) {
                // Neither a length nor chunks: the body runs to the end of what the client
                // sends (its side of the connection closed), as HTTP/1.0 clients send it.
                _raw_body = beast::buffers_to_string(_buffer.data());
                _buffer.consume(_buffer.size());
                _read_to_end();
                return;
            }
            _on_body({});
            return;
        }
        if (iequals(req[http::field::expect], "100-continue")) {
            static const std::string CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
            net::async_write(_stream, net::buffer(CONTINUE),
                             [self = this->shared_from_this()](beast::error_code e, std::size_t) {
                                 if (!e) {
                                     self->_read_body();
                                 }
                             });
            return;
        }
        _read_body();
    }

    void _read_body() {
        http::async_read(_stream, _buffer, *_parser,
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             self->_on_body(ec);
                         });
    }

    void _read_to_end() {
        if (_raw_body.size() > Dashboard::MAX_BODY) {
            _too_large();
            return;
        }
        _stream.async_read_some(net::buffer(_chunk), [self = this->shared_from_this()](
                                                         beast::error_code ec, std::size_t n) {
            if (ec == net::error::eof || ec == ssl::error::stream_truncated) {
                self->_parser->get().body() = std::move(self->_raw_body);
                self->_on_body({});
                return;
            }
            if (ec) {
                self->end();
                return;
            }
            self->_raw_body.append(self->_chunk.data(), n);
            self->_read_to_end();
        });
    }

    void _too_large() {
        _respond(closing(error_response(11, http::status::payload_too_large,
                                        "cuerpo demasiado grande (más de 4 KB)")));
    }

    void _read_failed(beast::error_code ec) {
        if (ec == http::error::body_limit || ec == http::error::buffer_overflow) {
            _too_large();
        } else if (ec == http::error::header_limit) {
            _respond(closing(error_response(11, http::status::request_header_fields_too_large,
                                            "cabecera demasiado grande")));
        } else if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
                   ec != http::error::end_of_stream && ec != http::error::partial_message) {
            _respond(closing(error_response(11, http::status::bad_request, "pedido inválido")));
        } else {
            // Closed, reset, or out of time: nobody to answer.
            end();
        }
    }

    void _on_body(beast::error_code ec) {
        if (ec) {
            _read_failed(ec);
            return;
        }
        Answer answer;
        try {
            answer = _server.answer(_route, _parser->get(), _remote);
        } catch (const std::exception& e) {
            // A fault behind a control must not end the serving thread, and with it every client.
            LOG_ERROR("Panel: error al atender {} {}: {}", _parser->get().method_string(),
                      text::escape(path_of(_parser->get().target())), text::escape(e.what()));
            _respond(closing(error_response(_parser->get().version(),
                                            http::status::internal_server_error,
                                            "error interno (ver el log)")));
            return;
        }
        if (answer.stream) {
            _start_stream();
            return;
        }
        answer.response->keep_alive(_parser->get().keep_alive());
        _respond(std::move(*answer.response));
    }

    void _respond(Response res) {
        _response = std::move(res);
        beast::get_lowest_layer(_stream).expires_after(Dashboard::WRITE_LIMIT);
        http::async_write(_stream, *_response,
                          [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              self->_on_written(ec);
                          });
    }

    void _on_written(beast::error_code ec) {
        const bool again = !ec && _response->keep_alive() && _parser && _parser->is_done();
        _response.reset();
        if (again) {
            _read_request();
        } else {
            end();
        }
    }

    void _start_stream() {
        if (!_server.stream_room()) {
            _respond(
                closing(error_response(_parser->get().version(), http::status::service_unavailable,
                                       "demasiados clientes del flujo de eventos")));
            return;
        }
        _server.add_stream(this->weak_from_this());
        _parser.reset();
        // The stream has no length: it ends when the connection does.
        send(std::make_shared<const std::string>(
            std::string("HTTP/1.1 200 OK\r\n"
                        "Content-Type: text/event-stream\r\n"
                        "Cache-Control: no-store\r\n"
                        "X-Content-Type-Options: nosniff\r\n"
                        "Connection: close\r\n\r\n"
                        // Tells the browser how soon to come back after the stream ends.
                        "retry: 2000\n\n")));
        _schedule_ping();
    }

    void _schedule_ping() {
        _ping.expires_after(Dashboard::STREAM_PING);
        _ping.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (ec || self->_closed) {
                return;
            }
            // A comment line: keeps proxies from closing the stream and finds clients that went
            // away.
            static const auto PING = std::make_shared<const std::string>(": ping\n\n");
            self->send(PING);
            self->_schedule_ping();
        });
    }

    void _write_queued() {
        beast::get_lowest_layer(_stream).expires_after(Dashboard::WRITE_LIMIT);
        net::async_write(_stream, net::buffer(*_queue.front()),
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec || self->_closed) {
                                 self->end();
                                 return;
                             }
                             beast::get_lowest_layer(self->_stream).expires_never();
                             self->_queue.pop_front();
                             if (!self->_queue.empty()) {
                                 self->_write_queued();
                             }
                         });
    }

    Server& _server;
    Stream _stream;
    beast::flat_buffer _buffer;
    const std::string _remote;
    std::optional<http::request_parser<http::string_body>> _parser;
    Route _route = Route::page;
    std::string _raw_body;
    std::array<char, 1024> _chunk{};
    std::optional<Response> _response;
    std::deque<std::shared_ptr<const std::string>> _queue;
    net::steady_timer _ping;
    bool _closed = false;
};

}  // namespace

int Server::start() {
    if (_settings.tls()) {
        _tls.emplace(ssl::context::tls_server);
        _tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                          ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                          ssl::context::no_tlsv1_1);
        try {
            _tls->use_certificate_chain_file(_settings.cert.string());
            _tls->use_private_key_file(_settings.key.string(), ssl::context::pem);
        } catch (const boost::system::system_error& e) {
            throw Dashboard::StartError("el panel no puede usar el certificado " +
                                        _settings.cert.string() + " con la clave " +
                                        _settings.key.string() + ": " + e.code().message());
        }
        if (::SSL_CTX_check_private_key(_tls->native_handle()) != 1) {
            throw Dashboard::StartError("la clave " + _settings.key.string() +
                                        " no es la del certificado " + _settings.cert.string());
        }
    }
    _io = std::make_unique<net::io_context>(1);
    const auto cannot_listen = [&](const std::string& why) {
        return Dashboard::StartError("el panel no puede escuchar en " + _settings.bind + ":" +
                                     std::to_string(_settings.port) + " (" + why + ")");
    };
    try {
        tcp::resolver resolver(*_io);
        const auto found =
            resolver.resolve(_settings.bind, std::to_string(_settings.port),
                             tcp::resolver::passive | tcp::resolver::numeric_service);
        _acceptor.emplace(*_io);
        const tcp::endpoint at = found.begin()->endpoint();
        _acceptor->open(at.protocol());
        _acceptor->set_option(net::socket_base::reuse_address(true));
        _acceptor->bind(at);
        _acceptor->listen(net::socket_base::max_listen_connections);
    } catch (const boost::system::system_error& e) {
        throw cannot_listen(e.code().message());
    }
    const int port = _acceptor->local_endpoint().port();
    _accept_retry.emplace(*_io);
    _subscription = _state.subscribe();
    _accept();
    _relay = std::jthread([this] {
        ::pthread_setname_np(::pthread_self(), "web-events");
        _relay_events();
    });
    _serving = std::jthread([this] {
        ::pthread_setname_np(::pthread_self(), "web");
        _io->run();
    });
    return port;
}

void Server::stop() {
    if (!_io) {
        return;
    }
    {
        std::lock_guard lock(_subscription_lock);
        _stopping = true;
        if (_subscription) {
            _subscription->close();
        }
    }
    _io->stop();
    if (_serving.joinable()) {
        _serving.join();
    }
    if (_relay.joinable()) {
        _relay.join();
    }
    _accept_retry.reset();
    _acceptor.reset();
    _io.reset();
    _streams.clear();
    _tls.reset();
}

void Server::_relay_events() {
    while (true) {
        std::shared_ptr<StationState::Subscription> subscription;
        {
            std::lock_guard lock(_subscription_lock);
            subscription = _subscription;
        }
        if (const auto event = subscription->next(std::chrono::seconds(1))) {
            auto text = std::make_shared<const std::string>("event: " + event->name +
                                                            "\ndata: " + event->data + "\n\n");
            net::post(*_io, [this, text = std::move(text)] { _broadcast(text); });
            continue;
        }
        if (subscription->open()) {
            continue;
        }
        std::lock_guard lock(_subscription_lock);
        if (_stopping) {
            return;
        }
        // Cut off for falling behind: events were lost, so the streams end and their browsers
        // come back and read the state anew.
        _subscription = _state.subscribe();
        net::post(*_io, [this] { _end_streams(); });
    }
}

void Server::_broadcast(const std::shared_ptr<const std::string>& text) {
    std::erase_if(_streams, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : _streams) {
        if (auto sink = weak.lock()) {
            sink->send(text);
        }
    }
}

void Server::_end_streams() {
    for (const auto& weak : _streams) {
        if (auto sink = weak.lock()) {
            sink->end();
        }
    }
    _streams.clear();
}

void Server::_accept() {
    _acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) {
            return;
        }
        if (ec) {
            // Out of descriptors, for one: try again shortly instead of spinning.
            _accept_retry->expires_after(std::chrono::milliseconds(100));
            _accept_retry->async_wait([this](beast::error_code e) {
                if (!e) {
                    _accept();
                }
            });
            return;
        }
        _on_accept(std::move(socket));
        _accept();
    });
}

void Server::_on_accept(tcp::socket socket) {
    if (_connections >= Dashboard::MAX_CONNECTIONS) {
        _refuse(socket);
        return;
    }
    beast::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    std::string remote = ec ? std::string("?") : peer.address().to_string();
    ++_connections;
    if (_tls) {
        std::make_shared<Session<true>>(*this, std::move(socket), std::move(remote), *_tls)->run();
    } else {
        std::make_shared<Session<false>>(*this, std::move(socket), std::move(remote))->run();
    }
}

void Server::_refuse(tcp::socket& socket) {
    const auto now = Clock::now();
    if (now - _full_warned >= std::chrono::minutes(1)) {
        _full_warned = now;
        LOG_WARNING("Panel: {} conexiones abiertas; las nuevas se rechazan",
                    Dashboard::MAX_CONNECTIONS);
    }
    beast::error_code ec;
    socket.non_blocking(true, ec);
    if (!_tls) {
        // What the client already sent is read away, so that closing does not reset the
        // connection under the answer.
        std::array<char, 1024> sink{};
        for (int i = 0; i < 8 && socket.read_some(net::buffer(sink), ec) > 0;) {
            ++i;
        }
        static const std::string BODY =
            "{\"error\":\"demasiados clientes conectados; probá de nuevo en un rato\"}";
        static const std::string REFUSAL =
            "HTTP/1.1 503 Service Unavailable\r\n"
            "Content-Type: application/json; charset=utf-8\r\n"
            "Cache-Control: no-store\r\n"
            "Retry-After: 5\r\n"
            "Connection: close\r\n"
            "Content-Length: " +
            std::to_string(BODY.size()) + "\r\n\r\n" + BODY;
        socket.write_some(net::buffer(REFUSAL), ec);
    }
    // Over TLS nothing can be written before a handshake, which a refusal does not spend time
    // on: the connection is just closed.
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

std::variant<Route, Response> Server::screen(const Request& req) const {
    const unsigned version = req.version();
    const std::string_view host = req[http::field::host];
    if (_settings.token.empty() && !Dashboard::loopback_host(host)) {
        return error_response(version, http::status::forbidden,
                              "sin token, el panel solo atiende pedidos a 127.0.0.1, localhost "
                              "o [::1]");
    }
    const std::string_view path = path_of(req.target());
    const auto entry = std::find_if(std::begin(ROUTES), std::end(ROUTES),
                                    [&](const RouteEntry& r) { return r.path == path; });
    if (entry == std::end(ROUTES)) {
        return error_response(version, http::status::not_found, "no existe esa ruta");
    }
    if (req.method() != entry->method) {
        const bool post = entry->method == http::verb::post;
        Response res = error_response(version, http::status::method_not_allowed,
                                      post ? "usá POST" : "usá GET");
        res.set(http::field::allow, post ? "POST" : "GET");
        return res;
    }
    if (entry->method == http::verb::post) {
        if (req.find(http::field::origin) != req.end() &&
            !Dashboard::same_origin(req[http::field::origin], host, _settings.tls())) {
            return error_response(version, http::status::forbidden,
                                  "pedido desde otro sitio: solo la página del panel puede "
                                  "controlar");
        }
        if (!json_type(req[http::field::content_type])) {
            return error_response(version, http::status::unsupported_media_type,
                                  "el cuerpo debe ser JSON (Content-Type: application/json)");
        }
    }
    return entry->route;
}

Answer Server::answer(Route route, Request& req, const std::string& remote) {
    const unsigned version = req.version();
    const auto page = [&](std::string_view body, std::string_view type) {
        return Answer{make_response(version, http::status::ok, std::string(body), type)};
    };
    const auto json_answer = [&](http::status status, const json& body) {
        return Answer{json_response(version, status, body)};
    };
    switch (route) {
        case Route::page:
            return page(dashboard_page::HTML, "text/html; charset=utf-8");
        case Route::script:
            return page(dashboard_page::SCRIPT, "text/javascript; charset=utf-8");
        case Route::style:
            return page(dashboard_page::STYLE, "text/css; charset=utf-8");
        case Route::status:
            return Answer{make_response(version, http::status::ok, _state.status_json(),
                                        "application/json; charset=utf-8")};
        case Route::heard:
            return Answer{make_response(version, http::status::ok, _state.heard_json(),
                                        "application/json; charset=utf-8")};
        case Route::events:
            return Answer{std::nullopt, true};
        case Route::control:
            return json_answer(http::status::ok, {{"token", !_settings.token.empty()},
                                                  {"home", static_cast<bool>(_control.home)}});
        case Route::hosts: {
            const auto query = query_value(req.target(), "q");
            if (!query || query->size() > Dashboard::MAX_QUERY) {
                return Answer{error_response(version, http::status::bad_request,
                                             "q debe ser un texto corto")};
            }
            json list = json::array();
            if (_control.hosts) {
                auto found = _control.hosts(*query, Dashboard::MAX_SUGGESTIONS);
                found.resize(std::min(found.size(), Dashboard::MAX_SUGGESTIONS));
                for (const auto& s : found) {
                    list.push_back({{"text", s.text()},
                                    {"id", s.id},
                                    {"name", s.name},
                                    {"protocol", s.protocol},
                                    {"room", s.room},
                                    {"exact", s.exact},
                                    {"link", request_json(s.link)}});
                }
            }
            return json_answer(http::status::ok, {{"hosts", list}});
        }
        case Route::link:
        case Route::unlink:
        case Route::home:
            break;
    }

    if (!_settings.token.empty() &&
        !Dashboard::token_matches(std::string(req[http::field::authorization]), _settings.token)) {
        Response res = error_response(version, http::status::unauthorized,
                                      "falta el token o no es válido", "token");
        res.set(http::field::www_authenticate, "Bearer");
        return Answer{std::move(res)};
    }
    if (route == Route::link) {
        return Answer{_link(req, remote)};
    }
    if (!req.body().empty() && json::parse(req.body(), nullptr, false).is_discarded()) {
        return Answer{error_response(version, http::status::bad_request, "JSON inválido")};
    }
    if (route == Route::unlink) {
        LOG_INFO("Panel: desvinculación pedida desde {}", remote);
        _control.unlink();
        return json_answer(http::status::accepted, {{"ok", true}});
    }
    if (!_control.home) {
        return Answer{error_response(version, http::status::not_found,
                                     "no hay reflector inicial configurado")};
    }
    try {
        const std::string label = _control.home();
        LOG_INFO("Panel: vuelta al reflector inicial {} pedida desde {}", text::escape(label),
                 remote);
        return json_answer(http::status::accepted, {{"ok", true}, {"target", label}});
    } catch (const headless_settings::TargetError& e) {
        return Answer{error_response(version, http::status::bad_request, e.what())};
    }
}

headless_settings::TargetRequest Server::_pick(const std::string& reflector) const {
    const std::string wanted(text::trim(reflector));
    if (!wanted.empty() && wanted.size() <= Dashboard::MAX_QUERY && _control.hosts) {
        for (const auto& s : _control.hosts(wanted, Dashboard::MAX_SUGGESTIONS)) {
            if (s.exact) {
                return s.link;
            }
        }
    }
    throw headless_settings::UnknownReflectorError("reflector desconocido: '" +
                                                   text::escape(wanted) + "'");
}

Response Server::_link(const Request& req, const std::string& remote) {
    const unsigned version = req.version();
    const json body = json::parse(req.body(), nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        return error_response(version, http::status::bad_request,
                              "JSON inválido: se espera un objeto");
    }
    try {
        headless_settings::TargetRequest request;
        if (body.contains("reflector")) {
            for (const char* other : {"protocol", "host", "port", "room", "ysf_host"}) {
                if (body.contains(other)) {
                    throw headless_settings::TargetError(std::string("reflector va solo, sin ") +
                                                         other);
                }
            }
            request = _pick(field(body, "reflector").value_or(""));
        } else {
            request.protocol = field(body, "protocol");
            request.host = field(body, "host");
            request.port = field(body, "port");
            request.room = field(body, "room");
            request.ysf_host = field(body, "ysf_host");
        }
        const std::string label = _control.link(request);
        LOG_INFO("Panel: cambio de reflector a {} pedido desde {}", text::escape(label), remote);
        return json_response(version, http::status::accepted, {{"ok", true}, {"target", label}});
    } catch (const headless_settings::UnknownReflectorError& e) {
        return error_response(version, http::status::bad_request, e.what(), "unknown_reflector");
    } catch (const headless_settings::TargetError& e) {
        return error_response(version, http::status::bad_request, e.what());
    }
}

}  // namespace dashboard_http

std::string Dashboard::HostSuggestion::text() const {
    if (!id.empty()) {
        return id;
    }
    return room.empty() ? name : name + " " + room;
}

Dashboard::Dashboard(headless_settings::WebSettings settings, StationState& state, Control control)
    : _settings(std::move(settings)), _state(state), _control(std::move(control)) {}

Dashboard::~Dashboard() {
    stop();
}

bool Dashboard::token_matches(const std::string& header, const std::string& token) {
    static constexpr std::string_view BEARER = "Bearer ";
    if (token.empty() || !header.starts_with(BEARER)) {
        return false;
    }
    // Digests of both sides have the same length whatever was sent, so the comparison time says
    // nothing about the token.
    const auto given = dashboard_http::sha256(header.substr(BEARER.size()));
    const auto wanted = dashboard_http::sha256(token);
    return ::CRYPTO_memcmp(given.data(), wanted.data(), given.size()) == 0;
}

bool Dashboard::loopback_host(std::string_view host) {
    std::string_view name = host;
    std::string_view port;
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        name = host.substr(0, close + 1);
        port = host.substr(close + 1);
    } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon);
    }
    if (!port.empty()) {
        const std::string_view digits = port.substr(1);
        if (!port.starts_with(':') || digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
    }
    using dashboard_http::iequals;
    return name == "127.0.0.1" || iequals(name, "localhost") || name == "[::1]";
}

bool Dashboard::same_origin(std::string_view origin, std::string_view host, bool tls) {
    const std::string_view scheme = tls ? "https://" : "http://";
    const std::string_view default_port = tls ? ":443" : ":80";
    const auto without_default_port = [&](std::string_view authority) {
        return authority.ends_with(default_port)
                   ? authority.substr(0, authority.size() - default_port.size())
                   : authority;
    };
    if (host.empty() || origin.size() <= scheme.size() ||
        !dashboard_http::iequals(origin.substr(0, scheme.size()), scheme)) {
        return false;
    }
    return dashboard_http::iequals(without_default_port(origin.substr(scheme.size())),
                                   without_default_port(host));
}

void Dashboard::start() {
    auto server = std::make_unique<dashboard_http::Server>(_settings, _state, _control);
    _bound_port = server->start();
    _server = std::move(server);
    LOG_INFO("Panel web en {}://{}:{}/{}", _settings.tls() ? "https" : "http", _settings.bind,
             _bound_port, _settings.token.empty() ? "" : " (control con token)");
}

void Dashboard::stop() {
    if (_server) {
        _server->stop();
        _server.reset();
    }
}
