#pragma once

// The worker threads that own the links for the main window. Each reports its progress with the
// connection state words "connecting", "connected", "error" and "disconnected" (always last).

#include <QString>
#include <QThread>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/config.h"
#include "radio/radio_serial.h"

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
