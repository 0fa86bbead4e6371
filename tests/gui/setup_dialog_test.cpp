/*
 * Tests SetupDialog, the form that edits the station configuration. They cover loading values with
 * defaults, upper-casing and length limits; listing serial ports from an injected provider; and
 * writing the whole configuration on "Guardar". Most tests use the SetupDialogFiles fixture for a
 * temporary ini path, station() for a configuration that passes the checks, and ports_of to hand
 * the dialog a fixed port list. gui_test::ModalAnswerer closes and records any message box the
 * dialog opens, so failed saves can be checked without blocking. Others check that failures leave
 * the file and the caller's configuration as they were, and that the form fits a laptop screen
 * with a caption shortcut for each field.
 */
#include "gui/setup_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/settings.h"
#include "gui/gui_test_util.h"
#include "gui/setup_fixture.h"
#include "gui/startup.h"

namespace {

using gui_test::ports_of;
using gui_test::read_file;
using gui_test::SetupDialogFiles;
using gui_test::station;
using gui_test::TWO_PORTS;
using gui_test::write_file;

// Shown as the port description when the port text matches no detected port.
const QString DASH = QStringLiteral("\u2014");

// A configuration counts as configured only when both the port and the YSF callsign are non-blank
// after trimming. An absent key (nullptr here) fails the same way as blanks.
TEST(SetupDialog, IsConfigured) {
    struct Case {
        const char* port;
        const char* callsign;
        bool want;
    };
    const Case cases[] = {
        {"/dev/ttyUSB0", "QZ7TRL", true}, {"   ", "QZ7TRL", false},
        {"/dev/ttyUSB0", " ", false},     {nullptr, "QZ7TRL", false},
        {"/dev/ttyUSB0", nullptr, false},
    };
    for (const Case& c : cases) {
        config::Config cfg;
        if (c.port) {
            cfg.set("ft5d", "port", c.port);
        }
        if (c.callsign) {
            cfg.set("ysf", "callsign", c.callsign);
        }
        EXPECT_EQ(settings::Settings(cfg).form().configured(), c.want)
            << (c.port ? c.port : "(none)") << " / " << (c.callsign ? c.callsign : "(none)");
    }
}

// Runs on the real system's ports, so with none detected the loop does nothing. Names must be
// absolute paths and strictly ascending, so a duplicate port would fail.
TEST(SetupDialog, AvailablePortsAreSortedAndDescribed) {
    const setup_dialog::PortList ports = setup_dialog::available_ports();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        EXPECT_TRUE(ports[i].first.startsWith("/")) << ports[i].first.toStdString();
        EXPECT_FALSE(ports[i].second.isEmpty()) << ports[i].first.toStdString();
        if (i > 0) {
            EXPECT_LT(ports[i - 1].first, ports[i].first);
        }
    }
}

// Power 0 shows HIGH and 2 shows LOW2, while an absent value shows LOW1. An empty configuration
// saves power 3, as SaveWithoutDetectedPortsWritesTheTypedOneAndCreatesTheFolder checks. An
// out-of-range 7 falls back to HIGH. The model is trimmed but matched case-sensitively, so
// "ftm-510d" falls back to FT5D.
TEST(SetupDialog, LoadsValuesWithDefaultsAndFallbacks) {
    struct Case {
        const char* name;
        const char* model;  // null: absent
        const char* power;  // null: absent
        const char* want_model;
        const char* want_power;
    };
    const Case cases[] = {
        {"absent", nullptr, nullptr, "FT5D", "LOW1"},
        {"listed", "FTM-510D", "0", "FTM-510D", "HIGH"},
        {"trimmed model", " FTM-100D ", "2", "FTM-100D", "LOW2"},
        {"lower-case model", "ftm-510d", "7", "FT5D", "HIGH"},
    };
    for (const Case& c : cases) {
        config::Config cfg;
        if (c.model) {
            cfg.set("ft5d", "model", c.model);
        }
        if (c.power) {
            cfg.set("radio", "power", c.power);
        }
        // The ini path is never written because the dialog is not saved.
        SetupDialog dialog(cfg, "/tmp/x.ini", nullptr, ports_of({}));
        EXPECT_EQ(dialog.combo_model()->currentText(), c.want_model) << c.name;
        EXPECT_EQ(dialog.combo_power()->currentText(), c.want_power) << c.name;
    }

    // Sysop and callsign are upper-cased on load, and the callsign is also trimmed. The BM
    // password is loaded into a masked field.
    config::Config cfg;
    cfg.set("ft5d", "sysop", "qz7trl");
    cfg.set("ysf", "callsign", " qz7abc ");
    cfg.set("bm", "password", "secreto");
    SetupDialog dialog(cfg, "/tmp/x.ini", nullptr, ports_of({}));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Tarnvale \u2014 Configuraci\u00f3n"));
    // The dialog has a fixed width of 530 and a resizable height whose minimum stays below 780, so
    // it can shrink to a lower screen.
    EXPECT_EQ(dialog.width(), 530);
    EXPECT_LE(dialog.height(), 780);
    EXPECT_LT(dialog.minimumHeight(), 780) << "resizable: fits a lower screen";
    EXPECT_GT(dialog.maximumHeight(), 780);
    // With no [radio] section, the frequency shows six decimals and the offset shows a sign, three
    // integer digits and six decimals.
    EXPECT_EQ(dialog.edit_freq()->text(), "144.000000");
    EXPECT_EQ(dialog.edit_offset()->text(), "+000.000000");
    EXPECT_EQ(dialog.edit_sysop()->text(), "QZ7TRL") << "loaded values are upper-cased";
    EXPECT_EQ(dialog.edit_callsign()->text(), "QZ7ABC");
    EXPECT_EQ(dialog.edit_bm_password()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.edit_bm_password()->placeholderText(),
              QStringLiteral("Contrase\u00f1a del Selfcare"));
}

// keyClicks types 11 characters into a field limited to 10, so the final "d" is dropped. The
// lower-case letters appear upper-cased as they are typed.
TEST(SetupDialog, UpperCaseFieldsAndMaximumLengths) {
    SetupDialog dialog(config::Config{}, "/tmp/x.ini", nullptr, ports_of({}));
    dialog.show();
    QTest::keyClicks(dialog.edit_sysop(), "qz7trl-abcd");
    EXPECT_EQ(dialog.edit_sysop()->text(), "QZ7TRL-ABC") << "upper case at once, 11th refused";
    QTest::keyClicks(dialog.edit_callsign(), "ea1x");
    EXPECT_EQ(dialog.edit_callsign()->text(), "EA1X");
    struct Case {
        QLineEdit* edit;
        int max;
    };
    const Case cases[] = {{dialog.edit_sysop(), 10}, {dialog.edit_callsign(), 10},
                          {dialog.edit_freq(), 12},  {dialog.edit_offset(), 13},
                          {dialog.edit_grid(), 6},   {dialog.edit_dmr_id(), 10}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.edit->maxLength(), c.max) << c.edit->placeholderText().toStdString();
    }
}

// The loaded port is trimmed before it is matched to the list, and its description comes from the
// matching entry. Index 0 is chosen before the refresh, yet afterwards the port loaded at opening
// is selected again.
TEST(SetupDialog, PortList) {
    config::Config cfg;
    cfg.set("ft5d", "port", " /dev/ttyUSB1 ");
    SetupDialog dialog(cfg, "/tmp/x.ini", nullptr, ports_of(TWO_PORTS));
    ASSERT_EQ(dialog.combo_port()->count(), 2);
    EXPECT_EQ(dialog.combo_port()->currentText(), "/dev/ttyUSB1");
    EXPECT_EQ(dialog.port_description()->text(), "Adaptador B");
    EXPECT_TRUE(dialog.port_warning()->isHidden());
    dialog.combo_port()->setCurrentIndex(0);
    EXPECT_EQ(dialog.port_description()->text(), "Adaptador A");
    dialog.btn_refresh_ports()->click();
    EXPECT_EQ(dialog.combo_port()->currentText(), "/dev/ttyUSB1")
        << "a refresh selects the port loaded at opening again";

    // With no ports detected, the combo is empty, the warning is visible and the description shows
    // the dash.
    SetupDialog none(config::Config{}, "/tmp/x.ini", nullptr, ports_of({}));
    EXPECT_EQ(none.combo_port()->count(), 0);
    EXPECT_FALSE(none.port_warning()->isHidden());
    EXPECT_EQ(none.port_warning()->text(),
              QStringLiteral("\u26a0  Sin puertos detectados \u2014 conect\u00e1 la radio y "
                             "presion\u00e1 Actualizar"));
    EXPECT_EQ(none.port_description()->text(), DASH);
}

// The file is made 0644 first, so the check for 0600 proves the save tightens the mode of an
// existing file. Keys already in the configuration (log_file, rts, last_reflector_id) stay first
// in their sections, and the dialog's keys follow in form order.
TEST_F(SetupDialogFiles, SaveWritesTheWholeConfigurationOwnerOnly) {
    write_file(ini(), "old\n");
    ::chmod(ini().toLocal8Bit().constData(), 0644);
    config::Config cfg;
    cfg.set("general", "log_file", "x.log");
    cfg.set("ft5d", "rts", "0");
    cfg.set("ft5d", "port", "/dev/ttyUSB1");
    cfg.set("ysf", "last_reflector_id", "00042");
    const config::Config before = cfg;

    SetupDialog dialog(cfg, ini(), nullptr, ports_of(TWO_PORTS));
    dialog.show();
    EXPECT_EQ(dialog.combo_port()->currentText(), "/dev/ttyUSB1");
    dialog.combo_port()->setCurrentIndex(0);
    dialog.combo_model()->setCurrentIndex(2);
    dialog.edit_sysop()->setText("qz7trl");
    dialog.edit_callsign()->setText(" qz7abc ");
    dialog.edit_freq()->setText(" 436.900000 ");
    dialog.edit_offset()->setText("");
    dialog.combo_power()->setCurrentIndex(1);
    dialog.edit_grid()->setText("GF05tf");
    dialog.edit_dmr_id()->setText("7220001");
    dialog.edit_bm_server()->setText(" bm.example.org ");
    dialog.edit_bm_password()->setText("50% secreto");
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.btn_save()->click();
    ASSERT_EQ(accepted.count(), 1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // An empty offset is written as a blank value, and model index 2 is FTM-510D. The BM server is
    // trimmed, and a % in the password is kept literally.
    EXPECT_EQ(read_file(ini()),
              "[general]\nlog_file = x.log\n\n"
              "[ft5d]\nrts = 0\nport = /dev/ttyUSB0\nmodel = FTM-510D\nsysop = QZ7TRL\n\n"
              "[ysf]\nlast_reflector_id = 00042\ncallsign = QZ7ABC\n\n"
              "[radio]\nfreq = 436.900000\noffset = \npower = 1\ngrid_locator = GF05tf\n"
              "dmr_id = 7220001\n\n"
              "[bm]\nserver = bm.example.org\npassword = 50% secreto\n\n");
    // Only the permission bits are compared. 0600 means read and write for the owner and nothing
    // for anyone else.
    struct stat st {};
    ASSERT_EQ(::stat(ini().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The new port reaches the dialog's own copy, while the caller's cfg keeps its old value.
    EXPECT_EQ(dialog.config().get("ft5d", "port"), "/dev/ttyUSB0");
    EXPECT_EQ(cfg.get("ft5d", "port"), before.get("ft5d", "port"))
        << "the caller's configuration is not edited in place";
}

// The missing folders a/b are created on save. From an empty configuration, the defaults model
// FT5D and power 3 are written. Only the four sections the dialog fills are present, in this
// order, and there is no [mqtt] since no broker was given.
TEST_F(SetupDialogFiles, SaveWithoutDetectedPortsWritesTheTypedOneAndCreatesTheFolder) {
    const QString nested = dir.filePath("a/b/tarnvale.ini");
    SetupDialog dialog(config::Config{}, nested, nullptr, ports_of({}));
    dialog.combo_port()->setEditText("/dev/ttyACM0");
    dialog.edit_sysop()->setText("QZ7TRL");
    dialog.edit_callsign()->setText("QZ7ABC");
    dialog.btn_save()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const config::Config saved = config::load_config(nested.toStdString());
    EXPECT_EQ(saved.get("ft5d", "port"), "/dev/ttyACM0");
    EXPECT_EQ(saved.get("ft5d", "model"), "FT5D");
    EXPECT_EQ(saved.get("radio", "power"), "3");
    EXPECT_EQ(saved.sections(), std::vector<std::string>({"ft5d", "ysf", "radio", "bm"}));
}

// The refusal comes as "Error al guardar" naming the path, and the dialog stays open for a
// correction. Cancelling afterwards rejects without writing, the caller's cfg never gains [bm],
// and the dialog's copy keeps the typed values.
TEST_F(SetupDialogFiles, FailedSaveKeepsTheFileAndTheCallersConfiguration) {
    write_file(ini(), "[ft5d]\nport = /dev/ttyUSB0\n");
    config::Config cfg = station();
    gui_test::ModalAnswerer answerer;
    SetupDialog dialog(cfg, ini(), nullptr, ports_of(TWO_PORTS));
    dialog.show();
    // A value that would not read back the same is refused before anything is written.
    dialog.edit_bm_password()->setText("abc #1");
    dialog.btn_save()->click();
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, "Error al guardar");
    EXPECT_TRUE(
        answerer.seen()[0].text.startsWith(QStringLiteral("No se pudo escribir %1:\n").arg(ini())));
    EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
    EXPECT_EQ(read_file(ini()), "[ft5d]\nport = /dev/ttyUSB0\n");
    dialog.btn_cancel()->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(read_file(ini()), "[ft5d]\nport = /dev/ttyUSB0\n");
    EXPECT_FALSE(cfg.has_section("bm")) << "cancelled values never reach the caller";
    EXPECT_EQ(dialog.config().get("bm", "password"), "abc #1")
        << "after a failed write the dialog's copy holds the values";
}

// A plain file named "plain" stands where the folder should be, so creating the folder fails. The
// message gives the path, then the system's error text.
TEST_F(SetupDialogFiles, FolderThatCannotBeCreatedIsReported) {
    write_file(dir.filePath("plain"), "x");
    const QString path = dir.filePath("plain/tarnvale.ini");
    gui_test::ModalAnswerer answerer;
    SetupDialog dialog(station(), path, nullptr, ports_of({}));
    dialog.show();
    dialog.btn_save()->click();
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, "Error al guardar");
    const QString text = answerer.seen()[0].text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("No se pudo escribir %1:\n").arg(path)))
        << text.toStdString();
    EXPECT_GT(text.size(), QStringLiteral("No se pudo escribir %1:\n").arg(path).size())
        << "the system's error text follows";
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

// On a laptop screen of 1366 x 768 (a panel takes part of it) the dialog fits: the form scrolls,
// "Guardar" stays in view and is the default button, and Enter saves.
TEST_F(SetupDialogFiles, FitsALaptopScreenAndEnterSaves) {
    // The callsign is blanked so that the later Enter press can only succeed if the value typed
    // just before it is saved.
    config::Config cfg = station();
    cfg.set("ysf", "callsign", "");
    SetupDialog dialog(cfg, ini(), nullptr, ports_of(TWO_PORTS));
    const int laptop_height = 768 - 40 - SetupDialog::SCREEN_ALLOWANCE;
    dialog.resize(SetupDialog::PREFERRED_WIDTH, laptop_height);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_LE(dialog.height(), laptop_height) << "the dialog can be as low as the screen";
    EXPECT_LT(dialog.minimumHeight(), laptop_height);
    // The save button's rectangle, mapped into dialog coordinates, must lie wholly inside the
    // dialog's rectangle.
    const QRect save(dialog.btn_save()->mapTo(&dialog, QPoint(0, 0)), dialog.btn_save()->size());
    EXPECT_TRUE(dialog.rect().contains(save)) << "Guardar is inside the dialog";
    EXPECT_TRUE(dialog.btn_save()->isDefault());
    EXPECT_FALSE(dialog.btn_cancel()->isDefault());

    // The last field is reached by scrolling.
    dialog.scroll_area()->ensureWidgetVisible(dialog.edit_bm_password());
    // After ensureWidgetVisible scrolls the form, the last field must have a non-empty visible
    // region.
    EXPECT_FALSE(dialog.edit_bm_password()->visibleRegion().isEmpty());

    // Every caption leads to its field.
    struct Case {
        Qt::Key key;
        QWidget* field;
    };
    // Each Alt+letter mnemonic must move focus to its field, for example T for the power combo, V
    // for the BM server and H for the BM password.
    const Case cases[] = {
        {Qt::Key_M, dialog.combo_model()},      {Qt::Key_P, dialog.combo_port()},
        {Qt::Key_S, dialog.edit_sysop()},       {Qt::Key_C, dialog.edit_callsign()},
        {Qt::Key_F, dialog.edit_freq()},        {Qt::Key_O, dialog.edit_offset()},
        {Qt::Key_T, dialog.combo_power()},      {Qt::Key_G, dialog.edit_grid()},
        {Qt::Key_D, dialog.edit_dmr_id()},      {Qt::Key_V, dialog.edit_bm_server()},
        {Qt::Key_H, dialog.edit_bm_password()},
    };
    // The dialog has to be the active window for the Alt shortcuts to reach it.
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    for (const Case& c : cases) {
        QTest::keyClick(&dialog, c.key, Qt::AltModifier);
        EXPECT_EQ(QApplication::focusWidget(), c.field)
            << "Alt+" << QKeySequence(c.key).toString().toStdString();
    }

    // Return in a line edit triggers the default button, "Guardar", so the now-filled callsign
    // passes the checks and is written.
    dialog.edit_callsign()->setText("QZ7TRL");
    dialog.edit_callsign()->setFocus();
    QTest::keyClick(dialog.edit_callsign(), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(config::load_config(ini().toStdString()).get("ysf", "callsign"), "QZ7TRL");
}

// A stable port name (a link such as /dev/serial/by-id/…) is recognised by the device it leads
// to, shown and saved as written; a typed port is saved as typed.
TEST_F(SetupDialogFiles, StablePortNamesAndTypedPorts) {
    // A fake device and a by-id link are built in the temporary folder. The link target
    // "../../ttyFAKE1" is relative to dev/serial/by-id and resolves to dev/ttyFAKE1.
    QDir(dir.path()).mkpath("dev/serial/by-id");
    const QString device = dir.filePath("dev/ttyFAKE1");
    write_file(device, "");
    const QString stable = dir.filePath("dev/serial/by-id/usb-Radio_1234-if00");
    ASSERT_TRUE(QFile::link("../../ttyFAKE1", stable));
    const setup_dialog::PortList ports = {{dir.filePath("dev/ttyFAKE0"), "Otro"},
                                          {device, "Adaptador B"}};
    EXPECT_TRUE(setup_dialog::same_port(stable, device));
    EXPECT_FALSE(setup_dialog::same_port(stable, dir.filePath("dev/ttyFAKE0")));
    EXPECT_TRUE(main_gui::_port_available(stable, ports_of(ports)))
        << "no missing-port warning for a stable name";

    // The dialog shows the link name rather than the device, takes the description from the
    // device's entry, keeps the link over a refresh and saves it as written.
    config::Config cfg = station(stable.toStdString().c_str());
    {
        SetupDialog dialog(cfg, ini(), nullptr, ports_of(ports));
        EXPECT_EQ(dialog.combo_port()->currentText(), stable);
        EXPECT_EQ(dialog.port_description()->text(), "Adaptador B");
        dialog.btn_refresh_ports()->click();
        EXPECT_EQ(dialog.combo_port()->currentText(), stable) << "kept over a refresh";
        dialog.btn_save()->click();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(config::load_config(ini().toStdString()).get("ft5d", "port"),
                  stable.toStdString());
    }
    // A typed port matches no entry, so the description shows the dash. The port is saved with its
    // spaces trimmed.
    SetupDialog dialog(cfg, ini(), nullptr, ports_of(ports));
    dialog.combo_port()->setEditText(" /dev/ttyACM7 ");
    EXPECT_EQ(dialog.port_description()->text(), DASH);
    dialog.btn_save()->click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(config::load_config(ini().toStdString()).get("ft5d", "port"), "/dev/ttyACM7");
}

// The MQTT port, name and keepalive fields show their defaults only as placeholders. Without a
// host, saving writes no [mqtt] section.
TEST_F(SetupDialogFiles, MqttGroupLoadsSavesAndChecksItsFields) {
    // Without the section and without a broker, the file gets no [mqtt].
    {
        SetupDialog dialog(station(), ini(), nullptr, ports_of({}));
        EXPECT_EQ(dialog.edit_mqtt_host()->text(), "");
        EXPECT_EQ(dialog.edit_mqtt_port()->placeholderText(), "1883");
        EXPECT_EQ(dialog.edit_mqtt_name()->placeholderText(), "tarnvale");
        EXPECT_EQ(dialog.edit_mqtt_keepalive()->placeholderText(), "60");
        EXPECT_EQ(dialog.edit_mqtt_password()->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(dialog.check_mqtt_commands()->isChecked());
        dialog.btn_save()->click();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(config::load_config(ini().toStdString()).has_section("mqtt"));
    }

    // The port key is not set here, so the port field stays empty rather than showing 1883.
    config::Config cfg = station();
    cfg.set("mqtt", "host", "broker.example.org");
    cfg.set("mqtt", "username", "club");
    cfg.set("mqtt", "password", "clave mqtt");
    cfg.set("mqtt", "commands", "1");
    cfg.set("mqtt", "ca_file", "/etc/ssl/club.pem");
    SetupDialog dialog(cfg, ini(), nullptr, ports_of({}));
    EXPECT_EQ(dialog.edit_mqtt_host()->text(), "broker.example.org");
    EXPECT_EQ(dialog.edit_mqtt_username()->text(), "club");
    EXPECT_EQ(dialog.edit_mqtt_password()->text(), "clave mqtt");
    EXPECT_EQ(dialog.edit_mqtt_port()->text(), "");
    EXPECT_TRUE(dialog.check_mqtt_commands()->isChecked());
    EXPECT_EQ(dialog.edit_mqtt_ca_file()->text(), "/etc/ssl/club.pem");

    // A value the programs would refuse is not written.
    write_file(ini(), "[ft5d]\nport = /dev/ttyUSB0\n");
    gui_test::ModalAnswerer answerer;
    dialog.show();
    // A keepalive of 3 is refused before writing. The message names "[mqtt] keepalive" but never
    // contains the password, and the file keeps its old content.
    dialog.edit_mqtt_keepalive()->setText("3");
    dialog.btn_save()->click();
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, "Error al guardar");
    EXPECT_TRUE(answerer.seen()[0].text.contains("[mqtt] keepalive"))
        << answerer.seen()[0].text.toStdString();
    EXPECT_FALSE(answerer.seen()[0].text.contains("clave mqtt"));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(read_file(ini()), "[ft5d]\nport = /dev/ttyUSB0\n");

    // The saved values are read back through settings::Settings, so the name's trimming, the port
    // number and the cleared commands box are checked as the programs see them.
    dialog.edit_mqtt_port()->setText("8883");
    dialog.edit_mqtt_name()->setText(" club/norte ");
    dialog.edit_mqtt_keepalive()->setText("30");
    dialog.check_mqtt_commands()->setChecked(false);
    dialog.btn_save()->click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    const settings::Mqtt m = settings::Settings(config::load_config(ini().toStdString())).mqtt();
    EXPECT_EQ(m.host, "broker.example.org");
    EXPECT_EQ(m.port, 8883);
    EXPECT_EQ(m.username, "club");
    EXPECT_EQ(m.password, "clave mqtt");
    EXPECT_EQ(m.name, "club/norte");
    EXPECT_EQ(m.keepalive_s, 30);
    EXPECT_FALSE(m.commands);
    EXPECT_EQ(m.ca_file, "/etc/ssl/club.pem");
}

// Tests the Alt mnemonics of the MQTT fields from an empty configuration. The window must be
// active for them to work.
TEST_F(SetupDialogFiles, MqttCaptionsLeadToTheirFields) {
    SetupDialog dialog(config::Config{}, ini(), nullptr, ports_of({}));
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    struct Case {
        Qt::Key key;
        QWidget* field;
    };
    const Case cases[] = {
        {Qt::Key_I, dialog.edit_mqtt_host()},     {Qt::Key_R, dialog.edit_mqtt_port()},
        {Qt::Key_U, dialog.edit_mqtt_username()}, {Qt::Key_N, dialog.edit_mqtt_password()},
        {Qt::Key_E, dialog.edit_mqtt_name()},     {Qt::Key_K, dialog.edit_mqtt_keepalive()},
        {Qt::Key_L, dialog.edit_mqtt_ca_file()},
    };
    for (const Case& c : cases) {
        QTest::keyClick(&dialog, c.key, Qt::AltModifier);
        EXPECT_EQ(QApplication::focusWidget(), c.field)
            << "Alt+" << QKeySequence(c.key).toString().toStdString();
    }
    // Alt+A ticks the commands box through an animated click with a short delay, so the result is
    // polled rather than checked at once.
    QTest::keyClick(&dialog, Qt::Key_A, Qt::AltModifier);
    // The box is ticked by an animated click, after a short delay.
    EXPECT_TRUE(
        gui_test::wait_until([&] { return dialog.check_mqtt_commands()->isChecked(); }, 5000))
        << "Alt+A ticks the commands box";
}

// ---- A configured port that is not connected ----

TEST_F(SetupDialogFiles, AbsentPortStaysMarkedSelectedAndIsSavedBack) {
    // A configured port that is not connected is kept as an extra item with " (no conectado)"
    // appended and the dash as its description. The warning shows only when no other port is
    // detected. Both rounds, before and after a refresh, must look the same, and the port is saved
    // back without the suffix.
    struct Case {
        const char* name;
        setup_dialog::PortList ports;
    };
    const Case cases[] = {{"other ports detected", TWO_PORTS}, {"no port detected", {}}};
    for (const Case& c : cases) {
        SetupDialog dialog(station("/dev/ttyGONE"), ini(), nullptr, ports_of(c.ports));
        dialog.show();
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(dialog.combo_port()->currentText(), "/dev/ttyGONE (no conectado)")
                << c.name << ", round " << round;
            EXPECT_EQ(dialog.combo_port()->count(), static_cast<int>(c.ports.size()) + 1) << c.name;
            EXPECT_EQ(dialog.port_description()->text(), DASH) << c.name;
            EXPECT_EQ(dialog.port_warning()->isHidden(), !c.ports.empty()) << c.name;
            dialog.btn_refresh_ports()->click();
        }
        dialog.btn_save()->click();
        ASSERT_EQ(dialog.result(), QDialog::Accepted) << c.name;
        EXPECT_EQ(config::load_config(ini().toStdString()).get("ft5d", "port"), "/dev/ttyGONE")
            << c.name << ": saved back unchanged";
    }
}

// The provider lambda captures detected by reference, so each refresh sees the edited list. Once
// the port appears, the mark goes away and the count is 3. When it disappears again, the mark
// returns, and choosing another port saves that port.
TEST_F(SetupDialogFiles, AbsentPortGivesWayToAChoiceOrToItsReturn) {
    setup_dialog::PortList detected = TWO_PORTS;
    SetupDialog dialog(station("/dev/ttyGONE"), ini(), nullptr, [&detected] { return detected; });
    dialog.show();
    detected.emplace_back("/dev/ttyGONE", "Adaptador C");
    dialog.btn_refresh_ports()->click();
    EXPECT_EQ(dialog.combo_port()->currentText(), "/dev/ttyGONE") << "plugged in: no mark";
    EXPECT_EQ(dialog.combo_port()->count(), 3);
    EXPECT_EQ(dialog.port_description()->text(), "Adaptador C");

    detected = TWO_PORTS;
    dialog.btn_refresh_ports()->click();
    ASSERT_EQ(dialog.combo_port()->currentText(), "/dev/ttyGONE (no conectado)");
    dialog.combo_port()->setCurrentIndex(dialog.combo_port()->findText("/dev/ttyUSB1"));
    EXPECT_EQ(dialog.port_description()->text(), "Adaptador B");
    dialog.btn_save()->click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(config::load_config(ini().toStdString()).get("ft5d", "port"), "/dev/ttyUSB1");
}

}  // namespace
