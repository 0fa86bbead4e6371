#include "app/headless_settings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "common/settings.h"
#include "common/text.h"
#include "net/ysf_client.h"
#include "net/ysf_packets.h"
#include "station/host_list.h"

namespace headless_settings {

namespace {

std::string trim(const std::string& s) {
    return std::string(text::trim(s));
}

bool all_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

std::optional<std::string> present(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    std::string t = trim(*value);
    return t.empty() ? std::nullopt : std::optional(t);
}

int port_of(const TargetRequest& r, int fallback) {
    const auto given = present(r.port);
    if (!given) {
        if (fallback == 0) {
            throw TargetError("falta " + r.names.port + " (puerto UDP del servidor)");
        }
        return fallback;
    }
    const auto value = all_digits(*given) ? config::to_int(*given) : std::nullopt;
    if (!value || *value < 1 || *value > 65535) {
        throw TargetError(r.names.port + " debe ser un número de 1 a 65535: '" +
                          text::escape(*given) + "'");
    }
    return static_cast<int>(*value);
}

std::string checked_host(const std::string& host, const std::string& name) {
    if (!is_host_name_or_address(host)) {
        throw TargetError(name +
                          " debe ser un nombre de servidor (letras, dígitos, '-' y '.') o una "
                          "dirección IP: '" +
                          text::escape(host) + "'");
    }
    return host;
}

std::string required_host(const TargetRequest& r, const std::string& protocol) {
    const auto given = present(r.host);
    if (!given) {
        throw TargetError(protocol + " necesita " + r.names.host + " (el servidor)");
    }
    return checked_host(*given, r.names.host);
}

std::string endpoint(const assembly::ReflectorTarget& t) {
    return t.host + ":" + std::to_string(t.port);
}

}  // namespace

Target resolve_target(const TargetRequest& request, const config::Config& cfg,
                      const HostListPlaces& places) {
    const auto protocol = present(request.protocol);
    if (!protocol) {
        throw TargetError("falta " + request.names.protocol + " (YSF, XLX, FCS o BM)");
    }
    const auto kind = ysf_client::protocol_from_word(*protocol);
    if (!kind) {
        throw TargetError(request.names.protocol + " debe ser YSF, XLX, FCS o BM: '" +
                          text::escape(*protocol) + "'");
    }
    using ysf_client::Protocol;
    const auto room = present(request.room);
    Target t;
    auto& link = t.link;
    link.protocol = *kind;
    const std::string word(ysf_client::protocol_name(*kind));
    if (*kind == Protocol::ysf || *kind == Protocol::xlx) {
        if (room && *kind == Protocol::ysf) {
            throw TargetError(request.names.room + " solo se usa con FCS, XLX o BM");
        }
        if (room) {
            try {
                ysf_packets::xlx_module_dg_id(*room);
            } catch (const std::invalid_argument&) {
                throw TargetError("XLX: " + request.names.room +
                                  " es el módulo, una letra de la A a la J: '" +
                                  text::escape(*room) + "'");
            }
            link.room = *room;
        }
        const auto entry = present(request.ysf_host);
        if (entry && *kind == Protocol::ysf && !present(request.host)) {
            const auto list = host_list::read_ysf_hosts(places.ini_path, places.program_dir);
            if (list.status == host_list::ReadStatus::missing) {
                throw TargetError(std::string("no se encontró ") + host_list::YSF_HOSTS_FILE +
                                  " para buscar el reflector '" + text::escape(*entry) + "'");
            }
            if (list.status == host_list::ReadStatus::malformed) {
                throw TargetError("no se puede buscar el reflector '" + text::escape(*entry) +
                                  "': " + list.path.string() + " " + list.problem);
            }
            const auto host = host_list::find_ysf_host(list.entries, *entry);
            if (!host) {
                throw UnknownReflectorError("el reflector '" + text::escape(*entry) +
                                            "' no está en " + list.path.string());
            }
            link.host = host->host;
            link.port = host->port;
            if (link.port < 1) {
                throw TargetError("el reflector '" + text::escape(*entry) +
                                  "' no tiene un puerto válido");
            }
            if (!is_host_name_or_address(link.host)) {
                throw TargetError("el reflector '" + text::escape(*entry) +
                                  "' no tiene un servidor válido en " + list.path.string());
            }
            t.ysf_id = host->id;
            t.ysf_name = host->name;
            t.label = "YSF #" + host->id;
            return t;
        }
        if (entry && *kind == Protocol::xlx) {
            throw TargetError(request.names.ysf_host + " solo se usa con YSF");
        }
        link.host = required_host(request, word);
        link.port = port_of(request, *kind == Protocol::xlx ? ysf_client::default_port(*kind) : 0);
        t.label = word + " " + endpoint(link) + (link.room.empty() ? "" : " " + link.room);
    } else if (*kind == Protocol::fcs) {
        if (!room || !all_digits(*room) || room->size() > 2 || std::stoi(*room) < 1) {
            throw TargetError("FCS necesita " + request.names.room +
                              ": un número de sala de 1 a 99");
        }
        link.host = required_host(request, "FCS");
        link.port = port_of(request, ysf_client::default_port(*kind));
        link.room = room->size() == 1 ? "0" + *room : *room;
        t.label = "FCS " + endpoint(link) + " sala " + link.room;
    } else {
        if (!room || !all_digits(*room) || room->size() > 9) {
            throw TargetError("BM necesita " + request.names.room +
                              ": el grupo de conversación (solo dígitos)");
        }
        if (settings::get_trimmed(cfg, settings::key::BM_PASSWORD).empty()) {
            throw TargetError("BM YSF Direct necesita [bm] password en la configuración");
        }
        const auto host = present(request.host);
        link.host = host ? *host : settings::get_trimmed(cfg, settings::key::BM_SERVER);
        if (link.host.empty()) {
            throw TargetError("BM necesita " + request.names.host + " o [bm] server");
        }
        checked_host(link.host,
                     host ? request.names.host : settings::key_name(settings::key::BM_SERVER));
        link.port = port_of(request, ysf_client::default_port(*kind));
        link.room = *room;
        t.label = "BM TG " + link.room;
    }
    return t;
}

TargetRequest TargetRequest::command_line() {
    TargetRequest r;
    r.names = {"--protocol", "--host", "--port", "--room", "--ysf-host"};
    return r;
}

TargetRequest reflector_request(const config::Config& cfg) {
    TargetRequest r;
    using settings::key_name;
    namespace key = settings::key;
    r.names = {key_name(key::REFLECTOR_PROTOCOL), key_name(key::REFLECTOR_HOST),
               key_name(key::REFLECTOR_PORT), key_name(key::REFLECTOR_ROOM),
               key_name(key::REFLECTOR_YSF_HOST)};
    r.protocol = settings::lookup(cfg, key::REFLECTOR_PROTOCOL);
    r.host = settings::lookup(cfg, key::REFLECTOR_HOST);
    r.port = settings::lookup(cfg, key::REFLECTOR_PORT);
    r.room = settings::lookup(cfg, key::REFLECTOR_ROOM);
    r.ysf_host = settings::lookup(cfg, key::REFLECTOR_YSF_HOST);
    return r;
}

TargetRequest merge(TargetRequest from_config, const TargetRequest& from_command_line) {
    using Field = std::optional<std::string> TargetRequest::*;
    using Name = std::string TargetRequest::Names::*;
    const auto& c = from_command_line;
    const auto take = [&](Field field, Name name) {
        if (c.*field) {
            from_config.*field = c.*field;
            from_config.names.*name = c.names.*name;
        }
    };
    if (c.protocol) {
        // A destination chosen on the command line: what it lacks is asked for there.
        for (const auto& [field, name] :
             {std::pair<Field, Name>{&TargetRequest::host, &TargetRequest::Names::host},
              {&TargetRequest::port, &TargetRequest::Names::port},
              {&TargetRequest::room, &TargetRequest::Names::room}}) {
            if (!(from_config.*field)) {
                from_config.names.*name = c.names.*name;
            }
        }
        take(&TargetRequest::protocol, &TargetRequest::Names::protocol);
    }
    if (c.host || c.port) {
        from_config.ysf_host.reset();
    }
    take(&TargetRequest::host, &TargetRequest::Names::host);
    take(&TargetRequest::port, &TargetRequest::Names::port);
    take(&TargetRequest::room, &TargetRequest::Names::room);
    take(&TargetRequest::ysf_host, &TargetRequest::Names::ysf_host);
    return from_config;
}

std::optional<std::chrono::milliseconds> home_after(const config::Config& cfg) {
    const std::string text = settings::get_trimmed(cfg, settings::key::HOME_MINUTES);
    if (text.empty()) {
        return std::nullopt;
    }
    const auto minutes = config::to_double(text);
    if (!minutes || !std::isfinite(*minutes) || *minutes < 0 || *minutes > 525600) {
        throw config::ConfigError(settings::key_name(settings::key::HOME_MINUTES) +
                                  " debe ser un número de minutos >= 0: '" + text + "'");
    }
    if (*minutes == 0) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(static_cast<long long>(*minutes * 60000.0));
}

bool is_host_name_or_address(std::string_view host) {
    static constexpr std::size_t MAX_NAME = 253;
    if (host.empty() || host.find('\0') != std::string_view::npos) {
        return false;
    }
    const std::string text(host);
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1 ||
        ::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        return true;
    }
    return host.size() <= MAX_NAME && std::all_of(host.begin(), host.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.';
           });
}

bool is_loopback(const std::string& address) {
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&v6);
    }
    return address == "localhost";
}

WebSettings web_settings(const config::Config& cfg) {
    WebSettings w;
    const std::string port = settings::get_trimmed(cfg, settings::key::WEB_PORT);
    if (port.empty()) {
        return w;
    }
    const auto value = all_digits(port) ? config::to_int(port) : std::nullopt;
    if (!value || *value < 1 || *value > 65535) {
        throw config::ConfigError(settings::key_name(settings::key::WEB_PORT) +
                                  " debe ser un número de 1 a 65535: '" + port + "'");
    }
    w.port = static_cast<int>(*value);
    const std::string bind = settings::get_trimmed(cfg, settings::key::WEB_BIND);
    if (!bind.empty()) {
        w.bind = bind;
    }
    w.token = settings::get_trimmed(cfg, settings::key::WEB_TOKEN);
    w.cert = settings::get_trimmed(cfg, settings::key::WEB_CERT);
    w.key = settings::get_trimmed(cfg, settings::key::WEB_KEY);
    if (w.cert.empty() != w.key.empty()) {
        throw config::ConfigError(settings::key_name(settings::key::WEB_CERT) + " y " +
                                  settings::key_name(settings::key::WEB_KEY) +
                                  " van juntos: el certificado y su clave privada (PEM)");
    }
    if (!is_loopback(w.bind) && w.token.empty()) {
        throw config::ConfigError(settings::key_name(settings::key::WEB_BIND) + " = " + w.bind +
                                  " abre el panel a la red: poné también " +
                                  settings::key_name(settings::key::WEB_TOKEN) +
                                  " (sin él, cualquiera podría cambiar el reflector)");
    }
    return w;
}

}  // namespace headless_settings
