#include "gui/bridge_runner.h"

#include <QObject>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/gui_test_util.h"
#include "radio_sim.h"

namespace {

// Everything a runner reports, received on the GUI thread as the window receives it.
struct Recorder {
    explicit Recorder(RadioRunner& runner) {
        QObject::connect(&runner, &RadioRunner::sig_radio_state, &context,
                         [this](const QString& s) { events.push_back("state:" + s); });
        QObject::connect(&runner, &RadioRunner::sig_error, &context, [this](const QString& m) {
            events.push_back("error-text");
            error = m;
        });
        QObject::connect(&runner, &RadioRunner::sig_room, &context,
                         [this](const QString& r) { events.push_back("room:" + r); });
        QObject::connect(&runner, &RadioRunner::sig_radio_info, &context,
                         [this](const QVariantMap& i) {
                             events.push_back("info");
                             info = i;
                         });
        QObject::connect(&runner, &RadioRunner::sig_ptt_change, &context,
                         [this](bool on) { ptt.push_back(on); });
        QObject::connect(
            &runner, &RadioRunner::sig_callsign, &context,
            [this](const QString& c, const QString& s) { callsigns.push_back(c + "/" + s); });
        QObject::connect(&runner, &QThread::finished, &context, [this] { finished = true; });
    }
    bool has(const QString& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    QStringList states() const {
        QStringList out;
        for (const QString& e : events) {
            if (e.startsWith("state:")) {
                out << e.mid(6);
            }
        }
        return out;
    }

    QObject context;
    QStringList events;
    QString error;
    QVariantMap info;
    std::vector<bool> ptt;
    QStringList callsigns;
    bool finished = false;
};

config::Config radio_config(const std::string& port) {
    config::Config cfg;
    cfg.set("ft5d", "port", port);
    cfg.set("ft5d", "sysop", "QZ7TRL");
    return cfg;
}

TEST(RadioRunner, ConnectsReportsAndDisconnects) {
    radio_sim::RadioSim::Options options;
    options.v0030 = radio_sim::make_v0030("FT5DE", "ARG", "1.11", "20240101", "12345");
    radio_sim::RadioSim sim(options);
    RadioRunner runner(radio_config(sim.device()));
    Recorder rec(runner);
    runner.start();

    ASSERT_TRUE(gui_test::wait_until([&] { return rec.has("state:connected"); }, 20000))
        << rec.events.join(",").toStdString();
    EXPECT_EQ(rec.events,
              QStringList({"state:connecting", "info", "room:\u2014", "state:connected"}));
    EXPECT_EQ(rec.info.value("model").toString(), "FT5DE");
    EXPECT_EQ(rec.info.value("origin").toString(), "ARG");
    EXPECT_EQ(rec.info.value("firmware").toString(), "1.11");
    EXPECT_EQ(rec.info.value("date").toString(), "20240101");
    EXPECT_EQ(rec.info.value("serial").toString(), "12345");
    ASSERT_NE(runner.radioserial(), nullptr);
    EXPECT_DOUBLE_EQ(runner.radioserial()->freq_mhz, 144.0);
    EXPECT_TRUE(runner.radioserial()->rts_enabled) << "rts missing means on";

    // The radio's PTT and callsign reports reach the window while the runner holds the link.
    sim.key_up();
    sim.send_callsign("QZ7ABC", "00042");
    sim.key_down();
    EXPECT_TRUE(gui_test::wait_until([&] { return rec.ptt.size() >= 2; }));
    EXPECT_EQ(rec.ptt, std::vector<bool>({true, false}));
    ASSERT_FALSE(rec.callsigns.isEmpty());
    EXPECT_TRUE(rec.callsigns.front().startsWith("QZ7ABC")) << rec.callsigns.front().toStdString();

    runner.request_stop();
    ASSERT_TRUE(gui_test::wait_until([&] { return rec.finished; }, 10000));
    EXPECT_EQ(rec.states(), QStringList({"connecting", "connected", "disconnected"}));
    EXPECT_EQ(runner.radioserial(), nullptr);
    EXPECT_TRUE(sim.wait_for("P010010", 1, std::chrono::milliseconds(2000)))
        << "closing the link sends P010010";
}

TEST(RadioRunner, SettingsBecomeLinkParameters) {
    struct Case {
        const char* name;
        const char* freq;
        const char* offset;
        const char* power;
        const char* rts;
        double want_freq;
        double want_offset;
        int want_power;
        bool want_rts;
    };
    const Case cases[] = {
        {"numbers", "439.5", "-5.0", "2", "0", 439.5, -5.0, 2, false},
        {"text that is not a number", "abc", "x", "high", "1", 144.0, 0.0, 0, true},
    };
    for (const Case& c : cases) {
        radio_sim::RadioSim sim;
        config::Config cfg = radio_config(sim.device());
        cfg.set("radio", "freq", c.freq);
        cfg.set("radio", "offset", c.offset);
        cfg.set("radio", "power", c.power);
        cfg.set("ft5d", "rts", c.rts);
        cfg.set("ft5d", "room_id", "12345");
        RadioRunner runner(cfg);
        Recorder rec(runner);
        runner.start();
        ASSERT_TRUE(gui_test::wait_until([&] { return rec.has("state:connected"); }, 20000))
            << c.name << ": " << rec.events.join(",").toStdString();
        auto link = runner.radioserial();
        ASSERT_NE(link, nullptr) << c.name;
        EXPECT_DOUBLE_EQ(link->freq_mhz, c.want_freq) << c.name;
        EXPECT_DOUBLE_EQ(link->offset_mhz, c.want_offset) << c.name;
        EXPECT_EQ(link->power, c.want_power) << c.name;
        EXPECT_EQ(link->rts_enabled, c.want_rts) << c.name;
        EXPECT_EQ(link->baud, 38400) << c.name;
        EXPECT_EQ(link->room_id, "00000") << c.name;
        EXPECT_TRUE(rec.has("room:12345")) << c.name;
        runner.request_stop();
        ASSERT_TRUE(gui_test::wait_until([&] { return rec.finished; }, 10000)) << c.name;
    }
}

TEST(RadioRunner, FailuresEndInErrorThenDisconnected) {
    struct Case {
        const char* name;
        const char* port;
        const char* rts;
        const char* error_part;
    };
    const Case cases[] = {
        {"missing port", "/dev/tarnvale-no-such-port", "1", "/dev/tarnvale-no-such-port"},
        {"rts not an integer", "/dev/tarnvale-no-such-port", "si", "rts"},
    };
    for (const Case& c : cases) {
        config::Config cfg = radio_config(c.port);
        cfg.set("ft5d", "rts", c.rts);
        RadioRunner runner(cfg);
        Recorder rec(runner);
        runner.start();
        ASSERT_TRUE(gui_test::wait_until([&] { return rec.finished; }, 10000)) << c.name;
        EXPECT_EQ(rec.events, QStringList({"state:connecting", "error-text", "state:error",
                                           "state:disconnected"}))
            << c.name;
        EXPECT_TRUE(rec.error.contains(QString::fromLatin1(c.error_part)))
            << c.name << ": " << rec.error.toStdString();
        EXPECT_EQ(runner.radioserial(), nullptr) << c.name;
    }
}

TEST(RadioRunner, StopRightAfterStartStillLinksThenCloses) {
    radio_sim::RadioSim sim;
    RadioRunner runner(radio_config(sim.device()));
    Recorder rec(runner);
    runner.start();
    runner.request_stop();
    ASSERT_TRUE(gui_test::wait_until([&] { return rec.finished; }, 20000));
    EXPECT_EQ(rec.states(), QStringList({"connecting", "connected", "disconnected"}));
}

TEST(RadioRunner, StopBeforeStartIsNotLost) {
    radio_sim::RadioSim sim;
    RadioRunner runner(radio_config(sim.device()));
    Recorder rec(runner);
    runner.request_stop();
    runner.start();
    ASSERT_TRUE(gui_test::wait_until([&] { return rec.finished; }, 20000));
    EXPECT_EQ(rec.states(), QStringList({"connecting", "connected", "disconnected"}));
}

}  // namespace
