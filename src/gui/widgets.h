#pragma once

// The small widgets of the main window: the state dot, the radio identity panel, the operator card
// and the station monitor that holds it.

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QString>
#include <QVariantMap>
#include <QWidget>

class QLabel;

namespace widgets {

// A label in "Consolas" (monospaced) or "Segoe UI", transparent, in its own colour. Text from
// outside the program is shown as plain text, never interpreted as markup.
QLabel* _lbl(const QString& text, int size = 10, const QString& colour = "#4a5568",
             bool bold = false, bool mono = false);

// Style sheet of a label: its colour, a transparent background and its font. The font goes into
// the label's own sheet because the application-wide sheet sets a font for every widget, and a
// sheet's font wins over one given with setFont.
QString _label_css(const QString& colour, const QString& family, int size_pt, bool bold,
                   int letter_spacing_px = 0);

// A tooltip that shows `text` as it is: text that the toolkit would take for markup is escaped
// and kept on one line with its blanks.
QString _plain_tooltip(const QString& text);

// A horizontal line, 1 pixel high, in the given colour.
QFrame* _hsep(const QString& colour = "#1e3a4a");

// A message box with a minimum width, not yet shown; the caller runs it modally.
QMessageBox* _sized_msgbox(QMessageBox::Icon icon, const QString& title, const QString& text,
                           QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                           QWidget* parent = nullptr, int min_width = 420);

}  // namespace widgets

// A group box whose title is drawn in capitals, as the dark theme's title rule says: the toolkit's
// style sheets ignore a text transform. title() keeps the text as it was set.
class CapsGroupBox : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void initStyleOption(QStyleOptionGroupBox* option) const override;
};

// A coloured dot showing one connection state word.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(QWidget* parent = nullptr);
    void set_state(const QString& state);
    QString state() const { return _state; }
    QColor colour() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _state = "disconnected";
};

// A one-line label that shows what does not fit shortened with "…"; text() keeps the whole text,
// which is also its tooltip.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);
    // The text as drawn at the label's present width.
    QString shown_text() const;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The identity of the connected radio: model, serial, origin, firmware and date.
class RadioInfoPanel : public QWidget {
    Q_OBJECT
public:
    explicit RadioInfoPanel(QWidget* parent = nullptr);
    // Keys of the record: model, origin, firmware, date, serial.
    void update_info(const QVariantMap& info);
    void clear();
    // Text shown for a value key: model, serial, origin, firmware_date.
    QString value_text(const QString& key) const;

private:
    QMap<QString, QLabel*> _values;
};

// The station being heard: callsign, DMR ID, name and place, with a reception indicator.
class OperatorCard : public QFrame {
    Q_OBJECT
public:
    explicit OperatorCard(QWidget* parent = nullptr);
    // Keys of the record: callsign, name, city, state, country, dmr_id, lastheard. The empty
    // record clears the card.
    void update_operator(const QVariantMap& op);
    void set_rx(bool on);
    void clear();
    // A callsign heard before its operator is known: callsign in cyan, "buscando…" as the name,
    // no place, no DMR ID. The reception indicator is not touched.
    void show_pending(const QString& callsign);

    QLabel* callsign_label() const { return _callsign; }
    QLabel* dmr_id_label() const { return _dmr_id; }
    QLabel* name_label() const { return _name; }
    QLabel* location_label() const { return _location; }
    QLabel* rx_label() const { return _rx; }
    StatusDot* rx_dot() const { return _rx_dot; }

private:
    void _set_callsign(const QString& text, const char* colour);
    void _set_name(const QString& text, const char* colour);
    void _set_rx_colour(const char* colour);

    StatusDot* _rx_dot = nullptr;
    QLabel* _rx = nullptr;
    QLabel* _callsign = nullptr;
    QLabel* _dmr_id = nullptr;
    QLabel* _name = nullptr;
    QLabel* _location = nullptr;
};

// The station monitor area of the main window.
class YSFMonitor : public QFrame {
    Q_OBJECT
public:
    explicit YSFMonitor(QWidget* parent = nullptr);
    void set_ptt(bool on);
    // Shows a callsign before its lookup; the node text is not shown. A blank callsign clears.
    void set_callsign(const QString& callsign, const QString& node = QString());
    void update_operator(const QVariantMap& op);
    void clear();
    OperatorCard* card() const { return _card; }

private:
    OperatorCard* _card = nullptr;
};
