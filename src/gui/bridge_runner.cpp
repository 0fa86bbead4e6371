#include "gui/bridge_runner.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "common/log.h"
#include "common/settings.h"

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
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

namespace {

// The body of both runners' threads: connect, then hold the connection until a stop request
// clears `running` (a request made before the thread started counts). Returns the error text of
// a connection that failed, nothing otherwise.
std::optional<QString> connect_and_wait(std::mutex& mtx, std::condition_variable& cv, bool& running,
                                        const bool& stop_requested,
                                        const std::function<void()>& connect) {
    {
        std::lock_guard lock(mtx);
        running = !stop_requested;
    }
    try {
        connect();
        std::unique_lock lock(mtx);
        cv.wait(lock, [&running] { return !running; });
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return std::nullopt;
}

}  // namespace

RadioRunner::RadioRunner(const config::Config& cfg, QObject* parent) : QThread(parent), _cfg(cfg) {
    setObjectName(QStringLiteral("radio-runner"));
}

RadioRunner::~RadioRunner() {
    request_stop();
    wait();
}

void RadioRunner::request_stop() {
    {
        std::lock_guard lock(_mtx);
        _running = false;
        _stop_requested = true;
    }
    _cv.notify_all();
}

std::shared_ptr<RadioSerial> RadioRunner::radioserial() const {
    std::lock_guard lock(_mtx);
    return _radioserial;
}

void RadioRunner::run() {
    if (const auto error =
            connect_and_wait(_mtx, _cv, _running, _stop_requested, [this] { _connect(); })) {
        LOG_ERROR("RADIO error al conectar: {}", error->toStdString());
        emit sig_error(*error);
        emit sig_radio_state(QString::fromLatin1(bridge_runner::STATE_ERROR));
    }
    _disconnect();
    emit sig_radio_state(QString::fromLatin1(bridge_runner::STATE_DISCONNECTED));
}

void RadioRunner::_connect() {
    emit sig_radio_state(QString::fromLatin1(bridge_runner::STATE_CONNECTING));

    // The same derivation as the headless program; numbers are read without regard to the
    // locale the toolkit has set.
    std::shared_ptr<RadioSerial> link =
        assembly::make_radio_serial(settings::radio_settings(_cfg), _timing);
    {
        std::lock_guard lock(_mtx);
        _radioserial = link;
    }
    link->on_ptt_change = ptt_report();
    link->on_radio_callsign_update = callsign_report();

    link->open();
    link->connect_room();

    if (const std::optional<RadioInfo> info = link->radio_info.load()) {
        emit sig_radio_info(bridge_runner::radio_info_map(*info));
    }
    emit sig_room(qs(settings::reported_room(_cfg)));
    emit sig_radio_state(QString::fromLatin1(bridge_runner::STATE_CONNECTED));
}

assembly::ReflectorSession::PttReport RadioRunner::ptt_report() {
    return [this](bool active) { emit sig_ptt_change(active); };
}

assembly::ReflectorSession::CallsignReport RadioRunner::callsign_report() {
    return [this](const std::string& callsign, const std::string& serial) {
        emit sig_callsign(qs(callsign), qs(serial));
    };
}

void RadioRunner::_disconnect() {
    std::shared_ptr<RadioSerial> link;
    {
        std::lock_guard lock(_mtx);
        link.swap(_radioserial);
    }
    if (!link) {
        return;
    }
    try {
        link->close();
    } catch (const std::exception& e) {
        LOG_DEBUG("RADIO error al cerrar (ignorado): {}", e.what());
    }
    // The link's threads may outlive this runner when another holder keeps the link.
    link->on_ptt_change = nullptr;
    link->on_radio_callsign_update = nullptr;
}

ReflectorRunner::ReflectorRunner(const config::Config& cfg, RadioRunner* radio_runner,
                                 const QString& host, int port, const QString& protocol,
                                 const QString& room, QObject* parent)
    : QThread(parent),
      _cfg(cfg),
      _radio_runner(radio_runner),
      _host(host),
      _port(port),
      _protocol(protocol),
      _room(room) {
    setObjectName(QStringLiteral("reflector-runner"));
}

ReflectorRunner::~ReflectorRunner() {
    request_stop();
    wait();
}

void ReflectorRunner::request_stop() {
    std::shared_ptr<assembly::ReflectorSession> session;
    {
        std::lock_guard lock(_mtx);
        _running = false;
        _stop_requested = true;
        session = _session;
    }
    _cv.notify_all();
    if (session) {
        session->abort_login();
    }
}

bool ReflectorRunner::link_up() const {
    std::lock_guard lock(_mtx);
    return _session && _session->client().is_connected();
}

void ReflectorRunner::run() {
    if (const auto error =
            connect_and_wait(_mtx, _cv, _running, _stop_requested, [this] { _connect(); })) {
        LOG_ERROR("YSF: error al conectar con el reflector: {}", error->toStdString());
        emit sig_error(*error);
        emit sig_reflector_state(QString::fromLatin1(bridge_runner::STATE_ERROR));
    }
    _disconnect();
    emit sig_reflector_state(QString::fromLatin1(bridge_runner::STATE_DISCONNECTED));
}

void ReflectorRunner::_connect() {
    std::shared_ptr<RadioSerial> radio = _radio_runner ? _radio_runner->radioserial() : nullptr;
    if (!radio) {
        throw std::runtime_error(NO_RADIO_MESSAGE);
    }
    emit sig_reflector_state(QString::fromLatin1(bridge_runner::STATE_CONNECTING));
    _radio = radio;

    // Any other protocol word links as a YSF reflector.
    assembly::ReflectorTarget target{
        _host.toStdString(), _port,
        ysf_client::protocol_from_word(_protocol.toStdString()).value_or(ysf_client::Protocol::ysf),
        _room.toStdString()};
    auto session = std::make_shared<assembly::ReflectorSession>(
        settings::client_settings(_cfg), *radio, std::move(target),
        [this](bool active) { _ptt_hook(active); },
        [this](const std::string& callsign, const std::string& serial) {
            _cs_hook(callsign, serial);
        },
        _tuning);
    // Set before the login: no voice flows until then.
    session->bridge().set_on_over_start(
        [this](const OverRecord& over) { emit sig_over_start(over); });
    session->bridge().set_on_over_end([this](const OverRecord& over) { emit sig_over_end(over); });
    bool stop_requested = false;
    {
        std::lock_guard lock(_mtx);
        _session = session;
        stop_requested = _stop_requested;
    }
    if (stop_requested) {
        // A stop that came before the session existed: the login returns at once.
        session->abort_login();
    }
    session->connect();
    emit sig_reflector_state(QString::fromLatin1(bridge_runner::STATE_CONNECTED));
}

void ReflectorRunner::_disconnect() {
    std::shared_ptr<assembly::ReflectorSession> session;
    {
        std::lock_guard lock(_mtx);
        session.swap(_session);
    }
    if (session) {
        // The radio runner takes its reports back only while it still holds the radio link.
        const bool radio_held = _radio_runner && _radio_runner->radioserial();
        session->disconnect(radio_held ? _radio_runner->ptt_report() : nullptr,
                            radio_held ? _radio_runner->callsign_report() : nullptr);
        session.reset();
    }
    _radio.reset();
}

void ReflectorRunner::_ptt_hook(bool active) {
    emit sig_ptt_change(active);
}

void ReflectorRunner::_cs_hook(const std::string& callsign, const std::string& serial) {
    emit sig_callsign(qs(callsign), qs(serial));
}
