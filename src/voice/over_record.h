#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

// One over (a transmission from its first packet or key-up to its end) as the bridge saw it, in
// either direction. The bridge reports each over twice: when it starts (end time, counts and `how`
// not yet meaningful) and when it ends. It is the one source of the log's end-of-over line, the
// window's last-heard list and the dashboard.
enum class OverDirection {
    radio_to_net,  // the radio keyed up; its voice went to the server
    net_to_radio,  // a talker on the network; its voice was played to the radio
};

enum class OverEnd {
    end_mark,       // the over's own end: a terminator or end bit, or the radio's PTT released
    timeout,        // the stream went silent and was closed after the silence time-out
    local_ptt,      // the radio keyed up while network voice was playing: the radio won
    stream_change,  // another talker took over (the over before had lost its end)
};

struct OverRecord {
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;  // equal to start until the over has ended
    OverDirection direction = OverDirection::net_to_radio;
    std::string talker;   // the source callsign, trimmed
    std::string gateway;  // the gateway (repeater) callsign, trimmed
    unsigned frames = 0;   // voice frames passed on (to the server, or played to the radio)
    unsigned dropped = 0;  // voice frames dropped: other modes, backlog overflow, cut by PTT
    OverEnd how = OverEnd::end_mark;
    // A radio over whose voice reached no server (nothing was linked); network overs are sent.
    bool sent = true;

    std::chrono::milliseconds duration() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(end - start);
    }
};

using OverReport = std::function<void(const OverRecord& over)>;

// Texts shown to the user (window, dashboard, log).
constexpr std::string_view direction_text(OverDirection direction) {
    return direction == OverDirection::radio_to_net ? "radio → red" : "red → radio";
}

// The end text of a radio over whose voice reached no server.
inline constexpr std::string_view NOT_SENT_TEXT = "no enviado";

constexpr std::string_view end_text(OverEnd how) {
    switch (how) {
    case OverEnd::end_mark:
        return "fin";
    case OverEnd::timeout:
        return "tiempo agotado";
    case OverEnd::local_ptt:
        return "PTT de la radio";
    case OverEnd::stream_change:
        return "otra estación";
    }
    return "fin";
}

// The bridge hands records out through `Bridge::set_on_over_start(OverReport)` and
// `Bridge::set_on_over_end(OverReport)`, set before traffic flows; they are called on the link
// threads, so a receiver must not block.
