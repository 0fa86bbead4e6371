// The link against the radio simulator on a pseudo-terminal.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "radio/radio_serial.h"
#include "radio_sim.h"
#include "radio_test_support.h"

using namespace std::chrono_literals;
using radio_sim::RadioSim;
using radio_test::eventually;
using radio_test::fast_timing;
using radio_test::LogCapture;
using Access = RadioSerialTestAccess;
using Clock = std::chrono::steady_clock;

namespace {

// Builds a link on the simulator's device with a fixed sysop, offset and power. Only the timing,
// model and RTS flag vary between tests. The port is opened only by `open()`.
std::unique_ptr<RadioSerial> make_link(const RadioSim& sim, RadioSerialTiming timing,
                                       std::string model = "FT5D", bool rts = false) {
    return std::make_unique<RadioSerial>(RadioSettings{.port = sim.device(),
                                                       .sysop = "QZ7TRL",
                                                       .offset_mhz = 0.6,
                                                       .power = 2,
                                                       .rts_enabled = rts,
                                                       .model = std::move(model),
                                                       .timing = timing});
}

// Keeps the first 11 characters of each received frame, enough to tell frames apart. By default it
// drops the "C0000" polls, whose place among the other frames depends on when the poll thread
// runs.
std::vector<std::string> texts(const std::vector<radio_sim::SimFrame>& frames,
                               bool skip_polls = true) {
    std::vector<std::string> out;
    for (const auto& f : frames) {
        if (skip_polls && f.text == "C0000") {
            continue;
        }
        out.push_back(f.text.substr(0, std::min<std::size_t>(f.text.size(), 11)));
    }
    return out;
}

// Gives `b − a` in milliseconds; the result is negative if `b` comes first.
double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Thread-safe record of the link's events.
struct Events {
    // Declared `mutable` so that the const `get()` can lock it while the link's callbacks add
    // entries from their own threads.
    mutable std::mutex mtx;
    std::vector<std::string> seen;
    void add(std::string e) {
        std::lock_guard lock(mtx);
        seen.push_back(std::move(e));
    }
    // Returns a copy taken under the lock, so a caller can compare it while callbacks keep
    // appending.
    std::vector<std::string> get() const {
        std::lock_guard lock(mtx);
        return seen;
    }
    std::size_t size() const { return get().size(); }
    // Installs the three callbacks, each turning one event into a line of text. The lambdas
    // capture `this`, so the record is written from the link's threads.
    void attach(RadioSerial& link) {
        // Records the code text and the first six voice digits, that is, the first three voice
        // bytes.
        link.on_radio_frame = [this](std::span<const std::uint8_t> vch) {
            add("frame " + radio_test::code_text(vch) + " " +
                radio_test::voice_text(vch).substr(0, 6));
        };
        link.on_ptt_change = [this](bool on) { add(on ? "ptt on" : "ptt off"); };
        link.on_radio_callsign_update = [this](const std::string& cs, const std::string& serial) {
            add("callsign '" + cs + "' '" + serial + "'");
        };
    }
};

// ---- Bring-up ----

TEST(RadioLinkBringUp, IdentifiesSetsVfoAndActivatesAtWorkingPace) {
    LogCapture log;
    RadioSim sim;
    // Default timing: this test checks the real waits, not only the order of frames.
    auto link = make_link(sim, RadioSerialTiming{});
    link->open();
    EXPECT_EQ(link->state(), RadioSerial::State::IDLE);
    ASSERT_TRUE(link->radio_info.load().has_value());
    // The fields follow the log line below: model, origin, firmware, date, serial.
    EXPECT_EQ(*link->radio_info.load(), (RadioInfo{"FT5D", "EUR", "V1.10", "20240115", "4F2A1"}));
    // Apart from polls, bring-up sends exactly three frames, in this order: identify, VFO setting,
    // activation.
    EXPECT_EQ(texts(sim.received()), (std::vector<std::string>{"V0000", "M0045200014", "B00010"}));
    // The VFO frame must be 78 bytes on the wire, beyond the 11 characters compared above.
    EXPECT_EQ(sim.received()[1].bytes.size(), 78u);
    for (const char* line :
         {"RADIO abriendo ", "RADIO iniciando handshake ...",
          "RADIO equipo identificado → modelo=FT5D  origen=EUR  firmware=V1.10  "
          "fecha=20240115  serial=4F2A1",
          "RADIO configurando VFO — freq=144.0MHz offset=+0.600MHz power=LOW2",
          "RADIO configuración M0045 confirmada por la radio", "RADIO activando modo WiresX ...",
          "RADIO modo WiresX activado", "RADIO inicializado correctamente"}) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
    // The open log names the device path and the 38400 baud rate.
    EXPECT_TRUE(log.contains(std::string("RADIO abriendo ") + sim.device() + " @ 38400 baud"));
    link->close();
    EXPECT_EQ(link->state(), RadioSerial::State::CLOSED);
}

// Without the M and B echoes the link only logs warnings, with "vacío" standing for an empty
// reply, and still reaches IDLE.
TEST(RadioLinkBringUp, MissingEchoesAreOnlyWarnings) {
    LogCapture log;
    RadioSim::Options opt;
    opt.echo_m = false;
    opt.echo_b = false;
    RadioSim sim(opt);
    auto link = make_link(sim, fast_timing());
    link->open();
    EXPECT_EQ(link->state(), RadioSerial::State::IDLE);
    EXPECT_TRUE(log.contains("RADIO sin eco M0045 — raw=vacío"));
    EXPECT_TRUE(log.contains("RADIO sin confirmación B00010 — raw=vacío"));
    EXPECT_TRUE(log.contains("RADIO inicializado correctamente"));
}

// The first reply is cut to 46 characters, one short of the 47 the parser needs according to the
// log. That attempt fails and a second V0000 is sent; its reply carries the default serial 4F2A1,
// as in the first bring-up test.
TEST(RadioLinkBringUp, MalformedIdentificationIsRetried) {
    LogCapture log;
    RadioSim sim;
    const std::string good = radio_sim::make_v0030("FT5D", "EUR", "V1.10", "20240115", "4F2A1");
    const std::string short_text = good.substr(0, 46);
    sim.queue_v_reply({short_text});
    auto link = make_link(sim, fast_timing());
    link->open();
    EXPECT_EQ(sim.count("V0000"), 2u);
    EXPECT_TRUE(
        log.contains("RADIO frame V0030 recibido pero mal formado → Frame V demasiado "
                     "corto (46 < 47): '" +
                     short_text + "'"));
    EXPECT_EQ(link->radio_info.load()->serial, "4F2A1");
}

// One reply holds a P frame before the identification. The link finds the V0030 within that reply,
// so only one V0000 goes out.
TEST(RadioLinkBringUp, IdentificationBehindAnotherFrameInOneReply) {
    RadioSim sim;
    const std::string other =
        radio_sim::make_v0030("FTM-100D", "USA", "V2.00", "20231201", "77777");
    sim.queue_v_reply({"P0000000", other});
    auto link = make_link(sim, fast_timing());
    link->open();
    EXPECT_EQ(sim.count("V0000"), 1u);
    EXPECT_EQ(*link->radio_info.load(),
              (RadioInfo{"FTM-100D", "USA", "V2.00", "20231201", "77777"}));
}

// The escape byte is kept as-is in `radio_info`, but the log shows it as the text "\x1b".
TEST(RadioLinkBringUp, ControlCharactersFromTheRadioAreEscapedInTheLog) {
    LogCapture log;
    RadioSim sim;
    sim.queue_v_reply({radio_sim::make_v0030("FT5D\x1b[2J", "EUR", "V1.10", "20240115", "4F2A1")});
    auto link = make_link(sim, fast_timing());
    link->open();
    EXPECT_EQ(link->radio_info.load()->model, "FT5D\x1b[2J");
    EXPECT_TRUE(log.contains("modelo=FT5D\\x1b[2J")) << "the escape sequence reached the log";
}

TEST(RadioLinkBringUp, IdentificationArrivingLateIsNotPartOfTheReply) {
    LogCapture log;
    RadioSim sim;
    // The identification follows 150 ms after another frame: the reply ends 20 ms after the
    // first EOT, so this attempt fails; the late frame waits in the input for the next attempt.
    sim.queue_v_reply(
        {"P0000000", radio_sim::make_v0030("FT5D", "EUR", "V1.10", "20240115", "4F2A1")}, 150ms);
    auto link = make_link(sim, fast_timing());
    link->open();
    EXPECT_EQ(sim.count("V0000"), 2u);
    // The "raw" in the log is the hex of everything the attempt received, here only the P frame.
    EXPECT_TRUE(log.contains("RADIO sin respuesta V0030 (intento 1/10) — raw=" +
                             text::hex_encode(utils_ft5d::build_frame('P', "0000000"))));
    EXPECT_EQ(link->radio_info.load()->serial, "4F2A1");
}

// The simulator ignores only the first V0000; the default reply answers the second.
TEST(RadioLinkBringUp, UnansweredAttemptIsRetriedAtWorkingPace) {
    LogCapture log;
    RadioSim sim;
    sim.queue_v_reply({});  // the first V0000 goes unanswered
    auto link = make_link(sim, RadioSerialTiming{});
    link->open();
    std::vector<Clock::time_point> requests;
    for (const auto& f : sim.received()) {
        if (f.text == "V0000") {
            requests.push_back(f.time);
        }
    }
    ASSERT_EQ(requests.size(), 2u);
    // 1.5 s of listening, then 1.0 s of pause.
    const double gap = ms_between(requests[0], requests[1]);
    // At default timing the gap is 1.5 s of listening plus 1.0 s of pause, 2.5 s. The bounds allow
    // 50 ms early and 1 s late.
    EXPECT_GE(gap, 2450.0);
    EXPECT_LE(gap, 3500.0);
    EXPECT_TRUE(log.contains("RADIO sin respuesta V0030 (intento 1/10) — raw=vacío"));
    EXPECT_EQ(link->state(), RadioSerial::State::IDLE);
}

// With 3 retries and a 0.1 s wait, `open()` throws after exactly three V0000s. `radio_info` stays
// empty.
TEST(RadioLinkBringUp, SilentRadioFailsTheHandshake) {
    LogCapture log;
    RadioSim::Options opt;
    opt.answer_v = false;
    RadioSim sim(opt);
    auto timing = fast_timing();
    timing.v_handshake_retries = 3;
    timing.v_response_timeout = 0.1;
    auto link = make_link(sim, timing);
    try {
        link->open();
        FAIL() << "open succeeded";
    } catch (const RadioError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "RADIO handshake V fallido tras 3 intentos. Verificar baud=38400 y conexión "
                  "USB.");
    }
    EXPECT_EQ(sim.count("V0000"), 3u);
    EXPECT_TRUE(log.contains("RADIO sin respuesta V0030 (intento 1/3) — raw=vacío"));
    EXPECT_TRUE(log.contains("RADIO sin respuesta V0030 (intento 3/3) — raw=vacío"));
    EXPECT_FALSE(link->radio_info.load().has_value());
    // The runner closes the failed link: the radio still gets its P010010.
    EXPECT_TRUE(link->port_open());
    link->close();
    EXPECT_TRUE(sim.wait_for("P010010", 1, 2000ms));
    EXPECT_FALSE(link->port_open());
}

// A stray byte is written before `open()`, and a G frame after the first V0000. Only the G frame
// shows in the logged raw bytes.
TEST(RadioLinkBringUp, UnansweredHandshakeShowsTheBytesReceived) {
    LogCapture log;
    RadioSim::Options opt;
    opt.answer_v = false;
    RadioSim sim(opt);
    auto timing = fast_timing();
    timing.v_handshake_retries = 1;
    timing.v_response_timeout = 0.3;
    auto link = make_link(sim, timing);
    sim.send_raw({'z'});
    // Waiting for the V0000 places the G frame inside that attempt's reply window.
    std::thread later([&] {
        sim.wait_for("V0000", 1, 2000ms);
        sim.send_frame('G', "1");
    });
    EXPECT_THROW(link->open(), RadioError);
    // Joined after `open()` throws, so the helper thread does not outlive the simulator.
    later.join();
    EXPECT_TRUE(log.contains("RADIO sin respuesta V0030 (intento 1/1) — raw=" +
                             text::hex_encode(utils_ft5d::build_frame('G', "1"))));
}

// No simulator is involved. The `SerialError` text carries both the path and the system's message
// for a missing file.
TEST(RadioLinkBringUp, MissingDeviceNamesItAndTheSystemError) {
    auto link = std::make_unique<RadioSerial>(
        RadioSettings{.port = "/nonexistent/ttyUSB9", .sysop = "QZ7TRL"});
    try {
        link->open();
        FAIL() << "opened";
    } catch (const SerialError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("/nonexistent/ttyUSB9"), std::string::npos) << text;
        EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    }
}

// With the RTS option on a pseudo-terminal, `open()` still reaches IDLE. The log line expected
// here names FTM-100D even though the model set is FT5D.
TEST(RadioLinkBringUp, RtsOptionOnAPseudoTerminalStillOpens) {
    LogCapture log;
    RadioSim sim;
    auto link = make_link(sim, fast_timing(), "FT5D", true);
    link->open();
    EXPECT_TRUE(log.contains("RADIO RTS activado (FTM-100D)"));
    EXPECT_EQ(link->state(), RadioSerial::State::IDLE);
}

// ---- Room link and close ----

TEST(RadioLinkRoom, LinkAndCloseSequences) {
    LogCapture log;
    RadioSim sim;
    auto link = make_link(sim, RadioSerialTiming{});
    link->open();
    // Clears what the simulator received so that only `connect_room()`'s frames are examined.
    sim.clear_received();
    link->connect_room();
    EXPECT_EQ(link->state(), RadioSerial::State::CONNECTED);
    EXPECT_TRUE(log.contains("RADIO conectado con la radio"));
    auto frames = sim.received();
    ASSERT_GE(frames.size(), 4u);
    // Polls are kept here because one C0000 is part of the link sequence, between S00011 and
    // S00010.
    EXPECT_EQ(texts({frames.begin(), frames.begin() + 4}, false),
              (std::vector<std::string>{"F00FA200110", "S00011", "C0000", "S00010"}));
    const auto link_frame = *text::hex_decode(constants::F00FA_TEMPLATE_HEX);
    // The link frame is exactly the decoded template bytes; `hex_decode` returns an optional,
    // dereferenced here.
    EXPECT_EQ(frames[0].bytes, link_frame);

    sim.clear_received();
    link->close();
    EXPECT_EQ(link->state(), RadioSerial::State::CLOSED);
    EXPECT_TRUE(log.contains("RADIO cerrando ..."));
    EXPECT_TRUE(log.contains("RADIO puerto cerrado"));
    // `close()`'s frames reach the simulator's records asynchronously, so the test waits for the
    // last one before reading them.
    ASSERT_TRUE(sim.wait_for("P010010", 1, 2000ms));
    frames = sim.received();
    // Closing sends S00010, then F00FA, then P010010. The F00FA that unlinks the room is byte for
    // byte the frame that linked it.
    ASSERT_EQ(texts(frames), (std::vector<std::string>{"S00010", "F00FA200110", "P010010"}));
    // A poll may stand between the frames: find the unlink frame by its text.
    const auto unlink = std::find_if(frames.begin(), frames.end(),
                                     [](const auto& f) { return f.text.starts_with("F00FA"); });
    ASSERT_NE(unlink, frames.end());
    EXPECT_EQ(unlink->bytes, link_frame);
    EXPECT_FALSE(link->port_open());
}

// With no room linked, `close()` sends P010010 and nothing else.
TEST(RadioLinkRoom, CloseWithoutRoomLinkSendsOnlyP010010) {
    RadioSim sim;
    auto link = make_link(sim, fast_timing());
    link->open();
    sim.clear_received();
    link->close();
    ASSERT_TRUE(sim.wait_for("P010010", 1, 2000ms));
    EXPECT_EQ(texts(sim.received()), std::vector<std::string>{"P010010"});
}

// With neither the link echo nor poll answers, `connect_room()` waits out its full default reply
// waits, at least about 3.45 s. It still ends CONNECTED.
TEST(RadioLinkRoom, UnansweredRoomLinkTakesItsFullReplyWaits) {
    RadioSim::Options opt;
    opt.echo_link = false;
    opt.answer_c = false;
    RadioSim sim(opt);
    auto link = make_link(sim, RadioSerialTiming{});
    link->open();
    const auto t0 = Clock::now();
    link->connect_room();
    const double took = ms_between(t0, Clock::now());
    EXPECT_GE(took, 3450.0);
    EXPECT_LT(took, 6000.0);
    EXPECT_EQ(link->state(), RadioSerial::State::CONNECTED);
    // The threads run: the poll goes out.
    EXPECT_TRUE(sim.wait_for("C0000", 2, 3000ms));
}

// A second `connect_room()` sends a second F00FA and restarts the threads. Polls go on, and a
// single key-up gives a single "ptt on", so only one receive thread is running.
TEST(RadioLinkRoom, SecondRoomLinkRestartsTheThreads) {
    RadioSim sim;
    auto link = make_link(sim, fast_timing());
    link->open();
    link->connect_room();
    link->connect_room();
    EXPECT_TRUE(sim.wait_for("F00FA", 2, 5000ms));
    EXPECT_EQ(sim.count("F00FA"), 2u);
    const std::size_t polls = sim.count("C0000");
    // One more poll after the second link shows that the restarted poll thread runs.
    EXPECT_TRUE(sim.wait_for("C0000", polls + 1, 3000ms));
    Events ev;
    ev.attach(*link);
    sim.key_up();
    EXPECT_TRUE(eventually([&] { return ev.size() == 1; }, 3000ms));
    // Leaves time for a second receive thread, were there one, to add a duplicate event.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ev.get(), std::vector<std::string>{"ptt on"});  // one receive thread only
}

// The link was never opened, so there is no thread to wait for.
TEST(RadioLinkRoom, StopWithoutThreadsReturnsAtOnce) {
    RadioSim sim;
    auto link = make_link(sim, fast_timing());
    const auto t0 = Clock::now();
    Access::stop_polling(*link);
    EXPECT_LT(ms_between(t0, Clock::now()), 1000.0);  // far short of the 2 s wait for a thread
}

// ---- Serial primitives ----

TEST(RadioLinkPrimitives, ReplyCollection) {
    // No poll answers, so nothing from the simulator lands in the reads below except the frame the
    // test sends.
    RadioSim::Options opt;
    opt.answer_c = false;
    RadioSim sim(opt);
    auto link = make_link(sim, fast_timing());
    link->open();

    auto t0 = Clock::now();
    // On a silent line, `rx` returns empty only after its whole 0.3 s wait.
    EXPECT_TRUE(Access::rx(*link, 0.3).empty());
    EXPECT_GE(ms_between(t0, Clock::now()), 290.0);

    sim.send_frame('H', "0001");
    // Waits until the simulator has written the H frame and gone idle, plus 20 ms, so the whole
    // frame is already in the input when `rx` starts.
    ASSERT_TRUE(eventually([&] { return !sim.sent().empty() && sim.idle(); }, 1000ms));
    std::this_thread::sleep_for(20ms);
    t0 = Clock::now();
    const auto reply = Access::rx(*link, 1.0);
    const double took = ms_between(t0, Clock::now());
    EXPECT_EQ(utils_ft5d::parse_rx(reply), std::vector<std::string>{"H0001"});
    EXPECT_GE(took, 18.0);   // the 20 ms grace after the EOT
    EXPECT_LT(took, 500.0);  // far short of the 1 s time-out
}

// Writes before `open()` and after `close()` are dropped without an exception.
TEST(RadioLinkPrimitives, WritesWithoutAPortAreDropped) {
    RadioSim sim;
    auto link = make_link(sim, fast_timing());
    const auto frame = utils_ft5d::build_frame('C', "0000");
    EXPECT_NO_THROW(Access::tx(*link, frame));  // never opened
    link->open();
    link->close();
    sim.clear_received();
    EXPECT_NO_THROW(Access::tx(*link, frame));  // closed
    std::this_thread::sleep_for(100ms);
    // The empty prefix counts every frame, so nothing at all reached the simulator.
    EXPECT_EQ(sim.count(""), 0u);
}

// ---- Receive path ----

TEST(RadioLinkReceive, TransmissionFromTheRadioRaisesItsEventsInOrder) {
    RadioSim sim;
    auto link = make_link(sim, fast_timing());
    Events ev;
    ev.attach(*link);
    link->open();
    link->connect_room();
    // Four voice frames from "QZ7TRL" with serial "E0001".
    sim.transmit("QZ7TRL", "E0001", 4);
    ASSERT_TRUE(eventually([&] { return ev.size() >= 8; }, 5000ms)) << ev.size();
    // Expected order: callsign, PTT on, the four frames, a cleared callsign, PTT off.
    std::vector<std::string> expected = {"callsign 'QZ7TRL' 'E0001'", "ptt on"};
    for (unsigned i = 0; i < 4; ++i) {
        char code[8];
        // The code of frame `i` is `(i*11) & 0xFF` as "00XX"; `i` = 3 gives 33 = 0x21, so "0021".
        // The buffer holds the four digits plus the terminator.
        std::snprintf(code, sizeof code, "00%02X", (i * 11) & 0xFF);
        expected.push_back("frame " + std::string(code) + " " +
                           radio_sim::voice_hex(i).substr(0, 6));
    }
    expected.push_back("callsign '' ''");
    expected.push_back("ptt off");
    EXPECT_EQ(ev.get(), expected);
    EXPECT_FALSE(link->radio_transmitting());
}

TEST(RadioLinkReceive, PttCodesOfEachModel) {
    struct Case {
        const char* model;
        const char* on_log;
        const char* off_log;
    };
    const Case cases[] = {
        {"FT5D", "RADIO PTT ON (radio transmitiendo)", "RADIO PTT OFF"},
        {"FTM-100D", "FTM-100D: PTT ON (radio transmitiendo)", "FTM-100D: PTT OFF"},
        {"FTM-510D", "FTM-100D: PTT ON (radio transmitiendo)", "FTM-100D: PTT OFF"},
    };
    for (const auto& c : cases) {
        // A fresh log capture, simulator and link for each model, so no case sees another's lines.
        LogCapture log;
        RadioSim::Options opt;
        opt.model = c.model;
        RadioSim sim(opt);
        auto link = make_link(sim, fast_timing(), c.model);
        Events ev;
        ev.attach(*link);
        link->open();
        link->connect_room();
        sim.key_up();
        ASSERT_TRUE(eventually([&] { return ev.size() >= 1; }, 3000ms)) << c.model;
        EXPECT_TRUE(link->radio_transmitting()) << c.model;
        // Polls answered while keyed repeat the on code: no second event.
        ASSERT_TRUE(sim.wait_for("C0000", sim.count("C0000") + 1, 3000ms)) << c.model;
        // Lets the answer to that poll be handled while still keyed, before the key-down.
        std::this_thread::sleep_for(30ms);
        sim.key_down();
        ASSERT_TRUE(eventually([&] { return ev.size() >= 3; }, 3000ms)) << c.model;
        // A key-down first clears the callsign, then reports PTT off.
        EXPECT_EQ(ev.get(), (std::vector<std::string>{"ptt on", "callsign '' ''", "ptt off"}))
            << c.model;
        // The FTM-510D uses the same log lines as the FTM-100D.
        EXPECT_TRUE(log.contains(c.on_log)) << c.model;
        EXPECT_TRUE(log.contains(c.off_log)) << c.model;
    }
}

// The noise holds 0x01 at every seventh byte and otherwise values from 0x90 to 0xEF (0x90 +
// 0..0x5F). It never contains 0x04, so 3000 bytes go by without an end byte.
TEST(RadioLinkReceive, NoiseDoesNotStopTheLink) {
    RadioSim sim;
    auto link = make_link(sim, fast_timing());
    Events ev;
    ev.attach(*link);
    link->open();
    link->connect_room();
    std::vector<std::uint8_t> noise(3000);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<std::uint8_t>(i % 7 == 0 ? 0x01 : 0x90 + i % 0x60);
    }
    sim.send_raw(noise);
    ASSERT_TRUE(eventually([&] { return sim.idle(); }, 2000ms));
    std::this_thread::sleep_for(50ms);
    // The buffer of an unfinished frame is held to at most 2048 bytes, although 3000 bytes arrived
    // without an EOT.
    EXPECT_LE(Access::partial_size(*link), 2048u);
    // A frame cut off inside the noise runs on to the next EOT: this G frame's.
    sim.send_frame('G', "0");
    // Only this voice frame raises an event; the G frame ends up in the frame cut off by the
    // noise.
    sim.send_voice(5, "0011", radio_sim::voice_hex(9));
    ASSERT_TRUE(eventually([&] { return ev.size() >= 1; }, 3000ms));
    EXPECT_EQ(ev.get(),
              std::vector<std::string>{"frame 0011 " + radio_sim::voice_hex(9).substr(0, 6)});
}

// ---- Transmit path ----

struct TxFrame {
    // Time at which the simulator recorded the frame.
    Clock::time_point time;
    std::string text;
};

// Frames of the transmit path only (polls left out).
std::vector<TxFrame> tx_frames(const RadioSim& sim) {
    std::vector<TxFrame> out;
    for (const auto& f : sim.received()) {
        if (f.text != "C0000") {
            out.push_back({f.time, f.text});
        }
    }
    return out;
}

// Voice frames become "E" plus the frame number (characters 6–9), with an "s" if the code is 0023,
// the silence code. F frames are cut to 5 characters and others to 6, so "P010010" becomes
// "P01001".
std::string label(const std::string& text) {
    if (text.starts_with("E00892")) {
        return "E" + text.substr(6, 4) + (text.substr(10, 4) == "0023" ? "s" : "");
    }
    return text.substr(0, std::min<std::size_t>(text.size(), text.starts_with('F') ? 5 : 6));
}

std::vector<std::string> labels(const std::vector<TxFrame>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) {
        out.push_back(label(f.text));
    }
    return out;
}

// Each test starts with an open link and a linked room. Setup waits for the link's S00010, then 50
// ms, and clears what was received, so a test sees only its own transmit frames.
class RadioLinkTransmit : public ::testing::Test {
protected:
    void SetUp() override {
        link = make_link(sim, fast_timing());
        // Records the `timed_out` flag of every `on_tx_closed` call, from the link's thread, under
        // the mutex.
        link->on_tx_closed = [this](bool timed_out) {
            std::lock_guard lock(closed_mtx);
            closed.push_back(timed_out);
        };
        link->open();
        link->connect_room();
        ASSERT_TRUE(sim.wait_for("S00010", 1, 2000ms));
        std::this_thread::sleep_for(50ms);
        sim.clear_received();
    }

    // Checks that voice slot k goes out about k slots after the first voice frame (generous:
    // loaded machines, sanitizers; the grid is absolute, so a first frame written late is
    // followed by one that comes early by as much).
    static void expect_on_grid(const std::vector<TxFrame>& frames, std::size_t first) {
        // Index `k` counts every entry in `frames`, including the ones skipped. Callers therefore
        // pass only slot frames: the first voice frame, then the frames after S00011. At slot 3
        // the window is 260–600 ms after the first.
        for (std::size_t k = first; k < frames.size(); ++k) {
            if (!frames[k].text.starts_with("E") && !frames[k].text.starts_with("S00010")) {
                continue;
            }
            const double at = ms_between(frames[first].time, frames[k].time);
            const double slot = 100.0 * static_cast<double>(k - first);
            EXPECT_GE(at, slot - 40.0) << "slot " << k - first;
            EXPECT_LE(at, slot + 300.0) << "slot " << k - first;
        }
    }

    // A copy taken under the lock, since the link's thread may still append.
    std::vector<bool> closes() const {
        std::lock_guard lock(closed_mtx);
        return closed;
    }

    // The voice frames among `frames`, as the vocoder text of each.
    static std::vector<std::string> voices(const std::vector<TxFrame>& frames) {
        std::vector<std::string> out;
        for (const auto& f : frames) {
            // Silence frames (code 0023) are left out; the text from position 14 on is the voice
            // digits.
            if (f.text.starts_with("E00892") && f.text.substr(10, 4) != "0023") {
                out.push_back(f.text.substr(14));
            }
        }
        return out;
    }

    // Declared first: the link's handler writes them until the link is gone.
    mutable std::mutex closed_mtx;
    std::vector<bool> closed;  // on_tx_closed calls, in order
    RadioSim sim;
    std::unique_ptr<RadioSerial> link;
};

TEST_F(RadioLinkTransmit, OnePairThenSilenceThenEnd) {
    LogCapture log;
    // A single voice frame with no end mark, so the transmission can only end by the time-out.
    link->queue_ambe(radio_sim::voice_channel(1, 0xA1));
    ASSERT_TRUE(sim.wait_for("S00010", 1, 3000ms));
    const auto frames = tx_frames(sim);
    // E frame 0005 and S00011 arrive in one write: two frames.
    EXPECT_EQ(labels(frames),
              (std::vector<std::string>{"F0052", "E0005", "S00011", "E000As", "E000Fs", "E0014s",
                                        "E0019s", "E001Es", "S00010"}));
    ASSERT_EQ(frames.size(), 9u);
    // One slot between them, less what the simulator took to read the display frame.
    EXPECT_GE(ms_between(frames[0].time, frames[1].time), 60.0);
    std::vector<TxFrame> grid = {frames[1]};
    // The grid starts at E0005 and skips S00011, which leaves in the same write and would
    // otherwise take a slot.
    grid.insert(grid.end(), frames.begin() + 3, frames.end());
    expect_on_grid(grid, 0);
    EXPECT_EQ(log.count("RADIO timeout 500ms sin datos YSF → cerrando TX"), 1u);
    EXPECT_TRUE(eventually([&] { return closes().size() == 1; }, 1000ms));
    EXPECT_EQ(closes(), std::vector<bool>{true}) << "closed by the time-out";
}

// The end mark right after the frame closes the transmission without any silence, and
// `on_tx_closed` gets false.
TEST_F(RadioLinkTransmit, PairThenEndMark) {
    link->queue_ambe(radio_sim::voice_channel(1, 0xA1));
    link->queue_end_tx();
    ASSERT_TRUE(sim.wait_for("S00010", 1, 3000ms));
    // Gives any stray frame after the end time to show up.
    std::this_thread::sleep_for(250ms);
    const auto frames = tx_frames(sim);
    EXPECT_EQ(labels(frames), (std::vector<std::string>{"F0052", "E0005", "S00011", "S00010"}));
    ASSERT_EQ(frames.size(), 4u);
    const double gap = ms_between(frames[1].time, frames[3].time);
    EXPECT_GE(gap, 60.0);  // one slot, less a late read of the voice frame
    EXPECT_LE(gap, 400.0);
    EXPECT_TRUE(eventually([&] { return closes().size() == 1; }, 1000ms));
    EXPECT_EQ(closes(), std::vector<bool>{false}) << "closed by the end mark";
}

// Each `queue_ambe` call drops at most one frame, and the queue never exceeds `MAX_TX_BACKLOG`.
// Every one of the 200 frames is either dropped or played.
TEST_F(RadioLinkTransmit, BacklogIsBoundedAndKeepsTheNewestFrames) {
    std::size_t dropped = 0;
    for (unsigned i = 0; i < 200; ++i) {
        const std::size_t d = link->queue_ambe(radio_sim::voice_channel(i, 0xB0));
        EXPECT_LE(d, 1u);
        dropped += d;
        EXPECT_LE(Access::queued_frames(*link), RadioSerial::MAX_TX_BACKLOG);
    }
    link->queue_end_tx();
    ASSERT_TRUE(sim.wait_for("S00010", 1, 15000ms));
    std::this_thread::sleep_for(250ms);
    const auto frames = tx_frames(sim);
    const auto played = voices(frames);
    // The transmit thread may have taken the first frame before the flood filled the queue;
    // every other frame played is one of the newest 50, in order.
    ASSERT_GE(played.size(), 50u);
    ASSERT_LE(played.size(), 51u);
    for (std::size_t k = 0; k < 50; ++k) {
        // The last 50 played are frames 150 to 199, in order.
        EXPECT_EQ(played[played.size() - 50 + k], radio_sim::voice_hex(150 + k)) << k;
    }
    EXPECT_EQ(dropped + played.size(), 200u);
    const auto all = labels(frames);
    EXPECT_EQ(all.back(), "S00010");
    // However large the backlog, only one S00010 goes out, at the very end.
    EXPECT_EQ(std::count(all.begin(), all.end(), "S00010"), 1);
}

TEST_F(RadioLinkTransmit, DiscardClosesTheTransmissionWithinOneSlot) {
    for (unsigned i = 0; i < 40; ++i) {
        // Forty frames fit without a drop.
        EXPECT_EQ(link->queue_ambe(radio_sim::voice_channel(i, 0xB0)), 0u);
    }
    // Waits until the third voice frame (000F) has gone out, so at most three have been played
    // when the discard comes.
    ASSERT_TRUE(sim.wait_for("E00892000F", 1, 3000ms));
    const auto before = Clock::now();
    const std::size_t dropped = link->discard_tx();
    EXPECT_GE(dropped, 20u);
    // At most 40 − 3 = 37 remain to drop; the lower bound leaves room for a slow machine playing
    // more first.
    EXPECT_LE(dropped, 37u);
    ASSERT_TRUE(sim.wait_for("S00010", 1, 3000ms));
    std::this_thread::sleep_for(300ms);
    auto frames = tx_frames(sim);
    const auto end = std::find_if(frames.begin(), frames.end(),
                                  [](const TxFrame& f) { return f.text == "S00010"; });
    ASSERT_NE(end, frames.end());
    // The S00010 comes within 300 ms of the discard, and nothing follows it. A discard closes the
    // transmission with `timed_out` false.
    EXPECT_LE(ms_between(before, end->time), 300.0);
    EXPECT_EQ(end + 1, frames.end()) << "nothing after the close";
    EXPECT_EQ(voices(frames).size() + dropped, 40u);
    EXPECT_EQ(closes(), std::vector<bool>{false});
    EXPECT_EQ(link->discard_tx(), 0u) << "nothing left to drop";

    // The next frame opens a transmission of its own.
    sim.clear_received();
    // After a discard, the next frame starts from the display frame and E0005 again.
    link->queue_ambe(radio_sim::voice_channel(77, 0xB0));
    link->queue_end_tx();
    ASSERT_TRUE(sim.wait_for("S00010", 1, 3000ms));
    frames = tx_frames(sim);
    EXPECT_EQ(labels(frames), (std::vector<std::string>{"F0052", "E0005", "S00011", "S00010"}));
    EXPECT_EQ(voices(frames), std::vector<std::string>{radio_sim::voice_hex(77)});
}

// A discard with nothing queued returns 0, and the 150 ms pause lets it go by before the frames
// arrive. Three frames then play as E0005, E000A and E000F, framed as usual.
TEST_F(RadioLinkTransmit, DiscardWhileIdleLeavesTheNextTransmissionWhole) {
    EXPECT_EQ(link->discard_tx(), 0u);
    std::this_thread::sleep_for(150ms);
    for (unsigned i = 0; i < 3; ++i) {
        link->queue_ambe(radio_sim::voice_channel(i, 0xB0));
    }
    link->queue_end_tx();
    ASSERT_TRUE(sim.wait_for("S00010", 1, 3000ms));
    const auto frames = tx_frames(sim);
    EXPECT_EQ(labels(frames),
              (std::vector<std::string>{"F0052", "E0005", "S00011", "E000A", "E000F", "S00010"}));
}

TEST_F(RadioLinkTransmit, CallsignTakesEffectInQueueOrder) {
    // The callsign is taken in queue order: it applies to the frames queued after it.
    link->set_rx_callsign("EA1AAA");
    for (unsigned i = 0; i < 3; ++i) {
        link->queue_ambe(radio_sim::voice_channel(i, 0xB0));
    }
    // No end mark between the two talkers: the change of callsign alone closes the first
    // transmission.
    link->set_rx_callsign("EA2BBB-7");
    for (unsigned i = 3; i < 5; ++i) {
        link->queue_ambe(radio_sim::voice_channel(i, 0xB0));
    }
    link->queue_end_tx();
    ASSERT_TRUE(sim.wait_for("S00010", 2, 5000ms));
    const auto frames = tx_frames(sim);
    EXPECT_EQ(labels(frames),
              (std::vector<std::string>{"F0052", "E0005", "S00011", "E000A", "E000F", "S00010",
                                        "F0052", "E0005", "S00011", "E000A", "S00010"}));
    ASSERT_EQ(frames.size(), 11u);
    // In the display frame the callsign sits at 23–32, padded to 10 characters. A "-7" suffix is
    // dropped: "EA2BBB-7" shows as "EA2BBB", at 23 and again at 43.
    EXPECT_EQ(frames[0].text.substr(23, 10), "EA1AAA    ");
    EXPECT_EQ(frames[6].text.substr(23, 10), "EA2BBB    ");
    EXPECT_EQ(frames[6].text.substr(43, 10), "EA2BBB    ");
    const std::vector<std::string> expected = {radio_sim::voice_hex(0), radio_sim::voice_hex(1),
                                               radio_sim::voice_hex(2), radio_sim::voice_hex(3),
                                               radio_sim::voice_hex(4)};
    EXPECT_EQ(voices(frames), expected);
    EXPECT_TRUE(eventually([&] { return closes().size() == 2; }, 1000ms));
    EXPECT_EQ(closes(), (std::vector<bool>{false, false}));
}

TEST_F(RadioLinkTransmit, EndMarkWhileIdleIsIgnored) {
    // An end mark with no transmission open is taken off the queue and sends nothing.
    link->queue_end_tx();
    // The transmit thread takes the mark off the queue; then nothing goes out.
    EXPECT_TRUE(eventually([&] { return Access::queued(*link) == 0u; }, 5000ms));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(tx_frames(sim).empty());
}

// Eight queued frames go out one per slot, numbered 0005 to 0028 in steps of 5, with no silence
// between them.
TEST_F(RadioLinkTransmit, BacklogIsPlayedOnePerSlot) {
    for (unsigned i = 0; i < 8; ++i) {
        link->queue_ambe(radio_sim::voice_channel(i, 0xB0));
    }
    link->queue_end_tx();
    ASSERT_TRUE(sim.wait_for("S00010", 1, 4000ms));
    const auto frames = tx_frames(sim);
    EXPECT_EQ(labels(frames),
              (std::vector<std::string>{"F0052", "E0005", "S00011", "E000A", "E000F", "E0014",
                                        "E0019", "E001E", "E0023", "E0028", "S00010"}));
    std::vector<TxFrame> grid = {frames[1]};
    grid.insert(grid.end(), frames.begin() + 3, frames.end());
    expect_on_grid(grid, 0);
    // The display frame carries the sysop; the voice frames the queued voice.
    EXPECT_EQ(frames[0].text.substr(33, 10), "QZ7TRL    ");
    EXPECT_EQ(frames[4].text.substr(14), radio_sim::voice_hex(2));
}

// A frame that comes after a silent slot continues the same transmission. The numbering goes on
// (silence at 000A, voice at 000F) with no new display frame.
TEST_F(RadioLinkTransmit, GapOf250msIsFilledWithSilence) {
    link->queue_ambe(radio_sim::voice_channel(1, 0xA1));
    // The next frame comes in the gap: after the slot that went out as silence, within the one
    // that follows it (a fixed 250 ms would hit a slot edge on a busy machine).
    ASSERT_TRUE(sim.wait_for("E00892000A", 1, 3000ms));
    link->queue_ambe(radio_sim::voice_channel(2, 0xA2));
    link->queue_end_tx();
    ASSERT_TRUE(sim.wait_for("S00010", 1, 3000ms));
    const auto frames = tx_frames(sim);
    EXPECT_EQ(labels(frames),
              (std::vector<std::string>{"F0052", "E0005", "S00011", "E000As", "E000F", "S00010"}));
}

// After a close by time-out, the next frame starts over from F0052 and E0005, with the callsign at
// 23 and 43 and its suffix dropped.
TEST_F(RadioLinkTransmit, NewTransmissionAfterTimeoutStartsOver) {
    link->set_rx_callsign("EA1XYZ-7");
    link->queue_ambe(radio_sim::voice_channel(1, 0xA1));
    ASSERT_TRUE(sim.wait_for("S00010", 1, 3000ms));
    link->queue_ambe(radio_sim::voice_channel(2, 0xA2));
    link->queue_end_tx();
    ASSERT_TRUE(sim.wait_for("S00010", 2, 3000ms));
    const auto all = labels(tx_frames(sim));
    EXPECT_EQ(std::count(all.begin(), all.end(), "F0052"), 2);
    EXPECT_EQ(std::count(all.begin(), all.end(), "E0005"), 2);
    const auto frames = tx_frames(sim);
    EXPECT_EQ(frames.back().text, "S00010");
    EXPECT_EQ(frames[0].text.substr(23, 10), "EA1XYZ    ");
    EXPECT_EQ(frames[0].text.substr(43, 10), "EA1XYZ    ");
}

// `close()` in the middle of a transmission ends with the unlink and P010010. The frames still
// queued are left in the queue, not played.
TEST_F(RadioLinkTransmit, CloseDuringATransmissionSendsNoEnd) {
    for (unsigned i = 0; i < 20; ++i) {
        link->queue_ambe(radio_sim::voice_channel(i, 0xB0));
    }
    ASSERT_TRUE(sim.wait_for("E00892000F", 1, 3000ms));
    link->close();
    ASSERT_TRUE(sim.wait_for("P010010", 1, 5000ms));
    std::this_thread::sleep_for(300ms);
    const auto frames = labels(tx_frames(sim));
    // The close sequence itself ends with the unlink and P010010; the transmit thread adds
    // nothing after the stop (no S00010 of its own, no further voice).
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), "P01001");
    const auto p = std::find(frames.begin(), frames.end(), "P01001");
    EXPECT_EQ(p + 1, frames.end());
    EXPECT_GT(Access::queued(*link), 0u);
}

// ---- Poll, silence detection and reconnection ----

TEST(RadioLinkPoll, AnsweringRadioStaysLinkedWithOnePollPerSecond) {
    LogCapture log;
    RadioSim sim;
    auto timing = fast_timing();
    // Only the poll interval and the reconnect time-out are set to their defaults, so polls keep
    // their working pace.
    timing.poll_interval = RadioSerialTiming{}.poll_interval;
    timing.reconnect_timeout = RadioSerialTiming{}.reconnect_timeout;
    auto link = make_link(sim, timing);
    link->open();
    link->connect_room();
    sim.clear_received();
    std::this_thread::sleep_for(3500ms);
    const auto polls = sim.count("C0000");
    EXPECT_GE(polls, 3u);
    // Three or four polls in 3.5 s comes to about one per second, and no reconnection starts.
    EXPECT_LE(polls, 4u);
    EXPECT_FALSE(log.contains("reconectando"));
}

TEST(RadioLinkPoll, SilentRadioIsReconnectedAtWorkingPace) {
    LogCapture log;
    RadioSim sim;
    auto link = make_link(sim, RadioSerialTiming{});
    link->open();
    link->connect_room();
    ASSERT_TRUE(eventually([&] { return sim.count("C0000") >= 2; }, 3000ms));
    // Lets the answer to the last poll be recorded, so `sent().back()` is the last answer before
    // the silence.
    std::this_thread::sleep_for(50ms);
    sim.set_silent(true);
    const auto sent = sim.sent();
    ASSERT_FALSE(sent.empty());
    const auto last_answer = sent.back().time;
    sim.clear_received();

    ASSERT_TRUE(log.wait_for("RADIO sin respuesta por 5s — reconectando …", 9000ms));
    const double warned = ms_between(last_answer, Clock::now());
    // With default timing the warning comes between 5 and 7 s after the last answer.
    EXPECT_GE(warned, 5000.0);
    EXPECT_LE(warned, 7000.0);
    sim.set_silent(false);

    ASSERT_TRUE(log.wait_for("RADIO reconexión exitosa", 9000ms));
    // The room was linked before: it is linked again.
    EXPECT_EQ(link->state(), RadioSerial::State::CONNECTED);
    EXPECT_TRUE(sim.room_linked());
    EXPECT_TRUE(log.contains("RADIO sala enlazada de nuevo"));
    const auto frames = sim.received();
    const auto v =
        std::find_if(frames.begin(), frames.end(), [](const auto& f) { return f.text == "V0000"; });
    ASSERT_NE(v, frames.end());
    // Closed, then reopened about a second later.
    EXPECT_GE(ms_between(last_answer, v->time), 5000.0 + 1000.0);
    // The received frames were cleared once the silence began, so this F00FA is the room being
    // linked again.
    EXPECT_EQ(sim.count("F00FA"), 1u);
    // The link keeps polling afterwards.
    const auto polls = sim.count("C0000");
    EXPECT_TRUE(sim.wait_for("C0000", polls + 1, 3000ms));

    // The close unlinks the room again.
    sim.clear_received();
    link->close();
    ASSERT_TRUE(sim.wait_for("P010010", 1, 2000ms));
    // Closing sends one S00010 and one F00FA, unlinking the room the reconnection linked.
    EXPECT_EQ(sim.count("S00010"), 1u);
    EXPECT_EQ(sim.count("F00FA"), 1u);
    EXPECT_FALSE(sim.room_linked());
}

TEST(RadioLinkPoll, ReconnectionLinksTheRoomAgainSoVoicePlays) {
    LogCapture log;
    RadioSim sim;
    auto timing = fast_timing();
    // A short poll interval and a 0.5 s reconnect time-out bring the reconnection on quickly.
    timing.poll_interval = 0.1;
    timing.reconnect_timeout = 0.5;
    auto link = make_link(sim, timing);
    link->open();
    EXPECT_FALSE(sim.room_linked());
    link->connect_room();
    EXPECT_TRUE(sim.room_linked());
    // The device disappears: reopening fails, and the simulator drops its room link.
    sim.vanish();
    ASSERT_TRUE(log.wait_for("RADIO reconexión fallida: ", 5000ms));
    EXPECT_FALSE(sim.room_linked());
    sim.reappear();
    ASSERT_TRUE(log.wait_for("RADIO reconexión exitosa", 5000ms));
    EXPECT_TRUE(sim.room_linked());
    EXPECT_EQ(link->state(), RadioSerial::State::CONNECTED);

    sim.clear_received();
    for (unsigned i = 0; i < 3; ++i) {
        link->queue_ambe(radio_sim::voice_channel(i, 0xB0));
    }
    link->queue_end_tx();
    ASSERT_TRUE(sim.wait_for("S00010", 1, 3000ms));
    EXPECT_EQ(sim.count("E00892"), 3u);
    // After the reconnection, the simulator accepts all three voice frames and refuses none.
    EXPECT_EQ(sim.refused_voice(), 0u);

    sim.clear_received();
    link->close();
    ASSERT_TRUE(sim.wait_for("P010010", 1, 2000ms));
    std::vector<std::string> closing;
    for (const auto& f : sim.received()) {
        if (f.text != "C0000") {
            closing.push_back(f.text.substr(0, std::min<std::size_t>(f.text.size(), 7)));
        }
    }
    // Seven-character prefixes: S00010, the unlink frame, then P010010.
    EXPECT_EQ(closing, (std::vector<std::string>{"S00010", "F00FA20", "P010010"}));
    EXPECT_FALSE(sim.room_linked());
}

TEST(RadioLinkPoll, SimulatorRefusesVoiceOutsideTheRoom) {
    RadioSim sim;
    auto link = make_link(sim, fast_timing());
    link->open();
    link->connect_room();
    // Unlinked behind the link's back (an F00FA of someone else's): voice is refused.
    RadioSerialTestAccess::tx(*link, *text::hex_decode(constants::F00FA_TEMPLATE_HEX));
    ASSERT_TRUE(eventually([&] { return !sim.room_linked(); }, 2000ms));
    link->queue_ambe(radio_sim::voice_channel(1, 0xB0));
    link->queue_end_tx();
    // The second S00010 ends the transmission; the first came from `connect_room()`.
    ASSERT_TRUE(sim.wait_for("S00010", 2, 3000ms));
    EXPECT_EQ(sim.count("E00892"), 0u);
    // The one queued voice frame is refused, and no E frame is counted.
    EXPECT_EQ(sim.refused_voice(), 1u);
}

TEST(RadioLinkPoll, VanishedDeviceIsRetriedUntilItComesBack) {
    LogCapture log;
    RadioSim sim;
    auto timing = fast_timing();
    timing.poll_interval = 0.1;
    timing.reconnect_timeout = 0.5;
    auto link = make_link(sim, timing);
    link->open();
    link->connect_room();
    sim.vanish();
    // Waits for at least three failed reopenings, so retries go on while the device is gone.
    ASSERT_TRUE(log.wait_for("RADIO reconexión fallida: ", 5000ms, 3));
    const auto lines = log.lines();
    const auto failed = std::find_if(lines.begin(), lines.end(), [](const auto& l) {
        return l.starts_with("RADIO reconexión fallida: ");
    });
    // The failure line names the device and the system's message for a missing file.
    EXPECT_NE(failed->find(sim.device()), std::string::npos) << *failed;
    EXPECT_NE(failed->find("No such file or directory"), std::string::npos) << *failed;
    // Between attempts the port stays closed.
    EXPECT_FALSE(link->port_open());

    sim.reappear();
    ASSERT_TRUE(log.wait_for("RADIO reconexión exitosa", 5000ms));
    EXPECT_TRUE(link->port_open());
    EXPECT_TRUE(sim.wait_for("C0000", 1, 3000ms));
}

TEST(RadioLinkPoll, LinkChangesAreReportedOnceEachWay) {
    // The loss is reported once however many reconnections fail, and the return once.
    struct Case {
        const char* name;
        bool vanish;  // else the radio falls silent
    };
    const Case cases[] = {{"device vanishes", true}, {"radio falls silent", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        RadioSim sim;
        auto timing = fast_timing();
        timing.poll_interval = 0.1;
        timing.reconnect_timeout = 0.5;
        // Two handshake attempts per reconnection keep each failed reopening short.
        timing.v_handshake_retries = 2;
        std::mutex mtx;
        std::vector<bool> changes;
        // A copy taken under the lock, since `on_link_change` runs on the link's thread.
        const auto seen = [&] {
            std::lock_guard lock(mtx);
            return changes;
        };
        auto link = make_link(sim, timing);  // its threads end before the record goes
        link->on_link_change = [&](bool up) {
            std::lock_guard lock(mtx);
            changes.push_back(up);
        };
        link->open();
        link->connect_room();
        std::this_thread::sleep_for(300ms);  // polls answered: nothing to report
        EXPECT_TRUE(seen().empty());

        if (c.vanish) {
            sim.vanish();
        } else {
            sim.set_silent(true);
        }
        ASSERT_TRUE(log.wait_for("RADIO reconexión fallida: ", 10000ms, 2));
        // Two failures have been logged, yet the loss is reported only once.
        EXPECT_EQ(seen(), std::vector<bool>{false});

        if (c.vanish) {
            sim.reappear();
        } else {
            sim.set_silent(false);
        }
        ASSERT_TRUE(log.wait_for("RADIO reconexión exitosa", 10000ms));
        ASSERT_TRUE(eventually([&] { return seen().size() >= 2; }, 2000ms));
        // The return after a success is reported once.
        EXPECT_EQ(seen(), (std::vector<bool>{false, true}));

        // Lost again after the return: reported again.
        if (c.vanish) {
            sim.vanish();
        } else {
            sim.set_silent(true);
        }
        ASSERT_TRUE(eventually([&] { return seen().size() >= 3; }, 5000ms));
        EXPECT_EQ(seen(), (std::vector<bool>{false, true, false}));
        // Closed inside the loop, so each case's threads stop before its record and simulator go.
        link->close();
    }
}

TEST(RadioLinkPoll, CloseEndsAReconnectionAtOnce) {
    LogCapture log;
    RadioSim sim;
    // Default timing except for fast polls, the reconnect time-out, the reconnect pause and the
    // settle. The handshake keeps its 1.5 s reply waits and 1 s pauses.
    auto timing = RadioSerialTiming{};
    timing.poll_interval = 0.1;
    timing.reconnect_timeout = 0.3;
    timing.reconnect_pause = 0.05;
    timing.open_settle = 0.05;
    auto link = make_link(sim, timing);
    link->open();
    link->connect_room();
    sim.set_silent(true);
    sim.clear_received();
    // The reconnection is now in its handshake: 1.5 s reply waits, 1 s pauses.
    ASSERT_TRUE(sim.wait_for("V0000", 1, 5000ms));
    const auto t0 = Clock::now();
    link->close();
    const double close_took = ms_between(t0, Clock::now());
    // `close()` cuts the handshake's waits short, returning within 1 s.
    EXPECT_LT(close_took, 1000.0);
    // The frames of close() itself may reach the simulator's records after it returns; any
    // other frame would come from a reconnection that went on.
    const auto not_from_close = [&] {
        const auto frames = sim.received();
        return std::count_if(frames.begin(), frames.end(), [](const auto& f) {
            return !f.text.starts_with("S00010") && !f.text.starts_with("F00FA") &&
                   !f.text.starts_with("P010010");
        });
    };
    const auto after_close = not_from_close();
    const auto t1 = Clock::now();
    link.reset();  // joins the threads
    EXPECT_LT(ms_between(t1, Clock::now()), 1000.0);
    std::this_thread::sleep_for(200ms);
    // No other frame came in the 200 ms after the threads were joined, so the reconnection went no
    // further.
    EXPECT_EQ(not_from_close(), after_close);
    // Stopping a reconnection is not logged as a failed one.
    EXPECT_FALSE(log.contains("RADIO reconexión fallida"));
}

// Default timing with an unanswered V0000, and `close()` comes from another thread once the first
// V0000 has gone out.
TEST(RadioLinkPoll, CloseDuringTheBringUpEndsItsWaits) {
    RadioSim::Options opt;
    opt.answer_v = false;
    RadioSim sim(opt);
    auto link = make_link(sim, RadioSerialTiming{});
    std::thread closer([&] {
        sim.wait_for("V0000", 1, 5000ms);
        link->close();
    });
    const auto t0 = Clock::now();
    // The close makes `open()` throw `RadioError` rather than run through its retries.
    EXPECT_THROW(link->open(), RadioError);
    closer.join();
    EXPECT_LT(ms_between(t0, Clock::now()), 2500.0);  // a silent handshake would take ~24 s
    // No second attempt starts after the close.
    EXPECT_EQ(sim.count("V0000"), 1u);
}

}  // namespace
