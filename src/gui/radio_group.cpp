#include "gui/radio_group.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "gui/styles.h"
#include "gui/widgets.h"

namespace {

struct StateLook {
    const char* state;
    const char* text;
};

// Status text of each connection state word; the colour is the state dot's.
constexpr StateLook STATE_TEXTS[] = {
    {"connected", "Conectada"},
    {"disconnected", "Desconectada"},
    {"connecting", "Conectando\u2026"},
    {"error", "Error"},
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

void RadioGroup::show_state(const QString& state) {
    QString text = QStringLiteral("\u2014");
    for (const StateLook& look : STATE_TEXTS) {
        if (state == QLatin1String(look.state)) {
            text = QString::fromUtf8(look.text);
        }
    }
    _lbl_status->setText(text);
    _lbl_status->setStyleSheet(status_css(styles::state_colour(state.toStdString())));
    _dot->set_state(state);

    const bool busy = state == QLatin1String("connected") || state == QLatin1String("connecting");
    _btn_radio->setText(busy ? QStringLiteral("Desconectar radio")
                             : QStringLiteral("Conectar radio"));
    _btn_radio->setObjectName(busy ? QStringLiteral("btn_danger") : QStringLiteral("btn_primary"));
    // The theme picks the button's colours by object name: apply the new name's rule now.
    _btn_radio->style()->unpolish(_btn_radio);
    _btn_radio->style()->polish(_btn_radio);
    _btn_radio->update();
}
