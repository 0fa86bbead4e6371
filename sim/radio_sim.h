#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "radio/radio_frames.h"

// The radio's side of the serial link, played on a pseudo-terminal: the program opens device()
// as it would open the radio's USB serial port.
//
// The simulator answers V0000 with its identification frame, echoes the VFO set-up (M...), the
// WIRES-X activation (B00010) and the room link frames (F00FA, S00010, S00011), and answers each
// C0000 poll with a status frame carrying the model's PTT code for its current state. On demand
// it keys up and down, reports a callsign, sends voice frames (R) on a 100 ms grid or any bytes
// at all, goes silent, or vanishes like an unplugged USB adapter. It records every frame it
// receives with a monotonic time stamp, and keeps serving while the program closes and reopens
// the port.
namespace radio_sim {

using Clock = std::chrono::steady_clock;

// A frame received from the program.
struct SimFrame {
    Clock::time_point time;
    std::string text;                 // letter and payload
    std::vector<std::uint8_t> bytes;  // the whole frame, checksum included
};

// Bytes the simulator wrote, stamped when the write returned.
struct SentBytes {
    Clock::time_point time;
    std::vector<std::uint8_t> bytes;
};

// The V0030 frame text of a radio: fields padded to their widths (model 16, origin 7,
// firmware 5, date 8, one unused character, serial 5) and a short tail.
std::string make_v0030(std::string_view model, std::string_view origin, std::string_view firmware,
                       std::string_view date, std::string_view serial);

// PTT status codes by model ("FT5D", "FTM-100D", "FTM-510D").
std::string ptt_on_code(std::string_view model);
std::string ptt_off_code(std::string_view model);

// 128 hexadecimal voice digits that differ with `n`.
std::string voice_hex(unsigned n);
// The voice channel of voice_hex(n) under the given code byte.
radio_frames::VoiceChannel voice_channel(unsigned n, std::uint8_t code);

class RadioSim {
public:
    struct Options {
        std::string model = "FT5D";
        // Identification answered to V0000; empty: made from the model.
        std::string v0030;
        bool answer_v = true;
        bool echo_m = true;
        bool echo_b = true;
        bool answer_c = true;
        bool echo_link = true;  // F00FA, S00010, S00011
        // A P frame text sent right after the M echo (none when empty).
        std::string p_after_m;
    };

    explicit RadioSim(Options options);
    RadioSim();
    ~RadioSim();
    RadioSim(const RadioSim&) = delete;
    RadioSim& operator=(const RadioSim&) = delete;

    // The path to open (a link to the current pseudo-terminal in a private folder).
    const std::string& device() const { return _device; }
    const Options& options() const { return _options; }

    // Behaviour, changeable at any time.
    void set_silent(bool silent);  // answers nothing at all
    void set_answer_poll(bool answer);
    // The next V0000 is answered with these frame texts (instead of the identification), the
    // first at once and each further one `gap` after the one before. Replies queue up.
    void queue_v_reply(std::vector<std::string> frames,
                       std::chrono::milliseconds gap = std::chrono::milliseconds(0));

    // Traffic from the radio; each call's bytes go out in one write, in call order.
    void send_raw(std::vector<std::uint8_t> bytes);
    void send_frame(char letter, std::string_view payload);
    void send_status(std::string_view status_code);
    void key_up();    // PTT on code of the model; polls are answered with it from now on
    void key_down();  // PTT off code
    void send_callsign(std::string_view callsign, std::string_view serial);
    void send_voice(unsigned sequence, std::string_view code, std::string_view voice);
    // A whole transmission: callsign report, PTT on, `frames` voice frames on a 100 ms grid
    // from now, PTT off one slot after the last. Returns when everything is scheduled.
    void transmit(std::string_view callsign, std::string_view serial, unsigned frames);
    // `frames` voice frames (voice_hex(i), code "00" + two digits) on the given grid from now.
    void play_voice(unsigned frames, std::chrono::milliseconds interval);

    // The device disappears (its path is removed, the open terminal hangs up), and comes back
    // as a new terminal at the same path.
    void vanish();
    void reappear();
    bool present() const;

    // Whether the room is linked: F00FA links it and, sent again, unlinks it; the WIRES-X
    // activation (B00010) and a disappearance leave it unlinked. Voice frames (E) that come while
    // it is not linked are refused: counted, and left out of the records.
    bool room_linked() const;
    std::size_t refused_voice() const;

    // Records.
    std::vector<SimFrame> received() const;
    std::size_t count(std::string_view prefix) const;
    // Waits until at least `n` received frames start with `prefix`.
    bool wait_for(std::string_view prefix, std::size_t n, std::chrono::milliseconds timeout) const;
    void clear_received();
    std::vector<SentBytes> sent() const;
    // Whether everything scheduled so far has been written.
    bool idle() const;

private:
    struct Outgoing {
        Clock::time_point when;
        std::vector<std::uint8_t> bytes;
        int keyed_after = -1;  // 0 or 1: the PTT state from this write on; -1: unchanged
    };

    void open_terminal();
    void close_terminal();
    void schedule(Clock::time_point when, std::vector<std::uint8_t> bytes, int keyed_after = -1);
    void wake();
    void serve();
    void handle_input(std::span<const std::uint8_t> bytes, Clock::time_point now);
    void answer(const SimFrame& frame);
    void write_now(std::vector<std::uint8_t> bytes);

    const Options _options;
    std::filesystem::path _dir;
    std::string _device;
    unique_fd _wake_fd;

    mutable std::mutex _mtx;  // guards everything below
    mutable std::condition_variable _received_cv;
    unique_fd _master;
    unique_fd _slave;  // held so that the terminal lives while the program has it closed
    bool _silent = false;
    bool _answer_poll = true;
    bool _keyed = false;
    bool _room_linked = false;
    std::size_t _refused_voice = 0;
    bool _stop = false;
    struct VReply {
        std::vector<std::string> frames;
        std::chrono::milliseconds gap;
    };
    std::deque<VReply> _v_replies;
    std::vector<Outgoing> _outbox;  // kept ordered by time, then by call order
    std::vector<std::uint8_t> _input;
    std::vector<SimFrame> _received;
    std::vector<SentBytes> _sent;

    std::jthread _thread;
};

}  // namespace radio_sim
