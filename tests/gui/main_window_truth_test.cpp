// What the window shows is what the station reports, through both simulators: the reflector's
// state line and its buttons, the radio panel while the radio is lost and once it is back, an
// over in progress at the top of the last-heard list, and a radio over that reached no server.

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "gui/gui_test_util.h"
#include "gui/last_heard.h"
#include "gui/main_window.h"
#include "gui/radio_group.h"
#include "gui/reflector_group.h"
#include "gui/window_fixture.h"
#include "radio_sim.h"
#include "server_sim.h"

using namespace std::chrono_literals;

namespace {

using gui_test::Folders;
using gui_test::network_voice;
using gui_test::quick_radio;
using gui_test::station;
using gui_test::to_vector;

const QString CONNECTING = QStringLiteral("Conectando\u2026");
const QString NO_ANSWER = QStringLiteral("Sin respuesta \u2014 reintentando");
const QString LINKED = QStringLiteral("Enlazado a Sim");
const QString UNLINKED = QStringLiteral("Sin enlace");

// A lost server is noticed within about a second; a login waits a second for its answer and asks
// again a third of a second later.
YSFClient::Tuning fast_loss() {
    YSFClient::Tuning tuning;
    tuning.keepalive_period = 200ms;
    tuning.ack_timeout = 800ms;
    tuning.socket_timeout = 1000ms;
    tuning.relink_pause = 300ms;
    return tuning;
}

class WindowTruthTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui_test::write_file(f.data("YSFHosts.txt"), "00010;Sim;Simulado;127.0.0.1;" +
                                                         std::to_string(server.port()) + "\n");
    }
    void make_window(const YSFClient::Tuning& tuning = fast_loss()) {
        w = std::make_unique<MainWindow>(station(sim.device()), f.ini(), nullptr, f.prog(),
                                         LinkTiming{quick_radio(), tuning});
        w->resize(w->sizeHint());
        w->show();
    }
    QString radio_status() const { return w->radio_group()->status_label()->text(); }
    void connect_radio() {
        w->radio_group()->radio_button()->click();
        ASSERT_TRUE(gui_test::wait_until([&] { return radio_status() == "Conectada"; }, 20000));
    }
    void connect_reflector() {
        w->reflector_group()->_btn_ref_connect->click();
        ASSERT_TRUE(gui_test::wait_until([&] { return !server.clients().empty(); }, 10000));
    }
    QLabel* state_line() const { return w->findChild<QLabel*>(QStringLiteral("reflector_state")); }
    bool line_reads(const QString& text) const { return state_line()->text() == text; }
    QString cell(int row, int column) const {
        return w->last_heard()->data(w->last_heard()->index(row, column)).toString();
    }

    Folders f;
    radio_sim::RadioSim sim;
    server_sim::ServerSim server;
    gui_test::ModalAnswerer answerer{false};
    std::unique_ptr<MainWindow> w;
};

// The reflector box says what the link does, from the first login to the unlink, with the
// buttons in step and the state itself as the label's accessible name.
TEST_F(WindowTruthTest, ReflectorStateLineFollowsTheLink) {
    make_window();
    ASSERT_NE(state_line(), nullptr) << "the reflector box has a state line";
    ReflectorGroup* ref = w->reflector_group();
    const auto shows = [&](const QString& text, bool connect_enabled, bool disconnect_enabled) {
        EXPECT_EQ(state_line()->text(), text);
        EXPECT_EQ(state_line()->accessibleName(), text) << "read out by a screen reader";
        EXPECT_TRUE(state_line()->isVisible());
        EXPECT_TRUE(w->rect().contains(
            QRect(state_line()->mapTo(w.get(), QPoint(0, 0)), state_line()->size())))
            << "inside the window at its default size";
        EXPECT_EQ(ref->_btn_ref_connect->isEnabled(), connect_enabled) << text.toStdString();
        EXPECT_EQ(ref->_btn_ref_disconnect->isEnabled(), disconnect_enabled) << text.toStdString();
    };
    shows(UNLINKED, false, false);
    connect_radio();
    shows(UNLINKED, true, false);

    server.set_silent(true);
    ref->_btn_ref_connect->click();
    ASSERT_TRUE(gui_test::wait_until([&] { return line_reads(CONNECTING); }, 5000))
        << "until the server first answers";
    shows(CONNECTING, true, true);
    ASSERT_TRUE(gui_test::wait_until([&] { return line_reads(NO_ANSWER); }, 10000))
        << "the login got no answer";
    shows(NO_ANSWER, true, true);

    server.set_silent(false);
    ASSERT_TRUE(gui_test::wait_until([&] { return line_reads(LINKED); }, 10000))
        << state_line()->text().toStdString();
    shows(LINKED, true, true);

    server.set_silent(true);
    ASSERT_TRUE(gui_test::wait_until([&] { return line_reads(NO_ANSWER); }, 10000))
        << "the server went silent after being up";
    shows(NO_ANSWER, true, true);
    server.set_silent(false);
    ASSERT_TRUE(gui_test::wait_until([&] { return line_reads(LINKED); }, 10000));

    ref->_btn_ref_disconnect->click();
    ASSERT_TRUE(gui_test::wait_until([&] { return line_reads(UNLINKED); }, 5000));
    shows(UNLINKED, true, false);
    EXPECT_TRUE(server.wait_for("YSFU", 1, 2000ms));
}

// With the reflector link's working timing, a server that goes silent is told on the state line
// once its silence has outlasted the time-out (30 s); how long the window took is printed.
TEST_F(WindowTruthTest, SilentServerIsToldWithTheWorkingTiming) {
    make_window(YSFClient::Tuning{});
    connect_radio();
    connect_reflector();
    ASSERT_TRUE(gui_test::wait_until([&] { return line_reads(LINKED); }, 10000));
    QElapsedTimer clock;
    clock.start();
    server.set_silent(true);
    ASSERT_TRUE(gui_test::wait_until([&] { return line_reads(NO_ANSWER); }, 60000))
        << state_line()->text().toStdString();
    std::cout << "[ figure ] silent server: \"" << NO_ANSWER.toStdString() << "\" after "
              << clock.elapsed() << " ms\n";
}

// The radio panel says "Reconectando…" while the radio is lost, whether its device vanished or
// it fell silent, and "Conectada" once it is back. How long the window took is printed.
TEST(WindowTruth, RadioPanelSaysReconnectingWhileTheRadioIsLost) {
    struct Case {
        const char* name;
        std::function<void(radio_sim::RadioSim&)> lose;
        std::function<void(radio_sim::RadioSim&)> bring_back;
    };
    const Case cases[] = {
        {"device vanishes", [](radio_sim::RadioSim& s) { s.vanish(); },
         [](radio_sim::RadioSim& s) { s.reappear(); }},
        {"radio falls silent", [](radio_sim::RadioSim& s) { s.set_silent(true); },
         [](radio_sim::RadioSim& s) { s.set_silent(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folders f;
        radio_sim::RadioSim sim;
        gui_test::ModalAnswerer answerer{false};
        MainWindow w(station(sim.device()), f.ini(), nullptr, f.prog(),
                     LinkTiming{quick_radio(), {}});
        w.show();
        QLabel* status = w.radio_group()->status_label();
        w.radio_group()->radio_button()->click();
        ASSERT_TRUE(gui_test::wait_until([&] { return status->text() == "Conectada"; }, 20000));

        QElapsedTimer clock;
        clock.start();
        c.lose(sim);
        ASSERT_TRUE(gui_test::wait_until(
            [&] { return status->text() == QStringLiteral("Reconectando\u2026"); }, 20000))
            << status->text().toStdString();
        std::cout << "[ figure ] " << c.name << ": \"Reconectando\u2026\" after " << clock.elapsed()
                  << " ms\n";
        EXPECT_EQ(w.radio_group()->radio_button()->text(), "Desconectar radio");
        EXPECT_EQ(w.radio_group()->dot()->state(), "connecting");

        c.bring_back(sim);
        ASSERT_TRUE(gui_test::wait_until([&] { return status->text() == "Conectada"; }, 20000))
            << status->text().toStdString();
        EXPECT_EQ(w.radio_group()->dot()->state(), "connected");
    }
}

// An over shows at the top of the last-heard list from its first frames, with its talker,
// direction, running time and "en curso", in both directions; its end completes that row.
TEST_F(WindowTruthTest, OverInProgressShowsAtTheTopFromItsFirstFrames) {
    make_window();
    connect_radio();
    connect_reflector();
    LastHeardModel* heard = w->last_heard();

    const UdpEndpoint client = server.clients().front();
    YSFDBuilder far("FARGW", "EA9XYZ");
    server.send_to(client, to_vector(far.build_header("EA9XYZ", "")));
    for (unsigned i = 0; i < 3; ++i) {
        server.send_to(client, network_voice(i));
    }
    ASSERT_TRUE(gui_test::wait_until([&] { return heard->rowCount() == 1; }, 5000))
        << "the row is there before the over ends";
    EXPECT_EQ(cell(0, LastHeardModel::CALLSIGN), "EA9XYZ");
    EXPECT_EQ(cell(0, LastHeardModel::DIRECTION), QStringLiteral("red \u2192 radio"));
    EXPECT_EQ(cell(0, LastHeardModel::END), "en curso");
    EXPECT_EQ(cell(0, LastHeardModel::DURATION).left(3), "0:0");
    // The running time moves on while the talker goes on.
    for (unsigned i = 3; i < 25; ++i) {
        server.send_to(client, network_voice(i));
        QTest::qWait(100);
    }
    EXPECT_NE(cell(0, LastHeardModel::DURATION), "0:00") << "the running time is shown";
    server.send_to(client, to_vector(far.build_terminator()));
    ASSERT_TRUE(gui_test::wait_until([&] { return cell(0, LastHeardModel::END) == "fin"; }, 5000));
    EXPECT_EQ(heard->rowCount(), 1) << "the same row, completed";

    sim.key_up();
    sim.send_callsign("QZ7TRL", "00042");
    sim.play_voice(5, 100ms);
    ASSERT_TRUE(gui_test::wait_until([&] { return heard->rowCount() == 2; }, 5000));
    EXPECT_EQ(cell(0, LastHeardModel::DIRECTION), QStringLiteral("radio \u2192 red"));
    EXPECT_EQ(cell(0, LastHeardModel::END), "en curso");
    QTest::qWait(600);
    sim.key_down();
    ASSERT_TRUE(gui_test::wait_until([&] { return cell(0, LastHeardModel::END) == "fin"; }, 5000));
    EXPECT_EQ(cell(0, LastHeardModel::CALLSIGN), "QZ7TRL");
    EXPECT_EQ(heard->rowCount(), 2);
}

// A radio over while nothing is linked reached no server: its row ends "no enviado". Linked,
// the same over ends as usual.
TEST_F(WindowTruthTest, RadioOverWithNothingLinkedEndsNotSent) {
    make_window();
    connect_radio();
    sim.transmit("QZ7TRL", "00042", 5);
    ASSERT_TRUE(gui_test::wait_until(
        [&] {
            return w->last_heard()->rowCount() == 1 &&
                   cell(0, LastHeardModel::END) != QStringLiteral("en curso");
        },
        10000));
    EXPECT_EQ(cell(0, LastHeardModel::END), "no enviado");
    EXPECT_EQ(cell(0, LastHeardModel::DIRECTION), QStringLiteral("radio \u2192 red"));

    connect_reflector();
    sim.transmit("QZ7TRL", "00042", 5);
    ASSERT_TRUE(gui_test::wait_until(
        [&] { return w->last_heard()->rowCount() == 2 && cell(0, LastHeardModel::END) == "fin"; },
        10000));
    EXPECT_EQ(cell(1, LastHeardModel::END), "no enviado") << "the earlier row keeps its end";
}

}  // namespace
