// The client's three threads: receive, send, and the timer that sends keepalives, detects the
// loss of the server and links again.

#include <pthread.h>

#include "common/log.h"
#include "common/text.h"
#include "net/utils_ysf.h"
#include "net/ysf_client.h"

namespace {

using Clock = std::chrono::steady_clock;

void name_thread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

}  // namespace

void YSFClient::_signal_stop() {
    std::shared_ptr<PendingResolve> resolving;
    {
        std::lock_guard lock(_wait_mutex);
        _stop.store(true);
        resolving = _pending_resolve;
    }
    _wait_cv.notify_all();
    _end_pending_resolve(resolving);
    { std::lock_guard lock(_tx_mutex); }
    _tx_cv.notify_all();
}

bool YSFClient::_sleep_until(Clock::time_point deadline) {
    std::unique_lock lock(_wait_mutex);
    return _wait_cv.wait_until(lock, deadline, [this] { return _stop.load(); });
}

void YSFClient::_start_threads() {
    std::lock_guard lock(_link_mutex);
    if (_closed) {
        return;
    }
    _threads_running.store(true);
    _reset_ack_timer();  // the silence is measured from here, after a failed login too
    _rx_thread = std::jthread([this] { _rx_loop(); });
    _tx_thread = std::jthread([this] { _tx_loop(); });
    _timer_thread = std::jthread([this] { _timer_loop(); });
}

void YSFClient::_rx_loop() {
    name_thread("ysf-rx");
    Packet data;
    UdpEndpoint from;
    while (!_stop.load()) {
        try {
            const auto status = _socket->receive(data, from, _tuning.socket_timeout, BUFFER_SIZE);
            if (status == UdpSocket::ReceiveStatus::shut_down) {
                break;
            }
            if (status == UdpSocket::ReceiveStatus::timeout || !_is_from_server(from)) {
                continue;
            }
            _handle_datagram(data);
        } catch (const std::exception& e) {
            if (_stop.load()) {
                break;
            }
            LOG_DEBUG("YSF rx_loop: {}", text::escape(e.what()));
        }
    }
}

void YSFClient::_handle_datagram(Packet& data) {
    {
        std::lock_guard lock(_wait_mutex);
        const bool wanted = (_reply_wanted == ReplyKind::ack && utils_ysf::_is_ysf_ack(data)) ||
                            (_reply_wanted == ReplyKind::login && !utils_ysf::_is_ysf_ack(data) &&
                             !utils_ysf::is_ysfd_packet(data));
        if (wanted && !_reply) {
            _reply = std::move(data);
            _wait_cv.notify_all();
            return;
        }
    }
    if (!_connected.load()) {
        return;  // while the link is down nothing reaches the voice handler or the timer
    }
    if (utils_ysf::_is_ysf_ack(data)) {
        _reset_ack_timer();
        return;
    }
    if (utils_ysf::is_ysfd_packet(data)) {
        on_ysfd_frame(std::span<const std::uint8_t>(data));
        _reset_ack_timer();
    }
}

void YSFClient::_tx_loop() {
    name_thread("ysf-tx");
    // Takes everything queued at once and hands the emptied buffers back for reuse, so that in a
    // steady over no packet costs an allocation.
    std::vector<Packet> batch;
    while (!_stop.load()) {
        tx_heartbeat.beat();
        {
            std::unique_lock lock(_tx_mutex);
            for (Packet& packet : batch) {
                if (_tx_spare.size() < TX_SPARE_BUFFERS) {
                    _tx_spare.push_back(std::move(packet));
                }
            }
            batch.clear();
            // Idle, the loop turns once per keepalive period: often enough for the heartbeat.
            _tx_cv.wait_for(lock, _tuning.keepalive_period,
                            [this] { return _stop.load() || !_tx_queue.empty(); });
            if (_stop.load()) {
                break;
            }
            batch.swap(_tx_queue);
        }
        for (const Packet& packet : batch) {
            if (_stop.load()) {
                break;
            }
            if (!_connected.load()) {
                continue;  // the link is down: the packet is dropped
            }
            try {
                _send(packet);
                LOG_DEBUG("YSF TX YSFD {}B", packet.size());
            } catch (const std::exception& e) {
                if (!_stop.load()) {
                    LOG_ERROR("YSF tx_loop: {}", text::escape(e.what()));
                }
            }
        }
    }
}

void YSFClient::_send_keepalive() {
    if (!_connected.load()) {
        return;
    }
    try {
        _send(_poll_packet);
        if (_room_options_packet) {
            _send(*_room_options_packet);
        }
    } catch (const std::exception& e) {
        if (!_stop.load()) {
            LOG_DEBUG("YSF: keepalive error: {}", text::escape(e.what()));
        }
    }
}

void YSFClient::_timer_loop() {
    name_thread("ysf-timer");
    const auto period = std::chrono::duration_cast<Clock::duration>(_tuning.keepalive_period);
    auto next_keepalive = Clock::now();  // the first one at once
    // After a failed re-link, the next one not before this.
    Clock::time_point next_relink{};
    while (!_stop.load()) {
        timer_heartbeat.beat();
        const auto now = Clock::now();
        // The server has been silent for longer than the time-out (as long is not enough).
        const auto relink_at = std::max(_loss_deadline(), next_relink);
        if (now > relink_at) {
            if (!_relink()) {
                next_relink = Clock::now() + _tuning.relink_pause;
            }
            continue;
        }
        if (now >= next_keepalive) {
            _send_keepalive();  // nothing while the link is down
            next_keepalive += period;
            if (next_keepalive <= now) {
                next_keepalive = now + period;  // a re-link held the loop: no burst of catch-up
            }
            continue;
        }
        if (_sleep_until(std::min(next_keepalive, relink_at))) {
            break;
        }
    }
}

bool YSFClient::_relink() {
    LOG_WARNING("YSF: timeout ACK — reconectando ...");
    _set_link_down();
    try {
        _resolve_server();
        bool linked = false;
        if (_is_bm()) {
            // A master that has dropped a client only takes it back through the whole login.
            linked = _bm_login() == BmOutcome::linked;
        } else {
            linked = utils_ysf::_is_ysf_ack(_exchange(_poll_packet, ReplyKind::ack));
        }
        if (!linked || !_set_link_up()) {
            return false;
        }
        if (!_is_bm() && !_login_completed.load()) {
            _after_login_packets();  // the first login never got this far
        }
        _reset_ack_timer();
        LOG_INFO("YSF: reconectado");
        return true;
    } catch (const Stopped&) {
    } catch (const std::exception& e) {
        if (!_stop.load()) {
            LOG_ERROR("YSF: error reconexión: {}", text::escape(e.what()));
        }
    }
    return false;
}
