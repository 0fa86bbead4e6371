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

}  // namespace settings
