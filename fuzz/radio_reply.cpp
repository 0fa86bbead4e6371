// A synchronous reply of the radio during bring-up: the frame texts cut by parse_rx and the
// identification record cut from the first V0030 text, as the identification step does.
//
// Checks: no frame text holds a byte of 0x80 or above, the texts fit in the reply, and a V0030
// text either gives a record with each field within its width or is refused with RadioError.

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/text.h"
#include "fuzz_input.h"
#include "radio/radio_serial.h"
#include "radio/radio_test_support.h"
#include "radio/utils_ft5d.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> reply(data, size);
    const auto texts = utils_ft5d::parse_rx(reply);
    std::size_t total = 0;
    for (const auto& t : texts) {
        FUZZ_CHECK(std::none_of(t.begin(), t.end(),
                                [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
        total += t.size() + 1;  // each text has its SOH
    }
    FUZZ_CHECK(total <= size);

    const auto v = std::find_if(texts.begin(), texts.end(),
                                [](const std::string& t) { return t.starts_with("V0030"); });
    if (v != texts.end()) {
        try {
            const RadioInfo info = RadioSerialTestAccess::parse_v(*v);
            FUZZ_CHECK(v->size() >= 47);
            FUZZ_CHECK(info.model.size() <= radio_frames::V_LEN_MODEL);
            FUZZ_CHECK(info.origin.size() <= radio_frames::V_LEN_ORIGIN);
            FUZZ_CHECK(info.firmware.size() <= radio_frames::V_LEN_FIRMWARE);
            FUZZ_CHECK(info.date.size() <= radio_frames::V_LEN_DATE);
            FUZZ_CHECK(info.serial.size() <= radio_frames::V_LEN_SERIAL);
        } catch (const RadioError&) {
            FUZZ_CHECK(v->size() < 47);
        }
    }

    // The text helpers the link applies to what it received.
    if (const auto bytes = text::hex_decode(fuzz::text(reply))) {
        FUZZ_CHECK(bytes->size() * 2 == size);
        FUZZ_CHECK(text::hex_encode(*bytes).size() == size);
    }
    return 0;
}
