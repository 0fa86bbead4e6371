/*
 * Builds the JSON the station publishes for overs and link changes, the topic names under a
 * prefix, and turns plain-text commands into a Command or a Refusal. over_message and link_message
 * fill an ordered JSON object key by key, so the keys come out in the order they are set. Both
 * pass through dump, which replaces bytes that are not UTF-8. The action and protocol words come
 * from switches that fall back to a default for a value outside their cases. parse_command checks
 * the size first, then trims, checks the encoding and control bytes, and only then splits the word
 * from its argument.
 */
#include "mqtt/mqtt_messages.h"

#include <ctime>

#include <spdlog/fmt/fmt.h>
#include <nlohmann/json.hpp>

#include "common/text.h"

namespace mqtt_messages {

namespace {

using Json = nlohmann::ordered_json;
using station::ReflectorState;

std::string dump(const Json& json) {
    // Callsigns and labels come from radios and servers: bytes that are not UTF-8 are replaced
    // rather than failing the message.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// True on any byte below 0x20 or equal to 0x7f; bytes from 0x80 up pass, so multibyte UTF-8 is not
// mistaken for control.
bool has_control(std::string_view s) {
    for (const char c : s) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

}  // namespace

Topics topics(std::string_view name) {
    const std::string prefix(name);
    return {prefix + "/status", prefix + "/json", prefix + "/command", prefix + "/response"};
}

std::string rfc3339(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto ms = time_point_cast<milliseconds>(time);
    auto seconds = time_point_cast<std::chrono::seconds>(ms);
    // Example: 1.5 s before the epoch gives ms = -1500; the cast truncates toward zero to -1 s,
    // which is later than ms, so seconds becomes -2 and the fraction becomes 500.
    if (seconds > ms) {
        seconds -= std::chrono::seconds(1);  // before 1970: the fraction counts up from below
    }
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    // tm_year counts from 1900 and tm_mon from 0, hence the additions; the milliseconds are what
    // is left after the whole seconds, 0 to 999.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                       (ms - seconds).count());
}

std::string_view over_action(const station::Event& event) {
    if (event.kind != station::Event::Kind::over_end) {
        return "start";
    }
    // Only an over_end gets here; the return after the switch covers a value outside the listed
    // cases.
    switch (event.over.how) {
        case OverEnd::end_mark:
        case OverEnd::local_ptt:
            return "end";
        case OverEnd::timeout:
        case OverEnd::stream_change:
            return "lost";
    }
    return "end";
}

std::string_view link_action(ReflectorState state) {
    switch (state) {
        case ReflectorState::none:
            return "unlinked";
        case ReflectorState::connecting:
            return "linking";
        case ReflectorState::linked:
            return "linked";
        case ReflectorState::no_answer:
            return "failed";
        case ReflectorState::relinking:
            return "relinking";
    }
    return "unlinked";
}

std::string_view link_protocol(ysf_client::Protocol protocol) {
    switch (protocol) {
        case ysf_client::Protocol::ysf:
            return "ysf";
        case ysf_client::Protocol::xlx:
            return "xlx";
        case ysf_client::Protocol::fcs:
            return "fcs";
        case ysf_client::Protocol::bm_ysf_direct:
            return "bm";
    }
    return "ysf";
}

std::string over_message(const station::Event& event) {
    const OverRecord& over = event.over;
    const bool end = event.kind == station::Event::Kind::over_end;
    Json body;
    // A start event is stamped with the over's start and an end event with its end, so the two
    // messages of one over carry different times.
    body["timestamp"] = rfc3339(end ? over.end : over.start);
    body["source_cs"] = over.talker;
    body["source"] = over.direction == OverDirection::radio_to_net ? "rf" : "network";
    body["action"] = over_action(event);
    // The station does not report a DG-ID; 0 is "none".
    body["dg-id"] = 0;
    body["reflector"] = event.target ? event.target->name : "";
    if (end) {
        // The count is divided by 1000 to give seconds with a fraction: 2350 becomes 2.35.
        body["duration"] = static_cast<double>(over.duration().count()) / 1000.0;
    }
    return dump(Json{{"YSF", std::move(body)}});
}

std::string link_message(const station::Event& event) {
    Json body;
    body["timestamp"] = rfc3339(event.time);
    body["action"] = link_action(event.reflector);
    body["reason"] = station::reason_word(event.reason);
    body["reflector"] = event.target ? event.target->name : "";
    if (event.target) {
        body["protocol"] = link_protocol(event.target->link.protocol);
    }
    return dump(Json{{"link", std::move(body)}});
}

std::variant<Command, Refusal> parse_command(std::string_view payload) {
    // The limit is checked before trimming, so blanks around the command count: 250 letters and 10
    // spaces are refused.
    if (payload.size() > MAX_COMMAND_BYTES) {
        return Refusal{fmt::format("orden de más de {} bytes", MAX_COMMAND_BYTES)};
    }
    const std::string_view line = text::trim(payload);
    if (line.empty()) {
        return Refusal{"orden vacía"};
    }
    if (!text::is_valid_utf8(line) || has_control(line)) {
        return Refusal{"orden mal formada"};
    }
    // The word ends at the first blank. With no blank, substr takes the whole line and the
    // argument is empty. "LinkYSF  Foo Bar" gives the word "LinkYSF" and the argument "Foo Bar",
    // with its inner blank kept.
    const std::size_t blank = line.find_first_of(text::BLANKS);
    const std::string_view word = line.substr(0, blank);
    const std::string_view argument =
        blank == std::string_view::npos ? std::string_view{} : text::trim(line.substr(blank));

    struct Word {
        std::string_view text;
        Command::Verb verb;
    };
    static constexpr Word WORDS[] = {
        {"LinkYSF", Command::Verb::link_ysf},
        {"UnLink", Command::Verb::unlink},
        {"status", Command::Verb::status},
        {"host", Command::Verb::host},
    };
    // Matching is exact and case-sensitive, so "unlink" or "Status" end in the unknown-command
    // refusal.
    for (const Word& w : WORDS) {
        if (word != w.text) {
            continue;
        }
        if (w.verb == Command::Verb::link_ysf) {
            if (argument.empty()) {
                return Refusal{"falta el reflector: LinkYSF <id o nombre>"};
            }
            return Command{w.verb, std::string(argument)};
        }
        // Only LinkYSF takes an argument, so "status now" is refused rather than treated as
        // "status".
        if (!argument.empty()) {
            return Refusal{fmt::format("{} no lleva argumentos", w.text)};
        }
        return Command{w.verb, {}};
    }
    return Refusal{"orden desconocida (LinkYSF, UnLink, status o host)"};
}

}  // namespace mqtt_messages
