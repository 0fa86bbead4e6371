#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/constants.h"
#include "common/handler_slot.h"
#include "common/heartbeat.h"
#include "common/settings.h"
#include "common/unique_fd.h"
#include "radio/radio_frames.h"
#include "radio/serial_port.h"
#include "radio/tx_queue.h"
#include "radio/utils_ft5d.h"

// How long the link waits at each step. The defaults are the link's working values; tests
// shorten some of them.
struct RadioSerialTiming {
    int v_handshake_retries = 10;
    double v_handshake_delay = 1.0;
    double v_response_timeout = 1.5;
    double m_response_timeout = 1.0;
    double b_response_timeout = 1.0;
    double open_settle = 0.5;              // after opening, before the input is discarded
    double reconnect_pause = 1.0;          // between closing and reopening the port
    double room_reply_timeout = 1.0;       // F00FA, S00011 and C0000 of the room link
    double room_last_reply_timeout = 0.5;  // S00010 of the room link; both unlink steps
    double close_pause = 0.2;              // after P010010
    double poll_interval = 1.0;
    double reconnect_timeout = 5.0;
    double thread_stop_wait = 2.0;
};

// What the link is made with: the port, the station, the VFO and the model, and its timing.
struct RadioSettings {
    std::string port;
    int baud = 38400;
    std::string room_id = "00000";
    std::string sysop;  // padded or cut to 10 characters
    double freq_mhz = settings::DEFAULT_FREQ_MHZ;
    double offset_mhz = settings::DEFAULT_OFFSET_MHZ;
    int power = 0;  // 0 (high) to 3; other values are clamped
    bool rts_enabled = false;
    std::string model = settings::DEFAULT_MODEL;
    RadioSerialTiming timing{};
};

// The link to the radio over its USB serial port, playing the part of a WIRES-X node: bring-up,
// room link, voice from the radio (events), voice to the radio (paced queue), keepalive poll and
// reconnection.
//
// Threads: open(), connect_room() and close() run on the owner's thread. connect_room() starts
// "ft5d-poll", "ft5d-rx" and "ft5d-tx"; close() tells them to stop without waiting for them; the
// destructor stops and joins them. The handler slots run on "ft5d-rx", on_tx_closed on
// "ft5d-tx". queue_ambe(), queue_end_tx(), set_rx_callsign() and discard_tx() may be called from
// any thread.
class RadioSerial {
public:
    enum class State { CLOSED, IDLE, CONNECTED };

    // One voice frame from the radio: the 65-byte voice channel (code byte, 64 vocoder bytes).
    using FrameHandler = void(std::span<const std::uint8_t> vch);
    using PttHandler = void(bool active);
    using CallsignHandler = void(const std::string& callsign, const std::string& serial);
    // A transmission to the radio was closed (S00010 written): by the silence time-out (true),
    // or by the end mark, a discard or a change of remote callsign (false).
    using TxClosedHandler = void(bool timed_out);

    using Timing = RadioSerialTiming;

    // The voice grid toward the radio: one frame every 100 ms.
    static constexpr double AMBE_INTERVAL = 0.1;
    static constexpr std::size_t MAX_TX_BACKLOG = radio_tx::MAX_TX_BACKLOG;

    explicit RadioSerial(RadioSettings settings);
    ~RadioSerial();
    RadioSerial(const RadioSerial&) = delete;
    RadioSerial& operator=(const RadioSerial&) = delete;

    // Opens the port and brings the radio up (identification, VFO set-up, WIRES-X mode).
    // Throws SerialError or RadioError.
    void open();
    // Unlinks the room if linked, sends P010010 and closes the port. Does not wait for the
    // worker threads. Errors of the unlink are ignored.
    void close();
    // Links the room and starts the worker threads. Serial errors propagate.
    void connect_room();
    // Ends a bring-up or room link running on another thread at once: every wait of open() and
    // connect_room() returns, and they throw RadioError. Afterwards the link is good only for
    // close(). Safe from any thread.
    void abort_bring_up();

    // Voice for the radio: one frame as the 65-byte voice channel (code byte, then 64 vocoder
    // bytes; a shorter span is filled with zeros, a longer one cut), shown under the remote
    // callsign in force now. Never blocks. At most MAX_TX_BACKLOG frames wait: when full, the
    // oldest is dropped; returns how many frames were dropped to make room (0 or 1).
    std::size_t queue_ambe(std::span<const std::uint8_t> vch);
    // Ends the transmission to the radio after the voice already queued.
    void queue_end_tx();
    // Sets the remote callsign shown by the radio (SSID dropped, 10 characters, each one outside
    // printable ASCII shown as a blank). Frames queued before keep the callsign they were queued
    // under: a change of callsign between two frames closes the transmission and opens another.
    void set_rx_callsign(std::string_view callsign);
    // The radio's own PTT wins: drops every frame waiting, and a transmission in progress is
    // closed (S00010) within one slot. Returns how many frames were dropped.
    std::size_t discard_tx();

    State state() const { return _state.load(); }
    // Whether the radio is transmitting (between its PTT-on and PTT-off codes).
    bool radio_transmitting() const { return _radio_tx.load(); }
    // Whether a port is held and open (false while a reconnection has it closed).
    bool port_open() const;

    // The settings the link was made with. `sysop` is exactly 10 characters; `power` is 0 to 3.
    const std::string port;
    const int baud;
    const std::string room_id;
    const std::string sysop;
    const double freq_mhz;
    const double offset_mhz;
    const int power;
    const bool rts_enabled;
    const std::string model;

    // Remote callsign for the radio's display: empty or exactly 10 characters.
    handler_slot::SharedValue<std::string> rx_callsign;
    // Callsign and serial that the radio last reported; empty when none.
    handler_slot::SharedValue<std::string> ysf_callsign;
    handler_slot::SharedValue<std::string> ysf_serial;
    // Set by each successful bring-up.
    handler_slot::SharedValue<std::optional<RadioInfo>> radio_info;

    handler_slot::HandlerSlot<FrameHandler> on_radio_frame;
    handler_slot::HandlerSlot<PttHandler> on_ptt_change;
    handler_slot::HandlerSlot<CallsignHandler> on_radio_callsign_update;
    // The link to the radio was lost (false: the device vanished or the radio fell silent, and
    // a reconnection begins) or is back (true: a reconnection brought it up and linked its room
    // again). Reports changes only: the retries of a reconnection report nothing more. Runs on
    // "ft5d-poll".
    handler_slot::HandlerSlot<void(bool up)> on_link_change;
    // Runs on "ft5d-tx" right after each S00010 that closes a transmission.
    handler_slot::HandlerSlot<TxClosedHandler> on_tx_closed;

    // One per worker thread, bumped on every turn of its loop (a supervisor watches them).
    Heartbeat poll_heartbeat;
    Heartbeat rx_heartbeat;
    Heartbeat tx_heartbeat;

private:
    friend struct RadioSerialTestAccess;

    // A worker thread and the flag it raises when its body has returned.
    struct Worker {
        std::shared_ptr<handler_slot::Event> done;
        std::jthread thread;
    };

    // Serial primitives.
    void _tx(std::span<const std::uint8_t> frame, std::string_view label = {});
    // `stoppable`: a stop of the link ends the wait at once (bring-up, room link).
    std::vector<std::uint8_t> _rx(double timeout = 1.0, bool stoppable = true);
    std::vector<std::uint8_t> _tx_cmd(char letter, std::string_view payload = {});

    // Bring-up.
    std::shared_ptr<SerialPort> _open_port();
    void _initialize();
    RadioInfo _handshake_v();
    void _init_frequency_config();
    void _init_wires_activation();

    // Room link: the link sequence, and the unlink of close().
    void _link_room();
    void _disconnect_room();

    // Receive path.
    void _rx_loop(std::uint64_t generation);
    void _feed_rx(std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> _parse_incoming(std::vector<std::uint8_t> buffer);
    void _handle_frame(const utils_ft5d::StreamFrame& frame);
    void _apply_ptt(std::string_view status_code);
    // The radio answered: the keepalive poll counts from now.
    void _mark_radio_ack();

    // Transmit path.
    // The E frame of `vch` under the next sequence number.
    radio_frames::EFrame _build_e_frame(std::span<const std::uint8_t> vch);
    // The display frame for `callsign`; without one, for the remote callsign in force now.
    std::vector<std::uint8_t> _build_f0052(const radio_tx::Callsign& callsign) const;
    std::vector<std::uint8_t> _build_f0052() const { return _build_f0052(_current_callsign()); }
    radio_tx::Callsign _current_callsign() const;
    // Writes S00010 and reports the closed transmission.
    void _close_tx(bool timed_out);
    void _tx_loop(std::uint64_t generation);

    // Threads, poll and reconnection.
    void _start_threads();
    void _stop_polling();
    void _poll_loop(std::uint64_t generation);
    void _reconnect(std::uint64_t generation);
    bool _stopping(std::uint64_t generation) const;
    void _raise_stop(bool for_good);
    // Wakes the receive loop out of its wait for bytes (stop, port closed or replaced).
    void _wake_rx();
    Worker _spawn(const char* name, void (RadioSerial::*body)(std::uint64_t),
                  std::uint64_t generation);
    std::shared_ptr<SerialPort> _port() const;
    void _check_stop() const;

    const Timing _timing;

    std::atomic<State> _state{State::CLOSED};
    std::uint16_t _seq = 5;  // transmit thread only
    mutable std::mutex _serial_lock;
    std::shared_ptr<SerialPort> ser;  // guarded by _serial_lock
    std::atomic<bool> _radio_tx{false};
    handler_slot::Event _stop_evt;
    unique_fd _rx_wake;  // eventfd the receive loop waits on beside the port
    std::atomic<bool> _reconnecting{false};
    // The loss has been reported and no reconnection has succeeded since.
    std::atomic<bool> _link_lost{false};
    // The room has been linked by connect_room(): a reconnection links it again.
    std::atomic<bool> _room_wanted{false};
    std::atomic<std::uint64_t> _generation{0};
    radio_tx::TxQueue _tx_queue;
    std::atomic<double> _last_radio_ack{0.0};
    std::mutex _partial_lock;
    std::vector<std::uint8_t> _partial_buf;  // guarded by _partial_lock

    // Threads last: they end before the state they use goes away.
    std::vector<Worker> _stale_threads;  // did not end in time when last stopped
    Worker _poll_th;
    Worker _rx_th;
    Worker _tx_th;
};
