/*
 * Wraps a station::Station built from the radio, client and home settings, and feeds every station
 * event into the shared StationState and, for some kinds, the Notifier's status line. Link
 * requests from outside are resolved against the stored BM settings and host-list places into a
 * station target before the station sees them. start, stop and the destructor only forward to the
 * station.
 */
#include "app/bridge_service.h"

BridgeService::BridgeService(settings::Bm bm, settings::Radio radio, settings::Client client,
                             StationState& state, Notifier& notifier, Options options)
    : _bm(std::move(bm)),
      _places(std::move(options.places)),
      _state(state),
      _notifier(notifier),
      _station(station::Station::Options{.radio = std::move(radio),
                                         .client = std::move(client),
                                         .radio_timing = options.radio_timing,
                                         .tuning = std::move(options.tuning),
                                         .home = station_target(options.home),
                                         .home_after = options.home_after}) {
    // Runs under the station's event lock: the state copies a few fields, the notifier sends one
    // datagram to the service manager when the line changed.
    _sink = _station.subscribe([this](const station::Event& event) {
        _state.apply(event);
        using Kind = station::Event::Kind;
        // Only radio and reflector events can change the status line. Other kinds update the state
        // without calling the notifier.
        if (event.kind == Kind::radio || event.kind == Kind::reflector) {
            _notifier.status(_state.status_line());
        }
    });
}

BridgeService::~BridgeService() {
    _station.stop();
}

station::Target BridgeService::station_target(const headless_settings::Target& target) {
    // A target without a host-list name is labelled with station::address_name of its link.
    return {target.link,
            target.ysf_name.empty() ? station::address_name(target.link) : target.ysf_name,
            target.ysf_id};
}

void BridgeService::start() {
    _station.open_radio();
    _station.link_home(station::LinkReason::startup);
}

std::string BridgeService::request_link(const headless_settings::TargetRequest& request,
                                        station::LinkReason reason) {
    // resolve_target runs first and may throw TargetError, so a request that fails the checks
    // never reaches the station.
    auto target = station_target(headless_settings::resolve_target(request, _bm, _places));
    std::string name = target.name;
    _station.link(std::move(target), reason);
    return name;
}

void BridgeService::request_unlink(station::LinkReason reason) {
    _station.unlink(reason);
}

std::string BridgeService::request_home() {
    _station.link_home(station::LinkReason::user);
    return _station.home() ? _station.home()->name : std::string();
}

void BridgeService::stop() {
    _station.stop();
}
