// The bridge's receive side: datagrams that the client passes on as voice packets, mixed with the
// radio's PTT reports, over a radio link that is never opened and a client that never connects.
//
// Script: a sequence of steps, each a choice byte and its data: a raw packet; a packet whose
// FICH is coded from four fuzzed record bytes (so every frame kind is reached); a PTT report; a
// radio voice frame. Checks, against a small model of the direction rule: the number of items
// queued to the radio (voice frames and end marks), and the remote callsign shown by the radio
// (ten printable characters).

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
    bool network_over = false;
    std::size_t queued = 0;
};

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
    ysffich::YSFFICH reference;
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
                continue;
            }
            case 3: {
                const auto vch = in.piece();
                // The client is not linked: the frame is dropped whatever it holds.
                bridge->_on_radio_frame(vch);
                FUZZ_CHECK(RadioSerialTestAccess::queued(radio) == model.queued);
                continue;
            }
        }

        bridge->_on_ysfd_frame(packet);

        if (!model.radio_transmitting && packet.size() >= 155) {
            if (reference.decode(std::span(packet).subspan(40))) {
                const unsigned fi = reference.getFI();
                if (fi == 2) {
                    if (model.network_over) {
                        ++model.queued;
                        model.network_over = false;
                    }
                } else if (fi == 0) {
                    model.network_over = true;
                } else {
                    ++model.queued;
                }
            }
        }
        FUZZ_CHECK(RadioSerialTestAccess::queued(radio) == model.queued);
        check_rx_callsign(radio);
    }
    bridge.reset();
    return 0;
}
