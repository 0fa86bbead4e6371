#pragma once

// What the headless program shows about itself, made from the station's events: the radio, the
// reflector link, who is talking, the last-heard list and the uptime, in the dashboard's words.
// apply() runs on the thread that emitted the event; every lock in here is held only to copy a
// few fields, never while waiting or writing to a client, so a slow dashboard cannot hold up the
// voice path.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "station/station_events.h"
#include "voice/over_record.h"

class StationState {
public:
    static constexpr std::size_t HEARD_MAX = 50;
    static constexpr std::size_t EVENT_BACKLOG = 256;

    // One event for the dashboard's stream: its name ("over_start", "over_end", "link_up",
    // "link_down", "radio", "reflector") and its data as JSON text.
    struct Event {
        std::string name;
        std::string data;
    };

    // The events of one stream client, in order. A client that falls EVENT_BACKLOG events behind
    // is cut off (its stream ends, the browser reconnects) instead of slowing anyone down.
    class Subscription {
    public:
        // The next event, or none after `timeout`, after close() or when cut off.
        std::optional<Event> next(std::chrono::milliseconds timeout);
        bool open() const;
        void close();

    private:
        friend class StationState;
        void push(const Event& event);

        mutable std::mutex _mtx;
        std::condition_variable _cv;
        std::deque<Event> _events;
        bool _closed = false;
    };

    struct Reflector {
        std::string protocol;  // empty while unlinked
        std::string host;
        int port = 0;
        std::string room;
        std::string label;  // the reflector's name in the host list, else host:port
        // "conectando", "enlazado", "sin respuesta", "caído", "desvinculado"
        std::string link = "desvinculado";
        bool home = true;  // the configured destination
    };

    // `home`: the configured destination, to tell it apart; `model`: the configured radio model.
    explicit StationState(std::optional<station::Target> home = std::nullopt,
                          std::string model = {});

    // Takes one event of the station.
    void apply(const station::Event& event);

    // Ends every stream (the dashboard is stopping).
    void close_subscriptions();
    std::shared_ptr<Subscription> subscribe();

    std::string status_json() const;
    std::string heard_json() const;
    // One line for the service manager: "Radio enlazada, Lab enlazado".
    std::string status_line() const;
    Reflector reflector() const;
    // When an over last started or ended (or the state was made).
    std::chrono::steady_clock::time_point last_activity() const;

private:
    void publish(const std::string& name, const std::string& data);
    void set_radio(const std::string& state, const std::string& model);
    void set_reflector(const Reflector& reflector);
    void over_start(const OverRecord& over);
    void over_end(const OverRecord& over);

    const std::optional<station::Target> _home;
    const std::chrono::steady_clock::time_point _started;
    mutable std::mutex _mtx;
    std::string _radio_state = "conectando";
    std::string _radio_model;
    Reflector _reflector;
    std::optional<OverRecord> _talking;
    std::deque<OverRecord> _heard;  // newest first
    std::chrono::steady_clock::time_point _last_activity;
    std::vector<std::weak_ptr<Subscription>> _subscriptions;
};
