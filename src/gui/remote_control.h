#pragma once

// The desktop station on an MQTT broker, as the headless program does it: the station's events
// published through an MqttLink made from the [mqtt] settings, and the remote commands obeyed
// (link a reflector of the YSF host list by its id or name, unlink, tell the link's state; the
// reason is `remote`). The host list is read anew from its file at each command, on the link's
// own thread, so nothing of the window is touched there.

#include <QString>

#include <memory>
#include <optional>

#include "common/config.h"
#include "common/settings.h"
#include "mqtt/mqtt_link.h"

namespace station {
class Station;
}

namespace remote_control {

// What commands act on. `station` must outlive the control; `ini_path` and `program_dir` say
// where the host list is.
MqttLink::Control for_station(station::Station& station, const QString& ini_path,
                              const QString& program_dir);

}  // namespace remote_control

class RemoteControl {
public:
    // `station` must outlive this object. Without an MQTT host nothing is made.
    RemoteControl(station::Station& station, QString ini_path, QString program_dir);
    // Unsubscribes from the station, then ends the link (it says "offline").
    ~RemoteControl();
    RemoteControl(const RemoteControl&) = delete;
    RemoteControl& operator=(const RemoteControl&) = delete;

    // Makes the link for these settings, or remakes it when they changed since; settings that
    // cannot be used are logged and leave no link.
    void apply(const settings::Settings& loaded);
    // The link now; null while MQTT is off.
    const MqttLink* link() const { return _link.get(); }

private:
    void _end();

    station::Station& _station;
    const QString _ini_path;
    const QString _program_dir;
    std::optional<settings::Mqtt> _settings;  // those of the link now
    std::unique_ptr<MqttLink> _link;
    int _subscription = 0;
};
