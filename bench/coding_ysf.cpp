// Per-packet cost of the air-interface coding: every packet sent or received goes through these.
// Run: ./bench_coding_ysf  (the "_median" rows are the figures to read).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "coding/ysffich.h"
#include "coding/ysfpayload.h"
#include "voice/ysfd_builder.h"

namespace {

// Returns 64 bytes that step by 3 from 0x40, so neighbouring bytes differ and the last one, 0x40 +
// 3 × 63 = 0xFD, still fits in a byte without wrapping.
std::vector<std::uint8_t> ambe_bytes() {
    std::vector<std::uint8_t> ambe(64);
    for (std::size_t i = 0; i < ambe.size(); ++i) {
        ambe[i] = static_cast<std::uint8_t>(0x40 + 3 * i);
    }
    return ambe;
}

// The record is reset and every field set again on each pass, so each pass encodes the same fields
// from scratch into the same 155-byte buffer. DoNotOptimize keeps the encode from being dropped,
// because nothing else reads the buffer.
void BM_FichEncode(benchmark::State& state) {
    ysffich::YSFFICH fich;
    std::array<std::uint8_t, 155> packet{};
    for (auto _ : state) {
        fich.reset();
        fich.setFI(1);
        fich.setCS(2);
        fich.setCM(1);
        fich.setFN(3);
        fich.setFT(6);
        fich.setDT(2);
        fich.encode(packet);
        benchmark::DoNotOptimize(packet);
    }
}

// The packet is built once, outside the loop, so only the decode is timed. The decoder gets the
// packet from byte 40 onward.
void BM_FichDecode(benchmark::State& state) {
    YSFDBuilder builder("GATEWAY", "EA1SRC");
    const auto packet = builder.build_voice(ambe_bytes(), 0xF7);
    ysffich::YSFFICH fich;
    for (auto _ : state) {
        auto record = fich.decode(std::span(packet).subspan(40));
        benchmark::DoNotOptimize(record);
    }
}

// Times only the write of a ten-byte field: a callsign padded with spaces to ten characters, into
// a 120-byte frame.
void BM_VdMode2Write(benchmark::State& state) {
    std::array<std::uint8_t, 120> frame{};
    const std::array<std::uint8_t, 10> dt = {'E', 'A', '1', 'S', 'R', 'C', ' ', ' ', ' ', ' '};
    for (auto _ : state) {
        ysfpayload::writeVDMmode2Data(frame, dt);
        benchmark::DoNotOptimize(frame);
    }
}

// Each pass builds and returns a whole header packet, so the cost of creating the returned packet
// is part of the figure.
void BM_HeaderPacketBuild(benchmark::State& state) {
    YSFDBuilder builder("GATEWAY", "EA1SRC");
    for (auto _ : state) {
        auto packet = builder.build_header("EA1ABC", "E0123");
        benchmark::DoNotOptimize(packet);
    }
}

// Unlike the decode setups, both callsign fields are given here, so the build with every argument
// filled is what gets timed.
void BM_VoicePacketBuild(benchmark::State& state) {
    YSFDBuilder builder("GATEWAY", "EA1SRC");
    const std::vector<std::uint8_t> ambe = ambe_bytes();
    for (auto _ : state) {
        auto packet = builder.build_voice(ambe, 0xF7, "EA1ABC", "E0123");
        benchmark::DoNotOptimize(packet);
    }
}

// The header is built first, with its result thrown away, and then the voice packet. Reading
// starts at byte 35 of the packet on every pass.
void BM_VdMode2Read(benchmark::State& state) {
    YSFDBuilder builder("GATEWAY", "EA1SRC");
    builder.build_header("EA1ABC", "");
    const auto packet = builder.build_voice(ambe_bytes(), 0xF7);
    ysfpayload::YSFPayload reader;
    std::array<std::uint8_t, 10> dt{};
    for (auto _ : state) {
        const bool ok = reader.readDataVDModeData2(std::span(packet).subspan(35), dt);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(dt);
    }
}

// The same header packet is read on every pass, starting at byte 35.
void BM_HeaderDataRead(benchmark::State& state) {
    YSFDBuilder builder("GATEWAY", "EA1SRC");
    const auto packet = builder.build_header("EA1ABC", "E0123");
    ysfpayload::YSFPayload reader;
    for (auto _ : state) {
        const bool ok = reader.processheaderdata(std::span(packet).subspan(35));
        benchmark::DoNotOptimize(ok);
    }
}

// With nine repetitions and aggregates only, each benchmark prints summary rows instead of nine
// separate rows. The median row is the fifth of the nine runs in sorted order.
constexpr int kRepetitions = 9;

BENCHMARK(BM_FichEncode)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_FichDecode)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_VdMode2Write)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_HeaderPacketBuild)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_VoicePacketBuild)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_VdMode2Read)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_HeaderDataRead)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

}  // namespace

// Supplies main, which parses the library's own flags and runs every benchmark registered above.
BENCHMARK_MAIN();
