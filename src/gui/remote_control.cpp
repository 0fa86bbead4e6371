/*
 * Ties the station to an MQTT link: apply turns the [mqtt] settings into at most one MqttLink and
 * feeds it the station's events through a subscription, while for_station builds the handlers the
 * link calls for remote commands. The link is rebuilt only when the compared settings change, and
 * _end always drops the subscription before the link it points to.
 */
#include "gui/remote_control.h"

#include <string>
#include <tuple>
#include <utility>

#include "common/log.h"
#include "station/host_list.h"
#include "station/station.h"

namespace {

// Tuple of references to the compared settings, so two Mqtt values are equal when all eight of
// these fields match.
auto fields(const settings::Mqtt& m) {
    return std::tie(m.host, m.port, m.username, m.password, m.name, m.keepalive_s, m.commands,
                    m.ca_file);
}

}  // namespace

namespace remote_control {

MqttLink::Control for_station(station::Station& station, const QString& ini_path,
                              const QString& program_dir) {
    // Copied to std::string so the lambdas own their paths; only the station is held by reference.
    const std::string ini = ini_path.toStdString();
    const std::string program = program_dir.toStdString();
    return {
        .link_ysf = [&station, ini, program](const std::string& key) -> MqttLink::Outcome {
            // Reread on each call, so an edited host list takes effect without remaking the link.
            const auto list = host_list::read_ysf_hosts(ini, program);
            if (list.status == host_list::ReadStatus::missing) {
                return {false, std::string("no se encontr\u00f3 ") + host_list::YSF_HOSTS_FILE};
            }
            if (list.status == host_list::ReadStatus::malformed) {
                return {false, list.path.string() + " " + list.problem};
            }
            const auto host = host_list::find_ysf_host(list.entries, key);
            if (!host) {
                return {false, "el reflector '" + key + "' no est\u00e1 en " + list.path.string()};
            }
            station::Target target;
            target.link = {host->host, host->port, ysf_client::Protocol::ysf, {}};
            // A host without a name is labelled from its address.
            target.name = host->name.empty() ? station::address_name(target.link) : host->name;
            target.ysf_id = host->id;
            station.link(target, station::LinkReason::remote);
            return {true, target.name};
        },
        .unlink = [&station]() -> MqttLink::Outcome {
            station.unlink(station::LinkReason::remote);
            return {true, {}};
        },
        .linked =
            [&station] { return station.snapshot().reflector == station::ReflectorState::linked; },
        .label =
            [&station] {
                const auto target = station.snapshot().target;
                return target ? target->name : std::string();
            },
    };
}

}  // namespace remote_control

RemoteControl::RemoteControl(station::Station& station, QString ini_path, QString program_dir)
    : _station(station), _ini_path(std::move(ini_path)), _program_dir(std::move(program_dir)) {}

RemoteControl::~RemoteControl() {
    _end();
}

void RemoteControl::_end() {
    // Zero means no subscription; unsubscribing first keeps the sink from reaching the link freed
    // below.
    if (_subscription != 0) {
        _station.unsubscribe(std::exchange(_subscription, 0));
    }
    _link.reset();
    _settings.reset();
}

void RemoteControl::apply(const settings::Settings& loaded) {
    std::optional<settings::Mqtt> wanted;
    try {
        wanted = loaded.mqtt();
    } catch (const config::ConfigError& e) {
        LOG_ERROR("MQTT: {}", e.what());
    }
    // A disabled or unreadable [mqtt] section counts as no link, so it tears down any current one.
    if (wanted && !wanted->enabled()) {
        wanted.reset();
    }
    // Both absent, or both present with equal fields: the running link stays as it is.
    if (wanted.has_value() == _settings.has_value() &&
        (!wanted || fields(*wanted) == fields(*_settings))) {
        return;
    }
    _end();
    if (!wanted) {
        return;
    }
    _settings = wanted;
    _link = std::make_unique<MqttLink>(
        *wanted, remote_control::for_station(_station, _ini_path, _program_dir));
    // The sink only copies the event into the link's queue.
    MqttLink* link = _link.get();
    _subscription = _station.subscribe([link](const station::Event& e) { link->post(e); });
}
