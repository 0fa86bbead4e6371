// The checks of "Guardar", through the setup dialog: required fields, the frequency and offset
// the radio takes, a DMR ID of digits; one message per problem, naming its field, and nothing
// written while one remains.

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/config.h"
#include "gui/gui_test_util.h"
#include "gui/setup_checks.h"
#include "gui/setup_dialog.h"
#include "gui/setup_fixture.h"
#include "gui/startup.h"

namespace {

using gui_test::ports_of;
using gui_test::read_file;
using gui_test::SetupDialogFiles;
using gui_test::station;
using gui_test::TWO_PORTS;
using gui_test::write_file;

// The checks on a configuration as a file holds it: keys the dialog always writes may be absent
// there, and read as the programs read them (the default frequency, no offset).
TEST(SetupChecks, ConfigurationAsWritten) {
    using setup_checks::Field;
    struct Case {
        const char* name;
        config::Config cfg;
        std::vector<Field> want;
    };
    config::Config bad_rf = station();
    bad_rf.set("radio", "freq", " ");
    bad_rf.set("radio", "offset", "1e3");
    bad_rf.set("radio", "dmr_id", "7220001");
    config::Config blanks;
    blanks.set("ft5d", "port", " ");
    blanks.set("ft5d", "sysop", "\t");
    blanks.set("ysf", "callsign", "");
    const Case cases[] = {
        {"station without [radio]", station(), {}},
        {"empty", config::Config{}, {Field::PORT, Field::SYSOP, Field::CALLSIGN}},
        {"blanks", blanks, {Field::PORT, Field::SYSOP, Field::CALLSIGN}},
        {"blank frequency, offset of 1000", bad_rf, {Field::FREQ, Field::OFFSET}},
    };
    for (const Case& c : cases) {
        std::vector<Field> got;
        for (const setup_checks::Problem& p : setup_checks::problems(settings::Settings(c.cfg))) {
            got.push_back(p.field);
        }
        EXPECT_EQ(got, c.want) << c.name;
    }
}

const QString CHECK_TITLE = QStringLiteral("Revis\u00e1 la configuraci\u00f3n");
const std::string OLD_FILE = "[ft5d]\nport = /dev/ttyUSB0\n";

// One field at a time over a station that passes: refused with a message naming the field (the
// file untouched, the dialog open, the focus on the field), or saved trimmed.
// A text field and the key it is saved to.
struct FieldRef {
    QLineEdit* (SetupDialog::*edit)() const;
    const char* section;
    const char* key;
};
const FieldRef SYSOP{&SetupDialog::edit_sysop, "ft5d", "sysop"};
const FieldRef CALLSIGN{&SetupDialog::edit_callsign, "ysf", "callsign"};
const FieldRef FREQ{&SetupDialog::edit_freq, "radio", "freq"};
const FieldRef OFFSET{&SetupDialog::edit_offset, "radio", "offset"};
const FieldRef DMR_ID{&SetupDialog::edit_dmr_id, "radio", "dmr_id"};

TEST_F(SetupDialogFiles, FieldChecks) {
    struct Case {
        FieldRef field;
        const char* text;
        const char* want;  // the message's start; null: saved
    };
    const Case cases[] = {
        {SYSOP, "", "Sysop: "},
        {SYSOP, "   ", "Sysop: "},
        {CALLSIGN, "", "Callsign YSF: "},
        {FREQ, "", "Frecuencia: escrib\u00ed"},
        {FREQ, "abc", "Frecuencia: \u00ababc\u00bb"},
        {FREQ, "436,900", "Frecuencia: \u00ab436,900\u00bb"},
        {FREQ, "99.99999", "Frecuencia: "},
        {FREQ, "1000", "Frecuencia: "},
        {FREQ, "999.999996", "Frecuencia: "},  // 1000.00000 in the radio's five decimals
        {FREQ, "-10.5", "Frecuencia: "},
        {FREQ, "0", "Frecuencia: "},
        {FREQ, "1e400", "Frecuencia: "},
        {FREQ, "nan", "Frecuencia: "},
        {FREQ, "100", nullptr},
        {FREQ, "999.99999", nullptr},
        {FREQ, " 145.525 ", nullptr},
        {OFFSET, "x", "Offset: \u00abx\u00bb"},
        {OFFSET, "+1000", "Offset: "},
        {OFFSET, "-1000.000000", "Offset: "},
        {OFFSET, "", nullptr},
        {OFFSET, "-000.600000", nullptr},
        {OFFSET, "+999.999999", nullptr},
        {DMR_ID, "722a001", "DMR ID: \u00ab722a001\u00bb"},
        {DMR_ID, "+7220001", "DMR ID: "},
        {DMR_ID, "722 0001", "DMR ID: "},
        {DMR_ID, "", nullptr},
        {DMR_ID, " 7220001 ", nullptr},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.field.key) + " '" + c.text + "'";
        write_file(ini(), OLD_FILE);
        gui_test::ModalAnswerer answerer;
        SetupDialog dialog(station(), ini(), nullptr, ports_of(TWO_PORTS));
        dialog.show();
        QLineEdit* field = (dialog.*c.field.edit)();
        field->setText(QString::fromUtf8(c.text));
        dialog.btn_save()->click();
        if (!c.want) {
            EXPECT_TRUE(answerer.seen().empty()) << name;
            ASSERT_EQ(dialog.result(), QDialog::Accepted) << name;
            const config::Config saved = config::load_config(ini().toStdString());
            EXPECT_EQ(saved.get(c.field.section, c.field.key),
                      QString::fromUtf8(c.text).trimmed().toStdString())
                << name;
            continue;
        }
        ASSERT_EQ(answerer.seen().size(), 1u) << name;
        EXPECT_EQ(answerer.seen()[0].title, CHECK_TITLE) << name;
        const QString text = answerer.seen()[0].text;
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.want)))
            << name << ": " << text.toStdString();
        EXPECT_FALSE(text.contains('\n')) << name << ": one problem, one line";
        EXPECT_TRUE(dialog.isVisible()) << name;
        EXPECT_NE(dialog.result(), QDialog::Accepted) << name;
        EXPECT_EQ(dialog.focusWidget(), field) << name;
        EXPECT_EQ(read_file(ini()), OLD_FILE) << name << ": nothing written";
    }
}

TEST_F(SetupDialogFiles, PortIsRequired) {
    struct Case {
        const char* name;
        setup_dialog::PortList ports;
        const char* typed;  // null: left as listed
    };
    const Case cases[] = {{"none detected, none configured", {}, nullptr},
                          {"text cleared", TWO_PORTS, ""},
                          {"blanks typed", TWO_PORTS, "   "}};
    for (const Case& c : cases) {
        write_file(ini(), OLD_FILE);
        gui_test::ModalAnswerer answerer;
        SetupDialog dialog(station(""), ini(), nullptr, ports_of(c.ports));
        dialog.show();
        if (c.typed) {
            dialog.combo_port()->setEditText(c.typed);
        }
        dialog.btn_save()->click();
        ASSERT_EQ(answerer.seen().size(), 1u) << c.name;
        EXPECT_TRUE(answerer.seen()[0].text.startsWith("Puerto: ")) << c.name;
        EXPECT_EQ(dialog.focusWidget(), dialog.combo_port()) << c.name;
        EXPECT_EQ(read_file(ini()), OLD_FILE) << c.name;
    }
}

// An empty form: every problem is listed at once, in the form's order, as plain text; nothing is
// written; once corrected, the save goes through.
TEST_F(SetupDialogFiles, EveryProblemIsListedAndNothingIsWritten) {
    gui_test::ModalAnswerer answerer;
    Qt::TextFormat format = Qt::RichText;
    answerer.then([&format](QWidget* w) {
        format = qobject_cast<QMessageBox*>(w)->textFormat();
        gui_test::ModalAnswerer::close_any(w);
    });
    SetupDialog dialog(config::Config{}, ini(), nullptr, ports_of({}));
    dialog.show();
    dialog.edit_freq()->setText("<b>1</b>");
    dialog.edit_dmr_id()->setText("x1");
    dialog.btn_save()->click();
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, CHECK_TITLE);
    EXPECT_EQ(answerer.seen()[0].informative,
              QStringLiteral("No se guard\u00f3 nada. Correg\u00ed los campos y volv\u00e9 a "
                             "guardar."));
    const QStringList lines = answerer.seen()[0].text.split('\n');
    const QStringList want = {
        "Puerto: ", "Sysop: ", "Callsign YSF: ", QStringLiteral("Frecuencia: \u00ab<b>1</b>\u00bb"),
        QStringLiteral("DMR ID: \u00abx1\u00bb")};
    ASSERT_EQ(lines.size(), want.size()) << answerer.seen()[0].text.toStdString();
    for (qsizetype i = 0; i < want.size(); ++i) {
        EXPECT_TRUE(lines[i].startsWith(want[i])) << lines[i].toStdString();
    }
    EXPECT_EQ(format, Qt::PlainText) << "typed text is never read as markup";
    EXPECT_EQ(dialog.focusWidget(), dialog.combo_port());
    EXPECT_FALSE(QFile::exists(ini()));
    EXPECT_FALSE(dialog.config().has_section("ft5d")) << "the dialog's copy is untouched too";

    dialog.combo_port()->setEditText("/dev/ttyUSB0");
    dialog.edit_sysop()->setText("QZ7TRL");
    dialog.edit_callsign()->setText("QZ7ABC");
    dialog.edit_freq()->setText("145.525");
    dialog.edit_dmr_id()->setText("");
    dialog.btn_save()->click();
    EXPECT_EQ(answerer.seen().size(), 1u);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(config::load_config(ini().toStdString()).get("radio", "freq"), "145.525");
}

// The first run: a refused save does not claim the configuration was saved, and the dialog stays
// for a correction; the first valid save still ends in the restart notice.
TEST_F(SetupDialogFiles, FirstRunRefusedSaveClaimsNothing) {
    gui_test::ModalAnswerer answerer(false);
    QPointer<SetupDialog> opened;
    answerer.then([&opened](QWidget* w) {
        opened = qobject_cast<SetupDialog*>(w);
        ASSERT_NE(opened, nullptr);
        opened->btn_save()->click();
    });
    answerer.then([&opened](QWidget* box) {
        gui_test::ModalAnswerer::close_any(box);
        if (!opened) {
            ADD_FAILURE() << "the dialog closed";
            return;
        }
        // The correction, once the refused save has returned; dropped with the dialog.
        const QPointer<SetupDialog> dialog = opened;
        QTimer::singleShot(0, dialog.data(), [dialog] {
            dialog->edit_sysop()->setText("QZ7TRL");
            dialog->edit_callsign()->setText("QZ7ABC");
            dialog->btn_save()->click();
        });
    });
    answerer.then(gui_test::ModalAnswerer::press(QMessageBox::Ok));
    EXPECT_EQ(main_gui::run(*qApp, ini(), ports_of(TWO_PORTS)), 0);
    ASSERT_EQ(answerer.seen().size(), 3u);
    EXPECT_EQ(answerer.seen()[0].class_name, "SetupDialog");
    EXPECT_EQ(answerer.seen()[1].title, CHECK_TITLE);
    EXPECT_FALSE(answerer.seen()[1].text.contains("guardada"));
    EXPECT_EQ(answerer.seen()[2].title, QStringLiteral("Configuraci\u00f3n guardada"));
    const config::Config saved = config::load_config(ini().toStdString());
    EXPECT_EQ(saved.get("ft5d", "sysop"), "QZ7TRL");
    EXPECT_EQ(saved.get("ft5d", "port"), "/dev/ttyUSB0");
}

}  // namespace
