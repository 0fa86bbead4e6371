// The stations heard by the main window: the operator card with its lookups, the reception
// indication, and the last-heard list fed by the station's overs.

#include <QTableView>

#include "common/log.h"
#include "gui/bridge_runner.h"
#include "gui/last_heard.h"
#include "gui/main_window.h"
#include "gui/operator_lookups.h"
#include "gui/widgets.h"

void MainWindow::_on_ptt(bool active) {
    if (active) {
        // A new over: the card of the new talker must not be wiped by the last release.
        _clear_timer.stop();
    }
    _monitor->set_ptt(active);
    if (!active) {
        _clear_timer.start();
    }
}

void MainWindow::_clear_monitor() {
    _monitor->clear();
    _card_callsign.clear();
}

void MainWindow::_on_callsign(const QString& callsign, const QString& second) {
    if (!callsign.trimmed().isEmpty()) {
        _clear_timer.stop();
    }
    _monitor->set_callsign(callsign, second);
    _card_callsign = dmr_lookup::normalize(callsign);
    if (!_card_callsign.isEmpty()) {
        _lookups->ask(_card_callsign);
    }
}

void MainWindow::_on_dmr_result(const QString& callsign, const QVariantMap& record) {
    _last_heard->set_name(callsign, record.value(QStringLiteral("name")).toString());
    if (callsign != _card_callsign) {
        // An answer for an earlier talker must not overwrite or clear the current one's card.
        LOG_DEBUG("DMR lookup: resultado de {} descartado (tarjeta de {})", callsign.toStdString(),
                  _card_callsign.toStdString());
        return;
    }
    _monitor->update_operator(record);
}

void MainWindow::_on_over_start(const OverRecord& over) {
    if (over.direction == OverDirection::net_to_radio) {
        _on_ptt(true);
    }
    // Shown from its first frames, whatever the operator lookup does.
    _last_heard->start(
        LastHeardModel::row_of(over, _lookups->known_name(QString::fromStdString(over.talker))));
}

void MainWindow::_on_over_end(const OverRecord& over) {
    if (over.direction == OverDirection::net_to_radio) {
        _on_ptt(false);
    }
    _last_heard->finish(
        LastHeardModel::row_of(over, _lookups->known_name(QString::fromStdString(over.talker))));
}

void MainWindow::_show_heard(const QModelIndex& index) {
    if (index.isValid()) {
        _on_callsign(_last_heard->row_at(index.row()).callsign, QString());
    }
}
