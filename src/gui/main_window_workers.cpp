// The main window's workers: starting and stopping the radio and reflector workers, and letting
// go of a worker that is slow to end without waiting for it on the GUI thread.

#include <QMessageBox>
#include <QThread>

#include <variant>

#include "common/log.h"
#include "gui/bridge_runner.h"
#include "gui/main_window.h"
#include "gui/radio_group.h"
#include "gui/reflector_group.h"
#include "gui/widgets.h"

// Hands a worker that is no longer current to the retired list. Its signals to the window are cut,
// so a late event cannot reach the handlers. _sweep_retired deletes it once it has ended. A null
// worker is ignored.
void MainWindow::_retire(QThread* worker) {
    if (!worker) {
        return;
    }
    disconnect(worker, nullptr, this, nullptr);
    _retired.append(worker);
    // When a retired worker ends, the sweep runs again, so it is deleted without the GUI thread
    // ever blocking on it.
    connect(worker, &QThread::finished, this, [this, worker] {
        worker->wait();  // its finished signal is its last act: this returns at once
        _sweep_retired();
    });
    // Also sweeps now, so a worker that had already ended is deleted at once.
    _sweep_retired();
}

// Deletes retired workers that have ended. A retired radio worker stays while any reflector
// worker, current or retired, still runs, because a reflector worker holds a pointer to the radio
// worker it was given. Entries whose pointer became null are dropped.
void MainWindow::_sweep_retired() {
    bool reflector_running = _reflector_running();
    for (const QPointer<QThread>& worker : std::as_const(_retired)) {
        if (worker && qobject_cast<ReflectorRunner*>(worker) && !worker->isFinished()) {
            reflector_running = true;
        }
    }
    for (auto it = _retired.begin(); it != _retired.end();) {
        QThread* worker = *it;
        // Example: a finished radio worker and a running retired reflector are kept. When the
        // reflector finishes, its handler waits for it and sweeps. With no current reflector
        // running, both are then deleted in that sweep.
        const bool free = qobject_cast<ReflectorRunner*>(worker) || !reflector_running;
        if (!worker) {
            it = _retired.erase(it);
        } else if ((worker->isFinished() || !worker->isRunning()) && free) {
            disconnect(worker, nullptr, this, nullptr);
            delete worker;
            it = _retired.erase(it);
        } else {
            ++it;
        }
    }
}

void MainWindow::_start_radio() {
    _radio_group->info_panel()->clear();
    _clear_timer.stop();
    _clear_monitor();
    _monitor->set_ptt(false);
    _read_station();

    // A reflector worker borrows the radio worker: it goes before the radio worker it points to.
    // Either may still be ending after its stop wait ran out; the window does not wait for it.
    if (_reflector_runner) {
        // Bumping the generation makes the old reflector's finished handler, which compares
        // against this counter, do nothing.
        ++_reflector_generation;
        _reflector_runner->request_stop();
        _retire(_reflector_runner);
        _reflector_runner = nullptr;
        // Set here because the retired worker's signals are cut, so it will not report this state.
        _reflector_state = QStringLiteral("disconnected");
    }
    _retire(_radio_runner);
    _radio_runner = new RadioRunner(_cfg);
    _radio_runner->set_link_timing(_radio_link_timing);
    // Bumped after the retire and before connecting, so the connections below take the new value
    // as theirs.
    ++_radio_generation;
    RadioRunner* runner = _radio_runner;
    // A reference, not a copy: each handler compares the live counter with the value it took when
    // it was connected.
    const std::uint64_t& gen = _radio_generation;
    _connect_current(runner, &RadioRunner::sig_radio_info, gen, &MainWindow::_on_radio_info);
    _connect_current(runner, &RadioRunner::sig_ptt_change, gen, &MainWindow::_on_ptt);
    _connect_current(runner, &RadioRunner::sig_callsign, gen, &MainWindow::_on_callsign);
    _connect_current(runner, &RadioRunner::sig_radio_state, gen, &MainWindow::_on_radio_state);
    _connect_current(runner, &RadioRunner::sig_room, gen, &MainWindow::_on_room);
    _connect_current(runner, &RadioRunner::sig_error, gen, &MainWindow::_on_radio_error);
    _connect_finished(runner, gen, &MainWindow::_on_radio_finished);
    runner->start();
}

// Calls handler when the worker finishes, but only if no newer worker has been started since.
// Example: connected at generation 3; a restart makes it 4; the old worker's finished signal then
// skips the handler. generation must outlive the connection.
void MainWindow::_connect_finished(QThread* worker, const std::uint64_t& generation,
                                   void (MainWindow::*handler)()) {
    const std::uint64_t mine = generation;
    connect(worker, &QThread::finished, this, [this, &generation, mine, handler] {
        if (generation == mine) {
            (this->*handler)();
        }
    });
}

// Waits on the GUI thread for at most _radio_stop_wait_ms. On timeout it only logs, and the worker
// stays current while it keeps ending.
void MainWindow::_stop_radio() {
    if (!_radio_runner) {
        return;
    }
    _radio_runner->request_stop();
    if (!_radio_runner->wait(QDeadlineTimer(_radio_stop_wait_ms))) {
        LOG_WARNING("RADIO el hilo de la radio sigue activo tras {} ms", _radio_stop_wait_ms);
    }
}

void MainWindow::_start_reflector() {
    if (!_radio_running()) {
        _warn(QStringLiteral("Radio desconectada"),
              QStringLiteral("Conect\u00e1 primero la radio."));
        return;
    }
    // A running worker is kept: choosing again does not replace it.
    if (_reflector_running()) {
        return;
    }
    const auto chosen = _reflector_group->choice();
    if (const auto* warning = std::get_if<ChoiceWarning>(&chosen)) {
        _warn(warning->title, warning->text);
        return;
    }
    const ReflectorChoice& target = std::get<ReflectorChoice>(chosen);

    // The previous worker has ended or is ending (a running one is left alone above).
    _retire(_reflector_runner);
    _reflector_runner = new ReflectorRunner(
        _cfg, _radio_runner, target.host, target.port,
        QString::fromLatin1(ysf_client::protocol_name(target.protocol)), target.room);
    _reflector_runner->set_client_tuning(_reflector_tuning);
    _save_session();
    _reflector_target = target.shown;
    ++_reflector_generation;
    ReflectorRunner* runner = _reflector_runner;
    const std::uint64_t& gen = _reflector_generation;
    _connect_current(runner, &ReflectorRunner::sig_reflector_state, gen,
                     &MainWindow::_on_reflector_state);
    _connect_current(runner, &ReflectorRunner::sig_ptt_change, gen, &MainWindow::_on_ptt);
    _connect_current(runner, &ReflectorRunner::sig_callsign, gen, &MainWindow::_on_callsign);
    _connect_current(runner, &ReflectorRunner::sig_error, gen, &MainWindow::_on_reflector_error);
    _connect_current(runner, &ReflectorRunner::sig_over_start, gen, &MainWindow::_on_over_start);
    _connect_current(runner, &ReflectorRunner::sig_over_end, gen, &MainWindow::_on_over_end);
    _connect_finished(runner, gen, &MainWindow::_on_reflector_finished);
    runner->start();
}

void MainWindow::_stop_reflector() {
    if (!_reflector_runner) {
        return;
    }
    _reflector_runner->request_stop();
    // As with the radio: on timeout this only logs and does not retire the worker.
    if (!_reflector_runner->wait(QDeadlineTimer(_reflector_stop_wait_ms))) {
        LOG_WARNING("YSF: el hilo del reflector sigue activo tras {} ms", _reflector_stop_wait_ms);
    }
}
