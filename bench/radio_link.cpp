// Measures the radio link against the radio simulator and prints:
//  - the grid deviation of the voice frames sent to the radio (median, p99, max, drift),
//  - the time from the simulator's write of a voice frame to on_radio_frame (median, p99, max),
//  - the CPU used by the link's threads while linked and quiet (percent of one core),
//  - heap allocations per voice frame in steady state: on the transmit thread, on the thread that
//    queues the frames, and on the receive thread (from the R frame's bytes to on_radio_frame).
//
//   bench_radio_link [--frames N] [--rx-frames N] [--quiet-seconds S]

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "radio/radio_serial.h"
#include "radio_sim.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
    return v[std::min(v.size() - 1, i == 0 ? 0 : i - 1)];
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Run time in nanoseconds of every thread of this process whose name starts with `prefix`.
std::uint64_t thread_runtime_ns(std::string_view prefix) {
    std::uint64_t total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (!name.starts_with(prefix)) {
            continue;
        }
        std::ifstream sched(task.path() / "schedstat");
        std::uint64_t run_ns = 0;
        sched >> run_ns;
        total += run_ns;
    }
    return total;
}

void wait_until(const radio_sim::RadioSim& sim, std::string_view prefix, std::size_t n,
                std::chrono::milliseconds timeout) {
    if (!sim.wait_for(prefix, n, timeout)) {
        std::fprintf(stderr, "tiempo agotado esperando %.*s\n", static_cast<int>(prefix.size()),
                     prefix.data());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    unsigned tx_frames = 600;
    unsigned rx_frames = 300;
    double quiet_seconds = 10.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view arg = argv[i];
        if (arg == "--frames") {
            tx_frames = static_cast<unsigned>(std::atoi(argv[i + 1]));
        } else if (arg == "--rx-frames") {
            rx_frames = static_cast<unsigned>(std::atoi(argv[i + 1]));
        } else if (arg == "--quiet-seconds") {
            quiet_seconds = std::atof(argv[i + 1]);
        }
    }

    radio_sim::RadioSim sim;
    RadioSerial link(RadioSettings{.port = sim.device(), .sysop = "QZ7TRL"});
    std::mutex arrivals_mtx;
    std::vector<Clock::time_point> arrivals;
    link.on_radio_frame = [&](std::span<const std::uint8_t>) {
        const auto now = Clock::now();
        std::lock_guard lock(arrivals_mtx);
        arrivals.push_back(now);
    };
    link.open();
    link.connect_room();
    std::this_thread::sleep_for(300ms);

    // 1. Transmit grid: frames come at the network's pace, 20 ahead of the radio (the queue
    // holds 5 s at most), and are played at one per slot.
    sim.clear_received();
    constexpr unsigned AHEAD = 20;
    std::vector<radio_frames::VoiceChannel> voice;
    for (unsigned i = 0; i < tx_frames; ++i) {
        voice.push_back(radio_sim::voice_channel(i, 0xB0));
    }
    std::uint64_t tx_allocs_mid = 0;
    std::uint64_t queue_allocs = 0;
    unsigned counted_from = 0;
    {
        const auto start = Clock::now();
        const std::uint64_t here0 = alloc_count::here();
        for (unsigned i = 0; i < tx_frames; ++i) {
            if (i >= AHEAD) {
                std::this_thread::sleep_until(start + 100ms * (i - AHEAD));
            }
            if (i == std::min(tx_frames / 4, tx_frames - 1)) {
                // Steady state from here on: the transmission is open and the queue is warm.
                tx_allocs_mid = alloc_count::of_thread("ft5d-tx");
                counted_from = i;
            }
            link.queue_ambe(voice[i]);
        }
        queue_allocs = alloc_count::here() - here0;
    }
    link.queue_end_tx();
    wait_until(sim, "S00010", 1, std::chrono::milliseconds(static_cast<long>(AHEAD) * 100 + 10000));
    const std::uint64_t tx_allocs = alloc_count::of_thread("ft5d-tx") - tx_allocs_mid;
    const unsigned tx_counted = tx_frames - counted_from + AHEAD;
    std::vector<Clock::time_point> e_times;
    for (const auto& f : sim.received()) {
        if (f.text.starts_with("E00892")) {
            e_times.push_back(f.time);
        }
    }
    std::vector<double> deviation;
    std::vector<double> abs_deviation;
    for (std::size_t k = 0; k < e_times.size(); ++k) {
        const double d = ms(e_times[k] - e_times[0]) - 100.0 * static_cast<double>(k);
        deviation.push_back(d);
        abs_deviation.push_back(std::fabs(d));
    }
    // Drift: slope of the deviation over the run (least squares), in ms per minute.
    double drift = 0.0;
    if (deviation.size() > 1) {
        const double n = static_cast<double>(deviation.size());
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (std::size_t k = 0; k < deviation.size(); ++k) {
            const double x = static_cast<double>(k);
            sx += x;
            sy += deviation[k];
            sxx += x * x;
            sxy += x * deviation[k];
        }
        drift = (n * sxy - sx * sy) / (n * sxx - sx * sx) * 600.0;  // 600 slots a minute
    }
    std::printf("E frames sent: %zu over %.1f s\n", e_times.size(),
                e_times.empty() ? 0.0 : ms(e_times.back() - e_times.front()) / 1000.0);
    std::printf(
        "grid deviation |t_k - (t_0 + k*100ms)|: median %.3f ms  p99 %.3f ms  max %.3f ms\n",
        percentile(abs_deviation, 50), percentile(abs_deviation, 99),
        percentile(abs_deviation, 100));
    std::printf("grid drift: %.4f ms per minute; last frame off its slot by %.3f ms\n", drift,
                deviation.empty() ? 0.0 : deviation.back());

    std::printf(
        "heap allocations, transmit path in steady state: %.3f per frame on \"ft5d-tx\" (%llu "
        "over about %u frames, S00010 included), %.3f per queue_ambe call (%llu over %u)\n",
        static_cast<double>(tx_allocs) / tx_counted, static_cast<unsigned long long>(tx_allocs),
        tx_counted, static_cast<double>(queue_allocs) / tx_frames,
        static_cast<unsigned long long>(queue_allocs), tx_frames);

    // 2. Receive latency: simulator write of an R frame to on_radio_frame.
    {
        std::lock_guard lock(arrivals_mtx);
        arrivals.clear();
        arrivals.reserve(rx_frames + 16);
    }
    const std::uint64_t rx_allocs0 = alloc_count::of_thread("ft5d-rx");
    const std::size_t sent_before = sim.sent().size();
    sim.play_voice(rx_frames, 50ms);
    const auto deadline = Clock::now() + std::chrono::milliseconds(rx_frames * 50 + 5000);
    for (;;) {
        {
            std::lock_guard lock(arrivals_mtx);
            if (arrivals.size() >= rx_frames) {
                break;
            }
        }
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "faltan tramas R\n");
            return 1;
        }
        std::this_thread::sleep_for(20ms);
    }
    const std::uint64_t rx_allocs = alloc_count::of_thread("ft5d-rx") - rx_allocs0;
    std::vector<Clock::time_point> r_written;
    const auto sent = sim.sent();
    for (std::size_t i = sent_before; i < sent.size(); ++i) {
        if (sent[i].bytes.size() == 146 && sent[i].bytes[1] == 'R') {
            r_written.push_back(sent[i].time);
        }
    }
    std::vector<double> latency;
    {
        std::lock_guard lock(arrivals_mtx);
        for (std::size_t i = 0; i < std::min(arrivals.size(), r_written.size()); ++i) {
            latency.push_back(ms(arrivals[i] - r_written[i]));
        }
    }
    std::printf(
        "R frame latency (write -> on_radio_frame) over %zu frames: median %.3f ms  p99 "
        "%.3f ms  max %.3f ms\n",
        latency.size(), percentile(latency, 50), percentile(latency, 99), percentile(latency, 100));

    std::printf(
        "heap allocations, receive path: %.3f per R frame on \"ft5d-rx\" (%llu over %u frames, "
        "polls answered meanwhile included)\n",
        static_cast<double>(rx_allocs) / rx_frames, static_cast<unsigned long long>(rx_allocs),
        rx_frames);

    // 3. CPU of the linked, quiet link (the radio answers its polls).
    std::this_thread::sleep_for(500ms);
    const auto t0 = Clock::now();
    const std::uint64_t cpu0 = thread_runtime_ns("ft5d-");
    std::this_thread::sleep_for(std::chrono::duration<double>(quiet_seconds));
    const std::uint64_t cpu1 = thread_runtime_ns("ft5d-");
    const double wall_ns = static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
    std::printf("quiet link CPU (ft5d-* threads) over %.0f s: %.3f %% of one core\n", quiet_seconds,
                100.0 * static_cast<double>(cpu1 - cpu0) / wall_ns);
    for (const char* name : {"ft5d-poll", "ft5d-rx", "ft5d-tx"}) {
        const auto a = thread_runtime_ns(name);
        std::this_thread::sleep_for(2s);
        const auto b = thread_runtime_ns(name);
        std::printf("  %s: %.3f %% of one core\n", name, 100.0 * static_cast<double>(b - a) / 2e9);
    }

    link.close();
    return 0;
}
