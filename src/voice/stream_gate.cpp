/*
 * Classifies each received packet first by its FICH and end mark, then against two kinds of state:
 * `_current`, the stream holding the radio, and `_dropped`, the streams refused until they end.
 * `feed` checks `_dropped` before `_current`, so a refused stream stays refused even after the
 * radio frees up. `expire` and `next_expiry` measure `SILENCE_TIMEOUT` from the same `last_seen`
 * times, so a caller can sleep until `next_expiry` and then call `expire`. `refuse` and
 * `refuse_current` move streams into `_dropped` with `cut_by_ptt` set.
 */
#include "voice/stream_gate.h"

#include <algorithm>

namespace {

constexpr unsigned FI_HEADER = 0;
constexpr unsigned FI_TERMINATOR = 2;
constexpr std::size_t SEQUENCE_OFFSET = 34;

}  // namespace

StreamGate::StreamId StreamGate::StreamId::of(std::span<const std::uint8_t> packet) {
    CallsignField first{};
    CallsignField second{};
    std::copy_n(packet.begin() + constants::YSF_CALLSIGN1_OFFSET, first.size(), first.begin());
    std::copy_n(packet.begin() + constants::YSF_CALLSIGN2_OFFSET, second.size(), second.begin());
    // Lexicographic array comparison, so fields A,B and B,A give the same id and a terminator with
    // swapped fields matches its stream.
    if (second < first)
        std::swap(first, second);
    return StreamId{first, second};
}

bool StreamGate::end_bit(std::span<const std::uint8_t> packet) {
    // The size check keeps this public helper from reading past a short packet; `feed` already
    // rejects anything shorter than a full packet.
    return packet.size() > SEQUENCE_OFFSET && (packet[SEQUENCE_OFFSET] & 0x01) != 0;
}

StreamGate::Result StreamGate::feed(std::span<const std::uint8_t> packet, Clock::time_point now) {
    Result result;
    if (packet.size() < constants::YSF_PKT_LEN)
        return result;
    result.fich_ok = _fich.decode(packet.subspan(constants::YSF_FICH_OFFSET)).has_value();
    if (result.fich_ok) {
        result.fi = _fich.getFI();
        result.dt = _fich.getDT();
    }
    // When the FICH fails, `fi` and `dt` stay 0, but an end bit still takes the end path below
    // before `fi` is looked at.
    result.end_mark = end_bit(packet) || (result.fich_ok && result.fi == FI_TERMINATOR);
    if (!result.fich_ok && !result.end_mark)
        return result;  // nothing to go by

    const StreamId id = StreamId::of(packet);
    const auto dropped = std::find_if(_dropped.begin(), _dropped.end(),
                                      [&](const Tracked& t) { return t.id == id; });
    if (dropped != _dropped.end()) {
        result.verdict = dropped->cut_by_ptt ? Verdict::refused : Verdict::other;
        // Erasing on the end mark means a later packet with the same id counts as a new stream.
        if (result.end_mark) {
            _dropped.erase(dropped);
        } else {
            dropped->last_seen = now;
            // Packets of a PTT-cut stream are not added to the `other_dropped()` count.
            if (!dropped->cut_by_ptt)
                ++_other_dropped;
        }
        return result;
    }
    if (_current && _current->id != id) {
        if (result.end_mark)
            return result;  // the end of a stream that never had the radio
        // Example: the current stream was last seen at t. A new stream at t+150 ms is dropped; at
        // t+250 ms it takes over.
        if (now - _current->last_seen < QUIET_GAP) {
            _drop(Tracked{id, now});
            ++_other_dropped;
            result.verdict = Verdict::other;
            result.first_drop = true;
            return result;
        }
        // The stream on the radio went quiet and lost its end: the new one takes over.
        _current.reset();
        result.took_over = true;
    }
    if (!_current) {
        if (result.end_mark)
            return result;  // the end of a stream that never had the radio
        _current = Tracked{id, now};
        result.started = true;
    }
    _current->last_seen = now;
    if (result.end_mark) {
        _current.reset();
        result.verdict = Verdict::end;
    } else if (result.fi == FI_HEADER) {
        // A repeated header of the stream already on the radio has `started` false, so it is
        // ignored.
        result.verdict = result.started ? Verdict::header : Verdict::ignored;
    } else {
        result.verdict = result.dt == DT_VD_MODE2 ? Verdict::voice : Verdict::other_mode;
    }
    return result;
}

void StreamGate::_drop(const Tracked& stream) {
    // With 16 streams remembered, a 17th evicts the one whose `last_seen` is oldest.
    if (_dropped.size() >= MAX_DROPPED_STREAMS) {
        _dropped.erase(std::min_element(
            _dropped.begin(), _dropped.end(),
            [](const Tracked& a, const Tracked& b) { return a.last_seen < b.last_seen; }));
    }
    _dropped.push_back(stream);
}

bool StreamGate::expire(Clock::time_point now) {
    const auto silent = [now](const Tracked& t) { return now - t.last_seen >= SILENCE_TIMEOUT; };
    std::erase_if(_dropped, silent);
    // Dropped streams are forgotten without being reported; only the loss of the current stream is
    // returned.
    if (_current && silent(*_current)) {
        _current.reset();
        return true;
    }
    return false;
}

std::optional<StreamGate::Clock::time_point> StreamGate::next_expiry() const {
    std::optional<Clock::time_point> next;
    const auto consider = [&next](const Tracked& t) {
        const auto at = t.last_seen + SILENCE_TIMEOUT;
        if (!next || at < *next) {
            next = at;
        }
    };
    if (_current) {
        consider(*_current);
    }
    for (const Tracked& t : _dropped) {
        consider(t);
    }
    return next;
}

void StreamGate::refuse_current(Clock::time_point now) {
    if (_current) {
        Tracked cut = *_current;
        cut.cut_by_ptt = true;
        // `max` keeps the silence count starting no earlier than the key-up.
        cut.last_seen = std::max(cut.last_seen, now);
        _current.reset();
        _drop(cut);
    }
}

void StreamGate::refuse(const StreamId& id, Clock::time_point now) {
    if (_current && _current->id == id) {
        refuse_current(now);
        return;
    }
    const auto found = std::find_if(_dropped.begin(), _dropped.end(),
                                    [&](const Tracked& t) { return t.id == id; });
    if (found != _dropped.end()) {
        found->cut_by_ptt = true;
        found->last_seen = std::max(found->last_seen, now);
        return;
    }
    // An id the gate no longer tracks is still remembered, so the rest of that over stays refused.
    _drop(Tracked{id, now, true});
}
