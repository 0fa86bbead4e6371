/*
 * Drives MainWindow directly and over the simulated radio: the labels and menus it builds from a
 * configuration, the fallbacks when settings are absent, the look of every control for each pair
 * of radio and reflector states, the Brandmeister protocol offer, the monitor clearing after PTT
 * release, and the modal boxes it opens. Each window is built from a Config made by station() and
 * an ini path that has no host list beside it. A ModalAnswerer set up before the window records
 * each box's title and text. A reply queued with then() answers the next box, so it must be queued
 * before the call that opens that box.
 */
#include "gui/main_window.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "gui/gui_test_util.h"
#include "gui/radio_group.h"
#include "gui/reflector_group.h"
#include "gui/widgets.h"
#include "radio_sim.h"
#include "station/station.h"

namespace {

// The em dash the window shows for an absent value; the PTT test expects the cleared operator card
// to show it in place of a callsign.
const QString DASH = QStringLiteral("\u2014");

// The callsign is padded with spaces, so the "Callsign: QZ7TRL" the tests expect shows that the
// window trims it. Tests that use the simulator pass sim.device() as the port instead of the
// default.
config::Config station(const std::string& port = "/dev/ttyUSB0") {
    config::Config cfg;
    cfg.set("ft5d", "port", port);
    cfg.set("ft5d", "model", "FTM-100D");
    cfg.set("ysf", "callsign", " QZ7TRL ");
    return cfg;
}

// Takes the seven characters after "color: " in the status label's style sheet, so "color:
// #f85149;" yields "#f85149"; this reads a #rrggbb colour and nothing longer.
QString status_colour(const MainWindow& w) {
    const QString css = w.radio_group()->status_label()->styleSheet();
    return css.mid(css.indexOf("color: ") + 7, 7);
}

// No BM server is set, so the protocol list holds three entries. The FCS rooms run from 01 to 99,
// which puts "99" at index 98. Only the YSF row is shown, and the window opens at its minimum
// size.
TEST(MainWindow, Construction) {
    MainWindow w(station(), "/tmp/x.ini");
    EXPECT_EQ(w.windowTitle(), "Tarnvale V1.00 - by QZ7TRL");
    EXPECT_EQ(w.minimumSize(), QSize(MainWindow::MIN_WIDTH, MainWindow::MIN_HEIGHT));
    EXPECT_EQ(w.size(), w.minimumSize()) << "it opens at its smallest";
    EXPECT_EQ(w.radio_group()->title(), "Radio FTM-100D");
    EXPECT_EQ(w.radio_group()->status_label()->text(), "Desconectada");
    EXPECT_EQ(status_colour(w), "#f85149") << "the table's red, not the grey of the first build";
    EXPECT_EQ(w.radio_group()->dot()->state(), "disconnected");
    EXPECT_EQ(w.radio_group()->radio_button()->text(), "Conectar radio");
    EXPECT_EQ(w.radio_group()->radio_button()->objectName(), "btn_primary");
    EXPECT_EQ(w.callsign_label()->text(), "Callsign: QZ7TRL");
    EXPECT_EQ(w.port_label()->text(), "Port: /dev/ttyUSB0");
    EXPECT_EQ(w.callsign_label()->font().family(), "Consolas");

    EXPECT_EQ(w.action_setup()->text(), QStringLiteral("&Configuraci\u00f3n\u2026"));
    EXPECT_EQ(w.action_setup()->shortcut(), QKeySequence("Ctrl+,"));
    EXPECT_EQ(w.action_quit()->text(), "&Salir");
    EXPECT_EQ(w.action_quit()->shortcut(), QKeySequence("Ctrl+Q"));
    EXPECT_EQ(w.action_about()->text(), QStringLiteral("&Acerca de\u2026"));

    ReflectorGroup* ref = w.reflector_group();
    EXPECT_EQ(ref->title(), "Reflector");
    EXPECT_EQ(ref->_combo_protocol->count(), 3) << "no BM without server and password";
    EXPECT_EQ(ref->_combo_fcs_room->count(), 99);
    EXPECT_EQ(ref->_combo_fcs_room->currentText(), "01");
    EXPECT_EQ(ref->_combo_fcs_room->itemText(98), "99");
    EXPECT_EQ(ref->_lbl_host_count->text(), QStringLiteral("YSFHosts.txt no encontrado"))
        << "no host list beside /tmp/x.ini";
    EXPECT_FALSE(ref->_row_ysf->isHidden());
    EXPECT_TRUE(ref->_row_fcs->isHidden());
    EXPECT_TRUE(ref->_row_xlx->isHidden());
    EXPECT_TRUE(ref->_row_bm->isHidden());
}

TEST(MainWindow, StatusBarAndTitleFallbacks) {
    // One row per set of settings; an absent port or callsign shows the em dash, and an absent
    // model falls back to FT5D.
    struct Case {
        const char* name;
        bool with_port;
        bool with_callsign;
        const char* model;  // null: absent
        const char* want_title;
        const char* want_callsign;
        const char* want_port;
    };
    // A model of only spaces also falls back to FT5D, and a padded model is shown trimmed.
    const Case cases[] = {
        {"all absent", false, false, nullptr, "Radio FT5D", "Callsign: \u2014", "Port: \u2014"},
        {"blank model", true, true, "   ", "Radio FT5D", "Callsign: QZ7TRL", "Port: /dev/ttyUSB0"},
        {"model trimmed", true, false, " FTM-510D ", "Radio FTM-510D", "Callsign: \u2014",
         "Port: /dev/ttyUSB0"},
    };
    for (const Case& c : cases) {
        config::Config cfg;
        if (c.with_port) {
            cfg.set("ft5d", "port", "/dev/ttyUSB0");
        }
        if (c.with_callsign) {
            cfg.set("ysf", "callsign", "QZ7TRL");
        }
        if (c.model) {
            cfg.set("ft5d", "model", c.model);
        }
        // Each case builds a fresh window from its own Config, so no setting carries over from the
        // previous case.
        MainWindow w(cfg, "/tmp/x.ini");
        EXPECT_EQ(w.radio_group()->title(), QString::fromUtf8(c.want_title)) << c.name;
        EXPECT_EQ(w.callsign_label()->text(), QString::fromUtf8(c.want_callsign)) << c.name;
        EXPECT_EQ(w.port_label()->text(), QString::fromUtf8(c.want_port)) << c.name;
    }
}

// The controls for every pair of radio and reflector states, as the station reports them.
TEST(MainWindow, ControlStateTable) {
    using station::RadioState;
    using station::ReflectorState;
    // How the radio box must look for one radio state; busy picks the disconnect look for the
    // button, and radio_on decides whether the reflector controls are enabled.
    struct RadioLook {
        RadioState state;
        const char* text;
        const char* colour;
        const char* dot;
        bool busy;      // the button disconnects
        bool radio_on;  // a reflector can be linked
    };
    // busy holds for connecting, linked and reconnecting, but radio_on holds only for linked and
    // reconnecting, so the reflector inputs stay usable while the radio is being reconnected.
    const RadioLook radios[] = {
        {RadioState::off, "Desconectada", "#f85149", "disconnected", false, false},
        {RadioState::connecting, "Conectando\u2026", "#e8a020", "connecting", true, false},
        {RadioState::linked, "Conectada", "#39d353", "connected", true, true},
        {RadioState::reconnecting, "Reconectando\u2026", "#e8a020", "connecting", true, true},
        {RadioState::failed, "Error", "#f85149", "error", false, false},
    };
    struct ReflectorLook {
        ReflectorState state;
        const char* line;
    };
    // no_answer and relinking must show the same line.
    const ReflectorLook reflectors[] = {
        {ReflectorState::none, "Sin enlace"},
        {ReflectorState::connecting, "Conectando\u2026"},
        {ReflectorState::linked, "Enlazado a Sala"},
        {ReflectorState::no_answer, "Sin respuesta \u2014 reintentando"},
        {ReflectorState::relinking, "Sin respuesta \u2014 reintentando"},
    };
    // A target whose name, Sala, is what the linked line must show as "Enlazado a Sala".
    const station::Target sala{{"192.0.2.1", 42000, ysf_client::Protocol::ysf, ""}, "Sala", "1"};
    MainWindow w(station(), "/tmp/x.ini");
    w.show();
    ReflectorGroup* ref = w.reflector_group();
    QPushButton* btn = w.radio_group()->radio_button();
    for (const RadioLook& radio : radios) {
        for (const ReflectorLook& reflector : reflectors) {
            const std::string name = std::string(station::radio_word(radio.state)) + "/" +
                                     std::string(station::reflector_word(reflector.state));
            // The two state slots are called directly, with no station behind them, for all 5 × 5
            // = 25 pairs. Each pair is applied over the look left by the previous pair, so every
            // expectation below must follow from the current pair alone.
            w._on_reflector_state(reflector.state, sala, station::LinkReason::user);
            w._on_radio_state(radio.state, QString());
            EXPECT_EQ(w.radio_group()->status_label()->text(), QString::fromUtf8(radio.text))
                << name;
            EXPECT_EQ(status_colour(w), radio.colour) << name;
            EXPECT_EQ(w.radio_group()->dot()->state(), radio.dot) << name;
            EXPECT_EQ(btn->text(), radio.busy ? "Desconectar radio" : "Conectar radio") << name;
            EXPECT_EQ(btn->objectName(), radio.busy ? "btn_danger" : "btn_primary") << name;
            // Re-polished: the sheet's rule of the new name is in effect at once.
            EXPECT_EQ(btn->palette().color(QPalette::ButtonText).name(),
                      radio.busy ? "#f85149" : "#00d4d8")
                << name;

            EXPECT_EQ(ref->_lbl_ref_state->text(), QString::fromUtf8(reflector.line)) << name;
            EXPECT_EQ(ref->_lbl_ref_state->accessibleName(), QString::fromUtf8(reflector.line))
                << name;
            // Every reflector state but none counts as active, so connecting and no_answer already
            // turn the connect button into "Cambiar reflector".
            const bool active = reflector.state != ReflectorState::none;
            // Linked or not, a destination is chosen while the radio is up; while linked the
            // connect button switches to it.
            const bool choosing = radio.radio_on;
            EXPECT_EQ(ref->_btn_ref_connect->isEnabled(), choosing) << name;
            EXPECT_EQ(ref->_btn_ref_connect->text(),
                      active ? "Cambiar reflector" : "Conectar reflector")
                << name;
            // A link in any state can be ended, a login still waiting included.
            EXPECT_EQ(ref->_btn_ref_disconnect->isEnabled(), active) << name;
            // The eight inputs of the YSF, FCS, XLX and BM rows must be enabled exactly when
            // radio_on holds; the protocol list stays enabled in all 25 pairs.
            for (QWidget* input :
                 {static_cast<QWidget*>(ref->_combo_ref), static_cast<QWidget*>(ref->_search_edit),
                  static_cast<QWidget*>(ref->_combo_fcs_server),
                  static_cast<QWidget*>(ref->_combo_fcs_room),
                  static_cast<QWidget*>(ref->_combo_xlx),
                  static_cast<QWidget*>(ref->_search_edit_xlx),
                  static_cast<QWidget*>(ref->_combo_xlx_module),
                  static_cast<QWidget*>(ref->_bm_tg_edit)}) {
                EXPECT_EQ(input->isEnabled(), choosing)
                    << name << " " << input->metaObject()->className();
            }
            EXPECT_TRUE(ref->_combo_protocol->isEnabled()) << name;
        }
    }
}

// BM is offered only with both a server and a password that is not blank. A password of one space
// counts as blank. The scoped block destroys the first window before the second is built.
TEST(MainWindow, BmOfferFollowsTheSettings) {
    config::Config cfg = station();
    cfg.set("bm", "server", "bm.example.org");
    cfg.set("bm", "password", " ");
    {
        MainWindow w(cfg, "/tmp/x.ini");
        EXPECT_EQ(w.reflector_group()->_combo_protocol->count(), 3) << "blank password";
    }
    cfg.set("bm", "password", "secreto");
    MainWindow w(cfg, "/tmp/x.ini");
    ReflectorGroup* ref = w.reflector_group();
    ASSERT_EQ(ref->_combo_protocol->count(), 4);
    EXPECT_EQ(ref->_combo_protocol->itemText(3), "BM YSF Direct");
    // Choosing the fourth entry shows only the BM row and swaps both button texts and the hint
    // line to the talkgroup wording.
    ref->_combo_protocol->setCurrentIndex(3);
    EXPECT_FALSE(ref->_row_bm->isHidden());
    EXPECT_TRUE(ref->_row_ysf->isHidden());
    EXPECT_EQ(ref->_btn_ref_connect->text(), "Conectar con TG");
    EXPECT_EQ(ref->_btn_ref_disconnect->text(), "Desconectar TG");
    EXPECT_EQ(ref->_lbl_host_count->text(), QStringLiteral("Ingres\u00e1 el TG para conectar"));
    // Removing the BM entry while it is the current one must leave one protocol's row visible and
    // restore the reflector wording on the button.
    ref->_update_bm_option(false);
    EXPECT_EQ(ref->_combo_protocol->count(), 3);
    EXPECT_FALSE(ref->_row_bm->isHidden() && ref->_row_ysf->isHidden() &&
                 ref->_row_fcs->isHidden() && ref->_row_xlx->isHidden())
        << "removing the current BM entry shows another protocol's row";
    EXPECT_EQ(ref->_btn_ref_connect->text(), "Conectar reflector");
}

// A PTT release after a callsign schedules the clearing of the operator card. PTT pressed again or
// a new callsign cancels it. The third release turns the receive dot off at once and clears the
// callsign later, and the test allows 6000 ms for that.
TEST(MainWindow, PttReleaseClearsTheMonitorUnlessANewOverBegins) {
    MainWindow w(station(), "/tmp/x.ini");
    OperatorCard* card = w.monitor()->card();

    w._on_callsign("QZ7AAA", "");
    w._on_ptt(false);
    EXPECT_TRUE(w.monitor_clear_pending());
    w._on_ptt(true);
    EXPECT_FALSE(w.monitor_clear_pending()) << "PTT on again cancels the pending clearing";
    w._on_ptt(false);
    w._on_callsign("QZ7BBB", "");
    EXPECT_FALSE(w.monitor_clear_pending()) << "a new talker cancels it too";
    EXPECT_EQ(card->callsign_label()->text(), "QZ7BBB");

    w._on_ptt(false);
    EXPECT_EQ(card->rx_dot()->state(), "disconnected");
    ASSERT_TRUE(gui_test::wait_until([&] { return !w.monitor_clear_pending(); }, 6000));
    EXPECT_EQ(card->callsign_label()->text(), DASH) << "cleared 3000 ms after the release";
}

// With nothing connected, close() succeeds without a box. The 50 ms wait lets any queued box
// appear before the check.
TEST(MainWindow, CloseWithNothingRunningAsksNothing) {
    gui_test::ModalAnswerer answerer;
    auto* w = new MainWindow(station(), "/tmp/x.ini");
    w->show();
    EXPECT_TRUE(w->close());
    QTest::qWait(50);
    EXPECT_TRUE(answerer.seen().empty());
    delete w;
}

// _show_about is called directly; the answerer must record exactly one box with the product,
// author and version text.
TEST(MainWindow, AboutBox) {
    gui_test::ModalAnswerer answerer;
    MainWindow w(station(), "/tmp/x.ini");
    w._show_about();
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, "Acerca de Tarnvale");
    EXPECT_EQ(answerer.seen()[0].text,
              QStringLiteral("<b>Tarnvale by QZ7TRL</b><br>Versi\u00f3n 1.00<br><br>Bridge "
                             "serial/YSF para Yaesu FT5D via protocolo WiresX."));
}

// The radio side end to end: the button drives a radio worker over the simulated radio.
TEST(MainWindow, RadioButtonConnectsAndDisconnectsTheSimulatedRadio) {
    // The simulated radio reports model FT5DE with firmware 1.11 and date 20240101, and the info
    // panel must join the last two as "1.11 (20240101)".
    radio_sim::RadioSim::Options options;
    options.v0030 = radio_sim::make_v0030("FT5DE", "ARG", "1.11", "20240101", "12345");
    radio_sim::RadioSim sim(options);
    gui_test::ModalAnswerer answerer;
    MainWindow w(station(sim.device()), "/tmp/x.ini");
    w.show();
    QPushButton* btn = w.radio_group()->radio_button();

    // The click first passes through connecting, where the button already reads "Desconectar
    // radio", and reaches linked within 20 s; only then is the reflector connect button enabled.
    btn->click();
    EXPECT_TRUE(gui_test::wait_until(
        [&] { return w.radio_state() == station::RadioState::connecting; }, 5000));
    EXPECT_EQ(btn->text(), "Desconectar radio");
    ASSERT_TRUE(gui_test::wait_until([&] { return w.radio_state() == station::RadioState::linked; },
                                     20000));
    EXPECT_EQ(w.radio_group()->status_label()->text(), "Conectada");
    EXPECT_EQ(w.radio_group()->info_panel()->value_text("model"), "FT5DE");
    EXPECT_EQ(w.radio_group()->info_panel()->value_text("firmware_date"), "1.11 (20240101)");
    EXPECT_TRUE(w.reflector_group()->_btn_ref_connect->isEnabled());

    // Setup while connected, answered No: nothing changes.
    answerer.then(gui_test::ModalAnswerer::press(QMessageBox::No));
    // Opening the setup while the radio is linked asks first; answering No must leave the station
    // linked, checked after 100 ms so that a late state change would be seen.
    w._open_setup();
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, "Radio conectada");
    QTest::qWait(100);
    EXPECT_EQ(w.station().snapshot().radio, station::RadioState::linked);

    // Closing asks; No keeps the window and the radio.
    answerer.then(gui_test::ModalAnswerer::press(QMessageBox::No));
    // Closing with the radio linked asks "Conexiones activas"; No makes close() return false and
    // keeps the radio linked.
    EXPECT_FALSE(w.close());
    ASSERT_EQ(answerer.seen().size(), 2u);
    EXPECT_EQ(answerer.seen()[1].title, "Conexiones activas");
    QTest::qWait(100);
    EXPECT_EQ(w.station().snapshot().radio, station::RadioState::linked);

    // A click while linked takes the radio back to off. The reflector connect button is disabled
    // again, and the two boxes seen so far show that no error box was added.
    btn->click();
    ASSERT_TRUE(
        gui_test::wait_until([&] { return w.radio_state() == station::RadioState::off; }, 5000));
    EXPECT_TRUE(sim.wait_for("P010010", 1, std::chrono::milliseconds(2000)))
        << "the radio link was closed";
    EXPECT_EQ(btn->text(), "Conectar radio");
    EXPECT_EQ(w.radio_group()->info_panel()->value_text("model"), "FT5DE")
        << "the panel keeps the last identity";
    EXPECT_FALSE(w.reflector_group()->_btn_ref_connect->isEnabled());
    EXPECT_EQ(answerer.seen().size(), 2u) << "no error box";
}

// A radio that cannot be opened, and a configuration the radio link cannot take: the error box
// with the reason, and the button back to "Conectar radio".
TEST(MainWindow, RadioErrorShowsTheBoxAndReturnsToConnect) {
    // Two ways to fail. A port that cannot be opened makes the station fail and shows "Error". An
    // rts value that is not an integer is refused before the station is asked, so the status stays
    // "Desconectada".
    struct Case {
        const char* name;
        const char* rts;
        const char* error_part;
        const char* want_status;  // the station failed; or it was never asked
    };
    const Case cases[] = {
        {"missing port", "1", "/dev/tarnvale-no-such-port", "Error"},
        {"rts not an integer", "si", "rts", "Desconectada"},
    };
    // Each case has its own answerer and window, so the count of one box applies to that case
    // alone.
    for (const Case& c : cases) {
        gui_test::ModalAnswerer answerer;
        config::Config cfg = station("/dev/tarnvale-no-such-port");
        cfg.set("ft5d", "rts", c.rts);
        MainWindow w(cfg, "/tmp/x.ini");
        w.show();
        w.radio_group()->radio_button()->click();
        ASSERT_TRUE(gui_test::wait_until([&] { return !answerer.seen().empty(); }, 10000))
            << c.name;
        EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("Error \u2014 Radio")) << c.name;
        EXPECT_TRUE(answerer.seen()[0].text.startsWith("Error al conectar con la radio:\n\n"))
            << c.name;
        EXPECT_TRUE(answerer.seen()[0].text.contains(QString::fromUtf8(c.error_part)))
            << c.name << ": " << answerer.seen()[0].text.toStdString();
        // The 100 ms wait lets the remaining state events arrive, so a second box or a later
        // status change would fail the checks below.
        QTest::qWait(100);
        EXPECT_EQ(w.radio_group()->status_label()->text(), QString::fromUtf8(c.want_status))
            << c.name;
        EXPECT_EQ(w.radio_group()->radio_button()->text(), "Conectar radio") << c.name;
        EXPECT_EQ(answerer.seen().size(), 1u) << c.name << ": one box";
    }
}

// A radio that never answers keeps the station in the bring-up; closing the window then ends it
// without waiting for the bring-up's time limits.
TEST(MainWindow, ClosingWhileConnectingEndsCleanly) {
    // A silent radio never answers the identification, which keeps the station in connecting until
    // the window is closed.
    radio_sim::RadioSim sim;
    sim.set_silent(true);
    gui_test::ModalAnswerer answerer;
    LinkTiming timing;
    timing.radio.v_response_timeout = 5;  // ten unanswered identifications would take a minute
    auto* w = new MainWindow(station(sim.device()), "/tmp/x.ini", nullptr, QString(), timing);
    w->show();
    w->radio_group()->radio_button()->click();
    ASSERT_TRUE(gui_test::wait_until(
        [&] { return w->radio_state() == station::RadioState::connecting; }, 5000));
    // Yes is queued before close(), since closing during the bring-up asks "Conexiones activas".
    answerer.then(gui_test::ModalAnswerer::press(QMessageBox::Yes));
    EXPECT_TRUE(w->close());
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, "Conexiones activas");
    // The timer covers only the deletion, which must end the bring-up within 10 s instead of
    // waiting out its time limits.
    QElapsedTimer clock;
    clock.start();
    delete w;
    EXPECT_LT(clock.elapsed(), 10000) << "the bring-up was cut short, not waited out";
}

}  // namespace
