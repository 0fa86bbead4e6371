// Pictures of the main window and the setup dialog, as users see them. They are written to
// TARNVALE_SCREENSHOT_DIR when set (docs/ keeps a copy made under Xvfb), else to the build folder.

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include "gui/gui_test_util.h"
#include "gui/last_heard.h"
#include "gui/main_window.h"
#include "gui/session_file.h"
#include "gui/setup_dialog.h"
#include "gui/widgets.h"
#include "station/station_events.h"

namespace {

QString shot_dir() {
    const QString dir = qEnvironmentVariableIsSet("TARNVALE_SCREENSHOT_DIR")
                            ? qEnvironmentVariable("TARNVALE_SCREENSHOT_DIR")
                            : QStringLiteral(TARNVALE_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    return dir;
}

// Height of a window's title bar and of a desktop panel together.
constexpr int SCREEN_ALLOWANCE = 60;

// Saves the widget's picture and checks it is the widget's size and drawn in the dark theme.
void shoot(QWidget& widget, const QString& name) {
    widget.show();
    QTest::qWait(200);
    const QImage image = widget.grab().toImage();
    EXPECT_EQ(image.size(), widget.size() * widget.devicePixelRatio()) << name.toStdString();
    int dark = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            dark += image.pixelColor(x, y).name() == QLatin1String("#0d1117") ? 1 : 0;
        }
    }
    EXPECT_GT(dark, (image.width() / 4) * (image.height() / 4) / 4)
        << name.toStdString() << ": mostly the theme's background";
    const QString path = QDir(shot_dir()).filePath(name);
    EXPECT_TRUE(image.save(path)) << path.toStdString();
}

TEST(Screenshots, MainWindowAndSetupDialog) {
    // A configuration folder with a small YSF host list, so the reflector list is filled in.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString ini = home.filePath(QStringLiteral("tarnvale.ini"));
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("data")));
    {
        QFile hosts(home.filePath(QStringLiteral("data/YSFHosts.txt")));
        ASSERT_TRUE(hosts.open(QIODevice::WriteOnly));
        hosts.write(
            "10101;ALPHA;Sala de prueba;192.0.2.11;42000\n"
            "20202;RIO-PLATA;Enlace regional;192.0.2.12;42000\n"
            "30303;MONTANA;Red de montana;192.0.2.13;42000\n"
            "40404;COSTA;Costa norte;192.0.2.14;42000\n");
    }
    config::Config cfg;
    cfg.set("ft5d", "port", "/dev/ttyUSB0");
    cfg.set("ft5d", "sysop", "QZ7TRL");
    cfg.set("ysf", "callsign", "QZ7TRL");
    cfg.set("radio", "freq", "436.900000");
    cfg.set("radio", "power", "1");
    // The reflector the window remembers from its last run.
    session_file::write(session_file::path_for(ini),
                        {QJsonObject{{QStringLiteral("protocol"), QStringLiteral("YSF")},
                                     {QStringLiteral("ysf_id"), QStringLiteral("20202")}},
                         std::nullopt, false});
    MainWindow window(cfg, ini);
    // The station's first report (radio off, nothing linked) reaches the window queued: let it
    // arrive before the picture's state is set, or it would overwrite that state.
    QTest::qWait(100);
    window._on_radio_state(station::RadioState::linked, QString());
    window._on_reflector_state(
        station::ReflectorState::linked,
        station::Target{{"192.0.2.12", 42000, ysf_client::Protocol::ysf, ""}, "RIO-PLATA", "20202"},
        station::LinkReason::user);
    window._on_radio_info({{"model", "FT5DE"},
                           {"origin", "ARG"},
                           {"firmware", "1.11"},
                           {"date", "20240101"},
                           {"serial", "12345"}});
    window._on_ptt(true);
    window.monitor()->update_operator({{"callsign", "QZ7ABC"},
                                       {"name", "Ana"},
                                       {"city", "Rosario"},
                                       {"country", "Argentina"},
                                       {"dmr_id", "7220001"}});
    // A filled last-heard list: overs of a morning, both ways.
    struct Heard {
        const char* callsign;
        const char* name;
        OverDirection direction;
        qint64 duration_ms;
        OverEnd how;
    };
    const Heard heard[] = {
        {"QZ7DEF", "Carlos", OverDirection::net_to_radio, 12300, OverEnd::end_mark},
        {"QZ7TRL", "Tom\u00e1s", OverDirection::radio_to_net, 8100, OverEnd::end_mark},
        {"EA9XYZ", "", OverDirection::net_to_radio, 31800, OverEnd::timeout},
        {"QZ7GHI", "Luc\u00eda", OverDirection::net_to_radio, 4200, OverEnd::local_ptt},
        {"QZ7TRL", "Tom\u00e1s", OverDirection::radio_to_net, 15600, OverEnd::end_mark},
        {"QZ7ABC", "Ana", OverDirection::net_to_radio, 22700, OverEnd::end_mark},
    };
    const QDateTime morning = QDateTime::currentDateTimeUtc().addSecs(-600);
    int at = 0;
    for (const Heard& h : heard) {
        HeardRow row;
        row.time = morning.addSecs(at += 47);
        row.callsign = QString::fromUtf8(h.callsign);
        row.name = QString::fromUtf8(h.name);
        row.direction = h.direction;
        row.duration_ms = h.duration_ms;
        row.how = h.how;
        window.last_heard()->add(row);
    }
    // Filling a 1366 x 768 laptop screen and a 1024 x 600 netbook screen, less a title bar and
    // a desktop panel.
    for (const QSize screen : {QSize(1366, 768), QSize(1024, 600)}) {
        const QSize size(screen.width(), screen.height() - SCREEN_ALLOWANCE);
        window.resize(size);
        EXPECT_EQ(window.size(), size) << "the window fits the screen";
        shoot(window,
              QStringLiteral("main_window_%1x%2.png").arg(screen.width()).arg(screen.height()));
    }

    SetupDialog dialog(cfg, ini, nullptr, [] {
        return setup_dialog::PortList{{"/dev/ttyUSB0", "CP2105 USB"}};
    });
    dialog.edit_dmr_id()->setText("7220001");
    dialog.edit_grid()->setText("FF97ap");
    // As on a 1366 x 768 laptop screen (Xvfb runs one that size; elsewhere it is set here): the
    // form scrolls and the buttons stay in view.
    dialog.resize(SetupDialog::PREFERRED_WIDTH,
                  std::min(dialog.height(), 768 - 40 - SetupDialog::SCREEN_ALLOWANCE));
    EXPECT_LE(dialog.height(), 768);
    shoot(dialog, "setup_dialog.png");
}

}  // namespace
