/*
 * Tests of common/settings, which turns a parsed config::Config into typed parts: radio, client
 * link, logging, window, setup form, servers, reflector, web dashboard and MQTT. A Settings object
 * is built from a configuration, and each accessor reads its own part, applying defaults and
 * trimming. A bad value throws ConfigError only from the accessor for its part, naming the section
 * and key. store writes a Form back into a configuration, and documented_keys is checked both ways
 * against the sample file.
 */
#include "common/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

config::Config parse(const std::string& text) {
    return config::parse_config(text, "t.ini");
}

// Returns the ConfigError message, or an empty string when read does not throw; other exceptions
// pass through.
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
    // radio() falls back to 144.0 MHz, a 0.0 offset and power 0 for a value that is missing, empty
    // or not a plain number, such as the comma in 145,525. Blanks around a number are accepted.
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
            cfg.set("radio", "freq", c.freq);
        if (c.offset)
            cfg.set("radio", "offset", c.offset);
        if (c.power)
            cfg.set("radio", "power", c.power);
        const settings::Radio r = settings::Settings(cfg).radio();
        EXPECT_DOUBLE_EQ(r.freq_mhz, c.want_freq) << c.name;
        EXPECT_DOUBLE_EQ(r.offset_mhz, c.want_offset) << c.name;
        EXPECT_EQ(r.power, c.want_power) << c.name;
        // radio_settings is the free-function form and must agree with Settings::radio.
        EXPECT_EQ(settings::radio_settings(cfg).power, c.want_power) << c.name << ": the shorthand";
    }
    const settings::Radio empty = settings::Settings().radio();
    EXPECT_EQ(empty.port, "/dev/ttyUSB0");
    EXPECT_EQ(empty.model, "FT5D");
    EXPECT_TRUE(empty.rts_enabled);
    EXPECT_EQ(empty.sysop, "");

    // Uppercase keys in the file are the same keys.
    const settings::Radio r =
        settings::Settings(parse("[ft5d]\nPORT = /dev/ttyACM0\nSysop = QZ7TRL\nRTS = 0\n")).radio();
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
    // client().rf keeps the text as written and gives nullopt for a number it cannot read, while
    // radio() replaces the same failure with its default. A blank offset reads as 0.0 rather than
    // being refused.
    const Case cases[] = {
        {"numbers", "430.1", "-5", 430.1, -5.0},
        {"freq not a number", "145,525", "0.6", std::nullopt, 0.6},
        {"offset not a number", "145.5", "x", 145.5, std::nullopt},
        {"empty offset counts as none", "145.5", " ", 145.5, 0.0},
    };
    for (const auto& c : cases) {
        config::Config cfg;
        cfg.set("radio", "freq", c.freq);
        cfg.set("radio", "offset", c.offset);
        const settings::Settings s(cfg);
        const settings::Frequencies& f = s.client().rf;
        EXPECT_EQ(f.freq_mhz, c.want_freq) << c.name;
        EXPECT_EQ(f.offset_mhz, c.want_offset) << c.name;
        EXPECT_EQ(f.freq_text, c.freq) << c.name;
        EXPECT_EQ(f.offset_text, c.offset) << c.name;
        EXPECT_DOUBLE_EQ(s.radio().freq_mhz, c.want_freq.value_or(144.0)) << c.name;
        EXPECT_DOUBLE_EQ(s.radio().offset_mhz, c.want_offset.value_or(0.0)) << c.name;
        EXPECT_EQ(settings::client_settings(cfg).rf.offset_mhz, c.want_offset) << c.name;
    }
    const settings::Frequencies missing = settings::Settings().client().rf;
    EXPECT_EQ(missing.freq_mhz, 144.0);
    EXPECT_EQ(missing.offset_mhz, 0.0);
}

// A value that cannot be used is refused when its part is asked for, naming the key and quoting
// the value; the other parts are read all the same.
TEST(Settings, ErrorsNameTheSectionAndKey) {
    struct Case {
        const char* name;
        const char* file;
        std::function<void(const settings::Settings&)> read;
        const char* want;
        const char* value;
    };
    // The cases cover values out of range (a negative count, port 65536), text that is not a
    // number or not 0/1, and a dashboard bound to all addresses without a token. In that last case
    // the error quotes the bind value and names [web] token.
    const Case cases[] = {
        {"rts", "[ft5d]\nrts = si\n", [](const settings::Settings& s) { s.radio(); }, "[ft5d] rts",
         "si"},
        {"log size", "[general]\nlog_maxBytes = 1MB\n",
         [](const settings::Settings& s) { s.log(); }, "[general] log_maxBytes", "1MB"},
        {"log copies", "[general]\nlog_backupCount = -1\n",
         [](const settings::Settings& s) { s.log(); }, "[general] log_backupCount", "-1"},
        {"home minutes", "[reflector]\nhome_minutes = -1\n",
         [](const settings::Settings& s) { s.home_after(); }, "[reflector] home_minutes", "-1"},
        {"web port", "[web]\nport = 65536\n", [](const settings::Settings& s) { s.web(); },
         "[web] port", "65536"},
        {"web open without a token", "[web]\nport = 8080\nbind = 0.0.0.0\n",
         [](const settings::Settings& s) { s.web(); }, "[web] token", "0.0.0.0"},
    };
    for (const auto& c : cases) {
        const settings::Settings s(parse(c.file));
        // error_of runs only the accessor for the case's part, so the error comes from that part
        // alone.
        const std::string error = error_of([&] { c.read(s); });
        EXPECT_NE(error.find(c.want), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.value), std::string::npos) << c.name << ": " << error;
        // The failing part does not stop the others: client() and form() still read the same
        // configuration.
        EXPECT_EQ(s.client().callsigns.configured, "") << c.name << ": the rest is read";
        EXPECT_EQ(s.form().model, "FT5D") << c.name;
    }
    // The shorthand throws the same ConfigError as radio().
    EXPECT_THROW(settings::radio_settings(parse("[ft5d]\nrts = si\n")), config::ConfigError);
}

TEST(Settings, LogSettingsDefaults) {
    const settings::Log s = settings::Settings().log();
    EXPECT_EQ(s.file, "tarnvale.log");
    EXPECT_EQ(s.max_bytes, 1000000u);
    EXPECT_EQ(s.backup_count, 5u);
    const settings::Log zero =
        settings::Settings(parse("[general]\nLOG_MAXBYTES = 0\nlog_backupcount = 0\n")).log();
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
    // source is the base call before a suffix such as -7, /P or -ND, with leading blanks dropped,
    // then padded or cut to ten characters. gateway falls back to the callsign as written only
    // when the key is missing, so an empty gateway_callsign stays empty.
    const Case cases[] = {
        {"EA1ABC", nullptr, "EA1ABC    ", "EA1ABC"},
        {"EA1ABC-7", nullptr, "EA1ABC    ", "EA1ABC-7"},
        {"EA1ABC/P", "GW1XYZ", "EA1ABC    ", "GW1XYZ"},
        {" EA1ABC -ND", "", "EA1ABC    ", ""},
        {"VERYLONGCALLSIGN", nullptr, "VERYLONGCA", "VERYLONGCALLSIGN"},
        {"", nullptr, "          ", ""},
    };
    for (const auto& c : cases) {
        config::Config cfg;
        cfg.set("ysf", "callsign", c.callsign);
        if (c.gateway)
            cfg.set("ysf", "gateway_callsign", c.gateway);
        const settings::StationCallsigns s = settings::Settings(cfg).client().callsigns;
        EXPECT_EQ(s.configured, c.callsign);
        EXPECT_EQ(s.source, c.source) << c.callsign;
        EXPECT_EQ(s.gateway, c.want_gateway) << c.callsign;
    }
}

// Each reader's own default and trimming, as the window, the setup dialog and the servers see the
// same keys.
TEST(Settings, WindowFormAndServers) {
    const settings::Settings none;
    // The window shows a placeholder for values that are not set, while the form starts from the
    // dialog's starting values.
    EXPECT_EQ(none.window().port, "\u2014");
    EXPECT_EQ(none.window().callsign, "\u2014");
    EXPECT_EQ(none.window().model, "FT5D");
    EXPECT_EQ(none.reported_room(), "\u2014");
    EXPECT_EQ(none.servers().hosts_url, settings::DEFAULT_HOSTS_URL);
    EXPECT_EQ(none.servers().dmr_lookup_url, settings::DEFAULT_DMR_LOOKUP_URL);
    const settings::Form& empty = none.form();
    EXPECT_EQ(empty.model, "FT5D");
    EXPECT_EQ(empty.freq, "144.000000");
    EXPECT_EQ(empty.offset, "+000.000000");
    EXPECT_EQ(empty.power, "3");
    EXPECT_EQ(empty.port, "");
    EXPECT_FALSE(empty.configured());

    // Readers differ on trimming. window() keeps the port as written, trims the callsign and
    // treats a blank model as missing. servers() trims and replaces a blank URL with its default,
    // and bm() keeps values as written. form() trims model, port and callsign but shows sysop and
    // freq unchanged.
    config::Config cfg;
    cfg.set("general", "hosts_url", " ");
    cfg.set("general", "dmr_lookup_url", " https://id.example.org ");
    cfg.set("ft5d", "port", " /dev/ttyACM0 ");
    cfg.set("ft5d", "model", "  ");
    cfg.set("ft5d", "sysop", " qz7trl ");
    cfg.set("ft5d", "room_id", "12345");
    cfg.set("ysf", "callsign", "  QZ7TRL ");
    cfg.set("radio", "freq", "145,525");
    cfg.set("bm", "server", " bm.example.org ");
    cfg.set("bm", "password", "clave");
    const settings::Settings s(cfg);
    EXPECT_EQ(s.window().port, " /dev/ttyACM0 ") << "as written";
    EXPECT_EQ(s.window().callsign, "QZ7TRL");
    EXPECT_EQ(s.window().model, "FT5D") << "blank counts as missing";
    EXPECT_EQ(s.reported_room(), "12345");
    EXPECT_EQ(s.servers().hosts_url, settings::DEFAULT_HOSTS_URL) << "blank";
    EXPECT_EQ(s.servers().dmr_lookup_url, "https://id.example.org");
    EXPECT_EQ(s.bm().server, " bm.example.org ") << "as written";
    EXPECT_EQ(s.bm().password, "clave");
    const settings::Form& form = s.form();
    EXPECT_EQ(form.model, "") << "trimmed; the dialog selects FT5D for a model not in its list";
    EXPECT_EQ(form.port, "/dev/ttyACM0");
    EXPECT_EQ(form.sysop, " qz7trl ") << "as written";
    EXPECT_EQ(form.callsign, "QZ7TRL");
    EXPECT_EQ(form.freq, "145,525") << "shown unchanged";
    // configured() is false for the empty form and true here, with a port and callsign set.
    EXPECT_TRUE(form.configured());
}

TEST(Settings, TheDialogWritesThroughTheForm) {
    config::Config cfg = parse("[general]\nlog_file = x.log\n[ysf]\ngateway_callsign = GW\n");
    settings::Form form;
    form.model = "FTM-510D";
    form.port = "/dev/ttyUSB1";
    form.sysop = "QZ7TRL";
    form.callsign = "QZ7ABC";
    form.freq = "";
    form.offset = "-0.6";
    form.power = "0";
    form.grid_locator = "FF97ap";
    form.dmr_id = "7220001";
    form.bm_server = "bm.example.org";
    form.bm_password = "clave";
    // store keeps keys it does not own (log_file, gateway_callsign), appends its own keys to
    // existing sections and adds new sections in a fixed order. It writes an empty freq as an
    // empty value and adds no mqtt section while the form has no broker.
    settings::store(cfg, form);

    std::ostringstream written;
    cfg.write(written);
    EXPECT_EQ(written.str(),
              "[general]\nlog_file = x.log\n\n"
              "[ysf]\ngateway_callsign = GW\ncallsign = QZ7ABC\n\n"
              "[ft5d]\nmodel = FTM-510D\nport = /dev/ttyUSB1\nsysop = QZ7TRL\n\n"
              "[radio]\nfreq = \noffset = -0.6\npower = 0\ngrid_locator = FF97ap\n"
              "dmr_id = 7220001\n\n"
              "[bm]\nserver = bm.example.org\npassword = clave\n\n");
    const settings::Settings again(cfg);
    EXPECT_EQ(again.form().model, form.model);
    EXPECT_EQ(again.form().freq, "");
    EXPECT_EQ(again.form().bm_password, "clave");
    // Reading back gives the form again, and radio() picks up the stored model.
    EXPECT_EQ(again.radio().model, "FTM-510D");
}

TEST(Settings, HeadlessDestinationAndHome) {
    config::Config cfg = parse("[reflector]\nprotocol = YSF\nhome_minutes = 0.5\n");
    // A key set after parsing with uppercase letters is still found under its lowercase label.
    // Values are kept untrimmed, and a missing key gives no value but still its label for error
    // messages.
    cfg.set("reflector", "YSF_HOST", " 20202 ");
    const settings::Settings s(cfg);
    EXPECT_EQ(s.reflector().protocol.value, "YSF");
    EXPECT_EQ(s.reflector().protocol.key, "[reflector] protocol");
    EXPECT_EQ(s.reflector().ysf_host.value, " 20202 ");
    EXPECT_EQ(s.reflector().ysf_host.key, "[reflector] ysf_host");
    EXPECT_FALSE(s.reflector().host.value.has_value());
    EXPECT_EQ(s.reflector().port.key, "[reflector] port");
    // home_minutes may be fractional: 0.5 minutes is 0.5 × 60000 = 30000 ms, while 0 or a missing
    // key turns the return home off.
    EXPECT_EQ(s.home_after(), std::chrono::milliseconds(30000));
    EXPECT_FALSE(settings::Settings().home_after().has_value());
    EXPECT_FALSE(settings::Settings(parse("[reflector]\nhome_minutes = 0\n")).home_after());

    // The dashboard's checks are tested with the headless program's settings.
    const settings::Web on = settings::Settings(parse("[web]\nport = 8080\n")).web();
    EXPECT_EQ(on.port, 8080);
    // With only a port set, the dashboard binds to the loopback address and runs without TLS.
    EXPECT_EQ(on.bind, "127.0.0.1");
    EXPECT_FALSE(on.tls());
}

TEST(Settings, MqttIsOffWithoutHostAndTakesItsDefaults) {
    // A missing, empty or blank host leaves MQTT off, and every other field still takes its
    // default.
    for (const char* host : {static_cast<const char*>(nullptr), "", "   "}) {
        config::Config cfg;
        if (host)
            cfg.set("mqtt", "host", host);
        const settings::Mqtt m = settings::Settings(cfg).mqtt();
        EXPECT_FALSE(m.enabled()) << (host ? host : "missing");
        EXPECT_EQ(m.port, 1883);
        EXPECT_EQ(m.name, "tarnvale");
        EXPECT_EQ(m.keepalive_s, 60);
        EXPECT_FALSE(m.commands);
        EXPECT_EQ(m.username, "");
        EXPECT_EQ(m.password, "");
        EXPECT_EQ(m.ca_file, "");
    }
    const settings::Mqtt m = settings::Settings(parse("[mqtt]\nhost =  broker.example.org \n"
                                                      "port = 8883\nusername = club\n"
                                                      "password = s3cret pass\nname = club/site1\n"
                                                      "keepalive = 30\ncommands = 1\n"
                                                      "ca_file = /etc/ssl/club-ca.pem\n"))
                                 .mqtt();
    EXPECT_TRUE(m.enabled());
    EXPECT_EQ(m.host, "broker.example.org");
    EXPECT_EQ(m.port, 8883);
    EXPECT_EQ(m.username, "club");
    // The host is trimmed, but the password keeps its inner blank.
    EXPECT_EQ(m.password, "s3cret pass");
    EXPECT_EQ(m.name, "club/site1");
    EXPECT_EQ(m.keepalive_s, 30);
    EXPECT_TRUE(m.commands);
    EXPECT_EQ(m.ca_file, "/etc/ssl/club-ca.pem");
    // Blank values written by the setup dialog take the defaults.
    const settings::Mqtt blank = settings::Settings(parse("[mqtt]\nhost = h\nport =\nname =  \n"
                                                          "keepalive =\ncommands =\n"))
                                     .mqtt();
    EXPECT_EQ(blank.port, 1883);
    EXPECT_EQ(blank.name, "tarnvale");
    EXPECT_EQ(blank.keepalive_s, 60);
    EXPECT_FALSE(blank.commands);
}

TEST(Settings, MqttBadValuesNameTheirKey) {
    struct Case {
        const char* key;
        const char* value;
        const char* want;  // part of the error; "" for none
    };
    // Bounds shown: port 1 to 65535, keepalive 5 to 65535, commands only 0 or 1. The name rejects
    // the MQTT wildcards # and +, a leading $ and a tab, and a password needs a username.
    const Case cases[] = {
        {"port", "0", "[mqtt] port"},
        {"port", "65536", "[mqtt] port"},
        {"port", "18 83", "[mqtt] port"},
        {"port", "-1", "[mqtt] port"},
        {"port", "65535", ""},
        {"keepalive", "4", "[mqtt] keepalive"},
        {"keepalive", "5", ""},
        {"keepalive", "65536", "[mqtt] keepalive"},
        {"keepalive", "1m", "[mqtt] keepalive"},
        {"commands", "yes", "[mqtt] commands"},
        {"commands", "2", "[mqtt] commands"},
        {"name", "site/#", "[mqtt] name"},
        {"name", "a+b", "[mqtt] name"},
        {"name", "$SYS", "[mqtt] name"},
        {"name", "a\tb", "[mqtt] name"},
        {"password", "secret-without-user", "[mqtt] password"},
    };
    for (const auto& c : cases) {
        config::Config cfg;
        cfg.set("mqtt", "host", "broker");
        cfg.set("mqtt", c.key, c.value);
        const settings::Settings s(cfg);
        const std::string error = error_of([&] { s.mqtt(); });
        const std::string label = std::string(c.key) + " = " + c.value;
        // An empty want means the value is valid and mqtt() must not throw.
        if (*c.want == '\0') {
            EXPECT_EQ(error, "") << label;
        } else {
            EXPECT_NE(error.find(c.want), std::string::npos) << label << ": " << error;
        }
        // The password is a secret: no error shows it.
        EXPECT_EQ(error.find("secret-without-user"), std::string::npos) << label;
        // Only the part asked for is refused.
        EXPECT_NO_THROW(s.radio()) << label;
    }
}

TEST(Settings, TheFormWritesMqttOnlyWhereThereIsABrokerOrTheSection) {
    settings::Form form;
    form.port = "/dev/ttyUSB0";
    config::Config without;
    settings::store(without, form);
    // With no broker and no existing section, store writes no mqtt section.
    EXPECT_FALSE(without.has_section("mqtt"));

    form.mqtt = {.host = "broker.example.org",
                 .port = "8883",
                 .username = "club",
                 .password = "clave mqtt",
                 .name = "club/norte",
                 .keepalive = "",
                 .commands = true,
                 .ca_file = "/etc/ssl/club.pem"};
    config::Config with;
    settings::store(with, form);
    const settings::Settings s(with);
    EXPECT_EQ(s.form().mqtt, form.mqtt);
    EXPECT_EQ(s.mqtt().port, 8883);
    // The blank keepalive written by the form reads back as 60.
    EXPECT_EQ(s.mqtt().keepalive_s, 60);
    EXPECT_TRUE(s.mqtt().commands);

    // A broker removed in the dialog leaves the section, emptied, so the link stops.
    form.mqtt = {};
    settings::store(with, form);
    EXPECT_EQ(with.get("mqtt", "host", "-"), "");
    EXPECT_FALSE(settings::Settings(with).mqtt().enabled());
}

// Files of earlier versions still carry keys that nothing reads any more: they load as any other,
// whatever their values, and change nothing.
TEST(Settings, RetiredKeysLoadWithoutComplaint) {
    const config::Config cfg = parse(
        "[ft5d]\nport = /dev/ttyUSB0\nrx_callsign = QZ7XYZ\nrx_node = 12345\n"
        "[ysf]\ncallsign = QZ7TRL\nremove_prefix = no\nlast_reflector_id = 00042\n");
    const settings::Settings s(cfg);
    EXPECT_NO_THROW(s.log());
    EXPECT_NO_THROW(s.radio());
    EXPECT_NO_THROW(s.home_after());
    EXPECT_NO_THROW(s.web());
    EXPECT_NO_THROW(settings::client_settings(cfg));
    EXPECT_EQ(s.client().callsigns.configured, "QZ7TRL");
    EXPECT_TRUE(s.form().configured());
    // documented_keys must not list any retired key, so documenting one would also fail the sample
    // test.
    for (const char* retired : {"[ft5d] rx_callsign", "[ft5d] rx_node", "[ysf] remove_prefix",
                                "[ysf] last_reflector_id"}) {
        const auto keys = settings::documented_keys();
        EXPECT_EQ(std::find(keys.begin(), keys.end(), retired), keys.end()) << retired;
    }
}

// Each key is a line "key =" (or "# key =" for one left commented) inside its section.
std::vector<std::string> keys_of_sample() {
    const fs::path sample = fs::path(TARNVALE_TEST_DATA_DIR).parent_path().parent_path() / "dist" /
                            "tarnvale.sample.ini";
    std::ifstream in(sample);
    EXPECT_TRUE(in) << sample;
    std::string section;
    std::vector<std::string> seen;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("[")) {
            // The section name is the text between [ and the first ].
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        // One leading "# " is stripped, so a commented-out key still counts.
        std::string body = line.starts_with("# ") ? line.substr(2) : line;
        const auto eq = body.find(" =");
        // A key line has its first blank just before the =, so prose comments with earlier blanks
        // are skipped. Inside [ft5d], "# port = /dev/ttyUSB0" gives the body "port = ...", eq 4,
        // and records "[ft5d] port".
        if (eq != std::string::npos && body.find(' ') == eq)
            seen.push_back("[" + section + "] " + body.substr(0, eq));
    }
    return seen;
}

TEST(Settings, SampleConfigurationDocumentsEveryKeyAndNoRetiredOne) {
    const std::vector<std::string> seen = keys_of_sample();
    const std::vector<std::string> keys = settings::documented_keys();
    // Checked both ways: every key the code reads is documented, and every documented key is read.
    for (const std::string& k : keys) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), k), seen.end()) << k;
    }
    for (const std::string& k : seen) {
        EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end())
            << k << ": documented, but nothing reads it";
    }
    // The names that other modules' messages give are keys the programs read.
    for (const char* named :
         {settings::BM_SERVER_KEY, settings::BM_PASSWORD_KEY, settings::MQTT_CA_FILE_KEY}) {
        EXPECT_NE(std::find(keys.begin(), keys.end(), named), keys.end()) << named;
    }
}

}  // namespace
