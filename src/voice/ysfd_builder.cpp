#include "voice/ysfd_builder.h"

#include <algorithm>
#include <cctype>

#include "coding/ysfpayload.h"
#include "common/log.h"
#include "common/text.h"
#include "net/utils_ysf.h"
#include "net/ysf_packets.h"

namespace {

constexpr unsigned FT_TERMINATOR = 7;
constexpr unsigned CS_VALUE = 2;
constexpr unsigned CM_VALUE = 1;
constexpr unsigned DT_VD_MODE2 = 2;
constexpr unsigned FI_HEADER = 0;
constexpr unsigned FI_VOICE = 1;
constexpr unsigned FI_TERMINATOR = 2;
// Lowest bit of the sequence byte: set on the last packet of an over only.
constexpr std::uint8_t END_BIT = 0x01;

constexpr YSFDBuilder::CallsignField ASTERISKS = {'*', '*', '*', '*', '*', '*', '*', '*', '*', '*'};
constexpr YSFDBuilder::CallsignField BLANKS = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

bool has_non_blank(std::string_view text) {
    return text.find_first_not_of(' ') != std::string_view::npos;
}

// The room number as the 7-bit SQ field carries it (the number modulo 128), or 0 when the room
// is not a non-empty run of decimal digits. Working modulo 128 keeps any length of digits exact.
unsigned fcs_room_sq(std::string_view room) {
    if (room.empty()) {
        return 0;
    }
    unsigned value = 0;
    for (const char c : room) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = (value * 10 + static_cast<unsigned>(c - '0')) % 128;
    }
    return value;
}

}  // namespace

YSFDBuilder::CallsignField YSFDBuilder::callsign_field(std::string_view text) {
    std::size_t n = std::min(text.size(), constants::YSF_CALLSIGN_LEN);
    // Back up over UTF-8 continuation bytes so a character is either whole or left out.
    if (n < text.size()) {
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0U) == 0x80U) {
            --n;
        }
    }
    CallsignField field = BLANKS;
    std::copy_n(text.begin(), n, field.begin());
    return field;
}

YSFDBuilder::YSFDBuilder(std::string_view gateway, std::string_view source,
                         std::string_view protocol, std::string_view room)
    : _gateway(callsign_field(gateway)), _source(callsign_field(source)), _protocol(protocol) {
    std::transform(_protocol.begin(), _protocol.end(), _protocol.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (_protocol == "FCS") {
        _sq = fcs_room_sq(room);
    } else if (_protocol == "XLX") {
        // An XLX reflector reads a plain gateway callsign only, and the DG-ID chooses its module.
        _gateway = callsign_field(ysf_packets::xlx_callsign(gateway));
        _sq = ysf_packets::xlx_module_dg_id(room).value_or(0);
    }
}

void YSFDBuilder::update_source(std::string_view callsign) {
    _source = callsign_field(callsign);
}

YSFDBuilder::Packet YSFDBuilder::start_packet(const CallsignField& first,
                                              const CallsignField& second) const {
    Packet packet{};
    std::copy(constants::YSF_MAGIC.begin(), constants::YSF_MAGIC.end(), packet.begin());
    std::copy(first.begin(), first.end(), packet.begin() + constants::YSF_CALLSIGN1_OFFSET);
    std::copy(second.begin(), second.end(), packet.begin() + constants::YSF_CALLSIGN2_OFFSET);
    std::copy(DEST_ALL.begin(), DEST_ALL.end(), packet.begin() + constants::YSF_DEST_OFFSET);
    packet[constants::YSF_SEQ_OFFSET] = static_cast<std::uint8_t>(_seq);
    std::copy(constants::YSF_SYNC.begin(), constants::YSF_SYNC.end(),
              packet.begin() + constants::YSF_FRAME_OFFSET);
    return packet;
}

void YSFDBuilder::_encode_fich(std::span<std::uint8_t> packet, unsigned fi, int fn, unsigned ft) {
    _fich.reset();
    _fich.setFI(fi);
    _fich.setCS(CS_VALUE);
    _fich.setCM(CM_VALUE);
    _fich.setBN(0);
    _fich.setBT(0);
    _fich.setFN(fn >= 0 ? static_cast<unsigned>(fn) : _fn % 7);
    _fich.setFT(ft);
    _fich.setDev(false);
    _fich.setMR(0);
    _fich.setVoIP(false);
    _fich.setDT(DT_VD_MODE2);
    _fich.setSQL(false);
    _fich.setSQ(_sq);
    _fich.encode(packet);
}

YSFDBuilder::Packet YSFDBuilder::build_header(std::string_view callsign, std::string_view serial) {
    LOG_INFO("YSFDBuilder: construyendo header con source={} serial={} ...", text::trim(callsign),
             text::trim(serial));
    _seq = 0;
    // The first voice packet after a header advances this to frame number 0.
    _fn = 6;
    // A radio that never reported a callsign: the over is the station's own, as in voice packets.
    Packet packet =
        start_packet(_gateway, has_non_blank(callsign) ? callsign_field(callsign) : _source);
    _encode_fich(packet, FI_HEADER, 0);

    const CallsignField dest = has_non_blank(serial) ? callsign_field(serial) : ASTERISKS;
    std::array<std::uint8_t, 20> csd1{};
    std::array<std::uint8_t, 20> csd2{};
    std::copy(dest.begin(), dest.end(), csd1.begin());
    std::copy(_source.begin(), _source.end(), csd1.begin() + 10);
    std::copy(_source.begin(), _source.end(), csd2.begin());
    std::copy(_source.begin(), _source.end(), csd2.begin() + 10);
    ysfpayload::writeHeader(std::span(packet).subspan(constants::YSF_FRAME_OFFSET), csd1, csd2);
    return packet;
}

YSFDBuilder::Packet YSFDBuilder::build_voice(std::span<const std::uint8_t> ambe, std::uint8_t code,
                                             std::string_view callsign, std::string_view serial) {
    _seq = (_seq + 2) % 256;
    _fn = (_fn + 1) % 7;
    Packet packet =
        start_packet(_gateway, has_non_blank(callsign) ? callsign_field(callsign) : _source);
    _encode_fich(packet, FI_VOICE, static_cast<int>(_fn));

    std::array<std::uint8_t, constants::YSF_VCH_LEN> vch{};
    vch[0] = code;
    std::copy_n(ambe.begin(), std::min(ambe.size(), constants::AMBE_FT5D_BYTES), vch.begin() + 1);
    utils_ysf::insert_ambe_into_ysfd(packet, vch);

    CallsignField dch;
    switch (_fn) {
        case 0:
            dch = serial.empty() ? ASTERISKS : callsign_field(serial);
            break;
        case 1:
            dch = _source;
            break;
        case 6:
            dch = FT70D1;
            break;
        default:
            dch = BLANKS;
            break;
    }
    ysfpayload::writeVDMmode2Data(std::span(packet).subspan(constants::YSF_FRAME_OFFSET), dch);
    return packet;
}

YSFDBuilder::Packet YSFDBuilder::build_terminator() {
    _seq = (_seq + 2) % 256;
    Packet packet = start_packet(_source, _gateway);
    // Reflectors and gateways end an over on this bit; without it they wait for their own
    // watchdog and show the over as timed out.
    packet[constants::YSF_SEQ_OFFSET] |= END_BIT;
    _encode_fich(packet, FI_TERMINATOR, 0, FT_TERMINATOR);
    return packet;
}
