// The configuration file: INI text read by parse_config, then the typed settings of one load
// (every part, and the links' settings, callsigns, the VFO frame and the station-information
// packet built from them), and the writers: the setup dialog's form and the whole file.
//
// Checks: every key is found again through a lookup in upper case; a configuration that the
// writer accepts reads back to the same sections, keys and values; each part of the settings is
// either read or refused with a ConfigError; the dashboard's and the broker's ports are in range;
// the dialog's form written back reads back the same.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>

#include "common/config.h"
#include "common/settings.h"
#include "fuzz_input.h"
#include "net/ysf_client.h"
#include "radio/radio_serial.h"
#include "radio/radio_test_support.h"
#include "station/assembly.h"
#include "voice/ysfd_builder.h"

namespace {

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

void use_values(const config::Config& cfg) {
    const settings::Settings loaded(cfg);
    try {
        loaded.log();
    } catch (const config::ConfigError&) {
    }
    try {
        loaded.home_after();
    } catch (const config::ConfigError&) {
    }
    try {
        const settings::Web& web = loaded.web();
        FUZZ_CHECK(web.port >= 0 && web.port <= 65535);
        FUZZ_CHECK(web.cert.empty() == web.key.empty());
    } catch (const config::ConfigError&) {
    }
    try {
        const settings::Mqtt& mqtt = loaded.mqtt();
        FUZZ_CHECK(mqtt.port >= 1 && mqtt.port <= 65535);
        FUZZ_CHECK(mqtt.keepalive_s >= 5 && !mqtt.name.empty());
    } catch (const config::ConfigError&) {
    }
    FUZZ_CHECK(!loaded.window().model.empty());
    config::Config rewritten = cfg;
    settings::store(rewritten, loaded.form());
    FUZZ_CHECK(settings::Settings(rewritten).form() == loaded.form());

    settings::Radio radio;
    try {
        radio = loaded.radio();
    } catch (const config::ConfigError&) {
        return;
    }
    const auto link = assembly::make_radio_serial(radio);
    FUZZ_CHECK(link->power >= 0 && link->power <= 3);
    FUZZ_CHECK(link->sysop.size() == 10);
    try {
        const auto m = RadioSerialTestAccess::build_m(*link);
        FUZZ_CHECK(m.size() == 73 + 5);
    } catch (const RadioError&) {
    }

    const settings::Client& station = loaded.client();
    const auto& calls = station.callsigns;
    FUZZ_CHECK(calls.source.size() == 10);
    YSFDBuilder builder(calls.gateway, calls.source, "YSF", "");
    FUZZ_CHECK(builder.build_header(calls.source, "").size() == 155);

    try {
        const auto client = assembly::client_link(station, {});
        const auto field = ysf_packets::fixed_field(client.callsign, 10);
        const auto packet = ysf_packets::station_info_packet(
            field, client.freq_mhz, client.offset_mhz, client.grid_locator, client.dmr_id);
        FUZZ_CHECK(packet.size() == 80);
    } catch (const std::invalid_argument&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    config::Config cfg;
    try {
        cfg = config::parse_config(text, "fuzz.ini");
    } catch (const config::ConfigError&) {
        return 0;
    }

    for (const auto& section : cfg.sections()) {
        FUZZ_CHECK(cfg.has_section(section));
        for (const auto& [key, value] : cfg.items(section)) {
            const auto found = cfg.lookup(section, upper(key));
            // Upper-casing may make a different key of another spelling; the own key wins.
            FUZZ_CHECK(found.has_value());
            FUZZ_CHECK(cfg.get(section, key) == value);
            config::to_int(value);
            config::to_double(value);
        }
    }

    use_values(cfg);

    std::ostringstream out;
    try {
        cfg.write(out);
    } catch (const config::ConfigError&) {
        return 0;
    }
    const config::Config back = config::parse_config(out.str(), "written.ini");
    FUZZ_CHECK(back.sections() == cfg.sections());
    for (const auto& section : cfg.sections()) {
        FUZZ_CHECK(back.items(section) == cfg.items(section));
    }
    FUZZ_CHECK(back.items(config::Config::DEFAULT_SECTION) ==
               cfg.items(config::Config::DEFAULT_SECTION));
    return 0;
}
