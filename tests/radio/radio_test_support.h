/*
 * Gives the radio tests a way into the link's internals and into the test's own log output.
 * RadioSerialTestAccess forwards straight to the link's underscore-named internals and to the
 * radio_frames builders and parsers. With it a test can drive and read back single steps, such as
 * framing, feeding received bytes or the sequence counter, without a serial port. LogCapture hooks
 * a sink into the shared logger so a test can count or wait for message text, with the logger
 * level changed only while the capture exists. The free helpers turn bytes into text and back,
 * write a voice channel's first byte and its remaining bytes in upper-case hex, and poll a
 * condition until a deadline.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "common/log.h"
#include "radio/fast_timing.h"
#include "radio/radio_serial.h"

// Reaches the link's internal steps, as the tests of those steps need.
struct RadioSerialTestAccess {
    // Copies the built frame into a vector through its iterators, so the test owns the bytes
    // whatever range type the builder returns.
    static std::vector<std::uint8_t> build_e(RadioSerial& r, std::span<const std::uint8_t> vch) {
        const auto frame = r._build_e_frame(vch);
        return std::vector<std::uint8_t>(frame.begin(), frame.end());
    }
    static std::vector<std::uint8_t> build_f0052(const RadioSerial& r) { return r._build_f0052(); }
    // Uses the link's current freq_mhz, offset_mhz and power, so the result shows what would be
    // built from the settings the link holds now.
    static std::vector<std::uint8_t> build_m(const RadioSerial& r) {
        return radio_frames::build_m_frame(r.freq_mhz, r.offset_mhz, r.power);
    }
    static RadioInfo parse_v(std::string_view text) { return radio_frames::parse_v_reply(text); }
    static std::string band_flags(double f) { return radio_frames::band_flags(f); }
    static std::string fmt_freq(double f) { return radio_frames::fmt_freq(f); }
    static std::string fmt_offset(double o) { return radio_frames::fmt_offset(o); }
    static void set_seq(RadioSerial& r, std::uint16_t seq) { r._seq = seq; }
    static std::uint16_t seq(const RadioSerial& r) { return r._seq; }
    static void feed(RadioSerial& r, std::span<const std::uint8_t> bytes) { r._feed_rx(bytes); }
    static std::size_t partial_size(RadioSerial& r) {
        // Holds _partial_lock while reading the size, so the value is never read while another
        // holder of that lock is changing the buffer.
        std::lock_guard lock(r._partial_lock);
        return r._partial_buf.size();
    }
    static std::vector<std::uint8_t> parse_incoming(RadioSerial& r, std::vector<std::uint8_t> b) {
        return r._parse_incoming(std::move(b));
    }
    static void tx(RadioSerial& r, std::span<const std::uint8_t> frame) { r._tx(frame); }
    static std::vector<std::uint8_t> rx(RadioSerial& r, double timeout) { return r._rx(timeout); }
    static void stop_polling(RadioSerial& r) { r._stop_polling(); }
    // load() reads the atomic, so the test thread sees the value the link's own thread last
    // stored.
    static double last_ack(const RadioSerial& r) { return r._last_radio_ack.load(); }
    static std::size_t queued(const RadioSerial& r) { return r._tx_queue.size(); }
    static std::size_t queued_frames(const RadioSerial& r) { return r._tx_queue.frames(); }
};

namespace radio_test {

// Collects the log lines (message text only) while it exists.
class LogCapture {
public:
    // Saves the logger's level before changing it so the destructor can restore it; passing a
    // lower level lets a test capture lines the default info level would drop.
    explicit LogCapture(spdlog::level::level_enum level = spdlog::level::info)
        : _sink(std::make_shared<Sink>()), _old_level(logging::bridge_logger()->level()) {
        logging::bridge_logger()->set_level(level);
        logging::add_log_sink(_sink);
    }
    // Undoes the constructor's two steps in reverse order.
    ~LogCapture() {
        logging::remove_log_sink(_sink);
        logging::bridge_logger()->set_level(_old_level);
    }
    // Copying is refused because each copy's destructor would remove the same sink and restore the
    // level again.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const { return _sink->lines(); }
    // Counts the lines of one snapshot that hold `part` anywhere; an empty `part` matches every
    // line, since find of an empty string returns 0.
    std::size_t count(std::string_view part) const {
        const auto all = lines();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& l) {
            return l.find(part) != std::string::npos;
        }));
    }
    bool contains(std::string_view part) const { return count(part) > 0; }
    // Blocks until at least n captured lines contain `part` or the timeout passes, and returns
    // whether that count was reached; lines logged before the call count too, because the
    // predicate is tested at once under the lock.
    bool wait_for(std::string_view part, std::chrono::milliseconds timeout,
                  std::size_t n = 1) const {
        return _sink->wait(
            [&](const std::vector<std::string>& all) {
                return static_cast<std::size_t>(std::count_if(
                           all.begin(), all.end(),
                           [&](const auto& l) { return l.find(part) != std::string::npos; })) >= n;
            },
            timeout);
    }

private:
    // Keeps only the raw message text: set_pattern and set_formatter are ignored, so level, time
    // and logger name never reach the captured lines.
    class Sink : public spdlog::sinks::sink {
    public:
        void log(const spdlog::details::log_msg& msg) override {
            {
                std::lock_guard lock(_mtx);
                _lines.emplace_back(msg.payload.data(), msg.payload.size());
            }
            // Notifies after the lock is released, so a woken waiter can take the mutex without
            // blocking on the logging thread.
            _cv.notify_all();
        }
        void flush() override {}
        void set_pattern(const std::string&) override {}
        void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
        std::vector<std::string> lines() const {
            std::lock_guard lock(_mtx);
            return _lines;
        }
        // wait_for with a predicate rechecks it after spurious wakeups and returns its final
        // value, false if the timeout ran out first.
        template <class Pred>
        bool wait(Pred pred, std::chrono::milliseconds timeout) const {
            std::unique_lock lock(_mtx);
            return _cv.wait_for(lock, timeout, [&] { return pred(_lines); });
        }

    private:
        // Both are mutable so the const lines() and wait() can lock and wait.
        mutable std::mutex _mtx;
        mutable std::condition_variable _cv;
        std::vector<std::string> _lines;
    };

    std::shared_ptr<Sink> _sink;
    spdlog::level::level_enum _old_level;
};

inline std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

inline std::vector<std::uint8_t> as_vec(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The code of a voice channel as the radio writes it: "00" and the code byte in upper-case
// hexadecimal.
inline std::string code_text(std::span<const std::uint8_t> vch) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    // An empty channel has no code byte and is written "0000"; otherwise a first byte of 0x3A, for
    // example, gives "003A".
    if (vch.empty()) {
        return "0000";
    }
    return {'0', '0', DIGITS[vch[0] >> 4], DIGITS[vch[0] & 0x0F]};
}

// The vocoder bytes of a voice channel as upper-case hexadecimal, as the radio writes them.
inline std::string voice_text(std::span<const std::uint8_t> vch) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    // Starts at index 1 because byte 0 is the code: {0x3A, 0xB0, 0x05} gives "B005", and a channel
    // of one byte or none gives an empty string.
    for (std::size_t i = 1; i < vch.size(); ++i) {
        out += DIGITS[vch[i] >> 4];
        out += DIGITS[vch[i] & 0x0F];
    }
    return out;
}

// Polls `pred` until it holds or `timeout` passes.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout) {
    // steady_clock, so changes to the wall clock neither stretch nor cut the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The predicate is tested before the deadline, so a condition that already holds returns true
    // even with a zero timeout; the deadline is checked only after a failed test, so the wait can
    // overrun it by about one 5 ms sleep.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace radio_test
