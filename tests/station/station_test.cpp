#include "station/station.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/config.h"
#include "net/net_test_support.h"
#include "radio/fast_timing.h"
#include "radio_sim.h"
#include "server_sim.h"
#include "station/event_queue.h"

namespace {

using namespace std::chrono_literals;
using radio_sim::RadioSim;
using server_sim::Kind;
using server_sim::ServerSim;
using station::Event;
using station::LinkReason;
using station::RadioState;
using station::ReflectorState;
using Station = station::Station;

using EventKind = Event::Kind;

// Loss is noticed within about a second; a login waits a second for its answer, and a re-link
// that failed is tried again after a moment rather than the working 15 s (a slow machine can
// spend the first try while the server is still silent).
YSFClient::Tuning fast_loss() {
    YSFClient::Tuning tuning = net_test::quiet();
    tuning.keepalive_period = 200ms;
    tuning.ack_timeout = 800ms;
    tuning.socket_timeout = 1000ms;
    tuning.relink_pause = 300ms;
    return tuning;
}

station::Target target_of(const ServerSim& server, const std::string& name) {
    return {{"127.0.0.1", server.port(), ysf_client::Protocol::ysf, ""}, name, ""};
}

// One step of what a station reports, as the tests compare it.
struct Step {
    EventKind kind;
    RadioState radio;
    ReflectorState reflector;
    std::string target;  // the event's target name, empty for none
    LinkReason reason = LinkReason::startup;

    friend bool operator==(const Step&, const Step&) = default;
};

std::string describe(const Step& s) {
    return std::string(station::kind_word(s.kind)) + "(" +
           std::string(station::radio_word(s.radio)) + ", " +
           std::string(station::reflector_word(s.reflector)) + ", " + s.target + ", " +
           std::string(station::reason_word(s.reason)) + ")";
}

// A station on the radio simulator, with a queue that records everything it reports.
class StationTest : public ::testing::Test {
protected:
    Station& make(std::optional<station::Target> home = std::nullopt,
                  std::optional<std::chrono::milliseconds> home_after = std::nullopt,
                  YSFClient::Tuning tuning = net_test::quiet()) {
        const config::Config cfg = config::parse_config(
            "[ft5d]\nport = " + radio.device() + "\nsysop = QZ7TRL\n[ysf]\ncallsign = QZ7TRL\n",
            "t.ini");
        Station::Options options{.radio = settings::radio_settings(cfg),
                                 .client = settings::client_settings(cfg),
                                 .radio_timing = radio_test::fast_timing(),
                                 .tuning = std::move(tuning),
                                 .home = std::move(home),
                                 .home_after = home_after};
        station = std::make_unique<Station>(std::move(options));
        station->subscribe([this](const Event& e) { events.push(e); });
        return *station;
    }

    // Takes events until one matches `done`; the steps of the radio and reflector changes seen on
    // the way (and the matching one) are appended to `steps`. False after `limit`.
    bool until(const std::function<bool(const Event&)>& done,
               std::chrono::milliseconds limit = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto e = events.pop(100ms);
            if (!e) {
                continue;
            }
            // The first event, the subscriber's look at the state, repeats the number of the last.
            EXPECT_TRUE(seen.empty() || e->seq > last_seq) << "events out of order";
            last_seq = e->seq;
            seen.push_back(*e);
            if (e->kind == EventKind::radio || e->kind == EventKind::reflector) {
                steps.push_back(
                    {e->kind, e->radio, e->reflector, e->target ? e->target->name : "", e->reason});
            }
            if (done(*e)) {
                return true;
            }
        }
        return false;
    }
    bool until_reflector(ReflectorState state, std::chrono::milliseconds limit = 15s) {
        return until(
            [state](const Event& e) {
                return e.kind == EventKind::reflector && e.reflector == state;
            },
            limit);
    }
    bool until_radio(RadioState state, std::chrono::milliseconds limit = 15s) {
        return until(
            [state](const Event& e) { return e.kind == EventKind::radio && e.radio == state; },
            limit);
    }
    // The steps recorded since the last call.
    std::vector<Step> take_steps() {
        std::vector<Step> out;
        out.swap(steps);
        return out;
    }
    static std::string listing(const std::vector<Step>& steps) {
        std::string text;
        for (const auto& s : steps) {
            text += describe(s) + "\n";
        }
        return text;
    }

    RadioSim radio;
    ServerSim server_a{{.kind = Kind::ysf}};
    ServerSim server_b{{.kind = Kind::ysf}};
    station::EventQueue events{4096};
    std::vector<Event> seen;
    std::vector<Step> steps;
    std::uint64_t last_seq = 0;
    // Last: it goes first, while the simulators still run.
    std::unique_ptr<Station> station;
};

constexpr auto R = EventKind::radio;
constexpr auto F = EventKind::reflector;

TEST_F(StationTest, BringsTheRadioUpThenLinksTheReflector) {
    Station& s = make();
    s.open_radio();
    s.link(target_of(server_a, "Lab A"), LinkReason::startup);
    ASSERT_TRUE(until_reflector(ReflectorState::linked)) << listing(steps);
    const std::vector<Step> expected = {
        {R, RadioState::off, ReflectorState::none, ""},  // the subscriber's first look
        {R, RadioState::connecting, ReflectorState::none, ""},
        {R, RadioState::linked, ReflectorState::none, ""},
        {F, RadioState::linked, ReflectorState::connecting, "Lab A"},
        {F, RadioState::linked, ReflectorState::linked, "Lab A"},
    };
    EXPECT_EQ(take_steps(), expected) << listing(steps);
    const bool identified = std::any_of(seen.begin(), seen.end(), [](const Event& e) {
        return e.kind == EventKind::radio_info && e.info && e.info->model.find("FT5D") == 0;
    });
    EXPECT_TRUE(identified);
    ASSERT_TRUE(s.first_link(1s));
    EXPECT_EQ(s.first_link(0ms)->outcome, Station::Start::ok);
    const auto now = s.snapshot();
    EXPECT_EQ(now.reflector, ReflectorState::linked);
    EXPECT_EQ(now.target->name, "Lab A");
}

// A switch unlinks the old reflector first (its server hears the unlink), then links the new
// one; the steps carry the reason of the switch.
TEST_F(StationTest, SwitchUnlinksTheOldReflectorBeforeLinkingTheNew) {
    Station& s = make();
    s.open_radio();
    s.link(target_of(server_a, "Lab A"), LinkReason::startup);
    ASSERT_TRUE(until_reflector(ReflectorState::linked));
    take_steps();

    s.link(target_of(server_b, "Lab B"), LinkReason::remote);
    ASSERT_TRUE(until_reflector(ReflectorState::linked)) << listing(steps);
    const std::vector<Step> expected = {
        {F, RadioState::linked, ReflectorState::none, "Lab A", LinkReason::remote},
        {F, RadioState::linked, ReflectorState::connecting, "Lab B", LinkReason::remote},
        {F, RadioState::linked, ReflectorState::linked, "Lab B", LinkReason::remote},
    };
    EXPECT_EQ(take_steps(), expected) << listing(steps);
    ASSERT_TRUE(server_a.wait_for("YSFU", 1, 2s));
    const auto unlink_at = server_a.received("YSFU").front().at;
    const auto login_at = server_b.received("YSFP").front().at;
    EXPECT_LT(unlink_at, login_at);
}

// The newest request wins: a choice made while a login still waits for its server ends that
// login at once and links the choice.
TEST_F(StationTest, AChoiceMadeDuringALoginIsKept) {
    server_a.set_silent(true);
    YSFClient::Tuning slow_login = net_test::quiet();
    slow_login.socket_timeout = 30s;
    Station& s = make(std::nullopt, std::nullopt, slow_login);
    s.open_radio();
    s.link(target_of(server_a, "Lab A"), LinkReason::user);
    ASSERT_TRUE(until_reflector(ReflectorState::connecting));
    ASSERT_TRUE(server_a.wait_for("YSFP", 1, 5s));
    s.link(target_of(server_b, "Lab B"), LinkReason::user);
    ASSERT_TRUE(until_reflector(ReflectorState::linked, 10s)) << listing(steps);
    EXPECT_EQ(s.snapshot().target->name, "Lab B");
}

// The server goes silent: the station says so and the client relinks; when the server answers
// again the link is back, without anyone asking.
TEST_F(StationTest, ServerSilentThenBack) {
    Station& s = make(std::nullopt, std::nullopt, fast_loss());
    s.open_radio();
    s.link(target_of(server_a, "Lab A"), LinkReason::user);
    ASSERT_TRUE(until_reflector(ReflectorState::linked));
    take_steps();
    server_a.set_silent(true);
    ASSERT_TRUE(until_reflector(ReflectorState::relinking)) << listing(steps);
    server_a.set_silent(false);
    ASSERT_TRUE(until_reflector(ReflectorState::linked)) << listing(steps);
    const std::vector<Step> expected = {
        {F, RadioState::linked, ReflectorState::relinking, "Lab A", LinkReason::user},
        {F, RadioState::linked, ReflectorState::linked, "Lab A", LinkReason::user},
    };
    EXPECT_EQ(take_steps(), expected);
}

// A server that does not answer the login: no answer, and the link comes up when it answers.
TEST_F(StationTest, NoAnswerAtTheLoginThenLinked) {
    server_a.set_silent(true);
    Station& s = make(std::nullopt, std::nullopt, fast_loss());
    s.open_radio();
    s.link(target_of(server_a, "Lab A"), LinkReason::startup);
    ASSERT_TRUE(until_reflector(ReflectorState::no_answer)) << listing(steps);
    const auto started = s.first_link(1s);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->outcome, Station::Start::ok) << "a login without answer goes on trying";
    server_a.set_silent(false);
    ASSERT_TRUE(until_reflector(ReflectorState::linked)) << listing(steps);
}

// The radio's device vanishes: the station reports the radio reconnecting, then linked again
// once the device is back; the reflector stays linked meanwhile.
TEST_F(StationTest, RadioVanishesAndReturns) {
    Station& s = make();
    s.open_radio();
    s.link(target_of(server_a, "Lab A"), LinkReason::user);
    ASSERT_TRUE(until_reflector(ReflectorState::linked));
    take_steps();
    radio.vanish();
    ASSERT_TRUE(until_radio(RadioState::reconnecting)) << listing(steps);
    radio.reappear();
    ASSERT_TRUE(until_radio(RadioState::linked)) << listing(steps);
    const std::vector<Step> expected = {
        {R, RadioState::reconnecting, ReflectorState::linked, "Lab A", LinkReason::user},
        {R, RadioState::linked, ReflectorState::linked, "Lab A", LinkReason::user},
    };
    auto got = take_steps();
    for (auto& step : got) {
        step.reason = LinkReason::user;  // radio events carry no reason of their own
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(s.snapshot().reflector, ReflectorState::linked);
}

// Away from home and quiet for the set time, the station returns to the home reflector by
// itself (reason timer), unlinking the other first.
TEST_F(StationTest, QuietLinkReturnsToTheHomeReflector) {
    Station& s = make(target_of(server_a, "Home"), 1500ms);
    s.open_radio();
    s.link_home(LinkReason::startup);
    ASSERT_TRUE(until_reflector(ReflectorState::linked));
    s.link(target_of(server_b, "Away"), LinkReason::user);
    ASSERT_TRUE(until([](const Event& e) {
        return e.kind == EventKind::reflector && e.reflector == ReflectorState::linked &&
               e.target->name == "Away";
    }));
    take_steps();
    ASSERT_TRUE(until([](const Event& e) {
        return e.kind == EventKind::reflector && e.reflector == ReflectorState::linked &&
               e.target->name == "Home";
    }, 10s)) << listing(steps);
    const std::vector<Step> expected = {
        {F, RadioState::linked, ReflectorState::none, "Away", LinkReason::timer},
        {F, RadioState::linked, ReflectorState::connecting, "Home", LinkReason::timer},
        {F, RadioState::linked, ReflectorState::linked, "Home", LinkReason::timer},
    };
    EXPECT_EQ(take_steps(), expected);
    ASSERT_TRUE(server_b.wait_for("YSFU", 1, 2s));
}

// A stop at each stage ends what is in progress at once; the last steps always say the
// reflector is unlinked (when it was there) and the radio is off.
TEST_F(StationTest, StopDuringEachStage) {
    enum class Stage { bring_up, login, linked };
    struct Case {
        const char* name;
        Stage stage;
    };
    const Case cases[] = {{"during the bring-up", Stage::bring_up},
                          {"during the login", Stage::login},
                          {"while linked", Stage::linked}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RadioSim::Options radio_options;
        radio_options.answer_v = c.stage != Stage::bring_up;
        RadioSim quiet_radio(radio_options);
        ServerSim server({.kind = Kind::ysf});
        server.set_silent(c.stage == Stage::login);
        const config::Config cfg = config::parse_config(
            "[ft5d]\nport = " + quiet_radio.device() + "\n[ysf]\ncallsign = QZ7TRL\n", "t.ini");
        RadioSerial::Timing slow = radio_test::fast_timing();
        slow.v_response_timeout = 20;  // a bring-up that would wait long
        YSFClient::Tuning tuning = net_test::quiet();
        tuning.socket_timeout = 30s;  // a login that would wait long
        station::EventQueue queue(1024);
        auto s = std::make_unique<Station>(Station::Options{.radio = settings::radio_settings(cfg),
                                                            .client = settings::client_settings(cfg),
                                                            .radio_timing = slow,
                                                            .tuning = tuning});
        s->subscribe([&queue](const Event& e) { queue.push(e); });
        s->open_radio();
        s->link(target_of(server, "Lab"), LinkReason::user);
        switch (c.stage) {
        case Stage::bring_up:
            ASSERT_TRUE(quiet_radio.wait_for("V", 1, 5s));
            break;
        case Stage::login:
            ASSERT_TRUE(server.wait_for("YSFP", 1, 5s));
            break;
        case Stage::linked:
            ASSERT_TRUE(server.wait_for("YSFI", 1, 5s));
            break;
        }
        const auto asked = std::chrono::steady_clock::now();
        s.reset();
        const auto took = std::chrono::steady_clock::now() - asked;
        EXPECT_LT(took, 8s) << "the stop waited for a time-out";
        std::vector<Event> got;
        while (auto e = queue.pop(0ms)) {
            got.push_back(*e);
        }
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back().kind, EventKind::radio);
        EXPECT_EQ(got.back().radio, RadioState::off);
        EXPECT_EQ(got.back().reflector, ReflectorState::none);
        if (c.stage == Stage::linked) {
            EXPECT_TRUE(server.wait_for("YSFU", 1, 2s));
        }
    }
}

// A radio that cannot be opened: the radio failed, with the port's error, and the first link
// reports it.
TEST_F(StationTest, RadioThatCannotBeOpenedFails) {
    const config::Config cfg =
        config::parse_config("[ft5d]\nport = /dev/tarnvale-none\n[ysf]\ncallsign = QZ7TRL\n", "t.ini");
    Station s({.radio = settings::radio_settings(cfg),
               .client = settings::client_settings(cfg),
               .radio_timing = radio_test::fast_timing()});
    station::EventQueue queue(64);
    s.subscribe([&queue](const Event& e) { queue.push(e); });
    s.open_radio();
    s.link(target_of(server_a, "Lab"), LinkReason::startup);
    std::optional<Station::StartResult> started;
    for (int i = 0; i < 100 && !started; ++i) {
        started = s.first_link(100ms);
    }
    ASSERT_TRUE(started);
    EXPECT_EQ(started->outcome, Station::Start::radio_failed);
    EXPECT_NE(started->message.find("/dev/tarnvale-none"), std::string::npos) << started->message;
    EXPECT_EQ(s.snapshot().radio, RadioState::failed);
    EXPECT_TRUE(server_a.received("YSFP").empty()) << "no login without a radio";
}

// A radio over while nothing is linked reached no server: its record says it was not sent. The
// same over while linked was sent.
TEST_F(StationTest, RadioOverWithoutALinkIsNotSent) {
    Station& s = make();
    s.open_radio();
    ASSERT_TRUE(until_radio(RadioState::linked));
    const auto over_end = [](const Event& e) { return e.kind == EventKind::over_end; };

    radio.transmit("QZ1AA", "12345", 5);
    ASSERT_TRUE(until(over_end, 10s));
    const OverRecord lone = seen.back().over;
    EXPECT_FALSE(lone.sent);
    EXPECT_EQ(lone.talker, "QZ1AA");
    EXPECT_EQ(lone.direction, OverDirection::radio_to_net);
    EXPECT_GE(lone.dropped, 1u);

    s.link(target_of(server_a, "Lab"), LinkReason::user);
    ASSERT_TRUE(until_reflector(ReflectorState::linked));
    radio.transmit("QZ1AA", "12345", 5);
    ASSERT_TRUE(until(over_end, 10s));
    EXPECT_TRUE(seen.back().over.sent);
    EXPECT_GE(seen.back().over.frames, 1u);
}

}  // namespace
