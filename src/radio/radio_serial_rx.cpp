// The link's receive path: the receive thread, the cutting of the byte stream into frames, and
// what each frame from the radio means (voice, the talker's callsign, PTT).

#include <unistd.h>

#include <algorithm>
#include <array>

#include "common/log.h"
#include "common/text.h"
#include "radio/radio_serial.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view H_CALLSIGN_MARKER = "001E2100200010";
// Bytes kept while no frame can be cut from them; past the limit only the newest are kept.
constexpr std::size_t PARTIAL_LIMIT = 2048;
constexpr std::size_t PARTIAL_KEEP = 512;
constexpr auto RX_PERIOD = std::chrono::milliseconds(5);
// Bytes taken from the port at a time (several voice frames); more waiting are read next pass.
constexpr std::size_t RX_CHUNK = 1024;
// The receive loop waits for bytes (or a wake) this long at most; bytes and stops end the wait
// at once, so a quiet link costs almost nothing.
constexpr auto RX_WAIT = std::chrono::milliseconds(1000);
constexpr auto RX_IDLE = std::chrono::milliseconds(20);

// `text` from `pos`, at most `len` characters; empty past the end.
std::string_view slice(std::string_view text, std::size_t pos, std::size_t len) {
    return pos >= text.size() ? std::string_view{} : text.substr(pos, len);
}

}  // namespace

void RadioSerial::_rx_loop(std::uint64_t generation) {
    std::array<std::uint8_t, RX_CHUNK> chunk{};
    while (!_stopping(generation)) {
        rx_heartbeat.beat();
        auto pass_start = Clock::now();
        try {
            std::shared_ptr<SerialPort> p;
            if (!_reconnecting.load()) {
                p = _port();
            }
            if (!p) {
                _stop_evt.wait_for(RX_IDLE);
                continue;
            }
            const bool readable = p->wait_readable(RX_WAIT, _rx_wake.get());
            std::uint64_t wakes = 0;
            if (::read(_rx_wake.get(), &wakes, sizeof wakes) == sizeof wakes) {
                continue;  // stop, or a new port: look again
            }
            if (readable) {
                if (const std::size_t waiting = p->in_waiting(); waiting > 0) {
                    const auto got =
                        p->read_into(std::span(chunk).first(std::min(waiting, chunk.size())));
                    p.reset();
                    _feed_rx(std::span(chunk).first(got));
                    continue;
                }
            }
            if (Clock::now() >= pass_start + RX_WAIT) {
                continue;  // a quiet second
            }
        } catch (const std::exception& e) {
            LOG_DEBUG("RADIO rx_loop error: {}", e.what());
        }
        // Only a wait cut short (a hung-up device) leaves time to sleep off.
        if (Clock::now() < pass_start + RX_PERIOD) {
            _stop_evt.wait_until(pass_start + RX_PERIOD);
        }
    }
}

void RadioSerial::_feed_rx(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(_partial_lock);
    _partial_buf.insert(_partial_buf.end(), bytes.begin(), bytes.end());
    _partial_buf = _parse_incoming(std::move(_partial_buf));
    if (_partial_buf.size() > PARTIAL_LIMIT) {
        _partial_buf.erase(_partial_buf.begin(),
                           _partial_buf.end() - static_cast<std::ptrdiff_t>(PARTIAL_KEEP));
    }
}

std::vector<std::uint8_t> RadioSerial::_parse_incoming(std::vector<std::uint8_t> buffer) {
    const std::size_t consumed =
        utils_ft5d::parse_stream(buffer, [this](const utils_ft5d::StreamFrame& frame) {
            // A failing handler costs only its own frame: the frame still counts as consumed.
            try {
                _handle_frame(frame);
            } catch (const std::exception& e) {
                LOG_DEBUG("RADIO rx_loop error: {}", e.what());
            }
        });
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(consumed));
    return buffer;
}

void RadioSerial::_handle_frame(const utils_ft5d::StreamFrame& frame) {
    switch (frame.letter) {
        case 'R':
            if (frame.voice.size() == 128 && frame.code.size() == 4) {
                const auto vch = radio_frames::voice_channel(frame.code, frame.voice);
                on_radio_frame(std::span<const std::uint8_t>(vch));
            }
            break;
        case 'H':
            _mark_radio_ack();
            if (frame.payload.starts_with(H_CALLSIGN_MARKER)) {
                std::string serial(text::trim(slice(frame.payload, 14, 10)));
                std::string callsign(text::trim(slice(frame.payload, 24, 10)));
                ysf_serial.store(serial);
                ysf_callsign.store(callsign);
                on_radio_callsign_update(callsign, serial);
            }
            break;
        case 'C':
            _mark_radio_ack();
            _apply_ptt(slice(frame.payload, 0, 9));
            break;
        default:
            break;
    }
}

void RadioSerial::_apply_ptt(std::string_view status_code) {
    const bool ftm = model != "FT5D";
    const auto code = radio_frames::ptt_code(model, status_code);
    if (code == radio_frames::PttCode::on && !_radio_tx.load()) {
        _radio_tx.store(true);
        if (ftm) {
            LOG_INFO("FTM-100D: PTT ON (radio transmitiendo)");
        } else {
            LOG_INFO("RADIO PTT ON (radio transmitiendo)");
        }
        on_ptt_change(true);
    }
    if (code == radio_frames::PttCode::off && _radio_tx.load()) {
        _radio_tx.store(false);
        ysf_callsign.store({});
        ysf_serial.store({});
        on_radio_callsign_update(std::string(), std::string());
        if (ftm) {
            LOG_INFO("FTM-100D: PTT OFF");
        } else {
            LOG_INFO("RADIO PTT OFF");
        }
        on_ptt_change(false);
    }
}
