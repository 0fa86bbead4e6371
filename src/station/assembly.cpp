/*
 * Builds the radio link from the radio settings, the reflector client's settings from the
 * station's settings plus a target, and a ReflectorSession that owns a client and a bridge over a
 * radio link it only borrows. The constructor creates the client, then the bridge on it, then
 * wraps whatever handlers the radio link's PTT and callsign slots hold at that moment so the
 * caller's reports run first. connect blocks until the login ends and marks it done, so
 * abort_login, which may come from another thread, only unlinks before that. disconnect gives the
 * slots back to the caller before unlinking, and the destructor releases the bridge before the
 * client.
 */
#include "station/assembly.h"

#include <spdlog/fmt/fmt.h>

#include <optional>
#include <string_view>
#include <utility>

#include "common/text.h"

namespace assembly {

namespace {

// A number in its shortest form, which reads back as the same number.
std::string mhz_text(const std::optional<double>& mhz, std::string_view as_written) {
    // With a parsed number, "{}" prints its shortest round-trip form, so 430.5 goes out as
    // "430.5"; with none, the text is passed on untouched, so a value that did not parse still
    // reaches the client as written.
    return mhz ? fmt::format("{}", *mhz) : std::string(as_written);
}

}  // namespace

std::unique_ptr<RadioSerial> make_radio_serial(const settings::Radio& r,
                                               RadioSerial::Timing timing) {
    // The radio link always runs at 38400 bit/s on room "00000" (the defaults of its settings).
    RadioSettings link;
    // Each field is copied from the radio settings; the ones not set here keep their RadioSettings
    // defaults, and `link` is then moved into the new RadioSerial.
    link.port = r.port;
    link.sysop = r.sysop;
    link.freq_mhz = r.freq_mhz;
    link.offset_mhz = r.offset_mhz;
    link.power = r.power;
    link.rts_enabled = r.rts_enabled;
    link.model = r.model;
    link.timing = timing;
    return std::make_unique<RadioSerial>(std::move(link));
}

YSFClient::Settings client_link(const settings::Client& c, ReflectorTarget target,
                                YSFClient::Tuning tuning) {
    // `target` is taken by value, so its host and room are moved rather than copied. The callsign
    // sent is the configured one, not the source callsign the session keeps.
    return YSFClient::Settings{.host = std::move(target.host),
                               .port = target.port,
                               .callsign = c.callsigns.configured,
                               .protocol = target.protocol,
                               .room = std::move(target.room),
                               .password = c.password,
                               .freq_mhz = mhz_text(c.rf.freq_mhz, c.rf.freq_text),
                               .offset_mhz = mhz_text(c.rf.offset_mhz, c.rf.offset_text),
                               .grid_locator = c.grid_locator,
                               .dmr_id = c.dmr_id,
                               .tuning = std::move(tuning)};
}

ReflectorSession::ReflectorSession(const settings::Client& c, RadioSerial& radio,
                                   ReflectorTarget target, PttReport ptt_report,
                                   CallsignReport callsign_report, YSFClient::Tuning tuning)
    : _radio(radio), _callsigns(c.callsigns) {
    // Only a blank remote callsign is replaced; one already on the link is kept.
    if (text::all_blank(_radio.rx_callsign.load())) {
        _radio.set_rx_callsign(_callsigns.source);
    }
    // The client comes first because the bridge is built on a reference to it.
    _client = std::make_unique<YSFClient>(client_link(c, std::move(target), std::move(tuning)));
    _bridge = std::make_unique<Bridge>(_radio, *_client, _callsigns.gateway, _callsigns.source);
    // The same callsign report is also chained in front of the radio link's own callsign handler
    // below, so both paths reach the caller.
    _bridge->set_on_callsign_update(callsign_report);

    // The caller hears each report first, then the bridge acts on it.
    auto bridge_ptt = _radio.on_ptt_change.get();
    // Both captured handlers are checked before each call; a PTT press runs ptt_report(true), then
    // bridge_ptt(true).
    _radio.on_ptt_change = [ptt_report, bridge_ptt](bool active) {
        if (ptt_report)
            ptt_report(active);
        if (bridge_ptt)
            bridge_ptt(active);
    };
    auto bridge_cs = _radio.on_radio_callsign_update.get();
    _radio.on_radio_callsign_update = [callsign_report, bridge_cs](const std::string& callsign,
                                                                   const std::string& serial) {
        if (callsign_report)
            callsign_report(callsign, serial);
        if (bridge_cs)
            bridge_cs(callsign, serial);
    };
}

ReflectorSession::~ReflectorSession() {
    _bridge.reset();
    _client.reset();
}

void ReflectorSession::connect() {
    _client->connect();
    // Set once connect returns, whether or not the link came up; from then on abort_login leaves
    // the unlink to disconnect.
    _login_done = true;
}

void ReflectorSession::abort_login() {
    // Once the login is over, the unlink belongs to disconnect(), after the handlers are back.
    if (!_login_done) {
        _client->disconnect();
    }
}

void ReflectorSession::disconnect(PttReport radio_ptt, CallsignReport radio_callsign) {
    // The slots are replaced before the unlink, so the wrappers that hold the bridge's handlers
    // are no longer called while or after the client disconnects; clearing the frame slot drops
    // further voice frames.
    _radio.on_ptt_change = std::move(radio_ptt);
    _radio.on_radio_callsign_update = std::move(radio_callsign);
    _radio.on_radio_frame = nullptr;
    // Only std::exception and its subclasses are caught here; anything else propagates to the
    // caller.
    try {
        _client->disconnect();
    } catch (const std::exception&) {
        // Unlinking is best effort: the server forgets us after its own time-out.
    }
}

}  // namespace assembly
