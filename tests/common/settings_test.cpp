#include "common/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

config::Config config_with(std::initializer_list<std::pair<settings::Key, const char*>> values) {
    config::Config cfg;
    for (const auto& [k, v] : values)
        settings::set(cfg, k, v);
    return cfg;
}

std::string error_of(auto read) {
    try {
        read();
    } catch (const config::ConfigError& e) {
        return e.what();
    }
    return "";
}

TEST(Settings, RadioSettingsTakeTheirDefaultsAndFallBacks) {
    struct Case {
        const char* name;
        const char* freq;  // nullptr: key missing
        const char* offset;
        const char* power;
        double want_freq;
        double want_offset;
        int want_power;
    };
    const Case cases[] = {
        {"missing", nullptr, nullptr, nullptr, 144.0, 0.0, 0},
        {"numbers", "439.5", "-5.0", "2", 439.5, -5.0, 2},
        {"blanks around", " 145.5 ", " +0.6 ", " 3 ", 145.5, 0.6, 3},
        {"not numbers", "145,525", "x", "high", 144.0, 0.0, 0},
        {"empty", "", "", "", 144.0, 0.0, 0},
        {"dialog defaults", "144.000000", "+000.000000", "3", 144.0, 0.0, 3},
    };
    for (const auto& c : cases) {
        config::Config cfg;
        if (c.freq)
            settings::set(cfg, settings::key::FREQ, c.freq);
        if (c.offset)
            settings::set(cfg, settings::key::OFFSET, c.offset);
        if (c.power)
            settings::set(cfg, settings::key::POWER, c.power);
        const settings::Radio r = settings::radio_settings(cfg);
        EXPECT_DOUBLE_EQ(r.freq_mhz, c.want_freq) << c.name;
        EXPECT_DOUBLE_EQ(r.offset_mhz, c.want_offset) << c.name;
        EXPECT_EQ(r.power, c.want_power) << c.name;
    }
    const settings::Radio empty = settings::radio_settings({});
    EXPECT_EQ(empty.port, "/dev/ttyUSB0");
    EXPECT_EQ(empty.model, "FT5D");
    EXPECT_TRUE(empty.rts_enabled);
    EXPECT_EQ(empty.sysop, "");

    // Uppercase keys in the file are the same keys.
    const config::Config upper =
        config::parse_config("[ft5d]\nPORT = /dev/ttyACM0\nSysop = QZ7TRL\nRTS = 0\n", "t.ini");
    const settings::Radio r = settings::radio_settings(upper);
    EXPECT_EQ(r.port, "/dev/ttyACM0");
    EXPECT_EQ(r.sysop, "QZ7TRL");
    EXPECT_FALSE(r.rts_enabled);
}

TEST(Settings, FrequenciesAreReadOnceForBothLinks) {
    struct Case {
        const char* name;
        const char* freq;
        const char* offset;
        std::optional<double> want_freq;
        std::optional<double> want_offset;
    };
    const Case cases[] = {
        {"numbers", "430.1", "-5", 430.1, -5.0},
        {"freq not a number", "145,525", "0.6", std::nullopt, 0.6},
        {"offset not a number", "145.5", "x", 145.5, std::nullopt},
        {"empty offset counts as none", "145.5", " ", 145.5, 0.0},
    };
    for (const auto& c : cases) {
        const config::Config cfg =
            config_with({{settings::key::FREQ, c.freq}, {settings::key::OFFSET, c.offset}});
        const settings::Frequencies f = settings::client_settings(cfg).rf;
        EXPECT_EQ(f.freq_mhz, c.want_freq) << c.name;
        EXPECT_EQ(f.offset_mhz, c.want_offset) << c.name;
        EXPECT_EQ(f.freq_text, c.freq) << c.name;
        EXPECT_EQ(f.offset_text, c.offset) << c.name;
        const settings::Radio r = settings::radio_settings(cfg);
        EXPECT_DOUBLE_EQ(r.freq_mhz, c.want_freq.value_or(144.0)) << c.name;
        EXPECT_DOUBLE_EQ(r.offset_mhz, c.want_offset.value_or(0.0)) << c.name;
    }
    const settings::Frequencies missing = settings::frequencies({});
    EXPECT_EQ(missing.freq_mhz, 144.0);
    EXPECT_EQ(missing.offset_mhz, 0.0);
}

TEST(Settings, ErrorsNameTheSectionAndKey) {
    struct Case {
        const char* name;
        settings::Key key;
        const char* value;
        std::function<void(const config::Config&)> read;
        const char* want;
    };
    const Case cases[] = {
        {"rts", settings::key::RTS, "si",
         [](const config::Config& c) { settings::radio_settings(c); }, "[ft5d] rts"},
        {"remove_prefix", settings::key::REMOVE_PREFIX, "no",
         [](const config::Config& c) { settings::client_settings(c); }, "[ysf] remove_prefix"},
        {"log size", settings::key::LOG_MAX_BYTES, "1MB",
         [](const config::Config& c) { settings::log_settings(c); }, "[general] log_maxBytes"},
        {"log copies", settings::key::LOG_BACKUP_COUNT, "-1",
         [](const config::Config& c) { settings::log_settings(c); }, "[general] log_backupCount"},
    };
    for (const auto& c : cases) {
        const config::Config cfg = config_with({{c.key, c.value}});
        const std::string error = error_of([&] { c.read(cfg); });
        EXPECT_NE(error.find(c.want), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.value), std::string::npos) << c.name << ": " << error;
    }
}

TEST(Settings, LogSettingsDefaults) {
    const settings::Log s = settings::log_settings({});
    EXPECT_EQ(s.file, "tarnvale.log");
    EXPECT_EQ(s.max_bytes, 1000000u);
    EXPECT_EQ(s.backup_count, 5u);
    const settings::Log zero = settings::log_settings(
        config::parse_config("[general]\nLOG_MAXBYTES = 0\nlog_backupcount = 0\n", "t.ini"));
    EXPECT_EQ(zero.max_bytes, 0u);
    EXPECT_EQ(zero.backup_count, 0u);
}

TEST(Settings, StationCallsigns) {
    struct Case {
        const char* callsign;
        const char* gateway;  // nullptr: key missing
        const char* source;
        const char* want_gateway;
    };
    const Case cases[] = {
        {"EA1ABC", nullptr, "EA1ABC    ", "EA1ABC"},
        {"EA1ABC-7", nullptr, "EA1ABC    ", "EA1ABC-7"},
        {"EA1ABC/P", "GW1XYZ", "EA1ABC    ", "GW1XYZ"},
        {" EA1ABC -ND", "", "EA1ABC    ", ""},
        {"VERYLONGCALLSIGN", nullptr, "VERYLONGCA", "VERYLONGCALLSIGN"},
        {"", nullptr, "          ", ""},
    };
    for (const auto& c : cases) {
        config::Config cfg = config_with({{settings::key::CALLSIGN, c.callsign}});
        if (c.gateway)
            settings::set(cfg, settings::key::GATEWAY_CALLSIGN, c.gateway);
        const settings::StationCallsigns s = settings::client_settings(cfg).callsigns;
        EXPECT_EQ(s.configured, c.callsign);
        EXPECT_EQ(s.source, c.source) << c.callsign;
        EXPECT_EQ(s.gateway, c.want_gateway) << c.callsign;
    }
}

TEST(Settings, ShownModelAndReportedRoom) {
    EXPECT_EQ(settings::shown_model({}), "FT5D");
    EXPECT_EQ(settings::shown_model(config_with({{settings::key::MODEL, "  "}})), "FT5D");
    EXPECT_EQ(settings::shown_model(config_with({{settings::key::MODEL, " FTM-100D "}})),
              "FTM-100D");
    EXPECT_EQ(settings::reported_room({}), "\u2014");
    EXPECT_EQ(settings::reported_room(config_with({{settings::key::ROOM_ID, "12345"}})), "12345");
}

TEST(Settings, MqttIsOffWithoutHostAndTakesItsDefaults) {
    for (const char* host : {static_cast<const char*>(nullptr), "", "   "}) {
        config::Config cfg;
        if (host)
            settings::set(cfg, settings::key::MQTT_HOST, host);
        const settings::Mqtt m = settings::mqtt_settings(cfg);
        EXPECT_FALSE(m.enabled()) << (host ? host : "missing");
        EXPECT_EQ(m.port, 1883);
        EXPECT_EQ(m.name, "tarnvale");
        EXPECT_EQ(m.keepalive_s, 60);
        EXPECT_FALSE(m.commands);
        EXPECT_EQ(m.username, "");
        EXPECT_EQ(m.password, "");
        EXPECT_EQ(m.ca_file, "");
    }
    const settings::Mqtt m = settings::mqtt_settings(config_with({
        {settings::key::MQTT_HOST, " broker.example.org "},
        {settings::key::MQTT_PORT, "8883"},
        {settings::key::MQTT_USERNAME, "club"},
        {settings::key::MQTT_PASSWORD, "s3cret pass"},
        {settings::key::MQTT_NAME, "club/site1"},
        {settings::key::MQTT_KEEPALIVE, "30"},
        {settings::key::MQTT_COMMANDS, "1"},
        {settings::key::MQTT_CA_FILE, "/etc/ssl/club-ca.pem"},
    }));
    EXPECT_TRUE(m.enabled());
    EXPECT_EQ(m.host, "broker.example.org");
    EXPECT_EQ(m.port, 8883);
    EXPECT_EQ(m.username, "club");
    EXPECT_EQ(m.password, "s3cret pass");
    EXPECT_EQ(m.name, "club/site1");
    EXPECT_EQ(m.keepalive_s, 30);
    EXPECT_TRUE(m.commands);
    EXPECT_EQ(m.ca_file, "/etc/ssl/club-ca.pem");
    // Blank values written by the setup dialog take the defaults.
    const settings::Mqtt blank = settings::mqtt_settings(config_with({
        {settings::key::MQTT_HOST, "h"},
        {settings::key::MQTT_PORT, ""},
        {settings::key::MQTT_NAME, " "},
        {settings::key::MQTT_KEEPALIVE, ""},
        {settings::key::MQTT_COMMANDS, ""},
    }));
    EXPECT_EQ(blank.port, 1883);
    EXPECT_EQ(blank.name, "tarnvale");
    EXPECT_EQ(blank.keepalive_s, 60);
    EXPECT_FALSE(blank.commands);
}

TEST(Settings, MqttBadValuesNameTheirKey) {
    struct Case {
        settings::Key key;
        const char* value;
        const char* want;  // part of the error; "" for none
    };
    const Case cases[] = {
        {settings::key::MQTT_PORT, "0", "[mqtt] port"},
        {settings::key::MQTT_PORT, "65536", "[mqtt] port"},
        {settings::key::MQTT_PORT, "18 83", "[mqtt] port"},
        {settings::key::MQTT_PORT, "-1", "[mqtt] port"},
        {settings::key::MQTT_PORT, "65535", ""},
        {settings::key::MQTT_KEEPALIVE, "4", "[mqtt] keepalive"},
        {settings::key::MQTT_KEEPALIVE, "5", ""},
        {settings::key::MQTT_KEEPALIVE, "65536", "[mqtt] keepalive"},
        {settings::key::MQTT_KEEPALIVE, "1m", "[mqtt] keepalive"},
        {settings::key::MQTT_COMMANDS, "yes", "[mqtt] commands"},
        {settings::key::MQTT_COMMANDS, "2", "[mqtt] commands"},
        {settings::key::MQTT_NAME, "site/#", "[mqtt] name"},
        {settings::key::MQTT_NAME, "a+b", "[mqtt] name"},
        {settings::key::MQTT_NAME, "$SYS", "[mqtt] name"},
        {settings::key::MQTT_NAME, "a\tb", "[mqtt] name"},
        {settings::key::MQTT_PASSWORD, "secret-without-user", "[mqtt] password"},
    };
    for (const auto& c : cases) {
        config::Config cfg = config_with({{settings::key::MQTT_HOST, "broker"}});
        settings::set(cfg, c.key, c.value);
        const std::string error = error_of([&] { settings::mqtt_settings(cfg); });
        const std::string label = settings::key_name(c.key) + " = " + c.value;
        if (*c.want == '\0') {
            EXPECT_EQ(error, "") << label;
        } else {
            EXPECT_NE(error.find(c.want), std::string::npos) << label << ": " << error;
        }
        // The password is a secret: no error shows it.
        EXPECT_EQ(error.find("secret-without-user"), std::string::npos) << label;
    }
}

TEST(Settings, SampleConfigurationDocumentsEveryKey) {
    const fs::path sample = fs::path(TARNVALE_TEST_DATA_DIR).parent_path().parent_path() / "dist" /
                            "tarnvale.sample.ini";
    std::ifstream in(sample);
    ASSERT_TRUE(in) << sample;
    // Each key is a line "key =" (or "# key =" for one left commented) inside its section.
    std::string section;
    std::vector<std::string> seen;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("[")) {
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        std::string body = line.starts_with("# ") ? line.substr(2) : line;
        const auto eq = body.find(" =");
        if (eq != std::string::npos && body.find(' ') == eq)
            seen.push_back("[" + section + "] " + body.substr(0, eq));
    }
    for (const settings::Key k : settings::key::ALL) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), settings::key_name(k)), seen.end())
            << settings::key_name(k);
    }
}

}  // namespace
