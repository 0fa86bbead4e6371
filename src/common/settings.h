#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/config.h"

// Every key of the configuration file, the default each reader applies, and the typed settings
// that the links and the log are built from. The rest of the program reads the file only through
// this module, so a key is named in one place; every error names the section and the key.
namespace settings {

// One key of the configuration file.
struct Key {
    const char* section;
    const char* name;
};

namespace key {
inline constexpr Key LOG_FILE{"general", "log_file"};
inline constexpr Key LOG_MAX_BYTES{"general", "log_maxBytes"};
inline constexpr Key LOG_BACKUP_COUNT{"general", "log_backupCount"};
inline constexpr Key HOSTS_URL{"general", "hosts_url"};
inline constexpr Key DMR_LOOKUP_URL{"general", "dmr_lookup_url"};

inline constexpr Key PORT{"ft5d", "port"};
inline constexpr Key MODEL{"ft5d", "model"};
inline constexpr Key SYSOP{"ft5d", "sysop"};
inline constexpr Key RTS{"ft5d", "rts"};
inline constexpr Key ROOM_ID{"ft5d", "room_id"};
inline constexpr Key RX_CALLSIGN{"ft5d", "rx_callsign"};
inline constexpr Key RX_NODE{"ft5d", "rx_node"};

inline constexpr Key FREQ{"radio", "freq"};
inline constexpr Key OFFSET{"radio", "offset"};
inline constexpr Key POWER{"radio", "power"};
inline constexpr Key GRID_LOCATOR{"radio", "grid_locator"};
inline constexpr Key DMR_ID{"radio", "dmr_id"};

inline constexpr Key CALLSIGN{"ysf", "callsign"};
inline constexpr Key GATEWAY_CALLSIGN{"ysf", "gateway_callsign"};
inline constexpr Key LAST_REFLECTOR_ID{"ysf", "last_reflector_id"};
inline constexpr Key REMOVE_PREFIX{"ysf", "remove_prefix"};

inline constexpr Key BM_SERVER{"bm", "server"};
inline constexpr Key BM_PASSWORD{"bm", "password"};

// The headless program's destination and dashboard.
inline constexpr Key REFLECTOR_PROTOCOL{"reflector", "protocol"};
inline constexpr Key REFLECTOR_HOST{"reflector", "host"};
inline constexpr Key REFLECTOR_PORT{"reflector", "port"};
inline constexpr Key REFLECTOR_ROOM{"reflector", "room"};
inline constexpr Key REFLECTOR_YSF_HOST{"reflector", "ysf_host"};
inline constexpr Key HOME_MINUTES{"reflector", "home_minutes"};

inline constexpr Key WEB_PORT{"web", "port"};
inline constexpr Key WEB_BIND{"web", "bind"};
inline constexpr Key WEB_TOKEN{"web", "token"};
inline constexpr Key WEB_CERT{"web", "cert"};
inline constexpr Key WEB_KEY{"web", "key"};

// Events and remote commands through an MQTT broker.
inline constexpr Key MQTT_HOST{"mqtt", "host"};
inline constexpr Key MQTT_PORT{"mqtt", "port"};
inline constexpr Key MQTT_USERNAME{"mqtt", "username"};
inline constexpr Key MQTT_PASSWORD{"mqtt", "password"};
inline constexpr Key MQTT_NAME{"mqtt", "name"};
inline constexpr Key MQTT_KEEPALIVE{"mqtt", "keepalive"};
inline constexpr Key MQTT_COMMANDS{"mqtt", "commands"};
inline constexpr Key MQTT_CA_FILE{"mqtt", "ca_file"};

// Every key above; the sample configuration documents each one.
inline constexpr Key ALL[] = {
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
    RX_CALLSIGN,
    RX_NODE,
    FREQ,
    OFFSET,
    POWER,
    GRID_LOCATOR,
    DMR_ID,
    CALLSIGN,
    GATEWAY_CALLSIGN,
    LAST_REFLECTOR_ID,
    REMOVE_PREFIX,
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

// "[section] key", as errors and messages name a key.
std::string key_name(Key k);

// The value of a key, or `fallback` when the key (or its section) is missing.
std::string get(const config::Config& cfg, Key k, std::string_view fallback = "");
// The value with surrounding blanks removed; `fallback` when missing.
std::string get_trimmed(const config::Config& cfg, Key k, std::string_view fallback = "");
// The value as written, or nothing when the key is missing.
std::optional<std::string> lookup(const config::Config& cfg, Key k);
// Writes a key (adding its section when missing).
void set(config::Config& cfg, Key k, std::string_view value);

// Defaults that more than one reader shares.
inline constexpr const char* DEFAULT_PORT = "/dev/ttyUSB0";
inline constexpr const char* DEFAULT_MODEL = "FT5D";
inline constexpr const char* DEFAULT_LOG_FILE = "tarnvale.log";
inline constexpr std::size_t DEFAULT_LOG_MAX_BYTES = 1000000;
inline constexpr std::size_t DEFAULT_LOG_BACKUP_COUNT = 5;
inline constexpr double DEFAULT_FREQ_MHZ = 144.0;
inline constexpr double DEFAULT_OFFSET_MHZ = 0.0;
// Servers of the host lists and of the operator lookup when `general` / `hosts_url` or
// `general` / `dmr_lookup_url` is absent or blank.
inline constexpr const char* DEFAULT_HOSTS_URL = "https://hosts.tarnvale.org";
inline constexpr const char* DEFAULT_DMR_LOOKUP_URL = "https://dmrid.tarnvale.org";
// What the setup dialog shows for a missing frequency, offset and power, and what it stores for
// a power it cannot read.
inline constexpr const char* DIALOG_FREQ = "144.000000";
inline constexpr const char* DIALOG_OFFSET = "+000.000000";
inline constexpr const char* DIALOG_POWER = "3";
inline constexpr const char* STORED_POWER = "0";

// `general`: `log_file`, `log_maxBytes` and `log_backupCount`. Throws ConfigError, naming the key,
// when a count is not a whole number >= 0.
struct Log {
    std::string file = DEFAULT_LOG_FILE;
    std::size_t max_bytes = DEFAULT_LOG_MAX_BYTES;
    std::size_t backup_count = DEFAULT_LOG_BACKUP_COUNT;
};
Log log_settings(const config::Config& cfg);

// Starts logging with log_settings(cfg), the file taken as it stands (a relative path from the
// working directory). Throws ConfigError as log_settings does, or logging::LogError when the file
// cannot be opened.
void setup_logging_from(const config::Config& cfg);

// `radio` / `freq` and `radio` / `offset` in MHz: the key's value when it is a number, its
// default (144.0, 0.0) when missing, nothing when the text is not a number (an empty offset counts
// as none). The texts as written are kept for messages.
struct Frequencies {
    std::optional<double> freq_mhz;
    std::optional<double> offset_mhz;
    std::string freq_text;
    std::string offset_text;
};
Frequencies frequencies(const config::Config& cfg);

// What the radio link is built from. The link always runs at 38400 bit/s on room "00000".
// Numbers that do not convert fall back (frequency 144.0, offset 0.0, power 0); `ft5d` / `rts`
// that is not an integer is a ConfigError.
struct Radio {
    std::string port = DEFAULT_PORT;
    std::string model = DEFAULT_MODEL;
    std::string sysop;
    double freq_mhz = DEFAULT_FREQ_MHZ;
    double offset_mhz = DEFAULT_OFFSET_MHZ;
    int power = 0;
    bool rts_enabled = true;
};
Radio radio_settings(const config::Config& cfg);

// The model as the window shows it: `ft5d` / `model` trimmed, "FT5D" when missing or blank.
std::string shown_model(const config::Config& cfg);

// The room text the radio runner reports to the window (`ft5d` / `room_id`, default "—").
std::string reported_room(const config::Config& cfg);

// The station's three callsigns: the configured one (control packets), the source (the part
// before "-" and "/", trimmed, 10 characters, blank-padded) and the gateway
// (`ysf` / `gateway_callsign`, else the configured one).
struct StationCallsigns {
    std::string configured;
    std::string source;
    std::string gateway;
};

// What the reflector client and the voice bridge are built from. `ysf` / `remove_prefix` that is
// not an integer is a ConfigError.
struct Client {
    StationCallsigns callsigns;
    std::string password;
    Frequencies rf;
    std::string grid_locator;
    std::string dmr_id;
};
Client client_settings(const config::Config& cfg);

inline constexpr int DEFAULT_MQTT_PORT = 1883;
inline constexpr const char* DEFAULT_MQTT_NAME = "tarnvale";
inline constexpr int DEFAULT_MQTT_KEEPALIVE = 60;

// The MQTT broker the station's events go to. Off while `host` is absent or blank. Throws
// ConfigError, naming the key, for a port that is not 1 to 65535, a keep-alive that is not 5 to
// 65535 seconds, `commands` other than 0 or 1, a name that cannot prefix a topic (with "+", "#" or
// a control character, or starting with "$"), and a password without a username. Blank port, name
// and keep-alive take their defaults.
struct Mqtt {
    std::string host;
    int port = DEFAULT_MQTT_PORT;
    std::string username;
    std::string password;                  // a secret: never logged or shown
    std::string name = DEFAULT_MQTT_NAME;  // the prefix of every topic
    int keepalive_s = DEFAULT_MQTT_KEEPALIVE;
    bool commands = false;  // whether `<name>/command` is obeyed
    std::string ca_file;    // set: TLS, the broker's certificate checked against this CA

    bool enabled() const { return !host.empty(); }
};
Mqtt mqtt_settings(const config::Config& cfg);

}  // namespace settings
