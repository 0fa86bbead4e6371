// Measures what dashboard clients cost the voice path of the headless program: radio → network
// latency and the grid of the frames played to the radio, once with the dashboard on and nobody
// looking, once with 20 clients polling the JSON API four times a second each; then the resident
// memory of the program with the dashboard on.
//
//   bench_dashboard_load [FRAMES]     (default 200 each way and pass)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "bench_support.h"
#include "common/constants.h"
#include "common/unique_fd.h"
#include "e2e/e2e_support.h"
#include "radio_sim.h"
#include "server_sim.h"
#include "support/free_port.h"
#include "voice/ysfd_builder.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Pass {
    bench::Figures up;
    bench::Figures grid;
    long requests = 0;
    long failed = 0;
    long rss_kb = 0;
    long peak_kb = 0;
};

Pass run_pass(unsigned frames, int clients) {
    Pass pass;
    e2e::TempDir dir;
    radio_sim::RadioSim sim;
    server_sim::ServerSim server;
    const int web_port = test_support::free_tcp_port();
    const auto ini = dir.path() / "bench.ini";
    std::ofstream(ini) << "[general]\nlog_file = " << (dir.path() / "bench.log").string()
                       << "\n[ft5d]\nport = " << sim.device()
                       << "\nsysop = QZ7TRL\n[ysf]\ncallsign = QZ7TRL\n"
                       << "[reflector]\nprotocol = YSF\nhost = 127.0.0.1\nport = " << server.port()
                       << "\n[web]\nport = " << web_port << "\n";
    e2e::Process program({e2e::bridge_program().string(), ini.string()}, dir.path());
    if (!e2e::eventually([&] { return server.clients().size() == 1 && sim.count("C0000") > 0; },
                         20000ms)) {
        std::fprintf(stderr, "the bridge did not link: %s\n", program.err().c_str());
        std::exit(1);
    }

    std::atomic<bool> polling{true};
    std::atomic<long> requests{0};
    std::atomic<long> failed{0};
    std::vector<std::thread> pollers;
    for (int i = 0; i < clients; ++i) {
        pollers.emplace_back([&] {
            httplib::Client c("127.0.0.1", web_port);
            c.set_keep_alive(true);
            auto next = Clock::now();
            while (polling) {
                for (const char* path : {"/api/status", "/api/heard"}) {
                    const auto res = c.Get(path);
                    ++requests;
                    if (!res || res->status != 200) {
                        ++failed;
                    }
                }
                next += 250ms;
                std::this_thread::sleep_until(next);
            }
        });
    }
    std::this_thread::sleep_for(1s);

    // Radio → network: last byte of each R frame on the pseudo-terminal to its voice datagram.
    pass.up = bench::figures(bench::radio_to_network_ms(sim, server, frames));

    // Network → radio: one long over; each E frame's distance from the 100 ms grid.
    YSFDBuilder far("FARGW", "EA9XYZ");
    const auto client = server.clients().front();
    sim.clear_received();
    auto next = Clock::now();
    server.send_to(client, far.build_header("EA9XYZ", ""));
    for (unsigned i = 0; i < frames; ++i) {
        next += 100ms;
        std::this_thread::sleep_until(next);
        server.send_to(
            client, far.build_voice(std::vector<std::uint8_t>(64, static_cast<std::uint8_t>(i))));
    }
    server.send_to(client, far.build_terminator());
    sim.wait_for("S00010", 1, 5000ms);
    std::vector<Clock::time_point> e_times;
    for (const auto& f : sim.received()) {
        if (f.text.starts_with("E00892")) {
            e_times.push_back(f.time);
        }
    }
    std::vector<double> grid;
    for (std::size_t k = 1; k < e_times.size(); ++k) {
        grid.push_back(
            std::abs(bench::ms(e_times[k] - e_times[0]) - 100.0 * static_cast<double>(k)));
    }
    pass.grid = bench::figures(grid);

    pass.rss_kb = bench::status_kb(program.pid(), "VmRSS");
    pass.peak_kb = bench::status_kb(program.pid(), "VmHWM");
    polling = false;
    for (auto& t : pollers) {
        t.join();
    }
    pass.requests = requests;
    pass.failed = failed;
    program.signal(SIGTERM);
    program.wait(15000ms);
    return pass;
}

void print(const char* what, const bench::Figures& a, const bench::Figures& b) {
    std::printf(
        "%-30s n=%-4zu mean %7.3f p50 %7.3f p99 %7.3f max %7.3f | n=%-4zu mean %7.3f "
        "p50 %7.3f p99 %7.3f max %7.3f ms\n",
        what, a.n, a.mean, a.p50, a.p99, a.max, b.n, b.mean, b.p50, b.p99, b.max);
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned frames = argc > 1 ? static_cast<unsigned>(std::stoul(argv[1])) : 200;
    const Pass quiet = run_pass(frames, 0);
    const Pass loaded = run_pass(frames, 20);
    std::printf(
        "tarnvale-bridge with the dashboard on, %u frames each way; left: no client, "
        "right: 20 clients polling status and heard at 4 Hz\n",
        frames);
    print("radio -> network latency", quiet.up, loaded.up);
    print("E frame grid deviation", quiet.grid, loaded.grid);
    std::printf("%-30s %ld requests, %ld failed\n", "dashboard requests served", loaded.requests,
                loaded.failed);
    std::printf("%-30s %.1f MB (peak %.1f MB) | %.1f MB (peak %.1f MB)\n", "resident memory",
                quiet.rss_kb / 1024.0, quiet.peak_kb / 1024.0, loaded.rss_kb / 1024.0,
                loaded.peak_kb / 1024.0);
    return 0;
}
