/*
 * Screens and answers HTTP requests to the web dashboard. Server::screen checks a request's Host,
 * path, method, Origin and Content-Type against the ROUTES table and yields either a Route or a
 * finished error response. Server::answer takes that Route: it serves the page files, the state
 * JSON, the event-stream flag and host suggestions; after a bearer-token check it runs the link,
 * unlink and home actions through the Control callbacks. Every response gets the same no-store and
 * security headers from make_response. Dashboard holds the settings and callbacks, owns the
 * dashboard_http::Server between start and stop, and supplies the static host, origin and token
 * checks the server uses.
 */
#include "app/dashboard.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/dashboard_server.h"
#include "common/log.h"
#include "common/text.h"
#include "dashboard_page.h"

// How a request is screened and answered; the connections that carry them are in
// dashboard_session.cpp.

namespace dashboard_http {

namespace {

using nlohmann::json;

// No inline script or style, no frames: the page can only run its own script and talk to its own
// server, and no other page can show it inside its own.
constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' "
    "data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Compact output (indent -1). Invalid UTF-8 in a string is replaced instead of throwing, so odd
// text in the state cannot make a JSON answer fail.
std::string dump(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// size receives the digest length, 32 for SHA-256, and is not used further.
std::array<unsigned char, 32> sha256(const std::string& text) {
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    ::EVP_Digest(text.data(), text.size(), digest.data(), &size, ::EVP_sha256(), nullptr);
    return digest;
}

// prepare_payload sets Content-Length from the body, so it has to run after the body is moved in.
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

// The value of `name` in the target's query, percent-decoded ('+' as a blank); empty when it is
// not there, none when it is badly encoded.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
    // Only the text after the first '?' is searched. Parameters split at '&', names compare
    // exactly, and the first match wins. For example, "/api/hosts?q=ysf%20es&x=1" with name "q"
    // gives "ysf es".
    const std::size_t mark = target.find('?');
    std::string_view rest = mark == std::string_view::npos ? "" : target.substr(mark + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view part = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? "" : rest.substr(amp + 1);
        const std::size_t eq = part.find('=');
        // A part without '=' has eq at npos, so the whole part is taken as the name and its value
        // is empty.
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
                // A '%' needs two hex digits after it. "%2B" gives 2*16+11 = 43, which is '+'. A
                // trailing "%4", or "%G1", gives -1 here or in lo, and the whole value is refused.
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
    // A missing parameter gives an empty string, the same as "q=".
    return std::string();
}

bool json_type(std::string_view content_type) {
    // Parameters after ';' are dropped and blanks trimmed, and the comparison ignores case, so
    // "Application/JSON; charset=utf-8" passes.
    const std::string_view media = text::trim(content_type.substr(0, content_type.find(';')));
    return text::iequals(media, "application/json");
}

// A JSON field as text: strings as they are, whole numbers written out; anything else is refused.
std::optional<std::string> field(const json& body, const char* name) {
    const auto it = body.find(name);
    // A missing field and a JSON null both count as not given.
    if (it == body.end() || it->is_null()) {
        return std::nullopt;
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    // 42000 becomes "42000". Floats, booleans, arrays and objects throw TargetError, which _link
    // answers with 400.
    if (it->is_number_integer()) {
        return std::to_string(it->get<long long>());
    }
    throw headless_settings::TargetError(std::string("el campo ") + name +
                                         " debe ser texto o un número entero");
}

// Only the fields that are set appear, and names is never written. Answer uses it as the "link" of
// each host suggestion.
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

struct RouteEntry {
    std::string_view path;
    http::verb method;
    Route route;
};

// Paths are matched exactly, without the query, and each path accepts one method.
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

}  // namespace

// The code member is added only when a code is given, for example "token" or "unknown_reflector",
// so answers can be told apart without reading the message.
Response error_response(unsigned version, http::status status, const std::string& message,
                        const char* code) {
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

// "/api/hosts?q=x" gives "/api/hosts". With no '?', find returns npos and the whole target is
// kept.
std::string_view path_of(std::string_view target) {
    return target.substr(0, target.find('?'));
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
    // A wrong method gets 405, with Allow naming the route's single method.
    if (req.method() != entry->method) {
        const bool post = entry->method == http::verb::post;
        Response res = error_response(version, http::status::method_not_allowed,
                                      post ? "usá POST" : "usá GET");
        res.set(http::field::allow, post ? "POST" : "GET");
        return res;
    }
    if (entry->method == http::verb::post) {
        // An Origin header, when present, must match the Host header and the scheme of the server.
        // Requests without Origin pass this check.
        if (req.find(http::field::origin) != req.end() &&
            !Dashboard::same_origin(req[http::field::origin], host, _settings.tls())) {
            return error_response(version, http::status::forbidden,
                                  "pedido desde otro sitio: solo la página del panel puede "
                                  "controlar");
        }
        // Plain HTML forms cannot send application/json, so requiring it keeps such forms away
        // from the actions.
        if (!json_type(req[http::field::content_type])) {
            return error_response(version, http::status::unsupported_media_type,
                                  "el cuerpo debe ser JSON (Content-Type: application/json)");
        }
    }
    return entry->route;
}

// route comes from screen. GET routes return before the token check, so reading needs no token;
// only link, unlink and home go on to the check below.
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
            // No response is built for the event stream; the Answer carries none and has its flag
            // set.
            return Answer{std::nullopt, true};
        case Route::control:
            // Tells the page whether a token is required and whether a home destination can be
            // asked for.
            return json_answer(http::status::ok, {{"token", !_settings.token.empty()},
                                                  {"home", static_cast<bool>(_control.home)}});
        case Route::hosts: {
            const auto query = query_value(req.target(), "q");
            // A badly encoded q, or one longer than MAX_QUERY, gets 400 before the host list is
            // searched.
            if (!query || query->size() > Dashboard::MAX_QUERY) {
                return Answer{error_response(version, http::status::bad_request,
                                             "q debe ser un texto corto")};
            }
            json list = json::array();
            if (_control.hosts) {
                auto found = _control.hosts(*query, Dashboard::MAX_SUGGESTIONS);
                // The list is cut to MAX_SUGGESTIONS even if the callback returns more.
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

    // A missing or wrong bearer token gets 401, with WWW-Authenticate: Bearer and the code
    // "token".
    if (!_settings.token.empty() &&
        !Dashboard::token_matches(std::string(req[http::field::authorization]), _settings.token)) {
        Response res = error_response(version, http::status::unauthorized,
                                      "falta el token o no es válido", "token");
        res.set(http::field::www_authenticate, "Bearer");
        return Answer{std::move(res)};
    }
    // _link parses and checks the body itself.
    if (route == Route::link) {
        return Answer{_link(req, remote)};
    }
    // unlink and home accept an empty body or any valid JSON; its content is ignored.
    if (!req.body().empty() && json::parse(req.body(), nullptr, false).is_discarded()) {
        return Answer{error_response(version, http::status::bad_request, "JSON inválido")};
    }
    if (route == Route::unlink) {
        LOG_INFO("Panel: desvinculación pedida desde {}", remote);
        _control.unlink();
        return json_answer(http::status::accepted, {{"ok", true}});
    }
    // With no home callback the route answers 404.
    if (!_control.home) {
        return Answer{error_response(version, http::status::not_found,
                                     "no hay reflector inicial configurado")};
    }
    // The home callback may throw TargetError, which is answered with 400.
    try {
        const std::string label = _control.home();
        LOG_INFO("Panel: vuelta al reflector inicial {} pedida desde {}", text::escape(label),
                 remote);
        return json_answer(http::status::accepted, {{"ok", true}, {"target", label}});
    } catch (const headless_settings::TargetError& e) {
        return Answer{error_response(version, http::status::bad_request, e.what())};
    }
}

// Asks the hosts callback for at most MAX_SUGGESTIONS matches of the trimmed text and takes the
// first one marked exact. Blank or too-long text, no callback, or no exact match all throw
// UnknownReflectorError.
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
    // Parsed without exceptions. Anything that is not a JSON object gets 400.
    const json body = json::parse(req.body(), nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        return error_response(version, http::status::bad_request,
                              "JSON inválido: se espera un objeto");
    }
    try {
        headless_settings::TargetRequest request;
        // "reflector" must come alone: {"reflector":"X","port":1} throws TargetError. A reflector
        // that is neither text nor an integer also throws, from field.
        if (body.contains("reflector")) {
            for (const char* other : {"protocol", "host", "port", "room", "ysf_host"}) {
                if (body.contains(other)) {
                    throw headless_settings::TargetError(std::string("reflector va solo, sin ") +
                                                         other);
                }
            }
            // A null reflector becomes "", which _pick refuses.
            request = _pick(field(body, "reflector").value_or(""));
        } else {
            request.protocol = field(body, "protocol");
            request.host = field(body, "host");
            request.port = field(body, "port");
            request.room = field(body, "room");
            request.ysf_host = field(body, "ysf_host");
        }
        // The link callback resolves the request and may throw TargetError. UnknownReflectorError
        // is answered with the code unknown_reflector; other TargetErrors are answered without a
        // code.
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
    // The id wins when set. Otherwise name N and room 12 give "N 12", and an empty room gives just
    // N.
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
    // The header must start with exactly "Bearer ", case included. An empty configured token never
    // matches.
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
    return name == "127.0.0.1" || text::iequals(name, "localhost") || name == "[::1]";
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
        !text::iequals(origin.substr(0, scheme.size()), scheme)) {
        return false;
    }
    return text::iequals(without_default_port(origin.substr(scheme.size())),
                                   without_default_port(host));
}

void Dashboard::start() {
    auto server = std::make_unique<dashboard_http::Server>(_settings, _state, _control);
    // If server->start throws, _server stays empty, so stop afterwards does nothing. The port it
    // returns is the one logged.
    _bound_port = server->start();
    _server = std::move(server);
    LOG_INFO("Panel web en {}://{}:{}/{}", _settings.tls() ? "https" : "http", _settings.bind,
             _bound_port, _settings.token.empty() ? "" : " (control con token)");
}

void Dashboard::stop() {
    // The null check lets stop run twice, once from run and once from the destructor.
    if (_server) {
        _server->stop();
        _server.reset();
    }
}
