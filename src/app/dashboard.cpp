#include "app/dashboard.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/config.h"
#include "common/log.h"
#include "dashboard_page.h"

namespace {

using nlohmann::json;

// True on the thread that answers connections beyond the cap: every request there gets 503.
thread_local bool t_refusing = false;

// The serving threads: MAX_CLIENTS workers take the connections; a few more answer those that
// come while all workers are busy with 503 and close them, so a crowd of clients can neither pile
// up threads nor wait unanswered.
class BoundedPool : public httplib::TaskQueue {
public:
    static constexpr std::size_t REFUSERS = 4;

    explicit BoundedPool(std::size_t workers) : _workers(workers) {
        for (std::size_t i = 0; i < workers; ++i) {
            _threads.emplace_back([this] { _work(false); });
        }
        for (std::size_t i = 0; i < REFUSERS; ++i) {
            _threads.emplace_back([this] { _work(true); });
        }
    }
    ~BoundedPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lock(_mtx);
            if (_taken < _workers) {
                ++_taken;
                _jobs.push_back(std::move(fn));
            } else {
                _refused.push_back(std::move(fn));
            }
        }
        _cv.notify_all();
    }

    void shutdown() override {
        {
            std::lock_guard lock(_mtx);
            if (_shut) {
                return;
            }
            _shut = true;
        }
        _cv.notify_all();
        for (auto& t : _threads) {
            if (t.joinable()) {
                t.join();
            }
        }
    }

private:
    void _work(bool refusing) {
        ::pthread_setname_np(::pthread_self(), refusing ? "web-refuse" : "web");
        t_refusing = refusing;
        while (true) {
            std::function<void()> fn;
            {
                std::unique_lock lock(_mtx);
                auto& queue = refusing ? _refused : _jobs;
                _cv.wait(lock, [&] { return _shut || !queue.empty(); });
                if (queue.empty()) {
                    return;  // shut down and nothing left: every accepted socket was closed
                }
                fn = std::move(queue.front());
                queue.pop_front();
            }
            fn();
            if (!refusing) {
                std::lock_guard lock(_mtx);
                --_taken;
            }
        }
    }

    const std::size_t _workers;
    std::mutex _mtx;
    std::condition_variable _cv;
    std::deque<std::function<void()>> _jobs;
    std::deque<std::function<void()>> _refused;
    std::size_t _taken = 0;  // connections given to the workers and not finished
    bool _shut = false;
    std::vector<std::thread> _threads;
};

void send_json(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "application/json; charset=utf-8");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
    send_json(res, status,
              json({{"error", message}}).dump(-1, ' ', false, json::error_handler_t::replace));
}

std::array<unsigned char, 32> sha256(const std::string& text) {
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    ::EVP_Digest(text.data(), text.size(), digest.data(), &size, ::EVP_sha256(), nullptr);
    return digest;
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

}  // namespace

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
    const auto given = sha256(header.substr(BEARER.size()));
    const auto wanted = sha256(token);
    return ::CRYPTO_memcmp(given.data(), wanted.data(), given.size()) == 0;
}

void Dashboard::start() {
    _server = std::make_unique<httplib::Server>();
    _server->new_task_queue = [] { return new BoundedPool(MAX_CLIENTS); };
    _server->set_read_timeout(IO_LIMIT);
    _server->set_write_timeout(IO_LIMIT);
    _server->set_keep_alive_timeout(IO_LIMIT.count());
    _server->set_keep_alive_max_count(100);
    _server->set_payload_max_length(MAX_BODY);
    _routes();
    if (!_server->bind_to_port(_settings.bind, _settings.port)) {
        throw StartError("el panel no puede escuchar en " + _settings.bind + ":" +
                         std::to_string(_settings.port) + " (¿puerto en uso o dirección ajena?)");
    }
    _bound_port = _settings.port;
    _thread = std::jthread([this] {
        ::pthread_setname_np(::pthread_self(), "web-listen");
        _server->listen_after_bind();
    });
    LOG_INFO("Panel web en http://{}:{}/{}", _settings.bind, _bound_port,
             _settings.token.empty() ? "" : " (control con token)");
}

void Dashboard::stop() {
    if (!_server) {
        return;
    }
    _state.close_subscriptions();
    _server->stop();
    if (_thread.joinable()) {
        _thread.join();
    }
    _server.reset();
}

void Dashboard::_routes() {
    auto& s = *_server;

    s.set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Content-Type-Options", "nosniff");
        if (t_refusing) {
            res.set_header("Connection", "close");
            res.set_header("Retry-After", "5");
            send_error(res, 503, "demasiados clientes conectados; probá de nuevo en un rato");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; style-src 'unsafe-inline'; script-src "
                       "'unsafe-inline'; connect-src 'self'; img-src data:");
        res.set_content(std::string(dashboard_page::HTML), "text/html; charset=utf-8");
    });

    s.Get("/api/status", [this](const httplib::Request&, httplib::Response& res) {
        send_json(res, 200, _state.status_json());
    });

    s.Get("/api/heard", [this](const httplib::Request&, httplib::Response& res) {
        send_json(res, 200, _state.heard_json());
    });

    s.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
        auto subscription = _state.subscribe();
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [subscription, first = true](std::size_t, httplib::DataSink& sink) mutable {
                if (first) {
                    first = false;
                    // Tells the browser how soon to come back after the stream ends.
                    const std::string hello = "retry: 2000\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                const auto event = subscription->next(STREAM_PING);
                if (!event) {
                    if (!subscription->open()) {
                        sink.done();
                        return false;
                    }
                    // A comment line: keeps proxies from closing the stream and finds clients
                    // that went away.
                    const std::string ping = ": ping\n\n";
                    return sink.write(ping.data(), ping.size());
                }
                const std::string text =
                    "event: " + event->name + "\ndata: " + event->data + "\n\n";
                return sink.write(text.data(), text.size());
            },
            [subscription](bool) { subscription->close(); });
    });

    const auto authorized = [this](const httplib::Request& req, httplib::Response& res) {
        if (_settings.token.empty()) {
            return true;  // only reachable from this machine: the start-up refuses otherwise
        }
        if (token_matches(req.get_header_value("Authorization"), _settings.token)) {
            return true;
        }
        res.set_header("WWW-Authenticate", "Bearer");
        send_error(res, 401, "falta el token o no es válido");
        return false;
    };
    // A browser page of another site cannot send this type without asking first (and nobody
    // answers it), so a control request can only come from a program or from this page.
    const auto json_body = [](const httplib::Request& req, httplib::Response& res) {
        const std::string type = req.get_header_value("Content-Type");
        if (!type.starts_with("application/json")) {
            send_error(res, 415, "el cuerpo debe ser JSON (Content-Type: application/json)");
            return false;
        }
        return true;
    };

    s.Post("/api/link", [this, authorized, json_body](const httplib::Request& req,
                                                      httplib::Response& res) {
        if (!authorized(req, res) || !json_body(req, res)) {
            return;
        }
        const json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
            send_error(res, 400, "JSON inválido: se espera un objeto");
            return;
        }
        try {
            headless_settings::TargetRequest request;
            request.protocol = field(body, "protocol");
            request.host = field(body, "host");
            request.port = field(body, "port");
            request.room = field(body, "room");
            request.ysf_host = field(body, "ysf_host");
            const std::string label = _control.link(request);
            LOG_INFO("Panel: cambio de reflector a {} pedido desde {}", label, req.remote_addr);
            send_json(res, 202, json({{"ok", true}, {"target", label}}).dump());
        } catch (const headless_settings::TargetError& e) {
            send_error(res, 400, e.what());
        }
    });

    s.Post("/api/unlink",
           [this, authorized, json_body](const httplib::Request& req, httplib::Response& res) {
               if (!authorized(req, res)) {
                   return;
               }
               if (!req.body.empty() && !json_body(req, res)) {
                   return;
               }
               LOG_INFO("Panel: desvinculación pedida desde {}", req.remote_addr);
               _control.unlink();
               send_json(res, 202, json({{"ok", true}}).dump());
           });

    for (const char* path : {"/api/link", "/api/unlink"}) {
        s.Get(path, [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Allow", "POST");
            send_error(res, 405, "usá POST");
        });
    }

    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) {
            return;  // a handler's own answer
        }
        switch (res.status) {
            case 404:
                send_error(res, 404, "no existe esa ruta");
                break;
            case 413:
                send_error(res, 413, "cuerpo demasiado grande");
                break;
            default:
                send_error(res, res.status, "pedido inválido");
                break;
        }
    });
}
