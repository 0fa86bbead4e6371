/*
 * Tests the start-up path of the program through main_gui: choosing the configuration file from
 * the arguments, checking that the configured port exists, and the roads `run` takes from a blank,
 * broken, unplugged or usable configuration. The `run` tests read the configuration from a
 * temporary folder and take a fixed port lister. A ModalAnswerer records each modal that appears,
 * and the actions queued with `then` act on them in the order they are queued. A last test checks
 * that the toolkit's own button, menu and network-error texts are Spanish.
 */
#include "gui/startup.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "gui/gui_test_util.h"
#include "gui/main_window.h"
#include "gui/setup_dialog.h"

namespace {

using gui_test::ModalAnswerer;
using gui_test::read_file;
using gui_test::write_file;

// The argument rule; the folder rule beside the executable is in config_path_test.cpp. The
// executable's folder counts as writable here, as a build tree is.
TEST(Startup, IniPath) {
    // `want` is compared as Latin-1, so the paths in the cases must stay plain ASCII.
    struct Case {
        QStringList args;
        const char* want;
    };
    // Going by these expectations, only the first argument after the program name is considered,
    // and it must end in a lower-case ".ini". Anything after it is ignored. "-style x.ini"
    // therefore falls back to the executable's folder, because "-style" is the argument looked at.
    // "/etc/MINE.INI" also falls back, since its upper-case suffix does not match.
    const Case cases[] = {
        {{"tarnvale"}, "/opt/tv/tarnvale.ini"},
        {{"tarnvale", "/etc/mine.ini"}, "/etc/mine.ini"},
        {{"tarnvale", "rel/mine.ini", "more"}, "rel/mine.ini"},
        {{"tarnvale", "/etc/MINE.INI"}, "/opt/tv/tarnvale.ini"},
        {{"tarnvale", "-style", "x.ini"}, "/opt/tv/tarnvale.ini"},
    };
    // With every folder writable, the default always resolves to "/opt/tv", so the home path never
    // shows up in the results.
    const auto writable = [](const QString&) { return true; };
    for (const Case& c : cases) {
        EXPECT_EQ(main_gui::_ini_path(c.args, "/opt/tv", "/home/op/.config/tarnvale", writable),
                  QString::fromLatin1(c.want))
            << c.args.join(' ').toStdString();
    }
}

// An empty port is never available. A lister that returns no ports makes every port unavailable. A
// lister that throws counts any non-empty port as present, because the check cannot disprove it.
TEST(Startup, PortAvailable) {
    const setup_dialog::PortList two = {{"/dev/ttyUSB0", "A"}, {"/dev/ttyUSB1", "B"}};
    auto list = [two] { return two; };
    auto none = [] { return setup_dialog::PortList{}; };
    auto broken = []() -> setup_dialog::PortList { throw std::runtime_error("sin enumeración"); };
    EXPECT_TRUE(main_gui::_port_available("/dev/ttyUSB1", list));
    EXPECT_FALSE(main_gui::_port_available("/dev/ttyUSB9", list));
    EXPECT_FALSE(main_gui::_port_available("", list));
    EXPECT_FALSE(main_gui::_port_available("/dev/ttyUSB0", none));
    EXPECT_TRUE(main_gui::_port_available("/dev/ttyUSB0", broken));
    EXPECT_FALSE(main_gui::_port_available("", broken));
}

// Each test gets a fresh temporary folder, so the configuration files never leak from one test to
// the next.
class StartupRoads : public ::testing::Test {
protected:
    QString ini() const { return dir.filePath("tarnvale.ini"); }
    // The `[general]` section points the log into the temporary folder, so that `run` writes its
    // log there.
    void write_config(const std::string& body) {
        write_file(ini(),
                   "[general]\nlog_file = " + dir.filePath("t.log").toStdString() + "\n\n" + body);
    }
    static setup_dialog::PortLister ports() {
        return [] { return setup_dialog::PortList{{"/dev/ttyUSB0", "Adaptador"}}; };
    }
    QTemporaryDir dir;
};

// A port made only of spaces counts as not configured, so `run` opens the first-run setup dialog.
// Leaving that dialog unsaved must end with status 0 and no second modal, and the file must stay
// byte-for-byte as it was.
TEST_F(StartupRoads, FirstRunCancelledExitsZeroWithoutNotice) {
    write_config("[ft5d]\nport =    \n[ysf]\ncallsign = QZ7TRL\n");
    const std::string before = read_file(ini());
    ModalAnswerer answerer(false);
    const int status = main_gui::run(*qApp, ini(), ports());
    EXPECT_EQ(status, 0);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].class_name, "SetupDialog");
    EXPECT_EQ(answerer.seen()[0].title,
              QStringLiteral("Tarnvale Bridge \u2014 Primera configuraci\u00f3n"));
    EXPECT_EQ(read_file(ini()), before);
}

// `nuevo.ini` does not exist yet, which also starts the first run. The only listed port is
// preselected, which is why "/dev/ttyUSB0" ends up saved even though only the sysop and the
// callsign are typed in.
TEST_F(StartupRoads, FirstRunSavedShowsTheRestartNotice) {
    ModalAnswerer answerer(false);
    answerer.then([](QWidget* w) {
        auto* dialog = qobject_cast<SetupDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        dialog->edit_sysop()->setText("QZ7TRL");
        dialog->edit_callsign()->setText("QZ7TRL");
        dialog->btn_save()->click();
    });
    // The second queued action answers the restart notice that follows a successful save.
    answerer.then(ModalAnswerer::press(QMessageBox::Ok));
    const QString path = dir.filePath("nuevo.ini");
    EXPECT_EQ(main_gui::run(*qApp, path, ports()), 0);
    ASSERT_EQ(answerer.seen().size(), 2u);
    EXPECT_EQ(answerer.seen()[1].title, QStringLiteral("Configuraci\u00f3n guardada"));
    EXPECT_EQ(answerer.seen()[1].text,
              QStringLiteral("La configuraci\u00f3n fue guardada correctamente."));
    EXPECT_EQ(answerer.seen()[1].informative,
              QStringLiteral("Reinici\u00e1 la aplicaci\u00f3n para aplicar los cambios."));
    const config::Config saved = config::load_config(path.toStdString());
    EXPECT_EQ(saved.get("ft5d", "port"), "/dev/ttyUSB0");
    EXPECT_EQ(saved.get("ysf", "callsign"), "QZ7TRL");
}

// A configured port that the lister does not report raises a warning before the main window opens.
// Choosing "Reconfigurar" opens the ordinary setup dialog, not the first-run one.
TEST_F(StartupRoads, MissingPortWarnsAndReconfigureExitsZero) {
    write_config("[ft5d]\nport = /dev/ttyNOPE\n[ysf]\ncallsign = QZ7TRL\n");
    ModalAnswerer answerer(false);
    int informative_lines = 0;
    answerer.then([&informative_lines](QWidget* w) {
        // The three lines of the informative text are shown as three lines, even where the box
        // is wide enough for all of them on one.
        if (auto* label = w->findChild<QLabel*>("qt_msgbox_informativelabel")) {
            // The label's height at a width of 3000 pixels, divided by the line spacing, counts
            // the rendered lines. For example, a height of 3 × lineSpacing gives 3. At that width
            // the text would fit on one line, so a count of 3 or more shows that the `<br>` breaks
            // are honoured.
            informative_lines = label->heightForWidth(3000) / label->fontMetrics().lineSpacing();
        }
        ModalAnswerer::click("Reconfigurar")(w);
    });
    const int status = main_gui::run(*qApp, ini(), ports());
    EXPECT_EQ(status, 0);
    ASSERT_EQ(answerer.seen().size(), 2u);
    EXPECT_GE(informative_lines, 3);
    EXPECT_EQ(answerer.seen()[0].title, "Puerto no disponible");
    EXPECT_EQ(answerer.seen()[0].text,
              QStringLiteral("El puerto <b>/dev/ttyNOPE</b> no est\u00e1 disponible."));
    EXPECT_EQ(answerer.seen()[0].informative,
              QStringLiteral("El dispositivo puede estar desconectado.<br>Pod\u00e9s reconfigurar "
                             "el puerto o continuar de todas formas<br>(el bridge te avisar\u00e1 "
                             "si no puede conectar)."));
    EXPECT_EQ(answerer.seen()[1].class_name, "SetupDialog");
    EXPECT_EQ(answerer.seen()[1].title, QStringLiteral("Tarnvale \u2014 Configuraci\u00f3n"));
}

// "Continuar igual", closing the warning, and a usable configuration all reach the main window;
// the program then ends with the event loop's status when the window closes.
TEST_F(StartupRoads, MainWindowRoads) {
    struct Case {
        const char* name;
        const char* port;
        ModalAnswerer::Action on_warning;  // null: no warning expected
    };
    const Case cases[] = {
        {"usable configuration", "/dev/ttyUSB0", nullptr},
        {"Continuar igual", "/dev/ttyNOPE", ModalAnswerer::click("Continuar igual")},
        {"warning closed", "/dev/ttyNOPE", ModalAnswerer::close_any},
    };
    // The configuration is rewritten for each case, and a new answerer is made each time, so
    // `seen` counts only the modals of that case.
    for (const Case& c : cases) {
        write_config(std::string("[ft5d]\nport = ") + c.port + "\n[ysf]\ncallsign = QZ7TRL\n");
        ModalAnswerer answerer(false);
        if (c.on_warning) {
            answerer.then(c.on_warning);
        }
        bool shown = false;
        QTimer closer;
        // Every 20 ms the timer looks for a visible MainWindow and closes it, which ends `run`'s
        // event loop. `shown` proves the window was actually reached rather than `run` returning
        // early.
        QObject::connect(&closer, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* window = qobject_cast<MainWindow*>(w); window && window->isVisible()) {
                    shown = true;
                    window->close();
                }
            }
        });
        closer.start(20);
        const int status = main_gui::run(*qApp, ini(), ports());
        closer.stop();
        EXPECT_EQ(status, 0) << c.name;
        EXPECT_TRUE(shown) << c.name;
        EXPECT_EQ(answerer.seen().size(), c.on_warning ? 1u : 0u) << c.name;
    }
}

// These bodies are written without the `[general]` prefix, so the parse error comes from the body
// itself. The single error modal must name both the file and the offending line or key. The file
// must be left untouched, not overwritten with defaults.
TEST_F(StartupRoads, UnreadableConfigurationExitsOneAndKeepsTheFile) {
    struct Case {
        const char* name;
        std::string body;
        const char* want_part;
    };
    const Case cases[] = {
        {"text before the first section", "orphan = 1\n[ft5d]\nport = x\n", "l\u00ednea 1"},
        {"key given twice", "[ft5d]\nport = a\nport = b\n", "l\u00ednea 3"},
        {"log size not an integer", "[general]\nlog_maxBytes = mucho\n", "log_maxBytes"},
    };
    for (const Case& c : cases) {
        write_file(ini(), c.body);
        ModalAnswerer answerer(false);
        EXPECT_EQ(main_gui::run(*qApp, ini(), ports()), 1) << c.name;
        ASSERT_EQ(answerer.seen().size(), 1u) << c.name;
        const QString text = answerer.seen()[0].text;
        EXPECT_TRUE(text.contains(ini())) << c.name << ": " << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.want_part)))
            << c.name << ": " << text.toStdString();
        EXPECT_EQ(read_file(ini()), c.body) << c.name;
    }
}

// The toolkit's own texts are Spanish: standard buttons, the text fields' context menu and the
// network errors shown to the user.
TEST(Toolkit, OwnTextsAreSpanish) {
    // All four standard buttons go on one box, so a single box checks every text.
    QMessageBox box(QMessageBox::Question, "t", "x",
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    struct Case {
        QMessageBox::StandardButton button;
        QString want;
    };
    const Case cases[] = {
        {QMessageBox::Yes, QStringLiteral("&S\u00ed")},
        {QMessageBox::No, QStringLiteral("&No")},
        {QMessageBox::Ok, QStringLiteral("Aceptar")},
        {QMessageBox::Cancel, QStringLiteral("Cancelar")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(box.button(c.button)->text(), c.want) << c.want.toStdString();
    }
    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    ASSERT_FALSE(menu->actions().isEmpty());
    // Only the first entry of the line edit's standard context menu is checked. It must be the
    // Spanish undo entry, accelerator included.
    EXPECT_TRUE(menu->actions().front()->text().startsWith(QStringLiteral("&Deshacer")))
        << menu->actions().front()->text().toStdString();

    // A refused connection, as the host-list download would report it.
    QNetworkAccessManager nam;
    // Port 1 on the loopback address normally has no listener, so the request fails with a refused
    // connection. The reply must finish within 10 seconds.
    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(QUrl("http://127.0.0.1:1/"))));
    ASSERT_TRUE(gui_test::wait_until([&] { return reply->isFinished(); }, 10000));
    EXPECT_EQ(reply->error(), QNetworkReply::ConnectionRefusedError);
    // The message must not be the English text, and it must contain one of two Spanish stems, so
    // either wording of the translation passes.
    EXPECT_FALSE(reply->errorString().contains("refused")) << reply->errorString().toStdString();
    EXPECT_TRUE(reply->errorString().contains(QStringLiteral("rechaz")) ||
                reply->errorString().contains(QStringLiteral("rehus")))
        << reply->errorString().toStdString();
}

}  // namespace
