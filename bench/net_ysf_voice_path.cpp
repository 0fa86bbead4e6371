// Figures of the reflector client's voice path over loopback UDP against the server simulator:
// queue-to-wire latency, wire-to-handler latency, burst throughput, heap allocations per voice
// frame in a steady over (each thread of the path counted on its own) and the time to stop.

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "common/constants.h"
#include "net/ysf_client.h"
#include "server_sim.h"
#include "voice/ysfd_builder.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Builds a zero-filled packet of full YSF length that starts with the magic and carries `index`
// little-endian in bytes 100–103. Either side can then match a packet back to the moment it was
// queued or sent; for example, index 300 is stored as 2C 01 00 00.
std::vector<std::uint8_t> voice(std::uint32_t index) {
    std::vector<std::uint8_t> packet(constants::YSF_PKT_LEN, 0);
    std::copy(constants::YSF_MAGIC.begin(), constants::YSF_MAGIC.end(), packet.begin());
    for (int i = 0; i < 4; ++i) {
        packet[100 + i] = static_cast<std::uint8_t>(index >> (8 * i));
    }
    return packet;
}

// Reads back the little-endian index that voice() wrote, so the packet must be at least 104 bytes
// long.
std::uint32_t index_of(std::span<const std::uint8_t> packet) {
    std::uint32_t index = 0;
    for (int i = 0; i < 4; ++i) {
        index |= static_cast<std::uint32_t>(packet[100 + i]) << (8 * i);
    }
    return index;
}

// Takes the vector by value because it sorts it. Each quantile is the element at floor(q·n),
// clamped to the last element: with n=300, the median is element 150 and p99 is element 297.
void print_latency(const char* what, std::vector<double> micros) {
    if (micros.empty()) {
        std::printf("%-34s no samples\n", what);
        return;
    }
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
        return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
    };
    std::printf("%-34s n=%zu median=%.0f us p99=%.0f us max=%.0f us\n", what, micros.size(),
                at(0.5), at(0.99), micros.back());
}

// Polls every 1 ms and checks the predicate before the deadline, so an already-true predicate
// returns true at once. Returns false only once the limit has passed with the predicate still
// false.
template <class Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

int main() {
    constexpr std::uint32_t SAMPLES = 300;
    constexpr std::uint32_t BURST = 2000;

    server_sim::ServerSim sim;
    std::mutex mutex;
    // Sized for every uplink index, but only the first SAMPLES entries are written and read.
    // `mutex` is held on both sides whenever queued, sent, the sample vectors or last_uplink are
    // touched.
    std::vector<Clock::time_point> queued(BURST + SAMPLES);
    std::vector<double> uplink;
    std::atomic<std::uint32_t> uplink_count{0};
    Clock::time_point last_uplink;
    // Counts every YSFD record, including burst and steady-over frames, so uplink_count is the
    // running total that later targets are computed from. last_uplink ends up holding the arrival
    // time of the latest frame.
    sim.set_observer([&](const server_sim::Record& record) {
        if (!record.starts_with("YSFD")) {
            return;
        }
        const auto index = index_of(record.data);
        std::lock_guard lock(mutex);
        if (index < SAMPLES) {
            uplink.push_back(
                std::chrono::duration<double, std::micro>(record.at - queued[index]).count());
        }
        last_uplink = record.at;
        ++uplink_count;
    });

    auto client = std::make_unique<YSFClient>(
        YSFClient::Settings{.host = "127.0.0.1", .port = sim.port(), .callsign = "EA1ABC"});
    std::vector<double> downlink;
    std::vector<Clock::time_point> sent(SAMPLES);
    std::atomic<std::uint32_t> downlink_count{0};
    // Takes the timestamp before taking the lock, so waiting for the mutex is not counted as
    // latency.
    client->on_ysfd_frame = [&](std::span<const std::uint8_t> packet) {
        const auto now = Clock::now();
        const auto index = index_of(packet);
        std::lock_guard lock(mutex);
        if (index < SAMPLES) {
            downlink.push_back(
                std::chrono::duration<double, std::micro>(now - sent[index]).count());
        }
        ++downlink_count;
    };
    client->connect();
    // Proceeds only if the client reports connected and the simulator lists exactly one client
    // within 5 s. That client's endpoint, taken next, is where downlink packets are sent.
    if (!client->is_connected() || !wait_until([&] { return sim.clients().size() == 1; }, 5s)) {
        std::fprintf(stderr, "el cliente no enlazó con el simulador\n");
        return 1;
    }
    const UdpEndpoint me = sim.clients()[0];

    // One packet every 5 ms: the latency of a single packet, not of a queue.
    for (std::uint32_t i = 0; i < SAMPLES; ++i) {
        {
            std::lock_guard lock(mutex);
            queued[i] = Clock::now();
        }
        client->send_ysfd(voice(i));
        std::this_thread::sleep_for(5ms);
    }
    // The result is ignored: if frames are late or lost, the uplink figures simply have fewer
    // samples.
    wait_until([&] { return uplink_count.load() >= SAMPLES; }, 5s);

    for (std::uint32_t i = 0; i < SAMPLES; ++i) {
        {
            std::lock_guard lock(mutex);
            sent[i] = Clock::now();
        }
        sim.send_to(me, voice(i));
        std::this_thread::sleep_for(5ms);
    }
    wait_until([&] { return downlink_count.load() >= SAMPLES; }, 5s);

    // A burst queued at once: how fast "ysf-tx" drains the queue.
    const auto burst_start = Clock::now();
    // Queues indices 300–2299 back to back; the burst is drained once the total count reaches
    // 2300.
    for (std::uint32_t i = 0; i < BURST; ++i) {
        client->send_ysfd(voice(SAMPLES + i));
    }
    // burst_seconds runs from the first queue call to the last arrival. If the burst is not
    // drained, the rate is computed from whatever arrived.
    const bool drained = wait_until([&] { return uplink_count.load() >= SAMPLES + BURST; }, 10s);
    double burst_seconds = 0.0;
    {
        std::lock_guard lock(mutex);
        burst_seconds = std::chrono::duration<double>(last_uplink - burst_start).count();
    }

    {
        std::lock_guard lock(mutex);
        print_latency("send_ysfd -> servidor", uplink);
        print_latency("servidor -> on_ysfd_frame", downlink);
    }
    // The count minus SAMPLES is the number of burst packets that arrived; for example, 2000
    // packets in 0.1 s prints 20000 paquetes/s.
    std::printf("%-34s %u paquetes en %.3f s (%.0f paquetes/s)%s\n", "ráfaga send_ysfd -> servidor",
                uplink_count.load() - SAMPLES, burst_seconds,
                (uplink_count.load() - SAMPLES) / burst_seconds,
                drained ? "" : " (incompleta: el receptor perdió datagramas)");

    // A steady over, one frame every 2 ms: the radio's side builds each voice packet and queues
    // it as the bridge does (on this thread), "ysf-tx" sends it; the server relays frames back and
    // "ysf-rx" hands them to the handler. Counted after a warm-up, per frame.
    constexpr std::uint32_t WARM_UP = 200;
    constexpr std::uint32_t STEADY = 1000;
    YSFDBuilder builder("EA1ABC", "EA1ABC");
    const std::vector<std::uint8_t> vch(constants::YSF_VCH_LEN, 0x5A);
    // Each over sets its target from the current count, sends one frame every 2 ms, then waits for
    // all of them to arrive. This keeps a measurement window from starting while earlier sends are
    // still pending.
    const auto over = [&](bool as_vector, std::uint32_t frames) {
        const std::uint32_t target = uplink_count.load() + frames;
        for (std::uint32_t i = 0; i < frames; ++i) {
            const auto packet = builder.build_voice(vch);
            if (as_vector) {
                client->send_ysfd(YSFClient::Packet(packet.begin(), packet.end()));
            } else {
                client->send_ysfd(packet);
            }
            std::this_thread::sleep_for(2ms);
        }
        wait_until([&] { return uplink_count.load() >= target; }, 5s);
    };
    // Runs 200 warm-up frames first, then snapshots the counters of this thread and "ysf-tx"
    // around 1000 frames and divides by 1000. For example, 1500 allocations print 1.500.
    const auto report_uplink = [&](const char* what, bool as_vector) {
        over(as_vector, WARM_UP);
        const std::uint64_t here = alloc_count::here();
        const std::uint64_t tx = alloc_count::of_thread("ysf-tx");
        over(as_vector, STEADY);
        std::printf("%-34s %.3f en el hilo de la radio, %.3f en ysf-tx\n", what,
                    static_cast<double>(alloc_count::here() - here) / STEADY,
                    static_cast<double>(alloc_count::of_thread("ysf-tx") - tx) / STEADY);
    };
    report_uplink("asignaciones/trama radio -> red", false);
    // Repeats the measurement with the packet copied into a YSFClient::Packet, so the difference
    // between the two runs shows the cost of that vector on the radio thread.
    report_uplink("  (antes: send_ysfd con un vector)", true);

    const auto relay = [&](std::uint32_t frames) {
        const std::uint32_t target = downlink_count.load() + frames;
        // Index 2301 is not below SAMPLES, so the handler only counts these frames and adds
        // nothing to the downlink latency samples.
        const auto packet = voice(SAMPLES + BURST + 1);
        for (std::uint32_t i = 0; i < frames; ++i) {
            sim.send_to(me, packet);
            std::this_thread::sleep_for(2ms);
        }
        wait_until([&] { return downlink_count.load() >= target; }, 5s);
    };
    relay(WARM_UP);
    const std::uint64_t rx = alloc_count::of_thread("ysf-rx");
    relay(STEADY);
    std::printf("%-34s %.3f en ysf-rx\n", "asignaciones/trama red -> handler",
                static_cast<double>(alloc_count::of_thread("ysf-rx") - rx) / STEADY);

    // The timing covers both disconnect() and the client's destruction through reset().
    const auto stop_start = Clock::now();
    client->disconnect();
    client.reset();
    std::printf("%-34s %.1f ms\n", "disconnect + destrucción",
                std::chrono::duration<double, std::milli>(Clock::now() - stop_start).count());
    return 0;
}
