#pragma once

// Builds the outgoing YSFD packets of one transmission: a header when the radio keys up, one voice
// packet per radio voice frame, a terminator when it unkeys.
//
// The builder owns its FICH record; a receiver decoding packets on another thread uses its own, so
// the two never share working state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "coding/ysffich.h"
#include "common/constants.h"

class YSFDBuilder {
public:
    using Packet = std::array<std::uint8_t, constants::YSF_PKT_LEN>;
    using CallsignField = std::array<std::uint8_t, constants::YSF_CALLSIGN_LEN>;

    static constexpr CallsignField DEST_ALL = {'A', 'L', 'L', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    // Radio-type block sent in the data channel of frame 6.
    static constexpr std::array<std::uint8_t, 10> FT70D1 = {0x01, 0x22, 0x61, 0x5F, 0x2B,
                                                            0x03, 0x11, 0x00, 0x00, 0x00};

    // The protocol word is taken upper-cased. With protocol "FCS" and a room of decimal digits
    // only, the room number goes into the FICH's SQ field of every packet. With protocol "XLX",
    // a module letter A to J as the room goes there as DG-ID 10 to 19 (a room that is no module
    // letter throws std::invalid_argument), and the gateway field carries the plain callsign.
    // Otherwise SQ is 0.
    YSFDBuilder(std::string_view gateway, std::string_view source,
                std::string_view protocol = "YSF", std::string_view room = "");

    // Opens a transmission: sequence 0, and the next voice packet carries frame number 0. A blank
    // talker callsign is replaced by the source callsign. The data
    // channel holds the serial (or ten asterisks when it is blank) with the source callsign, and
    // the source callsign twice.
    Packet build_header(std::string_view callsign, std::string_view serial);

    // The voice channel is the code byte followed by the first 64 AMBE bytes (zeros where the AMBE
    // runs short). A blank talker callsign is replaced by the source callsign.
    Packet build_voice(std::span<const std::uint8_t> ambe, std::uint8_t code = 0,
                       std::string_view callsign = "", std::string_view serial = "");

    // The two callsign fields are swapped (source first, then gateway), the end bit (bit 0 of the
    // sequence byte) is set, and the payload is zero.
    Packet build_terminator();

    void update_source(std::string_view callsign);

    // Sets the FICH fields (FN: the override when it is 0 or more, else the frame-number state
    // modulo 7) and writes the coded FICH into bytes 40-64 of the packet.
    void _encode_fich(std::span<std::uint8_t> packet, unsigned fi, int fn = -1, unsigned ft = 6);

    unsigned seq() const { return _seq; }
    unsigned fn() const { return _fn; }
    unsigned sq() const { return _sq; }
    const std::string& protocol() const { return _protocol; }

    // Blank-padded and cut to 10 bytes; a cut never splits a UTF-8 character.
    static CallsignField callsign_field(std::string_view text);

private:
    // Zeroed packet with magic, the two callsign fields, the destination, sequence byte and sync.
    Packet start_packet(const CallsignField& first, const CallsignField& second) const;

    CallsignField _gateway;
    CallsignField _source;
    unsigned _seq = 0;
    unsigned _fn = 0;
    std::string _protocol;
    unsigned _sq = 0;
    ysffich::YSFFICH _fich;
};
