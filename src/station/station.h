#pragma once

// The station: one radio link, at most one reflector session over it, and the voice bridge
// between them. It alone brings the radio up, links, switches, follows a lost link and takes the
// link back to the home reflector; the desktop window and the headless program only ask it to and
// show what it reports.
//
// Every change is an Event, numbered in the order it happened and handed to each sink at once.
// Sinks run on the thread where the change happened (the control thread, or a link thread for
// overs and PTT), one event at a time: a sink copies the event into a queue of its own and returns
// (EventQueue, a queued Qt signal), so that no presentation ever holds up the voice path.
//
// Threads: one, "station", which runs every bring-up, login and unlink in the order asked. Asking
// never waits: a request replaces one not yet started, and ends a login that is still waiting for
// its server.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/settings.h"
#include "net/ysf_client.h"
#include "radio/radio_serial.h"
#include "station/assembly.h"
#include "station/station_events.h"

namespace station {

class Station {
public:
    using Sink = std::function<void(const Event&)>;

    struct Options {
        settings::Radio radio{};
        settings::Client client{};
        RadioSerial::Timing radio_timing{};
        YSFClient::Tuning tuning{};
        // The home reflector: what the headless program links at start, and where a quiet link
        // returns after `home_after` (none: it stays).
        std::optional<Target> home{};
        std::optional<std::chrono::milliseconds> home_after{};
    };

    // What the station is now, as the last event left it.
    struct Snapshot {
        RadioState radio = RadioState::off;
        ReflectorState reflector = ReflectorState::none;
        std::optional<Target> target;
        LinkReason reason = LinkReason::startup;
        std::optional<RadioInfo> info;
        std::string radio_model;  // the identified model, else the configured one
        std::uint64_t seq = 0;    // the number of the last event
    };

    explicit Station(Options options);
    // Unlinks, closes the radio and waits for the station thread.
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Adds a sink for every event from now on; returns its number for unsubscribe(). The first
    // call it gets is a snapshot event (kind radio) of the state now, so a late subscriber starts
    // from the truth. A sink must not call the station; it is called until unsubscribe() returns
    // or the station is destroyed (the last events say the radio is off).
    int subscribe(Sink sink);
    // After it returns the sink is not called again.
    void unsubscribe(int id);

    // Brings the radio up (events radio: connecting, then linked or failed).
    void open_radio();
    // The same with new settings for the radio and for every reflector session from now on (the
    // desktop's setup dialog may have changed them while the radio was closed).
    void open_radio(settings::Radio radio, settings::Client client);
    // Unlinks the reflector first, then closes the radio (radio: off).
    void close_radio();
    // Links `target`; the reflector linked now is unlinked first (its server hears the unlink).
    // While the radio is not up the target waits for it.
    void link(Target target, LinkReason reason);
    void unlink(LinkReason reason);
    // Links the home reflector (reason timer when the station returns by itself).
    void link_home(LinkReason reason);
    // Ends whatever is in progress, unlinks, closes the radio and ends the station thread.
    void stop();
    // After stop(): waits until the station thread has ended, its last events emitted. From the
    // owner's thread only.
    void join();

    enum class Start { ok, radio_failed, link_failed, stopped };
    struct StartResult {
        Start outcome = Start::ok;
        std::string message;  // why the radio or the link could not be set up
    };
    // Waits at most `wait` until the first radio bring-up, and the link asked for before it,
    // have been tried; none when they have not yet. A link that merely got no answer is ok: the
    // client keeps asking.
    std::optional<StartResult> first_link(std::chrono::milliseconds wait);

    Snapshot snapshot() const;
    const std::optional<Target>& home() const { return _options.home; }

    // The worker threads' heartbeats, by thread name: the radio link's, and the reflector
    // client's while linked.
    std::vector<std::pair<std::string, std::uint64_t>> heartbeats() const;

public:
    struct Command;

private:
    void _loop();
    void _run(const Command& command);
    bool _radio_up() const;
    bool _close_asked() const;
    bool _link_pending() const;
    bool _stopping() const;
    // Queues a request; its number, counted from 1, or 0 when the station is stopping.
    std::uint64_t _post(Command command);
    std::uint64_t _posted_count() const;
    // Ends a bring-up or a login begun before request `request` was posted; one begun for that
    // request itself, or later, goes on.
    void _abort_older(std::uint64_t request, bool bring_up);
    void _finish_start(Start outcome, std::string message);

    void _open_radio();
    void _close_radio();
    void _give_radio_reports(RadioSerial& radio);
    void _report_radio_info(const RadioSerial& radio);
    void _link(const Target& target, LinkReason reason);
    void _unlink(LinkReason reason);
    bool _drop_session();
    std::optional<std::chrono::steady_clock::time_point> _home_due() const;
    bool _at_home() const;
    void _check_home();

    // Emitting: the state changes and the event goes to every sink, under _emit_lock.
    void _emit_locked(Event event);
    void _emit_error(const std::string& message);
    void _set_radio(RadioState state, std::string message = {});
    void _set_reflector(ReflectorState state, std::optional<Target> target, LinkReason reason);
    void _apply_reflector_locked(ReflectorState state, std::optional<Target> target,
                                 LinkReason reason);
    void _on_radio_link(bool up);
    void _on_client_link(std::uint64_t session, bool up);
    void _on_over(const OverRecord& over, bool start);
    void _on_ptt(bool active);
    void _on_callsign(const std::string& callsign, const std::string& serial);
    void _start_lone_over();
    void _on_lone_frame();
    void _end_lone_over();

    // The radio and client settings change only on the station thread, at a bring-up.
    Options _options;

    // Locks, always taken in this order: _mtx, _emit_lock, _links_lock.

    // Requests for the station thread.
    mutable std::mutex _mtx;
    std::condition_variable _cv;
    std::deque<Command> _commands;
    std::uint64_t _posted = 0;  // requests posted so far
    bool _stop = false;
    bool _first_link_done = false;
    StartResult _start;

    // The state and the sinks; held while a sink runs, so events arrive whole and in order.
    mutable std::mutex _emit_lock;
    Snapshot _state;
    std::vector<std::pair<int, Sink>> _sinks;
    int _next_sink = 1;
    std::uint64_t _session_number = 0;
    std::uint64_t _current_session = 0;  // whose link reports count; 0 while unlinked
    std::chrono::steady_clock::time_point _last_traffic;
    bool _over_in_progress = false;
    bool _wanted_home = false;  // linked (or linking) to the home reflector
    // A radio over while no session exists, and the voice frames it brought.
    std::optional<OverRecord> _lone_over;
    unsigned _lone_frames = 0;

    // The links; replaced only by the station thread, read by others under _links_lock.
    mutable std::mutex _links_lock;
    std::unique_ptr<RadioSerial> _radio;
    std::unique_ptr<assembly::ReflectorSession> _session;
    bool _bringing_up = false;
    bool _logging_in = false;
    // The requests posted before the bring-up or login in progress began.
    std::uint64_t _bring_up_after = 0;
    std::uint64_t _login_after = 0;

    // Station thread only.
    std::optional<Target> _wanted;  // what to link once the radio is up
    LinkReason _wanted_reason = LinkReason::startup;
    std::chrono::steady_clock::time_point _linked_at;

    std::jthread _thread;
};

}  // namespace station
