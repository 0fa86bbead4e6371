// Changing reflector and remembering it, through the window over the simulated radio and three
// simulated reflectors: one action switches while linked, a choice made during the switch is
// kept, and only a reflector that linked is remembered and linked at the next start.

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "gui/gui_test_util.h"
#include "gui/main_window.h"
#include "gui/radio_group.h"
#include "gui/reflector_group.h"
#include "gui/window_fixture.h"
#include "radio/fast_timing.h"
#include "radio_sim.h"
#include "server_sim.h"
#include "station/station.h"

using namespace std::chrono_literals;

namespace {

using gui_test::Folders;
using gui_test::station;
using station::RadioState;
using station::ReflectorState;

// A login waits a second for its answer: a silent reflector keeps the switch going.
YSFClient::Tuning quick_login() {
    YSFClient::Tuning tuning;
    tuning.ack_timeout = 1000ms;
    tuning.socket_timeout = 1000ms;
    tuning.relink_pause = 300ms;
    return tuning;
}

class MainWindowSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string lines;
        const char* names[] = {"A", "B", "C"};
        for (std::size_t i = 0; i < servers.size(); ++i) {
            lines += "0000" + std::to_string(i + 1) + ";" + names[i] + ";Simulado;127.0.0.1;" +
                     std::to_string(servers[i].port()) + "\n";
        }
        gui_test::write_file(f.data("YSFHosts.txt"), lines);
    }
    void make_window() {
        w = std::make_unique<MainWindow>(station(sim.device()), f.ini(), nullptr, f.prog(),
                                         LinkTiming{radio_test::fast_timing(), quick_login()});
        w->show();
    }
    void connect_radio() {
        w->radio_group()->radio_button()->click();
        ASSERT_TRUE(
            gui_test::wait_until([&] { return w->radio_state() == RadioState::linked; }, 20000));
    }
    bool line_reads(const QString& text, int ms = 10000) {
        return gui_test::wait_until([&] { return ref()->_lbl_ref_state->text() == text; }, ms);
    }
    void choose(int row) { ref()->_combo_ref->setCurrentIndex(row); }
    QString chosen() const { return ref()->_combo_ref->currentText(); }
    ReflectorGroup* ref() const { return w->reflector_group(); }
    void close_window() {
        answerer.then(gui_test::ModalAnswerer::press(QMessageBox::Yes));
        w->close();
        w.reset();
    }

    Folders f;
    radio_sim::RadioSim sim;
    std::array<server_sim::ServerSim, 3> servers;
    gui_test::ModalAnswerer answerer{false};
    std::unique_ptr<MainWindow> w;
};

// While linked the list stays usable and "Cambiar reflector" unlinks the old reflector and links
// the new one in one action; a choice made while a switch is still logging in stays in the list,
// and the button links it, the newest choice winning.
TEST_F(MainWindowSwitchTest, SwitchInOneActionKeepsTheChoiceMadeDuringIt) {
    make_window();
    connect_radio();
    choose(0);
    EXPECT_EQ(ref()->_btn_ref_connect->text(), "Conectar reflector");
    ref()->_btn_ref_connect->click();
    ASSERT_TRUE(line_reads("Enlazado a A"));
    EXPECT_EQ(ref()->_btn_ref_connect->text(), "Cambiar reflector");
    EXPECT_TRUE(ref()->_btn_ref_connect->isEnabled());
    EXPECT_TRUE(ref()->_combo_ref->isEnabled());
    EXPECT_TRUE(ref()->_search_edit->isEnabled());

    choose(1);
    ref()->_btn_ref_connect->click();
    ASSERT_TRUE(line_reads("Enlazado a B")) << ref()->_lbl_ref_state->text().toStdString();
    EXPECT_TRUE(servers[0].wait_for("YSFU", 1, 2000ms)) << "A heard the unlink";
    EXPECT_TRUE(servers[1].wait_for("YSFP", 1, 2000ms));
    EXPECT_EQ(ref()->_btn_ref_connect->text(), "Cambiar reflector");

    // C does not answer: the switch to it goes on while A is chosen and asked for.
    servers[2].set_silent(true);
    choose(2);
    ref()->_btn_ref_connect->click();
    ASSERT_TRUE(servers[2].wait_for("YSFP", 1, 5000ms)) << "the login to C is waiting";
    ASSERT_TRUE(line_reads(QStringLiteral("Conectando\u2026"), 5000));
    EXPECT_TRUE(servers[1].wait_for("YSFU", 1, 2000ms)) << "B heard the unlink";
    choose(0);
    QTest::qWait(1500);  // the login to C gets no answer meanwhile: its state events arrive
    EXPECT_EQ(chosen(), "#00001 | A") << "the choice made during the switch is kept";
    ASSERT_TRUE(ref()->_btn_ref_connect->isEnabled());
    ref()->_btn_ref_connect->click();
    ASSERT_TRUE(line_reads("Enlazado a A")) << ref()->_lbl_ref_state->text().toStdString();
    EXPECT_EQ(chosen(), "#00001 | A");
    const station::Station::Snapshot now = w->station().snapshot();
    ASSERT_TRUE(now.target);
    EXPECT_EQ(now.target->ysf_id, "00001");
    EXPECT_EQ(w->reflector_state(), ReflectorState::linked);
    EXPECT_TRUE(answerer.seen().empty()) << "no box along the way";
    close_window();
}

// "Conectar al iniciar" links at the next start the reflector that last linked: not one asked for
// that never answered, nor one merely chosen in the list or found by typing in the filter. When
// the lists no longer hold it, the radio comes up and nothing is linked.
TEST_F(MainWindowSwitchTest, OnlyALinkedReflectorIsRememberedAndLinkedAtStart) {
    make_window();
    w->action_auto_connect()->setChecked(true);
    connect_radio();
    choose(1);
    ref()->_btn_ref_connect->click();
    ASSERT_TRUE(line_reads("Enlazado a B"));
    EXPECT_EQ(gui_test::remembered_ysf_id(w->session_path()), "00002");

    servers[2].set_silent(true);
    choose(2);
    ref()->_btn_ref_connect->click();
    ASSERT_TRUE(servers[2].wait_for("YSFP", 1, 5000ms));
    ASSERT_TRUE(gui_test::wait_until(
        [&] { return w->reflector_state() == ReflectorState::no_answer; }, 10000))
        << "C never answered";
    EXPECT_EQ(gui_test::remembered_ysf_id(w->session_path()), "00002")
        << "a reflector that never answered is not remembered";
    ref()->_search_edit->setText("A");
    EXPECT_EQ(chosen(), "#00001 | A") << "the filter leaves A alone in the list";
    close_window();

    for (auto& server : servers) {
        server.clear_received();
    }
    make_window();
    EXPECT_EQ(chosen(), "#00002 | B") << "the list shows the one remembered";
    ASSERT_TRUE(line_reads("Enlazado a B", 30000)) << "radio, then the reflector remembered";
    EXPECT_TRUE(servers[1].wait_for("YSFP", 1, 2000ms));
    EXPECT_TRUE(servers[0].received("YSFP").empty());
    EXPECT_TRUE(servers[2].received("YSFP").empty());
    close_window();

    // B is gone from the list: its place is not taken by another entry.
    gui_test::write_file(f.data("YSFHosts.txt"),
                         "00001;A;Simulado;127.0.0.1;" + std::to_string(servers[0].port()) + "\n");
    for (auto& server : servers) {
        server.clear_received();
    }
    make_window();
    ASSERT_TRUE(gui_test::wait_until([&] { return w->radio_state() == RadioState::linked; }, 20000))
        << "the radio still comes up";
    QTest::qWait(1500);
    EXPECT_EQ(w->reflector_state(), ReflectorState::none);
    EXPECT_TRUE(servers[0].received("YSFP").empty()) << "A was never linked";
    close_window();
}

}  // namespace
