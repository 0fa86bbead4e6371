// The reflector side of the main window: host lists, filters, protocol handling, start and stop
// of the reflector worker with its warnings, and the operator card fed by the lookups.

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "gui/bridge_runner.h"
#include "gui/window_fixture.h"
#include "gui/gui_test_util.h"
#include "gui/main_window.h"
#include "gui/radio_group.h"
#include "gui/reflector_group.h"
#include "gui/setup_dialog.h"
#include "gui/widgets.h"
#include "radio/fast_timing.h"
#include "radio_sim.h"
#include "server_sim.h"

using namespace std::chrono_literals;

namespace {

using gui_test::Folders;
using gui_test::quick_radio;
using gui_test::station;

QStringList shown(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) {
        out << box->itemText(i);
    }
    return out;
}

TEST(MainWindowHosts, ListsLoadedFromTheDataFolder) {
    Folders f;
    f.copy_fixtures();
    MainWindow w(station(), f.ini(), nullptr, f.prog());
    ReflectorGroup* ref = w.reflector_group();

    EXPECT_EQ(ref->_lbl_host_count->text(), "4 reflectores cargados");
    ASSERT_EQ(w.hosts().size(), 4);
    EXPECT_EQ(shown(ref->_combo_ref),
              QStringList({"#00001 | Sala", "#00002 | NORTE", "#00004 | Sur", "#12345 | Otra"}));
    EXPECT_EQ(ref->_combo_ref->currentIndex(), 0) << "no last reflector: the first";
    EXPECT_EQ(ref->_host_model->item(0)->toolTip(), "Prueba  192.0.2.1:42000");
    const QString rich = ref->_host_model->item(3)->toolTip();
    EXPECT_FALSE(rich.contains("<b>"))
        << "markup from the file is shown, not applied: " << rich.toStdString();
    EXPECT_TRUE(rich.contains("&lt;b&gt;")) << rich.toStdString();
    ASSERT_TRUE(w._current_host());
    EXPECT_EQ(*w._current_host(), (YSFHost{"00001", "Sala", "Prueba", "192.0.2.1", 42000}));

    EXPECT_EQ(shown(ref->_combo_xlx), QStringList({"XLX001", "XLX002"}));
    EXPECT_EQ(ref->_combo_xlx->currentIndex(), 0);
    EXPECT_EQ(ref->_xlx_model->item(0)->toolTip(), "xlx001.example.org");
    EXPECT_EQ(shown(ref->_combo_fcs_server), QStringList({"FCS001 - Demo", "FCS002 - Dos"}));
    EXPECT_EQ(ref->_combo_fcs_server->currentIndex(), -1) << "the placeholder shows";

    // Protocol handling: rows, counts, and FCS always back to its first server.
    ref->_combo_protocol->setCurrentText("XLX");
    EXPECT_EQ(ref->_lbl_host_count->text(), "2 reflectores cargados");
    EXPECT_FALSE(ref->_row_xlx->isHidden());
    ref->_combo_protocol->setCurrentText("FCS");
    EXPECT_EQ(ref->_lbl_host_count->text(), QStringLiteral("Seleccion\u00e1 un servidor FCS"));
    EXPECT_EQ(ref->_combo_fcs_server->currentIndex(), 0);
    ref->_combo_fcs_server->setCurrentIndex(1);
    ref->_combo_protocol->setCurrentText("YSF");
    EXPECT_EQ(ref->_lbl_host_count->text(), "4 reflectores cargados");
    ref->_combo_protocol->setCurrentText("FCS");
    EXPECT_EQ(ref->_combo_fcs_server->currentIndex(), 0) << "every switch to FCS picks the first";
}

TEST(MainWindowHosts, TooltipShowsPercentSignsOfTheFileAsWritten) {
    ReflectorGroup ref;
    ref.set_ysf_hosts({{"1", "Sala %2", "100%1 libre %0", "h%3.example.org", 42000}}, "");
    EXPECT_EQ(ref._combo_ref->itemText(0), "#1 | Sala %2");
    EXPECT_EQ(ref._host_model->item(0)->toolTip(), "100%1 libre %0  h%3.example.org:42000");
}

// The reflector chosen stays chosen when the lists are read again (after a download). The key
// last_reflector_id of older files chooses nothing: the window remembers its choice in
// data/session.json.
TEST(MainWindowHosts, ReloadKeepsTheChosenReflector) {
    Folders f;
    f.copy_fixtures();
    config::Config cfg = station();
    cfg.set("ysf", "last_reflector_id", "00002");
    MainWindow w(cfg, f.ini(), nullptr, f.prog());
    ReflectorGroup* ref = w.reflector_group();
    EXPECT_EQ(ref->_combo_ref->currentIndex(), 0) << "the retired key chooses nothing";

    ref->_combo_ref->setCurrentIndex(2);
    w._reload_hosts();
    ASSERT_TRUE(w._current_host());
    EXPECT_EQ(w._current_host()->id, "00004");

    gui_test::write_file(f.data("YSFHosts.txt"),
                         "7;Nueva;D;192.0.2.70;42000\n00004;Sur;D;192.0.2.4;42000\n");
    w._reload_hosts();
    EXPECT_EQ(w._current_host()->id, "00004") << "found again at another place";

    gui_test::write_file(f.data("YSFHosts.txt"), "7;Nueva;D;192.0.2.70;42000\n");
    w._reload_hosts();
    EXPECT_EQ(w._current_host()->id, "7") << "gone from the list: the first entry";
}

TEST(MainWindowHosts, MissingAndEmptyLists) {
    Folders f;
    MainWindow w(station(), f.ini(), nullptr, f.prog());
    ReflectorGroup* ref = w.reflector_group();
    EXPECT_EQ(ref->_lbl_host_count->text(), "YSFHosts.txt no encontrado");
    EXPECT_EQ(ref->_combo_ref->count(), 0);
    EXPECT_FALSE(w._current_host());
    ref->_combo_protocol->setCurrentText("XLX");
    EXPECT_EQ(ref->_lbl_host_count->text(), "XLXHosts.txt no encontrado");
    EXPECT_EQ(ref->_combo_fcs_server->count(), 0);

    // Files with no usable line.
    gui_test::write_file(f.data("YSFHosts.txt"), "sin;campos\n");
    gui_test::write_file(f.data("XLXHosts.txt"), "solo\n");
    MainWindow w2(station(), f.ini(), nullptr, f.prog());
    ReflectorGroup* ref2 = w2.reflector_group();
    EXPECT_EQ(ref2->_lbl_host_count->text(), "0 reflectores cargados");
    ref2->_combo_protocol->setCurrentText("XLX");
    EXPECT_EQ(ref2->_lbl_host_count->text(), "XLXHosts.txt no encontrado");
    ref2->_combo_protocol->setCurrentText("YSF");
    EXPECT_EQ(ref2->_lbl_host_count->text(), QStringLiteral("Cargando reflectores\u2026"));
}

// A later load that finds no file keeps the list it had.
TEST(MainWindowHosts, ReloadAfterDownloadAndAfterTheFileWentAway) {
    Folders f;
    f.copy_fixtures();
    MainWindow w(station(), f.ini(), nullptr, f.prog());
    ReflectorGroup* ref = w.reflector_group();
    ref->_combo_protocol->setCurrentText("XLX");

    gui_test::write_file(f.data("YSFHosts.txt"), "7;Nueva;D;192.0.2.70;42000\n");
    w._reload_hosts();
    EXPECT_EQ(shown(ref->_combo_ref), QStringList({"#7 | Nueva"}));
    EXPECT_EQ(ref->_lbl_host_count->text(), "2 reflectores cargados")
        << "the count follows the protocol shown (XLX)";

    QFile::remove(f.data("YSFHosts.txt"));
    ref->_combo_protocol->setCurrentText("YSF");
    w._reload_hosts();
    EXPECT_EQ(shown(ref->_combo_ref), QStringList({"#7 | Nueva"}));
    EXPECT_EQ(w.hosts().size(), 1);
}

// The registries' JSON list alone is used; one that is no list leaves the list shown as it was.
TEST(MainWindowHosts, JsonListAndAMalformedOne) {
    Folders f;
    gui_test::write_file(
        f.data("YSFHosts.json"),
        R"({"reflectors":[{"designator":"00031","country":"QZ","name":"Regi\u00f3n",)"
        R"("description":null,"use_xx_prefix":false,"port":42000,"ipv4":null,)"
        R"("ipv6":"2001:db8::31","user_count":"2"}]})");
    MainWindow w(station(), f.ini(), nullptr, f.prog());
    ReflectorGroup* ref = w.reflector_group();
    EXPECT_EQ(shown(ref->_combo_ref), QStringList({QStringLiteral("#00031 | Regi\u00f3n")}));
    EXPECT_EQ(ref->_lbl_host_count->text(), "1 reflectores cargados");
    ASSERT_TRUE(w._current_host());
    EXPECT_EQ(w._current_host()->host, "2001:db8::31");

    gui_test::write_file(f.data("YSFHosts.json"), R"({"reflectors": [{"designator": )");
    w._reload_hosts();
    EXPECT_EQ(shown(ref->_combo_ref), QStringList({QStringLiteral("#00031 | Regi\u00f3n")}));
    EXPECT_EQ(w.hosts().size(), 1);
    EXPECT_EQ(ref->_lbl_host_count->text(), "1 reflectores cargados");
}

TEST(MainWindowHosts, Filters) {
    Folders f;
    gui_test::write_file(f.data("YSFHosts.txt"),
                         "00001;SALA;a;h;1\n00002;Norte;b;h;2\n10000;Sala dos;c;h;3\n"
                         "20000;Otra;sala;h;4\n");
    gui_test::write_file(f.data("XLXHosts.txt"), "XLX001 Sala;h\nXLX002;h\n");
    MainWindow w(station(), f.ini(), nullptr, f.prog());
    ReflectorGroup* ref = w.reflector_group();

    struct Case {
        const char* name;
        const char* filter;
        QStringList want;
    };
    const Case cases[] = {
        {"name, any case", "sala", {"#00001 | SALA", "#10000 | Sala dos"}},
        {"number prefix", "#0000", {"#00001 | SALA", "#00002 | Norte"}},
        {"inside a number",
         "000",
         {"#00001 | SALA", "#00002 | Norte", "#10000 | Sala dos", "#20000 | Otra"}},
        {"no match", "zzz", {}},
        {"regex signs are plain text", "#.", {}},
        {"empty shows all",
         "",
         {"#00001 | SALA", "#00002 | Norte", "#10000 | Sala dos", "#20000 | Otra"}},
    };
    for (const Case& c : cases) {
        ref->_search_edit->setText(c.filter);
        EXPECT_EQ(shown(ref->_combo_ref), c.want) << c.name;
        EXPECT_EQ(ref->_host_model->rowCount(), 4) << c.name << ": the list is not rebuilt";
    }
    ref->_search_edit->setText("norte");
    ASSERT_TRUE(w._current_host());
    EXPECT_EQ(w._current_host()->id, "00002") << "the current entry maps through the filter";

    ref->_search_edit_xlx->setText("sala");
    EXPECT_EQ(shown(ref->_combo_xlx), QStringList({"XLX001 Sala"}));
}

// The window over the simulated radio and a simulated reflector.
class MainWindowReflectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        f.copy_fixtures();
        // The second entry leads to the simulated reflector.
        gui_test::write_file(f.data("YSFHosts.txt"),
                             "00001;Sala;Prueba;192.0.2.1;42000\n00010;Sim;Simulado;127.0.0.1;" +
                                 std::to_string(server.port()) + "\n");
    }
    void make_window(config::Config cfg) {
        w = std::make_unique<MainWindow>(cfg, f.ini(), nullptr, f.prog());
        w->set_radio_link_timing(radio_test::fast_timing());
        w->show();
    }
    void connect_radio() {
        w->radio_group()->radio_button()->click();
        ASSERT_TRUE(gui_test::wait_until([&] { return w->radio_state() == "connected"; }, 20000));
    }
    ReflectorGroup* ref() const { return w->reflector_group(); }

    Folders f;
    radio_sim::RadioSim sim;
    server_sim::ServerSim server;
    // Message boxes and dialogs alike.
    gui_test::ModalAnswerer answerer{false};
    std::unique_ptr<MainWindow> w;
};

TEST_F(MainWindowReflectorTest, RadioNotRunningWarnsBeforeAnyOtherCheck) {
    config::Config cfg = station(sim.device());
    cfg.set("bm", "server", "127.0.0.1");
    cfg.set("bm", "password", "x");
    make_window(cfg);
    for (const char* protocol : {"YSF", "FCS", "XLX", "BM YSF Direct"}) {
        ref()->_combo_protocol->setCurrentText(protocol);
        const std::size_t before = answerer.seen().size();
        w->_start_reflector();
        ASSERT_EQ(answerer.seen().size(), before + 1) << protocol;
        EXPECT_EQ(answerer.seen().back().title, "Radio desconectada") << protocol;
        EXPECT_EQ(answerer.seen().back().text, QStringLiteral("Conect\u00e1 primero la radio."))
            << protocol;
    }
    EXPECT_EQ(w->reflector_runner(), nullptr);
}

TEST_F(MainWindowReflectorTest, MissingDestinationsWarn) {
    // Nothing in the lists: empty host files.
    for (const char* name : {"YSFHosts.txt", "XLXHosts.txt", "fcs_masters.txt"}) {
        gui_test::write_file(f.data(name), "");
    }
    config::Config cfg = station(sim.device());
    cfg.set("bm", "server", "127.0.0.1");
    cfg.set("bm", "password", "x");
    make_window(cfg);
    connect_radio();
    struct Case {
        const char* protocol;
        const char* title;
        const char* text;
    };
    const Case cases[] = {
        {"YSF", "Sin reflector", "Seleccion\u00e1 un reflector."},
        {"FCS", "Sin servidor", "Seleccion\u00e1 un servidor FCS."},
        {"XLX", "Sin reflector", "Seleccion\u00e1 un reflector XLX."},
        {"BM YSF Direct", "Sin TG", "Ingres\u00e1 el TG para conectar."},
    };
    for (const Case& c : cases) {
        ref()->_combo_protocol->setCurrentText(c.protocol);
        ref()->_bm_tg_edit->setText("   ");
        const std::size_t before = answerer.seen().size();
        ref()->_btn_ref_connect->click();
        ASSERT_EQ(answerer.seen().size(), before + 1) << c.protocol;
        EXPECT_EQ(answerer.seen().back().class_name, "QMessageBox") << c.protocol;
        EXPECT_EQ(answerer.seen().back().title, QString::fromUtf8(c.title)) << c.protocol;
        EXPECT_EQ(answerer.seen().back().text, QString::fromUtf8(c.text)) << c.protocol;
        EXPECT_EQ(w->reflector_runner(), nullptr) << c.protocol;
    }
}

// Connect to the simulated YSF reflector through the list, then disconnect with the button.
TEST_F(MainWindowReflectorTest, YsfStartAndStop) {
    make_window(station(sim.device()));
    ref()->_combo_ref->setCurrentIndex(1);
    connect_radio();
    ASSERT_EQ(w->_current_host()->id, "00010");

    ref()->_btn_ref_connect->click();
    ASSERT_TRUE(gui_test::wait_until([&] { return w->reflector_state() == "connected"; }, 10000));
    EXPECT_TRUE(server.wait_for("YSFP", 1, 2000ms));
    EXPECT_FALSE(w->live_config().lookup("ysf", "last_reflector_id")) << "no longer written";
    EXPECT_FALSE(ref()->_btn_ref_connect->isEnabled());
    EXPECT_TRUE(ref()->_btn_ref_disconnect->isEnabled());
    EXPECT_FALSE(ref()->_combo_protocol->isEnabled());
    EXPECT_FALSE(ref()->_combo_ref->isEnabled());

    // A second start while one runs does nothing.
    ReflectorRunner* first = w->reflector_runner();
    w->_start_reflector();
    EXPECT_EQ(w->reflector_runner(), first);

    // The radio's reports reach the monitor through the reflector worker.
    sim.key_up();
    EXPECT_TRUE(gui_test::wait_until(
        [&] { return w->monitor()->card()->rx_dot()->state() == "connected"; }, 5000));
    sim.key_down();
    ASSERT_TRUE(server.wait_for("YSFD", 2, 3000ms)) << "header and terminator bridged";

    ref()->_btn_ref_disconnect->click();
    EXPECT_FALSE(w->reflector_runner()->isRunning()) << "the stop waits for the worker";
    ASSERT_TRUE(gui_test::wait_until([&] { return w->reflector_state() == "disconnected"; }, 5000));
    EXPECT_TRUE(server.wait_for("YSFU", 1, 2000ms));
    EXPECT_TRUE(ref()->_btn_ref_connect->isEnabled());
    EXPECT_TRUE(ref()->_combo_protocol->isEnabled());
    EXPECT_EQ(w->radio_state(), "connected");
    EXPECT_TRUE(answerer.seen().empty());
}

// FCS, XLX and BM take their destinations from their own controls.
TEST_F(MainWindowReflectorTest, DestinationOfEachProtocol) {
    config::Config cfg = station(sim.device());
    cfg.set("bm", "server", " 127.0.0.1 ");
    cfg.set("bm", "password", "x");
    make_window(cfg);
    // Every name leads to the simulated server on the loopback, which does not speak BM: each
    // login keeps waiting until the stop ends it.
    YSFClient::Tuning tuning;
    const UdpEndpoint loopback = server.endpoint();
    tuning.resolve = [loopback](const std::string&, std::uint16_t) { return loopback; };
    w->set_reflector_tuning(tuning);
    connect_radio();
    struct Case {
        const char* protocol;
        const char* host;
        int port;
        const char* room;
    };
    const Case cases[] = {
        {"FCS", "fcs002.example.org", 42000, "07"},
        {"XLX", "192.0.2.20", 42000, ""},
        {"BM YSF Direct", "127.0.0.1", 42001, "7220"},
    };
    for (const Case& c : cases) {
        ref()->_combo_protocol->setCurrentText(c.protocol);
        ref()->_combo_fcs_server->setCurrentIndex(1);
        ref()->_combo_fcs_room->setCurrentText("07");
        ref()->_combo_xlx->setCurrentIndex(1);
        ref()->_bm_tg_edit->setText(" 7220");
        w->_start_reflector();
        ReflectorRunner* runner = w->reflector_runner();
        ASSERT_NE(runner, nullptr) << c.protocol;
        EXPECT_EQ(runner->protocol(), QString::fromUtf8(c.protocol));
        EXPECT_EQ(runner->host(), QString::fromUtf8(c.host)) << c.protocol;
        EXPECT_EQ(runner->port(), c.port) << c.protocol;
        EXPECT_EQ(runner->room(), QString::fromUtf8(c.room)) << c.protocol;
        w->_stop_reflector();
        EXPECT_FALSE(runner->isRunning()) << c.protocol;
        EXPECT_FALSE(w->live_config().lookup("ysf", "last_reflector_id")) << c.protocol;
        ASSERT_TRUE(
            gui_test::wait_until([&] { return w->reflector_state() == "disconnected"; }, 5000));
    }
}

TEST_F(MainWindowReflectorTest, ReflectorErrorShowsTheBox) {
    make_window(station(sim.device()));
    connect_radio();
    // A module the reflector link refuses; the selector itself offers only good ones.
    ref()->_combo_protocol->setCurrentText("XLX");
    ref()->_combo_xlx_module->addItem("K", "K");
    ref()->_combo_xlx_module->setCurrentText("K");
    ref()->_btn_ref_connect->click();
    ASSERT_TRUE(gui_test::wait_until([&] { return !answerer.seen().empty(); }, 10000));
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("Error \u2014 Reflector"));
    EXPECT_TRUE(answerer.seen()[0].text.startsWith("Error al conectar con el reflector:\n\n"))
        << answerer.seen()[0].text.toStdString();
    EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("m\u00f3dulo XLX no v\u00e1lido")))
        << answerer.seen()[0].text.toStdString();
    ASSERT_TRUE(gui_test::wait_until([&] { return w->reflector_state() == "disconnected"; }, 5000));
    EXPECT_TRUE(ref()->_btn_ref_connect->isEnabled());
}

// The radio button, the setup dialog and the close all stop the reflector before the radio.
TEST_F(MainWindowReflectorTest, RadioStopsAfterTheReflector) {
    make_window(station(sim.device()));
    ref()->_combo_ref->setCurrentIndex(1);

    struct Case {
        const char* name;
        std::function<void()> stop;
    };
    const Case cases[] = {
        {"radio button", [&] { w->radio_group()->radio_button()->click(); }},
        {"setup dialog",
         [&] {
             answerer.then(gui_test::ModalAnswerer::press(QMessageBox::Yes));
             // A download that finished reloads the lists; then the dialog is cancelled.
             answerer.then([&](QWidget* dialog) {
                 gui_test::write_file(f.data("XLXHosts.txt"), "XLX009;192.0.2.99\n");
                 emit qobject_cast<SetupDialog*>(dialog)->hosts_updated();
                 gui_test::ModalAnswerer::close_any(dialog);
             });
             w->_open_setup();
             EXPECT_EQ(shown(ref()->_combo_xlx), QStringList({"XLX009"}));
         }},
        {"close",
         [&] {
             answerer.then(gui_test::ModalAnswerer::press(QMessageBox::Yes));
             EXPECT_TRUE(w->close());
             EXPECT_EQ(answerer.seen().back().title, "Conexiones activas");
         }},
    };
    for (const Case& c : cases) {
        connect_radio();
        ref()->_btn_ref_connect->click();
        ASSERT_TRUE(
            gui_test::wait_until([&] { return w->reflector_state() == "connected"; }, 10000))
            << c.name;
        server.clear_received();
        c.stop();
        EXPECT_FALSE(w->reflector_runner()->isRunning()) << c.name;
        EXPECT_FALSE(w->radio_runner()->isRunning()) << c.name;
        EXPECT_TRUE(server.wait_for("YSFU", 1, 2000ms)) << c.name << ": unlinked";
        ASSERT_TRUE(gui_test::wait_until(
            [&] {
                return w->reflector_state() == "disconnected" && w->radio_state() == "disconnected";
            },
            5000))
            << c.name;
        EXPECT_FALSE(ref()->_btn_ref_connect->isEnabled()) << c.name;
        EXPECT_TRUE(ref()->_combo_protocol->isEnabled()) << c.name;
        w->show();
    }
}

}  // namespace
