// The last-heard list: the model on its own, its file, and the window's list fed by real overs
// through the radio simulator and the server simulator.

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "coding/ysffich.h"
#include "common/constants.h"
#include "gui/gui_test_util.h"
#include "gui/last_heard.h"
#include "gui/main_window.h"
#include "gui/radio_group.h"
#include "gui/reflector_group.h"
#include "gui/window_fixture.h"
#include "net/utils_ysf.h"
#include "radio_sim.h"
#include "server_sim.h"
#include "station/station_events.h"
#include "voice/ysfd_builder.h"

using namespace std::chrono_literals;

namespace {

using gui_test::Folders;
using gui_test::network_voice;
using gui_test::quick_radio;
using gui_test::station;
using gui_test::to_vector;

// Builds a finished row at a UTC time given in seconds since the epoch. The duration is fixed at
// 7400 ms, which the model shows as "0:07": the partial second is dropped.
HeardRow heard(const QString& callsign, qint64 seconds_since_epoch,
               OverDirection direction = OverDirection::net_to_radio,
               OverEnd how = OverEnd::end_mark) {
    HeardRow row;
    row.time = QDateTime::fromSecsSinceEpoch(seconds_since_epoch, Qt::UTC);
    row.callsign = callsign;
    row.direction = direction;
    row.duration_ms = 7400;
    row.how = how;
    return row;
}

// The display text of each column of one row; column 0 is the time.
QStringList shown_row(const LastHeardModel& model, int row) {
    QStringList out;
    for (int column = 0; column < model.columnCount(); ++column) {
        out << model.data(model.index(row, column)).toString();
    }
    return out;
}

TEST(LastHeardModel, NewestFirstAndCapped) {
    LastHeardModel model;
    // Times rise with i, so row 0 must hold the last one added. The expected "QZ7A54" is index
    // MAX_ROWS+4, and the oldest row kept, "QZ7A5", shows that indices 0 to 4 were dropped.
    for (int i = 0; i < LastHeardModel::MAX_ROWS + 5; ++i) {
        model.add(heard(QStringLiteral("QZ7A%1").arg(i), 1700000000 + i));
    }
    ASSERT_EQ(model.rowCount(), LastHeardModel::MAX_ROWS);
    EXPECT_EQ(model.row_at(0).callsign, "QZ7A54") << "the newest on top";
    EXPECT_EQ(model.row_at(LastHeardModel::MAX_ROWS - 1).callsign, "QZ7A5")
        << "the five oldest went";
}

TEST(LastHeardModel, ColumnsShowTheOver) {
    LastHeardModel model;
    QStringList headers;
    for (int column = 0; column < model.columnCount(); ++column) {
        headers << model.headerData(column, Qt::Horizontal).toString();
    }
    EXPECT_EQ(headers, QStringList({"Hora", "Indicativo", "Nombre", "Sentido",
                                    QStringLiteral("Duraci\u00f3n"), "Fin"}));
    struct Case {
        const char* name;
        HeardRow row;
        QStringList want_tail;  // callsign to the end
    };
    // 3725000 ms is 1 h 2 min 5 s, shown as "1:02:05". Shorter overs are shown as m:ss.
    HeardRow long_over = heard("QZ7LONG", 1700000000, OverDirection::radio_to_net);
    long_over.duration_ms = 3725000;
    HeardRow named = heard("QZ7ANA", 1700000000, OverDirection::net_to_radio, OverEnd::timeout);
    named.name = "Ana";
    // With sent false, the end column reads "no enviado" in place of the how of the end.
    HeardRow not_sent = heard("QZ7TRL", 1700000000, OverDirection::radio_to_net);
    not_sent.sent = false;
    const Case cases[] = {
        {"network talker",
         heard("QZ7NET", 1700000000),
         {"QZ7NET", QStringLiteral("\u2014"), QStringLiteral("red \u2192 radio"), "0:07", "fin"}},
        {"radio talker, long",
         long_over,
         {"QZ7LONG", QStringLiteral("\u2014"), QStringLiteral("radio \u2192 red"), "1:02:05",
          "fin"}},
        {"named, timed out",
         named,
         {"QZ7ANA", "Ana", QStringLiteral("red \u2192 radio"), "0:07", "tiempo agotado"}},
        {"cut by the radio",
         heard("QZ7CUT", 1700000000, OverDirection::net_to_radio, OverEnd::local_ptt),
         {"QZ7CUT", QStringLiteral("\u2014"), QStringLiteral("red \u2192 radio"), "0:07",
          "PTT de la radio"}},
        {"radio over that reached no server",
         not_sent,
         {"QZ7TRL", QStringLiteral("\u2014"), QStringLiteral("radio \u2192 red"), "0:07",
          "no enviado"}},
    };
    for (const Case& c : cases) {
        LastHeardModel one;
        one.add(c.row);
        const QStringList shown = shown_row(one, 0);
        EXPECT_EQ(shown.mid(1), c.want_tail) << c.name;
        // The time column is checked on its own, against local time, because its text depends on
        // the machine's time zone.
        EXPECT_EQ(shown.front(), c.row.time.toLocalTime().toString("HH:mm:ss")) << c.name;
    }
}

TEST(LastHeardModel, NamesArriveLater) {
    LastHeardModel model;
    model.add(heard("QZ7ANA", 1700000000));
    model.add(heard("QZ7BOB", 1700000010));
    // set_name is expected to match callsigns regardless of case. Newest first, rows 0 and 2 are
    // the two QZ7ANA overs, and both get the name.
    model.add(heard("qz7ana", 1700000020));
    model.set_name("QZ7ANA", "Ana");
    EXPECT_EQ(model.row_at(0).name, "Ana");
    EXPECT_EQ(model.row_at(1).name, "");
    EXPECT_EQ(model.row_at(2).name, "Ana");
}

TEST(LastHeardModel, FileKeepsTheListAcrossARestart) {
    QTemporaryDir dir;
    // The data subfolder does not exist yet; saving is expected to create it, as the check of its
    // contents further down requires.
    const QString path = dir.filePath("data/last_heard.json");
    QList<HeardRow> added;
    {
        LastHeardModel model;
        model.set_file(path);
        EXPECT_EQ(model.rowCount(), 0) << "no file yet";
        for (int i = 0; i < 3; ++i) {
            // Prepending keeps added in the model's newest-first order. Directions alternate, and
            // the third row ends with stream_change.
            added.prepend(heard(QStringLiteral("QZ7A%1").arg(i), 1700000000 + i,
                                i % 2 ? OverDirection::radio_to_net : OverDirection::net_to_radio,
                                i == 2 ? OverEnd::stream_change : OverEnd::end_mark));
            model.add(added.front());
        }
        // A name set after the row was added must be saved too; it has a non-ASCII letter and
        // quotes, which must both survive the file.
        model.set_name("QZ7A1", QStringLiteral("Jos\u00e9 \"Pepe\""));
        added[1].name = QStringLiteral("Jos\u00e9 \"Pepe\"");
        added.prepend(heard("QZ7TRL", 1700000009, OverDirection::radio_to_net));
        added.front().sent = false;
        model.add(added.front());
        // An over still in progress is not kept: only its end is.
        model.start(heard("QZ7RUN", 1700000010));
    }
    // Hidden files are listed as well, so a leftover dot-named temporary file would also fail the
    // check.
    EXPECT_EQ(QDir(dir.filePath("data")).entryList(QDir::Files | QDir::Hidden),
              QStringList({"last_heard.json"}))
        << "written whole, no temporary file left";
    LastHeardModel again;
    again.set_file(path);
    // The whole rows are compared, so every field, including name and sent, must come back from
    // the file.
    EXPECT_EQ(again.rows(), added);
}

// An over shows from its start, "en curso" with its running time, and its end completes the
// same row; an end whose start was not seen is added whole.
TEST(LastHeardModel, OverInProgressIsCompletedAtItsEnd) {
    LastHeardModel model;
    model.add(heard("QZ7OLD", 1700000000));
    // A network start with no callsign yet; the time 65 s back makes the running time "1:05".
    HeardRow net = heard("", 0);
    net.time = QDateTime::currentDateTimeUtc().addSecs(-65);
    HeardRow radio = heard("QZ7TRL", 0, OverDirection::radio_to_net);
    radio.time = QDateTime::currentDateTimeUtc().addSecs(-3);
    model.start(net);
    // The radio start is newer, so it takes row 0 and the network row moves to row 1.
    model.start(radio);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(shown_row(model, 1).mid(1),
              QStringList({QStringLiteral("\u2014"), QStringLiteral("\u2014"),
                           QStringLiteral("red \u2192 radio"), "1:05", "en curso"}))
        << "no talker known yet; the time it has run so far";
    EXPECT_EQ(shown_row(model, 0).at(LastHeardModel::END), "en curso");

    // The network over ends first: its own row is completed, with the talker its end names.
    HeardRow net_end = net;
    net_end.callsign = "EA9XYZ";
    net_end.duration_ms = 66000;
    net_end.how = OverEnd::timeout;
    model.finish(net_end);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(shown_row(model, 1).mid(1),
              QStringList({"EA9XYZ", QStringLiteral("\u2014"), QStringLiteral("red \u2192 radio"),
                           "1:06", "tiempo agotado"}));
    EXPECT_EQ(shown_row(model, 0).at(LastHeardModel::END), "en curso");
    HeardRow radio_end = radio;
    radio_end.duration_ms = 4000;
    radio_end.sent = false;
    model.finish(radio_end);
    EXPECT_EQ(shown_row(model, 0).mid(1),
              QStringList({"QZ7TRL", QStringLiteral("\u2014"), QStringLiteral("radio \u2192 red"),
                           "0:04", "no enviado"}));

    // An end without its start.
    model.finish(heard("QZ7LATE", 1700000100));
    // With no start to match, the end is added as a new top row, finished, bringing the count to
    // four.
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.row_at(0).callsign, "QZ7LATE");
    EXPECT_FALSE(model.row_at(0).in_progress);
}

TEST(LastHeardModel, UnreadableFileStartsEmpty) {
    struct Case {
        const char* name;
        QByteArray text;
        int want_rows;
    };
    // Only entries with both time and callsign are kept; the entry without a time, the one without
    // a callsign and the bare number are skipped.
    const Case cases[] = {
        {"not JSON", "{{{", 0},
        {"an object", "{\"time\": 1}", 0},
        {"rows without callsign or time are skipped",
         "[{\"time\":\"2025-01-02T03:04:05.000Z\",\"callsign\":\"QZ7A\"},{\"callsign\":\"X\"},"
         "{\"time\":\"2025-01-02T03:04:05.000Z\"}, 7]",
         1},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        gui_test::write_file(dir.filePath("l.json"), c.text.toStdString());
        LastHeardModel model;
        model.set_file(dir.filePath("l.json"));
        EXPECT_EQ(model.rowCount(), c.want_rows) << c.name;
    }
}

// Overs in both directions through the simulators fill the window's list, lighting the reception
// indication for the network talker; the list is back after a restart.
TEST(LastHeardWindow, OversThroughTheSimulatorsAndAcrossARestart) {
    Folders f;
    radio_sim::RadioSim sim;
    server_sim::ServerSim server;
    // A reflector list with a single entry, pointing at the server simulator's port.
    gui_test::write_file(f.data("YSFHosts.txt"),
                         "00010;Sim;Simulado;127.0.0.1;" + std::to_string(server.port()) + "\n");
    // false makes the answerer handle dialogs as well as message boxes.
    gui_test::ModalAnswerer answerer{false};
    auto w = std::make_unique<MainWindow>(station(sim.device()), f.ini(), nullptr, f.prog(),
                                          LinkTiming{quick_radio(), {}});
    w->show();
    w->radio_group()->radio_button()->click();
    ASSERT_TRUE(gui_test::wait_until(
        [&] { return w->radio_state() == station::RadioState::linked; }, 20000));
    w->reflector_group()->_btn_ref_connect->click();
    ASSERT_TRUE(gui_test::wait_until(
        [&] { return w->reflector_state() == station::ReflectorState::linked; }, 10000));
    // Waits until the server has seen a client, so the endpoint taken below exists.
    ASSERT_TRUE(gui_test::wait_until([&] { return !server.clients().empty(); }, 5000));

    // Radio to network.
    sim.transmit("QZ7TRL", "00042", 3);
    // Waits until the over has ended, not just started: a single row that is no longer in
    // progress.
    ASSERT_TRUE(gui_test::wait_until(
        [&] { return w->last_heard()->rowCount() == 1 && !w->last_heard()->row_at(0).in_progress; },
        10000));
    EXPECT_EQ(w->last_heard()->row_at(0).callsign, "QZ7TRL");
    EXPECT_EQ(w->last_heard()->row_at(0).direction, OverDirection::radio_to_net);
    EXPECT_EQ(w->last_heard()->row_at(0).how, OverEnd::end_mark);

    // Network to radio: the reception indication lights while the talker is on.
    const UdpEndpoint client = server.clients().front();
    // A network over is sent as a header, three voice frames and then a terminator, from the
    // simulated server to the program.
    YSFDBuilder far("FARGW", "EA9XYZ");
    server.send_to(client, to_vector(far.build_header("EA9XYZ", "")));
    for (unsigned i = 0; i < 3; ++i) {
        server.send_to(client, network_voice(i));
    }
    EXPECT_TRUE(gui_test::wait_until(
        [&] { return w->monitor()->card()->rx_dot()->state() == "connected"; }, 5000))
        << "a network talker lights the reception indication";
    server.send_to(client, to_vector(far.build_terminator()));
    ASSERT_TRUE(gui_test::wait_until(
        [&] { return w->last_heard()->rowCount() == 2 && !w->last_heard()->row_at(0).in_progress; },
        10000));
    // The reception indication goes out once the over ends.
    EXPECT_EQ(w->monitor()->card()->rx_dot()->state(), "disconnected");
    const HeardRow net = w->last_heard()->row_at(0);
    EXPECT_EQ(net.callsign, "EA9XYZ") << "the newest first";
    EXPECT_EQ(net.direction, OverDirection::net_to_radio);
    EXPECT_EQ(net.how, OverEnd::end_mark);
    EXPECT_EQ(w->last_heard()->data(w->last_heard()->index(0, LastHeardModel::DIRECTION)),
              QStringLiteral("red \u2192 radio"));

    // Double-click shows the row's operator card.
    w->_on_callsign("QZ7OTRO", "");
    // Another operator card is shown first, so the double-click's effect is visible.
    QTableView* view = w->last_heard_view();
    const QModelIndex second = w->last_heard()->index(1, LastHeardModel::CALLSIGN);
    // Row 1 is the radio over by QZ7TRL, older than the network one.
    emit view->doubleClicked(second);
    EXPECT_EQ(w->monitor()->card()->callsign_label()->text(), "QZ7TRL");

    const QList<HeardRow> before = w->last_heard()->rows();
    // Yes is queued for the modal window that closing the window brings up.
    answerer.then(gui_test::ModalAnswerer::press(QMessageBox::Yes));
    w->close();
    w.reset();
    // A new window on the same folders must read back the list exactly as it was before the close.
    MainWindow again(station(sim.device()), f.ini(), nullptr, f.prog());
    EXPECT_EQ(again.last_heard()->rows(), before) << "the list comes back after a restart";
}

}  // namespace
