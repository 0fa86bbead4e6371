// The window and its workers when a worker is slow to end: the window never waits for one
// beyond the stop limits, and a worker left behind is deleted once it has ended.

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "gui/bridge_runner.h"
#include "gui/gui_test_util.h"
#include "gui/main_window.h"
#include "gui/radio_group.h"
#include "gui/reflector_group.h"
#include "gui/window_fixture.h"
#include "net/udp_socket.h"
#include "radio_sim.h"
#include "server_sim.h"

using namespace std::chrono_literals;

namespace {

using gui_test::Folders;
using gui_test::quick_radio;
using gui_test::station;

// A name server that never answers until the test lets it go.
class HangingResolver {
public:
    ~HangingResolver() { release(); }
    YSFClient::Tuning tuning() const {
        YSFClient::Tuning t;
        std::shared_future<void> gate = _gate;
        auto asked = _asked;
        t.resolve = [gate, asked](const std::string&, std::uint16_t) -> UdpEndpoint {
            asked->store(true);
            gate.wait();
            throw ResolveError("liberado por la prueba");
        };
        return t;
    }
    bool asked() const { return _asked->load(); }
    void release() {
        if (!_released) {
            _released = true;
            _promise.set_value();
        }
    }

private:
    std::promise<void> _promise;
    std::shared_future<void> _gate = _promise.get_future().share();
    std::shared_ptr<std::atomic<bool>> _asked = std::make_shared<std::atomic<bool>>(false);
    bool _released = false;
};

class MainWindowWorkersTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui_test::write_file(f.data("YSFHosts.txt"), "00001;Colgado;Prueba;cuelga.invalid;42000\n");
        w = std::make_unique<MainWindow>(station(sim.device()), f.ini(), nullptr, f.prog());
        w->set_radio_link_timing(quick_radio());
        w->set_reflector_tuning(resolver.tuning());
        w->show();
    }
    void connect_radio() {
        w->radio_group()->radio_button()->click();
        ASSERT_TRUE(gui_test::wait_until([&] { return w->radio_state() == "connected"; }, 20000));
    }
    // Connects the reflector, whose login then hangs in the name lookup.
    void connect_hanging_reflector() {
        w->reflector_group()->_btn_ref_connect->click();
        ASSERT_TRUE(gui_test::wait_until([&] { return resolver.asked(); }, 10000));
        ASSERT_TRUE(
            gui_test::wait_until([&] { return w->reflector_state() == "connecting"; }, 5000));
    }

    Folders f;
    radio_sim::RadioSim sim;
    HangingResolver resolver;
    gui_test::ModalAnswerer answerer{false};
    std::unique_ptr<MainWindow> w;
};

// The stop ends a login that waits on a name server, within the window's stop wait.
TEST_F(MainWindowWorkersTest, StopCutsAHangingNameLookupShort) {
    connect_radio();
    connect_hanging_reflector();
    w->reflector_group()->_btn_ref_disconnect->setEnabled(true);
    w->_stop_reflector();
    EXPECT_FALSE(w->reflector_runner()->isRunning()) << "the worker ended within the stop wait";
    ASSERT_TRUE(gui_test::wait_until([&] { return w->reflector_state() == "disconnected"; }, 5000));
    EXPECT_EQ(w->radio_state(), "connected");
}

// A reflector worker that outlived its stop wait is not waited for when the radio starts again:
// it is set aside and deleted once its thread has ended.
TEST_F(MainWindowWorkersTest, WorkerStillEndingIsRetiredNotWaitedFor) {
    connect_radio();
    connect_hanging_reflector();
    w->set_reflector_stop_wait_ms(0);
    w->_toggle_radio();  // stops the reflector (no wait at all), then the radio
    ASSERT_TRUE(gui_test::wait_until([&] { return !w->radio_runner()->isRunning(); }, 10000));
    const bool reflector_still_running = w->reflector_runner()->isRunning();
    w->_toggle_radio();  // starts the radio again
    if (reflector_still_running) {
        EXPECT_GE(w->retired_workers(), 1);
    }
    EXPECT_EQ(w->reflector_runner(), nullptr);
    ASSERT_TRUE(gui_test::wait_until([&] { return w->radio_state() == "connected"; }, 20000));
    EXPECT_TRUE(gui_test::wait_until([&] { return w->retired_workers() == 0; }, 10000))
        << "the retired workers were deleted once ended";
    EXPECT_EQ(w->reflector_state(), "disconnected");
}

// Closing the window while a login hangs in the name lookup ends without waiting for the name
// server.
TEST_F(MainWindowWorkersTest, ClosingDuringAHangingLookupDoesNotWaitForIt) {
    connect_radio();
    connect_hanging_reflector();
    answerer.then(gui_test::ModalAnswerer::press(QMessageBox::Yes));
    EXPECT_TRUE(w->close());
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, "Conexiones activas");
    // Before the name server answers (it never does while the test runs), the window is gone.
    w.reset();
    EXPECT_TRUE(resolver.asked());
}

// A server that never answers: the login waits, "Desconectar" gives it up at once.
TEST(MainWindowLogin, CancelDuringASilentLogin) {
    Folders f;
    radio_sim::RadioSim sim;
    server_sim::ServerSim server;
    server.set_silent(true);
    gui_test::write_file(f.data("YSFHosts.txt"),
                         "00010;Sim;Simulado;127.0.0.1;" + std::to_string(server.port()) + "\n");
    gui_test::ModalAnswerer answerer{false};
    MainWindow w(station(sim.device()), f.ini(), nullptr, f.prog());
    w.set_radio_link_timing(quick_radio());
    w.show();
    w.radio_group()->radio_button()->click();
    ASSERT_TRUE(gui_test::wait_until([&] { return w.radio_state() == "connected"; }, 20000));
    ReflectorGroup* ref = w.reflector_group();
    ref->_btn_ref_connect->click();
    ASSERT_TRUE(server.wait_for("YSFP", 1, 5000ms)) << "the login is waiting for an answer";
    ASSERT_TRUE(gui_test::wait_until([&] { return w.reflector_state() == "connecting"; }, 5000));
    EXPECT_TRUE(w.reflector_label()->text().contains(QStringLiteral("conectando")))
        << w.reflector_label()->text().toStdString();
    ASSERT_TRUE(ref->_btn_ref_disconnect->isEnabled()) << "Desconectar while connecting";
    EXPECT_FALSE(ref->_btn_ref_connect->isEnabled());
    ref->_btn_ref_disconnect->click();
    EXPECT_FALSE(w.reflector_runner()->isRunning()) << "the login was given up within the wait";
    ASSERT_TRUE(gui_test::wait_until([&] { return w.reflector_state() == "disconnected"; }, 5000));
    EXPECT_EQ(w.reflector_label()->text(), "Reflector: sin enlace");
    EXPECT_TRUE(ref->_btn_ref_connect->isEnabled());
    EXPECT_TRUE(answerer.seen().empty()) << "no error box";
}

// "Conectar al iniciar": the next start connects the radio and then the reflector chosen last,
// against the radio simulator and the server simulator; the status bar tells that the server
// answered. The choice and the option survive the restart.
TEST(MainWindowSession, AutoConnectAfterARestart) {
    Folders f;
    radio_sim::RadioSim sim;
    server_sim::ServerSim server;
    gui_test::write_file(f.data("YSFHosts.txt"),
                         "00001;Sala;Prueba;192.0.2.1;42000\n00010;Sim;Simulado;127.0.0.1;" +
                             std::to_string(server.port()) + "\n");
    gui_test::ModalAnswerer answerer{false};
    {
        MainWindow w(station(sim.device()), f.ini(), nullptr, f.prog());
        w.set_radio_link_timing(quick_radio());
        w.show();
        w.move(37, 41);
        w.action_auto_connect()->setChecked(true);
        w.radio_group()->radio_button()->click();
        ASSERT_TRUE(gui_test::wait_until([&] { return w.radio_state() == "connected"; }, 20000));
        w.reflector_group()->_combo_ref->setCurrentIndex(1);
        w.reflector_group()->_btn_ref_connect->click();
        ASSERT_TRUE(
            gui_test::wait_until([&] { return w.reflector_state() == "connected"; }, 10000));
        answerer.then(gui_test::ModalAnswerer::press(QMessageBox::Yes));
        w.close();
    }
    server.clear_received();
    MainWindow again(station(sim.device()), f.ini(), nullptr, f.prog());
    again.set_radio_link_timing(quick_radio());
    again.show();
    EXPECT_TRUE(again.action_auto_connect()->isChecked());
    EXPECT_EQ(again.pos(), QPoint(37, 41)) << "where the window was";
    EXPECT_EQ(again.reflector_group()->_combo_ref->currentText(), "#00010 | Sim")
        << "the reflector chosen last";
    ASSERT_TRUE(gui_test::wait_until([&] { return again.reflector_state() == "connected"; }, 30000))
        << "radio, then reflector, with no click";
    EXPECT_EQ(again.radio_state(), "connected");
    EXPECT_TRUE(server.wait_for("YSFP", 1, 5000ms));
    EXPECT_TRUE(gui_test::wait_until(
        [&] { return again.reflector_label()->text().contains(QStringLiteral("enlazado")); }, 5000))
        << again.reflector_label()->text().toStdString();
    EXPECT_TRUE(again.reflector_label()->text().contains(QStringLiteral("YSF #00010 Sim")));
    answerer.then(gui_test::ModalAnswerer::press(QMessageBox::Yes));
    again.close();
}

}  // namespace
