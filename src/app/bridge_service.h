#pragma once

// The headless program's station: the station core, with the dashboard's state and the service
// manager's status line fed from its events, and the destinations asked for by the dashboard
// checked and handed to it. The station decides everything; this only connects it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/headless_settings.h"
#include "app/notifier.h"
#include "app/station_state.h"
#include "common/config.h"
#include "common/settings.h"
#include "station/station.h"

class BridgeService {
public:
    struct Options {
        headless_settings::Target home;
        std::optional<std::chrono::milliseconds> home_after;
        headless_settings::HostListPlaces places;
        RadioSerial::Timing radio_timing{};
        YSFClient::Tuning tuning{};
    };

    // `bm` completes the destinations asked for later (the BM server and password). `state` and
    // `notifier` must outlive the service.
    BridgeService(settings::Bm bm, settings::Radio radio, settings::Client client,
                  StationState& state, Notifier& notifier, Options options);
    // Unlinks, closes the radio and waits for the station.
    ~BridgeService();
    BridgeService(const BridgeService&) = delete;
    BridgeService& operator=(const BridgeService&) = delete;

    // Brings the radio up and links the configured destination.
    void start();
    // Checks a destination and hands it to the station; returns its label. Throws
    // headless_settings::TargetError (nothing changes then).
    std::string request_link(const headless_settings::TargetRequest& request,
                             station::LinkReason reason = station::LinkReason::user);
    void request_unlink(station::LinkReason reason = station::LinkReason::user);
    // Back to the configured destination; returns its label.
    std::string request_home();
    // Ends what is in progress; the station unlinks and closes the radio.
    void stop();

    station::Station& station() { return _station; }
    std::vector<std::pair<std::string, std::uint64_t>> heartbeats() const {
        return _station.heartbeats();
    }

    // The station's destination for a checked one: named by the host list, else host:port.
    static station::Target station_target(const headless_settings::Target& target);

private:
    const settings::Bm _bm;
    const headless_settings::HostListPlaces _places;
    StationState& _state;
    Notifier& _notifier;
    station::Station _station;
    int _sink = 0;
};
