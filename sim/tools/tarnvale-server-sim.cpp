// Plays a System Fusion network server on 127.0.0.1 for demos: a YSF or XLX reflector, an FCS
// room server or a BrandMeister master. Prints every datagram it receives until SIGINT or SIGTERM.
// --polls sets the period of the server's own polls to its clients (default 5 s, 0 for none);
// --talk makes a station on the server (--callsign, default EA9SIM) send a 3-second over to every
// linked client every SECONDS seconds.
//
//   tarnvale-server-sim [--kind ysf|xlx|fcs|bm] [--port N] [--reply TEXT] [--polls SECONDS]
//                       [--password TEXT] [--silent] [--talk SECONDS] [--callsign CALL]

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/text.h"
#include "server_sim.h"
#include "voice/ysfd_builder.h"

namespace {

int usage(const char* message) {
    std::cerr << "tarnvale-server-sim: " << message << "\n"
              << "uso: tarnvale-server-sim [--kind ysf|xlx|fcs|bm] [--port N] [--reply TEXTO]\n"
              << "                         [--polls SEGUNDOS] [--password TEXTO] [--silent]\n"
              << "                         [--talk SEGUNDOS] [--callsign INDICATIVO]\n";
    return 2;
}

std::optional<server_sim::Kind> parse_kind(std::string_view text) {
    if (text == "ysf") {
        return server_sim::Kind::ysf;
    }
    if (text == "xlx") {
        return server_sim::Kind::xlx;
    }
    if (text == "fcs") {
        return server_sim::Kind::fcs;
    }
    if (text == "bm") {
        return server_sim::Kind::bm;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    server_sim::Options options;
    // Like the reflectors users link to: a poll to every linked client every 5 s.
    options.unprompted_poll_period = std::chrono::seconds(5);
    std::optional<int> port;
    bool silent = false;
    bool password_given = false;
    double talk_every = 0.0;
    std::string talker = "EA9SIM";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) {
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        if (arg == "--silent") {
            silent = true;
            continue;
        }
        const auto text = value();
        if (!text) {
            return usage("falta el valor de una opción");
        }
        if (arg == "--kind") {
            const auto kind = parse_kind(*text);
            if (!kind) {
                return usage("tipo de servidor desconocido");
            }
            options.kind = *kind;
        } else if (arg == "--port") {
            char* end = nullptr;
            const long number = std::strtol(text->c_str(), &end, 10);
            if (end == text->c_str() || *end != '\0' || number < 0 || number > 65535) {
                return usage("puerto no válido");
            }
            port = static_cast<int>(number);
        } else if (arg == "--reply") {
            options.poll_reply = *text;
        } else if (arg == "--polls") {
            char* end = nullptr;
            const double seconds = std::strtod(text->c_str(), &end);
            if (end == text->c_str() || *end != '\0' || !(seconds >= 0.0) || seconds > 3600.0) {
                return usage("periodo de sondeo no válido");
            }
            options.unprompted_poll_period =
                std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
        } else if (arg == "--talk") {
            char* end = nullptr;
            talk_every = std::strtod(text->c_str(), &end);
            if (end == text->c_str() || *end != '\0' || !(talk_every >= 5.0) ||
                talk_every > 3600.0) {
                return usage("--talk necesita de 5 a 3600 segundos");
            }
        } else if (arg == "--callsign") {
            talker = *text;
        } else if (arg == "--password") {
            options.bm_password = *text;
            password_given = true;
        } else {
            return usage("opción desconocida");
        }
    }
    if (options.kind == server_sim::Kind::bm && !password_given) {
        return usage("un servidor BM necesita --password");
    }
    options.port = static_cast<std::uint16_t>(
        port.value_or(options.kind == server_sim::Kind::bm ? 42001 : 42000));

    // Signals are taken by sigwait below, not by the server's thread.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Declared before the server, so they outlive its thread.
    const auto start = std::chrono::steady_clock::now();
    std::mutex print_mutex;
    try {
        server_sim::ServerSim sim(options);
        sim.set_silent(silent);
        sim.set_observer([&](const server_sim::Record& record) {
            const double at = std::chrono::duration<double>(record.at - start).count();
            std::lock_guard lock(print_mutex);
            std::printf(
                "%9.3f %s %4zu %s\n", at, record.from.to_string().c_str(), record.data.size(),
                text::escape_bytes(
                    std::span(record.data).first(std::min<std::size_t>(record.data.size(), 48)))
                    .c_str());
            std::fflush(stdout);
        });
        std::printf("%s en %s\n", server_sim::kind_name(options.kind).c_str(),
                    sim.endpoint().to_string().c_str());
        std::fflush(stdout);
        // With --talk, a station on the server keys up every so often: a header, 30 voice
        // packets 100 ms apart and a terminator, to every linked client.
        YSFDBuilder builder("SIMGW", talker);
        auto next_over =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(talk_every);
        const timespec tick{0, 100'000'000};
        while (sigtimedwait(&stop_signals, nullptr, &tick) < 0) {
            if (talk_every <= 0.0 || std::chrono::steady_clock::now() < next_over) {
                continue;
            }
            {
                std::lock_guard lock(print_mutex);
                std::printf("-> %s habla: 30 tramas de voz\n", talker.c_str());
                std::fflush(stdout);
            }
            auto send_all = [&sim](const YSFDBuilder::Packet& packet) {
                for (const auto& client : sim.clients())
                    sim.send_to(client, packet);
            };
            send_all(builder.build_header(talker, ""));
            auto slot = std::chrono::steady_clock::now();
            for (unsigned i = 0; i < 30; ++i) {
                slot += std::chrono::milliseconds(100);
                std::this_thread::sleep_until(slot);
                std::vector<std::uint8_t> voice(64);
                for (std::size_t b = 0; b < voice.size(); ++b) {
                    voice[b] = static_cast<std::uint8_t>(i * 17 + b * 5);
                }
                send_all(builder.build_voice(voice, 0xF7, talker, ""));
            }
            send_all(builder.build_terminator());
            next_over =
                std::chrono::steady_clock::now() + std::chrono::duration<double>(talk_every);
        }
    } catch (const std::exception& e) {
        std::cerr << "tarnvale-server-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
