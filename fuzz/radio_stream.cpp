// The radio's byte stream as the receive loop hands it to the link: arbitrary bytes, cut into
// arbitrary reads, through the same feed (`_feed_rx`: append, parse, trim) and frame handling.
//
// Script: model choice, read-size seed, then the stream. Checks: voice events carry the 65 bytes
// of the voice channel, PTT events alternate and each PTT off follows the callsign clearing,
// unconsumed bytes never pass the 2048-byte limit, and a stream read in pieces raises the same
// events as the same stream read at once (when no trim cut it), and a cut voice frame never holds
// back the frames behind it.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"
#include "fuzz_input.h"
#include "radio/radio_serial.h"
#include "radio/radio_test_support.h"
#include "radio/utils_ft5d.h"

namespace {

const char* const MODELS[] = {"FT5D", "FTM-100D", "FTM-510D", "IC-OTHER"};

struct Recorder {
    std::vector<std::string> events;
    bool ptt = false;
    bool cleared_before_off = false;

    void attach(RadioSerial& radio) {
        radio.on_radio_frame = [this](std::span<const std::uint8_t> vch) {
            FUZZ_CHECK(vch.size() == 65);
            events.push_back("R" + text::hex_encode(vch));
        };
        radio.on_ptt_change = [this](bool active) {
            FUZZ_CHECK(active != ptt);
            if (!active) {
                FUZZ_CHECK(cleared_before_off);
            }
            ptt = active;
            cleared_before_off = false;
            events.push_back(active ? "P1" : "P0");
        };
        radio.on_radio_callsign_update = [this](const std::string& callsign,
                                                const std::string& serial) {
            FUZZ_CHECK(callsign.size() <= 10);
            FUZZ_CHECK(serial.size() <= 10);
            cleared_before_off = callsign.empty() && serial.empty();
            events.push_back("H" + callsign + "|" + serial);
        };
    }
};

std::unique_ptr<RadioSerial> make_radio(const char* model) {
    // Never opened: the parser and the handlers need no port.
    return std::make_unique<RadioSerial>(
        RadioSettings{.port = "/nonexistent/tty", .sysop = "N0CALL", .model = model});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const char* model = MODELS[in.byte() % 4];
    std::uint32_t seed = in.byte();
    const auto stream = in.rest();

    auto pieces = make_radio(model);
    Recorder pieces_events;
    pieces_events.attach(*pieces);
    std::size_t pos = 0;
    bool trimmed = false;
    while (pos < stream.size()) {
        std::size_t n = stream.size() - pos;
        if (seed != 0) {
            seed = seed * 1103515245u + 12345u;
            n = std::min<std::size_t>(n, 1 + (seed >> 16) % 200);
        }
        const std::size_t before = RadioSerialTestAccess::partial_size(*pieces);
        RadioSerialTestAccess::feed(*pieces, stream.subspan(pos, n));
        const std::size_t after = RadioSerialTestAccess::partial_size(*pieces);
        FUZZ_CHECK(after <= 2048);
        if (before + n > 2048) {
            trimmed = true;  // the link may have cut the leftover to its last 512 bytes
        }
        pos += n;
    }
    FUZZ_CHECK(pieces->radio_transmitting() == pieces_events.ptt);

    // What the parser holds back is a frame still arriving. A complete frame (other than R) stays
    // unconsumed only behind a voice frame that can still be whole: one that has not all its 146
    // bytes yet and no SOH in the 143 bytes up to its EOT's place.
    {
        const std::size_t consumed = utils_ft5d::parse_stream(stream, [](const auto&) {});
        const auto left = stream.subspan(consumed);
        std::size_t q = left.size();
        for (std::size_t i = 0; i + 1 < left.size(); ++i) {
            if (left[i] == constants::SOH && left[i + 1] != 'R') {
                q = i;
                break;
            }
        }
        if (q + 2 <= left.size()) {
            const auto eot = std::find(left.begin() + static_cast<std::ptrdiff_t>(q + 2),
                                       left.end(), constants::EOT);
            if (eot != left.end() && left.end() - eot >= 3) {
                bool held_by_voice = false;
                for (std::size_t p = 0; p < q; ++p) {
                    if (left[p] == constants::SOH && left[p + 1] == 'R' && q - p >= 143 &&
                        p + utils_ft5d::R_FRAME_LEN > left.size()) {
                        held_by_voice = true;
                    }
                }
                FUZZ_CHECK(held_by_voice);
            }
        }
    }

    if (!trimmed && stream.size() <= 2048) {
        auto whole = make_radio(model);
        Recorder whole_events;
        whole_events.attach(*whole);
        RadioSerialTestAccess::feed(*whole, stream);
        FUZZ_CHECK(whole_events.events == pieces_events.events);
        FUZZ_CHECK(RadioSerialTestAccess::partial_size(*whole) ==
                   RadioSerialTestAccess::partial_size(*pieces));
    }
    return 0;
}
