/*
 * Exercises ReflectorRunner, the thread that logs in to a reflector and bridges it to a
 * RadioRunner, against a simulated server and a simulated radio. Recorder collects the signals of
 * both runners on the GUI thread, in the order they arrive. The fixture starts a radio runner and
 * waits for it to connect before each test, and make_runner points a new reflector runner at the
 * local server's port. The tests check the state sequence, the datagrams the server received, and
 * that a stop sends the unlink and gives the radio's reports back to the radio runner. They also
 * check that a stop ends a silent login quickly and still counts when it comes before start().
 */
#include <QElapsedTimer>
#include <QObject>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "coding/ysffich.h"
#include "gui/bridge_runner.h"
#include "gui/gui_test_util.h"
#include "gui/window_fixture.h"
#include "net/utils_ysf.h"
#include "radio/fast_timing.h"
#include "radio_sim.h"
#include "server_sim.h"
#include "voice/ysfd_builder.h"

using namespace std::chrono_literals;

namespace {

using gui_test::network_voice;
using gui_test::quick_radio;
using gui_test::to_vector;

// What a reflector runner and the radio runner under it report, on the GUI thread.
struct Recorder {
    // Every connection has context as its receiver, so signals sent from the runner threads are
    // queued to the GUI thread. The connections also go away with the Recorder, so no lambda can
    // run on a destroyed Recorder.
    Recorder(ReflectorRunner& runner, RadioRunner& radio) {
        QObject::connect(&runner, &ReflectorRunner::sig_reflector_state, &context,
                         [this](const QString& s) { events << "state:" + s; });
        QObject::connect(&runner, &ReflectorRunner::sig_error, &context, [this](const QString& m) {
            // The error keeps its place among the states in events, while its text is kept in
            // error.
            events << "error-text";
            error = m;
        });
        QObject::connect(&runner, &ReflectorRunner::sig_ptt_change, &context,
                         [this](bool on) { ptt << QString("ref:%1").arg(on); });
        QObject::connect(&runner, &ReflectorRunner::sig_callsign, &context,
                         [this](const QString& c, const QString& s) {
                             // Callsigns are trimmed because they arrive padded, for example
                             // "QZ7TRL    ".
                             callsigns << "ref:" + c.trimmed() + "/" + s.trimmed();
                         });
        QObject::connect(&runner, &QThread::finished, &context, [this] { finished = true; });
        QObject::connect(&radio, &RadioRunner::sig_ptt_change, &context,
                         [this](bool on) { ptt << QString("radio:%1").arg(on); });
        QObject::connect(&radio, &RadioRunner::sig_callsign, &context,
                         [this](const QString& c, const QString& s) {
                             callsigns << "radio:" + c.trimmed() + "/" + s.trimmed();
                         });
    }
    // filter matches the "state:" substring, which leaves only the state changes, in order.
    QStringList states() const { return events.filter("state:"); }
    bool has(const QString& e) const { return events.contains(e); }

    QObject context;
    QStringList events;
    QString error;
    QStringList ptt;
    QStringList callsigns;
    bool finished = false;
};

// The sysop and the YSF callsign differ, QZ7TRL against QZ7TRL-1, so a test can tell which one a
// packet carries.
config::Config station(const std::string& port) {
    config::Config cfg;
    cfg.set("ft5d", "port", port);
    cfg.set("ft5d", "sysop", "QZ7TRL");
    cfg.set("ysf", "callsign", "QZ7TRL-1");
    cfg.set("bm", "password", "passw0rd");
    return cfg;
}

// A radio runner linked to the simulated radio, kept for the whole test.
class ReflectorRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        radio_runner = std::make_unique<RadioRunner>(station(sim.device()));
        radio_runner->set_link_timing(radio_test::fast_timing());
        QObject::connect(radio_runner.get(), &RadioRunner::sig_radio_state, &context,
                         [this](const QString& s) { radio_state = s; });
        radio_runner->start();
        // Each test starts with the radio already linked. Without a linked radio, the reflector
        // runner only reports the error tested below.
        ASSERT_TRUE(gui_test::wait_until([&] { return radio_state == "connected"; }, 20000));
    }
    void TearDown() override { radio_runner.reset(); }

    std::unique_ptr<ReflectorRunner> make_runner(const server_sim::ServerSim& server,
                                                 const QString& protocol,
                                                 const QString& room = QString(),
                                                 const config::Config* cfg = nullptr) {
        return std::make_unique<ReflectorRunner>(cfg ? *cfg : station(sim.device()),
                                                 radio_runner.get(), "127.0.0.1", server.port(),
                                                 protocol, room);
    }

    radio_sim::RadioSim sim;
    QObject context;
    QString radio_state;
    std::unique_ptr<RadioRunner> radio_runner;
};

// The radio runner is never started, so the login is refused before any "connecting" state. Empty
// configs are enough for that.
TEST(ReflectorRunner, WithoutRadioLinkReportsTheMessage) {
    RadioRunner idle(config::Config{});
    ReflectorRunner runner(config::Config{}, &idle, "127.0.0.1", 42000);
    Recorder rec(runner, idle);
    runner.start();
    ASSERT_TRUE(gui_test::wait_until([&] { return rec.finished; }, 5000));
    EXPECT_EQ(rec.events, QStringList({"error-text", "state:error", "state:disconnected"}))
        << "no \"connecting\" before the message";
    EXPECT_EQ(rec.error,
              QStringLiteral("La radio no est\u00e1 conectada. Conect\u00e1 primero el FT5D."));
}

// Each protocol logs in against its simulated server; the stop unlinks and hands the radio's
// reports back.
TEST_F(ReflectorRunnerTest, LoginsOfEveryProtocol) {
    struct Case {
        const char* name;
        server_sim::Kind kind;
        const char* protocol;
        const char* room;
        std::vector<std::string> want_sent;  // datagram prefixes the server must have had
    };
    // FCS sends its room, "07", and BM sends its talk group, "7220". The prefixes list what each
    // protocol's login is expected to send.
    const Case cases[] = {
        {"YSF", server_sim::Kind::ysf, "YSF", "", {"YSFP", "YSFI"}},
        {"XLX", server_sim::Kind::xlx, "XLX", "", {"YSFP", "YSFI"}},
        {"FCS", server_sim::Kind::fcs, "FCS", "07", {"YSFP", "YSFO", "YSFI"}},
        {"BM", server_sim::Kind::bm, "BM YSF Direct", "7220", {"YSFL", "YSFK", "YSFO"}},
    };
    for (const Case& c : cases) {
        server_sim::Options options;
        options.kind = c.kind;
        // Each case has its own server, destroyed at the end of the iteration, so the datagrams
        // and clients of one case never mix with another's.
        server_sim::ServerSim server(options);
        auto runner = make_runner(server, c.protocol, c.room);
        Recorder rec(*runner, *radio_runner);
        runner->start();
        ASSERT_TRUE(gui_test::wait_until([&] { return rec.has("state:connected"); }, 10000))
            << c.name << ": " << rec.events.join(",").toStdString();
        for (const std::string& prefix : c.want_sent) {
            EXPECT_TRUE(server.wait_for(prefix, 1, 2000ms)) << c.name << ": " << prefix;
        }
        EXPECT_EQ(server.clients().size(), 1u) << c.name;
        const std::vector<server_sim::Record> polls = server.received("YSFP");
        // BM's expected login datagrams do not include YSFP, so the poll check applies to the
        // other protocols only.
        if (c.kind != server_sim::Kind::bm) {
            ASSERT_FALSE(polls.empty()) << c.name;
            // An XLX reflector is polled with the plain callsign (no suffix); the others get the
            // configured callsign whole.
            const std::string want = c.kind == server_sim::Kind::xlx ? "QZ7TRL    " : "QZ7TRL-1  ";
            // After the 4-byte tag comes a 10-character callsign padded with blanks: "QZ7TRL-1"
            // plus two blanks for YSF and FCS, and "QZ7TRL" plus four for XLX.
            EXPECT_EQ(polls[0].text().substr(4, 10), want)
                << c.name << ": the callsign of the control packets";
        }
        if (c.kind == server_sim::Kind::fcs) {
            // The room follows the tag and the callsign, at offset 14, and ends with ";".
            EXPECT_EQ(server.received("YSFO").at(0).text().substr(14, 3), "07;") << c.name;
        }
        if (c.kind == server_sim::Kind::bm) {
            EXPECT_EQ(server.group_of(server.clients().front()), "7220") << c.name;
        }

        // The exact state list shows that the stop ended the runner cleanly, with no error state
        // on the way.
        runner->request_stop();
        ASSERT_TRUE(gui_test::wait_until([&] { return rec.finished; }, 5000)) << c.name;
        EXPECT_EQ(rec.states(),
                  QStringList({"state:connecting", "state:connected", "state:disconnected"}))
            << c.name;
        EXPECT_TRUE(server.wait_for("YSFU", 1, 2000ms)) << c.name << ": unlink sent";
    }
}

// While connected the reflector runner hears the radio's reports before the bridge; after the
// stop the radio runner's signals carry them again.
TEST_F(ReflectorRunnerTest, HooksChainedAndHandedBack) {
    server_sim::ServerSim server;
    auto runner = make_runner(server, "YSF");
    Recorder rec(*runner, *radio_runner);
    runner->start();
    ASSERT_TRUE(gui_test::wait_until([&] { return rec.has("state:connected"); }, 10000));
    // The sysop, padded to 10 characters, becomes the radio's remote callsign.
    EXPECT_EQ(radio_runner->radioserial()->rx_callsign.load(), "QZ7TRL    ")
        << "the source callsign becomes the radio's remote callsign";

    // Radio to network: the window hears PTT and callsign, the bridge sends the over.
    sim.transmit("QZ7ABC", "00042", 3);
    ASSERT_TRUE(gui_test::wait_until([&] { return rec.ptt.size() >= 2; }, 5000));
    EXPECT_EQ(rec.ptt, QStringList({"ref:1", "ref:0"}));
    EXPECT_TRUE(rec.callsigns.contains("ref:QZ7ABC/00042"))
        << rec.callsigns.join(",").toStdString();
    // A three-frame over arrives as five YSFD datagrams: a header, three voice frames and a
    // terminator.
    ASSERT_TRUE(server.wait_for("YSFD", 5, 3000ms)) << "header, 3 voice frames, terminator";
    const std::string header = server.received("YSFD").front().text();
    EXPECT_EQ(header.substr(4, 10), "QZ7TRL-1  ") << "gateway: the configured callsign";

    // Network to radio: a talker's header, voice and terminator play on the radio.
    ASSERT_EQ(server.clients().size(), 1u);
    const UdpEndpoint client = server.clients().front();
    // A far gateway and talker, so the callsign the window hears can only have come from the
    // network.
    YSFDBuilder far("FARGW", "EA9XYZ");
    server.send_to(client, to_vector(far.build_header("EA9XYZ", "")));
    for (unsigned i = 0; i < 3; ++i) {
        server.send_to(client, network_voice(i));
    }
    server.send_to(client, to_vector(far.build_terminator()));
    EXPECT_TRUE(sim.wait_for("E00892", 3, 5000ms)) << "three voice frames played";
    // The talker's header has an empty suffix, hence the trailing "/".
    EXPECT_TRUE(gui_test::wait_until([&] { return rec.callsigns.contains("ref:EA9XYZ/"); }, 5000))
        << rec.callsigns.join(",").toStdString();

    // After the unlink, the records are cleared so that what follows shows only the reports given
    // back.
    runner->request_stop();
    ASSERT_TRUE(gui_test::wait_until([&] { return rec.finished; }, 5000));
    EXPECT_TRUE(server.wait_for("YSFU", 1, 2000ms));
    server.clear_received();
    rec.ptt.clear();
    rec.callsigns.clear();

    sim.transmit("QZ7DEF", "00043", 2);
    ASSERT_TRUE(gui_test::wait_until([&] { return rec.ptt.size() >= 2; }, 5000));
    EXPECT_EQ(rec.ptt, QStringList({"radio:1", "radio:0"}));
    EXPECT_TRUE(rec.callsigns.contains("radio:QZ7DEF/00043"))
        << rec.callsigns.join(",").toStdString();
    // The short wait gives any leftover bridge time to send, so the empty YSFD list means that
    // nothing is sending.
    QTest::qWait(300);
    EXPECT_TRUE(server.received("YSFD").empty()) << "no bridge any more";
    EXPECT_EQ(radio_runner->radioserial()->on_radio_frame ? 1 : 0, 0)
        << "radio voice frames are dropped again";
}

// A remote callsign set beforehand is left alone on connect, unlike the sysop default in the test
// above.
TEST_F(ReflectorRunnerTest, RadioRemoteCallsignAlreadySetIsKept) {
    radio_runner->radioserial()->set_rx_callsign("EA1ZZZ");
    const std::string before = radio_runner->radioserial()->rx_callsign.load();
    server_sim::ServerSim server;
    auto runner = make_runner(server, "YSF");
    Recorder rec(*runner, *radio_runner);
    runner->start();
    ASSERT_TRUE(gui_test::wait_until([&] { return rec.has("state:connected"); }, 10000));
    EXPECT_EQ(radio_runner->radioserial()->rx_callsign.load(), before);
    runner->request_stop();
    ASSERT_TRUE(gui_test::wait_until([&] { return rec.finished; }, 5000));
}

TEST_F(ReflectorRunnerTest, BadDestinationEndsInErrorAfterConnecting) {
    server_sim::ServerSim server;
    // "K" is outside the A to J modules, so the runner rejects it after "connecting" and before
    // sending any datagram.
    auto runner = make_runner(server, "XLX", "K");
    Recorder rec(*runner, *radio_runner);
    runner->start();
    ASSERT_TRUE(gui_test::wait_until([&] { return rec.finished; }, 5000));
    EXPECT_EQ(rec.events,
              QStringList({"state:connecting", "error-text", "state:error", "state:disconnected"}));
    EXPECT_TRUE(rec.error.contains(QStringLiteral("m\u00f3dulo XLX no v\u00e1lido")))
        << rec.error.toStdString();
    EXPECT_TRUE(server.received().empty()) << "nothing sent";

    // The radio runner kept its reports.
    sim.key_up();
    // A key-up still reaches the radio runner's own signal, so the failed login did not keep the
    // radio's reports.
    EXPECT_TRUE(gui_test::wait_until([&] { return rec.ptt.contains("radio:1"); }, 5000));
}

// A server that never answers keeps the login waiting (40 s per reply for YSF); a stop ends it
// at once instead, far inside the window's 5000 ms wait.
TEST_F(ReflectorRunnerTest, StopDuringLoginToSilentServerEndsQuickly) {
    struct Case {
        const char* name;
        server_sim::Kind kind;
        const char* protocol;
        const char* room;
    };
    const Case cases[] = {
        {"YSF", server_sim::Kind::ysf, "YSF", ""},
        {"BM", server_sim::Kind::bm, "BM YSF Direct", "7220"},
    };
    for (const Case& c : cases) {
        server_sim::Options options;
        options.kind = c.kind;
        server_sim::ServerSim server(options);
        server.set_silent(true);
        auto runner = make_runner(server, c.protocol, c.room);
        Recorder rec(*runner, *radio_runner);
        runner->start();
        // The first datagram of each login (YSFL for BM, YSFP otherwise) shows the runner is
        // waiting on the silent server before the stop.
        ASSERT_TRUE(server.wait_for(c.kind == server_sim::Kind::bm ? "YSFL" : "YSFP", 1, 5000ms))
            << c.name << ": the login is under way";
        QElapsedTimer clock;
        clock.start();
        runner->request_stop();
        ASSERT_TRUE(runner->wait(QDeadlineTimer(5000))) << c.name;
        const qint64 elapsed = clock.elapsed();
        // 2500 ms is far below the per-reply wait, so only the stop can have ended the thread this
        // soon.
        EXPECT_LT(elapsed, 2500) << c.name << ": stop took " << elapsed << " ms";
        ASSERT_TRUE(gui_test::wait_until([&] { return rec.finished; }, 2000)) << c.name;
        EXPECT_EQ(rec.states().last(), "state:disconnected") << c.name;
    }
}

TEST_F(ReflectorRunnerTest, StopBeforeStartIsNotLost) {
    server_sim::ServerSim server;
    auto runner = make_runner(server, "YSF");
    Recorder rec(*runner, *radio_runner);
    // The stop comes before start(). The thread must still end, with "disconnected" as its last
    // state, rather than log in.
    runner->request_stop();
    runner->start();
    ASSERT_TRUE(gui_test::wait_until([&] { return rec.finished; }, 5000));
    EXPECT_EQ(rec.states().last(), "state:disconnected");
}

}  // namespace
