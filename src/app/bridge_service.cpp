#include "app/bridge_service.h"
#include "common/log.h"

#include <pthread.h>

#include <algorithm>

#include "common/text.h"

namespace {

std::string trim(const std::string& s) {
    return std::string(text::trim(s));
}

}  // namespace

BridgeService::BridgeService(settings::Bm bm, settings::Client client, RadioSerial& radio,
                             StationState& state, Notifier& notifier, Options options)
    : _bm(std::move(bm)),
      _client_settings(std::move(client)),
      _radio(radio),
      _state(state),
      _notifier(notifier),
      _options(std::move(options)) {}

BridgeService::~BridgeService() {
    stop();
    if (_thread.joinable()) {
        _thread.join();
    }
}

void BridgeService::start() {
    {
        std::lock_guard lock(_mtx);
        _pending = _options.home;
    }
    _thread = std::jthread([this] {
        ::pthread_setname_np(::pthread_self(), "control");
        _control_loop();
    });
}

std::string BridgeService::request_link(const headless_settings::TargetRequest& request) {
    auto target = headless_settings::resolve_target(request, _bm, _options.places);
    std::string label = target.label;
    {
        std::lock_guard lock(_mtx);
        _pending = std::move(target);
    }
    _cv.notify_all();
    return label;
}

void BridgeService::request_unlink() {
    {
        std::lock_guard lock(_mtx);
        _pending = Unlink{};
    }
    _cv.notify_all();
}

void BridgeService::stop() {
    {
        std::lock_guard lock(_mtx);
        _stop = true;
    }
    _cv.notify_all();
    std::lock_guard lock(_session_lock);
    if (_session) {
        _session->abort_login();
    }
}

bool BridgeService::wait_first_login() {
    std::unique_lock lock(_mtx);
    _cv.wait(lock, [this] { return _first_login_done || _stop; });
    return !_first_login_failed;
}

bool BridgeService::_stopping() const {
    std::lock_guard lock(_mtx);
    return _stop;
}

std::vector<std::pair<std::string, std::uint64_t>> BridgeService::heartbeats() const {
    std::vector<std::pair<std::string, std::uint64_t>> beats = {
        {"ft5d-rx", _radio.rx_heartbeat.count()},
        {"ft5d-tx", _radio.tx_heartbeat.count()},
    };
    // While the port is being reopened the poll thread is busy with that, not stuck.
    if (_radio.port_open()) {
        beats.emplace_back("ft5d-poll", _radio.poll_heartbeat.count());
    }
    std::lock_guard lock(_session_lock);
    if (_session) {
        auto& client = _session->client();
        beats.emplace_back("ysf-tx", client.tx_heartbeat.count());
        beats.emplace_back("ysf-ka", client.ka_heartbeat.count());
        beats.emplace_back("ysf-clock", client.clock_heartbeat.count());
    }
    return beats;
}

void BridgeService::_control_loop() {
    while (true) {
        std::optional<Command> command;
        {
            std::unique_lock lock(_mtx);
            _cv.wait_for(lock, _options.tick, [this] { return _stop || _pending.has_value(); });
            if (_stop) {
                break;
            }
            command.swap(_pending);
        }
        if (command) {
            if (const auto* target = std::get_if<headless_settings::Target>(&*command)) {
                _link(*target);
            } else {
                _unlink();
                _at_home = false;
                _switched_at = std::chrono::steady_clock::now();
                _state.set_reflector({});
            }
        }
        _look();
    }
    _unlink();
    std::lock_guard lock(_mtx);
    _first_login_done = true;
}

void BridgeService::_link(const headless_settings::Target& target) {
    _unlink();
    const bool home = target.label == _options.home.label &&
                      target.link.host == _options.home.link.host &&
                      target.link.port == _options.home.link.port &&
                      target.link.room == _options.home.link.room &&
                      target.link.protocol == _options.home.link.protocol;
    _at_home = home;
    _switched_at = std::chrono::steady_clock::now();
    StationState::Reflector shown{std::string(ysf_client::protocol_name(target.link.protocol)),
                                  target.link.host,
                                  target.link.port,
                                  target.link.room,
                                  target.label,
                                  "conectando",
                                  home};
    _state.set_reflector(shown);
    _notifier.status(_state.status_line());
    LOG_INFO("Enlazando con {} ({} {}:{})", target.label,
             ysf_client::protocol_name(target.link.protocol), target.link.host, target.link.port);

    bool failed = false;
    try {
        auto session = std::make_unique<assembly::ReflectorSession>(_client_settings, _radio,
                                                                    target.link, nullptr, nullptr);
        // Called on the link threads: the state takes a copy under a short lock and returns.
        session->bridge().set_on_over_start([this](const OverRecord& o) { _state.over_start(o); });
        session->bridge().set_on_over_end([this](const OverRecord& o) { _state.over_end(o); });
        {
            std::lock_guard lock(_session_lock);
            _session = std::move(session);
            if (_stopping()) {
                _session->abort_login();
            }
        }
        _session->connect();
    } catch (const std::exception& e) {
        // A socket that cannot be created, a server reply that cannot be decoded, a bad setting.
        LOG_ERROR("YSF: error al conectar con {}: {}", target.label, e.what());
        _unlink();
        shown.link = "error";
        _state.set_reflector(shown);
        failed = true;
    }
    std::lock_guard lock(_mtx);
    if (!_first_login_done) {
        _first_login_done = true;
        _first_login_failed = failed;
        _cv.notify_all();
    }
}

void BridgeService::_unlink() {
    std::unique_ptr<assembly::ReflectorSession> session;
    {
        std::lock_guard lock(_session_lock);
        session = std::move(_session);
    }
    if (session) {
        session->disconnect(nullptr, nullptr);
        session.reset();
    }
}

void BridgeService::_look() {
    std::string radio_state = "cerrada";
    if (_radio.state() != RadioSerial::State::CLOSED) {
        radio_state = _radio.port_open() ? "enlazada" : "reconectando";
    }
    std::string model = _radio.model;
    if (const auto info = _radio.radio_info.load(); info && !trim(info->model).empty()) {
        model = trim(info->model);
    }
    _state.set_radio(radio_state, model);

    {
        std::lock_guard lock(_session_lock);
        if (_session) {
            _state.set_link(_session->client().is_connected() ? "enlazado" : "caído");
        }
    }
    _notifier.status(_state.status_line());

    if (_options.home_after && !_at_home) {
        const auto quiet_since = std::max(_state.last_activity(), _switched_at);
        if (std::chrono::steady_clock::now() - quiet_since >= *_options.home_after) {
            LOG_INFO("Sin actividad: vuelvo a {}", _options.home.label);
            _link(_options.home);
        }
    }
}
