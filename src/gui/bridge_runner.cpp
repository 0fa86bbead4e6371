#include "gui/bridge_runner.h"

#include <QMetaObject>

#include <functional>

#include "station/station.h"

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

using Kind = station::Event::Kind;

// Subscribes `pass` to the station. The sink runs on the station's threads under its event lock,
// so it only emits (the receivers on the GUI thread get queued signals). The first call, the look
// at the state now, comes on the subscribing thread while the station holds that lock: it is
// handed on through the runner's own queue instead, ahead of anything the station says later.
int subscribe(station::Station& station, QObject* runner,
              std::function<void(const station::Event&, bool first)> pass) {
    bool first = true;
    return station.subscribe([runner, pass, first](const station::Event& e) mutable {
        if (std::exchange(first, false)) {
            QMetaObject::invokeMethod(
                runner, [pass, e] { pass(e, true); }, Qt::QueuedConnection);
        } else {
            pass(e, false);
        }
    });
}

}  // namespace

namespace bridge_runner {

QVariantMap radio_info_map(const RadioInfo& info) {
    return {{"model", qs(info.model)},
            {"origin", qs(info.origin)},
            {"firmware", qs(info.firmware)},
            {"date", qs(info.date)},
            {"serial", qs(info.serial)}};
}

}  // namespace bridge_runner

RadioRunner::RadioRunner(station::Station& station, QObject* parent)
    : QObject(parent), _station(station) {}

RadioRunner::~RadioRunner() {
    if (_subscription != 0) {
        _station.unsubscribe(_subscription);
    }
}

void RadioRunner::start() {
    if (_subscription == 0) {
        _subscription = subscribe(_station, this,
                                  [this](const station::Event& e, bool first) { _pass(e, first); });
    }
}

void RadioRunner::_pass(const station::Event& e, bool first) {
    switch (e.kind) {
        case Kind::radio:
            emit sig_radio_state(e.radio, qs(e.message));
            if (first && e.info) {
                emit sig_radio_info(bridge_runner::radio_info_map(*e.info));
            }
            break;
        case Kind::radio_info:
            if (e.info) {
                emit sig_radio_info(bridge_runner::radio_info_map(*e.info));
            }
            break;
        case Kind::ptt:
            emit sig_ptt_change(e.active);
            break;
        case Kind::callsign:
            emit sig_callsign(qs(e.callsign), qs(e.serial));
            break;
        default:
            break;
    }
}

ReflectorRunner::ReflectorRunner(station::Station& station, QObject* parent)
    : QObject(parent), _station(station) {}

ReflectorRunner::~ReflectorRunner() {
    if (_subscription != 0) {
        _station.unsubscribe(_subscription);
    }
}

void ReflectorRunner::start() {
    if (_subscription == 0) {
        _subscription = subscribe(_station, this,
                                  [this](const station::Event& e, bool first) { _pass(e, first); });
    }
}

void ReflectorRunner::_pass(const station::Event& e, bool first) {
    switch (e.kind) {
        case Kind::radio:
            // The first look tells where the reflector stands too.
            if (first) {
                emit sig_reflector_state(e.reflector, e.target, e.reason);
            }
            break;
        case Kind::reflector:
            emit sig_reflector_state(e.reflector, e.target, e.reason);
            break;
        case Kind::over_start:
            emit sig_over_start(e.over);
            break;
        case Kind::over_end:
            emit sig_over_end(e.over);
            break;
        case Kind::error:
            // A radio that failed tells its error with its own state.
            if (e.radio != station::RadioState::failed) {
                emit sig_error(qs(e.message));
            }
            break;
        default:
            break;
    }
}
