/*
 * Publishes station events to an MQTT broker and, when enabled, answers commands from it, all from
 * one background thread named "mqtt" that owns the mosquitto client. Other threads only call
 * post(), which fills the bounded _events queue. Each session connects, waits for the login
 * answer, then alternates between publishing queued events and serving the network; library
 * callbacks run inside mosquitto_loop on that thread and only store results that _session reads
 * afterwards. Failed or lost sessions are retried after a growing delay until a stop is requested,
 * when pending events and a retained offline status are flushed within a time limit.
 */
#include "mqtt/mqtt_link.h"

#include <mosquitto.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <variant>

#include "common/log.h"
#include "common/text.h"
#include "mqtt/mqtt_messages.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// QoS 1 for every publish and for the subscription: the broker acknowledges each message, which is
// what _unacknowledged counts.
constexpr int QOS = 1;

void init_library() {
    static std::once_flag once;
    // mosquitto_lib_init runs once per process however many links are built.
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// The broker's refusal of the login (MQTT 3.1.1 CONNACK codes).
std::string refusal_text(int code) {
    switch (code) {
        case 4:
            return "usuario o contraseña incorrectos";
        case 5:
            return "no autorizado (revisá usuario y contraseña)";
        default:
            // Other codes fall back to the library's own description along with the number.
            return "código " + std::to_string(code) + " (" + mosquitto_connack_string(code) + ")";
    }
}

bool same_target(const std::optional<station::Target>& a, const std::optional<station::Target>& b) {
    // Two absent targets are equal; one absent and one present are not.
    if (!a || !b) {
        return !a && !b;
    }
    return a->name == b->name && a->ysf_id == b->ysf_id && a->link.host == b->link.host &&
           a->link.port == b->link.port && a->link.protocol == b->link.protocol &&
           a->link.room == b->link.room;
}

}  // namespace

// The client library's handle, owned by the "mqtt" thread.
struct MqttLink::Client {
    // A null client id with a clean session lets the library choose an id; owner becomes the user
    // data that every callback receives as self.
    explicit Client(MqttLink* owner) : mosq(mosquitto_new(nullptr, true, owner)) {
        if (mosq == nullptr) {
            throw std::runtime_error("no se pudo crear el cliente");
        }
    }
    ~Client() { mosquitto_destroy(mosq); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    mosquitto* const mosq;
};

MqttLink::MqttLink(settings::Mqtt settings, Control control)
    : MqttLink(std::move(settings), std::move(control), Tuning{}) {}

MqttLink::MqttLink(settings::Mqtt settings, Control control, Tuning tuning)
    : _settings(std::move(settings)),
      _control(std::move(control)),
      _tuning(tuning),
      _endpoint(_settings.host + ":" + std::to_string(_settings.port)),
      _events(tuning.queue_capacity) {
    // Refused before any thread starts, so no link exists without a host.
    if (!_settings.enabled()) {
        throw std::invalid_argument("MqttLink: [mqtt] host is empty");
    }
    init_library();
    // The warning applies only when a password would be sent, no CA file turns on TLS, and the
    // host is not the local machine.
    if (!_settings.password.empty() && _settings.ca_file.empty() &&
        !settings::is_loopback(_settings.host)) {
        LOG_WARNING("MQTT: la contraseña viaja sin cifrar hasta {}; con {} la conexión usa TLS",
                    _endpoint, std::string(settings::MQTT_CA_FILE_KEY));
    }
    // Started last, after every member above is initialised, since _run uses them at once.
    _thread = std::jthread([this](std::stop_token stop) { _run(std::move(stop)); });
}

MqttLink::~MqttLink() {
    // The explicit join makes the thread finish before any member it uses is destroyed; the stop
    // request wakes _wait and ends _session's loop within one poll.
    _thread.request_stop();
    if (_thread.joinable()) {
        _thread.join();
    }
}

void MqttLink::post(const station::Event& event) {
    // Only enqueues; publishing happens on the mqtt thread, and events the queue could not keep
    // show up in its dropped() count, which _session reports.
    _events.push(event);
}

std::chrono::milliseconds MqttLink::retry_delay(unsigned failures, const Tuning& tuning) {
    std::chrono::milliseconds delay = tuning.first_retry;
    // Doubles from first_retry once per failure beyond the first, stopping early at max_retry.
    // With first_retry 1000 ms and max_retry 30000 ms, failures 1 gives 1000, 3 gives 4000, and 6
    // doubles to 32000, clamped to 30000; failures 0 also gives first_retry.
    for (unsigned i = 1; i < failures && delay < tuning.max_retry; ++i) {
        delay *= 2;
    }
    return std::min(delay, tuning.max_retry);
}

void MqttLink::_run(std::stop_token stop) {
    ::pthread_setname_np(::pthread_self(), "mqtt");
    // A TLS write to a connection the broker has closed would raise SIGPIPE and end the program;
    // blocked here, the write fails with EPIPE and the connection is seen as lost.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    try {
        // Creating the client can throw; the catch below logs it and the thread ends with the
        // queue closed.
        Client client(this);
        mosquitto* const mosq = client.mosq;
        const mqtt_messages::Topics topics = mqtt_messages::topics(_settings.name);
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_connect_callback_set(mosq, &MqttLink::_on_connect);
        mosquitto_message_callback_set(mosq, &MqttLink::_on_message);
        mosquitto_publish_callback_set(mosq, &MqttLink::_on_publish);
        mosquitto_log_callback_set(mosq, &MqttLink::_on_log);
        const std::string offline(mqtt_messages::OFFLINE);
        // Registered before the first connect, so the broker publishes the retained offline status
        // if the connection ends without a clean disconnect.
        mosquitto_will_set(mosq, topics.status.c_str(), static_cast<int>(offline.size()),
                           offline.data(), QOS, true);
        // Credentials are only set with a username; a username alone is sent with no password.
        if (!_settings.username.empty()) {
            mosquitto_username_pw_set(
                mosq, _settings.username.c_str(),
                _settings.password.empty() ? nullptr : _settings.password.c_str());
        }

        // Without a CA file there is no TLS to set up; with one, loading is retried on every round
        // until the file reads as a PEM CA certificate.
        bool tls_ready = _settings.ca_file.empty();
        unsigned failures = 0;
        while (!stop.stop_requested()) {
            Ending ending = Ending::failed;
            if (!tls_ready) {
                _library_error.clear();
                tls_ready = mosquitto_tls_set(mosq, _settings.ca_file.c_str(), nullptr, nullptr,
                                              nullptr, nullptr) == MOSQ_ERR_SUCCESS;
                if (!tls_ready) {
                    _report_failure(std::string(settings::MQTT_CA_FILE_KEY) +
                                        ": no se puede leer «" + text::escape(_settings.ca_file) +
                                        "» como certificado de CA (PEM)",
                                    true);
                }
            }
            if (tls_ready) {
                ending = _session(client, stop);
            }
            if (ending == Ending::stop) {
                break;
            }
            // A lost session was working, so the count restarts at 1 and the next try waits only
            // first_retry; consecutive failures keep growing the delay.
            failures = ending == Ending::lost ? 1 : failures + 1;
            // _wait returns false when a stop was requested during the delay.
            if (!_wait(stop, retry_delay(failures, _tuning))) {
                break;
            }
        }
    } catch (const std::exception& e) {
        LOG_ERROR("MQTT: {}; no se publica nada más", e.what());
    }
    // Reached on every exit path, the exception included, so the link always ends marked
    // disconnected with its queue closed.
    _connected = false;
    _events.close();
}

MqttLink::Ending MqttLink::_session(Client& client, std::stop_token stop) {
    mosquitto* const mosq = client.mosq;
    // Per-session state is reset so a CONNACK, command or log line from an earlier attempt is not
    // mistaken for this one's.
    _connack.reset();
    _commands.clear();
    _library_error.clear();

    // errno is zeroed and captured right after the call, so MOSQ_ERR_ERRNO reports this connect's
    // system error and not a later one.
    errno = 0;
    int rc = mosquitto_connect(mosq, _settings.host.c_str(), _settings.port, _settings.keepalive_s);
    const int error = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
        switch (rc) {
            case MOSQ_ERR_ERRNO:
                _report_failure("no se pudo conectar a " + _endpoint + ": " +
                                    std::system_category().message(error),
                                false);
                break;
            case MOSQ_ERR_EAI:
                _report_failure("no se encontró el servidor «" + text::escape(_settings.host) + "»",
                                false);
                break;
            case MOSQ_ERR_TLS:
                _report_failure(
                    "error de TLS con " + _endpoint + ": " +
                        (_library_error.empty() ? mosquitto_strerror(rc) : _library_error),
                    true);
                break;
            default:
                _report_failure(
                    "no se pudo conectar a " + _endpoint + ": " + mosquitto_strerror(rc), false);
        }
        return Ending::failed;
    }

    // The login answer arrives later through _on_connect during mosquitto_loop, and must do so by
    // this deadline.
    const auto login_deadline = Clock::now() + _tuning.connack_timeout;
    const int poll_ms = static_cast<int>(_tuning.poll.count());
    bool up = false;
    while (true) {
        if (stop.stop_requested()) {
            if (up) {
                _flush_and_close(client);
            } else {
                mosquitto_disconnect(mosq);
            }
            _connected = false;
            return Ending::stop;
        }
        if (up) {
            // Wait for an event rather than for the network: events go out at once; the network
            // (commands, keep-alive) is served after each wait of at most `poll`.
            if (auto event = _events.pop(_tuning.poll)) {
                _publish_event(client, *event);
                // After the first event the queue is drained without waiting, but at most
                // queue_capacity more at a time, so a steady stream cannot keep the network from
                // being served.
                for (std::size_t i = 0; i < _tuning.queue_capacity; ++i) {
                    auto next = _events.pop(0ms);
                    if (!next) {
                        break;
                    }
                    _publish_event(client, *next);
                }
            }
            // Zero timeout: the wait for an event already used the time.
            rc = mosquitto_loop(mosq, 0, 1);
        } else {
            // Before login there are no events to send, so the loop call itself waits up to poll.
            rc = mosquitto_loop(mosq, poll_ms, 1);
        }

        // _connack is set by _on_connect inside the loop call just made; any nonzero code is a
        // refusal and ends the session as failed.
        if (!up && _connack) {
            if (*_connack != 0) {
                _report_failure(
                    "el servidor " + _endpoint + " rechazó la conexión: " + refusal_text(*_connack),
                    true);
                mosquitto_disconnect(mosq);
                return Ending::failed;
            }
            up = true;
            _on_session_up(client);
        }
        // Swapped out so each stored command is handled exactly once and the member starts empty
        // for the next loop.
        auto commands = std::exchange(_commands, {});
        for (const auto& [payload, retained] : commands) {
            _handle_command(client, payload, retained);
        }
        if (up) {
            // dropped() only grows; the difference from the last reported value is what was lost
            // since then. For example counts 3 then 7 log 4 and leave _dropped_reported at 7.
            const std::uint64_t dropped = _events.dropped();
            if (dropped > _dropped_reported) {
                LOG_WARNING("MQTT: {} eventos descartados: la cola de publicación estaba llena",
                            dropped - _dropped_reported);
                _dropped_reported = dropped;
            }
        }

        if (rc != MOSQ_ERR_SUCCESS) {
            _connected = false;
            if (up) {
                LOG_WARNING("MQTT: se perdió la conexión con {} ({}); se vuelve a conectar",
                            _endpoint, mosquitto_strerror(rc));
                // Cleared so the first failure of the following attempts is logged even if it
                // repeats one seen before the connection came up.
                _last_failure.clear();
                return Ending::lost;
            }
            // Some TLS failures come back under another code; the library's last log line
            // mentioning SSL identifies them.
            if (rc == MOSQ_ERR_TLS || _library_error.find("SSL") != std::string::npos) {
                _report_failure(
                    "error de TLS con " + _endpoint + ": " +
                        (_library_error.empty() ? mosquitto_strerror(rc) : _library_error),
                    true);
            } else {
                // The usual cause: a TLS port reached without TLS.
                const std::string hint = _settings.ca_file.empty()
                                             ? "; si el servidor usa TLS, poné " +
                                                   std::string(settings::MQTT_CA_FILE_KEY)
                                             : "";
                _report_failure(
                    "el servidor " + _endpoint +
                        " cortó la conexión antes de aceptarla: " + mosquitto_strerror(rc) + hint,
                    false);
            }
            return Ending::failed;
        }
        // Checked only before login; a connected session has no deadline.
        if (!up && Clock::now() >= login_deadline) {
            _report_failure("el servidor " + _endpoint + " no respondió al inicio de sesión",
                            false);
            mosquitto_disconnect(mosq);
            return Ending::failed;
        }
    }
}

void MqttLink::_on_session_up(Client& client) {
    const mqtt_messages::Topics topics = mqtt_messages::topics(_settings.name);
    _connected = true;
    _last_failure.clear();
    // Messages of an earlier connection may never be acknowledged now; the stop need not wait
    // for them.
    _unacknowledged = 0;
    LOG_INFO("MQTT: conectado a {}, temas {}/…{}", _endpoint, _settings.name,
             _settings.commands ? "; acepta órdenes" : "");
    if (_settings.commands) {
        // Subscribed on every connection, since with a clean session the broker keeps no
        // subscription across connections.
        mosquitto_subscribe(client.mosq, nullptr, topics.command.c_str(), QOS);
    }
    // The retained online status replaces the retained offline will that the broker may hold from
    // an earlier connection.
    _publish(client, topics.status, std::string(mqtt_messages::ONLINE), true);
    // A broker that restarted has forgotten the link state it was keeping.
    if (_link_payload) {
        _publish(client, topics.json, *_link_payload, true);
    }
}

void MqttLink::_publish_event(Client& client, const station::Event& event) {
    using Kind = station::Event::Kind;
    const std::string json_topic = mqtt_messages::topics(_settings.name).json;
    // Every event carries the whole state: one that shows another link than the one published
    // last (the first event, or one after dropped events) publishes it too.
    if (event.kind == Kind::reflector || !_link_state || _link_state->first != event.reflector ||
        !same_target(_link_state->second, event.target)) {
        // _link_payload is kept for _on_session_up to republish after a reconnect; _link_state
        // records which reflector and target it describes.
        _link_payload = mqtt_messages::link_message(event);
        _link_state = std::make_pair(event.reflector, event.target);
        _publish(client, json_topic, *_link_payload, true);
    }
    if (event.kind == Kind::over_start || event.kind == Kind::over_end) {
        // Over start and end messages are not retained, so a new subscriber sees only the link
        // state, not an old transmission.
        _publish(client, json_topic, mqtt_messages::over_message(event), false);
    }
}

void MqttLink::_handle_command(Client& client, const std::string& payload, bool retained) {
    using Verb = mqtt_messages::Command::Verb;
    if (retained) {
        // A retained command would be obeyed again at every connection.
        LOG_WARNING("MQTT: se ignora una orden retenida en el servidor: «{}»",
                    text::escape(payload.substr(0, mqtt_messages::MAX_COMMAND_BYTES)));
        return;
    }
    const std::string response = mqtt_messages::topics(_settings.name).response;
    // A payload that does not parse is answered with KO and the refusal's reason on the response
    // topic.
    const auto parsed = mqtt_messages::parse_command(payload);
    if (const auto* refusal = std::get_if<mqtt_messages::Refusal>(&parsed)) {
        _publish(client, response, "KO " + refusal->reason, false);
        return;
    }
    const auto& command = std::get<mqtt_messages::Command>(parsed);
    std::string reply;
    try {
        switch (command.verb) {
            case Verb::status:
                // An empty control callback makes the command unavailable; the throw is turned
                // into a KO reply below.
                if (!_control.linked) {
                    throw std::runtime_error("orden no disponible");
                }
                reply = _control.linked() ? "ysf:conn" : "ysf:disc";
                break;
            case Verb::host:
                if (!_control.label) {
                    throw std::runtime_error("orden no disponible");
                }
                reply = "ysf:\"" + _control.label() + "\"";
                break;
            case Verb::link_ysf:
            case Verb::unlink: {
                const bool link = command.verb == Verb::link_ysf;
                if (link ? !_control.link_ysf : !_control.unlink) {
                    throw std::runtime_error("orden no disponible");
                }
                LOG_INFO(
                    "MQTT: orden remota: {}",
                    link ? "LinkYSF " + text::escape(command.reflector) : std::string("UnLink"));
                const Outcome outcome =
                    link ? _control.link_ysf(command.reflector) : _control.unlink();
                // Outcome text is escaped before it goes into the reply, as exception texts are.
                reply = outcome.ok ? "OK" : "KO " + text::escape(outcome.text);
                break;
            }
        }
    } catch (const std::exception& e) {
        reply = "KO " + text::escape(e.what());
    }
    _publish(client, response, reply, false);
}

void MqttLink::_publish(Client& client, const std::string& topic, const std::string& payload,
                        bool retain) {
    if (mosquitto_publish(client.mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), QOS, retain) == MOSQ_ERR_SUCCESS) {
        // Only publishes the library accepted are counted, and _on_publish takes one off per
        // acknowledgement, so the count is what _flush_and_close still waits for.
        ++_unacknowledged;
    }
}

void MqttLink::_flush_and_close(Client& client) {
    mosquitto* const mosq = client.mosq;
    // One deadline covers draining events, waiting for acknowledgements and the disconnect, so
    // stopping takes at most about stop_flush.
    const auto deadline = Clock::now() + _tuning.stop_flush;
    while (Clock::now() < deadline) {
        auto event = _events.pop(0ms);
        if (!event) {
            break;
        }
        _publish_event(client, *event);
    }
    // An explicit retained offline status is needed because the broker does not publish the will
    // on a clean disconnect.
    _publish(client, mqtt_messages::topics(_settings.name).status,
             std::string(mqtt_messages::OFFLINE), true);
    // The client library holds back messages beyond its window of unacknowledged ones: wait for
    // every acknowledgement, not only for the socket to drain.
    while ((_unacknowledged > 0 || mosquitto_want_write(mosq)) && Clock::now() < deadline) {
        // A network error means nothing more can be delivered, so the flush ends here without
        // sending a disconnect.
        if (mosquitto_loop(mosq, 50, 1) != MOSQ_ERR_SUCCESS) {
            return;
        }
    }
    mosquitto_disconnect(mosq);
    // The disconnect packet itself must be written out before returning.
    while (mosquitto_want_write(mosq) && Clock::now() < deadline) {
        if (mosquitto_loop(mosq, 50, 1) != MOSQ_ERR_SUCCESS) {
            return;
        }
    }
}

void MqttLink::_report_failure(const std::string& message, bool error) {
    // Repeats of the last message are not logged again, so a retry loop failing the same way logs
    // once; _last_failure is cleared when a session comes up or is lost.
    if (message == _last_failure) {
        return;
    }
    _last_failure = message;
    if (error) {
        LOG_ERROR("MQTT: {}", message);
    } else {
        LOG_WARNING("MQTT: {}", message);
    }
}

bool MqttLink::_wait(std::stop_token stop, std::chrono::milliseconds delay) {
    std::unique_lock lock(_wait_lock);
    // The predicate never becomes true, so the wait ends only when the delay runs out or a stop is
    // requested on the token.
    _wake.wait_for(lock, stop, delay, [] { return false; });
    return !stop.stop_requested();
}

void MqttLink::_on_connect(mosquitto*, void* self, int rc) {
    // Runs inside mosquitto_loop on the mqtt thread, so _session sees the code right after that
    // call returns.
    static_cast<MqttLink*>(self)->_connack = rc;
}

void MqttLink::_on_publish(mosquitto*, void* self, int) {
    auto* link = static_cast<MqttLink*>(self);
    // Guarded because _on_session_up zeroes the count, and late acknowledgements from an earlier
    // connection could otherwise take it below zero.
    if (link->_unacknowledged > 0) {
        --link->_unacknowledged;
    }
}

void MqttLink::_on_message(mosquitto*, void* self, const mosquitto_message* message) {
    auto* link = static_cast<MqttLink*>(self);
    // The topic is checked against the command topic and nothing is kept when commands are off.
    if (!link->_settings.commands || message->topic == nullptr ||
        mqtt_messages::topics(link->_settings.name).command != message->topic) {
        return;
    }
    const auto* bytes = static_cast<const char*>(message->payload);
    // Longer payloads are refused whole; one byte over the limit is enough to say so.
    const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(message->payloadlen),
                                                   mqtt_messages::MAX_COMMAND_BYTES + 1);
    // A null payload becomes an empty command; the retain flag is kept so _handle_command can
    // refuse retained ones.
    link->_commands.emplace_back(bytes == nullptr ? std::string() : std::string(bytes, size),
                                 message->retain);
}

void MqttLink::_on_log(mosquitto*, void* self, int level, const char* text) {
    // Only error and warning lines are kept, and only the latest one, for use in the TLS failure
    // messages.
    if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) != 0 && text != nullptr) {
        static_cast<MqttLink*>(self)->_library_error = text;
    }
}
