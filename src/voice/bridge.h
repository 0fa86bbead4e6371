#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "coding/ysffich.h"
#include "voice/ysfd_builder.h"

class RadioSerial;
class YSFClient;

// Moves voice between the radio link and the reflector client, one over at a time. The radio's
// PTT decides the direction: while the radio transmits, its frames go to the network and
// everything from the network is ignored; otherwise the network's overs are played to the radio.
//
// The constructor installs the bridge's handlers on both links. Both links must outlive the
// bridge; the destructor waits for any handler call in flight and turns the installed handlers
// into no-ops, so the links may keep (and call) them afterwards.
class Bridge {
public:
    using CallsignUpdate =
        std::function<void(const std::string& callsign, const std::string& serial)>;

    Bridge(RadioSerial& radioserial, YSFClient& ysf, const std::string& gateway_callsign,
           const std::string& source_callsign);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Told of each remote talker announced by a received header (serial empty). Set it before
    // traffic flows; it is read on the client's receive thread.
    void set_on_callsign_update(CallsignUpdate fn);

    void _on_ptt_change(bool active);
    void _on_radio_callsign_update(const std::string& callsign, const std::string& serial);
    void _on_radio_frame(const std::string& ambe_hex, const std::string& code);
    void _on_ysfd_frame(std::span<const std::uint8_t> packet);

    // The code byte carried in the voice channel: the low byte of a 4-digit hexadecimal code.
    // A code that is not 4 hexadecimal digits gives 0, and the frame is still sent, so the over
    // keeps its timing at the far end.
    static std::uint8_t code_byte(const std::string& code);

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

    RadioSerial& _radioserial;
    YSFClient& _ysf;
    YSFDBuilder _builder;
    std::shared_ptr<Gate> _gate = std::make_shared<Gate>();

    std::atomic<bool> _ft5d_transmitting{false};

    // Radio receive thread only.
    std::string ysf_callsign;
    std::string ysf_serial;
    unsigned _ft5d_tx_frames = 0;

    // Client receive thread only.
    bool _ysf_transmitting = false;
    unsigned _ysf_rx_frames = 0;
    ysffich::YSFFICH _rx_fich;

    std::mutex _callsign_update_lock;
    CallsignUpdate on_callsign_update;
};
