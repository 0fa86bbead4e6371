// The bridge's receive side: datagrams that the client passes on as voice packets, mixed with the
// radio's PTT reports, over a radio link that is never opened and a client that never connects.
//
// Script: a sequence of steps, each a choice byte and its data: a raw packet; a packet whose
// FICH is coded from four fuzzed record bytes (so every frame kind is reached); a PTT report; a
// radio voice frame. Checks the rules that hold whatever the streams are: while the radio
// transmits, nothing from the network reaches its queue and the radio's PTT leaves it empty; a
// radio frame never reaches the radio's queue (the client is not linked); one packet adds at most
// two items (an end mark for the stream before, then its own frame); the queue stays bounded; the
// remote callsign shown by the radio is ten printable characters.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "coding/ysffich.h"
#include "common/log.h"
#include "fuzz_input.h"
#include "net/ysf_client.h"
#include "radio/radio_serial.h"
#include "radio/radio_test_support.h"
#include "voice/bridge.h"

namespace {

struct Model {
    bool radio_transmitting = false;
};

// Voice frames are bounded by the backlog; end marks by the packets that could each close one.
constexpr std::size_t QUEUE_BOUND = RadioSerial::MAX_TX_BACKLOG + 2 * 64;

void check_rx_callsign(const RadioSerial& radio) {
    const std::string cs = radio.rx_callsign.load();
    FUZZ_CHECK(cs.empty() || cs.size() == 10);
    for (const char c : cs) {
        FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Debug records are formatted (the first frames of an over are dumped) but written nowhere.
    logging::bridge_logger()->set_level(spdlog::level::debug);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    RadioSerial radio(RadioSettings{.port = "/nonexistent/tty", .sysop = "N0CALL"});
    YSFClient client({.host = "127.0.0.1", .port = 42000, .callsign = "N0CALL"});
    auto bridge = std::make_unique<Bridge>(radio, client, "N0CALL", "N0CALL");
    bridge->set_on_callsign_update([](const std::string& callsign, const std::string& serial) {
        FUZZ_CHECK(serial.empty());
        FUZZ_CHECK(callsign.size() <= 30);  // ten characters, each at most three UTF-8 bytes
    });

    Model model;
    int steps = 0;
    while (!in.empty() && ++steps <= 64) {
        const std::uint8_t choice = in.byte();
        std::vector<std::uint8_t> packet;
        switch (choice % 4) {
            case 0:
                packet = in.piece(true);
                break;
            case 1: {
                ysffich::Record record{};
                for (std::size_t i = 0; i < 4; ++i) {
                    record[i] = in.byte();
                }
                packet = in.piece();
                packet.resize(155 + (choice >> 5), 0);
                ysffich::YSFFICH coder;
                coder.set_record(record);
                coder.encode(packet);
                break;
            }
            case 2: {
                const bool active = (choice & 0x04) != 0;
                bridge->_on_ptt_change(active);
                model.radio_transmitting = active;
                FUZZ_CHECK(bridge->ft5d_transmitting() == active);
                if (active) {
                    FUZZ_CHECK(RadioSerialTestAccess::queued_frames(radio) == 0);
                }
                continue;
            }
            case 3: {
                const auto vch = in.piece();
                const std::size_t before = RadioSerialTestAccess::queued(radio);
                // The client is not linked: the frame is dropped whatever it holds.
                bridge->_on_radio_frame(vch);
                FUZZ_CHECK(RadioSerialTestAccess::queued(radio) == before);
                continue;
            }
        }

        const std::size_t before = RadioSerialTestAccess::queued(radio);
        bridge->_on_ysfd_frame(packet);
        const std::size_t after = RadioSerialTestAccess::queued(radio);
        if (model.radio_transmitting) {
            FUZZ_CHECK(after == before);
        }
        FUZZ_CHECK(after <= before + 2);
        FUZZ_CHECK(after <= QUEUE_BOUND);
        check_rx_callsign(radio);
    }
    bridge.reset();
    return 0;
}
