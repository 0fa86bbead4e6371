#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "coding/ysffich.h"
#include "common/handler_slot.h"
#include "voice/over_record.h"
#include "voice/stream_gate.h"
#include "voice/ysfd_builder.h"

class RadioSerial;
class YSFClient;

// Moves voice between the radio link and the reflector client, one over at a time. The radio's
// PTT decides the direction: while the radio transmits, its frames go to the network and
// everything from the network is ignored; otherwise the network's overs are played to the radio.
//
// Every over, in either direction, is reported twice through the over slots: when it starts and
// when it ends (with its counts and how it ended); its end is also logged.
//
// The constructor installs the bridge's handlers on both links. Both links must outlive the
// bridge; the destructor waits for any handler call in flight and turns the installed handlers
// into no-ops, so the links may keep (and call) them afterwards.
class Bridge {
public:
    using CallsignUpdate =
        std::function<void(const std::string& callsign, const std::string& serial)>;

    // A network over that has gone silent this long is over.
    static constexpr std::chrono::milliseconds STREAM_SILENCE_TIMEOUT = StreamGate::SILENCE_TIMEOUT;

    Bridge(RadioSerial& radioserial, YSFClient& ysf, const std::string& gateway_callsign,
           const std::string& source_callsign);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Told of each remote talker announced by a received header (serial empty). Set it before
    // traffic flows; it is read on the client's receive thread.
    void set_on_callsign_update(CallsignUpdate fn);

    // Told of each over when it starts and when it ends. Set them before traffic flows; they are
    // called on the links' threads and must not block.
    void set_on_over_start(OverReport fn);
    void set_on_over_end(OverReport fn);

    void _on_ptt_change(bool active);
    void _on_radio_callsign_update(const std::string& callsign, const std::string& serial);
    // One voice frame from the radio: the 65-byte voice channel.
    void _on_radio_frame(std::span<const std::uint8_t> vch);
    void _on_ysfd_frame(std::span<const std::uint8_t> packet);
    // Called on the radio's transmit thread after each close of a transmission (S00010).
    void _on_tx_closed(bool timed_out);

    bool ft5d_transmitting() const { return _ft5d_transmitting.load(); }

private:
    // Counts handler calls in flight so that the destructor can wait for them and shut the door.
    class Gate {
    public:
        bool enter();
        void leave();
        void close();

    private:
        std::mutex _mtx;
        std::condition_variable _idle;
        int _inside = 0;
        bool _closed = false;
    };
    class Pass;

    // Under _net_lock.
    void _start_net_over(std::span<const std::uint8_t> packet);
    void _close_radio_tx();
    void _end_net_over(OverEnd how);
    void _expire(std::chrono::steady_clock::time_point now);
    void _report_end(OverRecord& over, OverEnd how);
    void _watch_loop();

    RadioSerial& _radioserial;
    YSFClient& _ysf;
    YSFDBuilder _builder;
    const std::string _gateway;  // trimmed, for the over records
    const std::string _source;
    std::shared_ptr<Gate> _gate = std::make_shared<Gate>();

    std::atomic<bool> _ft5d_transmitting{false};

    // Radio receive thread only.
    std::string ysf_callsign;
    std::string ysf_serial;
    unsigned _ft5d_tx_frames = 0;
    unsigned _ft5d_dropped = 0;
    std::optional<OverRecord> _radio_over;

    // The network side: the client's receive thread, the radio's PTT and the watch thread.
    std::mutex _net_lock;
    StreamGate _streams;
    std::optional<OverRecord> _net_over;
    StreamGate::StreamId _net_stream;  // the stream of _net_over
    bool _radio_tx_open = false;       // voice queued to the radio since its last end mark
    bool _backlog_warned = false;      // the current over's backlog warning is out

    std::mutex _callsign_update_lock;
    CallsignUpdate on_callsign_update;
    handler_slot::HandlerSlot<void(const OverRecord&)> _on_over_start;
    handler_slot::HandlerSlot<void(const OverRecord&)> _on_over_end;

    // Ends network overs that went silent. Last: it stops before the state it uses goes away.
    // Wakes the watch thread: a stop, or a stream to follow where there was none.
    std::condition_variable _watch_cv;
    bool _stop_watch = false;  // under _net_lock
    std::jthread _watch_th;
};
