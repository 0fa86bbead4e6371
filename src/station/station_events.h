#pragma once

// What the station tells its presentations (window, page, log, MQTT): typed state and one ordered
// stream of events. Words for people are made by each presentation; nothing here is shown as is.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "radio/radio_frames.h"
#include "station/assembly.h"
#include "voice/over_record.h"

namespace station {

// The radio link: not opened, being brought up, up with its room linked, lost and being
// reconnected (the device vanished or the radio fell silent), or the bring-up failed.
enum class RadioState { off, connecting, linked, reconnecting, failed };

// The reflector link: none, logging in (until the server first answers), up, the server did not
// answer the login (the client keeps asking), or the server went silent after being up (the client
// is relinking).
enum class ReflectorState { none, connecting, linked, no_answer, relinking };

// Why a reflector link was made or dropped: the link made at start, a change asked in the window
// or the page, one asked by a remote command, or the return to the home reflector.
enum class LinkReason { startup, user, remote, timer };

// Where to link and how the destination is called: its name in the host list, else host:port.
struct Target {
    assembly::ReflectorTarget link;
    std::string name;
    std::string ysf_id;  // the host-list id when the reflector came from the YSF list

    friend bool operator==(const Target&, const Target&) = default;
};

// host:port, the name of a destination that no host list names.
std::string address_name(const assembly::ReflectorTarget& link);

struct Event {
    enum class Kind {
        radio,       // the radio state changed (`radio`; `message` tells why when it failed)
        radio_info,  // the radio identified itself (`info`), after each bring-up
        reflector,   // the reflector state changed (`reflector`, `target`, `reason`)
        over_start,  // an over began, in either direction (`over`)
        over_end,    // and ended (`over`, with how it ended)
        ptt,         // the radio keyed up or released (`active`)
        callsign,    // a talker was named: by the radio or by a network header (`callsign`)
        error,       // something the user must hear about (`message`): a link that could not be
                     // set up, a setting that cannot be used
    };

    Kind kind = Kind::radio;
    std::uint64_t seq = 0;  // 1, 2, 3, … in the order the station emitted them
    std::chrono::system_clock::time_point time;

    // The whole state at this event, whatever its kind.
    RadioState radio = RadioState::off;
    ReflectorState reflector = ReflectorState::none;
    // The reflector concerned: linked or being linked; in an event that goes to `none`, the one
    // just unlinked (none when nothing was linked).
    std::optional<Target> target;
    LinkReason reason = LinkReason::startup;

    std::optional<RadioInfo> info;
    OverRecord over;  // `over.sent` false: a radio over that reached no server
    bool active = false;
    std::string callsign;
    std::string serial;
    std::string message;
};

// Names of the values for logs, JSON and MQTT (lower-case ASCII, never shown to users as is).
std::string_view radio_word(RadioState state);
std::string_view reflector_word(ReflectorState state);
std::string_view reason_word(LinkReason reason);
std::string_view kind_word(Event::Kind kind);

}  // namespace station
