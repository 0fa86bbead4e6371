#pragma once

// What the measuring programs that run the real headless program share: summary figures of a
// series, a process's memory, and the radio-to-network latency of one over.

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "radio_sim.h"
#include "server_sim.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Figures {
    double mean = 0, p50 = 0, p99 = 0, max = 0;
    std::size_t n = 0;
};

inline Figures figures(std::vector<double> v) {
    Figures f;
    f.n = v.size();
    if (v.empty()) {
        return f;
    }
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) {
        sum += x;
    }
    f.mean = sum / static_cast<double>(v.size());
    f.p50 = v[v.size() / 2];
    f.p99 = v[std::min(v.size() - 1, static_cast<std::size_t>(std::ceil(0.99 * v.size())) - 1)];
    f.max = v.back();
    return f;
}

// A memory figure of a process in kB from /proc ("VmRSS", or "VmHWM" for the peak); -1 when
// the process or the line is gone.
inline long status_kb(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(key + ":")) {
            return std::stol(line.substr(key.size() + 1));
        }
    }
    return -1;
}

// Plays one over of `frames` voice frames from the radio (100 ms apart) and returns, for each,
// the time from the last byte of its R frame on the pseudo-terminal to its voice datagram at the
// server, in ms. The first datagram at the server is the header.
inline std::vector<double> radio_to_network_ms(radio_sim::RadioSim& sim,
                                               server_sim::ServerSim& server, unsigned frames) {
    using namespace std::chrono_literals;
    server.clear_received();
    const std::size_t sent_before = sim.sent().size();
    sim.send_callsign("EA1ABC", "E0001");
    sim.key_up();
    std::this_thread::sleep_for(300ms);
    sim.play_voice(frames, 100ms);
    e2e::eventually([&] { return server.received("YSFD").size() >= frames + 1; },
                    std::chrono::milliseconds(frames * 100 + 5000));
    sim.key_down();
    std::this_thread::sleep_for(500ms);
    std::vector<Clock::time_point> r_sent;
    const auto sent = sim.sent();
    for (std::size_t i = sent_before; i < sent.size(); ++i) {
        if (sent[i].bytes.size() > 2 && sent[i].bytes[1] == 'R') {
            r_sent.push_back(sent[i].time);
        }
    }
    const auto ysfd = server.received("YSFD");
    std::vector<double> up;
    for (std::size_t i = 0; i < r_sent.size() && i + 1 < ysfd.size(); ++i) {
        up.push_back(ms(ysfd[i + 1].at - r_sent[i]));
    }
    return up;
}

}  // namespace bench
