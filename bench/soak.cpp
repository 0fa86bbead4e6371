// Soak of the headless program: the real tarnvale-bridge between the radio simulator and the
// server simulator for a given time, with overs in both directions one after the other all the
// time, faults every few minutes (the radio falls silent, the radio's device vanishes and comes
// back, the server falls silent for longer than the loss limit) and junk on both sides between the
// overs. Every voice frame is accounted for: received, dropped by rule (sent while a fault or its
// recovery was under way), or lost outside the rules (goal 0). Prints the overs bridged, the
// frames, the reconnections of each side with the time each took, the resident memory and the
// crashes, and exits non-zero when a frame was lost outside the rules, a side did not recover or
// the program crashed.
//
//   bench_soak [SECONDS]      (or SOAK_SECONDS; default 120)
//
// SOAK_LOG=PATH keeps a copy of the program's log there.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "coding/ysffich.h"
#include "common/constants.h"
#include "common/text.h"
#include "e2e/e2e_support.h"
#include "net/utils_ysf.h"
#include "radio/radio_frames.h"
#include "radio/radio_serial.h"
#include "radio/utils_ft5d.h"
#include "radio_sim.h"
#include "server_sim.h"
#include "voice/ysfd_builder.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Follows the program's log file and counts the lines holding a text.
class LogWatch {
public:
    explicit LogWatch(std::filesystem::path path) : _path(std::move(path)) {}

    std::size_t count(const std::string& text) {
        read();
        return static_cast<std::size_t>(
            std::count_if(_lines.begin(), _lines.end(),
                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

private:
    void read() {
        std::ifstream in(_path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(_offset));
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        _offset += chunk.size();
        _partial += chunk;
        std::size_t start = 0;
        for (std::size_t nl; (nl = _partial.find('\n', start)) != std::string::npos;
             start = nl + 1) {
            _lines.push_back(_partial.substr(start, nl - start));
        }
        _partial.erase(0, start);
    }

    std::filesystem::path _path;
    std::size_t _offset = 0;
    std::string _partial;
    std::vector<std::string> _lines;
};

struct Tally {
    unsigned overs = 0;
    unsigned overs_whole = 0;  // every frame, and header and end, arrived
    unsigned long sent = 0;
    unsigned long received = 0;
    unsigned long dropped_by_rule = 0;
    unsigned long lost = 0;  // outside the rules
    unsigned long unexpected = 0;
    unsigned long out_of_order = 0;
};

enum class FaultKind { radio_silent, radio_vanished, server_silent };

const char* fault_name(FaultKind k) {
    switch (k) {
        case FaultKind::radio_silent:
            return "radio en silencio";
        case FaultKind::radio_vanished:
            return "dispositivo desaparecido";
        case FaultKind::server_silent:
            return "servidor en silencio";
    }
    return "";
}

struct Fault {
    FaultKind kind;
    double at_s = 0;         // since the start of the soak
    double length_s = 0;     // how long the fault lasted
    double recovery_s = -1;  // from the end of the fault to the side's reconnection line; -1: never
};

std::string hex_of(std::span<const std::uint8_t> bytes) {
    return text::hex_encode_upper(bytes);
}

// The 65 voice-channel bytes of frame i of network over k.
std::vector<std::uint8_t> network_vch(unsigned k, unsigned i) {
    std::vector<std::uint8_t> vch(constants::YSF_VCH_LEN);
    for (std::size_t j = 0; j < vch.size(); ++j) {
        vch[j] = static_cast<std::uint8_t>(k * 31 + i * 7 + j * 3 + (j == 0 ? 1 : 0));
    }
    return vch;
}

// The same 65 bytes for frame i of a radio over, as the radio simulator plays it.
std::string radio_vch_hex(unsigned i) {
    return hex_of(radio_sim::voice_channel(i, static_cast<std::uint8_t>((i * 11) & 0xFF)));
}

}  // namespace

int main(int argc, char** argv) {
    double duration = 120;
    if (argc > 1) {
        duration = std::stod(argv[1]);
    } else if (const char* env = std::getenv("SOAK_SECONDS"); env != nullptr && *env != '\0') {
        duration = std::stod(env);
    }
    const double fault_gap = std::clamp(duration / 8.0, 20.0, 150.0);
    std::mt19937 rng(20261215);
    const auto random = [&](unsigned lo, unsigned hi) {
        return std::uniform_int_distribution<unsigned>(lo, hi)(rng);
    };

    e2e::TempDir dir;
    radio_sim::RadioSim sim;
    server_sim::ServerSim server;
    const auto log_path = dir.path() / "soak.log";
    const auto ini = dir.path() / "soak.ini";
    std::ofstream(ini) << "[general]\nlog_file = " << log_path.string()
                       << "\nlog_maxBytes = 0\n[ft5d]\nport = " << sim.device()
                       << "\nsysop = QZ7TRL\nmodel = FT5D\n[ysf]\ncallsign = QZ7TRL\n";
    const std::vector<std::string> args = {e2e::bridge_program().string(),
                                           ini.string(),
                                           "--protocol",
                                           "YSF",
                                           "--host",
                                           "127.0.0.1",
                                           "--port",
                                           std::to_string(server.port())};
    LogWatch log(log_path);

    unsigned crashes = 0;
    std::vector<std::string> crash_notes;
    std::unique_ptr<e2e::Process> program;
    const auto start_program = [&] {
        program = std::make_unique<e2e::Process>(args, dir.path());
        const std::size_t links = log.count("YSF: conectado a");
        return e2e::eventually(
            [&] { return log.count("YSF: conectado a") > links && sim.count("C0000") > 0; },
            30000ms);
    };
    if (!start_program()) {
        std::fprintf(stderr, "tarnvale-bridge no se enlazó: %s\n", program->err().c_str());
        return 1;
    }
    if (!e2e::eventually([&] { return !server.clients().empty(); }, 10000ms)) {
        std::fprintf(stderr, "el servidor no vio al cliente\n");
        return 1;
    }
    UdpEndpoint client = server.clients().front();

    const auto t_start = Clock::now();
    const auto t_end = t_start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(duration));
    const auto since_start = [&] { return seconds_between(t_start, Clock::now()); };

    // Fault schedule: one at a time, the next `fault_gap` after the previous one has recovered.
    const FaultKind order[] = {FaultKind::radio_silent, FaultKind::radio_vanished,
                               FaultKind::server_silent};
    std::size_t next_kind = 0;
    auto next_fault_at = t_start + 15s;
    std::optional<Fault> fault;
    bool in_fault = false;  // the fault itself; after it, until the reconnection: recovering
    Clock::time_point fault_until{}, fault_ended{};
    std::size_t recovery_lines_before = 0;
    std::vector<Fault> faults;
    const auto recovery_text = [](FaultKind k) {
        return k == FaultKind::server_silent ? std::string("YSF: reconectado")
                                             : std::string("RADIO reconexión exitosa");
    };

    Tally up;    // radio → network
    Tally down;  // network → radio
    long rss_first_minute_kb = -1;
    long rss_max_after_first_minutes_kb = 0;
    std::vector<std::pair<double, long>> rss_samples;
    unsigned junk_radio = 0, junk_network = 0;
    unsigned net_over_index = 0;
    YSFDBuilder far("FARGW", "EA9XYZ");

    const auto sample_memory = [&] {
        const long rss = bench::status_kb(program->pid(), "VmRSS");
        const double t = since_start();
        if (rss_samples.empty() || t - rss_samples.back().first >= 30) {
            rss_samples.emplace_back(t, rss);
        }
        if (t >= 60 && rss_first_minute_kb < 0) {
            rss_first_minute_kb = rss;
        }
        if (t >= 60) {
            rss_max_after_first_minutes_kb = std::max(rss_max_after_first_minutes_kb, rss);
        }
    };

    // Radio → network: PTT, callsign, n voice frames on the radio's 100 ms grid, PTT off.
    const auto radio_over = [&](bool clean) {
        const unsigned n = random(10, 30);
        server.clear_received();
        sim.transmit("EA1ABC", "E0001", n);
        std::this_thread::sleep_for(std::chrono::milliseconds(100 * n + 1500));
        std::map<std::string, unsigned> expected;
        for (unsigned i = 0; i < n; ++i) {
            expected.emplace(radio_vch_hex(i), i);
        }
        unsigned got = 0;
        bool header = false, end = false;
        int last = -1;
        std::vector<bool> seen(n, false);
        for (const auto& rec : server.received("YSFD")) {
            ysffich::YSFFICH fich;
            if (rec.data.size() < constants::YSF_PKT_LEN ||
                !fich.decode(std::span(rec.data).subspan(constants::YSF_FICH_OFFSET))) {
                ++up.unexpected;
                continue;
            }
            if (fich.getFI() == 0) {
                header = true;
            } else if (fich.getFI() == 2) {
                end = true;
            } else {
                const auto it = expected.find(hex_of(utils_ysf::extract_ambe_from_ysfd(rec.data)));
                if (it == expected.end() || seen[it->second]) {
                    ++up.unexpected;
                    continue;
                }
                seen[it->second] = true;
                ++got;
                if (static_cast<int>(it->second) < last) {
                    ++up.out_of_order;
                }
                last = static_cast<int>(it->second);
            }
        }
        if (clean && (got < n || !header || !end)) {
            std::printf("[%6.0f s] radio -> red: faltan", since_start());
            for (unsigned i = 0; i < n; ++i) {
                if (!seen[i]) {
                    std::printf(" %u", i);
                }
            }
            std::printf(" de %u%s%s\n", n, header ? "" : ", sin cabecera", end ? "" : ", sin fin");
            std::fflush(stdout);
        }
        ++up.overs;
        up.sent += n;
        up.received += got;
        (clean ? up.lost : up.dropped_by_rule) += n - got;
        if (got == n && header && end) {
            ++up.overs_whole;
        } else if (clean && (!header || !end)) {
            ++up.lost;  // a missing header or end is a loss too
        }
    };

    // Network → radio: header, n voice packets every 100 ms, terminator, from the server.
    const auto network_over = [&](bool clean) {
        const unsigned n = random(10, 30);
        const unsigned k = net_over_index++;
        sim.clear_received();
        server.send_to(client, far.build_header("EA9XYZ", ""));
        auto next = Clock::now();
        std::map<std::string, unsigned> expected;
        for (unsigned i = 0; i < n; ++i) {
            next += 100ms;
            std::this_thread::sleep_until(next);
            const auto vch = network_vch(k, i);
            expected.emplace(hex_of(vch), i);
            server.send_to(client, far.build_voice(std::span(vch).subspan(1), vch[0]));
        }
        server.send_to(client, far.build_terminator());
        // The radio link plays one frame every 100 ms behind the network.
        sim.wait_for("S00010", 1, 3000ms);
        std::this_thread::sleep_for(300ms);
        unsigned got = 0;
        int last = -1;
        std::vector<bool> seen(n, false);
        for (const auto& f : sim.received()) {
            if (!f.text.starts_with("E00892") || f.text.size() < 14 + 128) {
                continue;
            }
            const std::string code = f.text.substr(10, 4);
            const auto decoded = text::hex_decode(code.substr(2, 2) + f.text.substr(14, 128));
            if (!decoded) {
                ++down.unexpected;
                continue;
            }
            const std::vector<std::uint8_t>& vch = *decoded;
            // Silence filling a gap has code 0023 and a fixed voice; a voice frame may have
            // the same code.
            if (std::equal(vch.begin(), vch.end(), radio_frames::SILENCE.begin(),
                           radio_frames::SILENCE.end())) {
                continue;
            }
            const auto it = expected.find(hex_of(vch));
            if (it == expected.end() || seen[it->second]) {
                ++down.unexpected;
                continue;
            }
            seen[it->second] = true;
            ++got;
            if (static_cast<int>(it->second) < last) {
                ++down.out_of_order;
            }
            last = static_cast<int>(it->second);
        }
        if (clean && got < n) {
            std::printf("[%6.0f s] red -> radio, over %u: faltan", since_start(), k);
            for (unsigned i = 0; i < n; ++i) {
                if (!seen[i]) {
                    std::printf(" %u", i);
                }
            }
            std::printf(" de %u\n", n);
            std::fflush(stdout);
        }
        ++down.overs;
        down.sent += n;
        down.received += got;
        (clean ? down.lost : down.dropped_by_rule) += n - got;
        if (got == n) {
            ++down.overs_whole;
        }
    };

    // Junk between overs. To the radio link: bytes that are not frames, frames of letters the link
    // skips, status codes that are not PTT codes, H frames without the callsign marker. To the
    // client: datagrams from a stranger's port, and from the server's own port datagrams that are
    // not voice or whose FICH does not decode.
    const auto junk = [&](bool radio_side, bool network_side) {
        if (radio_side) {
            std::vector<std::uint8_t> noise(random(1, 40));
            for (auto& b : noise) {
                do {
                    b = static_cast<std::uint8_t>(random(0, 255));
                } while (b == constants::SOH || b == constants::EOT);
            }
            sim.send_raw(noise);
            const char letters[] = {'G', 'X', 'Q', 'Z'};
            sim.send_frame(letters[random(0, 3)], "00" + std::to_string(random(0, 99999)));
            sim.send_status("000B07777");
            sim.send_frame('H', "0000000000000099999");
            junk_radio += 4;
        }
        if (network_side) {
            std::vector<std::uint8_t> d(random(1, 300));
            for (auto& b : d) {
                b = static_cast<std::uint8_t>(random(0, 255));
            }
            server.send_junk(client, d);
            server.send_text(client, "YSFU");
            auto bad = far.build_voice(std::vector<std::uint8_t>(64, 0x11), 0x22);
            std::fill(bad.begin() + 40, bad.begin() + 65, 0);  // a FICH that fails its check
            server.send_to(client, bad);
            std::vector<std::uint8_t> short_voice(bad.begin(), bad.begin() + 120);
            server.send_to(client, short_voice);
            junk_network += 4;
        }
    };

    std::printf("soak de tarnvale-bridge: %.0f s, fallos cada %.0f s\n", duration, fault_gap);
    std::fflush(stdout);
    for (;;) {
        const auto now = Clock::now();
        if (!program->running()) {
            ++crashes;
            const auto status = program->wait(0ms);
            crash_notes.push_back("t=" + std::to_string(static_cast<int>(since_start())) +
                                  " s, estado " + std::to_string(status ? *status : -999));
            const auto known = server.clients();
            if (!start_program() ||
                !e2e::eventually([&] { return server.clients().size() > known.size(); }, 10000ms)) {
                std::fprintf(stderr, "tarnvale-bridge no volvió a enlazarse\n");
                break;
            }
            for (const auto& c : server.clients()) {
                if (std::find(known.begin(), known.end(), c) == known.end()) {
                    client = c;  // the new process has a new port
                }
            }
        }
        // Faults.
        if (!fault && now >= next_fault_at && now < t_end) {
            Fault f{order[next_kind++ % 3], since_start(), 0, -1};
            recovery_lines_before = log.count(recovery_text(f.kind));
            switch (f.kind) {
                case FaultKind::radio_silent:
                    sim.set_silent(true);
                    fault_until = now + 8s;
                    break;
                case FaultKind::radio_vanished:
                    sim.vanish();
                    fault_until = now + 10s;
                    break;
                case FaultKind::server_silent:
                    server.set_silent(true);
                    fault_until = now + 45s;  // above the 30 s loss limit
                    break;
            }
            fault = f;
            in_fault = true;
            std::printf("[%6.0f s] fallo: %s\n", f.at_s, fault_name(f.kind));
            std::fflush(stdout);
        }
        if (fault && in_fault && now >= fault_until) {
            switch (fault->kind) {
                case FaultKind::radio_silent:
                    sim.set_silent(false);
                    break;
                case FaultKind::radio_vanished:
                    sim.reappear();
                    break;
                case FaultKind::server_silent:
                    server.set_silent(false);
                    break;
            }
            in_fault = false;
            fault_ended = now;
            fault->length_s = seconds_between(t_start, now) - fault->at_s;
        }
        if (fault && !in_fault) {
            if (log.count(recovery_text(fault->kind)) > recovery_lines_before) {
                fault->recovery_s = seconds_between(fault_ended, Clock::now());
                std::printf("[%6.0f s] %s: reconectado %.1f s después\n", since_start(),
                            fault_name(fault->kind), fault->recovery_s);
                std::fflush(stdout);
                faults.push_back(*fault);
                fault.reset();
                next_fault_at = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(fault_gap));
                // Let a reconnected radio link settle its first poll before counting again.
                std::this_thread::sleep_for(1500ms);
            } else if (seconds_between(fault_ended, now) > 240) {
                std::printf("[%6.0f s] %s: sin reconexión en 240 s\n", since_start(),
                            fault_name(fault->kind));
                faults.push_back(*fault);
                fault.reset();
                next_fault_at = now;
            }
        }
        if (now >= t_end && !fault) {
            break;
        }

        // Overs, one direction after the other. A silent or vanished radio sends nothing, and
        // a silent server relays nothing: those overs are not made.
        const bool radio_ok = !fault || fault->kind == FaultKind::server_silent;
        const bool server_ok = !fault || fault->kind != FaultKind::server_silent;
        if (radio_ok) {
            radio_over(!fault);
        }
        junk(radio_ok, server_ok);
        std::this_thread::sleep_for(std::chrono::milliseconds(random(300, 1000)));
        if (server_ok) {
            // A fault may have begun or ended during the radio over: only the flags at this
            // over's own start count.
            network_over(!fault);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random(300, 1000)));
        sample_memory();
    }

    if (const char* keep = std::getenv("SOAK_LOG"); keep != nullptr && *keep != '\0') {
        std::error_code ec;
        std::filesystem::copy_file(log_path, keep,
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }
    const long peak_kb = bench::status_kb(program->pid(), "VmHWM");
    const long final_kb = bench::status_kb(program->pid(), "VmRSS");
    program->signal(SIGTERM);
    const auto status = program->wait(15000ms);
    const double elapsed = since_start();

    std::printf("\n=== soak de tarnvale-bridge: %.0f s ===\n", elapsed);
    const auto print_tally = [](const char* what, const Tally& t) {
        std::printf(
            "%-16s overs %u (enteros %u)  frames enviados %lu  recibidos %lu  "
            "descartados por regla %lu  perdidos fuera de regla %lu  inesperados %lu  "
            "fuera de orden %lu\n",
            what, t.overs, t.overs_whole, t.sent, t.received, t.dropped_by_rule, t.lost,
            t.unexpected, t.out_of_order);
    };
    print_tally("radio -> red", up);
    print_tally("red -> radio", down);
    std::printf("basura enviada: %u al enlace de radio, %u al cliente\n", junk_radio, junk_network);
    unsigned radio_reconnects = 0, server_reconnects = 0, not_recovered = 0;
    for (const auto& f : faults) {
        if (f.recovery_s < 0) {
            ++not_recovered;
        } else if (f.kind == FaultKind::server_silent) {
            ++server_reconnects;
        } else {
            ++radio_reconnects;
        }
        std::printf("  fallo a %6.0f s: %-26s %5.1f s  -> ", f.at_s, fault_name(f.kind),
                    f.length_s);
        if (f.recovery_s < 0) {
            std::printf("sin reconexión\n");
        } else {
            std::printf("reconexión %.1f s después\n", f.recovery_s);
        }
    }
    std::printf("reconexiones: radio %u, servidor %u, sin reconexión %u\n", radio_reconnects,
                server_reconnects, not_recovered);
    std::printf(
        "memoria residente: pico %.1f MB, al minuto %.1f MB, máxima después %.1f MB, "
        "final %.1f MB\n",
        peak_kb / 1024.0, rss_first_minute_kb / 1024.0, rss_max_after_first_minutes_kb / 1024.0,
        final_kb / 1024.0);
    std::printf("muestras de memoria (s: MB):");
    for (const auto& [t, kb] : rss_samples) {
        std::printf(" %.0f:%.1f", t, kb / 1024.0);
    }
    std::printf("\n");
    std::printf("caídas del programa: %u", crashes);
    for (const auto& note : crash_notes) {
        std::printf(" [%s]", note.c_str());
    }
    std::printf("\nsalida tras SIGTERM: %d\n", status ? *status : -999);
    const unsigned long lost = up.lost + down.lost;
    std::printf("frames perdidos fuera de regla: %lu\n", lost);
    const bool ok = lost == 0 && crashes == 0 && not_recovered == 0 && status && *status == 0;
    std::printf("%s\n", ok ? "soak: bien" : "soak: FALLÓ");
    return ok ? 0 : 1;
}
