/*
 * Checks the station window's widgets through their accessors and through rendered pixels. It
 * covers the status dot's colour for each state, the radio info panel and the operator card
 * filling their fields or falling back to a dash, and the monitor showing a callsign before its
 * lookup returns. It also covers the sized message box and the theme: its sheet, fonts,
 * capitalised group titles and the combo-box arrow. grab() needs a QApplication, and the Theme
 * test asserts that qApp already carries the dark sheet, so the pixel and font checks run under
 * that sheet. Several loops reuse one widget across cases, so each case also proves that the
 * previous case's values are replaced.
 */
#include "gui/widgets.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QStyleOption>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gui/styles.h"

namespace {

// The placeholder that every empty field is expected to show.
const QString DASH = QStringLiteral("\u2014");

// The colour a label's own style sheet gives it.
QString css_colour(const QLabel* label) {
    // Finds the first "color: " in the label's own sheet and returns the seven characters after
    // it, the length of a #rrggbb code; at + 7 skips "color: " itself.
    const QString css = label->styleSheet();
    const int at = css.indexOf(QLatin1String("color: "));
    // A sheet without the text gives an empty string. Only the first match counts, and that
    // includes one inside a longer property name ending in "color: ".
    return at < 0 ? QString() : css.mid(at + 7, 7);
}

// Each state is read at the centre pixel (5, 5) of the 10×10 dot. "disconnected" and "error" share
// #f85149, and an unknown or empty state falls back to #4a5568.
TEST(StatusDot, PaintsEachStateInItsColour) {
    struct Case {
        const char* state;
        const char* colour;
    };
    const Case cases[] = {
        {"connected", "#39d353"}, {"disconnected", "#f85149"}, {"connecting", "#e8a020"},
        {"error", "#f85149"},     {"unknown", "#4a5568"},      {"", "#4a5568"},
    };
    // A fresh dot is 10×10 and "disconnected" before any set_state call.
    StatusDot dot;
    EXPECT_EQ(dot.size(), QSize(10, 10));
    EXPECT_EQ(dot.state(), "disconnected");
    for (const Case& c : cases) {
        dot.set_state(QString::fromLatin1(c.state));
        // grab() renders the widget into a pixmap, so the colour checked is what paintEvent draws,
        // not a stored property.
        const QImage image = dot.grab().toImage();
        EXPECT_EQ(image.pixelColor(5, 5).name(), QLatin1String(c.colour)) << "state " << c.state;
        // Radius 4: the corners stay unpainted.
        EXPECT_NE(image.pixelColor(0, 0).name(), QLatin1String(c.colour)) << "state " << c.state;
    }
}

// Values are trimmed, and a blank or absent value shows the dash. firmware_date is "firmware
// (date)" whenever firmware is non-blank, even with a blank date, which gives "1.11 ()". A blank
// firmware turns the whole field into the dash whatever the date holds.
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
    // One panel serves every case, so "blank date" after "full" also proves that model, serial and
    // origin are overwritten with the dash rather than kept.
    RadioInfoPanel panel;
    for (const Case& c : cases) {
        panel.update_info(c.info);
        EXPECT_EQ(panel.value_text("model"), QString::fromUtf8(c.model)) << c.name;
        EXPECT_EQ(panel.value_text("serial"), QString::fromUtf8(c.serial)) << c.name;
        EXPECT_EQ(panel.value_text("origin"), QString::fromUtf8(c.origin)) << c.name;
        EXPECT_EQ(panel.value_text("firmware_date"), QString::fromUtf8(c.firmware_date)) << c.name;
    }
    panel.update_info({{"model", "FT5D"}, {"serial", "1"}});
    // clear() after a filled update resets all four fields to the dash.
    panel.clear();
    for (const char* key : {"model", "serial", "origin", "firmware_date"}) {
        EXPECT_EQ(panel.value_text(key), DASH) << key;
    }
}

TEST(OperatorCard, FillsAndClears) {
    OperatorCard card;
    EXPECT_EQ(card.objectName(), "op_card");
    EXPECT_EQ(card.callsign_label()->text(), DASH);
    // With the dash shown, the callsign is drawn in #4a5568; once a callsign is shown, the test
    // expects #00d4d8.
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
    // Location joins the non-blank parts among city, state and country with ", ", so the blank
    // state is skipped.
    EXPECT_EQ(card.location_label()->text(), "Rosario, Argentina");

    // Empty and blank values bring every field back to the dash. name and dmr_id are absent from
    // this record and are reset too, not carried over.
    card.update_operator({{"callsign", ""}, {"city", ""}, {"state", ""}, {"country", " "}});
    EXPECT_EQ(card.callsign_label()->text(), DASH);
    EXPECT_EQ(css_colour(card.callsign_label()), "#4a5568");
    EXPECT_EQ(card.dmr_id_label()->text(), DASH);
    EXPECT_EQ(card.name_label()->text(), DASH);
    EXPECT_EQ(card.location_label()->text(), DASH);

    card.update_operator({{"callsign", "QZ7TRL"}, {"name", "Ana"}});
    card.set_rx(true);
    // An empty record clears the whole card, including the reception dot that set_rx(true) lit
    // just before.
    card.update_operator({});
    EXPECT_EQ(card.callsign_label()->text(), DASH) << "the empty record clears the card";
    EXPECT_EQ(card.name_label()->text(), DASH);
    EXPECT_EQ(card.rx_dot()->state(), "disconnected");
}

// set_rx changes the dot's state and the label's colour together. The label stays bold in both
// states, so only the colour tells reception apart.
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
    // ensurePolished applies the application sheet before the fonts are read. The labels must keep
    // their own family, size and weight afterwards rather than the 10 pt application font.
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
    // set_callsign shows the trimmed callsign at once and puts a searching placeholder in the
    // dimmed colour as the name. It empties the location (an empty string, not the dash) and sets
    // dmr_id to the dash, discarding the earlier operator's details. Reception stays as set_ptt
    // left it.
    monitor.set_callsign(" QZ7TRL ", "node");
    EXPECT_EQ(card->callsign_label()->text(), "QZ7TRL");
    EXPECT_EQ(css_colour(card->callsign_label()), "#00d4d8");
    EXPECT_EQ(card->name_label()->text(), QStringLiteral("buscando\u2026"));
    EXPECT_EQ(css_colour(card->name_label()), "#4a5568");
    EXPECT_EQ(card->location_label()->text(), "");
    EXPECT_EQ(card->dmr_id_label()->text(), DASH);
    EXPECT_EQ(card->rx_dot()->state(), "connected") << "reception is not touched";

    // The lookup result that follows fills the name and restores its normal colour.
    monitor.update_operator({{"callsign", "QZ7TRL"}, {"name", "Ana"}});
    EXPECT_EQ(card->name_label()->text(), "Ana");
    EXPECT_EQ(css_colour(card->name_label()), "#c9d1d9");

    // A blank callsign counts as none: the card is cleared as for an empty record, and reception
    // goes back to "disconnected".
    monitor.set_callsign("   ");
    EXPECT_EQ(card->callsign_label()->text(), DASH) << "a blank callsign clears the card";
    EXPECT_EQ(card->rx_dot()->state(), "disconnected");
}

// Each label that shows outside text must use Qt::PlainText, so tags in a callsign, name or city
// are displayed literally instead of being rendered.
TEST(YSFMonitor, OutsideTextIsNeverMarkup) {
    YSFMonitor monitor;
    monitor.set_callsign("<b>X</b>");
    monitor.update_operator({{"callsign", "<i>Y</i>"}, {"name", "<img src=x>"}, {"city", "<u>"}});
    for (const QLabel* label : {monitor.card()->callsign_label(), monitor.card()->name_label(),
                                monitor.card()->location_label(), monitor.card()->dmr_id_label()}) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
}

// The plain box with the same text first shows that a one-word box stays under 420 by itself. That
// way the width reached afterwards can only come from _sized_msgbox. The helper returns a box that
// is still hidden, and unique_ptr deletes it at the end.
TEST(SizedMsgbox, IsNeverNarrowerThanItsMinimum) {
    std::unique_ptr<QMessageBox> plain(
        new QMessageBox(QMessageBox::Information, "T", "Hola", QMessageBox::Ok));
    plain->show();
    // Lets the show and the layout settle before the width is read.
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

// The application sheet must be exactly styles::DARK and must contain rules for the primary and
// danger buttons, group-box titles, the status bar and tooltips; the application font must be 10
// pt.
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
    // initStyleOption fills the option as painting does, so option.text is the string handed to
    // the style, which can differ from title().
    QString drawn_title() const {
        QStyleOptionGroupBox option;
        initStyleOption(&option);
        return option.text;
    }
};

// Only the drawn text is capitalised. title() keeps the given case, and a later setTitle is
// capitalised the same way when drawn.
TEST(Theme, GroupTitlesAreDrawnInCapitalsAndKeepTheirText) {
    TitleProbe box(QStringLiteral("Radio FTM-100D"));
    EXPECT_EQ(box.drawn_title(), "RADIO FTM-100D");
    EXPECT_EQ(box.title(), "Radio FTM-100D");
    box.setTitle(QStringLiteral("Reflector"));
    EXPECT_EQ(box.drawn_title(), "REFLECTOR");
}

// The combo boxes' arrow is a small downward triangle in cyan: each row of it narrower than the
// one above, ending in a point.
TEST(Theme, ComboBoxArrowIsADownwardTriangle) {
    // Scans the rightmost 24 logical pixels of a rendered combo box. In each row it counts pixels
    // that pass a loose cyan test (green and blue over 120, red under 90) and keeps only rows with
    // at least one.
    QComboBox box;
    box.addItems({QStringLiteral("YSF"), QStringLiteral("FCS")});
    box.resize(200, 28);
    box.show();
    const QImage image = box.grab().toImage();
    // On a scaled screen grab() returns an image in device pixels, so every width and row limit
    // below is multiplied by dpr.
    const int dpr = static_cast<int>(image.devicePixelRatio());
    std::vector<int> widths;  // cyan pixels per row, rows with any
    for (int y = 0; y < image.height(); ++y) {
        int width = 0;
        for (int x = image.width() - 24 * dpr; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            width += (c.green() > 120 && c.blue() > 120 && c.red() < 90) ? 1 : 0;
        }
        if (width > 0) {
            widths.push_back(width);
        }
    }
    // Between 3 and 7 logical rows, each strictly narrower than the one above, at least 6 wide at
    // the top and at most 3 at the bottom. With dpr 1, rows 7, 5, 3, 1 pass; rows 7, 7, 5 fail the
    // narrowing check.
    ASSERT_GE(widths.size(), 3u) << "an arrow is drawn";
    EXPECT_LE(widths.size(), 7u * dpr) << "a small one";
    for (std::size_t i = 1; i < widths.size(); ++i) {
        EXPECT_LT(widths[i], widths[i - 1]) << "row " << i << " of the arrow is not narrower";
    }
    EXPECT_LE(widths.back(), 3 * dpr) << "it ends in a point";
    EXPECT_GE(widths.front(), 6 * dpr) << "wide at the top";
}

// A long name is shortened with "…" in the card, whose width does not grow; the whole text stays
// the label's text and becomes its tooltip. The card's parts have accessible names.
TEST(OperatorCard, LongNamesAreShortenedAndPartsAreNamed) {
    YSFMonitor monitor;
    // The 206-character name cannot fit inside the 480 fixed width, so it must be elided while the
    // card stays within that width.
    monitor.setFixedWidth(480);
    monitor.show();
    const QString long_name(QStringLiteral("Mar\u00eda ") + QString(200, QLatin1Char('x')));
    monitor.update_operator({{"callsign", "QZ7TRL"}, {"name", long_name}, {"dmr_id", "1"}});
    QApplication::processEvents();
    // qobject_cast gives nullptr unless name_label() really is an ElidedLabel, and the ASSERT
    // stops before any use in that case.
    auto* name = qobject_cast<ElidedLabel*>(monitor.card()->name_label());
    ASSERT_NE(name, nullptr);
    // text() keeps the full string. shown_text() is the shortened version, which ends in the
    // ellipsis.
    EXPECT_EQ(name->text(), long_name);
    EXPECT_TRUE(name->shown_text().endsWith(QStringLiteral("\u2026"))) << name->shown_text().toStdString();
    EXPECT_LE(monitor.card()->width(), 480);
    // The tooltip is set while painting, so it is read only after grab(). It holds the full text
    // while the shown text is shortened and is empty again once a short name fits.
    name->grab();  // paints: the tooltip follows what is shown
    EXPECT_EQ(name->toolTip(), long_name);

    monitor.update_operator({{"callsign", "QZ7TRL"}, {"name", "Ana"}});
    name->grab();
    EXPECT_EQ(name->shown_text(), "Ana");
    EXPECT_TRUE(name->toolTip().isEmpty());

    EXPECT_FALSE(monitor.card()->accessibleName().isEmpty());
    EXPECT_FALSE(monitor.card()->rx_dot()->accessibleName().isEmpty());
    EXPECT_FALSE(monitor.card()->rx_label()->accessibleName().isEmpty());
    // set_ptt(true) lights the reception dot, and its accessible description reports the new
    // state.
    monitor.set_ptt(true);
    EXPECT_EQ(monitor.card()->rx_dot()->accessibleDescription(), "conectado");
}

}  // namespace
