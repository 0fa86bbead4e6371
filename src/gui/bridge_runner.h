#pragma once

// The window's view of the station: two adapters that subscribe to its events and pass them on
// as Qt signals, delivered queued on the GUI thread in the order the station emitted them. They
// hold no state of their own and decide nothing; the window asks the station directly.
//
// RadioRunner carries the radio's side (its state, identity, PTT and callsign reports);
// ReflectorRunner the reflector's (its state with the destination, the overs both ways, and the
// errors of a link that could not be set up). Each is made, connected, then started; the first
// signals after start() tell the station's state at that moment.

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "radio/radio_frames.h"
#include "station/station_events.h"
#include "voice/over_record.h"

namespace station {
class Station;
}

Q_DECLARE_METATYPE(OverRecord)
Q_DECLARE_METATYPE(station::RadioState)
Q_DECLARE_METATYPE(station::ReflectorState)
Q_DECLARE_METATYPE(station::LinkReason)
Q_DECLARE_METATYPE(std::optional<station::Target>)

namespace bridge_runner {

// The identification record as the radio panel takes it: model, origin, firmware, date, serial.
QVariantMap radio_info_map(const RadioInfo& info);

}  // namespace bridge_runner

class RadioRunner : public QObject {
    Q_OBJECT
public:
    // `station` must outlive the runner.
    explicit RadioRunner(station::Station& station, QObject* parent = nullptr);
    // No signal comes from the station after this.
    ~RadioRunner() override;

    // Subscribes to the station.
    void start();

signals:
    // `message` tells why, when the bring-up failed.
    void sig_radio_state(station::RadioState state, const QString& message);
    void sig_radio_info(const QVariantMap& info);
    void sig_ptt_change(bool active);
    void sig_callsign(const QString& callsign, const QString& serial);

private:
    void _pass(const station::Event& event, bool first);

    station::Station& _station;
    int _subscription = 0;
};

class ReflectorRunner : public QObject {
    Q_OBJECT
public:
    // `station` must outlive the runner.
    explicit ReflectorRunner(station::Station& station, QObject* parent = nullptr);
    // No signal comes from the station after this.
    ~ReflectorRunner() override;

    // Subscribes to the station.
    void start();

signals:
    // The destination linked or being linked; after an unlink, the one just left.
    void sig_reflector_state(station::ReflectorState state,
                             const std::optional<station::Target>& target,
                             station::LinkReason reason);
    void sig_over_start(const OverRecord& over);
    void sig_over_end(const OverRecord& over);
    void sig_error(const QString& message);

private:
    void _pass(const station::Event& event, bool first);

    station::Station& _station;
    int _subscription = 0;
};
