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

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "gui/gui_test_util.h"
#include "gui/main_window.h"
#include "gui/radio_group.h"
#include "gui/reflector_group.h"
#include "gui/setup_dialog.h"
#include "gui/widgets.h"
#include "gui/window_fixture.h"
#include "net/udp_socket.h"
#include "radio/fast_timing.h"
#include "radio_sim.h"
#include "server_sim.h"
#include "station/station.h"

using namespace std::chrono_literals;

namespace {

using gui_test::Folders;
using gui_test::quick_radio;
using gui_test::station;
using station::RadioState;
using station::ReflectorState;

// Collects the texts of the rows the combo box currently shows, in order. Where the combo sits on
// a filter model, as the Filters test shows for the reflector lists, this gives only the rows
// passing the filter, so expected lists can be compared whole.
QStringList shown(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) {
        out << box->itemText(i);
    }
    return out;
}

// The fixture files are copied into the data folder, so the window reads the YSF, XLX and FCS
// lists while it is being built. The test then checks the label built for each entry, the
// tooltips, the default choices, and how the count label and FCS server choice follow the protocol
// combo.
TEST(MainWindowHosts, ListsLoadedFromTheDataFolder) {
    Folders f;
    f.copy_fixtures();
    MainWindow w(station(), f.ini(), nullptr, f.prog());
    ReflectorGroup* ref = w.reflector_group();

    // The count describes the YSF list because YSF is the protocol shown when the window opens.
    EXPECT_EQ(ref->_lbl_host_count->text(), "4 reflectores cargados");
    ASSERT_EQ(w.hosts().size(), 4);
    EXPECT_EQ(shown(ref->_combo_ref),
              QStringList({"#00001 | Sala", "#00002 | NORTE", "#00004 | Sur", "#12345 | Otra"}));
    EXPECT_EQ(ref->_combo_ref->currentIndex(), 0) << "no last reflector: the first";
    EXPECT_EQ(ref->_host_model->item(0)->toolTip(), "Prueba  192.0.2.1:42000");
    // The fourth fixture entry carries HTML tags in its text. The tooltip must hold them escaped,
    // as &lt;b&gt;, so Qt shows the tags as text and does not render bold.
    const QString rich = ref->_host_model->item(3)->toolTip();
    EXPECT_FALSE(rich.contains("<b>"))
        << "markup from the file is shown, not applied: " << rich.toStdString();
    EXPECT_TRUE(rich.contains("&lt;b&gt;")) << rich.toStdString();
    // _current_host maps the combo's current row back to the full entry, so all five fields of the
    // first file line are compared.
    ASSERT_TRUE(w._current_host());
    EXPECT_EQ(*w._current_host(), (YSFHost{"00001", "Sala", "Prueba", "192.0.2.1", 42000}));

    EXPECT_EQ(shown(ref->_combo_xlx), QStringList({"XLX001", "XLX002"}));
    EXPECT_EQ(ref->_combo_xlx->currentIndex(), 0);
    EXPECT_EQ(ref->_xlx_model->item(0)->toolTip(), "xlx001.example.org");
    EXPECT_EQ(shown(ref->_combo_fcs_server), QStringList({"FCS001 - Demo", "FCS002 - Dos"}));
    // Index -1 means no FCS server is chosen while YSF is shown, so the combo displays its
    // placeholder text.
    EXPECT_EQ(ref->_combo_fcs_server->currentIndex(), -1) << "the placeholder shows";

    // Protocol handling: rows, counts, and FCS always back to its first server.
    ref->_combo_protocol->setCurrentText("XLX");
    // Under XLX the count switches to the two XLX entries, and the XLX row becomes visible.
    EXPECT_EQ(ref->_lbl_host_count->text(), "2 reflectores cargados");
    EXPECT_FALSE(ref->_row_xlx->isHidden());
    ref->_combo_protocol->setCurrentText("FCS");
    // Under FCS the label asks for a server instead of showing a count, and the server combo is
    // moved to its first entry.
    EXPECT_EQ(ref->_lbl_host_count->text(), QStringLiteral("Seleccion\u00e1 un servidor FCS"));
    EXPECT_EQ(ref->_combo_fcs_server->currentIndex(), 0);
    // Choosing the second server and then leaving FCS shows that the choice is not kept: the next
    // switch back to FCS resets it to index 0.
    ref->_combo_fcs_server->setCurrentIndex(1);
    ref->_combo_protocol->setCurrentText("YSF");
    EXPECT_EQ(ref->_lbl_host_count->text(), "4 reflectores cargados");
    ref->_combo_protocol->setCurrentText("FCS");
    EXPECT_EQ(ref->_combo_fcs_server->currentIndex(), 0) << "every switch to FCS picks the first";
}

// Percent signs in the name, description and host must reach the combo text and tooltip unchanged.
// If the text were built with QString::arg around file content, markers such as "%1" or "%2" in
// the data would be replaced.
TEST(MainWindowHosts, TooltipShowsPercentSignsOfTheFileAsWritten) {
    ReflectorGroup ref;
    ref.set_ysf_hosts({{"1", "Sala %2", "100%1 libre %0", "h%3.example.org", 42000}}, "");
    EXPECT_EQ(ref._combo_ref->itemText(0), "#1 | Sala %2");
    EXPECT_EQ(ref._host_model->item(0)->toolTip(), "100%1 libre %0  h%3.example.org:42000");
}

// The reflector chosen stays chosen when the lists are read again (after a download). The key
// last_reflector_id of older files chooses nothing: the window remembers its choice in its
// session file.
TEST(MainWindowHosts, ReloadKeepsTheChosenReflector) {
    Folders f;
    f.copy_fixtures();
    config::Config cfg = station();
    // The retired key names the second fixture entry, so a choice made from it would show. The
    // next check expects index 0 instead.
    cfg.set("ysf", "last_reflector_id", "00002");
    MainWindow w(cfg, f.ini(), nullptr, f.prog());
    ReflectorGroup* ref = w.reflector_group();
    EXPECT_EQ(ref->_combo_ref->currentIndex(), 0) << "the retired key chooses nothing";

    // Index 2 is "#00004 | Sur" in the fixture list.
    ref->_combo_ref->setCurrentIndex(2);
    // _reload_hosts reads the data folder again and rebuilds the lists. The chosen entry must
    // still be current afterwards.
    w._reload_hosts();
    ASSERT_TRUE(w._current_host());
    EXPECT_EQ(w._current_host()->id, "00004");

    // The new file moves 00004 from third to second place, so the choice has to be found again by
    // id, not by row.
    gui_test::write_file(f.data("YSFHosts.txt"),
                         "7;Nueva;D;192.0.2.70;42000\n00004;Sur;D;192.0.2.4;42000\n");
    w._reload_hosts();
    EXPECT_EQ(w._current_host()->id, "00004") << "found again at another place";

    // With 00004 gone from the file, the choice falls back to row 0, here id 7.
    gui_test::write_file(f.data("YSFHosts.txt"), "7;Nueva;D;192.0.2.70;42000\n");
    w._reload_hosts();
    EXPECT_EQ(w._current_host()->id, "7") << "gone from the list: the first entry";
}

TEST(MainWindowHosts, MissingAndEmptyLists) {
    Folders f;
    // Without copy_fixtures the data folder holds no host files, so the label names the missing
    // file and no entry is current.
    MainWindow w(station(), f.ini(), nullptr, f.prog());
    ReflectorGroup* ref = w.reflector_group();
    EXPECT_EQ(ref->_lbl_host_count->text(), "YSFHosts.txt no encontrado");
    EXPECT_EQ(ref->_combo_ref->count(), 0);
    EXPECT_FALSE(w._current_host());
    ref->_combo_protocol->setCurrentText("XLX");
    EXPECT_EQ(ref->_lbl_host_count->text(), "XLXHosts.txt no encontrado");
    // The FCS server combo is empty as well, since its list file is absent too.
    EXPECT_EQ(ref->_combo_fcs_server->count(), 0);

    // Files with no usable line.
    gui_test::write_file(f.data("YSFHosts.txt"), "sin;campos\n");
    gui_test::write_file(f.data("XLXHosts.txt"), "solo\n");
    MainWindow w2(station(), f.ini(), nullptr, f.prog());
    ReflectorGroup* ref2 = w2.reflector_group();
    // A YSF file with no usable line gives a count of 0. An XLX file with no usable line is
    // reported the same way as a missing file.
    EXPECT_EQ(ref2->_lbl_host_count->text(), "0 reflectores cargados");
    ref2->_combo_protocol->setCurrentText("XLX");
    EXPECT_EQ(ref2->_lbl_host_count->text(), "XLXHosts.txt no encontrado");
    ref2->_combo_protocol->setCurrentText("YSF");
    // Coming back to YSF with zero entries shows the loading text, not the "0 reflectores
    // cargados" shown at start.
    EXPECT_EQ(ref2->_lbl_host_count->text(), QStringLiteral("Cargando reflectores\u2026"));
}

// A later load that finds no file keeps the list it had.
TEST(MainWindowHosts, ReloadAfterDownloadAndAfterTheFileWentAway) {
    Folders f;
    f.copy_fixtures();
    MainWindow w(station(), f.ini(), nullptr, f.prog());
    ReflectorGroup* ref = w.reflector_group();
    // XLX is shown first so the check below proves that a YSF reload refreshes the YSF combo while
    // the label keeps the count of the protocol in view.
    ref->_combo_protocol->setCurrentText("XLX");

    gui_test::write_file(f.data("YSFHosts.txt"), "7;Nueva;D;192.0.2.70;42000\n");
    w._reload_hosts();
    EXPECT_EQ(shown(ref->_combo_ref), QStringList({"#7 | Nueva"}));
    EXPECT_EQ(ref->_lbl_host_count->text(), "2 reflectores cargados")
        << "the count follows the protocol shown (XLX)";

    // Once the file is removed, the reload must keep the one-entry list loaded before, both in the
    // combo and in hosts().
    QFile::remove(f.data("YSFHosts.txt"));
    ref->_combo_protocol->setCurrentText("YSF");
    w._reload_hosts();
    EXPECT_EQ(shown(ref->_combo_ref), QStringList({"#7 | Nueva"}));
    EXPECT_EQ(w.hosts().size(), 1);
}

// The registries' JSON list alone is used; one that is no list leaves the list shown as it was.
TEST(MainWindowHosts, JsonListAndAMalformedOne) {
    Folders f;
    // Only a JSON list is written, and the window reads it in place of the text list. The entry's
    // ipv4 is null, so the host is expected from its ipv6 field.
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

    // The JSON is cut off mid-object. The reload must leave the previous entry, the host count and
    // the label as they were.
    gui_test::write_file(f.data("YSFHosts.json"), R"({"reflectors": [{"designator": )");
    w._reload_hosts();
    EXPECT_EQ(shown(ref->_combo_ref), QStringList({QStringLiteral("#00031 | Regi\u00f3n")}));
    EXPECT_EQ(w.hosts().size(), 1);
    EXPECT_EQ(ref->_lbl_host_count->text(), "1 reflectores cargados");
}

TEST(MainWindowHosts, Filters) {
    Folders f;
    // The four entries are built so each filter case separates name, description and id matches.
    // "sala" is in the names of 00001 and 10000, but only in the description of 20000, which the
    // filter must not match.
    gui_test::write_file(f.data("YSFHosts.txt"),
                         "00001;SALA;a;h;1\n00002;Norte;b;h;2\n10000;Sala dos;c;h;3\n"
                         "20000;Otra;sala;h;4\n");
    // The first XLX name contains a space, so the XLX filter can match a word inside a name.
    gui_test::write_file(f.data("XLXHosts.txt"), "XLX001 Sala;h\nXLX002;h\n");
    MainWindow w(station(), f.ini(), nullptr, f.prog());
    ReflectorGroup* ref = w.reflector_group();

    struct Case {
        const char* name;
        const char* filter;
        QStringList want;
    };
    // The filter is a case-insensitive substring of the shown label. "#0000" matches only ids
    // beginning with 0000 because the label starts with '#'. "#." matching nothing shows the text
    // is not read as a regular expression.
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
        // The source model always keeps its four rows; only the filtered view shrinks.
        EXPECT_EQ(ref->_host_model->rowCount(), 4) << c.name << ": the list is not rebuilt";
    }
    // After the filter leaves one row, _current_host must map the view's row 0 to source row 1 (id
    // 00002), not return source row 0.
    ref->_search_edit->setText("norte");
    ASSERT_TRUE(w._current_host());
    EXPECT_EQ(w._current_host()->id, "00002") << "the current entry maps through the filter";

    // XLX has its own search field, and it filters only the XLX combo.
    ref->_search_edit_xlx->setText("sala");
    EXPECT_EQ(shown(ref->_combo_xlx), QStringList({"XLX001 Sala"}));
}

// The window over the simulated radio and a simulated reflector.
class MainWindowReflectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts from the fixtures and then replaces the YSF list with two entries. The
        // second entry points at the local ServerSim's port, so choosing row 1 or id 00010 links
        // to the simulated reflector.
        f.copy_fixtures();
        // The second entry leads to the simulated reflector.
        gui_test::write_file(f.data("YSFHosts.txt"),
                             "00001;Sala;Prueba;192.0.2.1;42000\n00010;Sim;Simulado;127.0.0.1;" +
                                 std::to_string(server.port()) + "\n");
    }
    void make_window(config::Config cfg, const YSFClient::Tuning& tuning = {}) {
        // The window gets fast radio timing plus the client tuning, which tests use to redirect or
        // block name lookups. It is shown so that clicks and modal boxes behave as they do in use.
        w = std::make_unique<MainWindow>(cfg, f.ini(), nullptr, f.prog(),
                                         LinkTiming{radio_test::fast_timing(), tuning});
        w->show();
    }
    void connect_radio() {
        // The radio must be linked before a reflector start passes its first check. The wait
        // allows up to 20 s.
        w->radio_group()->radio_button()->click();
        ASSERT_TRUE(
            gui_test::wait_until([&] { return w->radio_state() == RadioState::linked; }, 20000));
    }
    bool reflector_is(ReflectorState state, int ms = 10000) {
        // Polls the window's reflector state until it equals state or ms milliseconds pass.
        return gui_test::wait_until([&] { return w->reflector_state() == state; }, ms);
    }
    ReflectorGroup* ref() const { return w->reflector_group(); }

    Folders f;
    radio_sim::RadioSim sim;
    server_sim::ServerSim server;
    // Message boxes and dialogs alike.
    gui_test::ModalAnswerer answerer{false};
    // Declared last, so it is destroyed first, while the simulated radio, the server and the modal
    // answerer still exist.
    std::unique_ptr<MainWindow> w;
};

TEST_F(MainWindowReflectorTest, RadioNotRunningWarnsBeforeAnyOtherCheck) {
    config::Config cfg = station(sim.device());
    // BM server and password are set so that BM YSF Direct is not refused for missing settings.
    // That way the radio warning alone is tested for every protocol.
    cfg.set("bm", "server", "127.0.0.1");
    cfg.set("bm", "password", "x");
    make_window(cfg);
    for (const char* protocol : {"YSF", "FCS", "XLX", "BM YSF Direct"}) {
        ref()->_combo_protocol->setCurrentText(protocol);
        // Counting boxes before and after each start proves that each attempt shows exactly one
        // box.
        const std::size_t before = answerer.seen().size();
        w->_start_reflector();
        ASSERT_EQ(answerer.seen().size(), before + 1) << protocol;
        EXPECT_EQ(answerer.seen().back().title, "Radio desconectada") << protocol;
        EXPECT_EQ(answerer.seen().back().text, QStringLiteral("Conect\u00e1 primero la radio."))
            << protocol;
    }
    // The 100 ms wait gives any queued request time to reach the station before checking that it
    // still has no target.
    QTest::qWait(100);
    EXPECT_FALSE(w->station().snapshot().target) << "nothing asked of the station";
}

TEST_F(MainWindowReflectorTest, MissingDestinationsWarn) {
    // Nothing in the lists: empty host files.
    for (const char* name : {"YSFHosts.txt", "XLXHosts.txt", "fcs_masters.txt"}) {
        // Empty host files leave every destination combo empty. The radio is linked, so the
        // missing destination is the first check that fails.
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
        // A TG of only spaces counts as missing, so BM YSF Direct warns just as the empty lists
        // do.
        ref()->_bm_tg_edit->setText("   ");
        const std::size_t before = answerer.seen().size();
        ref()->_btn_ref_connect->click();
        ASSERT_EQ(answerer.seen().size(), before + 1) << c.protocol;
        EXPECT_EQ(answerer.seen().back().class_name, "QMessageBox") << c.protocol;
        EXPECT_EQ(answerer.seen().back().title, QString::fromUtf8(c.title)) << c.protocol;
        EXPECT_EQ(answerer.seen().back().text, QString::fromUtf8(c.text)) << c.protocol;
    }
    QTest::qWait(100);
    // After all four refusals no link was started, and the simulated reflector received no
    // datagram.
    EXPECT_EQ(w->reflector_state(), ReflectorState::none);
    EXPECT_TRUE(server.received().empty());
}

// Connect to the simulated YSF reflector through the list, then disconnect with the button.
TEST_F(MainWindowReflectorTest, YsfStartAndStop) {
    make_window(station(sim.device()));
    // restore takes saved session fields and selects entry 00010 by id before the radio connects.
    ref()->restore({{QStringLiteral("protocol"), QStringLiteral("YSF")},
                    {QStringLiteral("ysf_id"), QStringLiteral("00010")}});
    connect_radio();
    ASSERT_EQ(w->_current_host()->id, "00010");

    ref()->_btn_ref_connect->click();
    ASSERT_TRUE(reflector_is(ReflectorState::linked));
    EXPECT_TRUE(server.wait_for("YSFP", 1, 2000ms));
    // Linking to a YSF reflector stores its id in the window's session file.
    EXPECT_EQ(gui_test::remembered_ysf_id(w->session_path()), "00010");
    const station::Station::Snapshot now = w->station().snapshot();
    ASSERT_TRUE(now.target);
    EXPECT_EQ(now.target->name, "Sim") << "the host list's name";
    EXPECT_EQ(now.target->ysf_id, "00010");
    // While linked, the connect button stays enabled with the "change" text, so another reflector
    // can be chosen without unlinking first.
    EXPECT_TRUE(ref()->_btn_ref_connect->isEnabled());
    EXPECT_EQ(ref()->_btn_ref_connect->text(), "Cambiar reflector");
    EXPECT_TRUE(ref()->_btn_ref_disconnect->isEnabled());
    EXPECT_TRUE(ref()->_combo_protocol->isEnabled());
    EXPECT_TRUE(ref()->_combo_ref->isEnabled());

    // A second start to the reflector already linked does nothing.
    w->_start_reflector();
    QTest::qWait(200);
    EXPECT_EQ(server.received("YSFU").size(), 0u);

    // The radio's reports reach the monitor while linked.
    sim.key_up();
    EXPECT_TRUE(gui_test::wait_until(
        [&] { return w->monitor()->card()->rx_dot()->state() == "connected"; }, 5000));
    sim.key_down();
    // After key-down, at least two YSFD datagrams must reach the server.
    ASSERT_TRUE(server.wait_for("YSFD", 2, 3000ms)) << "header and terminator bridged";

    ref()->_btn_ref_disconnect->click();
    // Unlinking the reflector leaves the radio linked, and no box is shown.
    ASSERT_TRUE(reflector_is(ReflectorState::none, 5000));
    EXPECT_TRUE(server.wait_for("YSFU", 1, 2000ms));
    EXPECT_TRUE(ref()->_btn_ref_connect->isEnabled());
    EXPECT_TRUE(ref()->_combo_protocol->isEnabled());
    EXPECT_EQ(w->radio_state(), RadioState::linked);
    EXPECT_TRUE(answerer.seen().empty());
}

// Each protocol's choice links the server of its kind with its own login; only YSF records the
// last reflector. The names of the lists lead to the simulated servers on the loopback.
TEST_F(MainWindowReflectorTest, EveryProtocolLinksItsChoice) {
    // Each case starts a fresh ServerSim of the protocol's kind. tuning.resolve returns its
    // endpoint for any name, so list hosts such as fcs002.example.org lead to the loopback while
    // the target keeps the listed host.
    struct Case {
        const char* protocol;
        server_sim::Kind kind;
        std::vector<std::string> want_sent;  // datagram prefixes the server must have had
        const char* name;                    // in the state line
    };
    const Case cases[] = {
        {"FCS", server_sim::Kind::fcs, {"YSFP", "YSFO", "YSFI"}, "FCS002 - Dos"},
        {"XLX", server_sim::Kind::xlx, {"YSFP", "YSFI"}, "XLX002"},
        {"BM YSF Direct", server_sim::Kind::bm, {"YSFL", "YSFK", "YSFO"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        server_sim::Options options;
        options.kind = c.kind;
        options.bm_password = "x";
        server_sim::ServerSim sim_server(options);
        config::Config cfg = station(sim.device());
        cfg.set("bm", "server", " 127.0.0.1 ");
        cfg.set("bm", "password", "x");
        YSFClient::Tuning tuning;
        const UdpEndpoint loopback = sim_server.endpoint();
        tuning.resolve = [loopback](const std::string&, std::uint16_t) { return loopback; };
        make_window(cfg, tuning);
        connect_radio();
        ref()->_combo_protocol->setCurrentText(c.protocol);
        // Every choice is set whatever the protocol, so each case proves the link uses only the
        // choice of its own kind.
        ref()->_combo_fcs_server->setCurrentIndex(1);
        ref()->_combo_fcs_room->setCurrentText("07");
        ref()->_combo_xlx->setCurrentIndex(1);
        // The leading space in the TG must be trimmed, since the server expects the client in
        // group "7220".
        ref()->_bm_tg_edit->setText(" 7220");
        ref()->_btn_ref_connect->click();
        ASSERT_TRUE(reflector_is(ReflectorState::linked));
        for (const std::string& prefix : c.want_sent) {
            EXPECT_TRUE(sim_server.wait_for(prefix, 1, 2000ms)) << prefix;
        }
        const station::Station::Snapshot now = w->station().snapshot();
        ASSERT_TRUE(now.target);
        if (c.kind == server_sim::Kind::fcs) {
            // The three characters at offset 14 of the first YSFO datagram must be the chosen room
            // "07" followed by ';'.
            EXPECT_EQ(sim_server.received("YSFO").at(0).text().substr(14, 3), "07;");
            EXPECT_EQ(now.target->link.host, "fcs002.example.org");
            EXPECT_EQ(now.target->link.port, 42000);
        }
        if (c.kind == server_sim::Kind::bm) {
            EXPECT_EQ(sim_server.group_of(sim_server.clients().front()), "7220");
            EXPECT_EQ(now.target->link.host, "127.0.0.1");
            EXPECT_EQ(now.target->link.port, 42001);
        }
        // BM has no list entry, so the expected name falls back to host:port.
        const std::string name = c.name ? c.name : "127.0.0.1:42001";
        EXPECT_EQ(now.target->name, name) << "the list's name, else host:port";
        EXPECT_EQ(ref()->_lbl_ref_state->text(),
                  QStringLiteral("Enlazado a %1").arg(QString::fromStdString(name)));
        // Links that are not YSF leave the remembered YSF id in the session file empty.
        EXPECT_EQ(gui_test::remembered_ysf_id(w->session_path()), "") << "not a YSF reflector";
        w->_stop_reflector();
        ASSERT_TRUE(reflector_is(ReflectorState::none, 5000));
        EXPECT_TRUE(sim_server.wait_for("YSFU", 1, 2000ms));
        // The window is destroyed before sim_server leaves scope at the end of the iteration, so
        // no client outlives its server. The next case builds a new window.
        w.reset();
    }
}

// A link that cannot be set up (a master whose answer cannot be decoded) shows the error box;
// the choosing state comes back and the radio stays up.
TEST_F(MainWindowReflectorTest, ReflectorErrorShowsTheBox) {
    server_sim::Options options;
    options.kind = server_sim::Kind::bm;
    // The master's acknowledgment is set so the login cannot be completed. The box text checked
    // below must mention UTF-8.
    options.bm_ack_text = std::string("\xff\xfe\x41\x42\x43\x44\x45\x46\x47\x48", 10);
    server_sim::ServerSim master(options);
    config::Config cfg = station(sim.device());
    cfg.set("bm", "server", "127.0.0.1");
    cfg.set("bm", "password", "x");
    YSFClient::Tuning tuning;
    const UdpEndpoint loopback = master.endpoint();
    tuning.resolve = [loopback](const std::string&, std::uint16_t) { return loopback; };
    make_window(cfg, tuning);
    connect_radio();
    ref()->_combo_protocol->setCurrentText("BM YSF Direct");
    ref()->_bm_tg_edit->setText("7220");
    ref()->_btn_ref_connect->click();
    // The failure reaches the user as a box. Afterwards the state returns to none and the radio
    // stays linked.
    ASSERT_TRUE(gui_test::wait_until([&] { return !answerer.seen().empty(); }, 10000));
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("Error \u2014 Reflector"));
    EXPECT_TRUE(answerer.seen()[0].text.startsWith("Error al conectar con el reflector:\n\n"))
        << answerer.seen()[0].text.toStdString();
    EXPECT_TRUE(answerer.seen()[0].text.contains("UTF-8"));
    ASSERT_TRUE(reflector_is(ReflectorState::none, 5000));
    EXPECT_TRUE(ref()->_btn_ref_connect->isEnabled());
    EXPECT_EQ(w->radio_state(), RadioState::linked);
}

// The radio button, the setup dialog and the close all unlink the reflector before the radio
// is closed.
TEST_F(MainWindowReflectorTest, RadioStopsAfterTheReflector) {
    make_window(station(sim.device()));
    // restore selects the simulated reflector once. Each case below links the radio and that
    // reflector again before stopping.
    ref()->restore({{QStringLiteral("protocol"), QStringLiteral("YSF")},
                    {QStringLiteral("ysf_id"), QStringLiteral("00010")}});

    struct Case {
        const char* name;
        std::function<void()> stop;
    };
    const Case cases[] = {
        {"radio button", [&] { w->radio_group()->radio_button()->click(); }},
        {"setup dialog",
         [&] {
             // The first modal, a confirmation, is answered Yes. The second, the setup dialog, is
             // handled by the lambda that follows.
             answerer.then(gui_test::ModalAnswerer::press(QMessageBox::Yes));
             // A download that finished reloads the lists; then the dialog is cancelled.
             answerer.then([&](QWidget* dialog) {
                 gui_test::write_file(f.data("XLXHosts.txt"), "XLX009;192.0.2.99\n");
                 // Emitting hosts_updated from the open dialog makes the window reload. The XLX
                 // combo must show the rewritten file's only entry once the dialog is closed.
                 emit qobject_cast<SetupDialog*>(dialog)->hosts_updated();
                 gui_test::ModalAnswerer::close_any(dialog);
             });
             w->_open_setup();
             EXPECT_EQ(shown(ref()->_combo_xlx), QStringList({"XLX009"}));
         }},
        {"close",
         [&] {
             answerer.then(gui_test::ModalAnswerer::press(QMessageBox::Yes));
             // Closing with live links asks for confirmation. Answering Yes lets the close go
             // through, so close() returns true.
             EXPECT_TRUE(w->close());
             EXPECT_EQ(answerer.seen().back().title, "Conexiones activas");
         }},
    };
    for (const Case& c : cases) {
        connect_radio();
        ref()->_btn_ref_connect->click();
        ASSERT_TRUE(reflector_is(ReflectorState::linked)) << c.name;
        // Clearing both recorders makes the timestamps compared below belong to this case only.
        server.clear_received();
        sim.clear_received();
        c.stop();
        EXPECT_TRUE(server.wait_for("YSFU", 1, 2000ms)) << c.name << ": unlinked";
        ASSERT_TRUE(gui_test::wait_until(
            [&] {
                return w->reflector_state() == ReflectorState::none &&
                       w->radio_state() == RadioState::off;
            },
            5000))
            << c.name;
        ASSERT_TRUE(sim.wait_for("P010010", 1, 2000ms)) << c.name << ": radio closed";
        // The first YSFU at the server must be earlier than every radio frame beginning with
        // P010010.
        const auto unlinked_at = server.received("YSFU").front().at;
        for (const radio_sim::SimFrame& frame : sim.received()) {
            // rfind with position 0 checks only whether the frame text starts with the prefix.
            if (frame.text.rfind("P010010", 0) == 0) {
                EXPECT_LT(unlinked_at, frame.time) << c.name << ": the reflector first";
            }
        }
        // With the radio off, the connect button is disabled while the protocol combo stays
        // usable.
        EXPECT_FALSE(ref()->_btn_ref_connect->isEnabled()) << c.name;
        EXPECT_TRUE(ref()->_combo_protocol->isEnabled()) << c.name;
        // Shows the window again after a case has closed it, so the next iteration works on a
        // visible window.
        w->show();
    }
}

// "Desconectar" while the login waits on a name server that never answers: the login is given
// up at once and the radio stays up; closing the window during such a login does not wait for
// the name server either.
TEST_F(MainWindowReflectorTest, HangingNameLookupIsCutShort) {
    // The only entry's host is a .invalid name. Its lookup goes through the resolve stub below.
    gui_test::write_file(f.data("YSFHosts.txt"), "00001;Colgado;Prueba;cuelga.invalid;42000\n");
    // The stub counts its calls, then blocks until the promise is set. This keeps each login in
    // the name lookup for as long as the test wants. The future and counter are captured by value,
    // so the stub holds its own references to them while it blocks.
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = gate->get_future().share();
    auto asked = std::make_shared<std::atomic<int>>(0);
    YSFClient::Tuning tuning;
    tuning.resolve = [released, asked](const std::string&, std::uint16_t) -> UdpEndpoint {
        asked->fetch_add(1);
        released.wait();
        throw ResolveError("liberado por la prueba");
    };
    // A 60 s lookup limit lies far beyond the test's waits, so only the cancel can end the lookup
    // in time.
    tuning.resolve_limit = std::chrono::milliseconds(60000);
    make_window(station(sim.device()), tuning);
    connect_radio();

    ref()->_btn_ref_connect->click();
    ASSERT_TRUE(gui_test::wait_until([&] { return asked->load() == 1; }, 10000));
    ASSERT_TRUE(reflector_is(ReflectorState::connecting, 5000));
    // Disconnecting while the lookup is blocked must bring the state back to none within 5 s.
    ref()->_btn_ref_disconnect->click();
    ASSERT_TRUE(reflector_is(ReflectorState::none, 5000)) << "given up, not waited out";
    EXPECT_EQ(w->radio_state(), RadioState::linked);

    ref()->_btn_ref_connect->click();
    // The second login blocks on the same gate, which raises the call count to 2.
    ASSERT_TRUE(gui_test::wait_until([&] { return asked->load() == 2; }, 10000));
    answerer.then(gui_test::ModalAnswerer::press(QMessageBox::Yes));
    EXPECT_TRUE(w->close());
    w.reset();  // before the name server answers: it never does while the window lives
    // Setting the promise last releases both blocked stub calls, and each then throws
    // ResolveError.
    gate->set_value();
}

// A server that never answers: the login waits, "Desconectar" gives it up at once.
TEST_F(MainWindowReflectorTest, CancelDuringASilentLogin) {
    // The server records datagrams but never replies, so the login stays in the connecting state.
    server.set_silent(true);
    make_window(station(sim.device()));
    connect_radio();
    // Row 1 is the entry that leads to the simulated reflector.
    ref()->_combo_ref->setCurrentIndex(1);
    ref()->_btn_ref_connect->click();
    ASSERT_TRUE(server.wait_for("YSFP", 1, 5000ms)) << "the login is waiting for an answer";
    ASSERT_TRUE(reflector_is(ReflectorState::connecting, 5000));
    EXPECT_EQ(ref()->_lbl_ref_state->text(), QStringLiteral("Conectando\u2026"));
    ASSERT_TRUE(ref()->_btn_ref_disconnect->isEnabled()) << "Desconectar while connecting";
    EXPECT_EQ(ref()->_btn_ref_connect->text(), "Cambiar reflector");
    ref()->_btn_ref_disconnect->click();
    ASSERT_TRUE(reflector_is(ReflectorState::none, 5000));
    // After the cancel, the state label returns to the unlinked text.
    EXPECT_EQ(ref()->_lbl_ref_state->text(), "Sin enlace");
    EXPECT_TRUE(ref()->_btn_ref_connect->isEnabled());
    EXPECT_TRUE(answerer.seen().empty()) << "no error box";
}

// "Conectar al iniciar": the next start connects the radio and then the reflector chosen last,
// with no click. The choice, the option and the window's place survive the restart.
TEST_F(MainWindowReflectorTest, AutoConnectAfterARestart) {
    {
        // In the first session the window is moved, auto-connect is checked and the reflector is
        // linked. All of it is kept when the window closes after the Yes answer.
        make_window(station(sim.device()));
        w->move(37, 41);
        w->action_auto_connect()->setChecked(true);
        connect_radio();
        ref()->_combo_ref->setCurrentIndex(1);
        ref()->_btn_ref_connect->click();
        ASSERT_TRUE(reflector_is(ReflectorState::linked));
        answerer.then(gui_test::ModalAnswerer::press(QMessageBox::Yes));
        // The Yes answer lets the close go through with the radio and reflector still linked.
        w->close();
        w.reset();
    }
    // Clearing the server's record makes the YSFP checked below come from the second window's own
    // login.
    server.clear_received();
    // The second window is given no clicks at all. Any link must come from the saved auto-connect
    // choice.
    make_window(station(sim.device()));
    EXPECT_TRUE(w->action_auto_connect()->isChecked());
    EXPECT_EQ(w->pos(), QPoint(37, 41)) << "where the window was";
    EXPECT_EQ(ref()->_combo_ref->currentText(), "#00010 | Sim") << "the reflector chosen last";
    // The 30 s limit allows the radio to link first and then the reflector.
    ASSERT_TRUE(reflector_is(ReflectorState::linked, 30000)) << "radio, then reflector";
    EXPECT_EQ(w->radio_state(), RadioState::linked);
    EXPECT_TRUE(server.wait_for("YSFP", 1, 5000ms));
    EXPECT_EQ(ref()->_lbl_ref_state->text(), "Enlazado a Sim");
    // The confirmation is answered Yes so the window can close with its links still active.
    answerer.then(gui_test::ModalAnswerer::press(QMessageBox::Yes));
    w->close();
}

}  // namespace
