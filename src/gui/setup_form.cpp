/*
 * Supplies the setup dialog's local style sheets and the factories that build its captions,
 * section titles, grids, fields, combo boxes and buttons, all sharing ROW_HEIGHT and CAPTION_WIDTH
 * so that rows line up. Each factory returns a new widget or layout without a parent; whichever
 * layout or widget the caller adds it to takes ownership. force_upper differs from the rest: it
 * attaches a handler that keeps rewriting the field's text after it changes.
 */
#include "gui/setup_form.h"

#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

#include "gui/styles.h"
#include "gui/widgets.h"

namespace setup_form {

// The scroll area and the form are matched by object name, so they only turn transparent when the
// dialog gives them the names "setup_scroll" and "setup_form". The arrow image is read from the
// images compiled into the library.
const char* const DIALOG_CSS = R"(
QDialog { background-color: #0d1117; }
QScrollArea#setup_scroll, QWidget#setup_form { background: transparent; }
QLineEdit, QComboBox {
    font-family: "Consolas";
    font-size: 12px;
    background-color: #161b22;
    color: #c9d1d9;
    border: 1px solid #30363d;
    border-radius: 5px;
    padding: 0px 10px;
}
QLineEdit:focus { border: 1px solid #00d4d8; }
QComboBox:hover { border: 1px solid #00d4d8; }
QComboBox::drop-down { border: none; width: 20px; }
QComboBox::down-arrow {
    image: url(:/tarnvale/down_arrow.png);
    width: 8px; height: 5px;
    margin-right: 6px;
}
)";

const char* const REFRESH_CSS = R"(
QPushButton { background-color: #161b22; color: #c9d1d9; border: 1px solid #30363d;
              border-radius: 5px; font-family: "Segoe UI"; font-size: 11px; padding: 0px; }
QPushButton:hover { border: 1px solid #00d4d8; color: #00d4d8; }
)";

// Of the button sheets, only this one styles a disabled state, dimming the text and the border.
const char* const HOSTS_CSS = R"(
QPushButton { background-color: #161b22; color: #e8a020; border: 1px solid #e8a020;
              border-radius: 5px; font-family: "Segoe UI"; font-size: 12px; }
QPushButton:hover { background-color: #2a1f0a; }
QPushButton:pressed { background-color: #1a1205; }
QPushButton:disabled { color: #4a5568; border: 1px solid #30363d; }
)";

const char* const CANCEL_CSS = R"(
QPushButton { background-color: #161b22; color: #c9d1d9; border: 1px solid #30363d;
              border-radius: 5px; font-family: "Segoe UI"; font-size: 12px; }
QPushButton:hover { border: 1px solid #00d4d8; color: #00d4d8; background-color: #1f2937; }
QPushButton:pressed { background-color: #0d2233; }
)";

const char* const SAVE_CSS = R"(
QPushButton { background-color: #0d2233; color: #00d4d8; border: 1px solid #00d4d8;
              border-radius: 5px; font-family: "Segoe UI"; font-size: 12px; font-weight: bold; }
QPushButton:hover { background-color: #0a3347; }
QPushButton:pressed { background-color: #061a26; }
)";

const char* const CHECK_CSS = R"(
QCheckBox { color: #c9d1d9; background: transparent; font-family: "Segoe UI"; font-size: 12px;
            spacing: 8px; }
QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid #30363d; border-radius: 3px;
                       background-color: #161b22; }
QCheckBox::indicator:hover { border: 1px solid #00d4d8; }
QCheckBox::indicator:checked { background-color: #00d4d8; border: 1px solid #00d4d8; }
)";

// A field holding only spaces gives the empty string; toStdString encodes the text as UTF-8.
std::string text_of(const QLineEdit* edit) {
    return edit->text().trimmed().toStdString();
}

// The fixed 120 by 30 size matches the minimum width of section_grid's column 0, so captions from
// different sections line up. Right alignment puts each caption's text against its field.
QLabel* caption(const QString& text, QWidget* field) {
    QLabel* label = widgets::_lbl(text, 10, styles::CYAN);
    label->setFixedSize(CAPTION_WIDTH, ROW_HEIGHT);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setBuddy(field);
    return label;
}

// The text is shown upper-cased, so "Radio" appears as "RADIO".
QLabel* section_title(const QString& text) {
    auto* label = new QLabel(text.toUpper());
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; font-size: 10px; "
                                        "font-weight: bold; letter-spacing: 1px;")
                             .arg(styles::CYAN));
    return label;
}

// Only column 1 stretches: the fields take all the extra width while the captions keep at least
// 120 pixels.
QGridLayout* section_grid() {
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    grid->setColumnMinimumWidth(0, CAPTION_WIDTH);
    grid->setColumnStretch(1, 1);
    return grid;
}

// A max_length of 0 or less leaves the toolkit's default length limit in place.
QLineEdit* line_edit(const QString& placeholder, int max_length) {
    auto* edit = new QLineEdit;
    QFont font(QString::fromLatin1(styles::FONT_MONO), 11);
    edit->setFont(font);
    edit->setFixedHeight(ROW_HEIGHT);
    edit->setPlaceholderText(placeholder);
    if (max_length > 0) {
        edit->setMaxLength(max_length);
    }
    return edit;
}

QComboBox* combo() {
    auto* box = new QComboBox;
    box->setFont(QFont(QString::fromLatin1(styles::FONT_MONO), 11));
    box->setFixedHeight(ROW_HEIGHT);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return box;
}

// The text is replaced only when upper-casing changes it; setText emits textChanged again, but the
// second call finds the text already upper case, so the loop stops there. setText moves the cursor
// to the end, so the old position is put back, clamped to the new length. Example: typing "a" into
// "ABC" after the "B" gives "ABaC" with the cursor at 3; the handler writes "ABAC" and puts the
// cursor back at 3 instead of 4.
void force_upper(QLineEdit* edit) {
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) {
        const QString upper = text.toUpper();
        if (upper != text) {
            const int pos = edit->cursorPosition();
            edit->setText(upper);
            edit->setCursorPosition(std::min(pos, static_cast<int>(upper.size())));
        }
    });
}

// autoDefault is switched off so that pressing Enter in a field does not press whichever of the
// dialog's buttons last had focus.
QPushButton* button(const QString& text, const char* css, int pt, bool bold) {
    auto* btn = new QPushButton(text);
    QFont font(QString::fromLatin1(styles::FONT_UI), pt);
    font.setBold(bold);
    btn->setFont(font);
    btn->setStyleSheet(QString::fromLatin1(css));
    btn->setAutoDefault(false);
    return btn;
}

}  // namespace setup_form
