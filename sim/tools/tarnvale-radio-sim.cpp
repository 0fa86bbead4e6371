// A simulated radio on a pseudo-terminal, for trying the program without the hardware.
//
//   tarnvale-radio-sim [--model FT5D|FTM-100D|FTM-510D] [--talk SECONDS] [--callsign CALL]
//
// Prints the device path to enter as the serial port, then serves until Ctrl-C. With --talk the
// radio keys up every SECONDS seconds and sends 30 voice frames under the given callsign.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "radio_sim.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) {
    g_stop = 1;
}

int usage() {
    std::fprintf(stderr,
                 "uso: tarnvale-radio-sim [--model FT5D|FTM-100D|FTM-510D] [--talk SEGUNDOS] "
                 "[--callsign INDICATIVO]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    radio_sim::RadioSim::Options options;
    int talk_every = 0;
    std::string callsign = "QZ7TRL";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            return usage();
        }
        const char* value = argv[++i];
        if (arg == "--model") {
            options.model = value;
        } else if (arg == "--talk") {
            talk_every = std::atoi(value);
            if (talk_every <= 0) {
                return usage();
            }
        } else if (arg == "--callsign") {
            callsign = value;
        } else {
            return usage();
        }
    }

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    radio_sim::RadioSim sim(options);
    std::printf("%s\n", sim.device().c_str());
    std::fflush(stdout);

    std::size_t shown = 0;
    auto next_talk = radio_sim::Clock::now() + std::chrono::seconds(talk_every);
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto frames = sim.received();
        for (; shown < frames.size(); ++shown) {
            const std::string& text = frames[shown].text;
            std::fprintf(stderr, "<- %.*s%s (%zuB)\n",
                         static_cast<int>(std::min<std::size_t>(text.size(), 24)), text.c_str(),
                         text.size() > 24 ? "…" : "", frames[shown].bytes.size());
        }
        if (talk_every > 0 && radio_sim::Clock::now() >= next_talk) {
            std::fprintf(stderr, "-> PTT: %s, 30 tramas de voz\n", callsign.c_str());
            sim.transmit(callsign, "E0001", 30);
            next_talk += std::chrono::seconds(talk_every);
        }
    }
    return 0;
}
