// Measures the headless program between the radio simulator and the server simulator:
// radio → network latency, network → radio latency of an over's first frame, the grid of the
// voice frames played to the radio, CPU of the quiet linked process and its peak memory. Then
// network voice as reflectors deliver it: two talkers at once, and one talker with network
// jitter of ±40 ms and ±80 ms around the 100 ms pace (silence frames the radio plays inside the
// over per 100 voice frames, the latency from datagram to E frame, the grid).
//
//   bench_bridge_e2e [FRAMES] [QUIET_SECONDS] [PROGRAM]   (defaults 300, 20, this build's
//                                                          tarnvale-bridge)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench_support.h"
#include "common/constants.h"
#include "common/text.h"
#include "e2e/e2e_support.h"
#include "net/utils_ysf.h"
#include "radio_sim.h"
#include "server_sim.h"
#include "voice/ysfd_builder.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

void print(const char* what, const std::vector<double>& v) {
    const bench::Figures f = bench::figures(v);
    std::printf("%-44s n=%-4zu mean %7.3f  p50 %7.3f  p99 %7.3f  max %7.3f ms\n", what, v.size(),
                f.mean, f.p50, f.p99, f.max);
}

long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

// One network over played to the radio, as the radio simulator saw it.
struct Played {
    std::vector<double> grid;        // deviation of every E frame from the grid of the first
    std::vector<double> latency;     // datagram sent to its E frame out
    std::size_t voice = 0;           // voice frames of the measured over
    std::size_t foreign = 0;         // voice frames of any other over
    std::size_t silence_inside = 0;  // silence frames between its first and last voice frame
    std::size_t transmissions = 0;
};

// Plays `overs` from the server and measures what the radio played of over `measured`.
Played play_and_measure(server_sim::ServerSim& server, radio_sim::RadioSim& sim,
                        const UdpEndpoint& client, const std::vector<server_sim::FarOver>& overs,
                        std::size_t measured) {
    sim.clear_received();
    const auto sent = server.play(client, overs);
    sim.wait_for("S00010", 1, 20000ms);
    std::this_thread::sleep_for(1500ms);

    // The text of each voice frame of the measured over, and when its datagram left. The far
    // voice repeats every 256 frames, so each text keeps its send times in order and each E frame
    // takes the earliest one left.
    std::map<std::string, std::deque<Clock::time_point>> sent_at;
    const auto& over = overs[measured];
    const std::size_t first_voice = over.header ? 1 : 0;
    for (const auto& s : sent) {
        if (s.over != measured || s.packet < first_voice || s.packet >= first_voice + over.frames) {
            continue;
        }
        const auto vch =
            server_sim::far_voice_channel(over.seed, static_cast<unsigned>(s.packet - first_voice));
        sent_at["00" + text::hex_encode_upper(vch)].push_back(s.at);
    }

    Played p;
    std::vector<Clock::time_point> e_times;
    std::vector<bool> is_voice;
    for (const auto& f : sim.received()) {
        if (f.text.starts_with("F0052"))
            ++p.transmissions;
        if (!f.text.starts_with("E00892"))
            continue;
        const std::string body = f.text.substr(10);
        e_times.push_back(f.time);
        const auto found = sent_at.find(body);
        const bool voice = found != sent_at.end() && !found->second.empty();
        is_voice.push_back(voice);
        if (voice) {
            ++p.voice;
            p.latency.push_back(bench::ms(f.time - found->second.front()));
            found->second.pop_front();
        } else if (found == sent_at.end() && !body.starts_with("0023978493368337BB28")) {
            ++p.foreign;
        }
    }
    const auto first = std::find(is_voice.begin(), is_voice.end(), true);
    const auto last = std::find(is_voice.rbegin(), is_voice.rend(), true).base();
    if (first < last)
        p.silence_inside = static_cast<std::size_t>(std::count(first, last, false));
    for (std::size_t k = 1; k < e_times.size(); ++k) {
        p.grid.push_back(
            std::abs(bench::ms(e_times[k] - e_times[0]) - 100.0 * static_cast<double>(k)));
    }
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned frames = argc > 1 ? static_cast<unsigned>(std::stoul(argv[1])) : 300;
    const int quiet_seconds = argc > 2 ? std::stoi(argv[2]) : 20;
    const std::string bridge = argc > 3 ? argv[3] : e2e::bridge_program().string();

    e2e::TempDir dir;
    radio_sim::RadioSim sim;
    server_sim::ServerSim server;
    const auto ini = dir.path() / "bench.ini";
    std::ofstream(ini) << "[general]\nlog_file = " << (dir.path() / "bench.log").string()
                       << "\n[ft5d]\nport = " << sim.device()
                       << "\nsysop = QZ7TRL\n[ysf]\ncallsign = QZ7TRL\n";
    e2e::Process program({bridge, ini.string(), "--protocol", "YSF", "--host", "127.0.0.1",
                          "--port", std::to_string(server.port())},
                         dir.path());
    if (!e2e::eventually([&] { return server.clients().size() == 1 && sim.count("C0000") > 0; },
                         20000ms)) {
        std::fprintf(stderr, "the bridge did not link: %s\n", program.err().c_str());
        return 1;
    }
    std::this_thread::sleep_for(500ms);

    // Radio → network: the time from the last byte of each R frame on the pseudo-terminal to the
    // voice datagram at the server.
    const std::vector<double> up = bench::radio_to_network_ms(sim, server, frames);

    // Network → radio: ten short overs for the first frame's latency, then a long one for the grid.
    std::vector<double> first_f0052, first_e;
    YSFDBuilder far("FARGW", "EA9XYZ");
    const auto client = server.clients().front();
    auto send_over = [&](unsigned n, std::vector<Clock::time_point>& e_times) {
        sim.clear_received();
        const auto header = far.build_header("EA9XYZ", "");
        const auto t0 = Clock::now();
        server.send_to(client, header);
        auto next = t0;
        for (unsigned i = 0; i < n; ++i) {
            next += 100ms;
            std::this_thread::sleep_until(next);
            auto p = far.build_voice(std::vector<std::uint8_t>(64, static_cast<std::uint8_t>(i)));
            server.send_to(client, p);
        }
        server.send_to(client, far.build_terminator());
        sim.wait_for("S00010", 1, 5000ms);
        e_times.clear();
        Clock::time_point f0052{};
        for (const auto& f : sim.received()) {
            if (f.text.starts_with("F0052") && f0052 == Clock::time_point{})
                f0052 = f.time;
            if (f.text.starts_with("E00892"))
                e_times.push_back(f.time);
        }
        return std::make_pair(t0, f0052);
    };
    std::vector<Clock::time_point> e_times;
    for (int over = 0; over < 10; ++over) {
        const auto [t0, f0052] = send_over(5, e_times);
        if (f0052 != Clock::time_point{} && !e_times.empty()) {
            // The first voice datagram leaves 100 ms after the header.
            first_f0052.push_back(bench::ms(f0052 - t0));
            first_e.push_back(bench::ms(e_times.front() - (t0 + 100ms)));
        }
        std::this_thread::sleep_for(300ms);
    }
    send_over(frames, e_times);
    std::vector<double> grid;
    for (std::size_t k = 1; k < e_times.size(); ++k) {
        grid.push_back(
            std::abs(bench::ms(e_times[k] - e_times[0]) - 100.0 * static_cast<double>(k)));
    }

    // Network voice as reflectors deliver it.
    struct Case {
        const char* name;
        std::vector<server_sim::FarOver> overs;
    };
    const std::vector<Case> cases = {
        {"steady pace", {{.talker = "EA1AAA", .frames = frames, .seed = 1}}},
        {"two talkers at once",
         {{.talker = "EA1AAA", .frames = frames, .seed = 1},
          {.talker = "EA2BBB", .frames = frames, .start = 50ms, .seed = 2}}},
        {"jitter +-40 ms", {{.talker = "EA1AAA", .frames = frames, .jitter = 40ms, .seed = 1}}},
        {"jitter +-80 ms", {{.talker = "EA1AAA", .frames = frames, .jitter = 80ms, .seed = 1}}},
    };
    std::vector<std::pair<std::string, Played>> streams;
    for (const auto& c : cases) {
        streams.emplace_back(c.name, play_and_measure(server, sim, client, c.overs, 0));
        std::this_thread::sleep_for(500ms);
    }

    // The quiet linked process: polls and keepalives only.
    std::this_thread::sleep_for(2s);
    const long ticks0 = cpu_ticks(program.pid());
    const auto q0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(quiet_seconds));
    const long ticks1 = cpu_ticks(program.pid());
    const double quiet_cpu = 100.0 * static_cast<double>(ticks1 - ticks0) /
                             static_cast<double>(sysconf(_SC_CLK_TCK)) /
                             std::chrono::duration<double>(Clock::now() - q0).count();
    const long peak_kb = bench::status_kb(program.pid(), "VmHWM");
    const long rss_kb = bench::status_kb(program.pid(), "VmRSS");

    program.signal(SIGTERM);
    const auto status = program.wait(15000ms);

    std::printf("tarnvale-bridge, %u frames each way\n", frames);
    print("radio -> network (R frame to datagram)", up);
    print("network -> radio, header datagram to F0052", first_f0052);
    print("network -> radio, first voice to first E", first_e);
    print("E frame grid deviation", grid);
    const double steady_latency = bench::figures(streams.front().second.latency).mean;
    for (const auto& [name, p] : streams) {
        std::printf(
            "network -> radio, %s: %zu transmission(s), %zu of %u frames played, %zu of "
            "other talkers, %.1f silence frames inside the over per 100 frames\n",
            name.c_str(), p.transmissions, p.voice, frames, p.foreign,
            p.voice ? 100.0 * static_cast<double>(p.silence_inside) / static_cast<double>(p.voice)
                    : 0.0);
        print(("  " + name + ": datagram to E frame").c_str(), p.latency);
        std::printf("  %-42s %+.1f ms\n", (name + ": added latency (mean)").c_str(),
                    bench::figures(p.latency).mean - steady_latency);
        print(("  " + name + ": E frame grid deviation").c_str(), p.grid);
    }
    std::printf("%-44s %.2f %% of one core over %d s\n", "quiet linked CPU", quiet_cpu,
                quiet_seconds);
    std::printf("%-44s peak %.1f MB, now %.1f MB\n", "resident memory", peak_kb / 1024.0,
                rss_kb / 1024.0);
    std::printf("%-44s %d\n", "exit status after SIGTERM", status ? *status : -999);
    return 0;
}
