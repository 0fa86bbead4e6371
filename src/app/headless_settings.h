#pragma once

// Where the headless program links: the configured destination (settings::Reflector), overridden
// by the command line, or one asked for from the dashboard or a remote command. A destination is
// checked and completed the same way wherever it comes from.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/settings.h"
#include "station/assembly.h"

namespace headless_settings {

// A destination that cannot be used; the text says what to change.
class TargetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A reflector asked for by its id or name that no host list holds.
class UnknownReflectorError : public TargetError {
public:
    using TargetError::TargetError;
};

// A destination as the user wrote it. `protocol` is "YSF", "XLX", "FCS" or "BM"; a YSF reflector
// is given either by `host` and `port` or by `ysf_host` (its id or name in YSFHosts.txt).
struct TargetRequest {
    std::optional<std::string> protocol;
    std::optional<std::string> host;
    std::optional<std::string> port;
    std::optional<std::string> room;
    std::optional<std::string> ysf_host;

    // How each field is called where the user wrote it, for the error messages.
    struct Names {
        std::string protocol = "protocol";
        std::string host = "host";
        std::string port = "port";
        std::string room = "room";
        std::string ysf_host = "ysf_host";
    } names;

    static TargetRequest command_line();
};

// A checked destination and how it is shown ("YSF #20202", "FCS 192.0.2.7:42000 sala 01").
struct Target {
    assembly::ReflectorTarget link;
    std::string label;
    std::string ysf_id;    // the host-list id when the reflector came from the list
    std::string ysf_name;  // and its name
};

// Where the host list is looked for: beside the configuration file, in the program's folder, and
// in the working directory.
struct HostListPlaces {
    std::filesystem::path ini_path;
    std::filesystem::path program_dir;
};

// Checks and completes a destination: default ports (XLX and FCS 42000, BM 42001), the BM server
// and password from `bm`, the FCS room as two digits, the YSF host-list lookup, and a server that
// is a host name or an IP address (is_host_name_or_address). Throws TargetError, or
// UnknownReflectorError for a ysf_host that the host list does not hold.
Target resolve_target(const TargetRequest& request, const settings::Bm& bm,
                      const HostListPlaces& places);

// The configured destination as a request: protocol, host, port, room, ysf_host.
TargetRequest reflector_request(const settings::Reflector& reflector);
// Fields given on the command line replace those of the configuration; a host or port given there
// also drops a ysf_host of the configuration.
TargetRequest merge(TargetRequest from_config, const TargetRequest& from_command_line);

// The dashboard's settings, as read from the configuration.
using WebSettings = settings::Web;

// A server as the resolver may be given it: a host name of letters, digits, "-" and "." of at
// most 253 characters, or an IPv4 or IPv6 address. Anything else (blanks, line breaks, "%",
// "/" ...) is refused before it reaches a resolver or a log line.
bool is_host_name_or_address(std::string_view host);

}  // namespace headless_settings
