/*
 * Server::start loads the optional TLS context, binds the acceptor and starts two threads: the
 * relay thread, which turns station events into event-stream text and posts it to the serving
 * thread, and the serving thread, which runs the single-threaded io_context. Each accepted socket
 * becomes a Session, kept alive only by the shared pointers its pending handlers hold; it has the
 * Server screen the header and answer once the body is read, then writes the answer and either
 * reads the next request or closes. After GET /api/events a Session is registered as a weak
 * EventSink, and each relayed text is handed to every live sink. stop() closes the subscription
 * before stopping the context, so the relay loop can see _stopping and return, and joins both
 * threads before anything they use is destroyed.
 */
#include <pthread.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

#include "app/dashboard_server.h"
#include "common/log.h"
#include "common/text.h"

// The dashboard's connections: accepting, the cap on how many are held, reading each request
// under its deadline and body limit, writing answers and event streams, and the serving thread.

namespace dashboard_http {

namespace {

// What a connection holds of a request at most: the header, the body and the chunk framing
// around it. The socket is read no further until the request is answered.
constexpr std::size_t READ_LIMIT = Dashboard::MAX_HEADER + Dashboard::MAX_BODY + 4096;

// One connection: requests read under a deadline and answered one after another; or, after
// GET /api/events, a stream of events written as they come.
template <bool Tls>
class Session : public EventSink, public std::enable_shared_from_this<Session<Tls>> {
public:
    using Stream = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

    // `tls...` is empty for a plain connection and the SSL context for TLS, passed on to the
    // stream's constructor; the buffer's limit is READ_LIMIT, so a request that outgrows it fails
    // with buffer_overflow, which is answered as 413.
    template <class... TlsContext>
    Session(Server& server, tcp::socket&& socket, std::string remote, TlsContext&... tls)
        : _server(server),
          _stream(std::move(socket), tls...),
          _buffer(READ_LIMIT),
          _remote(std::move(remote)),
          _ping(_stream.get_executor()) {}
    // Runs once the last handler holding the session is gone, including those destroyed with the
    // io_context in stop(), so _connections counts only live sessions.
    ~Session() override { _server.connection_ended(); }

    // Over TLS the handshake comes first, under the request deadline; when it fails, no handler
    // holds the session any more and it is destroyed without an answer.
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

    // Only one write runs at a time: a write starts only when the queue goes from empty to one,
    // and _write_queued chains the rest. The queue counts the item being written, so with 64 items
    // waiting the 65th ends the connection.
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

    // Can be called any number of times. Cancelling the ping and closing the socket make the
    // pending handlers finish with errors and drop their shared pointers, which destroys the
    // session.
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
    // A new parser for each request, since a parser holds one message; bytes of a following
    // request stay in _buffer for it.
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

    // Header checks come before any body is read, so a refused request is answered and closed
    // without its body being read.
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
        // After the header alone, the parser is done only when no body is framed.
        if (_parser->is_done()) {
            if (req.method() == http::verb::post && !req.keep_alive() && !_parser->chunked() &&
                !_parser->content_length()) {
                // Neither a length nor chunks: the body runs to the end of what the client
                // sends (its side of the connection closed), as HTTP/1.0 clients send it.
                _raw_body = beast::buffers_to_string(_buffer.data());
                // Those bytes now belong to _raw_body and must not be parsed again.
                _buffer.consume(_buffer.size());
                _read_to_end();
                return;
            }
            _on_body({});
            return;
        }
        // Such a client holds its body back until the interim answer, which is sent only after
        // screening has passed.
        if (text::iequals(req[http::field::expect], "100-continue")) {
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

    // Continues with the same parser; its body limit makes an oversized body fail with body_limit.
    void _read_body() {
        http::async_read(_stream, _buffer, *_parser,
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             self->_on_body(ec);
                         });
    }

    // The size is checked before each read, so the body can pass MAX_BODY by at most one 1024-byte
    // chunk: at 4000 bytes a read of 1024 gives 5024, and the next pass answers 413. The deadline
    // set in _read_request still runs, so a client that never closes is dropped unanswered.
    void _read_to_end() {
        if (_raw_body.size() > Dashboard::MAX_BODY) {
            _too_large();
            return;
        }
        _stream.async_read_some(net::buffer(_chunk), [self = this->shared_from_this()](
                                                         beast::error_code ec, std::size_t n) {
            // The client's end of stream (or a TLS peer closing without close_notify) marks the
            // end of the body; the request is not keep-alive, so the connection closes after the
            // answer.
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

    // Version 1.1 is used because the request's own version may not have been parsed.
    void _too_large() {
        _respond(closing(error_response(11, http::status::payload_too_large,
                                        "cuerpo demasiado grande (más de 4 KB)")));
    }

    // Errors in Beast's HTTP category are malformed requests and get 400, except end_of_stream and
    // partial_message, which mean the client closed the connection; bad_method only supplies that
    // category for the comparison.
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
            // The route was fixed when the header was screened.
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
        // The answer keeps the connection open only when the request asked for it; otherwise
        // _on_written closes it.
        answer.response->keep_alive(_parser->get().keep_alive());
        _respond(std::move(*answer.response));
    }

    // The answer is held in a member because the asynchronous write needs it until it completes;
    // WRITE_LIMIT replaces the request deadline.
    void _respond(Response res) {
        _response = std::move(res);
        beast::get_lowest_layer(_stream).expires_after(Dashboard::WRITE_LIMIT);
        http::async_write(_stream, *_response,
                          [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              self->_on_written(ec);
                          });
    }

    void _on_written(beast::error_code ec) {
        // A parser not done means the body was never read, and its bytes would be taken for the
        // next request, so the connection closes instead; after a stream starts there is no
        // parser.
        const bool again = !ec && _response->keep_alive() && _parser && _parser->is_done();
        _response.reset();
        if (again) {
            _read_request();
        } else {
            end();
        }
    }

    void _start_stream() {
        // stream_room first drops sinks that have gone away, then checks MAX_STREAMS.
        if (!_server.stream_room()) {
            _respond(
                closing(error_response(_parser->get().version(), http::status::service_unavailable,
                                       "demasiados clientes del flujo de eventos")));
            return;
        }
        // Registration and the header's send happen together on the serving thread, where
        // broadcasts also run, so the header is always the first thing the client reads.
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

    // Re-arms every STREAM_PING until end() cancels the timer; each wait holds a shared pointer,
    // which keeps the session alive. Pings go through send, so a client that stops reading fills
    // its backlog and is cut off.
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

    // The front item stays in the queue until it is written, which keeps its text alive during the
    // write. Each write gets WRITE_LIMIT, and the timer is cleared afterwards so an idle stream is
    // not closed between events.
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
    // Also keeps bytes read past the current request, such as the next one of a pipelined
    // sequence.
    beast::flat_buffer _buffer;
    const std::string _remote;
    std::optional<http::request_parser<http::string_body>> _parser;
    Route _route = Route::page;
    std::string _raw_body;
    // Scratch space for each read of a body without framing.
    std::array<char, 1024> _chunk{};
    std::optional<Response> _response;
    std::deque<std::shared_ptr<const std::string>> _queue;
    net::steady_timer _ping;
    bool _closed = false;
};

}  // namespace

int Server::start() {
    // Only TLS 1.2 and later are accepted; certificate or key files that fail to load become a
    // StartError naming both.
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
        // Confirms the loaded key belongs to the certificate, which loading alone does not.
        if (::SSL_CTX_check_private_key(_tls->native_handle()) != 1) {
            throw Dashboard::StartError("la clave " + _settings.key.string() +
                                        " no es la del certificado " + _settings.cert.string());
        }
    }
    // Concurrency hint of one: only the serving thread runs this context.
    _io = std::make_unique<net::io_context>(1);
    const auto cannot_listen = [&](const std::string& why) {
        return Dashboard::StartError("el panel no puede escuchar en " + _settings.bind + ":" +
                                     std::to_string(_settings.port) + " (" + why + ")");
    };
    try {
        tcp::resolver resolver(*_io);
        // Only the first resolved endpoint is used, and the port must be numeric.
        const auto found =
            resolver.resolve(_settings.bind, std::to_string(_settings.port),
                             tcp::resolver::passive | tcp::resolver::numeric_service);
        _acceptor.emplace(*_io);
        const tcp::endpoint at = found.begin()->endpoint();
        _acceptor->open(at.protocol());
        // Lets a restarted program bind again while old connections linger.
        _acceptor->set_option(net::socket_base::reuse_address(true));
        _acceptor->bind(at);
        _acceptor->listen(net::socket_base::max_listen_connections);
    } catch (const boost::system::system_error& e) {
        throw cannot_listen(e.code().message());
    }
    // Read back from the socket, so a configured port 0 returns the port the system chose.
    const int port = _acceptor->local_endpoint().port();
    _accept_retry.emplace(*_io);
    // The subscription exists before the relay thread reads it, and the first accept is queued
    // before the serving thread runs the context.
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
    // Without a context the server never started or has already stopped, so repeated calls and the
    // destructor's call do nothing.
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

// The pointer is copied under the lock because it may be replaced; waiting at most a second per
// pass lets the loop notice a closed subscription.
void Server::_relay_events() {
    while (true) {
        std::shared_ptr<StationState::Subscription> subscription;
        {
            std::lock_guard lock(_subscription_lock);
            subscription = _subscription;
        }
        if (const auto event = subscription->next(std::chrono::seconds(1))) {
            // Formatted once and shared by every stream: an event named over_start with data {…}
            // becomes "event: over_start\ndata: {…}\n\n". It is posted so that only the serving
            // thread touches _streams.
            auto text = std::make_shared<const std::string>("event: " + event->name +
                                                            "\ndata: " + event->data + "\n\n");
            net::post(*_io, [this, text = std::move(text)] { _broadcast(text); });
            continue;
        }
        // A timeout on an open subscription: nothing to relay yet.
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

// A sink's send may end it when its backlog is full; the others still get the text.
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

// operation_aborted comes when the acceptor closes or the context stops, and then no new accept is
// queued; each accepted socket queues the next accept.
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

// Refused connections are not counted; each counted one is counted out by its Session's
// destructor. The peer is shown as "?" when its address cannot be read.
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

// Warns at most once a minute while full; _full_warned starts at the clock's epoch, so the first
// refusal warns. Non-blocking mode keeps the reads and the write from stalling the serving thread:
// a read with nothing waiting fails and ends the loop, after at most eight reads of 1024 bytes.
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

}  // namespace dashboard_http
