#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/config.h"

// Every key of the configuration file, the default each reader applies, and the typed settings
// that both programs are built from. The file is read once per load into a Settings value; nothing
// outside this module looks a key up, and every error names the section and the key.
//
// Keys of earlier versions that nothing reads any more (`ft5d` / `rx_callsign` and `rx_node`,
// `ysf` / `remove_prefix` and `last_reflector_id`) are ignored like any unknown key, whatever their
// value.
namespace settings {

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
inline constexpr int DEFAULT_MQTT_PORT = 1883;
inline constexpr const char* DEFAULT_MQTT_NAME = "tarnvale";
inline constexpr int DEFAULT_MQTT_KEEPALIVE = 60;

// How messages name the keys that other modules report on.
inline constexpr const char* BM_SERVER_KEY = "[bm] server";
inline constexpr const char* BM_PASSWORD_KEY = "[bm] password";
inline constexpr const char* MQTT_CA_FILE_KEY = "[mqtt] ca_file";

// `general`: `log_file`, `log_maxBytes` and `log_backupCount`.
struct Log {
    std::string file = DEFAULT_LOG_FILE;
    std::size_t max_bytes = DEFAULT_LOG_MAX_BYTES;
    std::size_t backup_count = DEFAULT_LOG_BACKUP_COUNT;
};

// Starts logging to `log.file` as it stands (a relative path from the working directory). Throws
// logging::LogError when the file cannot be opened.
void setup_logging(const Log& log);

// `radio` / `freq` and `radio` / `offset` in MHz: the key's value when it is a number, its
// default (144.0, 0.0) when missing, nothing when the text is not a number (an empty offset counts
// as none). The texts as written are kept for messages.
struct Frequencies {
    std::optional<double> freq_mhz;
    std::optional<double> offset_mhz;
    std::string freq_text;
    std::string offset_text;
};

// What the radio link is built from. The link always runs at 38400 bit/s on room "00000".
// Numbers that do not convert fall back (frequency 144.0, offset 0.0, power 0).
struct Radio {
    std::string port = DEFAULT_PORT;
    std::string model = DEFAULT_MODEL;
    std::string sysop;
    double freq_mhz = DEFAULT_FREQ_MHZ;
    double offset_mhz = DEFAULT_OFFSET_MHZ;
    int power = 0;
    bool rts_enabled = true;
};

// The station's three callsigns: the configured one (control packets), the source (the part
// before "-" and "/", trimmed, 10 characters, blank-padded) and the gateway
// (`ysf` / `gateway_callsign`, else the configured one).
struct StationCallsigns {
    std::string configured;
    std::string source;
    std::string gateway;
};

// What the reflector client and the voice bridge are built from.
struct Client {
    StationCallsigns callsigns;
    std::string password;
    Frequencies rf;
    std::string grid_locator;
    std::string dmr_id;
};

// The servers the desktop program asks: `general` / `hosts_url` and `general` / `dmr_lookup_url`,
// trimmed; their defaults when missing or blank.
struct Servers {
    std::string hosts_url = DEFAULT_HOSTS_URL;
    std::string dmr_lookup_url = DEFAULT_DMR_LOOKUP_URL;
};

// `bm` / `server` and `bm` / `password` as written, empty when missing.
struct Bm {
    std::string server;
    std::string password;
};

// What the main window shows: `ft5d` / `port` as written and `ysf` / `callsign` trimmed ("—" each
// when missing), the model trimmed ("FT5D" when missing or blank).
struct Window {
    std::string port;
    std::string callsign;
    std::string model;
};

// The setup dialog's fields as it shows them, and as it writes them back through store(). Loaded
// from the file: the model, port and callsign trimmed, the rest as written; missing keys take the
// dialog's defaults (model "FT5D", frequency "144.000000", offset "+000.000000", power "3", the
// rest empty).
struct Form {
    std::string model = DEFAULT_MODEL;
    std::string port;
    std::string sysop;
    std::string callsign;
    std::string freq = DIALOG_FREQ;
    std::string offset = DIALOG_OFFSET;
    std::string power = DIALOG_POWER;
    std::string grid_locator;
    std::string dmr_id;
    std::string bm_server;
    std::string bm_password;
    // The MQTT group, each trimmed except the password; `commands` is "1" when checked.
    struct Mqtt {
        std::string host;
        std::string port;
        std::string username;
        std::string password;
        std::string name;
        std::string keepalive;
        bool commands = false;
        std::string ca_file;

        friend bool operator==(const Mqtt&, const Mqtt&) = default;
    } mqtt;

    // The first-run test: a port and a callsign are set.
    bool configured() const { return !port.empty() && !callsign.empty(); }

    friend bool operator==(const Form&, const Form&) = default;
};

// Writes the dialog's fields into the configuration (`ft5d` / `model`, `port`, `sysop`, `ysf` /
// `callsign`, `radio` / `freq`, `offset`, `power`, `grid_locator`, `dmr_id`, `bm` / `server`,
// `password`, in this order), each as given, adding a missing section. The `mqtt` section is
// written too when the configuration has it or a broker is given: a file that never had one gets
// none. Other keys stay as they are.
void store(config::Config& cfg, const Form& form);

// The headless program's destination, section `reflector`: each key as written, nothing when
// missing, with the name messages give it ("[reflector] port").
struct Reflector {
    struct Field {
        std::optional<std::string> value;
        std::string key;
    };
    Field protocol;
    Field host;
    Field port;
    Field room;
    Field ysf_host;
};

// The headless program's dashboard, section `web`: off (port 0) when `port` is missing or blank.
struct Web {
    int port = 0;
    std::string bind = "127.0.0.1";
    std::string token;  // a secret: never logged or shown
    // HTTPS: the certificate chain and its private key, PEM files. Both empty: plain HTTP.
    std::filesystem::path cert;
    std::filesystem::path key;

    bool tls() const { return !cert.empty(); }
};

// The MQTT broker the station's events go to, section `mqtt`. Off while `host` is absent or
// blank. Blank port, name and keep-alive take their defaults.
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

// The settings of one load of the configuration, every key read once. A part whose keys hold a
// value that cannot be used is refused when it is asked for, with a config::ConfigError that names
// the key and quotes the value, so that a program only stops for what it uses.
class Settings {
public:
    Settings() : Settings(config::Config{}) {}
    explicit Settings(const config::Config& cfg);

    // Throws for a `log_maxBytes` or `log_backupCount` that is not a whole number >= 0.
    const Log& log() const { return _log.get(); }
    // Throws for a `ft5d` / `rts` that is not an integer.
    const Radio& radio() const { return _radio.get(); }
    const Client& client() const { return _client; }
    // The room text the radio runner reports to the window (`ft5d` / `room_id`, default "—").
    const std::string& reported_room() const { return _reported_room; }
    const Servers& servers() const { return _servers; }
    const Bm& bm() const { return _bm; }
    const Window& window() const { return _window; }
    const Form& form() const { return _form; }
    const Reflector& reflector() const { return _reflector; }
    // `reflector` / `home_minutes`: after the link was switched away from the configured
    // destination, this long without traffic brings it back. Fractions are allowed. None when
    // missing, blank or 0. Throws for a value that is not a number of minutes >= 0.
    const std::optional<std::chrono::milliseconds>& home_after() const { return _home_after.get(); }
    // Throws for a port that is not 1 to 65535, for a bind address other than loopback without a
    // token, and for a cert without a key or a key without a cert.
    const Web& web() const { return _web.get(); }
    // Throws for a port that is not 1 to 65535, a keep-alive that is not 5 to 65535 seconds,
    // `commands` other than 0 or 1, a name that cannot prefix a topic (with "+", "#" or a control
    // character, or starting with "$"), and a password without a username.
    const Mqtt& mqtt() const { return _mqtt.get(); }

private:
    // A part, or the error its keys gave.
    template <class T>
    struct Checked {
        T value{};
        std::string error;
        const T& get() const {
            if (!error.empty()) {
                throw config::ConfigError(error);
            }
            return value;
        }
    };

    Checked<Log> _log;
    Checked<Radio> _radio;
    Client _client;
    std::string _reported_room;
    Servers _servers;
    Bm _bm;
    Window _window;
    Form _form;
    Reflector _reflector;
    Checked<std::optional<std::chrono::milliseconds>> _home_after;
    Checked<Web> _web;
    Checked<Mqtt> _mqtt;
};

// One part of a load, for a reader that needs only that part.
Radio radio_settings(const config::Config& cfg);
Client client_settings(const config::Config& cfg);

// Whether an address is this machine's own: 127.0.0.0/8, ::1 or "localhost".
bool is_loopback(const std::string& address);

// Every key that the program reads, as "[section] key"; the sample configuration documents each.
std::vector<std::string> documented_keys();

}  // namespace settings
