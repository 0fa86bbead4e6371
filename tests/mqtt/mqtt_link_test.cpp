/*
 * Exercises MqttLink against a local test broker. It checks what the link publishes on
 * `<name>/status` and `<name>/json` for station events and how it answers `<name>/command` through
 * the Control callbacks. It also covers a broker that is absent, restarts, rejects the link or
 * needs TLS. Each test starts its own Broker and a Watcher client that records every message, then
 * builds the link, which connects on its own. Tests wait for "online" before relying on its
 * subscription or its publishing. Desk stands in for the station and keeps the calls it receives
 * under a mutex, so the test thread can read them while the link calls it.
 */
#include "mqtt/mqtt_link.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/text.h"
#include "mqtt/mqtt_test_support.h"

namespace {

using namespace std::chrono_literals;
using mqtt_test::Broker;
using mqtt_test::LogCapture;
using mqtt_test::over_event;
using mqtt_test::reflector_event;
using mqtt_test::Watcher;
using mqtt_test::ysf_target;
using station::LinkReason;
using station::ReflectorState;
using Json = nlohmann::json;

// Loopback broker with the test credentials. commands defaults to false, so only tests that pass
// true expect replies on the command topic.
settings::Mqtt link_settings(int port, const std::string& name, bool commands = false) {
    settings::Mqtt s;
    s.host = "127.0.0.1";
    s.port = port;
    s.username = mqtt_test::USER;
    s.password = mqtt_test::PASSWORD;
    s.name = name;
    s.commands = commands;
    return s;
}

// Quick retries, so a test sees several attempts in a second or two.
MqttLink::Tuning quick() {
    // With doubling from 100 ms up to 400 ms, the retries come at 100, 200, 400, 400 ms, so a
    // second or two holds several attempts.
    MqttLink::Tuning t;
    t.first_retry = 100ms;
    t.max_retry = 400ms;
    t.poll = 20ms;
    return t;
}

// The station as the commands see it: which YSF reflector is linked, and every call made.
class Desk {
public:
    // link_ysf records every call, refused ones included, and its refusal text is what the link
    // must forward after "KO ". unlink refuses when nothing is linked. linked and label read the
    // same _label, so "status" and "host" follow the last successful link or unlink.
    MqttLink::Control control() {
        return {
            .link_ysf = [this](const std::string& reflector) -> MqttLink::Outcome {
                // An id and a name can resolve to the same label, so a command may name a
                // reflector either way.
                static const std::map<std::string, std::string> hosts = {
                    {"20202", "ES Spain"}, {"ES Spain", "ES Spain"}, {"30303", "US Test"}};
                std::lock_guard lock(_mtx);
                _calls.push_back("link " + reflector);
                const auto it = hosts.find(reflector);
                if (it == hosts.end())
                    return {false, "el reflector '" + reflector + "' no está en YSFHosts.txt"};
                _label = it->second;
                return {true, _label};
            },
            .unlink = [this]() -> MqttLink::Outcome {
                std::lock_guard lock(_mtx);
                _calls.push_back("unlink");
                if (_label.empty())
                    return {false, "no hay ningún reflector enlazado"};
                _label.clear();
                return {true, ""};
            },
            .linked =
                [this] {
                    std::lock_guard lock(_mtx);
                    return !_label.empty();
                },
            .label =
                [this] {
                    std::lock_guard lock(_mtx);
                    return _label;
                },
        };
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(_mtx);
        return _calls;
    }
    std::string label() const {
        std::lock_guard lock(_mtx);
        return _label;
    }
    // Presets a linked reflector without recording a call, so a test can start linked with an
    // empty call list.
    void set_label(const std::string& label) {
        std::lock_guard lock(_mtx);
        _label = label;
    }

private:
    // mutable so the const readers can lock it too.
    mutable std::mutex _mtx;
    std::string _label;
    std::vector<std::string> _calls;
};

// With the default tuning the delay is 1 s doubled for each failure after the first, capped at 15
// s. Five failures would give 16 s, so they get 15 s. A count near the unsigned limit must still
// give the cap.
TEST(MqttLink, RetryDelayDoublesUpToFifteenSeconds) {
    const MqttLink::Tuning t;
    struct Case {
        unsigned failures;
        std::chrono::milliseconds want;
    };
    const Case cases[] = {{1, 1s},  {2, 2s},  {3, 4s},   {4, 8s},
                          {5, 15s}, {6, 15s}, {40, 15s}, {4000000000u, 15s}};
    for (const auto& c : cases)
        EXPECT_EQ(MqttLink::retry_delay(c.failures, t), c.want) << c.failures;
}

// Nine events give nine json messages in posting order. connecting is published as "linking", none
// as "unlinked", and an over ended by OverEnd::timeout as "lost". Link messages carry the reason
// and protocol "ysf"; overs carry their source, "rf" or "network".
TEST(MqttLink, PublishesStatusOversAndLinkChanges) {
    Broker broker;
    broker.start();
    Watcher watcher(broker.port(), "site1/#");
    auto link = std::make_unique<MqttLink>(link_settings(broker.port(), "site1"),
                                           MqttLink::Control{}, quick());
    ASSERT_TRUE(watcher.wait_for("site1/status", "online"));
    {
        // A watcher that subscribes afterwards only gets the status if the broker retained it, so
        // both its payload and its retained flag are checked.
        Watcher late(broker.port(), "site1/status");
        ASSERT_TRUE(late.wait_count("site1/status", 1));
        const auto m = late.messages().front();
        EXPECT_EQ(m.payload, "online");
        EXPECT_TRUE(m.retained);
    }

    const auto a = ysf_target("ES Spain", "20202", 42000);
    const auto b = ysf_target("US Test", "30303", 42001);
    link->post(reflector_event(ReflectorState::connecting, a, LinkReason::startup));
    link->post(reflector_event(ReflectorState::linked, a, LinkReason::startup));
    link->post(over_event(true, OverDirection::radio_to_net, "EA1ABC", a));
    link->post(over_event(false, OverDirection::radio_to_net, "EA1ABC", a, 3200ms));
    link->post(over_event(true, OverDirection::net_to_radio, "W1AW", a));
    link->post(over_event(false, OverDirection::net_to_radio, "W1AW", a, 1500ms, OverEnd::timeout));
    // A switch: the old reflector is left first, then the new one is linked.
    link->post(reflector_event(ReflectorState::none, a, LinkReason::remote));
    link->post(reflector_event(ReflectorState::connecting, b, LinkReason::remote));
    link->post(reflector_event(ReflectorState::linked, b, LinkReason::remote));
    ASSERT_TRUE(watcher.wait_count("site1/json", 9));

    struct Want {
        const char* key;
        const char* action;
        const char* reflector;
        const char* detail;  // link: the reason; YSF: the source
    };
    const Want wants[] = {
        {"link", "linking", "ES Spain", "startup"}, {"link", "linked", "ES Spain", "startup"},
        {"YSF", "start", "ES Spain", "rf"},         {"YSF", "end", "ES Spain", "rf"},
        {"YSF", "start", "ES Spain", "network"},    {"YSF", "lost", "ES Spain", "network"},
        {"link", "unlinked", "ES Spain", "remote"}, {"link", "linking", "US Test", "remote"},
        {"link", "linked", "US Test", "remote"},
    };
    const auto payloads = watcher.payloads("site1/json");
    ASSERT_EQ(payloads.size(), std::size(wants));
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const Want& w = wants[i];
        const Json j = Json::parse(payloads[i]);
        ASSERT_TRUE(j.contains(w.key)) << i << ": " << payloads[i];
        const Json& body = j[w.key];
        EXPECT_EQ(body["action"], w.action) << i;
        EXPECT_EQ(body["reflector"], w.reflector) << i;
        EXPECT_EQ(body[std::string(w.key) == "link" ? "reason" : "source"], w.detail) << i;
        if (std::string(w.key) == "link") {
            EXPECT_EQ(body["protocol"], "ysf") << i;
        }
    }
    // Durations are posted as chrono milliseconds and published in seconds: 3200 ms becomes 3.2
    // and 1500 ms becomes 1.5.
    EXPECT_EQ(Json::parse(payloads[3])["YSF"]["duration"], 3.2);
    EXPECT_EQ(Json::parse(payloads[5])["YSF"]["duration"], 1.5);
    EXPECT_EQ(Json::parse(payloads[3])["YSF"]["source_cs"], "EA1ABC");
    EXPECT_EQ(Json::parse(payloads[5])["YSF"]["source_cs"], "W1AW");

    // The link state is kept by the broker for whoever comes later; the overs are not.
    {
        // The 300 ms pause gives any further retained message time to arrive, so finding exactly
        // one means only the last link change is kept.
        Watcher late(broker.port(), "site1/json");
        ASSERT_TRUE(late.wait_count("site1/json", 1));
        std::this_thread::sleep_for(300ms);
        const auto messages = late.messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].retained);
        EXPECT_EQ(messages[0].payload, payloads.back());
    }

    // A clean stop publishes what is queued (more than the client library sends before the
    // broker acknowledges), then "offline", retained.
    const std::size_t before = watcher.messages().size();
    // Sixty overs are queued just before the link is destroyed. All of them must arrive, in order
    // and ahead of "offline", giving before + 61 messages.
    for (int i = 0; i < 60; ++i)
        link->post(over_event(true, OverDirection::net_to_radio, "G4X" + std::to_string(i), b));
    link.reset();
    ASSERT_TRUE(watcher.wait_for("site1/status", "offline"));
    const auto all = watcher.messages();
    ASSERT_EQ(all.size(), before + 61);
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(
            Json::parse(all[before + static_cast<std::size_t>(i)].payload)["YSF"]["source_cs"],
            "G4X" + std::to_string(i));
    }
    EXPECT_EQ(all.back().payload, "offline");
    // "offline" is retained, so it replaces "online" for anyone who subscribes later.
    Watcher late(broker.port(), "site1/status");
    ASSERT_TRUE(late.wait_count("site1/status", 1));
    EXPECT_EQ(late.messages().front().payload, "offline");
    EXPECT_TRUE(late.messages().front().retained);
}

TEST(MqttLink, TheFirstEventPublishesTheLinkStateItCarries) {
    Broker broker;
    broker.start();
    Watcher watcher(broker.port(), "snap/json");
    MqttLink link(link_settings(broker.port(), "snap"), {}, quick());
    const auto a = ysf_target("ES Spain", "20202", 42000);
    // The station's first call to a sink is a snapshot (kind radio) of a station already linked.
    auto snapshot = reflector_event(ReflectorState::linked, a, LinkReason::user);
    snapshot.kind = station::Event::Kind::radio;
    // The snapshot is of kind radio yet still yields a link message with its own state and reason.
    link.post(snapshot);
    // Later events of other kinds in the same state publish no link change.
    link.post(over_event(true, OverDirection::radio_to_net, "EA1ABC", a));
    ASSERT_TRUE(watcher.wait_count("snap/json", 2));
    const auto payloads = watcher.payloads("snap/json");
    EXPECT_EQ(Json::parse(payloads[0])["link"]["action"], "linked");
    EXPECT_EQ(Json::parse(payloads[0])["link"]["reason"], "user");
    EXPECT_EQ(Json::parse(payloads[1])["YSF"]["action"], "start");
    // The over in the same link state adds only its own message; after the pause the count must
    // still be two.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(watcher.payloads("snap/json").size(), 2u);
}

TEST(MqttLink, TheLastWillSaysOfflineWhenTheProcessIsKilled) {
    Broker broker;
    broker.start();
    Watcher watcher(broker.port(), "probe/status");
    test_support::TempDir out;
    e2e::Process probe(
        {MQTT_PROBE, std::to_string(broker.port()), "probe", mqtt_test::USER, mqtt_test::PASSWORD},
        out.path());
    ASSERT_TRUE(watcher.wait_for("probe/status", "online")) << probe.err();
    // SIGKILL leaves the probe no chance to publish anything, so the retained "offline" seen here
    // can only be the last will registered when it connected.
    probe.signal(SIGKILL);
    ASSERT_TRUE(probe.wait(10s).has_value());
    ASSERT_TRUE(watcher.wait_for("probe/status", "offline"));
    Watcher late(broker.port(), "probe/status");
    ASSERT_TRUE(late.wait_count("probe/status", 1));
    EXPECT_EQ(late.messages().front().payload, "offline");
    EXPECT_TRUE(late.messages().front().retained);
}

// Each command is awaited before the next, so the n-th response belongs to the n-th command.
// Malformed commands are refused by the parser without touching the Desk. These are a missing
// argument, an unknown verb, an argument to UnLink, a control character and a 300-character
// argument. An unknown reflector does reach link_ysf, and its refusal is forwarded word for word.
// Surrounding spaces around an id are trimmed, so "LinkYSF  30303 " links 30303.
TEST(MqttLink, CommandsAreAnsweredInOrder) {
    Broker broker;
    broker.start();
    Watcher watcher(broker.port(), "cmd/#");
    Desk desk;
    LogCapture log;
    MqttLink link(link_settings(broker.port(), "cmd", true), desk.control(), quick());
    // "online" follows the subscription to the commands, so commands from now on are heard.
    ASSERT_TRUE(watcher.wait_for("cmd/status", "online"));

    struct Case {
        std::string payload;
        std::string reply;  // exact, or only "KO " for a refusal whose words belong to the parser
        const char* call;   // the call it makes, or none
        const char* label;  // the linked reflector afterwards
    };
    const Case cases[] = {
        {"status", "ysf:disc", nullptr, ""},
        {"host", "ysf:\"\"", nullptr, ""},
        {"LinkYSF 20202", "OK", "link 20202", "ES Spain"},
        {"status", "ysf:conn", nullptr, "ES Spain"},
        {"host", "ysf:\"ES Spain\"", nullptr, "ES Spain"},
        {"LinkYSF Nowhere", "KO el reflector 'Nowhere' no está en YSFHosts.txt", "link Nowhere",
         "ES Spain"},
        {"LinkYSF", "KO ", nullptr, "ES Spain"},
        {"Reboot", "KO ", nullptr, "ES Spain"},
        {"UnLink now", "KO ", nullptr, "ES Spain"},
        {"LinkYSF \x01"
         "30303",
         "KO ", nullptr, "ES Spain"},
        {"LinkYSF " + std::string(300, '3'), "KO ", nullptr, "ES Spain"},
        {"LinkYSF  30303 ", "OK", "link 30303", "US Test"},
        {"UnLink", "OK", "unlink", ""},
        {"status", "ysf:disc", nullptr, ""},
        {"UnLink", "KO no hay ningún reflector enlazado", "unlink", ""},
    };
    std::vector<std::string> calls;
    std::size_t n = 0;
    for (const auto& c : cases) {
        // Truncated and escaped, so the control character and the long argument print readably in
        // failure messages.
        const std::string label = text::escape(c.payload.substr(0, 30));
        watcher.publish("cmd/command", c.payload);
        ASSERT_TRUE(watcher.wait_count("cmd/response", ++n)) << label;
        const std::string reply = watcher.payloads("cmd/response").back();
        if (c.reply == "KO ") {
            EXPECT_TRUE(reply.starts_with("KO ") && reply.size() > 3) << label << ": " << reply;
        } else {
            EXPECT_EQ(reply, c.reply) << label;
        }
        if (c.call)
            calls.push_back(c.call);
        EXPECT_EQ(desk.calls(), calls) << label;
        EXPECT_EQ(desk.label(), c.label) << label;
    }
    // The commands that change something are logged; the long one is not echoed whole.
    EXPECT_NE(log.all().find("LinkYSF 20202"), std::string::npos);
    EXPECT_EQ(log.all().find(std::string(300, '3')), std::string::npos);
}

TEST(MqttLink, WithCommandsOffNothingIsObeyed) {
    Broker broker;
    broker.start();
    Watcher watcher(broker.port(), "quiet/#");
    Desk desk;
    desk.set_label("ES Spain");
    // The Desk starts linked, so an obeyed UnLink would show as a changed label.
    MqttLink link(link_settings(broker.port(), "quiet", false), desk.control(), quick());
    ASSERT_TRUE(watcher.wait_for("quiet/status", "online"));
    for (const char* command : {"UnLink", "LinkYSF 30303", "status", "host"})
        watcher.publish("quiet/command", command);
    // Waiting for the watcher's own copies shows that all four commands reached the broker before
    // the pause starts.
    ASSERT_TRUE(watcher.wait_count("quiet/command", 4));
    // Nothing to wait for when nothing happens: a generous pause, then nothing may have.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(desk.calls().empty());
    EXPECT_EQ(desk.label(), "ES Spain");
    EXPECT_TRUE(watcher.messages("quiet/response").empty());
}

TEST(MqttLink, ARetainedCommandIsNotObeyed) {
    Broker broker;
    broker.start();
    Watcher watcher(broker.port(), "kept/#");
    // Left on the broker earlier: it would be delivered at every connection.
    watcher.publish("kept/command", "UnLink", true);
    ASSERT_TRUE(watcher.wait_count("kept/command", 1));
    Desk desk;
    desk.set_label("ES Spain");
    LogCapture log;
    MqttLink link(link_settings(broker.port(), "kept", true), desk.control(), quick());
    ASSERT_TRUE(watcher.wait_for("kept/status", "online"));
    // The retained command reaches the client before this one, so its answer comes after.
    watcher.publish("kept/command", "status");
    ASSERT_TRUE(watcher.wait_count("kept/response", 1));
    // ysf:conn shows the preset label survived, since the retained UnLink was logged as ignored
    // and never reached the Desk.
    EXPECT_EQ(watcher.payloads("kept/response"), std::vector<std::string>{"ysf:conn"});
    EXPECT_TRUE(desk.calls().empty());
    EXPECT_NE(log.all().find("orden retenida"), std::string::npos);
}

TEST(MqttLink, WaitsForABrokerThatIsAbsentAtStartKeepingTheNewestEvents) {
    // A persistent session under a fixed client id makes the broker keep every message for the
    // watcher while it is away.
    Broker broker({.persistent = true});
    // A lasting session that subscribes now and is away while the bridge publishes: the broker
    // keeps every message for it, so nothing depends on when the bridge gets through.
    broker.start();
    { Watcher subscribe_once(broker.port(), "late/#", "late-watcher"); }
    broker.stop();

    LogCapture log;
    MqttLink::Tuning tuning = quick();
    // A capacity of 4 against 10 posts drops the 6 oldest: EA0 to EA5 go, EA6 to EA9 stay, as the
    // final loop checks.
    tuning.queue_capacity = 4;
    MqttLink link(link_settings(broker.port(), "late"), {}, tuning);
    const auto a = ysf_target("ES Spain", "20202", 42000);
    for (int i = 0; i < 10; ++i)
        link.post(over_event(true, OverDirection::net_to_radio, "EA" + std::to_string(i), a));
    // Posting never waits for the broker; the oldest events make room for the newest.
    EXPECT_EQ(link.dropped(), 6u);
    // The failure to connect is logged once; a further second of retries must leave the problem
    // count at one.
    ASSERT_TRUE(log.wait_for("MQTT: no se pudo conectar"));
    std::this_thread::sleep_for(1000ms);
    EXPECT_FALSE(link.connected());
    EXPECT_EQ(log.problems().size(), 1u) << log.all();

    broker.start();
    Watcher watcher(broker.port(), "late/#", "late-watcher");
    ASSERT_TRUE(watcher.wait_for("late/status", "online"));
    // What was published while the watcher was away, without the retained copy of the link state
    // that its subscription brings again.
    const auto published = [&] {
        std::vector<std::string> payloads;
        for (const auto& m : watcher.messages("late/json"))
            if (!m.retained)
                payloads.push_back(m.payload);
        return payloads;
    };
    ASSERT_TRUE(e2e::eventually([&] { return published().size() >= 5; }, 20s));
    const auto payloads = published();
    // Five: the link message carried by the first kept event, then the four kept overs.
    ASSERT_EQ(payloads.size(), 5u);
    // The first event published also publishes the link state it carries.
    EXPECT_EQ(Json::parse(payloads[0])["link"]["action"], "linked");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Json::parse(payloads[static_cast<std::size_t>(i) + 1])["YSF"]["source_cs"],
                  "EA" + std::to_string(i + 6));
    }
    EXPECT_TRUE(link.connected());
    // Once connected, the link reports the number it dropped, 6, in one log line.
    EXPECT_TRUE(log.wait_for("MQTT: 6 eventos descartados"));
}

TEST(MqttLink, ReconnectsAfterTheBrokerRestarts) {
    Broker broker;
    broker.start();
    Watcher watcher(broker.port(), "again/#");
    LogCapture log;
    MqttLink link(link_settings(broker.port(), "again"), {}, quick());
    ASSERT_TRUE(watcher.wait_for("again/status", "online"));
    const auto a = ysf_target("ES Spain", "20202", 42000);
    link.post(reflector_event(ReflectorState::linked, a, LinkReason::startup));
    ASSERT_TRUE(watcher.wait_count("again/json", 1));
    const std::string link_state = watcher.payloads("again/json").front();

    // The restarted broker keeps nothing, so the link must publish "online" again and repeat its
    // last link state unchanged.
    broker.stop();
    ASSERT_TRUE(log.wait_for("MQTT: se perdió la conexión"));
    broker.start();
    // The new broker knows nothing: the bridge says "online" again and repeats its link state.
    ASSERT_TRUE(watcher.wait_for("again/status", "online", 2));
    ASSERT_TRUE(watcher.wait_count("again/json", 2));
    // The repeated link state must match the first one byte for byte.
    EXPECT_EQ(watcher.payloads("again/json").back(), link_state);
    EXPECT_TRUE(link.connected());
}

// Each kind of failure must give exactly one log line starting "MQTT: " with the expected phrase,
// and none more during 2 s of retries. Neither the wrong password nor the real one may appear in
// the log.
TEST(MqttLink, AFailureIsLoggedOnceWhileRetrying) {
    Broker broker;
    broker.start();
    Broker tls_broker({.tls = true});
    tls_broker.start();
    // A server that takes connections and never answers (nobody accepts them).
    unique_fd silent(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // addr's port is zero, so the kernel picks a free one, and getsockname reads it back.
    ASSERT_EQ(::bind(silent.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(silent.get(), 16), 0);
    socklen_t len = sizeof addr;
    ::getsockname(silent.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    const int silent_port = ntohs(addr.sin_port);

    struct Case {
        const char* name;
        settings::Mqtt settings;
        const char* want;  // in the one line
    };
    auto wrong_password = link_settings(broker.port(), "bad");
    wrong_password.password = "not-the-password";
    auto bad_ca = link_settings(tls_broker.port(), "bad");
    bad_ca.ca_file = tls_broker.other_ca_file();
    auto missing_ca = link_settings(tls_broker.port(), "bad");
    missing_ca.ca_file = (tls_broker.dir() / "missing.pem").string();
    auto no_tls = link_settings(tls_broker.port(), "bad");
    const Case cases[] = {
        {"wrong password", wrong_password, "rechazó la conexión"},
        {"unknown CA", bad_ca, "error de TLS"},
        {"CA file missing", missing_ca, "[mqtt] ca_file"},
        {"silent server", link_settings(silent_port, "bad"), "no respondió"},
        {"plain MQTT to a TLS port", no_tls, "cortó la conexión"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        MqttLink::Tuning tuning = quick();
        tuning.connack_timeout = 300ms;
        MqttLink link(c.settings, {}, tuning);
        ASSERT_TRUE(log.wait_for(c.want)) << c.name << ": " << log.all();
        // Several more attempts go by without another line.
        std::this_thread::sleep_for(2000ms);
        const auto problems = log.problems();
        ASSERT_EQ(problems.size(), 1u) << c.name << ": " << log.all();
        EXPECT_TRUE(problems[0].starts_with("MQTT: ")) << problems[0];
        EXPECT_EQ(log.all().find("not-the-password"), std::string::npos) << c.name;
        EXPECT_EQ(log.all().find(mqtt_test::PASSWORD), std::string::npos) << c.name;
        EXPECT_FALSE(link.connected()) << c.name;
        // Publishing goes on regardless.
        link.post(over_event(true, OverDirection::radio_to_net, "EA1ABC", std::nullopt));
    }
}

// The watcher and the link both trust the broker's CA file, so both connect over TLS. Two json
// messages are awaited because the first event also publishes the link state it carries.
TEST(MqttLink, TlsWithTheBrokersCa) {
    Broker broker({.tls = true});
    broker.start();
    Watcher watcher(broker.port(), "secure/#", "", broker.ca_file());
    auto s = link_settings(broker.port(), "secure");
    s.ca_file = broker.ca_file().string();
    MqttLink link(s, {}, quick());
    ASSERT_TRUE(watcher.wait_for("secure/status", "online"));
    link.post(over_event(true, OverDirection::radio_to_net, "EA1ABC", std::nullopt));
    ASSERT_TRUE(watcher.wait_count("secure/json", 2));
}

}  // namespace
