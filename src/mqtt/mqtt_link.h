#pragma once

// The station on an MQTT broker: its overs and link changes published as JSON, "online" /
// "offline" on a status topic, and (when allowed) plain-text commands that switch the reflector.
//
// post() is a station sink: it copies the event into a bounded queue and returns, so neither the
// voice path nor the station ever waits for the broker; when the queue is full the oldest event is
// dropped and counted. One thread, "mqtt", does everything else: it connects (again and again,
// the pause doubling from one second up to fifteen while the broker is absent), runs the client's
// network loop, publishes the queued events while connected and answers commands through the
// Control it was given. Events that arrive while the broker is away wait in the queue.
//
// A broker that refuses the login or a TLS failure is logged once, naming MQTT, and retried
// quietly; nothing else of the program notices. The destructor publishes what is queued and
// "offline", disconnects and joins the thread (a clean stop is not a lost client, so the broker's
// last will would not say it).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/settings.h"
#include "station/event_queue.h"
#include "station/station_events.h"

struct mosquitto;
struct mosquitto_message;

class MqttLink {
public:
    // The answer to a command that changes something: `text` is the reflector's label when it
    // was done, else why not.
    struct Outcome {
        bool ok = false;
        std::string text;
    };

    // What the commands act on; called on the "mqtt" thread, one call at a time. A function that
    // is missing or throws gets "KO" with the reason.
    struct Control {
        // Links the YSF reflector with this host-list ID or name (reason `remote`).
        std::function<Outcome(const std::string& reflector)> link_ysf;
        // Unlinks the reflector (reason `remote`).
        std::function<Outcome()> unlink;
        // Whether a reflector is linked now.
        std::function<bool()> linked;
        // The label of the reflector linked now (empty when none).
        std::function<std::string()> label;
    };

    struct Tuning {
        std::size_t queue_capacity = 256;
        // Pause after the first failed connection; it doubles after each further one, up to
        // `max_retry`.
        std::chrono::milliseconds first_retry{1000};
        std::chrono::milliseconds max_retry{15000};
        // A server that takes the connection but never answers the login is left after this.
        std::chrono::milliseconds connack_timeout{10000};
        // Longest wait for an event before the network loop turns again (incoming commands and
        // keep-alives are handled at least this often).
        std::chrono::milliseconds poll{50};
        // At the stop: longest time spent sending what is queued and "offline".
        std::chrono::milliseconds stop_flush{2000};
    };

    // Needs settings.enabled(). Returns at once: connecting is the thread's job.
    MqttLink(settings::Mqtt settings, Control control);
    MqttLink(settings::Mqtt settings, Control control, Tuning tuning);
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // The station's sink. Never blocks and never fails.
    void post(const station::Event& event);

    // Events dropped because the queue was full.
    std::uint64_t dropped() const { return _events.dropped(); }
    // Whether the broker has accepted the session now.
    bool connected() const { return _connected.load(); }

    // The pause before connection attempt number `failures` + 1 after `failures` failed ones.
    static std::chrono::milliseconds retry_delay(unsigned failures, const Tuning& tuning);

private:
    struct Client;
    enum class Ending { stop, failed, lost };

    void _run(std::stop_token stop);
    // One connection from the attempt to its end.
    Ending _session(Client& client, std::stop_token stop);
    void _on_session_up(Client& client);
    void _publish_event(Client& client, const station::Event& event);
    void _handle_command(Client& client, const std::string& payload, bool retained);
    void _publish(Client& client, const std::string& topic, const std::string& payload,
                  bool retain);
    void _flush_and_close(Client& client);
    // Logs a failure unless it is the one logged last.
    void _report_failure(const std::string& message, bool error);
    bool _wait(std::stop_token stop, std::chrono::milliseconds delay);

    static void _on_connect(mosquitto* mosq, void* self, int rc);
    static void _on_publish(mosquitto* mosq, void* self, int mid);
    static void _on_message(mosquitto* mosq, void* self, const mosquitto_message* message);
    static void _on_log(mosquitto* mosq, void* self, int level, const char* text);

    const settings::Mqtt _settings;
    const Control _control;
    const Tuning _tuning;
    const std::string _endpoint;  // host:port, for the log

    station::EventQueue _events;
    std::atomic<bool> _connected{false};

    // The "mqtt" thread only.
    std::optional<int> _connack;  // the broker's answer to the login, once it came
    std::vector<std::pair<std::string, bool>> _commands;  // payload, retained
    std::string _library_error;                           // the client library's last error line
    std::string _last_failure;                            // the failure logged last
    std::optional<std::string> _link_payload;             // the link change published last
    // The reflector state and target of that change.
    std::optional<std::pair<station::ReflectorState, std::optional<station::Target>>> _link_state;
    std::uint64_t _dropped_reported = 0;
    std::size_t _unacknowledged = 0;  // published messages the broker has not acknowledged yet

    // Pauses between attempts, woken by the stop.
    std::mutex _wait_lock;
    std::condition_variable_any _wake;

    std::jthread _thread;
};
