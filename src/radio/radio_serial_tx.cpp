// The link's transmit path: the queue toward the radio and the paced transmit thread.

#include <algorithm>
#include <array>
#include <utility>

#include "common/config.h"
#include "common/log.h"
#include "common/text.h"
#include "radio/radio_serial.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Empty slots inside a transmission filled with silence before it is closed (500 ms).
constexpr int SILENCE_LIMIT = 5;
// An idle transmit loop turns this often, only to show its heartbeat; new voice and a stop end
// the wait at once.
constexpr Seconds IDLE_TURN{10.0};

}  // namespace

std::size_t RadioSerial::queue_ambe(std::span<const std::uint8_t> vch) {
    return _tx_queue.push_voice(vch, _current_callsign());
}

void RadioSerial::queue_end_tx() {
    _tx_queue.push_end();
}

std::size_t RadioSerial::discard_tx() {
    const std::size_t dropped = _tx_queue.discard();
    _tx_queue.wake();
    LOG_DEBUG("RADIO TX descartada por PTT local — {} frames descartados", dropped);
    return dropped;
}

radio_tx::Callsign RadioSerial::_current_callsign() const {
    radio_tx::Callsign cs;
    const std::string text = rx_callsign.load();
    if (!text.empty()) {
        cs.set = true;
        cs.text.fill(' ');
        std::copy_n(text.begin(), std::min(text.size(), cs.text.size()), cs.text.begin());
    }
    return cs;
}

void RadioSerial::set_rx_callsign(std::string_view callsign) {
    const std::string_view base = text::trim(callsign.substr(0, callsign.find('-')));
    // Ten characters, not bytes: a character outside printable ASCII (one UTF-8 sequence, or one
    // byte that is not part of one) becomes one blank, so the field keeps its 10 bytes.
    std::string cs;
    std::size_t i = 0;
    while (i < base.size() && cs.size() < 10) {
        const auto u = static_cast<unsigned char>(base[i]);
        if (u >= 0x20 && u <= 0x7E) {
            cs.push_back(base[i]);
            ++i;
            continue;
        }
        cs.push_back(' ');
        i += std::max<std::size_t>(1, text::utf8_length_at(base, i));
    }
    cs.resize(10, ' ');
    rx_callsign.store(cs);
    const auto end = cs.find_last_not_of(' ');
    LOG_DEBUG("RADIO rx_callsign actualizado → '{}'",
              end == std::string::npos ? std::string() : cs.substr(0, end + 1));
}

radio_frames::EFrame RadioSerial::_build_e_frame(std::span<const std::uint8_t> vch) {
    const auto frame = radio_frames::build_e_frame(_seq, vch);
    _seq = radio_frames::next_seq(_seq);
    return frame;
}

std::vector<std::uint8_t> RadioSerial::_build_f0052(const radio_tx::Callsign& callsign) const {
    return radio_frames::build_f0052(callsign, sysop, room_id);
}

void RadioSerial::_close_tx(bool timed_out) {
    static const auto s00010 = utils_ft5d::build_frame('S', "00010");
    _tx(s00010, "S00010");
    on_tx_closed(timed_out);
}

void RadioSerial::_tx_loop(std::uint64_t generation) {
    const auto slot = std::chrono::duration_cast<Clock::duration>(Seconds(AMBE_INTERVAL));
    const auto s00011 = utils_ft5d::build_frame('S', "00011");
    bool in_tx = false;
    int silence = 0;
    Clock::time_point next{};
    radio_tx::Callsign shown;                 // the remote callsign of the transmission in progress
    std::uint64_t discards = 0;               // the queue's discard count when it opened
    std::optional<radio_tx::TxItem> opening;  // the first frame of the next transmission
    const auto stopping = [this, generation] { return _stopping(generation); };
    while (!stopping()) {
        tx_heartbeat.beat();
        try {
            if (!in_tx) {
                auto item = opening ? std::exchange(opening, std::nullopt)
                                    : _tx_queue.pop_wait(IDLE_TURN, stopping);
                // A frame taken off the queue before a discard goes with the others.
                if (!item || item->end_mark || item->discards != _tx_queue.discards()) {
                    continue;
                }
                _seq = 5;
                shown = item->callsign;
                discards = item->discards;
                _tx(_build_f0052(shown), "F0052");
                // The radio only takes the display frame ahead of the first voice frame.
                if (_stop_evt.wait_for(slot) || stopping()) {
                    break;
                }
                if (_tx_queue.discards() != discards) {
                    _close_tx(false);
                    LOG_DEBUG("RADIO TX cerrada por PTT local");
                    continue;
                }
                // The first voice frame and S00011 go out in one write.
                std::array<std::uint8_t, radio_frames::E_FRAME_LEN + 16> first{};
                const auto e = _build_e_frame(item->vch);
                std::copy(e.begin(), e.end(), first.begin());
                std::copy(s00011.begin(), s00011.end(), first.begin() + e.size());
                _tx(std::span(first).first(e.size() + s00011.size()), "E[0]+S00011");
                in_tx = true;
                silence = 0;
                next = Clock::now() + slot;
                continue;
            }
            // Absolute grid: a late slot is followed at once by the next, never drifted.
            if (next > Clock::now() && (_stop_evt.wait_until(next) || stopping())) {
                break;
            }
            next += slot;
            // The transmission is left only once S00010 is written: a failed write stays in it,
            // so the close is tried again in the next slot or after the silence limit.
            if (_tx_queue.discards() != discards) {
                _close_tx(false);
                in_tx = false;
                silence = 0;
                LOG_DEBUG("RADIO TX cerrada por PTT local");
                continue;
            }
            auto item = _tx_queue.try_pop();
            if (item && item->end_mark) {
                _close_tx(false);
                in_tx = false;
                silence = 0;
                LOG_DEBUG("RADIO fin de TX por FI=2 YSF");
            } else if (item && item->callsign != shown) {
                // Another talker never shows inside this transmission: close it, and the frame
                // opens its own.
                _close_tx(false);
                opening = std::move(item);
                in_tx = false;
                silence = 0;
                LOG_DEBUG("RADIO fin de TX por cambio de indicativo remoto");
            } else if (!item) {
                ++silence;
                if (silence > SILENCE_LIMIT) {
                    LOG_WARNING("RADIO timeout 500ms sin datos YSF → cerrando TX");
                    _close_tx(true);
                    in_tx = false;
                    silence = 0;
                } else {
                    LOG_DEBUG("RADIO silencio #{}", silence);
                    _tx(_build_e_frame(radio_frames::SILENCE), "E-silence");
                }
            } else {
                silence = 0;
                _tx(_build_e_frame(item->vch), "E");
            }
        } catch (const std::exception& e) {
            LOG_ERROR("RADIO tx_loop: {}", e.what());
        }
    }
}
