// The FICH area of a received packet, decoded as the bridge does (from packet byte 40 on).
//
// Checks: a short area is refused; a decode that passes its CRC gives a record that encodes back
// into an area that decodes to the same record, and the encoder touches only packet bytes 40-64.

#include <array>
#include <cstdint>
#include <vector>

#include "coding/ysffich.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> area(data, size);
    ysffich::YSFFICH rx;
    const auto record = rx.decode(area);
    if (size < ysffich::FICH_AREA_BYTES) {
        FUZZ_CHECK(!record);
        return 0;
    }
    // The getters read whatever the decode left, passed or not.
    FUZZ_CHECK(rx.getFI() <= 3 && rx.getDT() <= 3 && rx.getFN() <= 7 && rx.getFT() <= 7);
    FUZZ_CHECK(rx.getMR() <= 3 && rx.getSQ() <= 127);
    if (!record) {
        return 0;
    }
    FUZZ_CHECK(*record == rx.record());

    std::vector<std::uint8_t> packet(155, 0xA5);
    const std::vector<std::uint8_t> before = packet;
    ysffich::YSFFICH tx;
    tx.set_record(*record);
    FUZZ_CHECK(tx.encode(packet));
    for (std::size_t i = 0; i < packet.size(); ++i) {
        if (i < 40 || i >= 65) {
            FUZZ_CHECK(packet[i] == before[i]);
        }
    }
    ysffich::YSFFICH again;
    const auto back = again.decode(std::span(packet).subspan(ysffich::FICH_PACKET_OFFSET));
    FUZZ_CHECK(back && *back == *record);
    // The decoder corrects the channel: the clean re-encoding of a passing area is the same
    // whether it came from the received bits or from the record.
    std::vector<std::uint8_t> from_rx(155, 0);
    ysffich::YSFFICH tx2;
    tx2.set_record(rx.record());
    FUZZ_CHECK(tx2.encode(from_rx));
    FUZZ_CHECK(std::equal(from_rx.begin() + 40, from_rx.begin() + 65, packet.begin() + 40));
    return 0;
}
