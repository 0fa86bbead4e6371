#pragma once

// The worker threads that own the links for the main window. Each reports its progress with the
// connection state words "connecting", "connected", "error" and "disconnected" (always last).

#include <QMetaType>
#include <QString>
#include <QThread>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "station/assembly.h"
#include "common/config.h"
#include "net/ysf_client.h"
#include "radio/radio_serial.h"
#include "voice/over_record.h"

// Over records travel from the link threads to the window in queued signals.
Q_DECLARE_METATYPE(OverRecord)

namespace bridge_runner {

inline constexpr const char* STATE_CONNECTING = "connecting";
inline constexpr const char* STATE_CONNECTED = "connected";
inline constexpr const char* STATE_ERROR = "error";
inline constexpr const char* STATE_DISCONNECTED = "disconnected";

// The identification record as the window's signals carry it: model, origin, firmware, date,
// serial.
QVariantMap radio_info_map(const RadioInfo& info);

}  // namespace bridge_runner

// Brings the radio link up from the configuration, keeps it until asked to stop, then closes it.
// A runner is used once.
class RadioRunner : public QThread {
    Q_OBJECT
public:
    // The runner keeps its own copy of the configuration, taken now: the window may change its
    // live configuration while the runner's thread reads.
    explicit RadioRunner(const config::Config& cfg, QObject* parent = nullptr);
    // Asks the thread to stop and waits for it: a runner is never destroyed while it runs.
    ~RadioRunner() override;

    // Ends the idle wait at once; a connection in progress finishes its bring-up first. Returns
    // at once; also effective when called before the thread has started.
    void request_stop();

    // The radio link while the runner holds it; null before the connection and after it ends.
    std::shared_ptr<RadioSerial> radioserial() const;

    // Timing of the radio link it creates (the link's working values unless a test shortens
    // them). Set before start().
    void set_link_timing(const RadioSerial::Timing& timing) { _timing = timing; }

    // The functions that send this runner's PTT and callsign signals: installed on the radio
    // link while no reflector runner has taken the reports over, and given back when it ends.
    assembly::ReflectorSession::PttReport ptt_report();
    assembly::ReflectorSession::CallsignReport callsign_report();

signals:
    void sig_radio_info(const QVariantMap& info);
    void sig_ptt_change(bool active);
    void sig_callsign(const QString& callsign, const QString& serial);
    void sig_radio_state(const QString& state);
    void sig_room(const QString& room);
    void sig_error(const QString& message);

protected:
    void run() override;

private:
    void _connect();
    void _disconnect();

    const config::Config _cfg;
    RadioSerial::Timing _timing;
    mutable std::mutex _mtx;
    std::condition_variable _cv;
    bool _running = false;                      // guarded by _mtx
    bool _stop_requested = false;               // guarded by _mtx
    std::shared_ptr<RadioSerial> _radioserial;  // guarded by _mtx
};

// Links to one network server over the radio runner's radio link and switches the voice bridge on
// until asked to stop; then gives the radio link's reports back to the radio runner and unlinks.
// A runner is used once.
class ReflectorRunner : public QThread {
    Q_OBJECT
public:
    // The message when the radio runner holds no radio link.
    static constexpr const char* NO_RADIO_MESSAGE =
        "La radio no est\u00e1 conectada. Conect\u00e1 primero el FT5D.";

    // The runner keeps its own copy of the configuration. `radio_runner` must outlive it.
    ReflectorRunner(const config::Config& cfg, RadioRunner* radio_runner, const QString& host,
                    int port, const QString& protocol = QStringLiteral("YSF"),
                    const QString& room = QString(), QObject* parent = nullptr);
    // Asks the thread to stop and waits for it: a runner is never destroyed while it runs.
    ~ReflectorRunner() override;

    // Ends the idle wait at once, and a login that is still waiting for the server. Returns at
    // once; also effective when called before the thread has started.
    void request_stop();

    // Timing of the reflector link (the link's working values unless a test shortens them). Set
    // before start().
    void set_client_tuning(const YSFClient::Tuning& tuning) { _tuning = tuning; }

    // Whether the server answered the login and the link is up now (false before the login and
    // after the stop). From any thread.
    bool link_up() const;

    const QString& host() const { return _host; }
    int port() const { return _port; }
    const QString& protocol() const { return _protocol; }
    const QString& room() const { return _room; }

signals:
    void sig_reflector_state(const QString& state);
    void sig_ptt_change(bool active);
    void sig_callsign(const QString& callsign, const QString& serial);
    void sig_error(const QString& message);
    // Each over the bridge passes, in either direction, when it starts and when it ends.
    void sig_over_start(const OverRecord& over);
    void sig_over_end(const OverRecord& over);

protected:
    void run() override;

private:
    void _connect();
    void _disconnect();
    // Put in front of the bridge's PTT and callsign handlers while connected: the window hears
    // each report first, then the bridge acts on it.
    void _ptt_hook(bool active);
    void _cs_hook(const std::string& callsign, const std::string& serial);

    const config::Config _cfg;
    RadioRunner* const _radio_runner;
    const QString _host;
    const int _port;
    const QString _protocol;
    const QString _room;
    YSFClient::Tuning _tuning;

    mutable std::mutex _mtx;
    std::condition_variable _cv;
    bool _running = false;         // guarded by _mtx
    bool _stop_requested = false;  // guarded by _mtx
    // The radio link is held for as long as the bridge uses it.
    std::shared_ptr<RadioSerial> _radio;
    std::shared_ptr<assembly::ReflectorSession> _session;  // guarded by _mtx
};
