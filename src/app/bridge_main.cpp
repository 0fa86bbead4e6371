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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "station/assembly.h"
#include "app/bridge_service.h"
#include "app/dashboard.h"
#include "app/headless_settings.h"
#include "app/notifier.h"
#include "app/station_state.h"
#include "common/config.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "radio/radio_serial.h"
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

// Waits for SIGINT and SIGTERM on a thread of its own; every other thread has them blocked.
class SignalWatch {
public:
    SignalWatch() {
        sigemptyset(&_set);
        sigaddset(&_set, SIGINT);
        sigaddset(&_set, SIGTERM);
    }
    void block() const { pthread_sigmask(SIG_BLOCK, &_set, nullptr); }

    // Starts watching; `on_signal` runs on the watching thread at the first signal.
    void start(std::function<void()> on_signal) {
        _thread = std::jthread([this, on_signal = std::move(on_signal)](std::stop_token stop) {
            const timespec tick{0, 100'000'000};
            while (!stop.stop_requested()) {
                if (sigtimedwait(&_set, nullptr, &tick) > 0) {
                    on_signal();
                    return;
                }
            }
        });
    }

private:
    sigset_t _set{};
    std::jthread _thread;
};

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

    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    BridgeService* service = nullptr;       // guarded by lock
    RadioSerial* radio_starting = nullptr;  // guarded by lock; set while the radio comes up

    SignalWatch signals;
    signals.start([&] {
        std::lock_guard guard(lock);
        stopping = true;
        LOG_INFO("Señal recibida: cerrando el puente");
        if (radio_starting)
            radio_starting->abort_bring_up();
        if (service)
            service->stop();
        wake.notify_all();
    });

    const auto& home = service_options.home;
    LOG_INFO("tarnvale-bridge {} — radio {} ({}), servidor {} ({} {}:{})", version::TEXT,
             radio_settings.port, radio_settings.model, home.label,
             ysf_client::protocol_name(home.link.protocol), home.link.host, home.link.port);

    StationState state;
    auto radio = assembly::make_radio_serial(radio_settings);
    std::unique_ptr<BridgeService> bridge_service;
    Notifier notifier([&] {
        std::lock_guard guard(lock);
        return service ? service->heartbeats()
                       : std::vector<std::pair<std::string, std::uint64_t>>{};
    });
    notifier.status("Conectando la radio");
    const auto radio_up = [&](RadioSerial* r) {
        std::lock_guard guard(lock);
        radio_starting = r;
        // A signal that came first ends the bring-up before it begins.
        if (r && stopping)
            r->abort_bring_up();
        return stopping;
    };
    radio_up(radio.get());
    try {
        radio->open();
        radio->connect_room();
        radio_up(nullptr);
    } catch (const std::exception& e) {
        if (radio_up(nullptr)) {
            // Stopped by a signal during the bring-up: a normal end.
            radio->close();
            LOG_INFO("tarnvale-bridge terminado");
            return 0;
        }
        LOG_ERROR("RADIO no se pudo conectar: {}", e.what());
        std::fprintf(stderr, "tarnvale-bridge: %s\n", e.what());
        radio->close();
        return 1;
    }

    bridge_service = std::make_unique<BridgeService>(loaded.bm(), std::move(client_settings),
                                                     *radio, state, notifier, service_options);
    std::unique_ptr<Dashboard> dashboard;
    if (web.port != 0) {
        Dashboard::Control control{
            [&](const hs::TargetRequest& r) { return bridge_service->request_link(r); },
            [&] { bridge_service->request_unlink(); }};
        dashboard = std::make_unique<Dashboard>(web, state, control);
        try {
            dashboard->start();
        } catch (const Dashboard::StartError& e) {
            LOG_ERROR("Panel web: {}", e.what());
            std::fprintf(stderr, "tarnvale-bridge: %s\n", e.what());
            dashboard.reset();
            bridge_service.reset();
            radio->close();
            return 1;
        }
    }

    int status = 0;
    {
        std::lock_guard guard(lock);
        service = bridge_service.get();
        if (stopping)
            service->stop();
    }
    bridge_service->start();
    if (bridge_service->wait_first_login()) {
        notifier.status(state.status_line());
        notifier.ready();
        notifier.start_watchdog();
        std::unique_lock guard(lock);
        wake.wait(guard, [&] { return stopping; });
    } else {
        std::fprintf(stderr, "tarnvale-bridge: no se pudo conectar con %s (ver el log)\n",
                     home.label.c_str());
        status = 1;
    }

    notifier.stopping();
    // The dashboard goes first so no request reaches a control that is going away; then the
    // reflector side, so the server hears the unlink while the radio is still up.
    if (dashboard)
        dashboard->stop();
    {
        std::lock_guard guard(lock);
        service = nullptr;
    }
    bridge_service->stop();
    bridge_service.reset();
    radio->close();
    radio.reset();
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
    // Block the stop signals before any thread starts, so only the watcher receives them.
    SignalWatch().block();
    return run(options);
}
