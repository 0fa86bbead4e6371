#include "gui/widgets.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QStyleOption>

#include <gtest/gtest.h>

#include <memory>

#include "gui/styles.h"

namespace {

const QString DASH = QStringLiteral("\u2014");

// The colour a label's own style sheet gives it.
QString css_colour(const QLabel* label) {
    const QString css = label->styleSheet();
    const int at = css.indexOf(QLatin1String("color: "));
    return at < 0 ? QString() : css.mid(at + 7, 7);
}

TEST(StatusDot, PaintsEachStateInItsColour) {
    struct Case {
        const char* state;
        const char* colour;
    };
    const Case cases[] = {
        {"connected", "#39d353"}, {"disconnected", "#f85149"}, {"connecting", "#e8a020"},
        {"error", "#f85149"},     {"unknown", "#4a5568"},      {"", "#4a5568"},
    };
    StatusDot dot;
    EXPECT_EQ(dot.size(), QSize(10, 10));
    EXPECT_EQ(dot.state(), "disconnected");
    for (const Case& c : cases) {
        dot.set_state(QString::fromLatin1(c.state));
        const QImage image = dot.grab().toImage();
        EXPECT_EQ(image.pixelColor(5, 5).name(), QLatin1String(c.colour)) << "state " << c.state;
        // Radius 4: the corners stay unpainted.
        EXPECT_NE(image.pixelColor(0, 0).name(), QLatin1String(c.colour)) << "state " << c.state;
    }
}

TEST(RadioInfoPanel, ShowsTheRecordAndItsGaps) {
    struct Case {
        const char* name;
        QVariantMap info;
        const char* model;
        const char* serial;
        const char* origin;
        const char* firmware_date;
    };
    const Case cases[] = {
        {"full",
         {{"model", " FT5D "},
          {"origin", "ARG"},
          {"firmware", "1.11"},
          {"date", "20240101"},
          {"serial", "12345"}},
         "FT5D",
         "12345",
         "ARG",
         "1.11 (20240101)"},
        {"blank date",
         {{"firmware", "1.11"}, {"date", "  "}},
         "\u2014",
         "\u2014",
         "\u2014",
         "1.11 ()"},
        {"blank firmware",
         {{"firmware", " "}, {"date", "20240101"}, {"model", "  "}},
         "\u2014",
         "\u2014",
         "\u2014",
         "\u2014"},
        {"empty", {}, "\u2014", "\u2014", "\u2014", "\u2014"},
    };
    RadioInfoPanel panel;
    for (const Case& c : cases) {
        panel.update_info(c.info);
        EXPECT_EQ(panel.value_text("model"), QString::fromUtf8(c.model)) << c.name;
        EXPECT_EQ(panel.value_text("serial"), QString::fromUtf8(c.serial)) << c.name;
        EXPECT_EQ(panel.value_text("origin"), QString::fromUtf8(c.origin)) << c.name;
        EXPECT_EQ(panel.value_text("firmware_date"), QString::fromUtf8(c.firmware_date)) << c.name;
    }
    panel.update_info({{"model", "FT5D"}, {"serial", "1"}});
    panel.clear();
    for (const char* key : {"model", "serial", "origin", "firmware_date"}) {
        EXPECT_EQ(panel.value_text(key), DASH) << key;
    }
}

TEST(OperatorCard, FillsAndClears) {
    OperatorCard card;
    EXPECT_EQ(card.objectName(), "op_card");
    EXPECT_EQ(card.callsign_label()->text(), DASH);
    EXPECT_EQ(css_colour(card.callsign_label()), "#4a5568");

    card.update_operator({{"callsign", " QZ7TRL "},
                          {"name", "Ana"},
                          {"city", "Rosario"},
                          {"state", " "},
                          {"country", "Argentina"},
                          {"dmr_id", "7220001"}});
    EXPECT_EQ(card.callsign_label()->text(), "QZ7TRL");
    EXPECT_EQ(css_colour(card.callsign_label()), "#00d4d8");
    EXPECT_EQ(card.dmr_id_label()->text(), "7220001");
    EXPECT_EQ(card.name_label()->text(), "Ana");
    EXPECT_EQ(css_colour(card.name_label()), "#c9d1d9");
    EXPECT_EQ(card.location_label()->text(), "Rosario, Argentina");

    card.update_operator({{"callsign", ""}, {"city", ""}, {"state", ""}, {"country", " "}});
    EXPECT_EQ(card.callsign_label()->text(), DASH);
    EXPECT_EQ(css_colour(card.callsign_label()), "#4a5568");
    EXPECT_EQ(card.dmr_id_label()->text(), DASH);
    EXPECT_EQ(card.name_label()->text(), DASH);
    EXPECT_EQ(card.location_label()->text(), DASH);

    card.update_operator({{"callsign", "QZ7TRL"}, {"name", "Ana"}});
    card.set_rx(true);
    card.update_operator({});
    EXPECT_EQ(card.callsign_label()->text(), DASH) << "the empty record clears the card";
    EXPECT_EQ(card.name_label()->text(), DASH);
    EXPECT_EQ(card.rx_dot()->state(), "disconnected");
}

TEST(OperatorCard, ReceptionIndicator) {
    OperatorCard card;
    card.set_rx(true);
    EXPECT_EQ(card.rx_dot()->state(), "connected");
    EXPECT_EQ(css_colour(card.rx_label()), "#39d353");
    EXPECT_TRUE(card.rx_label()->styleSheet().contains("font-weight: bold"));
    card.set_rx(false);
    EXPECT_EQ(card.rx_dot()->state(), "disconnected");
    EXPECT_EQ(css_colour(card.rx_label()), "#4a5568");
    EXPECT_TRUE(card.rx_label()->styleSheet().contains("font-weight: bold"));
}

TEST(OperatorCard, FontsSurviveTheApplicationTheme) {
    OperatorCard card;
    card.ensurePolished();
    card.callsign_label()->ensurePolished();
    card.dmr_id_label()->ensurePolished();
    card.name_label()->ensurePolished();
    const QFont callsign = card.callsign_label()->font();
    EXPECT_EQ(callsign.family(), "Consolas");
    EXPECT_EQ(callsign.pointSize(), 26);
    EXPECT_TRUE(callsign.bold());
    EXPECT_EQ(card.dmr_id_label()->font().pointSize(), 22);
    EXPECT_EQ(card.name_label()->font().family(), "Segoe UI");
    EXPECT_EQ(card.name_label()->font().pointSize(), 16);
}

TEST(YSFMonitor, CallsignBeforeLookup) {
    YSFMonitor monitor;
    EXPECT_EQ(monitor.objectName(), "ysf_monitor");
    OperatorCard* card = monitor.card();
    monitor.set_ptt(true);
    monitor.update_operator({{"callsign", "OLD1"}, {"dmr_id", "1"}, {"city", "X"}});
    monitor.set_callsign(" QZ7TRL ", "node");
    EXPECT_EQ(card->callsign_label()->text(), "QZ7TRL");
    EXPECT_EQ(css_colour(card->callsign_label()), "#00d4d8");
    EXPECT_EQ(card->name_label()->text(), QStringLiteral("buscando\u2026"));
    EXPECT_EQ(css_colour(card->name_label()), "#4a5568");
    EXPECT_EQ(card->location_label()->text(), "");
    EXPECT_EQ(card->dmr_id_label()->text(), DASH);
    EXPECT_EQ(card->rx_dot()->state(), "connected") << "reception is not touched";

    monitor.update_operator({{"callsign", "QZ7TRL"}, {"name", "Ana"}});
    EXPECT_EQ(card->name_label()->text(), "Ana");
    EXPECT_EQ(css_colour(card->name_label()), "#c9d1d9");

    monitor.set_callsign("   ");
    EXPECT_EQ(card->callsign_label()->text(), DASH) << "a blank callsign clears the card";
    EXPECT_EQ(card->rx_dot()->state(), "disconnected");
}

TEST(YSFMonitor, OutsideTextIsNeverMarkup) {
    YSFMonitor monitor;
    monitor.set_callsign("<b>X</b>");
    monitor.update_operator({{"callsign", "<i>Y</i>"}, {"name", "<img src=x>"}, {"city", "<u>"}});
    for (const QLabel* label : {monitor.card()->callsign_label(), monitor.card()->name_label(),
                                monitor.card()->location_label(), monitor.card()->dmr_id_label()}) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
}

TEST(SizedMsgbox, IsNeverNarrowerThanItsMinimum) {
    std::unique_ptr<QMessageBox> plain(
        new QMessageBox(QMessageBox::Information, "T", "Hola", QMessageBox::Ok));
    plain->show();
    QApplication::processEvents();
    ASSERT_LT(plain->width(), 420) << "a one-word box is narrow by itself";

    std::unique_ptr<QMessageBox> box(
        widgets::_sized_msgbox(QMessageBox::Information, "T", "Hola", QMessageBox::Ok));
    EXPECT_FALSE(box->isVisible());
    box->show();
    QApplication::processEvents();
    EXPECT_GE(box->width(), 420);
    EXPECT_EQ(box->text(), "Hola");
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
}

TEST(Theme, SheetHoldsTheButtonRules) {
    const QString dark = QString::fromLatin1(styles::DARK);
    for (const char* selector : {"QPushButton#btn_primary", "QPushButton#btn_danger",
                                 "QGroupBox::title", "QStatusBar", "QToolTip"}) {
        EXPECT_TRUE(dark.contains(QLatin1String(selector))) << selector;
    }
    EXPECT_EQ(qApp->styleSheet(), dark);
    EXPECT_EQ(QApplication::font().family(), "Segoe UI");
    EXPECT_EQ(QApplication::font().pointSize(), 10);
}

// Draws like the group boxes of the main window; exposes the text handed to the style.
class TitleProbe : public CapsGroupBox {
public:
    using CapsGroupBox::CapsGroupBox;
    QString drawn_title() const {
        QStyleOptionGroupBox option;
        initStyleOption(&option);
        return option.text;
    }
};

TEST(Theme, GroupTitlesAreDrawnInCapitalsAndKeepTheirText) {
    TitleProbe box(QStringLiteral("Radio FTM-100D"));
    EXPECT_EQ(box.drawn_title(), "RADIO FTM-100D");
    EXPECT_EQ(box.title(), "Radio FTM-100D");
    box.setTitle(QStringLiteral("Reflector"));
    EXPECT_EQ(box.drawn_title(), "REFLECTOR");
}

}  // namespace
