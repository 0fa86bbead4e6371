#pragma once

// The radio group of the main window: state dot, status text, connect button and the radio's
// identity.

#include <QString>

#include "gui/widgets.h"
#include "station/station_events.h"

class QLabel;
class QPushButton;
class RadioInfoPanel;
class StatusDot;

class RadioGroup : public CapsGroupBox {
    Q_OBJECT
public:
    explicit RadioGroup(const QString& model, QWidget* parent = nullptr);

    // Title "Radio {model}".
    void set_model(const QString& model);
    // Status text and colour, dot, and the button's text and style for the radio's state: the
    // button disconnects while the radio is being brought up, is up or is being reconnected.
    void show_state(station::RadioState state);

    StatusDot* dot() const { return _dot; }
    QLabel* status_label() const { return _lbl_status; }
    QPushButton* radio_button() const { return _btn_radio; }
    RadioInfoPanel* info_panel() const { return _info; }

private:
    StatusDot* _dot = nullptr;
    QLabel* _lbl_status = nullptr;
    QPushButton* _btn_radio = nullptr;
    RadioInfoPanel* _info = nullptr;
};
