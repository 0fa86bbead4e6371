// tarnvale-bridge: the bridge without a screen, for small boards run as a service.
//
//   tarnvale-bridge CONFIG.ini [--protocol {YSF,FCS,XLX,BM}] [--host HOST] [--port PORT]
//                              [--room ROOM] [--ysf-host ID]
//
// Brings the radio up and links its room, connects to the server of [reflector] (the options
// override it) and bridges voice both ways until SIGINT or SIGTERM. With [web] port it serves the
// dashboard; run by systemd as a notify service it reports READY, STATUS and the watchdog.
// Exit status: 0 after a signal, 1 when the radio cannot be opened or identified, the server
// connection cannot be set up or the dashboard cannot listen, 2 for bad arguments or a
// configuration that cannot be used (a missing file included: a service pointed at a mistyped
// path must not run with an empty configuration).

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/bridge_service.h"
#include "app/dashboard.h"
#include "app/headless_settings.h"
#include "app/host_suggestions.h"
#include "app/notifier.h"
#include "app/station_state.h"
#include "common/config.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "mqtt/mqtt_link.h"
#include "version.h"

namespace {

namespace hs = headless_settings;

constexpr const char* USAGE =
    "uso: tarnvale-bridge CONFIG.ini [--protocol {YSF,FCS,XLX,BM}] [--host HOST] [--port PUERTO] "
    "[--room SALA] [--ysf-host ID]";

constexpr const char* HELP =
    "Puente entre una radio C4FM (puerto serie USB) y un servidor System Fusion (UDP), sin "
    "pantalla.\n"
    "\n"
    "  CONFIG.ini          archivo de configuración (puerto de la radio, modelo, indicativos,\n"
    "                      frecuencia, log, [reflector] y [web]); el mismo que escribe el\n"
    "                      programa de escritorio\n"
    "  --protocol P        YSF (reflector YSF), XLX (reflector XLX por su interfaz YSF),\n"
    "                      FCS (sala FCS) o BM (BrandMeister en modo BM YSF Direct, con\n"
    "                      [bm] password de la configuración)\n"
    "  --host HOST         nombre o dirección IPv4 del servidor\n"
    "  --port PUERTO       puerto UDP del servidor (1-65535; por omisión 42000 para FCS y\n"
    "                      XLX, 42001 para BM)\n"
    "  --room SALA         FCS: número de sala (1-99); BM: grupo de conversación; XLX: módulo\n"
    "                      (una letra de la A a la J; sin ella, el del reflector); no se usa\n"
    "                      con YSF\n"
    "  --ysf-host ID       reflector YSF por su número o nombre en YSFHosts.txt\n"
    "  --help              muestra esta ayuda\n"
    "  --version           muestra la versión\n"
    "\n"
    "Sin opciones de servidor usa la sección [reflector] de la configuración; las opciones\n"
    "dadas reemplazan sus valores. Con [web] port sirve el panel web.\n"
    "Termina con SIGINT o SIGTERM: primero se desvincula del servidor y luego cierra la radio.\n"
    "Estado de salida: 0 al terminar por señal, 1 si la radio no abre o no se identifica, si\n"
    "la conexión con el servidor no se puede establecer o si el panel no puede escuchar, 2 por\n"
    "argumentos inválidos o una configuración que falta o no se puede usar.\n";

struct Options {
    std::string config_path;
    hs::TargetRequest target;  // what the command line gives; the rest comes from [reflector]
};

struct UsageError {
    std::string message;
};

Options parse_args(int argc, char** argv) {
    Options o;
    o.target = hs::TargetRequest::command_line();
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw UsageError{"falta el valor de " + std::string(arg)};
            return argv[++i];
        };
        if (arg == "--protocol") {
            o.target.protocol = value();
        } else if (arg == "--host") {
            o.target.host = value();
            if (text::all_blank(*o.target.host)) {
                throw UsageError{"falta --host"};
            }
        } else if (arg == "--port") {
            o.target.port = value();
        } else if (arg == "--room") {
            o.target.room = value();
        } else if (arg == "--ysf-host") {
            o.target.ysf_host = value();
        } else if (arg.starts_with("--")) {
            throw UsageError{"opción desconocida " + std::string(arg)};
        } else if (o.config_path.empty()) {
            o.config_path = arg;
        } else {
            throw UsageError{"argumento de más: " + std::string(arg)};
        }
    }
    if (o.config_path.empty())
        throw UsageError{"falta el archivo de configuración"};
    return o;
}

// SIGINT and SIGTERM, blocked in every thread: the main thread takes them with sigtimedwait, so
// no thread exists only to wait for them.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Waits for a stop signal, at most `limit` (none: for ever). True when one came.
bool wait_signal(const sigset_t& set, std::optional<std::chrono::milliseconds> limit) {
    while (true) {
        int got = 0;
        if (limit) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*limit).count();
            const timespec wait{static_cast<time_t>(ns / 1'000'000'000),
                                static_cast<long>(ns % 1'000'000'000)};
            got = sigtimedwait(&set, nullptr, &wait);
        } else {
            got = sigwaitinfo(&set, nullptr);
        }
        if (got > 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;  // EAGAIN: the time is up
        }
    }
}

// What remote MQTT commands may do: link a YSF reflector of the host list, unlink, and tell the
// link's state.
MqttLink::Control mqtt_control(BridgeService& service) {
    return {
        .link_ysf = [&service](const std::string& reflector) -> MqttLink::Outcome {
            // Every member named: g++ 12 for armhf warns, falsely, of an uninitialised read in
            // emplace(), and any member left out is a warning of its own.
            const hs::TargetRequest request{.protocol = "YSF",
                                            .host = {},
                                            .port = {},
                                            .room = {},
                                            .ysf_host = reflector,
                                            .names = {}};
            try {
                return {true, service.request_link(request, station::LinkReason::remote)};
            } catch (const hs::TargetError& e) {
                return {false, e.what()};
            }
        },
        .unlink = [&service]() -> MqttLink::Outcome {
            service.request_unlink(station::LinkReason::remote);
            return {true, {}};
        },
        .linked =
            [&service] {
                return service.station().snapshot().reflector == station::ReflectorState::linked;
            },
        .label =
            [&service] {
                const auto target = service.station().snapshot().target;
                return target ? target->name : std::string();
            },
    };
}

std::filesystem::path program_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path(".") : exe.parent_path();
}

int run(const Options& options) {
    settings::Settings loaded;
    settings::Radio radio_settings;
    settings::Client client_settings;
    BridgeService::Options service_options;
    hs::WebSettings web;
    settings::Mqtt mqtt_settings;
    try {
        std::error_code ec;
        if (!std::filesystem::exists(options.config_path, ec)) {
            throw config::ConfigError("no existe el archivo de configuración " +
                                      options.config_path);
        }
        loaded = settings::Settings(config::load_config(options.config_path));
        service_options.places = {options.config_path, program_dir()};
        const auto request = hs::merge(hs::reflector_request(loaded.reflector()), options.target);
        if (!request.protocol) {
            throw config::ConfigError("falta el servidor: poné [reflector] en " +
                                      options.config_path + " o usá --protocol");
        }
        service_options.home = hs::resolve_target(request, loaded.bm(), service_options.places);
        service_options.home_after = loaded.home_after();
        web = loaded.web();
        // Every setting is read and checked here, before the radio is touched.
        radio_settings = loaded.radio();
        client_settings = loaded.client();
        mqtt_settings = loaded.mqtt();
        settings::setup_logging(loaded.log());
    } catch (const config::ConfigError& e) {
        std::fprintf(stderr, "tarnvale-bridge: %s\n", e.what());
        return 2;
    } catch (const hs::TargetError& e) {
        std::fprintf(stderr, "tarnvale-bridge: %s\n", e.what());
        return 2;
    } catch (const logging::LogError& e) {
        std::fprintf(stderr, "tarnvale-bridge: %s\n", e.what());
        return 2;
    }

    const auto& home = service_options.home;
    LOG_INFO("tarnvale-bridge {} — radio {} ({}), servidor {} ({} {}:{})", version::TEXT,
             radio_settings.port, radio_settings.model, home.label,
             ysf_client::protocol_name(home.link.protocol), home.link.host, home.link.port);

    const sigset_t signals = stop_signals();
    StationState state(BridgeService::station_target(home), radio_settings.model);
    BridgeService* service = nullptr;
    // Made before the station so it outlives it: the station's last events (unlinked, radio off)
    // still reach the broker.
    std::unique_ptr<MqttLink> mqtt;
    Notifier notifier([&service] {
        return service ? service->heartbeats()
                       : std::vector<std::pair<std::string, std::uint64_t>>{};
    });
    notifier.status("Conectando la radio");
    BridgeService bridge_service(loaded.bm(), std::move(radio_settings), std::move(client_settings),
                                 state, notifier, service_options);
    service = &bridge_service;
    if (mqtt_settings.enabled()) {
        mqtt = std::make_unique<MqttLink>(std::move(mqtt_settings), mqtt_control(bridge_service));
        bridge_service.station().subscribe([&mqtt](const station::Event& e) { mqtt->post(e); });
    }

    std::unique_ptr<Dashboard> dashboard;
    if (web.port != 0) {
        Dashboard::Control control{
            [&](const hs::TargetRequest& r) { return bridge_service.request_link(r); },
            [&] { bridge_service.request_unlink(); }, [&] { return bridge_service.request_home(); },
            [&](std::string_view query, std::size_t max) {
                return host_suggestions::suggest(service_options.places, query, max);
            }};
        dashboard = std::make_unique<Dashboard>(web, state, control);
        try {
            dashboard->start();
        } catch (const Dashboard::StartError& e) {
            LOG_ERROR("Panel web: {}", e.what());
            std::fprintf(stderr, "tarnvale-bridge: %s\n", e.what());
            return 1;
        }
    }

    bridge_service.start();
    // The radio comes up and the first login runs on the station's thread; a signal meanwhile
    // ends them at once.
    std::optional<station::Station::StartResult> started;
    bool signalled = false;
    while (!started && !signalled) {
        started = bridge_service.station().first_link(std::chrono::milliseconds(200));
        if (!started) {
            signalled = wait_signal(signals, std::chrono::milliseconds(0));
        }
    }

    int status = 0;
    using Start = station::Station::Start;
    if (signalled || started->outcome == Start::stopped) {
        LOG_INFO("Señal recibida: cerrando el puente");
    } else if (started->outcome == Start::radio_failed) {
        std::fprintf(stderr, "tarnvale-bridge: %s\n", started->message.c_str());
        status = 1;
    } else if (started->outcome == Start::link_failed) {
        std::fprintf(stderr, "tarnvale-bridge: no se pudo conectar con %s (ver el log)\n",
                     home.label.c_str());
        status = 1;
    } else {
        notifier.status(state.status_line());
        notifier.ready();
        const auto watchdog = notifier.watchdog_interval();
        while (!wait_signal(
            signals, watchdog
                         ? std::optional<std::chrono::milliseconds>(
                               std::chrono::duration_cast<std::chrono::milliseconds>(*watchdog))
                         : std::nullopt)) {
            notifier.watchdog_tick();
        }
        LOG_INFO("Señal recibida: cerrando el puente");
    }

    notifier.stopping();
    // The dashboard goes first so no request reaches a station that is going away; then the
    // station unlinks, so the server hears the unlink while the radio is still up, and closes the
    // radio.
    if (dashboard)
        dashboard->stop();
    bridge_service.stop();
    bridge_service.station().join();
    // The broker hears the station's last events and "offline" before the program ends.
    mqtt.reset();
    LOG_INFO("tarnvale-bridge terminado");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf("%s\n\n%s", USAGE, HELP);
            return 0;
        }
        if (arg == "--version") {
            std::printf("tarnvale-bridge %s\n", version::TEXT);
            return 0;
        }
    }
    Options options;
    try {
        options = parse_args(argc, argv);
    } catch (const UsageError& e) {
        // One line: what is wrong, then how to call the program.
        std::fprintf(stderr, "tarnvale-bridge: %s — %s\n", e.message.c_str(), USAGE);
        return 2;
    }
    // Block the stop signals before any thread starts, so only the main thread's wait takes them.
    const sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return run(options);
}
