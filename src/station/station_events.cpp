/*
 * Turns a reflector endpoint into a host:port string and each state, reason and event kind into a
 * fixed lowercase word, returned as views of string literals.
 */
#include "station/station_events.h"

#include <spdlog/fmt/fmt.h>

namespace station {

// Example: host h and port 42000 give "h:42000".
std::string address_name(const assembly::ReflectorTarget& link) {
    return fmt::format("{}:{}", link.host, link.port);
}

std::string_view radio_word(RadioState state) {
    switch (state) {
    case RadioState::off:
        return "off";
    case RadioState::connecting:
        return "connecting";
    case RadioState::linked:
        return "linked";
    case RadioState::reconnecting:
        return "reconnecting";
    case RadioState::failed:
        return "failed";
    }
    // A value outside the listed enumerators, such as one produced by a cast, falls through the
    // switch to the first word rather than to an empty view.
    return "off";
}

std::string_view reflector_word(ReflectorState state) {
    switch (state) {
    case ReflectorState::none:
        return "none";
    case ReflectorState::connecting:
        return "connecting";
    case ReflectorState::linked:
        return "linked";
    case ReflectorState::no_answer:
        return "no_answer";
    case ReflectorState::relinking:
        return "relinking";
    }
    return "none";
}

std::string_view reason_word(LinkReason reason) {
    switch (reason) {
    case LinkReason::startup:
        return "startup";
    case LinkReason::user:
        return "user";
    case LinkReason::remote:
        return "remote";
    case LinkReason::timer:
        return "timer";
    }
    return "startup";
}

std::string_view kind_word(Event::Kind kind) {
    switch (kind) {
    case Event::Kind::radio:
        return "radio";
    case Event::Kind::radio_info:
        return "radio_info";
    case Event::Kind::reflector:
        return "reflector";
    case Event::Kind::over_start:
        return "over_start";
    case Event::Kind::over_end:
        return "over_end";
    case Event::Kind::ptt:
        return "ptt";
    case Event::Kind::callsign:
        return "callsign";
    case Event::Kind::error:
        return "error";
    }
    return "radio";
}

}  // namespace station
