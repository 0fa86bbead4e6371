/*
 * Simulates a serial radio on a pseudo-terminal that a program opens through the link `ttyRADIO`
 * in a private folder under /tmp. Tests queue bytes into a time-ordered outbox with `schedule` and
 * its wrappers. The serving thread writes whatever is due and reads the program's bytes, splitting
 * them into frames that `answer` may reply to and that are recorded for `received`, `count` and
 * `wait_for`. All state is shared under `_mtx`, and `wake` pokes an eventfd so that the serving
 * loop recomputes its poll time-out after the outbox or the terminal changes.
 */
#include "radio_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "radio/utils_ft5d.h"

namespace radio_sim {

namespace {

// A frame runs from SOH to EOT, and two more bytes after EOT belong to it; `handle_input` keeps
// the text between SOH and EOT and the bytes from SOH through the second byte after EOT.
constexpr std::uint8_t SOH = 0x01;
constexpr std::uint8_t EOT = 0x04;

// Cuts the text to `width` and then pads it with spaces, so pad("N0CALL", 10) gives "N0CALL" and
// four spaces, and a 12-character text keeps only its first 10.
std::string pad(std::string_view text, std::size_t width) {
    std::string out(text.substr(0, width));
    out.resize(width, ' ');
    return out;
}

// Reads errno when it throws, so it must be called straight after the failing call, before
// anything else can change errno.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

bool is_ftm(std::string_view model) {
    return model == "FTM-100D" || model == "FTM-510D";
}

}  // namespace

// The fields are fixed-width (16, 7, 5 and 8, then "0", 5 and "0000"), so the result is always 51
// characters however long or short the inputs are.
std::string make_v0030(std::string_view model, std::string_view origin, std::string_view firmware,
                       std::string_view date, std::string_view serial) {
    return "V0030" + pad(model, 16) + pad(origin, 7) + pad(firmware, 5) + pad(date, 8) + "0" +
           pad(serial, 5) + "0000";
}

// The two FTM models get a different code; `key_up` and the reply to a C0000 poll both take it
// from here, so they always agree.
std::string ptt_on_code(std::string_view model) {
    return is_ftm(model) ? "000B00035" : "000B09030";
}

std::string ptt_off_code(std::string_view model) {
    return is_ftm(model) ? "000B00005" : "000B00000";
}

// Digit i is (7n + 3i) mod 16, so the 128 digits repeat every 16. For n = 0 each run is
// "0369CF258BE147AD", and each step of n shifts every digit by 7.
std::string voice_hex(unsigned n) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string hex(128, '0');
    for (std::size_t i = 0; i < hex.size(); ++i) {
        hex[i] = DIGITS[(n * 7 + i * 3) % 16];
    }
    return hex;
}

// The code is written as two upper-case hex digits after "00", so code 0x2C gives "002C".
radio_frames::VoiceChannel voice_channel(unsigned n, std::uint8_t code) {
    const std::string code_hex = fmt::format("00{:02X}", code);
    return radio_frames::voice_channel(code_hex, voice_hex(n));
}

RadioSim::RadioSim() : RadioSim(Options{}) {}

// The thread starts last, so `serve` never sees a missing eventfd or terminal; a failure before
// that point throws with no thread running.
RadioSim::RadioSim(Options options) : _options(std::move(options)) {
    char tmpl[] = "/tmp/tarnvale-radiosim-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        fail("mkdtemp");
    }
    _dir = tmpl;
    _device = (_dir / "ttyRADIO").string();
    // Non-blocking, so `wake` can never stall its caller.
    _wake_fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!_wake_fd) {
        fail("eventfd");
    }
    {
        std::lock_guard lock(_mtx);
        open_terminal();
    }
    _thread = std::jthread([this] {
        pthread_setname_np(pthread_self(), "radio-sim");
        serve();
    });
}

// `_stop` is set under the lock and then the loop is woken, so a blocked poll returns; the join
// comes before the terminal is closed, so `serve` never reads a descriptor that is being closed.
RadioSim::~RadioSim() {
    {
        std::lock_guard lock(_mtx);
        _stop = true;
    }
    wake();
    if (_thread.joinable()) {
        _thread.join();
    }
    std::lock_guard lock(_mtx);
    close_terminal();
    std::error_code ec;
    std::filesystem::remove_all(_dir, ec);
}

namespace {

// Removes the folders of simulators that died without cleaning up (a killed test) whose link
// points at `pts`. Such a link is stale for certain: the terminal it named was freed, or this
// process could not have been given its number. A program left running by the dead test would
// otherwise reconnect through it to this simulator's terminal.
int remove_stale_links(const std::filesystem::path& own_dir, const std::string& pts) {
    int removed = 0;
    std::error_code ec;
    // With the error_code overload an unreadable /tmp yields an empty range, and nothing is
    // removed.
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
        const auto& dir = entry.path();
        if (!dir.filename().string().starts_with("tarnvale-radiosim-") || dir == own_dir) {
            continue;
        }
        std::error_code link_ec;
        const auto target = std::filesystem::read_symlink(dir / "ttyRADIO", link_ec);
        // Only a link whose target is exactly this terminal's name counts; a link that cannot be
        // read is skipped.
        if (!link_ec && target == pts) {
            std::filesystem::remove_all(dir, link_ec);
            ++removed;
        }
    }
    return removed;
}

}  // namespace

// Needs _mtx.
void RadioSim::open_terminal() {
    unique_fd master;
    char name[128];
    std::vector<unique_fd> passed_over;  // held so that the next terminal gets another number
    // At most nine masters are opened (attempts 0 to 8). Each master whose name was found behind a
    // stale link stays open in `passed_over` until this function returns, so the next posix_openpt
    // cannot hand out the same number; after the last attempt the terminal is kept whatever was
    // found.
    for (int attempt = 0;; ++attempt) {
        master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
        if (!master || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
            fail("posix_openpt");
        }
        if (::ptsname_r(master.get(), name, sizeof name) != 0) {
            fail("ptsname_r");
        }
        // A stale link may already have let a stray program open this terminal: take another.
        if (remove_stale_links(_dir, name) == 0 || attempt >= 8) {
            break;
        }
        passed_over.push_back(std::move(master));
    }
    // The simulator opens the slave itself, so its terminal settings are in place before any
    // program opens the link.
    unique_fd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) {
        fail("open pts");
    }
    // Raw from the start: whatever the program restores on closing is raw again, so the
    // terminal never echoes or edits the radio's bytes.
    termios tio{};
    if (::tcgetattr(slave.get(), &tio) != 0) {
        fail("tcgetattr");
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B38400);
    ::cfsetospeed(&tio, B38400);
    if (::tcsetattr(slave.get(), TCSANOW, &tio) != 0) {
        fail("tcsetattr");
    }
    std::error_code ec;
    // The old link goes first, because create_symlink fails on an existing path; that call throws
    // on failure.
    std::filesystem::remove(_device, ec);
    std::filesystem::create_symlink(name, _device);
    _master = std::move(master);
    _slave = std::move(slave);
    // A partial frame from the old terminal must not be joined to bytes read on the new one.
    _input.clear();
}

// Needs _mtx.
void RadioSim::close_terminal() {
    // The link goes first, so nothing new can open it, and then both ends close; after this
    // `present()` is false and `write_now` does nothing.
    std::error_code ec;
    std::filesystem::remove(_device, ec);
    _master.reset();
    _slave.reset();
}

// A vanished radio also leaves its room, so a reappeared one has to be linked again before it
// keeps voice frames.
void RadioSim::vanish() {
    {
        std::lock_guard lock(_mtx);
        close_terminal();
        _room_linked = false;
    }
    // Wakes the loop so that it reads `_master` again and stops polling the closed descriptor.
    wake();
}

// Opens a new terminal only when none is open, under the same link path; the terminal name may
// differ.
void RadioSim::reappear() {
    {
        std::lock_guard lock(_mtx);
        if (!_master) {
            open_terminal();
        }
    }
    wake();
}

bool RadioSim::room_linked() const {
    std::lock_guard lock(_mtx);
    return _room_linked;
}

std::size_t RadioSim::refused_voice() const {
    std::lock_guard lock(_mtx);
    return _refused_voice;
}

bool RadioSim::present() const {
    std::lock_guard lock(_mtx);
    return _master.valid();
}

void RadioSim::set_silent(bool silent) {
    std::lock_guard lock(_mtx);
    _silent = silent;
}

void RadioSim::set_answer_poll(bool answer) {
    std::lock_guard lock(_mtx);
    _answer_poll = answer;
}

// Each V0000 request takes the oldest queued reply; only when the queue is empty does `answer`
// fall back to the options.
void RadioSim::queue_v_reply(std::vector<std::string> frames, std::chrono::milliseconds gap) {
    std::lock_guard lock(_mtx);
    _v_replies.push_back(VReply{std::move(frames), gap});
}

// The eventfd counter only adds up, and `serve` drains it; a failed write is ignored.
void RadioSim::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(_wake_fd.get(), &one, sizeof one);
}

void RadioSim::schedule(Clock::time_point when, std::vector<std::uint8_t> bytes, int keyed_after) {
    {
        std::lock_guard lock(_mtx);
        // upper_bound puts a new entry after any entries with the same time, so equal times go out
        // in the order they were scheduled.
        const auto at =
            std::upper_bound(_outbox.begin(), _outbox.end(), when,
                             [](Clock::time_point t, const Outgoing& o) { return t < o.when; });
        _outbox.insert(at, Outgoing{when, std::move(bytes), keyed_after});
    }
    wake();
}

void RadioSim::send_raw(std::vector<std::uint8_t> bytes) {
    schedule(Clock::now(), std::move(bytes));
}

void RadioSim::send_frame(char letter, std::string_view payload) {
    send_raw(utils_ft5d::build_frame(letter, payload));
}

void RadioSim::send_status(std::string_view status_code) {
    send_frame('C', std::string(status_code) + "00");
}

void RadioSim::key_up() {
    // Passing 1 sets `_keyed` only when these bytes actually leave the outbox, so a C0000 poll
    // answered earlier still reports PTT off.
    schedule(Clock::now(), utils_ft5d::build_frame('C', ptt_on_code(_options.model) + "00"), 1);
}

void RadioSim::key_down() {
    schedule(Clock::now(), utils_ft5d::build_frame('C', ptt_off_code(_options.model) + "00"), 0);
}

void RadioSim::send_callsign(std::string_view callsign, std::string_view serial) {
    send_frame('H', "001E2100200010" + pad(serial, 10) + pad(callsign, 10) + "00");
}

void RadioSim::send_voice(unsigned sequence, std::string_view code, std::string_view voice) {
    // The sequence is cut to 16 bits and printed as four hex digits, so 0x12345 becomes "2345".
    send_frame('R', fmt::format("00C02{:04X}{}{}", sequence & 0xFFFFu, code, voice));
}

void RadioSim::play_voice(unsigned frames, std::chrono::milliseconds interval) {
    const auto start = Clock::now();
    for (unsigned i = 0; i < frames; ++i) {
        // Frame i leaves at start + i times `interval`, with code (i * 11) mod 256; for i = 30
        // that is 330 mod 256 = 74, giving "004A".
        const std::string code = fmt::format("00{:02X}", (i * 11) & 0xFFu);
        schedule(start + interval * i,
                 utils_ft5d::build_frame(
                     'R', fmt::format("00C02{:04X}{}{}", i & 0xFFFFu, code, voice_hex(i))));
    }
}

void RadioSim::transmit(std::string_view callsign, std::string_view serial, unsigned frames) {
    // The radio names the talker before it reports PTT on, so the first packet of an over can
    // carry the callsign.
    send_callsign(callsign, serial);
    key_up();
    play_voice(frames, std::chrono::milliseconds(100));
    // The last voice frame is due at (frames - 1) × 100 ms, so PTT off follows it by about 100 ms;
    // its keyed value of 0 clears `_keyed` when it is sent.
    schedule(Clock::now() + std::chrono::milliseconds(100) * frames,
             utils_ft5d::build_frame('C', ptt_off_code(_options.model) + "00"), 0);
}

std::vector<SimFrame> RadioSim::received() const {
    std::lock_guard lock(_mtx);
    return _received;
}

std::size_t RadioSim::count(std::string_view prefix) const {
    std::lock_guard lock(_mtx);
    return static_cast<std::size_t>(
        std::count_if(_received.begin(), _received.end(),
                      [&](const SimFrame& f) { return f.text.starts_with(prefix); }));
}

bool RadioSim::wait_for(std::string_view prefix, std::size_t n,
                        std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mtx);
    // The predicate is checked again on each notify, and `handle_input` notifies after every read,
    // so this returns as soon as n matching frames are kept or the time-out ends.
    return _received_cv.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(
                   _received.begin(), _received.end(),
                   [&](const SimFrame& f) { return f.text.starts_with(prefix); })) >= n;
    });
}

void RadioSim::clear_received() {
    std::lock_guard lock(_mtx);
    _received.clear();
}

std::vector<SentBytes> RadioSim::sent() const {
    std::lock_guard lock(_mtx);
    return _sent;
}

bool RadioSim::idle() const {
    std::lock_guard lock(_mtx);
    return _outbox.empty();
}

void RadioSim::serve() {
    std::vector<std::uint8_t> buf(4096);
    for (;;) {
        int master = -1;
        int timeout_ms = -1;
        {
            std::lock_guard lock(_mtx);
            if (_stop) {
                return;
            }
            // The descriptor is copied under the lock, and poll then runs on the copy without
            // holding the lock.
            master = _master.get();
            const auto now = Clock::now();
            // Everything due goes out now, in order; the rest sets the poll time-out.
            while (!_outbox.empty() && _outbox.front().when <= now) {
                Outgoing out = std::move(_outbox.front());
                _outbox.erase(_outbox.begin());
                if (out.keyed_after >= 0) {
                    _keyed = out.keyed_after == 1;
                }
                write_now(std::move(out.bytes));
            }
            if (!_outbox.empty()) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(_outbox.front().when - now);
                // Rounding up stops the poll from waking just before the entry is due and
                // spinning; an entry already late clamps to 0, and an empty outbox leaves -1,
                // which waits for a wake or for input.
                timeout_ms = static_cast<int>(std::max<long long>(left.count(), 0));
            }
        }
        pollfd fds[2] = {{_wake_fd.get(), POLLIN, 0}, {master, POLLIN, 0}};
        // When no terminal is open, only the eventfd is polled.
        const int rc = ::poll(fds, master >= 0 ? 2 : 1, timeout_ms);
        if (rc < 0 && errno != EINTR) {
            return;
        }
        // Draining the counter keeps the eventfd from staying readable and turning the loop into a
        // busy spin.
        if (fds[0].revents & POLLIN) {
            std::uint64_t value = 0;
            [[maybe_unused]] const auto n = ::read(_wake_fd.get(), &value, sizeof value);
        }
        if (master >= 0 && (fds[1].revents & POLLIN)) {
            std::lock_guard lock(_mtx);
            // The terminal may have been closed or replaced while the lock was free; in that case
            // the read is skipped.
            if (_master.get() != master) {
                continue;  // vanished meanwhile
            }
            const ssize_t n = ::read(master, buf.data(), buf.size());
            if (n > 0) {
                handle_input({buf.data(), static_cast<std::size_t>(n)}, Clock::now());
            }
        }
    }
}

// Needs _mtx.
void RadioSim::handle_input(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    // `pos` marks the first byte not yet used up. For "xx", SOH, "V0000", EOT, "ab" one frame with
    // text "V0000" is taken and every byte is erased. If fewer than two bytes follow EOT, `pos`
    // stays at SOH so the partial frame waits for more; bytes before SOH, or all bytes when there
    // is no SOH, are dropped.
    _input.insert(_input.end(), bytes.begin(), bytes.end());
    std::size_t pos = 0;
    for (;;) {
        const auto soh =
            std::find(_input.begin() + static_cast<std::ptrdiff_t>(pos), _input.end(), SOH);
        if (soh == _input.end()) {
            pos = _input.size();
            break;
        }
        const auto eot = std::find(soh + 1, _input.end(), EOT);
        if (eot == _input.end() || _input.end() - eot < 3) {
            pos = static_cast<std::size_t>(soh - _input.begin());
            break;
        }
        SimFrame frame;
        frame.time = now;
        frame.text.assign(soh + 1, eot);
        frame.bytes.assign(soh, eot + 3);
        pos = static_cast<std::size_t>(eot + 3 - _input.begin());
        // Every frame is answered, including voice frames that the room check then refuses.
        answer(frame);
        // A radio outside its room does not play voice: the frame is counted, not kept.
        if (frame.text.starts_with('E') && !_room_linked) {
            ++_refused_voice;
            continue;
        }
        _received.push_back(std::move(frame));
    }
    _input.erase(_input.begin(), _input.begin() + static_cast<std::ptrdiff_t>(pos));
    _received_cv.notify_all();
}

// Needs _mtx.
void RadioSim::answer(const SimFrame& frame) {
    // A silent radio still records what it receives, but it replies to nothing.
    if (_silent) {
        return;
    }
    const std::string& text = frame.text;
    if (text == "V0000") {
        if (!_options.answer_v) {
            return;
        }
        // The default reply is the configured V0030 text with no gap; a queued reply replaces it,
        // and an empty configured text is replaced by one built from the model.
        VReply reply{{_options.v0030}, std::chrono::milliseconds(0)};
        if (!_v_replies.empty()) {
            reply = std::move(_v_replies.front());
            _v_replies.pop_front();
        } else if (_options.v0030.empty()) {
            reply.frames = {make_v0030(_options.model, "EUR", "V1.10", "20240115", "4F2A1")};
        }
        std::vector<std::uint8_t> now_bytes;
        const auto now = Clock::now();
        for (std::size_t i = 0; i < reply.frames.size(); ++i) {
            const std::string& t = reply.frames[i];
            if (t.empty()) {
                continue;
            }
            auto bytes = utils_ft5d::build_frame(t[0], std::string_view(t).substr(1));
            // The first frame, or every frame when the gap is zero, goes into one immediate write;
            // frame i otherwise leaves at now + gap × i, so with a 50 ms gap the third frame is
            // due at +100 ms.
            if (i == 0 || reply.gap.count() == 0) {
                now_bytes.insert(now_bytes.end(), bytes.begin(), bytes.end());
            } else {
                // Later frames join the outbox, which the serving loop empties on time.
                const auto when = now + reply.gap * i;
                const auto at = std::upper_bound(
                    _outbox.begin(), _outbox.end(), when,
                    [](Clock::time_point tp, const Outgoing& o) { return tp < o.when; });
                // Keyed value -1 leaves `_keyed` alone when this frame is sent.
                _outbox.insert(at, Outgoing{when, std::move(bytes), -1});
            }
        }
        write_now(std::move(now_bytes));
    } else if (text.starts_with('M')) {
        if (_options.echo_m) {
            write_now(frame.bytes);
            if (!_options.p_after_m.empty()) {
                const std::string& p = _options.p_after_m;
                write_now(utils_ft5d::build_frame(p[0], std::string_view(p).substr(1)));
            }
        }
    } else if (text == "B00010") {
        _room_linked = false;  // WIRES-X mode starts outside any room
        if (_options.echo_b) {
            write_now(frame.bytes);
        }
    } else if (text == "C0000") {
        // The reply reflects `_keyed`, which changes only when scheduled PTT frames leave the
        // outbox.
        if (_options.answer_c && _answer_poll) {
            const std::string code =
                _keyed ? ptt_on_code(_options.model) : ptt_off_code(_options.model);
            write_now(utils_ft5d::build_frame('C', code + "00"));
        }
    } else if (text.starts_with("F00FA") || text == "S00010" || text == "S00011") {
        // F00FA links the room, and unlinks it when it is linked.
        if (text.starts_with("F00FA")) {
            _room_linked = !_room_linked;
        }
        if (_options.echo_link) {
            write_now(frame.bytes);
        }
    }
}

// Needs _mtx. Bytes that do not fit (nobody reading for a long while) are dropped, as a radio's
// would be.
void RadioSim::write_now(std::vector<std::uint8_t> bytes) {
    // Nothing is written or recorded when there is no terminal or the bytes are empty.
    if (!_master || bytes.empty()) {
        return;
    }
    std::size_t done = 0;
    // On the non-blocking master a full buffer ends the loop early, yet `_sent` still records all
    // the bytes that were meant to go out.
    while (done < bytes.size()) {
        const ssize_t n = ::write(_master.get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    _sent.push_back(SentBytes{Clock::now(), std::move(bytes)});
}

}  // namespace radio_sim
