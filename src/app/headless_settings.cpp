/*
 * Turns a destination written by the user into a checked link target. reflector_request and
 * TargetRequest::command_line build requests whose Names hold the spelling of each field where it
 * was written. merge lays the command line over the configuration. resolve_target then validates
 * the merged request for its protocol, fills in default ports and the BM settings, and throws
 * TargetError with those names in the text. Every server string passes is_host_name_or_address
 * before it is stored in a target.
 */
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

// A missing value and one that is blank after trimming are treated alike, so an empty
// configuration key counts as not given. The value returned is the trimmed text.
std::optional<std::string> present(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    std::string t = trim(*value);
    return t.empty() ? std::nullopt : std::optional(t);
}

// Returns the request's port, or `fallback` when none was given; a fallback of 0 marks the port as
// required. The text must pass text::all_digits before conversion and must lie in 1..65535, so
// "42000" gives 42000 while "0" and "70000" throw.
int port_of(const TargetRequest& r, int fallback) {
    const auto given = present(r.port);
    if (!given) {
        if (fallback == 0) {
            throw TargetError("falta " + r.names.port + " (puerto UDP del servidor)");
        }
        return fallback;
    }
    const auto value = text::all_digits(*given) ? config::to_int(*given) : std::nullopt;
    if (!value || *value < 1 || *value > 65535) {
        throw TargetError(r.names.port + " debe ser un número de 1 a 65535: '" +
                          text::escape(*given) + "'");
    }
    return static_cast<int>(*value);
}

// Returns `host` unchanged when it passes; `name` is used only to say in the error which field
// held it.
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

Target resolve_target(const TargetRequest& request, const settings::Bm& bm,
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
    // The room is trimmed once here and then checked differently for each protocol below.
    const auto room = present(request.room);
    Target t;
    auto& link = t.link;
    link.protocol = *kind;
    // The canonical protocol name is used in labels and errors instead of the user's own spelling.
    const std::string word(ysf_client::protocol_name(*kind));
    if (*kind == Protocol::ysf || *kind == Protocol::xlx) {
        if (room && *kind == Protocol::ysf) {
            throw TargetError(request.names.room + " solo se usa con FCS, XLX o BM");
        }
        // For XLX the room is the module. xlx_module_dg_id is called only so that its
        // std::invalid_argument can become a TargetError naming the room field.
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
        // The host list is read only for YSF with no host given. When a host is present, ysf_host
        // is ignored and the host and port are used instead.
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
            // The request's port is not consulted on this path. The list entry's port and server
            // are checked with the same rules as a typed server, and the target returns early
            // labelled "YSF #" plus the list id.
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
        // YSF has no default port (fallback 0), so a YSF destination given by host must also give
        // a port; XLX falls back to ysf_client::default_port.
        link.port = port_of(request, *kind == Protocol::xlx ? ysf_client::default_port(*kind) : 0);
        t.label = word + " " + endpoint(link) + (link.room.empty() ? "" : " " + link.room);
    } else if (*kind == Protocol::fcs) {
        // The order of tests matters: the room is known to exist, to pass all_digits and to have
        // at most two characters before std::stoi runs. "0" and "00" fail the at-least-1 test, and
        // "100" fails the length test.
        if (!room || !text::all_digits(*room) || room->size() > 2 || std::stoi(*room) < 1) {
            throw TargetError("FCS necesita " + request.names.room +
                              ": un número de sala de 1 a 99");
        }
        link.host = required_host(request, "FCS");
        link.port = port_of(request, ysf_client::default_port(*kind));
        // A single digit is padded, so room "7" becomes "07"; "07" or "42" stay as given.
        link.room = room->size() == 1 ? "0" + *room : *room;
        t.label = "FCS " + endpoint(link) + " sala " + link.room;
    } else {
        // A BM talk group is accepted with at most nine digits and is kept as text.
        if (!room || !text::all_digits(*room) || room->size() > 9) {
            throw TargetError("BM necesita " + request.names.room +
                              ": el grupo de conversación (solo dígitos)");
        }
        if (trim(bm.password).empty()) {
            throw TargetError(std::string("BM YSF Direct necesita ") + settings::BM_PASSWORD_KEY +
                              " en la configuración");
        }
        // A host from the request wins over bm.server. checked_host's result is discarded: it is
        // called only to throw, naming whichever source supplied the server.
        const auto host = present(request.host);
        link.host = host ? *host : trim(bm.server);
        if (link.host.empty()) {
            throw TargetError("BM necesita " + request.names.host + " o " +
                              settings::BM_SERVER_KEY);
        }
        checked_host(link.host, host ? request.names.host : settings::BM_SERVER_KEY);
        link.port = port_of(request, ysf_client::default_port(*kind));
        link.room = *room;
        t.label = "BM TG " + link.room;
    }
    return t;
}

// Only the names differ from a default request, so errors cite the flags; every field stays empty
// until the caller fills it.
TargetRequest TargetRequest::command_line() {
    TargetRequest r;
    r.names = {"--protocol", "--host", "--port", "--room", "--ysf-host"};
    return r;
}

// Each field keeps the key it was read under, so an error points at the configuration key to edit.
TargetRequest reflector_request(const settings::Reflector& reflector) {
    TargetRequest r;
    r.names = {reflector.protocol.key, reflector.host.key, reflector.port.key, reflector.room.key,
               reflector.ysf_host.key};
    r.protocol = reflector.protocol.value;
    r.host = reflector.host.value;
    r.port = reflector.port.value;
    r.room = reflector.room.value;
    r.ysf_host = reflector.ysf_host.value;
    return r;
}

// `from_config` is taken by value and returned as the merged request. A value and its name always
// move together, so a message cites the place the used value came from.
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
    // Only names change in this loop, not values. For example, a configuration with no port plus a
    // command-line protocol of YSF later yields an error naming --port.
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
    // This runs before ysf_host is taken, so a ysf_host given on the command line survives.
    // Dropping the configured one keeps a typed port from being ignored by a YSF list lookup when
    // only --port is given.
    if (c.host || c.port) {
        from_config.ysf_host.reset();
    }
    take(&TargetRequest::host, &TargetRequest::Names::host);
    take(&TargetRequest::port, &TargetRequest::Names::port);
    take(&TargetRequest::room, &TargetRequest::Names::room);
    take(&TargetRequest::ysf_host, &TargetRequest::Names::ysf_host);
    return from_config;
}

bool is_host_name_or_address(std::string_view host) {
    static constexpr std::size_t MAX_NAME = 253;
    // An embedded NUL is refused first, because the C string passed to inet_pton would end at it
    // and the rest would go unchecked.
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
    // Only the overall length and the character set are checked here, not label lengths or dot
    // placement. Addresses accepted by inet_pton above skip this set, so "::1" passes even though
    // ':' is not listed.
    return host.size() <= MAX_NAME && std::all_of(host.begin(), host.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.';
           });
}

}  // namespace headless_settings
