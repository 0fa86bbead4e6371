#include "common/settings.h"

#include <algorithm>

#include "common/log.h"
#include "common/text.h"

namespace settings {

namespace {

// A key that must hold a whole number; the error names the key and the text found.
long long required_int(const config::Config& cfg, Key k, std::string_view fallback) {
    const std::string text = get(cfg, k, fallback);
    const auto value = config::to_int(text);
    if (!value) {
        throw config::ConfigError("Valor no entero en " + key_name(k) + ": «" + text + "»");
    }
    return *value;
}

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
    const std::string text = get_trimmed(cfg, k);
    if (text.empty()) {
        return fallback;
    }
    const bool digits = text.find_first_not_of("0123456789") == std::string::npos;
    const auto value = digits ? config::to_int(text) : std::nullopt;
    if (!value || *value < low || *value > high) {
        throw config::ConfigError(key_name(k) + " debe ser " + std::string(what) + " de " +
                                  std::to_string(low) + " a " + std::to_string(high) + ": '" +
                                  text + "'");
    }
    return static_cast<int>(*value);
}

}  // namespace

std::string key_name(Key k) {
    return std::string("[") + k.section + "] " + k.name;
}

std::string get(const config::Config& cfg, Key k, std::string_view fallback) {
    return cfg.get(k.section, k.name, std::string(fallback));
}

std::string get_trimmed(const config::Config& cfg, Key k, std::string_view fallback) {
    return std::string(text::trim(get(cfg, k, fallback)));
}

std::optional<std::string> lookup(const config::Config& cfg, Key k) {
    return cfg.lookup(k.section, k.name);
}

void set(config::Config& cfg, Key k, std::string_view value) {
    cfg.set(k.section, k.name, std::string(value));
}

Log log_settings(const config::Config& cfg) {
    Log s;
    s.file = get(cfg, key::LOG_FILE, DEFAULT_LOG_FILE);
    s.max_bytes = count(cfg, key::LOG_MAX_BYTES, DEFAULT_LOG_MAX_BYTES);
    s.backup_count = count(cfg, key::LOG_BACKUP_COUNT, DEFAULT_LOG_BACKUP_COUNT);
    return s;
}

void setup_logging_from(const config::Config& cfg) {
    const Log s = log_settings(cfg);
    logging::setup_logging(s.file, s.max_bytes, s.backup_count);
}

Frequencies frequencies(const config::Config& cfg) {
    Frequencies f;
    const std::optional<std::string> freq = lookup(cfg, key::FREQ);
    const std::optional<std::string> offset = lookup(cfg, key::OFFSET);
    f.freq_text = freq.value_or("");
    f.offset_text = offset.value_or("");
    f.freq_mhz = freq ? config::to_double(*freq) : DEFAULT_FREQ_MHZ;
    // The station information counts an empty offset as none.
    f.offset_mhz = !offset || text::all_blank(*offset) ? std::optional(DEFAULT_OFFSET_MHZ)
                                                       : config::to_double(*offset);
    return f;
}

Radio radio_settings(const config::Config& cfg) {
    Radio s;
    s.port = get(cfg, key::PORT, DEFAULT_PORT);
    s.model = get(cfg, key::MODEL, DEFAULT_MODEL);
    s.sysop = get(cfg, key::SYSOP);
    const Frequencies f = frequencies(cfg);
    s.freq_mhz = f.freq_mhz.value_or(DEFAULT_FREQ_MHZ);
    s.offset_mhz = f.offset_mhz.value_or(DEFAULT_OFFSET_MHZ);
    const auto power = config::to_int(get(cfg, key::POWER, "0"));
    s.power = power ? static_cast<int>(std::clamp<long long>(*power, -1000, 1000)) : 0;
    s.rts_enabled = required_int(cfg, key::RTS, "1") != 0;
    return s;
}

std::string shown_model(const config::Config& cfg) {
    const std::string model = get_trimmed(cfg, key::MODEL, DEFAULT_MODEL);
    return model.empty() ? DEFAULT_MODEL : model;
}

std::string reported_room(const config::Config& cfg) {
    return get(cfg, key::ROOM_ID, "\u2014");
}

Client client_settings(const config::Config& cfg) {
    Client s;
    StationCallsigns& c = s.callsigns;
    c.configured = get(cfg, key::CALLSIGN);
    std::string_view base = c.configured;
    base = base.substr(0, base.find('-'));
    base = base.substr(0, base.find('/'));
    c.source = text::fixed_field(text::trim(base), 10);
    c.gateway = get(cfg, key::GATEWAY_CALLSIGN, c.configured);

    // Nothing uses the value any more; a value that is no integer is still refused, as before.
    (void)required_int(cfg, key::REMOVE_PREFIX, "0");
    s.password = get(cfg, key::BM_PASSWORD);
    s.rf = frequencies(cfg);
    s.grid_locator = get(cfg, key::GRID_LOCATOR);
    s.dmr_id = get(cfg, key::DMR_ID);
    return s;
}

Mqtt mqtt_settings(const config::Config& cfg) {
    Mqtt m;
    m.host = get_trimmed(cfg, key::MQTT_HOST);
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
    const std::string commands = get_trimmed(cfg, key::MQTT_COMMANDS, "0");
    if (commands != "0" && commands != "1" && !commands.empty()) {
        throw config::ConfigError(key_name(key::MQTT_COMMANDS) + " debe ser 0 o 1: '" + commands +
                                  "'");
    }
    m.commands = commands == "1";
    m.ca_file = get_trimmed(cfg, key::MQTT_CA_FILE);
    return m;
}

}  // namespace settings
