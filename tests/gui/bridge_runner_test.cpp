// The adapters between the station and the window: every event the window needs arrives as a
// typed signal on the GUI thread, in the order the station emitted it, against both simulators.

#include "gui/bridge_runner.h"

#include <QCoreApplication>
#include <QObject>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/config.h"
#include "common/settings.h"
#include "gui/gui_test_util.h"
#include "gui/window_fixture.h"
#include "radio_sim.h"
#include "server_sim.h"
#include "station/station.h"

using namespace std::chrono_literals;

namespace {

using station::LinkReason;
using station::RadioState;
using station::ReflectorState;

// Turns a state into the word used in the recorded event texts, e.g. "radio:linked".
QString word(RadioState state) {
    return QString::fromLatin1(station::radio_word(state).data());
}

QString word(ReflectorState state) {
    return QString::fromLatin1(station::reflector_word(state).data());
}

// Everything both adapters pass on, as short texts, and whether each came on the GUI thread.
struct Recorder {
    Recorder(RadioRunner& radio, ReflectorRunner& reflector) {
        // Each event is stored as a short text and counted when it arrives off the application's
        // main thread. The tests require that count to be 0.
        const auto note = [this](const QString& text) {
            events << text;
            off_thread += QThread::currentThread() == qApp->thread() ? 0 : 1;
        };
        // Passing `context` as the receiver makes Qt run each lambda in the thread of `context`
        // (the thread the Recorder was built on). It also removes the connection when either side
        // is destroyed, which LateAdaptersStartFromTheStateNow relies on.
        QObject::connect(&radio, &RadioRunner::sig_radio_state, &context,
                         [note, this](RadioState s, const QString& message) {
                             note("radio:" + word(s));
                             // last_message is shared with the sig_error handler, so it holds
                             // whichever message came last.
                             last_message = message;
                         });
        QObject::connect(&radio, &RadioRunner::sig_radio_info, &context,
                         [note, this](const QVariantMap& i) {
                             note("info");
                             info = i;
                         });
        QObject::connect(&radio, &RadioRunner::sig_ptt_change, &context,
                         [note](bool on) { note(QStringLiteral("ptt:%1").arg(on)); });
        QObject::connect(&radio, &RadioRunner::sig_callsign, &context,
                         [note](const QString& c, const QString& s) {
                             // Trimmed so the padding of fixed-width callsign fields does not
                             // enter the event text.
                             note("callsign:" + c.trimmed() + "/" + s.trimmed());
                         });
        QObject::connect(
            &reflector, &ReflectorRunner::sig_reflector_state, &context,
            [note](ReflectorState s, const std::optional<station::Target>& t, LinkReason) {
                // With no target the text ends in a colon, e.g. "reflector:none:". After an unlink
                // the target left is appended, e.g. "reflector:none:Sim".
                note("reflector:" + word(s) + ":" +
                     (t ? QString::fromStdString(t->name) : QString()));
            });
        QObject::connect(&reflector, &ReflectorRunner::sig_over_start, &context,
                         [note, this](const OverRecord& o) {
                             note("over_start");
                             // Start and end records go into the same vector, so one over yields
                             // two entries, with the start record first.
                             overs.push_back(o);
                         });
        QObject::connect(&reflector, &ReflectorRunner::sig_over_end, &context,
                         [note, this](const OverRecord& o) {
                             note("over_end");
                             overs.push_back(o);
                         });
        QObject::connect(&reflector, &ReflectorRunner::sig_error, &context,
                         [note, this](const QString& m) {
                             note("error");
                             last_message = m;
                         });
    }
    // An exact match against a whole event text.
    bool has(const QString& e) const { return events.contains(e); }
    bool wait_for(const QString& e, int ms = 10000) const {
        return gui_test::wait_until([&] { return has(e); }, ms);
    }
    // The events whose text begins with one of the `|`-separated words.
    QStringList only(const QString& words) const {
        // `words` is used as a regex alternation anchored at the start. For example,
        // "ptt|callsign" keeps "ptt:1" and "callsign:QZ7ABC/00042".
        return events.filter(QRegularExpression("^(" + words + ")"));
    }

    QObject context;
    QStringList events;
    int off_thread = 0;
    QString last_message;
    QVariantMap info;
    std::vector<OverRecord> overs;
};

// A station on the simulated radio with both adapters connected and started.
class BridgeRunnerTest : public ::testing::Test {
protected:
    // The runners and the Recorder are connected and started before open_radio, so the initial
    // snapshot and the whole bring-up are recorded.
    void make(const std::string& port) {
        const config::Config cfg = gui_test::station(port);
        station::Station::Options options;
        options.radio_timing = gui_test::quick_radio();
        station = std::make_unique<station::Station>(std::move(options));
        radio = std::make_unique<RadioRunner>(*station);
        reflector = std::make_unique<ReflectorRunner>(*station);
        rec = std::make_unique<Recorder>(*radio, *reflector);
        radio->start();
        reflector->start();
        station->open_radio(settings::radio_settings(cfg), settings::client_settings(cfg));
    }
    station::Target sim_target() const {
        // Points the station at the server simulator on loopback. "Sim" is the name that appears
        // in the reflector events.
        return {{"127.0.0.1", server.port(), ysf_client::Protocol::ysf, ""}, "Sim", "00010"};
    }

    // The radio simulator reports this identity; RadioStateIdentityAndReportsArriveInOrder reads
    // it back from sig_radio_info.
    radio_sim::RadioSim sim{[] {
        radio_sim::RadioSim::Options options;
        options.v0030 = radio_sim::make_v0030("FT5DE", "ARG", "1.11", "20240101", "12345");
        return options;
    }()};
    server_sim::ServerSim server;
    std::unique_ptr<station::Station> station;
    std::unique_ptr<RadioRunner> radio;
    std::unique_ptr<ReflectorRunner> reflector;
    std::unique_ptr<Recorder> rec;
};

TEST_F(BridgeRunnerTest, RadioStateIdentityAndReportsArriveInOrder) {
    make(sim.device());
    ASSERT_TRUE(rec->wait_for("radio:linked", 20000)) << rec->events.join(",").toStdString();
    // The first two events are the state of the station when the adapters start. The rest is the
    // radio's bring-up, in order.
    EXPECT_EQ(rec->events, QStringList({"radio:off", "reflector:none:", "radio:connecting", "info",
                                        "radio:linked"}))
        << "the first look at the station, then its bring-up";
    EXPECT_EQ(rec->info.value("model").toString(), "FT5DE");
    EXPECT_EQ(rec->info.value("origin").toString(), "ARG");
    EXPECT_EQ(rec->info.value("firmware").toString(), "1.11");
    EXPECT_EQ(rec->info.value("date").toString(), "20240101");
    EXPECT_EQ(rec->info.value("serial").toString(), "12345");

    sim.key_up();
    sim.send_callsign("QZ7ABC", "00042");
    sim.key_down();
    ASSERT_TRUE(rec->wait_for("ptt:0", 5000)) << rec->events.join(",").toStdString();
    EXPECT_EQ(rec->only("ptt"), QStringList({"ptt:1", "ptt:0"}));
    const QStringList reports = rec->only("ptt|callsign");
    // Among the PTT and callsign events, the callsign comes second, between PTT on and PTT off.
    EXPECT_EQ(reports.indexOf("callsign:QZ7ABC/00042"), 1) << reports.join(",").toStdString();

    // Cleared so that wait_for finds the new "radio:off", not the one from the initial snapshot.
    rec->events.clear();
    station->close_radio();
    ASSERT_TRUE(rec->wait_for("radio:off", 10000));
    EXPECT_TRUE(sim.wait_for("P010010", 1, 2000ms)) << "closing the link sends P010010";
    EXPECT_EQ(rec->off_thread, 0) << "every signal on the GUI thread";
}

TEST_F(BridgeRunnerTest, RadioThatCannotBeOpenedFailsWithTheMessage) {
    make("/dev/tarnvale-no-such-port");
    ASSERT_TRUE(rec->wait_for("radio:failed", 10000)) << rec->events.join(",").toStdString();
    EXPECT_TRUE(rec->last_message.contains("/dev/tarnvale-no-such-port"))
        << rec->last_message.toStdString();
    // Gives any stray reflector error 100 ms to arrive before its absence is checked.
    QTest::qWait(100);
    EXPECT_FALSE(rec->has("error")) << "the radio's failure is not the reflector's error";
}

// Linking, an over each way's worth of records, and the unlink naming the reflector it left;
// the radio's reports still arrive after the unlink.
TEST_F(BridgeRunnerTest, ReflectorStatesWithTheirTargetAndTheOvers) {
    make(sim.device());
    ASSERT_TRUE(rec->wait_for("radio:linked", 20000));
    station->link(sim_target(), LinkReason::user);
    ASSERT_TRUE(rec->wait_for("reflector:linked:Sim")) << rec->events.join(",").toStdString();
    EXPECT_EQ(rec->only("reflector:"),
              QStringList({"reflector:none:", "reflector:connecting:Sim", "reflector:linked:Sim"}));

    sim.transmit("QZ7ABC", "00042", 3);
    ASSERT_TRUE(rec->wait_for("over_end", 5000)) << rec->events.join(",").toStdString();
    // One over from the radio gives two records: its start and its end.
    ASSERT_EQ(rec->overs.size(), 2u);
    EXPECT_EQ(rec->overs[0].direction, OverDirection::radio_to_net);
    // Equal start times identify the end record as belonging to the same over.
    EXPECT_EQ(rec->overs[1].start, rec->overs[0].start) << "the same over, started and ended";
    EXPECT_TRUE(rec->overs[1].sent);
    EXPECT_GE(rec->overs[1].frames, 1u);
    ASSERT_TRUE(server.wait_for("YSFD", 5, 3000ms)) << "header, 3 voice frames, terminator";

    station->unlink(LinkReason::user);
    ASSERT_TRUE(rec->wait_for("reflector:none:Sim", 5000)) << "the unlink names what it left";
    EXPECT_TRUE(server.wait_for("YSFU", 1, 2000ms));
    // After the unlink, the radio's PTT must still be reported while no voice reaches the server.
    rec->events.clear();
    server.clear_received();
    sim.key_up();
    ASSERT_TRUE(rec->wait_for("ptt:1", 5000)) << "the radio's reports come back to the station";
    sim.key_down();
    QTest::qWait(300);
    EXPECT_TRUE(server.received("YSFD").empty()) << "no bridge any more";
}

// A master whose answer cannot be decoded: the link is not set up, and the error is the
// reflector's.
TEST_F(BridgeRunnerTest, LinkThatCannotBeSetUpIsTheReflectorsError) {
    server_sim::Options options;
    options.kind = server_sim::Kind::bm;
    // The test expects the error message to mention UTF-8.
    options.bm_ack_text = std::string("\xff\xfe\x41\x42\x43\x44\x45\x46\x47\x48", 10);
    server_sim::ServerSim master(options);
    make(sim.device());
    ASSERT_TRUE(rec->wait_for("radio:linked", 20000));
    station->link(
        {{"127.0.0.1", master.port(), ysf_client::Protocol::bm_ysf_direct, "7220"}, "BM", ""},
        LinkReason::user);
    ASSERT_TRUE(rec->wait_for("error", 5000)) << rec->events.join(",").toStdString();
    EXPECT_TRUE(rec->last_message.contains("UTF-8")) << rec->last_message.toStdString();
    // The last reflector state is none, still naming the target "BM". The radio events stay at
    // linked.
    EXPECT_EQ(rec->only("reflector:").last(), "reflector:none:BM");
    EXPECT_EQ(rec->only("radio:").last(), "radio:linked") << "the radio stays up";
}

// Adapters started late begin from the station's state at that moment; a runner destroyed
// hears nothing more.
TEST_F(BridgeRunnerTest, LateAdaptersStartFromTheStateNow) {
    make(sim.device());
    station->link(sim_target(), LinkReason::startup);
    ASSERT_TRUE(rec->wait_for("reflector:linked:Sim", 20000));
    // The late runners live on the stack and are started only after the link is up.
    RadioRunner late_radio(*station);
    ReflectorRunner late_reflector(*station);
    Recorder late(late_radio, late_reflector);
    late_radio.start();
    late_reflector.start();
    ASSERT_TRUE(late.wait_for("reflector:linked:Sim", 2000));
    // Late runners get only a snapshot of the current state, with no "connecting" steps.
    EXPECT_EQ(late.events, QStringList({"radio:linked", "info", "reflector:linked:Sim"}));

    // Destroying the runners drops their connections to `rec`, so the unlink below must not add
    // anything to its events.
    radio.reset();
    reflector.reset();
    const qsizetype before = rec->events.size();
    station->unlink(LinkReason::user);
    ASSERT_TRUE(late.wait_for("reflector:none:Sim", 5000));
    EXPECT_EQ(rec->events.size(), before) << "nothing from the runners destroyed";
}

}  // namespace
