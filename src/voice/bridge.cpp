#include "voice/bridge.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include <pthread.h>

#include "common/log.h"
#include "common/constants.h"
#include "common/text.h"
#include "net/utils_ysf.h"
#include "net/ysf_client.h"
#include "radio/radio_serial.h"

namespace {

// A callsign field of a packet: ASCII, any other byte shown as U+FFFD, surrounding blanks removed.
std::string field_text(std::span<const std::uint8_t> packet, std::size_t offset) {
    std::string out;
    for (std::size_t i = 0; i < constants::YSF_CALLSIGN_LEN; ++i) {
        const std::uint8_t b = packet[offset + i];
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else {
            out += "\xEF\xBF\xBD";
        }
    }
    return std::string(text::trim(out));
}

std::string talker_of(std::span<const std::uint8_t> packet) {
    return field_text(packet, constants::YSF_CALLSIGN2_OFFSET);
}

// Seconds with one decimal and a decimal comma: "12,3".
std::string seconds_text(std::chrono::milliseconds duration) {
    std::string text = fmt::format("{:.1f}", static_cast<double>(duration.count()) / 1000.0);
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

}  // namespace

bool Bridge::Gate::enter() {
    std::lock_guard lock(_mtx);
    if (_closed)
        return false;
    ++_inside;
    return true;
}

void Bridge::Gate::leave() {
    std::lock_guard lock(_mtx);
    if (--_inside == 0)
        _idle.notify_all();
}

void Bridge::Gate::close() {
    std::unique_lock lock(_mtx);
    _closed = true;
    _idle.wait(lock, [this] { return _inside == 0; });
}

// One handler call through the gate.
class Bridge::Pass {
public:
    explicit Pass(const std::shared_ptr<Gate>& gate) : _gate(gate), _open(gate->enter()) {}
    ~Pass() {
        if (_open)
            _gate->leave();
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    explicit operator bool() const { return _open; }

private:
    std::shared_ptr<Gate> _gate;
    bool _open;
};

Bridge::Bridge(RadioSerial& radioserial, YSFClient& ysf, const std::string& gateway_callsign,
               const std::string& source_callsign)
    : _radioserial(radioserial),
      _ysf(ysf),
      _builder(gateway_callsign, source_callsign, ysf.protocol(), ysf.room()),
      _gateway(std::string(text::trim(gateway_callsign))),
      _source(std::string(text::trim(source_callsign))) {
    // The handlers hold the gate, not the bridge: after the bridge is gone they do nothing.
    auto gate = _gate;
    _radioserial.on_radio_frame = [this, gate](std::span<const std::uint8_t> vch) {
        if (Pass pass{gate})
            _on_radio_frame(vch);
    };
    _radioserial.on_radio_callsign_update = [this, gate](const std::string& callsign,
                                                         const std::string& serial) {
        if (Pass pass{gate})
            _on_radio_callsign_update(callsign, serial);
    };
    _radioserial.on_ptt_change = [this, gate](bool active) {
        if (Pass pass{gate})
            _on_ptt_change(active);
    };
    _ysf.on_ysfd_frame = [this, gate](std::span<const std::uint8_t> packet) {
        if (Pass pass{gate})
            _on_ysfd_frame(packet);
    };
    _radioserial.on_tx_closed = [this, gate](bool timed_out) {
        if (Pass pass{gate})
            _on_tx_closed(timed_out);
    };
    _watch_th = std::jthread([this] {
        pthread_setname_np(pthread_self(), "bridge-watch");
        _watch_loop();
    });
}

Bridge::~Bridge() {
    {
        std::lock_guard lock(_net_lock);
        _stop_watch = true;
    }
    _watch_cv.notify_all();
    if (_watch_th.joinable())
        _watch_th.join();
    _gate->close();
    // Overs still open when the reflector goes away end here, cut short.
    if (_radio_over)
        _report_end(*_radio_over, OverEnd::end_mark);
    std::lock_guard lock(_net_lock);
    if (_net_over)
        _end_net_over(OverEnd::timeout);
}

void Bridge::set_on_over_start(OverReport fn) {
    _on_over_start = std::move(fn);
}

void Bridge::set_on_over_end(OverReport fn) {
    _on_over_end = std::move(fn);
}

void Bridge::_report_end(OverRecord& over, OverEnd how) {
    over.end = std::max(over.start, std::chrono::system_clock::now());
    over.how = how;
    LOG_INFO("BRIDGE: fin de pasada de {} ({}) — {} s, {} frames, {} descartados, {}",
             text::escape(over.talker), direction_text(over.direction),
             seconds_text(over.duration()), over.frames, over.dropped, end_text(how));
    _on_over_end(over);
}

void Bridge::_close_radio_tx() {
    if (_radio_tx_open) {
        _radioserial.queue_end_tx();
        _radio_tx_open = false;
    }
}

void Bridge::_start_net_over(std::span<const std::uint8_t> packet) {
    // A new talker never plays inside the radio transmission of the one before.
    _close_radio_tx();
    const std::string talker = talker_of(packet);
    _radioserial.set_rx_callsign(talker);
    LOG_INFO("BRIDGE: YSF audio entrante → FT5D  (de {})", text::escape(talker));
    CallsignUpdate notify;
    {
        std::lock_guard lock(_callsign_update_lock);
        notify = on_callsign_update;
    }
    if (notify)
        notify(talker, "");

    _backlog_warned = false;
    _net_stream = StreamGate::StreamId::of(packet);
    OverRecord over;
    over.start = std::chrono::system_clock::now();
    over.end = over.start;
    over.direction = OverDirection::net_to_radio;
    over.talker = talker;
    over.gateway = field_text(packet, constants::YSF_CALLSIGN1_OFFSET);
    _net_over = over;
    _on_over_start(over);
}

void Bridge::_end_net_over(OverEnd how) {
    _report_end(*_net_over, how);
    _net_over.reset();
}

void Bridge::_expire(std::chrono::steady_clock::time_point now) {
    // A silent stream whose voice the radio still plays ends with the radio's own close.
    if (_streams.expire(now) && _net_over && !_radio_tx_open)
        _end_net_over(OverEnd::timeout);
}

void Bridge::_watch_loop() {
    // Sleeps until the next stream falls silent, and for good while none is followed, so a quiet
    // link costs nothing here.
    std::unique_lock lock(_net_lock);
    while (!_stop_watch) {
        if (const auto due = _streams.next_expiry()) {
            _watch_cv.wait_until(lock, *due);
        } else {
            _watch_cv.wait(lock);
        }
        if (!_stop_watch) {
            _expire(std::chrono::steady_clock::now());
        }
    }
}

void Bridge::_on_tx_closed(bool timed_out) {
    std::lock_guard lock(_net_lock);
    _radio_tx_open = false;
    // The radio closed by its silence limit: the over whose voice it played is over.
    if (timed_out && _net_over)
        _end_net_over(OverEnd::timeout);
}

void Bridge::set_on_callsign_update(CallsignUpdate fn) {
    std::lock_guard lock(_callsign_update_lock);
    on_callsign_update = std::move(fn);
}

void Bridge::_on_ptt_change(bool active) {
    _ft5d_transmitting.store(active);
    if (active) {
        {
            // The radio wins: network voice waiting for it is dropped, and the over being
            // played ends here; nothing more of its stream is played.
            std::lock_guard lock(_net_lock);
            const auto now = std::chrono::steady_clock::now();
            _streams.refuse_current(now);
            const auto discarded = static_cast<unsigned>(_radioserial.discard_tx());
            _radio_tx_open = false;
            if (_net_over) {
                _streams.refuse(_net_stream, now);
                _net_over->dropped += discarded;
                _net_over->frames -= std::min(_net_over->frames, discarded);
                _end_net_over(OverEnd::local_ptt);
            }
        }
        LOG_INFO(" PTT ON → iniciando transmisión hacia YSF");
        _ft5d_tx_frames = 0;
        _ft5d_dropped = 0;
        OverRecord over;
        over.start = std::chrono::system_clock::now();
        over.end = over.start;
        over.direction = OverDirection::radio_to_net;
        over.talker = ysf_callsign.empty() ? _source : std::string(text::trim(ysf_callsign));
        over.gateway = _gateway;
        over.sent = _ysf.is_connected();
        _radio_over = over;
        _on_over_start(over);
        if (over.sent) {
            const auto packet = _builder.build_header(ysf_callsign, ysf_serial);
            _ysf.send_ysfd(packet);
        }
    } else {
        LOG_INFO(" PTT OFF — {} frames enviados a YSF", _ft5d_tx_frames);
        if (_ysf.is_connected()) {
            const auto packet = _builder.build_terminator();
            _ysf.send_ysfd(packet);
        }
        if (_radio_over) {
            _radio_over->frames = _ft5d_tx_frames;
            _radio_over->dropped = _ft5d_dropped;
            _radio_over->sent = _radio_over->sent || _ft5d_tx_frames > 0;
            _report_end(*_radio_over, OverEnd::end_mark);
            _radio_over.reset();
        }
    }
}

void Bridge::_on_radio_callsign_update(const std::string& callsign, const std::string& serial) {
    ysf_callsign = callsign;
    ysf_serial = serial;
    // A callsign reported after the key-up names the talker of the over in progress.
    if (_radio_over && !text::trim(callsign).empty())
        _radio_over->talker = std::string(text::trim(callsign));
}

void Bridge::_on_radio_frame(std::span<const std::uint8_t> vch) {
    if (!_ft5d_transmitting.load() || vch.empty())
        return;
    if (!_ysf.is_connected()) {
        ++_ft5d_dropped;
        return;
    }
    const auto packet = _builder.build_voice(vch.subspan(1), vch[0], ysf_callsign, ysf_serial);
    _ysf.send_ysfd(packet);
    ++_ft5d_tx_frames;
    LOG_DEBUG("BRIDGE RADIO->YSF frame #{}", _ft5d_tx_frames);
}

void Bridge::_on_ysfd_frame(std::span<const std::uint8_t> packet) {
    if (packet.size() < constants::YSF_PKT_LEN)
        return;
    std::lock_guard lock(_net_lock);
    const auto now = std::chrono::steady_clock::now();
    _expire(now);
    // While the radio transmits, the gate still follows the streams (one cut by the radio's PTT
    // stays cut), but nothing is played.
    const bool watched = _streams.next_expiry().has_value();
    const StreamGate::Result r = _streams.feed(packet, now);
    if (!watched)
        _watch_cv.notify_one();  // the watch thread sleeps for good while no stream is followed
    if (_ft5d_transmitting.load())
        return;
    // A new stream on the radio while the over before is still open: that one lost its end
    // (quiet while the new one started, or silent while the radio still played it).
    if (r.started && _net_over)
        _end_net_over(OverEnd::stream_change);

    switch (r.verdict) {
        case StreamGate::Verdict::ignored:
        case StreamGate::Verdict::refused:
            return;
        case StreamGate::Verdict::other:
            if (r.first_drop) {
                LOG_INFO(
                    "BRIDGE: audio de {} descartado — la radio está con {}",
                    text::escape(talker_of(packet)),
                    _net_over ? text::escape(_net_over->talker) : std::string("otra estación"));
            }
            return;
        case StreamGate::Verdict::end:
            if (_net_over) {
                _close_radio_tx();
                LOG_INFO("BRIDGE: YSF PTT OFF — {} frames enviados a FT5D", _net_over->frames);
                _end_net_over(OverEnd::end_mark);
            }
            return;
        case StreamGate::Verdict::header:
        case StreamGate::Verdict::voice:
        case StreamGate::Verdict::other_mode:
            break;
    }
    if (!_net_over)
        _start_net_over(packet);
    if (r.verdict == StreamGate::Verdict::header)
        return;
    if (r.verdict == StreamGate::Verdict::other_mode) {
        ++_net_over->dropped;
        return;
    }

    const std::vector<std::uint8_t> vch = utils_ysf::extract_ambe_from_ysfd(packet);
    const std::size_t overflow = _radioserial.queue_ambe(vch);
    _radio_tx_open = true;
    const unsigned count = ++_net_over->frames;
    if (overflow > 0) {
        // The radio's backlog was full: its oldest frames made room and will not be played.
        _net_over->dropped += static_cast<unsigned>(overflow);
        _net_over->frames -= std::min(_net_over->frames, static_cast<unsigned>(overflow));
        if (!_backlog_warned) {
            _backlog_warned = true;
            LOG_WARNING(
                "BRIDGE: demasiado audio en espera hacia la radio — se descartan los "
                "frames más viejos (de {})",
                text::escape(_net_over->talker));
        }
    }

    // Hex dumps only when someone reads them.
    if (count <= 5 && logging::bridge_logger()->should_log(spdlog::level::debug)) {
        const std::string from = text::escape(talker_of(packet));
        LOG_DEBUG("[DBG YSF->RADIO] frame#{} from={} DT={}", count, from, r.dt);
        LOG_DEBUG("[DBG YSF->RADIO]   YSFD payload[65:110]={}",
                  text::hex_encode(packet.subspan(constants::YSF_PAYLOAD_OFFSET, 45)));
        LOG_DEBUG("[DBG YSF->RADIO]   ambe extraido 65B={}", text::hex_encode(vch));
        LOG_DEBUG("[DBG YSF->RADIO]   -> RADIO 64B={}",
                  text::hex_encode(std::span(vch).subspan(1)));
    }
    LOG_DEBUG("BRIDGE YSF->RADIO frame #{}", count);
}
