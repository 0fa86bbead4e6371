// The stations heard by the main window: the operator card with its lookups, the reception
// indication, and the last-heard list fed by the bridge's overs.

#include <QTableView>

#include "common/log.h"
#include "gui/bridge_runner.h"
#include "gui/last_heard.h"
#include "gui/main_window.h"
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
    if (_card_callsign.isEmpty()) {
        return;
    }
    _drop_finished_lookups();
    _ask_operator(_card_callsign);
}

void MainWindow::_drop_finished_lookups() {
    for (auto it = _dmr_threads.begin(); it != _dmr_threads.end();) {
        if ((*it)->isFinished()) {
            // Later, so that a result it has already queued is still delivered first.
            (*it)->deleteLater();
            it = _dmr_threads.erase(it);
        } else {
            ++it;
        }
    }
}

int MainWindow::_running_lookups() const {
    int running = 0;
    for (const DmrLookup* lookup : _dmr_threads) {
        running += lookup->isFinished() ? 0 : 1;
    }
    return running;
}

void MainWindow::_ask_operator(const QString& callsign) {
    for (const DmrLookup* lookup : std::as_const(_dmr_threads)) {
        if (!lookup->isFinished() && lookup->callsign() == callsign) {
            // Its answer comes with this callsign and fills the card.
            return;
        }
    }
    if (_running_lookups() >= MAX_LOOKUPS) {
        // Only the latest talker's card can still be filled: an earlier waiting one is dropped.
        _waiting_lookup = callsign;
        return;
    }
    if (_waiting_lookup == callsign) {
        _waiting_lookup.clear();
    }
    DmrLookup* lookup = dmr_lookup::fetch(
        callsign, this,
        [this](const QString& asked, const QVariantMap& record) { _on_dmr_result(asked, record); },
        _dmr_options);
    connect(lookup, &QThread::finished, this, [this, guard = QPointer<DmrLookup>(lookup)] {
        if (guard) {
            guard->wait();  // its finished signal is its last act: this returns at once
        }
        if (!_waiting_lookup.isEmpty() && _running_lookups() < MAX_LOOKUPS) {
            const QString next = _waiting_lookup;
            _waiting_lookup.clear();
            _drop_finished_lookups();
            _ask_operator(next);
        }
    });
    _dmr_threads.append(lookup);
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
}

void MainWindow::_on_over_end(const OverRecord& over) {
    if (over.direction == OverDirection::net_to_radio) {
        _on_ptt(false);
    }
    const QString callsign = QString::fromStdString(over.talker).trimmed();
    QString name;
    const std::shared_ptr<DmrLookupCache> cache =
        _dmr_options.cache ? _dmr_options.cache : dmr_lookup::process_cache();
    if (const auto known = cache->lookup(dmr_lookup::normalize(callsign)); known && known->found) {
        name = known->record.value(QStringLiteral("name")).toString();
    }
    _last_heard->add(LastHeardModel::row_of(over, name));
}

void MainWindow::_show_heard(const QModelIndex& index) {
    if (index.isValid()) {
        _on_callsign(_last_heard->row_at(index.row()).callsign, QString());
    }
}
