/*
 * Turns configuration into the argument sets for the radio and the reflector client, and builds a
 * ReflectorSession that owns one YSFClient and one Bridge over a radio it does not own. The
 * session wraps the handlers the bridge installs on the radio so that the caller's PTT and
 * callsign reports run first. disconnect puts the caller's own handlers back on the radio before
 * unlinking, and the destructor drops the bridge before the client. Errors in integer settings
 * throw ConfigError; other bad values fall back to defaults.
 */
#include "voice/link_setup.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "common/text.h"

namespace link_setup {

namespace {

// A missing key uses the fallback text; text that is not an integer throws, naming section and
// key, e.g. rts = "yes".
long long required_int(const config::Config& cfg, const std::string& section,
                       const std::string& key, const std::string& fallback) {
    const std::string text = cfg.get(section, key, fallback);
    const auto value = config::to_int(text);
    if (!value) {
        throw config::ConfigError("Valor no entero en [" + section + "] " + key + ": «" + text +
                                  "»");
    }
    return *value;
}

}  // namespace

RadioArgs radio_args(const config::Config& cfg) {
    RadioArgs a;
    a.port = config::get(cfg, "ft5d", "port", "/dev/ttyUSB0");
    a.node = config::get(cfg, "ft5d", "sysop");
    // Node and sysop both come from ft5d.sysop.
    a.sysop = a.node;
    a.rx_callsign = config::get(cfg, "ft5d", "rx_callsign");
    a.rx_node = config::get(cfg, "ft5d", "rx_node");
    // Unparsable frequency or offset silently falls back to 144.0 and 0.0.
    a.freq_mhz = config::to_double(config::get(cfg, "radio", "freq", "144.0")).value_or(144.0);
    a.offset_mhz = config::to_double(config::get(cfg, "radio", "offset", "0.0")).value_or(0.0);
    const auto power = config::to_int(config::get(cfg, "radio", "power", "0"));
    // Out-of-range power is clamped, e.g. 5000 becomes 1000; unparsable power becomes 0.
    a.power = power ? static_cast<int>(std::clamp<long long>(*power, -1000, 1000)) : 0;
    a.rts_enabled = required_int(cfg, "ft5d", "rts", "1") != 0;
    a.model = config::get(cfg, "ft5d", "model", "FT5D");
    return a;
}

std::unique_ptr<RadioSerial> make_radio_serial(const RadioArgs& a, RadioSerial::Timing timing) {
    // radio_args sets neither baud nor room_id, so those keep whatever the caller put in
    // RadioArgs.
    return std::make_unique<RadioSerial>(RadioSettings{a.port, a.baud, a.room_id, a.sysop,
                                                       a.freq_mhz, a.offset_mhz, a.power,
                                                       a.rts_enabled, a.model, timing});
}

StationCallsigns station_callsigns(const config::Config& cfg) {
    StationCallsigns c;
    c.configured = config::get(cfg, "ysf", "callsign");
    // Cut at the first '-' and then the first '/': "EA1ABC/P-7" → "EA1ABC/P" → "EA1ABC", then
    // fitted to a 10-character field.
    std::string base = c.configured.substr(0, c.configured.find('-'));
    base = base.substr(0, base.find('/'));
    c.source = ysf_packets::fixed_field(text::trim(base), 10);
    // Without gateway_callsign the gateway keeps the full configured callsign, suffix included.
    c.gateway = config::get(cfg, "ysf", "gateway_callsign", c.configured);
    return c;
}

ClientArgs client_args(const config::Config& cfg) {
    ClientArgs a;
    a.callsign = config::get(cfg, "ysf", "callsign");
    a.remove_prefix = required_int(cfg, "ysf", "remove_prefix", "0") != 0;
    a.password = config::get(cfg, "bm", "password");
    // The client takes frequency and offset as text, unparsed, with a different offset default
    // than radio_args.
    a.freq_mhz = config::get(cfg, "radio", "freq", "144.0");
    a.offset_mhz = config::get(cfg, "radio", "offset", "+000.000000");
    a.grid_locator = config::get(cfg, "radio", "grid_locator");
    a.dmr_id = config::get(cfg, "radio", "dmr_id");
    return a;
}

ReflectorSession::ReflectorSession(const config::Config& cfg, RadioSerial& radio,
                                   ReflectorTarget target, PttReport ptt_report,
                                   CallsignReport callsign_report, YSFClient::Tuning tuning)
    : _radio(radio), _callsigns(station_callsigns(cfg)) {
    // A callsign already on the radio is kept; only a blank one is filled.
    if (text::all_blank(_radio.rx_callsign.load())) {
        _radio.set_rx_callsign(_callsigns.source);
    }
    const ClientArgs a = client_args(cfg);
    // Any other protocol word links as a YSF reflector.
    _client = std::make_unique<YSFClient>(YSFClient::Settings{
        .host = target.host,
        .port = target.port,
        .callsign = a.callsign,
        .protocol =
            ysf_client::protocol_from_word(target.protocol).value_or(YSFClient::Protocol::ysf),
        .room = target.room,
        .password = a.password,
        .freq_mhz = a.freq_mhz,
        .offset_mhz = a.offset_mhz,
        .grid_locator = a.grid_locator,
        .dmr_id = a.dmr_id,
        .tuning = std::move(tuning)});
    // The Bridge constructor installs its handlers on radio and client, so the wrapping below must
    // come after it to capture them.
    _bridge = std::make_unique<Bridge>(_radio, *_client, _callsigns.gateway, _callsigns.source);
    _bridge->set_on_callsign_update(callsign_report);

    // The caller hears each report first, then the bridge acts on it.
    auto bridge_ptt = _radio.on_ptt_change.get();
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

// The bridge goes first: its destructor waits for handler calls in flight and ends open overs
// while the client it refers to still exists.
ReflectorSession::~ReflectorSession() {
    _bridge.reset();
    _client.reset();
}

void ReflectorSession::connect() {
    _client->connect();
    // Set only when connect returns without throwing.
    _login_done = true;
}

void ReflectorSession::abort_login() {
    // Once the login is over, the unlink belongs to disconnect(), after the handlers are back.
    if (!_login_done) {
        _client->disconnect();
    }
}

void ReflectorSession::disconnect(PttReport radio_ptt, CallsignReport radio_callsign) {
    // Putting the caller's handlers back means the wrapped bridge handlers are no longer called,
    // and radio voice frames go nowhere.
    _radio.on_ptt_change = std::move(radio_ptt);
    _radio.on_radio_callsign_update = std::move(radio_callsign);
    _radio.on_radio_frame = nullptr;
    try {
        _client->disconnect();
    } catch (const std::exception&) {
        // Unlinking is best effort: the server forgets us after its own time-out.
    }
}

}  // namespace link_setup
