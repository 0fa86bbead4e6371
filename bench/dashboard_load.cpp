// Measures what the dashboard and its clients cost the voice path of the headless program:
// radio → network latency and the grid of the frames played to the radio, in three runs of the
// real program: without the dashboard, with it and nobody looking, and with 40 slow clients
// (each trickling a request a byte a second, coming back when it is cut off) plus 20 clients
// polling the JSON API four times a second each. Then the program's resident memory and threads
// in each run, and how the pollers were served.
//
//   bench_dashboard_load [FRAMES]     (default 200 each way and run)

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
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

// These counts also appear as plain text in the third run's name in main, so if you change them,
// change that label too.
constexpr int SLOW_CLIENTS = 40;
constexpr int POLLERS = 20;

// dashboard decides whether the [web] section goes into the ini. load starts the slow clients and
// the pollers, and main sets it only on a run that has the dashboard.
struct Run {
    const char* name;
    bool dashboard;
    bool load;
};

// Figures of one run. The poll figures, requests, failed and slow_reconnects stay zero on a run
// without load.
struct Pass {
    bench::Figures up;
    bench::Figures grid;
    bench::Figures poll_ms;
    long requests = 0;
    long failed = 0;
    long slow_reconnects = 0;
    long rss_kb = 0;
    long peak_kb = 0;
    int threads = 0;
};

// Counts the entries of /proc/PID/task, one per thread, skipping "." and "..". Returns 0 when the
// directory can't be opened, for example after the process has ended.
int threads_of(pid_t pid) {
    int n = 0;
    if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (const dirent* e = ::readdir(d)) {
            n += e->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(d);
    }
    return n;
}

// The socket is non-blocking, so connect returns at once and its result is ignored. A connection
// that fails shows up later as a recv or send error in SlowClients, which then connects again.
unique_fd connect_to(int port) {
    unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return fd;
}

// Slow clients on one thread: every second each sends the next byte of a request that never
// ends; one the server has cut off (its deadline) connects again.
class SlowClients {
public:
    // Every connection is opened before the thread starts, so _fds never changes size while _run
    // uses it. _thread is the last member, so it is destroyed first: the jthread asks for a stop
    // and joins before the sockets go away.
    SlowClients(int port, int count) : _port(port) {
        for (int i = 0; i < count; ++i) {
            _fds.push_back(connect_to(port));
        }
        _thread = std::jthread([this](std::stop_token stop) { _run(stop); });
    }
    // The counter is atomic, so it can be read while the thread is still running.
    long reconnects() const { return _reconnects; }

private:
    // at[i] counts the request bytes sent on connection i. The fixed part is 50 bytes, so after
    // about 50 seconds only 'x' follows, lengthening the X-Pad value so the request never ends.
    void _run(std::stop_token stop) {
        static const std::string REQUEST = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
        std::vector<std::size_t> at(_fds.size(), 0);
        auto next = Clock::now();
        while (!stop.stop_requested()) {
            for (std::size_t i = 0; i < _fds.size(); ++i) {
                // EAGAIN and EWOULDBLOCK mean there is nothing to read or no room to send.
                // ENOTCONN covers a connect that hasn't finished yet, so none of these counts as
                // being cut off.
                const auto again = [] {
                    return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN;
                };
                char sink[512];
                // Anything the server sent is read and thrown away. A return of 0 means the server
                // closed the connection.
                const ssize_t got = ::recv(_fds[i].get(), sink, sizeof sink, MSG_DONTWAIT);
                bool cut_off = got == 0 || (got < 0 && !again());
                if (!cut_off) {
                    const char byte = at[i] < REQUEST.size() ? REQUEST[at[i]] : 'x';
                    // A byte that is sent moves on to the next connection. A send that fails with
                    // one of the "again" errors keeps the connection and tries the same byte next
                    // second.
                    if (::send(_fds[i].get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
                        ++at[i];
                        continue;
                    }
                    cut_off = !again();
                }
                if (cut_off) {
                    // The fresh connection starts the request again from its first byte.
                    _fds[i] = connect_to(_port);
                    at[i] = 0;
                    ++_reconnects;
                }
            }
            // Ticks fall on a fixed one-second grid however long the loop takes. The stop request
            // is only seen once per tick, so destruction can wait up to a second.
            next += 1s;
            std::this_thread::sleep_until(next);
        }
    }

    const int _port;
    std::vector<unique_fd> _fds;
    std::atomic<long> _reconnects{0};
    std::jthread _thread;
};

// Each run starts its own program, simulators and temporary directory, so no state carries over
// between runs. Only the dashboard runs get a [web] section with a free port.
Pass run_pass(unsigned frames, const Run& run) {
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
                       << "\n"
                       << (run.dashboard ? "[web]\nport = " + std::to_string(web_port) + "\n" : "");
    e2e::Process program({e2e::bridge_program().string(), ini.string()}, dir.path());
    // If the program hasn't linked within 20 s, the whole benchmark exits instead of only this
    // run.
    if (!e2e::eventually([&] { return server.clients().size() == 1 && sim.count("C0000") > 0; },
                         20000ms)) {
        std::fprintf(stderr, "the bridge did not link: %s\n", program.err().c_str());
        std::exit(1);
    }

    // The pollers stop when polling is cleared. requests and failed are atomic, and poll_ms is
    // guarded by poll_lock.
    std::atomic<bool> polling{true};
    std::atomic<long> requests{0};
    std::atomic<long> failed{0};
    std::mutex poll_lock;
    std::vector<double> poll_ms;
    std::vector<std::thread> pollers;
    std::unique_ptr<SlowClients> slow;
    if (run.load) {
        slow = std::make_unique<SlowClients>(web_port, SLOW_CLIENTS);
        for (int i = 0; i < POLLERS; ++i) {
            // The threads capture locals by reference, which is fine because all of them are
            // joined before run_pass returns. Each poller asks both paths every 250 ms over one
            // kept-alive connection: 8 requests a second each, 160 for 20 pollers. If an answer
            // takes longer than a tick, next is already past and the poller catches up at once.
            pollers.emplace_back([&] {
                httplib::Client c("127.0.0.1", web_port);
                c.set_keep_alive(true);
                c.set_read_timeout(10s);
                auto next = Clock::now();
                while (polling) {
                    for (const char* path : {"/api/status", "/api/heard"}) {
                        const auto asked = Clock::now();
                        const auto res = c.Get(path);
                        const double took = bench::ms(Clock::now() - asked);
                        ++requests;
                        // A missing response or any status other than 200 counts as failed, and
                        // its time is still recorded.
                        if (!res || res->status != 200) {
                            ++failed;
                        }
                        std::lock_guard lock(poll_lock);
                        poll_ms.push_back(took);
                    }
                    next += 250ms;
                    std::this_thread::sleep_until(next);
                }
            });
        }
    }
    // Lets the load settle before anything is measured.
    std::this_thread::sleep_for(2s);

    // Radio → network: last byte of each R frame on the pseudo-terminal to its voice datagram.
    pass.up = bench::figures(bench::radio_to_network_ms(sim, server, frames));

    // Network → radio: one long over; each E frame's distance from the 100 ms grid.
    YSFDBuilder far("FARGW", "EA9XYZ");
    const auto client = server.clients().front();
    sim.clear_received();
    auto next = Clock::now();
    server.send_to(client, far.build_header("EA9XYZ", ""));
    // Voice datagrams follow a 100 ms grid. Each payload is filled with the frame index as a byte,
    // which repeats after 256 frames.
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
    // Deviation of frame k from its ideal time, k × 100 ms after the first frame. For example,
    // frame 3 arriving 302 ms after frame 0 gives |302 − 300| = 2 ms.
    std::vector<double> grid;
    for (std::size_t k = 1; k < e_times.size(); ++k) {
        grid.push_back(
            std::abs(bench::ms(e_times[k] - e_times[0]) - 100.0 * static_cast<double>(k)));
    }
    pass.grid = bench::figures(grid);

    // Memory and threads are read while the load is still running, before the pollers stop.
    pass.rss_kb = bench::status_kb(program.pid(), "VmRSS");
    pass.peak_kb = bench::status_kb(program.pid(), "VmHWM");
    pass.threads = threads_of(program.pid());
    polling = false;
    for (auto& t : pollers) {
        t.join();
    }
    if (slow) {
        // The count is read before reset, which destroys the SlowClients and stops and joins its
        // thread.
        pass.slow_reconnects = slow->reconnects();
        slow.reset();
    }
    // Read after the joins, so these counts are final.
    pass.requests = requests;
    pass.failed = failed;
    pass.poll_ms = bench::figures(poll_ms);
    // The program's exit status is not checked here.
    program.signal(SIGTERM);
    program.wait(15000ms);
    return pass;
}

void print(const char* what, const bench::Figures& f) {
    std::printf("  %-26s n=%-4zu mean %7.3f p50 %7.3f p99 %7.3f max %7.3f ms\n", what, f.n, f.mean,
                f.p50, f.p99, f.max);
}

}  // namespace

// The runs go in order, and each is printed as soon as it finishes.
int main(int argc, char** argv) {
    const unsigned frames = argc > 1 ? static_cast<unsigned>(std::stoul(argv[1])) : 200;
    const Run runs[] = {
        {"dashboard off", false, false},
        {"dashboard on, nobody looking", true, false},
        {"dashboard on, 40 slow clients + 20 pollers at 4 Hz", true, true},
    };
    std::printf("tarnvale-bridge, %u frames each way and run\n", frames);
    for (const auto& run : runs) {
        const Pass p = run_pass(frames, run);
        std::printf("%s\n", run.name);
        print("radio -> network latency", p.up);
        print("E frame grid deviation", p.grid);
        std::printf("  %-26s %.1f MB (peak %.1f MB), %d threads\n", "resident memory",
                    p.rss_kb / 1024.0, p.peak_kb / 1024.0, p.threads);
        // Poll and request figures exist only for the run with load.
        if (run.load) {
            print("poll answer time", p.poll_ms);
            std::printf(
                "  %-26s %ld requests, %ld failed; slow clients cut off and back %ld times\n",
                "dashboard requests", p.requests, p.failed, p.slow_reconnects);
        }
    }
    return 0;
}
