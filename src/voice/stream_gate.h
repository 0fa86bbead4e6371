#pragma once

// Decides, packet by packet, which network stream may play to the radio: one talker at a time.
//
// Reflectors relay every linked station to every other without arbitration, so two talkers can
// reach us interleaved frame by frame. A stream is known by the two callsign fields of its
// packets (bytes 4-13 and 14-23), taken in either order, since a terminator carries them swapped.
// The first packet of a stream, header or voice, takes the radio; packets of any other stream
// are dropped while the one on the radio lasts: until its terminator (FI 2), its end bit (byte 34
// bit 0, also when the FICH cannot be decoded), or SILENCE_TIMEOUT of silence. A stream that was
// dropped stays dropped until it ends in turn, so the radio never plays the tail of an over. A
// stream quiet for QUIET_GAP while a new one starts has lost its end: the new one takes over.
//
// Pure and byte-fed: the caller passes each received packet and the time it arrived, and asks
// expire() on its own clock. Not thread-safe; the bridge holds it under its lock.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "coding/ysffich.h"
#include "common/constants.h"

class StreamGate {
public:
    using Clock = std::chrono::steady_clock;
    using CallsignField = std::array<std::uint8_t, constants::YSF_CALLSIGN_LEN>;

    // About the radio's own silence limit (six empty slots), plus the slot the radio plays
    // behind the network.
    static constexpr std::chrono::milliseconds SILENCE_TIMEOUT{700};
    // Two slots: well above the 100 ms pace with the usual network jitter, below any pause
    // between two overs.
    static constexpr std::chrono::milliseconds QUIET_GAP{200};
    // Dropped streams remembered until they end, at most; the one silent longest is forgotten.
    static constexpr std::size_t MAX_DROPPED_STREAMS = 16;
    // V/D mode 2, the only data type the radio can play.
    static constexpr unsigned DT_VD_MODE2 = 2;

    // The two callsign fields, smaller first, so that the order in the packet does not matter.
    struct StreamId {
        CallsignField low{};
        CallsignField high{};
        bool operator==(const StreamId&) const = default;
        static StreamId of(std::span<const std::uint8_t> packet);
    };

    enum class Verdict {
        ignored,     // undecodable FICH without the end bit, a stray end, a repeated header
        other,       // another stream holds (or held) the radio: dropped until it ends
        refused,     // a stream cut by the radio's own PTT: dropped until it ends
        header,      // the header of the stream on the radio
        voice,       // V/D mode 2 voice of the stream on the radio: to be played
        other_mode,  // voice of the stream on the radio in a mode the radio cannot play
        end,         // the end of the stream on the radio
    };

    struct Result {
        Verdict verdict = Verdict::ignored;
        bool started = false;     // the packet opened a new stream on the radio
        bool took_over = false;   // ... from a stream that had gone quiet without its end
        bool first_drop = false;  // the first packet dropped of another stream
        bool end_mark = false;    // FI 2 or the end bit
        bool fich_ok = false;
        unsigned fi = 0;
        unsigned dt = 0;
    };

    // The end bit: byte 34 bit 0 (the sequence counter sits in the bits above it).
    static bool end_bit(std::span<const std::uint8_t> packet);

    // Classifies one received packet (155 bytes or more) that arrived at `now`.
    Result feed(std::span<const std::uint8_t> packet, Clock::time_point now);

    // Lets go of streams that have been silent for SILENCE_TIMEOUT at `now`; returns whether the
    // stream on the radio was among them.
    bool expire(Clock::time_point now);

    // The radio keyed up at `now`: the stream on the radio loses it and is refused until it ends
    // (its end mark, or silence counted from now on).
    void refuse_current(Clock::time_point now);
    // The same for a given stream: the one whose voice the radio was still playing, even when
    // the gate had already let go of it.
    void refuse(const StreamId& id, Clock::time_point now);

    bool busy() const { return _current.has_value(); }
    // When expire() will next let go of a stream; none while no stream is followed.
    std::optional<Clock::time_point> next_expiry() const;
    // Packets dropped because another stream held the radio, in all.
    std::size_t other_dropped() const { return _other_dropped; }
    // Streams remembered as dropped until they end.
    std::size_t dropped_streams() const { return _dropped.size(); }

private:
    struct Tracked {
        StreamId id;
        Clock::time_point last_seen;
        bool cut_by_ptt = false;
    };

    void _drop(const Tracked& stream);

    ysffich::YSFFICH _fich;
    std::optional<Tracked> _current;
    std::vector<Tracked> _dropped;  // streams dropped until they end
    std::size_t _other_dropped = 0;
};
