// The data channels of a received YSF frame (the 120 bytes from packet byte 35): the two callsign
// channels of a header, the VD mode 2 piece and the Data FR mode halves.
//
// Checks: short frames are refused and leave the output alone; a channel that passes its check
// writes back (with the writers) into a frame that reads to the same message; the header texts are
// set only from passing channels.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "coding/ysfpayload.h"
#include "fuzz_input.h"

namespace {

// Characters of a header text: one per message byte, each byte as the character of that code.
bool header_text_ok(const std::string& text) {
    return text.empty() || text.size() >= ysfpayload::YSF_CALLSIGN_LENGTH;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint8_t len_choice = in.byte();
    const auto rest = in.rest();
    // Mostly whole frames; sometimes a cut one, to test the length checks.
    std::size_t len = ysfpayload::YSF_FRAME_LENGTH_BYTES;
    if (len_choice >= 0xF0) {
        len = len_choice - 0xF0 + 104;  // 104..119
    }
    std::vector<std::uint8_t> frame(rest.begin(), rest.end());
    frame.resize(len, 0);
    const std::vector<std::uint8_t> original = frame;

    ysfpayload::YSFPayload reader;

    // VD mode 2.
    std::array<std::uint8_t, 10> dt;
    dt.fill(0x5C);
    const bool vd2 = reader.readDataVDModeData2(frame, dt);
    if (len < ysfpayload::VD2_MIN_FRAME_BYTES) {
        FUZZ_CHECK(!vd2);
    }
    if (!vd2) {
        for (auto b : dt) {
            FUZZ_CHECK(b == 0x5C);
        }
    } else {
        std::vector<std::uint8_t> rebuilt(ysfpayload::YSF_FRAME_LENGTH_BYTES, 0);
        FUZZ_CHECK(ysfpayload::writeVDMmode2Data(rebuilt, dt));
        std::array<std::uint8_t, 10> again{};
        ysfpayload::YSFPayload second;
        FUZZ_CHECK(second.readDataVDModeData2(rebuilt, again));
        FUZZ_CHECK(again == dt);
    }

    // Data FR mode, both channels, appended to one growing sequence.
    std::vector<std::uint8_t> fr;
    const bool fr1 = reader.readDataFRModeData1(frame, fr);
    FUZZ_CHECK(fr.size() == (fr1 ? 20u : 0u));
    const bool fr2 = reader.readDataFRModeData2(frame, fr);
    FUZZ_CHECK(fr.size() == (fr1 ? 20u : 0u) + (fr2 ? 20u : 0u));
    if (len < ysfpayload::FR1_MIN_FRAME_BYTES) {
        FUZZ_CHECK(!fr1);
    }
    if (len < ysfpayload::FR2_MIN_FRAME_BYTES) {
        FUZZ_CHECK(!fr2);
    }
    if (fr1 && fr2) {
        std::vector<std::uint8_t> rebuilt(ysfpayload::YSF_FRAME_LENGTH_BYTES, 0);
        FUZZ_CHECK(ysfpayload::writeHeader(rebuilt, std::span(fr).first(20),
                                           std::span(fr).subspan(20, 20)));
        std::vector<std::uint8_t> again;
        ysfpayload::YSFPayload second;
        FUZZ_CHECK(second.readDataFRModeData1(rebuilt, again));
        FUZZ_CHECK(second.readDataFRModeData2(rebuilt, again));
        FUZZ_CHECK(again == fr);
    }

    // Header: the texts come only from channels that pass.
    const bool header = reader.processheaderdata(frame);
    if (len < ysfpayload::YSF_FRAME_LENGTH_BYTES) {
        FUZZ_CHECK(!header);
    } else {
        FUZZ_CHECK(header == fr1);
        FUZZ_CHECK(reader.dest().empty() == !fr1);
        FUZZ_CHECK(reader.uplink().empty() == !fr2);
    }
    FUZZ_CHECK(header_text_ok(reader.dest()) && header_text_ok(reader.source()));
    FUZZ_CHECK(header_text_ok(reader.downlink()) && header_text_ok(reader.uplink()));

    // The readers never write into the frame.
    FUZZ_CHECK(frame == original);
    return 0;
}
