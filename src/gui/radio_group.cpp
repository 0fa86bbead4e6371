/*
 * Builds the radio group box: a row with the state dot, the status text and the connect button,
 * above the radio's info panel. show_state looks up the radio state in STATE_LOOKS, whose word
 * sets the dot and picks the label colour through styles::state_colour. It also switches the
 * button between a primary "Conectar" look and a danger "Desconectar" look.
 */
#include "gui/radio_group.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "gui/styles.h"
#include "gui/widgets.h"

namespace {

using station::RadioState;

// One row per radio state: the status text to show and the dot word from which both the dot and
// the label colour are taken.
struct StateLook {
    RadioState state;
    const char* text;
    const char* dot;  // the state dot's word, which picks the colour
};

constexpr StateLook STATE_LOOKS[] = {
    {RadioState::off, "Desconectada", "disconnected"},
    {RadioState::connecting, "Conectando\u2026", "connecting"},
    {RadioState::linked, "Conectada", "connected"},
    {RadioState::reconnecting, "Reconectando\u2026", "connecting"},
    {RadioState::failed, "Error", "error"},
};

QString status_css(const char* colour) {
    return widgets::_label_css(colour, styles::FONT_UI, 10, false);
}

}  // namespace

RadioGroup::RadioGroup(const QString& model, QWidget* parent) : CapsGroupBox(parent) {
    set_model(model);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 6, 8, 8);
    root->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    _dot = new StatusDot;
    _dot->setAccessibleName(QStringLiteral("Estado de la radio"));
    _lbl_status = new QLabel(QStringLiteral("Desconectada"));
    _lbl_status->setFont(QFont(QString::fromLatin1(styles::FONT_UI), 10));
    _lbl_status->setStyleSheet(status_css(styles::MUTED));
    _btn_radio = new QPushButton(QStringLiteral("Conectar radio"));
    _btn_radio->setObjectName(QStringLiteral("btn_primary"));
    _btn_radio->setFixedHeight(30);
    _btn_radio->setMinimumWidth(150);
    top->addWidget(_dot);
    top->addWidget(_lbl_status, 1);
    top->addWidget(_btn_radio);
    root->addLayout(top);

    _info = new RadioInfoPanel;
    root->addWidget(_info);
}

void RadioGroup::set_model(const QString& model) {
    setTitle(QStringLiteral("Radio %1").arg(model));
}

void RadioGroup::show_state(RadioState state) {
    // Starts from the off row, so a state absent from the table still shows as "Desconectada"; the
    // loop keeps the last matching row.
    const StateLook* look = &STATE_LOOKS[0];
    for (const StateLook& candidate : STATE_LOOKS) {
        if (candidate.state == state) {
            look = &candidate;
        }
    }
    _lbl_status->setText(QString::fromUtf8(look->text));
    _lbl_status->setStyleSheet(status_css(styles::state_colour(look->dot)));
    _lbl_status->setAccessibleName(_lbl_status->text());
    _dot->set_state(QString::fromLatin1(look->dot));

    // Connecting and reconnecting count as busy alongside linked, so the button offers to
    // disconnect while a link is still being brought up, not only once it is up.
    const bool busy = state == RadioState::connecting || state == RadioState::linked ||
                      state == RadioState::reconnecting;
    _btn_radio->setText(busy ? QStringLiteral("Desconectar radio")
                             : QStringLiteral("Conectar radio"));
    _btn_radio->setObjectName(busy ? QStringLiteral("btn_danger") : QStringLiteral("btn_primary"));
    // The theme picks the button's colours by object name: apply the new name's rule now.
    _btn_radio->style()->unpolish(_btn_radio);
    _btn_radio->style()->polish(_btn_radio);
    _btn_radio->update();
}
