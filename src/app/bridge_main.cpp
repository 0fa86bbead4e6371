// tarnvale-bridge: the bridge without a screen, for small boards run as a service.
//
//   tarnvale-bridge CONFIG.ini --protocol {YSF,FCS,XLX,BM} --host HOST --port PORT [--room ROOM]
//
// Brings the radio up and links its room, connects to the server and bridges voice both ways
// until SIGINT or SIGTERM. Exit status: 0 after a signal, 1 when the radio cannot be opened or
// identified or the server connection cannot be set up, 2 for bad arguments or a configuration
// that cannot be used (a missing file included: a service pointed at a mistyped path must not
// run with an empty configuration).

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
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "common/config.h"
#include "common/text.h"
#include "net/ysf_packets.h"
#include "radio/radio_serial.h"
#include "version.h"
#include "voice/link_setup.h"

namespace {

constexpr const char* USAGE =
    "uso: tarnvale-bridge CONFIG.ini --protocol {YSF,FCS,XLX,BM} --host HOST --port PUERTO "
    "[--room SALA]";

constexpr const char* HELP =
    "Puente entre una radio C4FM (puerto serie USB) y un servidor System Fusion (UDP), sin "
    "pantalla.\n"
    "\n"
    "  CONFIG.ini          archivo de configuración (puerto de la radio, modelo, indicativos,\n"
    "                      frecuencia, log); el mismo que escribe el programa de escritorio\n"
    "  --protocol P        YSF (reflector YSF), XLX (reflector XLX por su interfaz YSF),\n"
    "                      FCS (sala FCS) o BM (BrandMeister en modo BM YSF Direct, con\n"
    "                      [bm] password de la configuración)\n"
    "  --host HOST         nombre o dirección IPv4 del servidor\n"
    "  --port PUERTO       puerto UDP del servidor (1-65535; por lo común 42000 para FCS y\n"
    "                      XLX, 42001 para BM)\n"
    "  --room SALA         FCS: número de sala (1-99); BM: grupo de conversación; XLX: módulo\n"
    "                      (una letra de la A a la J; sin ella, el del reflector); no se usa\n"
    "                      con YSF\n"
    "  --help              muestra esta ayuda\n"
    "  --version           muestra la versión\n"
    "\n"
    "Termina con SIGINT o SIGTERM: primero se desvincula del servidor y luego cierra la radio.\n"
    "Estado de salida: 0 al terminar por señal, 1 si la radio no abre o no se identifica o si\n"
    "la conexión con el servidor no se puede establecer, 2 por argumentos inválidos o una\n"
    "configuración que falta o no se puede usar.\n";

struct Options {
    std::string config_path;
    link_setup::ReflectorTarget target;
};

struct UsageError {
    std::string message;
};

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

Options parse_args(int argc, char** argv) {
    Options o;
    std::optional<std::string> protocol;
    std::optional<std::string> host;
    std::optional<std::string> port;
    std::optional<std::string> room;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw UsageError{"falta el valor de " + std::string(arg)};
            return argv[++i];
        };
        if (arg == "--protocol") {
            protocol = value();
        } else if (arg == "--host") {
            host = value();
        } else if (arg == "--port") {
            port = value();
        } else if (arg == "--room") {
            room = value();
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
    if (!protocol)
        throw UsageError{"falta --protocol"};
    if (!host || text::all_blank(*host)) {
        throw UsageError{"falta --host"};
    }
    if (!port)
        throw UsageError{"falta --port"};

    const auto port_number = config::to_int(*port);
    if (!port_number || *port_number < 1 || *port_number > 65535) {
        throw UsageError{"--port debe ser un número de 1 a 65535: '" + *port + "'"};
    }
    o.target.host = *host;
    o.target.port = static_cast<int>(*port_number);

    if (*protocol == "YSF") {
        if (room)
            throw UsageError{"--room solo se usa con FCS, XLX o BM"};
        o.target.protocol = *protocol;
    } else if (*protocol == "XLX") {
        o.target.protocol = "XLX";
        if (room) {
            try {
                ysf_packets::xlx_module_dg_id(*room);
            } catch (const std::invalid_argument&) {
                throw UsageError{"XLX: --room es el módulo, una letra de la A a la J: '" +
                                 text::escape(*room) + "'"};
            }
            o.target.room = *room;
        }
    } else if (*protocol == "FCS") {
        if (!room || !all_digits(*room) || room->size() > 2 || std::stoi(*room) < 1) {
            throw UsageError{"FCS necesita --room con un número de sala de 1 a 99"};
        }
        o.target.protocol = "FCS";
        o.target.room = room->size() == 1 ? "0" + *room : *room;
    } else if (*protocol == "BM") {
        if (!room || !all_digits(*room) || room->size() > 9) {
            throw UsageError{"BM necesita --room con el grupo de conversación (solo dígitos)"};
        }
        o.target.protocol = "BM YSF Direct";
        o.target.room = *room;
    } else {
        throw UsageError{"--protocol debe ser YSF, FCS, XLX o BM: '" + *protocol + "'"};
    }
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

int run(const Options& options) {
    config::Config cfg;
    link_setup::RadioArgs radio_args;
    try {
        std::error_code ec;
        if (!std::filesystem::exists(options.config_path, ec)) {
            throw config::ConfigError("no existe el archivo de configuración " +
                                      options.config_path);
        }
        cfg = config::load_config(options.config_path);
        if (options.target.protocol == "BM YSF Direct" &&
            text::all_blank(cfg.get("bm", "password"))) {
            throw config::ConfigError("BM YSF Direct necesita [bm] password en " +
                                      options.config_path);
        }
        radio_args = link_setup::radio_args(cfg);
        (void)link_setup::client_args(cfg);  // refuse a bad setting before touching the radio
        config::setup_logging_from(cfg);
    } catch (const config::ConfigError& e) {
        std::fprintf(stderr, "tarnvale-bridge: %s\n", e.what());
        return 2;
    }

    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::unique_ptr<link_setup::ReflectorSession> session;  // guarded by lock while created
    RadioSerial* radio_starting = nullptr;  // guarded by lock; set while the radio comes up

    SignalWatch signals;
    signals.start([&] {
        std::lock_guard guard(lock);
        stopping = true;
        LOG_INFO("Señal recibida: cerrando el puente");
        if (radio_starting)
            radio_starting->abort_bring_up();
        if (session)
            session->abort_login();
        wake.notify_all();
    });

    LOG_INFO("tarnvale-bridge {} — radio {} ({}), servidor {} {}:{}", version::TEXT,
             radio_args.port, radio_args.model, options.target.protocol, options.target.host,
             options.target.port);

    auto radio = link_setup::make_radio_serial(radio_args);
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

    {
        std::lock_guard guard(lock);
        if (!stopping) {
            try {
                session = std::make_unique<link_setup::ReflectorSession>(
                    cfg, *radio, options.target, nullptr, nullptr);
            } catch (const config::ConfigError& e) {
                std::fprintf(stderr, "tarnvale-bridge: %s\n", e.what());
                radio->close();
                return 2;
            }
        }
    }
    int status = 0;
    if (session) {
        try {
            session->connect();
            std::unique_lock guard(lock);
            wake.wait(guard, [&] { return stopping; });
        } catch (const std::exception& e) {
            // A socket that cannot be created or a server reply that cannot be decoded.
            LOG_ERROR("YSF: error al conectar con el reflector: {}", e.what());
            std::fprintf(stderr, "tarnvale-bridge: %s\n", e.what());
            status = 1;
        }
    }

    // The reflector side goes first, so the server hears the unlink while the radio is still up.
    if (session) {
        session->disconnect(nullptr, nullptr);
        session.reset();
    }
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
