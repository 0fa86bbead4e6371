/*
 * Checks how assembly wires settings into the radio link and into a reflector session.
 * make_radio_serial copies the radio settings read from a config into the link. ReflectorSession
 * takes the client settings, that link and a reflector address, logs in to a local ServerSim and
 * sends the station information. The tests cover the copied fields, the frequencies in that
 * information and their bad forms, and which login packets each protocol produces.
 */
#include "station/assembly.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "net/net_test_support.h"
#include "server_sim.h"

namespace {

using namespace std::chrono_literals;
using net_test::LogCapture;
using net_test::quiet;
using server_sim::Kind;
using server_sim::ServerSim;

// The typed radio settings reach the link as written; the link always runs at 38400 bit/s on
// room "00000".
TEST(Assembly, RadioLinkTakesTheSettings) {
    const config::Config cfg = config::parse_config(
        "[ft5d]\nport = /dev/ttyACM3\nmodel = FTM-100D\nsysop = QZ7TRL\nrts = 0\n"
        "[radio]\nfreq = 439.5\noffset = -7.6\npower = 2\n",
        "t.ini");
    const auto radio = assembly::make_radio_serial(settings::radio_settings(cfg));
    EXPECT_EQ(radio->port, "/dev/ttyACM3");
    EXPECT_EQ(radio->model, "FTM-100D");
    // The sysop call is padded with spaces to ten characters: six letters and four blanks.
    EXPECT_EQ(radio->sysop, "QZ7TRL    ");
    EXPECT_FALSE(radio->rts_enabled);
    EXPECT_DOUBLE_EQ(radio->freq_mhz, 439.5);
    EXPECT_DOUBLE_EQ(radio->offset_mhz, -7.6);
    EXPECT_EQ(radio->power, 2);
    // Neither value comes from the config, which has no such keys.
    EXPECT_EQ(radio->baud, 38400);
    EXPECT_EQ(radio->room_id, "00000");
}

// The frequency and the offset are read once; the station information carries them in hertz, and
// a frequency or offset that is not a number keeps it from being sent while the login succeeds.
TEST(Assembly, StationInformationCarriesTheFrequencyReadOnce) {
    struct Case {
        const char* name;
        const char* freq;  // nullptr: key missing
        const char* offset;
        std::optional<std::string> rx_hertz;  // nullopt: no station information
        std::string tx_hertz;
    };
    // Hertz are megahertz times one million, and the second column adds the offset: 439.5 - 5 =
    // 434.5 MHz gives 434500000, and 145.525 - 0.6 = 144.925 MHz gives 144925000. A missing
    // frequency gives 144000000, and a missing or empty offset adds nothing. The comma makes
    // "145,525" no number.
    const Case cases[] = {
        {"numbers", "439.5", "-5", "439500000", "434500000"},
        {"dialog form", "145.525000", "-000.600000", "145525000", "144925000"},
        {"missing", nullptr, nullptr, "144000000", "144000000"},
        {"empty offset", "430.1", "", "430100000", "430100000"},
        {"frequency not a number", "145,525", "0", std::nullopt, ""},
        {"offset not a number", "145.5", "x", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // A fresh capture and simulator for each case, so neither log lines nor packets carry
        // over.
        LogCapture log;
        ServerSim sim({.kind = Kind::ysf});
        config::Config cfg;
        cfg.set("ysf", "callsign", "EA1ABC-7");
        if (c.freq)
            cfg.set("radio", "freq", c.freq);
        if (c.offset)
            cfg.set("radio", "offset", c.offset);
        // The link is never opened: the session only installs its handlers on it.
        auto radio = assembly::make_radio_serial(settings::radio_settings(cfg));
        assembly::ReflectorSession session(settings::client_settings(cfg), *radio,
                                           {"127.0.0.1", sim.port(), ysf_client::Protocol::ysf, ""},
                                           nullptr, nullptr, quiet());
        // The callsign's "-7" suffix is dropped and the rest padded to ten characters, all before
        // any connection.
        EXPECT_EQ(radio->rx_callsign.load(), "EA1ABC    ") << c.name;
        session.connect();
        EXPECT_TRUE(session.client().is_connected()) << c.name;
        if (c.rx_hertz) {
            ASSERT_TRUE(sim.wait_for("YSFI", 1, 5s)) << c.name;
            const std::string info = sim.received("YSFI").front().text();
            // Nine digits at offsets 14 and 23 of the YSFI text hold the receive and transmit
            // frequencies.
            EXPECT_EQ(info.substr(14, 9), *c.rx_hertz) << c.name;
            EXPECT_EQ(info.substr(23, 9), c.tx_hertz) << c.name;
        } else {
            EXPECT_TRUE(log.contains("[ERROR] YSF: error al enviar YSFI: ")) << c.name;
        }
        session.disconnect(nullptr, nullptr);
        // Waiting for YSFU gives any YSFI the session sent time to reach the simulator before its
        // absence is checked.
        ASSERT_TRUE(sim.wait_for("YSFU", 1, 5s)) << c.name;
        if (!c.rx_hertz) {
            EXPECT_TRUE(sim.received("YSFI").empty()) << c.name;
        }
    }
}

// Each protocol of the enumeration reaches the client as its own login.
TEST(Assembly, ProtocolChoosesTheLogin) {
    struct Case {
        ysf_client::Protocol protocol;
        Kind kind;
        const char* room;
        const char* first_after_poll;
    };
    const Case cases[] = {
        {ysf_client::Protocol::fcs, Kind::fcs, "07", "YSFO"},
        {ysf_client::Protocol::bm_ysf_direct, Kind::bm, "7220", "YSFK"},
    };
    for (const auto& c : cases) {
        ServerSim sim({.kind = c.kind});
        config::Config cfg;
        cfg.set("ysf", "callsign", "EA1ABC");
        // The simulator's own password lets the login succeed.
        cfg.set("bm", "password", sim.options().bm_password);
        auto radio = assembly::make_radio_serial(settings::radio_settings(cfg));
        assembly::ReflectorSession session(settings::client_settings(cfg), *radio,
                                           {"127.0.0.1", sim.port(), c.protocol, c.room}, nullptr,
                                           nullptr, quiet());
        session.connect();
        EXPECT_TRUE(session.client().is_connected()) << ysf_client::protocol_name(c.protocol);
        // The first packet after the poll shows which login path the client took.
        EXPECT_TRUE(sim.wait_for(c.first_after_poll, 1, 5s))
            << ysf_client::protocol_name(c.protocol);
        session.disconnect(nullptr, nullptr);
    }
}

}  // namespace
