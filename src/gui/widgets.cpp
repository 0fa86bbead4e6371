/*
 * Builds the small display widgets of the main window and the label helpers they share. Each label
 * gets both a QFont and its own style sheet carrying the same family, size and weight, because the
 * application sheet would otherwise override the font; colours come from the constants in styles.
 * Callers fill the widgets from QVariantMap records whose fields are read as strings and shown as
 * a dash when empty. YSFMonitor forwards every call to its one OperatorCard: set_callsign shows a
 * pending callsign, update_operator later fills the card, and set_ptt drives its reception
 * indicator.
 */
#include "gui/widgets.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QVBoxLayout>

#include "gui/styles.h"

namespace {

// Placeholder shown in every value label that has nothing to show.
const QString DASH = QStringLiteral("\u2014");

// A missing key yields an invalid QVariant, which converts to an empty string, so callers treat
// absent and empty fields the same way.
QString field(const QVariantMap& record, const char* key) {
    return record.value(QString::fromLatin1(key)).toString();
}

void set_label_font(QLabel* label, const QString& family, int size_pt, bool bold,
                    int letter_spacing_px = 0) {
    QFont font(family, size_pt);
    font.setBold(bold);
    // Spacing is only set when asked for, so the family's default spacing stays untouched
    // otherwise.
    if (letter_spacing_px != 0) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, letter_spacing_px);
    }
    label->setFont(font);
}

}  // namespace

namespace widgets {

// Fills the template in order: colour and family into %1 and %2, then size and weight. For example
// ("#4a5568", "Consolas", 10, true, 0) gives color #4a5568, font-family "Consolas", font-size 10pt
// and font-weight bold, with no letter-spacing clause.
QString _label_css(const QString& colour, const QString& family, int size_pt, bool bold,
                   int letter_spacing_px) {
    QString css = QStringLiteral(
                      "color: %1; background: transparent; font-family: \"%2\"; "
                      "font-size: %3pt; font-weight: %4;")
                      .arg(colour, family)
                      .arg(size_pt)
                      .arg(bold ? QStringLiteral("bold") : QStringLiteral("normal"));
    if (letter_spacing_px != 0) {
        css += QStringLiteral(" letter-spacing: %1px;").arg(letter_spacing_px);
    }
    return css;
}

QLabel* _lbl(const QString& text, int size, const QString& colour, bool bold, bool mono) {
    auto* label = new QLabel(text);
    // Plain text format keeps any angle brackets in the text visible as characters.
    label->setTextFormat(Qt::PlainText);
    const QString family = QString::fromLatin1(mono ? styles::FONT_MONO : styles::FONT_UI);
    set_label_font(label, family, size, bold);
    label->setStyleSheet(_label_css(colour, family, size, bold));
    return label;
}

QString _plain_tooltip(const QString& text) {
    // Text the toolkit would display literally anyway is returned unchanged.
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    // Escaping turns markup into visible characters, and the paragraph wrapper keeps the result
    // rich text so the escapes are decoded for display; for example "a<b>" becomes a paragraph
    // holding a&lt;b&gt;, shown as a<b> on one line.
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

QFrame* _hsep(const QString& colour) {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // The frame's own line drawing is replaced by the sheet's background colour over a 1-pixel
    // height with no border.
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color: %1; border: none;").arg(colour));
    return line;
}

QMessageBox* _sized_msgbox(QMessageBox::Icon icon, const QString& title, const QString& text,
                           QMessageBox::StandardButtons buttons, QWidget* parent, int min_width) {
    // The box is created with the given parent, which then owns it; with no parent the caller must
    // delete it.
    auto* box = new QMessageBox(icon, title, text, buttons, parent);
    // A zero-height spacer of the minimum width under every row keeps the box at least that wide.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        auto* spacer = new QSpacerItem(min_width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
        // The spacer goes into a new row below the last one and spans every column, so it widens
        // the grid without adding height. When the layout is not a QGridLayout no spacer is added
        // and the box keeps its natural width.
        grid->addItem(spacer, grid->rowCount(), 0, 1, grid->columnCount());
    }
    return box;
}

}  // namespace widgets

void CapsGroupBox::initStyleOption(QStyleOptionGroupBox* option) const {
    // The base call must come first: it fills option->text from the title, which is then replaced
    // by its upper-case form for the style to draw.
    QGroupBox::initStyleOption(option);
    option->text = option->text.toUpper();
}

using widgets::_label_css;
using widgets::_lbl;

// ---- StatusDot ----

StatusDot::StatusDot(QWidget* parent) : QWidget(parent) {
    // paintEvent computes the dot's radius from this fixed 10x10 size; the translucent background
    // lets only the circle show over the parent.
    setFixedSize(10, 10);
    setAttribute(Qt::WA_TranslucentBackground);
}

void StatusDot::set_state(const QString& state) {
    _state = state;
    // A screen reader cannot see the colour: the state is said in words.
    static const QMap<QString, QString> words = {
        {QStringLiteral("connected"), QStringLiteral("conectado")},
        {QStringLiteral("connecting"), QStringLiteral("conectando")},
        {QStringLiteral("disconnected"), QStringLiteral("desconectado")},
        {QStringLiteral("error"), QStringLiteral("error")},
    };
    // A word not in the map, such as an empty state, is described by a dash.
    setAccessibleDescription(words.value(state, QStringLiteral("\u2014")));
    // The colour is derived from _state at paint time, so a repaint is all that is needed.
    update();
}

QColor StatusDot::colour() const {
    // Goes through styles::state_colour, so unknown states paint MUTED and "error" paints the same
    // RED as "disconnected".
    return QColor(QString::fromLatin1(styles::state_colour(_state.toStdString())));
}

void StatusDot::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour());
    // For the fixed 10x10 size this gives 10 / 2 - 1 = 4, so the antialiased edge stays one pixel
    // inside the widget.
    const double radius = std::min(width(), height()) / 2.0 - 1.0;
    painter.drawEllipse(QRectF(rect()).center(), radius, radius);
}

// ---- RadioInfoPanel ----

RadioInfoPanel::RadioInfoPanel(QWidget* parent) : QWidget(parent) {
    // Four columns: caption, value, caption, value. Only the value columns 1 and 3 stretch, so
    // extra width goes to the values and the captions stay tight.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 4, 0, 4);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    struct Cell {
        int row;
        int column;
        const char* caption;
        const char* key;
    };
    // Each key names a label in _values; firmware_date is a display slot, not a record key, and
    // update_info fills it from two fields.
    const Cell cells[] = {
        {0, 0, "Modelo:", "model"},
        {0, 2, "Serial:", "serial"},
        {1, 0, "DST:", "origin"},
        {1, 2, "Firmware:", "firmware_date"},
    };
    const auto align = Qt::AlignLeft | Qt::AlignVCenter;
    for (const Cell& cell : cells) {
        QLabel* caption = _lbl(QString::fromUtf8(cell.caption), 10, styles::MUTED);
        caption->setAlignment(align);
        QLabel* value = _lbl(DASH, 11, styles::TEXT, true, true);
        value->setAlignment(align);
        grid->addWidget(caption, cell.row, cell.column);
        grid->addWidget(value, cell.row, cell.column + 1);
        // Every key is inserted here, which lets update_info use operator[] without creating empty
        // entries.
        _values.insert(QString::fromLatin1(cell.key), value);
    }
}

void RadioInfoPanel::update_info(const QVariantMap& info) {
    // Blank or whitespace-only fields show the dash.
    for (const char* key : {"model", "serial", "origin"}) {
        const QString text = field(info, key).trimmed();
        _values[QString::fromLatin1(key)]->setText(text.isEmpty() ? DASH : text);
    }
    const QString firmware = field(info, "firmware").trimmed();
    const QString date = field(info, "date").trimmed();
    // The date is shown in parentheses after the firmware, so firmware "F" and date "D" give "F
    // (D)"; a missing firmware shows the dash even when a date is present.
    _values[QStringLiteral("firmware_date")]->setText(
        firmware.isEmpty() ? DASH : QStringLiteral("%1 (%2)").arg(firmware, date));
}

void RadioInfoPanel::clear() {
    for (QLabel* value : std::as_const(_values)) {
        value->setText(DASH);
    }
}

QString RadioInfoPanel::value_text(const QString& key) const {
    // value() returns null for an unknown key without inserting one, so the result is then an
    // empty string.
    const QLabel* label = _values.value(key);
    return label ? label->text() : QString();
}

// ---- OperatorCard ----

namespace {
// Point sizes and spacing shared by setFont and _label_css, so each label's font and its sheet
// stay in agreement.
constexpr int CALLSIGN_PT = 26;
constexpr int DMR_ID_PT = 22;
constexpr int NAME_PT = 16;
constexpr int LOCATION_PT = 12;
constexpr int CALLSIGN_SPACING_PX = 3;
}  // namespace

OperatorCard::OperatorCard(QWidget* parent) : QFrame(parent) {
    // The object name scopes the border rule below to this frame alone; an unscoped rule would
    // also box the separator line, which is itself a QFrame.
    setObjectName(QStringLiteral("op_card"));
    setAccessibleName(QStringLiteral("Estaci\u00f3n escuchada"));
    setStyleSheet(QStringLiteral("QFrame#op_card { background-color: %1; border: 1px solid %2; "
                                 "border-radius: 6px; }")
                      .arg(styles::CARD_BG, styles::BORDER));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(10, 6, 10, 4);
    root->setSpacing(2);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    _rx_dot = new StatusDot;
    _rx_dot->setAccessibleName(QStringLiteral("Indicador de recepci\u00f3n"));
    _rx = _lbl(QStringLiteral("RX"), 10, styles::MUTED, true, true);
    _rx->setAccessibleName(QStringLiteral("Recepci\u00f3n"));
    // Callsign, name and place are ElidedLabels, so long text shortens with an ellipsis rather
    // than widening the card.
    _callsign = new ElidedLabel(DASH);
    _callsign->setTextFormat(Qt::PlainText);
    // No sheet yet: the clear() call at the end of the constructor gives the callsign its sheet
    // and colour.
    set_label_font(_callsign, styles::FONT_MONO, CALLSIGN_PT, true, CALLSIGN_SPACING_PX);
    auto* id_column = new QVBoxLayout;
    id_column->setSpacing(0);
    QLabel* id_caption = _lbl(QStringLiteral("DMR ID"), 10, styles::MUTED, true, true);
    id_caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _dmr_id = new QLabel(DASH);
    _dmr_id->setTextFormat(Qt::PlainText);
    set_label_font(_dmr_id, styles::FONT_MONO, DMR_ID_PT, true);
    _dmr_id->setStyleSheet(_label_css(styles::AMBER, styles::FONT_MONO, DMR_ID_PT, true));
    _dmr_id->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    id_column->addWidget(id_caption);
    id_column->addWidget(_dmr_id);
    top->addWidget(_rx_dot);
    top->addWidget(_rx);
    top->addWidget(_callsign);
    // The stretch pushes the DMR ID column to the right edge.
    top->addStretch();
    top->addLayout(id_column);
    root->addLayout(top);

    root->addWidget(widgets::_hsep());

    _name = new ElidedLabel(DASH);
    _name->setTextFormat(Qt::PlainText);
    set_label_font(_name, styles::FONT_UI, NAME_PT, true);
    root->addWidget(_name);

    auto* location_row = new QHBoxLayout;
    location_row->setSpacing(6);
    _location = new ElidedLabel(DASH);
    _location->setTextFormat(Qt::PlainText);
    set_label_font(_location, styles::FONT_UI, LOCATION_PT, false);
    _location->setStyleSheet(_label_css(styles::MUTED, styles::FONT_UI, LOCATION_PT, false));
    location_row->addWidget(_location);
    location_row->addStretch();
    root->addLayout(location_row);

    // Sets every label to its dash and colour and turns the reception indicator off; the callsign,
    // name and RX labels get their style sheets here.
    clear();
}

void OperatorCard::_set_callsign(const QString& text, const char* colour) {
    _callsign->setText(text);
    // The colour lives inside the sheet, so changing it means rewriting the whole sheet, font
    // included.
    _callsign->setStyleSheet(
        _label_css(colour, styles::FONT_MONO, CALLSIGN_PT, true, CALLSIGN_SPACING_PX));
}

void OperatorCard::_set_name(const QString& text, const char* colour) {
    _name->setText(text);
    _name->setStyleSheet(_label_css(colour, styles::FONT_UI, NAME_PT, true));
}

void OperatorCard::_set_rx_colour(const char* colour) {
    _rx->setStyleSheet(_label_css(colour, styles::FONT_MONO, 10, true));
}

void OperatorCard::update_operator(const QVariantMap& op) {
    // An empty record also turns the reception indicator off, through clear().
    if (op.isEmpty()) {
        clear();
        return;
    }
    const QString callsign = field(op, "callsign").trimmed();
    if (callsign.isEmpty()) {
        _set_callsign(DASH, styles::MUTED);
    } else {
        _set_callsign(callsign, styles::CYAN);
    }
    // Unlike the callsign, the DMR ID and name are not trimmed; only a truly empty value shows the
    // dash.
    const QString dmr_id = field(op, "dmr_id");
    _dmr_id->setText(dmr_id.isEmpty() ? DASH : dmr_id);
    const QString name = field(op, "name");
    _set_name(name.isEmpty() ? DASH : name, styles::TEXT);
    QStringList place;
    for (const char* key : {"city", "state", "country"}) {
        const QString part = field(op, key);
        // Blank parts are dropped before joining, so no stray separators appear: city "A", state
        // "" and country "C" give "A, C".
        if (!part.trimmed().isEmpty()) {
            place << part;
        }
    }
    _location->setText(place.isEmpty() ? DASH : place.join(QStringLiteral(", ")));
}

void OperatorCard::set_rx(bool on) {
    // The dot goes to "connected" (green) or "disconnected", which state_colour paints red, while
    // the RX text goes green or muted.
    _rx_dot->set_state(on ? QStringLiteral("connected") : QStringLiteral("disconnected"));
    _set_rx_colour(on ? styles::GREEN : styles::MUTED);
}

void OperatorCard::clear() {
    _set_callsign(DASH, styles::MUTED);
    _dmr_id->setText(DASH);
    _set_name(DASH, styles::TEXT);
    _location->setText(DASH);
    set_rx(false);
}

void OperatorCard::show_pending(const QString& callsign) {
    _set_callsign(callsign, styles::CYAN);
    _set_name(QStringLiteral("buscando\u2026"), styles::MUTED);
    // Left with empty text, not the dash, until update_operator or clear() writes it again.
    _location->clear();
    _dmr_id->setText(DASH);
}

// ---- YSFMonitor ----

YSFMonitor::YSFMonitor(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("ysf_monitor"));
    // Scoped by object name so the card inside keeps its own frame and border.
    setStyleSheet(QStringLiteral("QFrame#ysf_monitor { background: transparent; border: none; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _card = new OperatorCard;
    layout->addWidget(_card);
}

void YSFMonitor::set_ptt(bool on) {
    _card->set_rx(on);
}

void YSFMonitor::set_callsign(const QString& callsign, const QString& /*node*/) {
    const QString trimmed = callsign.trimmed();
    // A blank callsign also turns reception off, because clear() does.
    if (trimmed.isEmpty()) {
        _card->clear();
        return;
    }
    _card->show_pending(trimmed);
}

void YSFMonitor::update_operator(const QVariantMap& op) {
    _card->update_operator(op);
}

void YSFMonitor::clear() {
    _card->clear();
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // Plain text only, because shown_text elides the raw text, which would not match the rendered
    // form of markup.
    setTextFormat(Qt::PlainText);
    // Takes the room there is, and never asks for more than the ellipsis.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QString ElidedLabel::shown_text() const {
    // Measured against the contents rect, so margins and frame are excluded; text that fits comes
    // back unchanged.
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const {
    // The width of one ellipsis, with the label's normal height, so a layout may shrink the label
    // down to just "…".
    return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")),
            QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const {
    // The whole text where there is room; less only when the layout has no more to give.
    return QLabel::sizeHint();
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
    // QFrame's paintEvent draws only the frame, skipping QLabel's own text drawing so the text is
    // not painted twice.
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QString shown = shown_text();
    // The tooltip follows the current width: it holds the full text only while the text is cut,
    // and is cleared once it fits.
    setToolTip(shown == text() ? QString() : text());
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(),
                          isEnabled(), shown, foregroundRole());
}
