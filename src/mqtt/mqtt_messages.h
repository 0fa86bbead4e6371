#pragma once

// What the station says on an MQTT broker and what it is asked there, as pure functions: the
// topics under a prefix, the JSON of overs and link changes, and the command parser. Dashboards
// read these shapes; keys may be added, none renamed.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "station/station_events.h"

namespace mqtt_messages {

struct Topics {
    std::string status;    // "online" / "offline", retained
    std::string json;      // overs, and link changes (retained)
    std::string command;   // plain-text commands, when they are obeyed
    std::string response;  // the replies to them
};
Topics topics(std::string_view name);

inline constexpr std::string_view ONLINE = "online";
inline constexpr std::string_view OFFLINE = "offline";

// A command longer than this is refused whole.
inline constexpr std::size_t MAX_COMMAND_BYTES = 256;

// UTC in RFC 3339 with milliseconds: "2025-03-14T09:26:53.589Z".
std::string rfc3339(std::chrono::system_clock::time_point time);

// "start" for an over's start; for its end, "end" when it ended by itself (its end mark, or the
// radio keying up over it) and "lost" when its end never came (silence time-out, another talker).
std::string_view over_action(const station::Event& event);
// "linking", "linked", "unlinked", "relinking", "failed".
std::string_view link_action(station::ReflectorState state);
// "ysf", "xlx", "fcs", "bm".
std::string_view link_protocol(ysf_client::Protocol protocol);

// {"YSF": {"timestamp", "source_cs", "source" ("rf" | "network"), "action", "dg-id",
// "reflector"}} for an over_start or over_end event, the end with "duration" in seconds. The
// timestamp is the over's start, or its end for the end.
std::string over_message(const station::Event& event);

// {"link": {"timestamp", "action", "reason", "reflector", "protocol"}} from the reflector state
// of any event. Without a target (nothing linked and nothing just left) "reflector" is empty and
// "protocol" is left out.
std::string link_message(const station::Event& event);

// A command from `<name>/command`.
struct Command {
    enum class Verb { link_ysf, unlink, status, host };
    Verb verb = Verb::status;
    std::string reflector;  // LinkYSF: the host-list id or name, as given
};
// Why a payload is not a command; the reply is "KO " and this.
struct Refusal {
    std::string reason;
};

// "LinkYSF <id or name>", "UnLink", "status", "host", blanks around them ignored. Refused: over
// MAX_COMMAND_BYTES, not UTF-8, control characters, an unknown word, a missing or extra argument.
std::variant<Command, Refusal> parse_command(std::string_view payload);

}  // namespace mqtt_messages
