// The client's five threads: receive, send, keepalive, the acknowledgement clock and the loss
// check with its re-link.

#include <pthread.h>

#include "common/log.h"
#include "common/text.h"
#include "net/utils_ysf.h"
#include "net/ysf_client.h"

namespace {

double seconds(std::chrono::milliseconds duration) {
    return std::chrono::duration<double>(duration).count();
}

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

bool YSFClient::_sleep(std::chrono::milliseconds duration) {
    std::unique_lock lock(_wait_mutex);
    return _wait_cv.wait_for(lock, duration, [this] { return _stop.load(); });
}

void YSFClient::_start_threads() {
    std::lock_guard lock(_link_mutex);
    if (_closed) {
        return;
    }
    _threads_running.store(true);
    _rx_thread = std::jthread([this] { _rx_loop(); });
    _tx_thread = std::jthread([this] { _tx_loop(); });
    _ka_thread = std::jthread([this] { _ka_loop(); });
    _clock_thread = std::jthread([this] { _clock_loop(); });
    _check_thread = std::jthread([this] { _check_loop(); });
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
            _tx_cv.wait_for(lock, std::chrono::seconds(1),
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

void YSFClient::_ka_loop() {
    name_thread("ysf-ka");
    while (!_stop.load()) {
        ka_heartbeat.beat();
        if (_connected.load()) {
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
        if (_sleep(_tuning.keepalive_period)) {
            break;
        }
    }
}

void YSFClient::_clock_loop() {
    name_thread("ysf-clock");
    const double tick = seconds(_tuning.clock_tick);
    while (!_stop.load()) {
        clock_heartbeat.beat();
        {
            std::lock_guard lock(_lock_ack);
            _ack_timer += tick;
        }
        if (_sleep(_tuning.clock_tick)) {
            break;
        }
    }
}

void YSFClient::_check_loop() {
    name_thread("ysf-check");
    const double limit = seconds(_tuning.ack_timeout);
    while (!_stop.load()) {
        if (ack_timer() > limit) {
            _relink();
        }
        if (_sleep(_tuning.check_period)) {
            break;
        }
    }
}

void YSFClient::_relink() {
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
        if (!linked) {
            return;
        }
        if (!_set_link_up()) {
            return;
        }
        if (!_is_bm() && !_login_completed.load()) {
            _after_login_packets();  // the first login never got this far
        }
        _reset_ack_timer();
        LOG_INFO("YSF: reconectado");
    } catch (const Stopped&) {
        return;
    } catch (const std::exception& e) {
        if (!_stop.load()) {
            LOG_ERROR("YSF: error reconexión: {}", text::escape(e.what()));
        }
    }
}
