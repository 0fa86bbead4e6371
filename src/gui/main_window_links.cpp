// The main window's links: asking the station to bring the radio up, to link and to unlink, and
// showing what it reports. The window keeps no picture of its own: each state shown is the last
// one the station reported.

#include <QMessageBox>

#include <variant>

#include "common/log.h"
#include "common/settings.h"
#include "gui/main_window.h"
#include "gui/radio_group.h"
#include "gui/reflector_group.h"
#include "gui/widgets.h"
#include "station/station.h"

using station::RadioState;
using station::ReflectorState;

bool MainWindow::_radio_active() const {
    return _radio_state == RadioState::connecting || _radio_state == RadioState::linked ||
           _radio_state == RadioState::reconnecting;
}

void MainWindow::_refresh_controls() {
    _radio_group->show_state(_radio_state);
    // While the radio is being reconnected the link to the reflector stays.
    const bool radio_on =
        _radio_state == RadioState::linked || _radio_state == RadioState::reconnecting;
    _reflector_group->set_controls(radio_on, _reflector_state);
    _reflector_group->show_state(_reflector_state,
                                 _target ? QString::fromStdString(_target->name) : QString());
    _refresh_sb();
}

void MainWindow::_toggle_radio() {
    if (_radio_active()) {
        _station->close_radio();
    } else {
        _start_radio();
    }
}

bool MainWindow::_start_radio() {
    _radio_group->info_panel()->clear();
    _clear_timer.stop();
    _clear_monitor();
    _monitor->set_ptt(false);
    _read_station();
    _refresh_sb();
    try {
        _station->open_radio(_settings.radio(), _settings.client());
    } catch (const config::ConfigError& e) {
        // Nothing was asked of the station: its state stays as it is.
        _show_radio_error(QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

void MainWindow::_on_radio_state(RadioState state, const QString& message) {
    _radio_state = state;
    if (state == RadioState::off) {
        // Nothing is received any more: the reception indication goes dark.
        _monitor->set_ptt(false);
    }
    _refresh_controls();
    if (state == RadioState::failed && !message.isEmpty()) {
        _show_radio_error(message);
    }
}

void MainWindow::_show_radio_error(const QString& message) {
    QMessageBox::critical(this, QStringLiteral("Error \u2014 Radio"),
                          QStringLiteral("Error al conectar con la radio:\n\n%1").arg(message));
}

void MainWindow::_on_radio_info(const QVariantMap& info) {
    _radio_group->info_panel()->update_info(info);
}

void MainWindow::_on_reflector_state(ReflectorState state,
                                     const std::optional<station::Target>& target,
                                     station::LinkReason /*reason*/) {
    _reflector_state = state;
    _target = state == ReflectorState::none ? std::nullopt : target;
    _refresh_controls();
    if (state == ReflectorState::linked && target) {
        _remember(*target);
    }
}

void MainWindow::_remember(const station::Target& target) {
    const QJsonObject choice = ReflectorGroup::remembered_of(target);
    if (choice == _remembered) {
        return;
    }
    _remembered = choice;
    _save_session();
}

void MainWindow::_connect_at_start() {
    if (_radio_active() || !_start_radio() || _remembered.isEmpty()) {
        return;
    }
    // The lists may have changed since: what they hold now under the remembered choice must be
    // that very reflector, else nothing is linked.
    const auto chosen = _reflector_group->choice();
    const auto* choice = std::get_if<ReflectorChoice>(&chosen);
    const std::optional<station::Target> target =
        choice ? std::optional(ReflectorGroup::target_of(*choice)) : std::nullopt;
    bool same = target.has_value();
    if (target) {
        // Keys without a value in the record of the destination do not count: a file written
        // before holds the whole choice of every protocol.
        const QJsonObject wanted = ReflectorGroup::remembered_of(*target);
        for (auto it = wanted.begin(); it != wanted.end(); ++it) {
            same = same && (it->toString().isEmpty() || _remembered.value(it.key()) == *it);
        }
    }
    if (!same) {
        LOG_WARNING("El \u00faltimo reflector enlazado ya no est\u00e1 en las listas");
        return;
    }
    // The station links it once the radio is up.
    _station->link(*target, station::LinkReason::startup);
}

void MainWindow::_on_reflector_error(const QString& message) {
    QMessageBox::critical(this, QStringLiteral("Error \u2014 Reflector"),
                          QStringLiteral("Error al conectar con el reflector:\n\n%1").arg(message));
}

std::optional<station::Target> MainWindow::_chosen_target() {
    const auto chosen = _reflector_group->choice();
    if (const auto* warning = std::get_if<ChoiceWarning>(&chosen)) {
        _warn(warning->title, warning->text);
        return std::nullopt;
    }
    return ReflectorGroup::target_of(std::get<ReflectorChoice>(chosen));
}

void MainWindow::_start_reflector() {
    if (!_radio_active()) {
        _warn(QStringLiteral("Radio desconectada"),
              QStringLiteral("Conect\u00e1 primero la radio."));
        return;
    }
    const std::optional<station::Target> target = _chosen_target();
    if (!target || (_reflector_state == ReflectorState::linked && _target == target)) {
        return;
    }
    // While linked this switches: the station unlinks the old reflector first, and of choices
    // asked in quick succession links the newest.
    _station->link(*target, station::LinkReason::user);
}

void MainWindow::_stop_reflector() {
    _station->unlink(station::LinkReason::user);
}
