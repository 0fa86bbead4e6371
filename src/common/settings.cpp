/*
 * Turns a parsed configuration into the typed settings of settings.h. Each key is a Key pair of
 * section and name, declared once in `key`, and small helpers read it with or without a fallback.
 * The Settings constructor reads every part once. Readers that can raise config::ConfigError go
 * through read_part, which keeps the message in a Checked part so that only the matching getter
 * rethrows it. The frequency keys are read once and shared by the radio and client parts. store()
 * writes the setup dialog's fields back, while radio_settings() and client_settings() read a
 * single part with no error capture.
 */
#include "common/settings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "common/log.h"
#include "common/text.h"

namespace settings {

namespace {

// One key of the configuration file.
struct Key {
    const char* section;
    const char* name;
};

namespace key {
constexpr Key LOG_FILE{"general", "log_file"};
constexpr Key LOG_MAX_BYTES{"general", "log_maxBytes"};
constexpr Key LOG_BACKUP_COUNT{"general", "log_backupCount"};
constexpr Key HOSTS_URL{"general", "hosts_url"};
constexpr Key DMR_LOOKUP_URL{"general", "dmr_lookup_url"};

constexpr Key PORT{"ft5d", "port"};
constexpr Key MODEL{"ft5d", "model"};
constexpr Key SYSOP{"ft5d", "sysop"};
constexpr Key RTS{"ft5d", "rts"};
constexpr Key ROOM_ID{"ft5d", "room_id"};

constexpr Key FREQ{"radio", "freq"};
constexpr Key OFFSET{"radio", "offset"};
constexpr Key POWER{"radio", "power"};
constexpr Key GRID_LOCATOR{"radio", "grid_locator"};
constexpr Key DMR_ID{"radio", "dmr_id"};

constexpr Key CALLSIGN{"ysf", "callsign"};
constexpr Key GATEWAY_CALLSIGN{"ysf", "gateway_callsign"};

constexpr Key BM_SERVER{"bm", "server"};
constexpr Key BM_PASSWORD{"bm", "password"};

// The headless program's destination and dashboard.
constexpr Key REFLECTOR_PROTOCOL{"reflector", "protocol"};
constexpr Key REFLECTOR_HOST{"reflector", "host"};
constexpr Key REFLECTOR_PORT{"reflector", "port"};
constexpr Key REFLECTOR_ROOM{"reflector", "room"};
constexpr Key REFLECTOR_YSF_HOST{"reflector", "ysf_host"};
constexpr Key HOME_MINUTES{"reflector", "home_minutes"};

constexpr Key WEB_PORT{"web", "port"};
constexpr Key WEB_BIND{"web", "bind"};
constexpr Key WEB_TOKEN{"web", "token"};
constexpr Key WEB_CERT{"web", "cert"};
constexpr Key WEB_KEY{"web", "key"};

// Events and remote commands through an MQTT broker.
constexpr Key MQTT_HOST{"mqtt", "host"};
constexpr Key MQTT_PORT{"mqtt", "port"};
constexpr Key MQTT_USERNAME{"mqtt", "username"};
constexpr Key MQTT_PASSWORD{"mqtt", "password"};
constexpr Key MQTT_NAME{"mqtt", "name"};
constexpr Key MQTT_KEEPALIVE{"mqtt", "keepalive"};
constexpr Key MQTT_COMMANDS{"mqtt", "commands"};
constexpr Key MQTT_CA_FILE{"mqtt", "ca_file"};

// documented_keys() walks this array in this order, so a key that is read but not listed here is
// missing from that list.
constexpr Key ALL[] = {
    LOG_FILE,
    LOG_MAX_BYTES,
    LOG_BACKUP_COUNT,
    HOSTS_URL,
    DMR_LOOKUP_URL,
    PORT,
    MODEL,
    SYSOP,
    RTS,
    ROOM_ID,
    FREQ,
    OFFSET,
    POWER,
    GRID_LOCATOR,
    DMR_ID,
    CALLSIGN,
    GATEWAY_CALLSIGN,
    BM_SERVER,
    BM_PASSWORD,
    REFLECTOR_PROTOCOL,
    REFLECTOR_HOST,
    REFLECTOR_PORT,
    REFLECTOR_ROOM,
    REFLECTOR_YSF_HOST,
    HOME_MINUTES,
    WEB_PORT,
    WEB_BIND,
    WEB_TOKEN,
    WEB_CERT,
    WEB_KEY,
    MQTT_HOST,
    MQTT_PORT,
    MQTT_USERNAME,
    MQTT_PASSWORD,
    MQTT_NAME,
    MQTT_KEEPALIVE,
    MQTT_COMMANDS,
    MQTT_CA_FILE,
};
}  // namespace key

// Shown for a missing port, callsign or room id.
const std::string DASH = "\u2014";

// "[section] key", as errors and messages name a key.
std::string key_name(Key k) {
    // For example, key::PORT gives "[ft5d] port".
    return std::string("[") + k.section + "] " + k.name;
}

// Unlike get, this gives nothing for a missing key, so read_frequencies and read_reflector can
// tell a missing key from an empty one.
std::optional<std::string> lookup(const config::Config& cfg, Key k) {
    return cfg.lookup(k.section, k.name);
}

std::string get(const config::Config& cfg, Key k, std::string_view fallback = "") {
    return cfg.get(k.section, k.name, std::string(fallback));
}

// The trim runs after the fallback is applied, so a key holding only blanks becomes "" rather than
// the fallback; read_window checks for that case itself.
std::string get_trimmed(const config::Config& cfg, Key k, std::string_view fallback = "") {
    return std::string(text::trim(get(cfg, k, fallback)));
}

void set(config::Config& cfg, Key k, const std::string& value) {
    cfg.set(k.section, k.name, value);
}

// Runs a reader of one part; an error it raises is kept for the part instead.
template <class T, class Read>
void read_part(T& part, Read read) {
    // Only ConfigError is caught, and any other exception leaves the constructor. On error the
    // assignment never happens, so `value` keeps its default.
    try {
        part.value = read();
    } catch (const config::ConfigError& e) {
        part.error = e.what();
    }
}

// A key that must hold a whole number; the error names the key and the text found.
long long required_int(const config::Config& cfg, Key k, std::string_view fallback) {
    const std::string text = get(cfg, k, fallback);
    const auto value = config::to_int(text);
    if (!value) {
        throw config::ConfigError("Valor no entero en " + key_name(k) + ": «" + text + "»");
    }
    return *value;
}

// The fallback goes through the same parsing as a written value. Negative numbers are refused, so
// log_maxBytes = "-1" throws "[general] log_maxBytes no es un entero válido: '-1'".
std::size_t count(const config::Config& cfg, Key k, std::size_t fallback) {
    const std::string text = get(cfg, k, std::to_string(fallback));
    const auto value = config::to_int(text);
    if (!value || *value < 0) {
        throw config::ConfigError(key_name(k) + " no es un entero válido: '" + text + "'");
    }
    return static_cast<std::size_t>(*value);
}

// A whole number from `low` to `high`, digits only; `fallback` when the key is missing or blank.
int bounded_int(const config::Config& cfg, Key k, int fallback, int low, int high,
                std::string_view what) {
    // The all_digits test refuses signs before to_int sees them, so "+80" and "-1" fail like
    // "abc". For example, web port "70000" passes the digit test but exceeds 65535 and throws.
    const std::string text = get_trimmed(cfg, k);
    if (text.empty()) {
        return fallback;
    }
    const auto value = text::all_digits(text) ? config::to_int(text) : std::nullopt;
    if (!value || *value < low || *value > high) {
        throw config::ConfigError(key_name(k) + " debe ser " + std::string(what) + " de " +
                                  std::to_string(low) + " a " + std::to_string(high) + ": '" +
                                  text + "'");
    }
    return static_cast<int>(*value);
}

Log read_log(const config::Config& cfg) {
    Log s;
    s.file = get(cfg, key::LOG_FILE, DEFAULT_LOG_FILE);
    s.max_bytes = count(cfg, key::LOG_MAX_BYTES, DEFAULT_LOG_MAX_BYTES);
    s.backup_count = count(cfg, key::LOG_BACKUP_COUNT, DEFAULT_LOG_BACKUP_COUNT);
    return s;
}

Frequencies read_frequencies(const config::Config& cfg) {
    Frequencies f;
    const std::optional<std::string> freq = lookup(cfg, key::FREQ);
    const std::optional<std::string> offset = lookup(cfg, key::OFFSET);
    f.freq_text = freq.value_or("");
    f.offset_text = offset.value_or("");
    // A freq key that is present but blank still goes to to_double, unlike the offset below.
    f.freq_mhz = freq ? config::to_double(*freq) : DEFAULT_FREQ_MHZ;
    // The station information counts an empty offset as none.
    f.offset_mhz = !offset || text::all_blank(*offset) ? std::optional(DEFAULT_OFFSET_MHZ)
                                                       : config::to_double(*offset);
    return f;
}

Radio read_radio(const config::Config& cfg, const Frequencies& f) {
    Radio s;
    s.port = get(cfg, key::PORT, DEFAULT_PORT);
    s.model = get(cfg, key::MODEL, DEFAULT_MODEL);
    s.sysop = get(cfg, key::SYSOP);
    // Radio falls back to the defaults where Frequencies holds nothing, so an unreadable freq
    // becomes 144.0 here while Client keeps the empty value in `rf`.
    s.freq_mhz = f.freq_mhz.value_or(DEFAULT_FREQ_MHZ);
    s.offset_mhz = f.offset_mhz.value_or(DEFAULT_OFFSET_MHZ);
    const auto power = config::to_int(get(cfg, key::POWER, "0"));
    // A missing power reads "0" and unreadable text gives 0. The clamp keeps the cast in int
    // range; for example, 5000 becomes 1000.
    s.power = power ? static_cast<int>(std::clamp<long long>(*power, -1000, 1000)) : 0;
    // A missing key means "1" (enabled), "0" disables it and any other integer enables it. Text
    // that is not an integer throws.
    s.rts_enabled = required_int(cfg, key::RTS, "1") != 0;
    return s;
}

Client read_client(const config::Config& cfg, const Frequencies& f) {
    Client s;
    StationCallsigns& c = s.callsigns;
    c.configured = get(cfg, key::CALLSIGN);
    std::string_view base = c.configured;
    // The text is cut at the first '-' and then at the first '/' of what remains; find gives npos
    // when the character is absent, and substr keeps the whole text. For example, both
    // "EA1ABC-7/P" and "EA1ABC/P-7" reduce to "EA1ABC".
    base = base.substr(0, base.find('-'));
    base = base.substr(0, base.find('/'));
    c.source = text::fixed_field(text::trim(base), 10);
    // The gateway falls back to the configured text as written, with no trimming or cutting.
    c.gateway = get(cfg, key::GATEWAY_CALLSIGN, c.configured);
    s.password = get(cfg, key::BM_PASSWORD);
    s.rf = f;
    s.grid_locator = get(cfg, key::GRID_LOCATOR);
    s.dmr_id = get(cfg, key::DMR_ID);
    return s;
}

Servers read_servers(const config::Config& cfg) {
    Servers s;
    // A missing or blank URL leaves the struct's default in place.
    if (std::string url = get_trimmed(cfg, key::HOSTS_URL); !url.empty()) {
        s.hosts_url = std::move(url);
    }
    if (std::string url = get_trimmed(cfg, key::DMR_LOOKUP_URL); !url.empty()) {
        s.dmr_lookup_url = std::move(url);
    }
    return s;
}

Window read_window(const config::Config& cfg) {
    Window w;
    // The port is kept as written, while the callsign and model are trimmed.
    w.port = get(cfg, key::PORT, DASH);
    w.callsign = get_trimmed(cfg, key::CALLSIGN, DASH);
    w.model = get_trimmed(cfg, key::MODEL, DEFAULT_MODEL);
    // A model of only blanks trims to "", which the fallback does not cover, so the default is
    // restored here.
    if (w.model.empty()) {
        w.model = DEFAULT_MODEL;
    }
    return w;
}

Form read_form(const config::Config& cfg) {
    Form f;
    // Unlike read_window, a blank model stays empty here.
    f.model = get_trimmed(cfg, key::MODEL, DEFAULT_MODEL);
    f.port = get_trimmed(cfg, key::PORT);
    f.sysop = get(cfg, key::SYSOP);
    f.callsign = get_trimmed(cfg, key::CALLSIGN);
    f.freq = get(cfg, key::FREQ, DIALOG_FREQ);
    f.offset = get(cfg, key::OFFSET, DIALOG_OFFSET);
    f.power = get(cfg, key::POWER, DIALOG_POWER);
    f.grid_locator = get(cfg, key::GRID_LOCATOR);
    f.dmr_id = get(cfg, key::DMR_ID);
    f.bm_server = get(cfg, key::BM_SERVER);
    f.bm_password = get(cfg, key::BM_PASSWORD);
    f.mqtt.host = get_trimmed(cfg, key::MQTT_HOST);
    f.mqtt.port = get_trimmed(cfg, key::MQTT_PORT);
    f.mqtt.username = get_trimmed(cfg, key::MQTT_USERNAME);
    f.mqtt.password = get(cfg, key::MQTT_PASSWORD);
    f.mqtt.name = get_trimmed(cfg, key::MQTT_NAME);
    f.mqtt.keepalive = get_trimmed(cfg, key::MQTT_KEEPALIVE);
    // Only an exact "1" checks the box, and any other text reads as unchecked without an error;
    // read_mqtt is what refuses such values.
    f.mqtt.commands = get_trimmed(cfg, key::MQTT_COMMANDS) == "1";
    f.mqtt.ca_file = get_trimmed(cfg, key::MQTT_CA_FILE);
    return f;
}

Reflector read_reflector(const config::Config& cfg) {
    // Each Field carries its "[reflector] …" name, so whoever uses the value can name the key in a
    // message. The braced order must match the members: protocol, host, port, room, ysf_host.
    const auto field = [&](Key k) { return Reflector::Field{lookup(cfg, k), key_name(k)}; };
    return {field(key::REFLECTOR_PROTOCOL), field(key::REFLECTOR_HOST), field(key::REFLECTOR_PORT),
            field(key::REFLECTOR_ROOM), field(key::REFLECTOR_YSF_HOST)};
}

std::optional<std::chrono::milliseconds> read_home_after(const config::Config& cfg) {
    const std::string text = get_trimmed(cfg, key::HOME_MINUTES);
    if (text.empty()) {
        return std::nullopt;
    }
    const auto minutes = config::to_double(text);
    // NaN and infinities are refused. The upper bound keeps the product below 31,536,000,000 ms,
    // which fits in long long.
    if (!minutes || !std::isfinite(*minutes) || *minutes < 0 || *minutes > 525600) {
        throw config::ConfigError(key_name(key::HOME_MINUTES) +
                                  " debe ser un número de minutos >= 0: '" + text + "'");
    }
    // An explicit 0 means "never return", just like a missing key.
    if (*minutes == 0) {
        return std::nullopt;
    }
    // Fractions are allowed; for example, "1.5" gives 90000 ms.
    return std::chrono::milliseconds(static_cast<long long>(*minutes * 60000.0));
}

Web read_web(const config::Config& cfg) {
    Web w;
    // The fallback 0 lies outside 1..65535, so it can only come from a missing or blank key and
    // marks the dashboard as off.
    w.port = bounded_int(cfg, key::WEB_PORT, 0, 1, 65535, "un número");
    if (w.port == 0) {
        return w;  // no port: the dashboard is off, and nothing else of it is read
    }
    const std::string bind = get_trimmed(cfg, key::WEB_BIND);
    if (!bind.empty()) {
        w.bind = bind;
    }
    w.token = get_trimmed(cfg, key::WEB_TOKEN);
    w.cert = get_trimmed(cfg, key::WEB_CERT);
    w.key = get_trimmed(cfg, key::WEB_KEY);
    // Both cert and key must be set or both empty, since tls() looks only at the cert.
    if (w.cert.empty() != w.key.empty()) {
        throw config::ConfigError(key_name(key::WEB_CERT) + " y " + key_name(key::WEB_KEY) +
                                  " van juntos: el certificado y su clave privada (PEM)");
    }
    if (!is_loopback(w.bind) && w.token.empty()) {
        throw config::ConfigError(
            key_name(key::WEB_BIND) + " = " + w.bind + " abre el panel a la red: poné también " +
            key_name(key::WEB_TOKEN) + " (sin él, cualquiera podría cambiar el reflector)");
    }
    return w;
}

Mqtt read_mqtt(const config::Config& cfg) {
    Mqtt m;
    m.host = get_trimmed(cfg, key::MQTT_HOST);
    // A blank or missing port gives 1883, while "0" or "70000" throws.
    m.port = bounded_int(cfg, key::MQTT_PORT, DEFAULT_MQTT_PORT, 1, 65535, "un número");
    m.username = get_trimmed(cfg, key::MQTT_USERNAME);
    m.password = get(cfg, key::MQTT_PASSWORD);
    if (!m.password.empty() && m.username.empty()) {
        throw config::ConfigError(key_name(key::MQTT_PASSWORD) + " necesita también " +
                                  key_name(key::MQTT_USERNAME));
    }
    m.name = get_trimmed(cfg, key::MQTT_NAME);
    if (m.name.empty()) {
        m.name = DEFAULT_MQTT_NAME;
    }
    const bool control = std::any_of(m.name.begin(), m.name.end(), [](char c) {
        // The cast makes bytes from 0x80 up (such as UTF-8) compare as large rather than negative,
        // so only bytes below 0x20 and DEL count as control characters.
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    if (control || m.name.find_first_of("+#") != std::string::npos || m.name.starts_with('$')) {
        throw config::ConfigError(key_name(key::MQTT_NAME) +
                                  " es el comienzo de los temas: no puede llevar «+», «#» ni "
                                  "caracteres de control, ni empezar con «$»: '" +
                                  text::escape(m.name) + "'");
    }
    // The client library refuses keep-alives under 5 s; MQTT carries at most 65535.
    m.keepalive_s = bounded_int(cfg, key::MQTT_KEEPALIVE, DEFAULT_MQTT_KEEPALIVE, 5, 65535,
                                "un número de segundos");
    // A missing key reads "0" and a blank key reads "". Both are accepted and both leave commands
    // off.
    const std::string commands = get_trimmed(cfg, key::MQTT_COMMANDS, "0");
    if (commands != "0" && commands != "1" && !commands.empty()) {
        throw config::ConfigError(key_name(key::MQTT_COMMANDS) + " debe ser 0 o 1: '" + commands +
                                  "'");
    }
    m.commands = commands == "1";
    m.ca_file = get_trimmed(cfg, key::MQTT_CA_FILE);
    return m;
}

}  // namespace

// Parts read in the initializer list have no error capture. In the body, the frequencies are read
// once for both radio and client, and each reader that can raise ConfigError is wrapped so that
// the constructor always finishes.
Settings::Settings(const config::Config& cfg)
    : _reported_room(get(cfg, key::ROOM_ID, DASH)),
      _servers(read_servers(cfg)),
      _bm{get(cfg, key::BM_SERVER), get(cfg, key::BM_PASSWORD)},
      _window(read_window(cfg)),
      _form(read_form(cfg)),
      _reflector(read_reflector(cfg)) {
    const Frequencies f = read_frequencies(cfg);
    read_part(_log, [&] { return read_log(cfg); });
    read_part(_radio, [&] { return read_radio(cfg, f); });
    // The client part is read without read_part, so it has no Checked wrapper and its getter never
    // throws.
    _client = read_client(cfg, f);
    read_part(_home_after, [&] { return read_home_after(cfg); });
    read_part(_web, [&] { return read_web(cfg); });
    read_part(_mqtt, [&] { return read_mqtt(cfg); });
}

void setup_logging(const Log& log) {
    logging::setup_logging(log.file, log.max_bytes, log.backup_count);
}

void store(config::Config& cfg, const Form& form) {
    set(cfg, key::MODEL, form.model);
    set(cfg, key::PORT, form.port);
    set(cfg, key::SYSOP, form.sysop);
    set(cfg, key::CALLSIGN, form.callsign);
    set(cfg, key::FREQ, form.freq);
    set(cfg, key::OFFSET, form.offset);
    set(cfg, key::POWER, form.power);
    set(cfg, key::GRID_LOCATOR, form.grid_locator);
    set(cfg, key::DMR_ID, form.dmr_id);
    set(cfg, key::BM_SERVER, form.bm_server);
    set(cfg, key::BM_PASSWORD, form.bm_password);
    // The section test must come before any set below, because the first set would add the
    // section.
    if (cfg.has_section(key::MQTT_HOST.section) || !form.mqtt.host.empty()) {
        set(cfg, key::MQTT_HOST, form.mqtt.host);
        set(cfg, key::MQTT_PORT, form.mqtt.port);
        set(cfg, key::MQTT_USERNAME, form.mqtt.username);
        set(cfg, key::MQTT_PASSWORD, form.mqtt.password);
        set(cfg, key::MQTT_NAME, form.mqtt.name);
        set(cfg, key::MQTT_KEEPALIVE, form.mqtt.keepalive);
        set(cfg, key::MQTT_COMMANDS, form.mqtt.commands ? "1" : "0");
        set(cfg, key::MQTT_CA_FILE, form.mqtt.ca_file);
    }
}

// The frequencies are read fresh. A bad `rts` throws straight to the caller here, since read_part
// is not involved.
Radio radio_settings(const config::Config& cfg) {
    return read_radio(cfg, read_frequencies(cfg));
}

Client client_settings(const config::Config& cfg) {
    return read_client(cfg, read_frequencies(cfg));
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
    // This is an exact, case-sensitive match for the name; no other name is resolved.
    return address == "localhost";
}

std::vector<std::string> documented_keys() {
    std::vector<std::string> names;
    for (const Key k : key::ALL) {
        names.push_back(key_name(k));
    }
    return names;
}

}  // namespace settings
