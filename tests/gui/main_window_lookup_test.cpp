// The operator card of the main window and the lookups that fill it, against a local HTTPS
// database.

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "gui/gui_test_util.h"
#include "gui/main_window.h"
#include "gui/tls_test_server.h"
#include "gui/widgets.h"
#include "gui/window_fixture.h"

namespace {

using gui_test::Folders;
using gui_test::station;

// The text the operator card shows in an empty field, used in the tests' checks.
const QString DASH = QStringLiteral("\u2014");

// The operator card and the lookups, against a local HTTPS database.
class MainWindowLookupTest : public ::testing::Test {
protected:
    // The certificate is static, so it is made once and shared by every test of this fixture,
    // while each test gets its own server and window. The lookup address points at that server,
    // the SSL configuration lets the client accept the test certificate, and an empty cache keeps
    // answers from carrying over.
    void SetUp() override {
        static const gui_test::TestCertificate made = gui_test::TestCertificate::make();
        ASSERT_TRUE(made.error.isEmpty()) << made.error.toStdString();
        server = std::make_unique<gui_test::TlsTestServer>(made);
        ASSERT_TRUE(server->start());
        config::Config cfg = station();
        cfg.set("general", "dmr_lookup_url", server->url().toStdString());
        w = std::make_unique<MainWindow>(cfg, f.ini(), nullptr, f.prog());
        w->set_dmr_ssl_configuration(made.client_configuration());
        w->set_dmr_cache(std::make_shared<DmrLookupCache>());
    }
    // Serves the JSON wrapped as {"results": ...} for that callsign's path; delay_ms lets a test
    // make one answer arrive later than another.
    void reply(const QString& callsign, const char* json, int delay_ms = 0) {
        server->replies["/api/dmr/user/?callsign=" + callsign] = {
            gui_test::TlsTestServer::Kind::Ok, QByteArray("{\"results\": ") + json + "}", delay_ms};
    }
    // True when every worker has finished, and also when there are none.
    bool lookups_done() const {
        for (DmrLookup* l : w->dmr_threads()) {
            if (!l->isFinished()) {
                return false;
            }
        }
        return true;
    }
    OperatorCard* card() const { return w->monitor()->card(); }
    // Number of workers still running.
    int running() const {
        int n = 0;
        for (DmrLookup* l : w->dmr_threads()) {
            n += l->isFinished() ? 0 : 1;
        }
        return n;
    }

    Folders f;
    std::unique_ptr<gui_test::TlsTestServer> server;
    std::unique_ptr<MainWindow> w;
};

TEST(MainWindowLookupSettings, DatabaseAddress) {
    struct Case {
        const char* name;
        const char* value;  // null: absent
        const char* want;
    };
    // An absent or blank value falls back to the default address, and spaces around an own address
    // are trimmed; the time limit is 5000 ms in every case.
    const Case cases[] = {
        {"absent", nullptr, "https://dmrid.tarnvale.org"},
        {"blank", "  ", "https://dmrid.tarnvale.org"},
        {"own", " https://db.example.org ", "https://db.example.org"},
    };
    for (const Case& c : cases) {
        config::Config cfg = station();
        if (c.value) {
            cfg.set("general", "dmr_lookup_url", c.value);
        }
        MainWindow w(cfg, "/tmp/x.ini");
        EXPECT_EQ(w.dmr_options().server, QUrl(c.want)) << c.name;
        EXPECT_EQ(w.dmr_options().time_limit_ms, 5000) << c.name;
    }
}

TEST_F(MainWindowLookupTest, CallsignShownThenFilled) {
    reply("QZ7TRL",
          "[{\"callsign\":\"QZ7TRL\",\"fname\":\"Ana\",\"city\":\"Rosario\",\"state\":\"\","
          "\"country\":\"Argentina\",\"radio_id\":7220001}]");
    // The card first shows the callsign as trimmed, still lower case, with a searching
    // placeholder. The server's record then replaces it with its own spelling, and the request
    // path shows the callsign was upper-cased for the query.
    w->_on_callsign(" qz7trl ", "00042");
    EXPECT_EQ(card()->callsign_label()->text(), "qz7trl");
    EXPECT_EQ(card()->name_label()->text(), QStringLiteral("buscando\u2026"));
    ASSERT_EQ(w->dmr_threads().size(), 1);
    ASSERT_TRUE(gui_test::wait_until([&] { return card()->name_label()->text() == "Ana"; }, 5000));
    EXPECT_EQ(card()->callsign_label()->text(), "QZ7TRL");
    EXPECT_EQ(card()->dmr_id_label()->text(), "7220001");
    // City and country joined by a comma; the empty state is left out.
    EXPECT_EQ(card()->location_label()->text(), "Rosario, Argentina");
    EXPECT_EQ(server->requests, QStringList({"/api/dmr/user/?callsign=QZ7TRL"}));

    // A blank callsign clears the card and asks nothing; a finished worker is dropped at the
    // next arrival.
    w->_on_callsign("  ", "");
    EXPECT_EQ(card()->callsign_label()->text(), DASH);
    EXPECT_EQ(w->dmr_threads().size(), 1);
    w->_on_callsign("QZ7TRL", "");
    EXPECT_EQ(w->dmr_threads().size(), 1) << "the finished one dropped, the new one kept";
    ASSERT_TRUE(gui_test::wait_until([&] { return card()->name_label()->text() == "Ana"; }, 5000));
    EXPECT_EQ(server->requests.size(), 1) << "the second arrival came from the cache";
}

TEST_F(MainWindowLookupTest, NotFoundClearsTheCard) {
    // An empty results array means the callsign was not found.
    reply("QZ7NON", "[]");
    w->_on_callsign("QZ7NON", "");
    // Waits for the worker to finish first, since the card is cleared only once its answer is
    // handled.
    ASSERT_TRUE(gui_test::wait_until([&] { return lookups_done(); }, 5000));
    ASSERT_TRUE(
        gui_test::wait_until([&] { return card()->callsign_label()->text() == DASH; }, 5000));
    EXPECT_EQ(card()->name_label()->text(), DASH);
}

// Two talkers in quick succession whose answers arrive in the opposite order: the late answer
// for the first talker neither overwrites nor clears the second one's card.
TEST_F(MainWindowLookupTest, LateAnswerForAnEarlierTalkerIsIgnored) {
    struct Case {
        const char* name;
        const char* first_json;  // the slow answer
    };
    const Case cases[] = {
        {"late record", "[{\"callsign\":\"QZ7AAA\",\"fname\":\"Primero\"}]"},
        {"late not found", "[]"},
    };
    for (const Case& c : cases) {
        // A new cache for each case, so the second case asks the server again instead of reusing
        // what the first one cached.
        w->set_dmr_cache(std::make_shared<DmrLookupCache>());
        // The first talker's answer is held back 600 ms while the second's comes at once, so the
        // answers arrive in the opposite order to the questions.
        reply("QZ7AAA", c.first_json, 600);
        reply("QZ7BBB", "[{\"callsign\":\"QZ7BBB\",\"fname\":\"Segundo\",\"id\":2}]");
        w->_on_callsign("QZ7AAA", "");
        w->_on_callsign("QZ7BBB", "");
        ASSERT_TRUE(
            gui_test::wait_until([&] { return card()->name_label()->text() == "Segundo"; }, 5000))
            << c.name;
        ASSERT_TRUE(gui_test::wait_until([&] { return lookups_done(); }, 5000)) << c.name;
        QTest::qWait(50);  // the late answer has been delivered by now
        EXPECT_EQ(card()->callsign_label()->text(), "QZ7BBB") << c.name;
        EXPECT_EQ(card()->name_label()->text(), "Segundo") << c.name;
        EXPECT_EQ(card()->dmr_id_label()->text(), "2") << c.name;
    }
}

// After the card was cleared (a blank callsign, or the clearing after a PTT release), a late
// answer leaves it empty.
TEST_F(MainWindowLookupTest, AnswerAfterTheCardWasClearedIsIgnored) {
    // Held back 300 ms, so the blank callsign clears the card before the answer arrives.
    reply("QZ7AAA", "[{\"callsign\":\"QZ7AAA\",\"fname\":\"Tarde\"}]", 300);
    w->_on_callsign("QZ7AAA", "");
    w->_on_callsign(" ", "");
    EXPECT_EQ(card()->callsign_label()->text(), DASH);
    ASSERT_TRUE(gui_test::wait_until([&] { return lookups_done(); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(card()->callsign_label()->text(), DASH);
    EXPECT_EQ(card()->name_label()->text(), DASH);
}

// Arrivals of a callsign already being asked share the one question.
TEST_F(MainWindowLookupTest, ArrivalsOfTheSameCallsignShareOneQuestion) {
    // The 800 ms delay keeps the first question running while the other arrivals come in; they
    // differ only in case and spaces, so all of them map to the same single question.
    reply("QZ7AAA", "[{\"callsign\":\"QZ7AAA\",\"fname\":\"Ana\"}]", 800);
    for (const char* arrival : {"QZ7AAA", " qz7aaa", "QZ7AAA ", "QZ7AAA", "qz7aaa"}) {
        w->_on_callsign(arrival, "");
    }
    EXPECT_EQ(w->dmr_threads().size(), 1);
    ASSERT_TRUE(gui_test::wait_until([&] { return card()->name_label()->text() == "Ana"; }, 5000));
    EXPECT_EQ(server->requests, QStringList({"/api/dmr/user/?callsign=QZ7AAA"}));
}

// Many talkers in a burst: no more than MAX_LOOKUPS questions run at once, and the last talker
// still gets its card.
TEST_F(MainWindowLookupTest, QuestionsRunningAtOnceAreCapped) {
    // Nine callsigns, each answered after 400 ms, so the questions overlap.
    QStringList calls;
    for (int i = 0; i < 9; ++i) {
        const QString call = QStringLiteral("QZ7A%1").arg(i);
        calls << call;
        const QByteArray json = "[{\"callsign\":\"" + call.toLatin1() + "\",\"fname\":\"N" +
                                QByteArray::number(i) + "\"}]";
        reply(call, json.constData(), 400);
    }
    // The peak of running workers, sampled right after each arrival, 20 ms later and while
    // waiting; samples can miss short peaks, so this is a lower bound of the true peak.
    int most = 0;
    for (const QString& call : calls) {
        w->_on_callsign(call, "");
        most = std::max(most, running());
        QTest::qWait(20);
        most = std::max(most, running());
    }
    ASSERT_TRUE(gui_test::wait_until(
        [&] {
            most = std::max(most, running());
            return card()->name_label()->text() == "N8";
        },
        10000));
    EXPECT_LE(most, MainWindow::MAX_LOOKUPS);
    EXPECT_EQ(card()->callsign_label()->text(), "QZ7A8");
    EXPECT_TRUE(server->requests.contains("/api/dmr/user/?callsign=QZ7A8"));
    // Fewer requests than callsigns shows that some talkers were passed over before their question
    // ran.
    EXPECT_LT(server->requests.size(), calls.size()) << "talkers passed over are not asked";
}

}  // namespace
