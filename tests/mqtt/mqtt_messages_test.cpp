/*
 * Checks the pure formatting and parsing of mqtt_messages: topic names, RFC 3339 timestamps, the
 * JSON of overs and link changes, and the parsing of command payloads. No broker is involved. Most
 * tests run a table of cases and label each failure with the case. The events come from the
 * builders in mqtt_test_support, which pin the over start to a whole second, so the expected
 * stamps are constants.
 */
#include "mqtt/mqtt_messages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <variant>

#include "common/text.h"
#include "mqtt/mqtt_test_support.h"

namespace {

using namespace std::chrono_literals;
using mqtt_test::over_event;
using mqtt_test::reflector_event;
using mqtt_test::ysf_target;
using station::LinkReason;
using station::ReflectorState;
using Json = nlohmann::json;

// Each topic is the configured name, a slash and a fixed word; nothing else is added or changed.
TEST(MqttMessages, TopicsHangUnderTheName) {
    const auto t = mqtt_messages::topics("club/site1");
    EXPECT_EQ(t.status, "club/site1/status");
    EXPECT_EQ(t.json, "club/site1/json");
    EXPECT_EQ(t.command, "club/site1/command");
    EXPECT_EQ(t.response, "club/site1/response");
}

TEST(MqttMessages, TimestampsAreRfc3339InUtc) {
    using std::chrono::system_clock;
    struct Case {
        system_clock::time_point time;
        const char* want;
    };
    // The cases cover the epoch, milliseconds kept to exactly three digits, a leap day, and a
    // negative offset. At -1ms the stamp must floor to the previous second's .999 rather than
    // round toward zero.
    const Case cases[] = {
        {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
        {system_clock::time_point(1741944413589ms), "2025-03-14T09:26:53.589Z"},
        {system_clock::time_point(951782400000ms), "2000-02-29T00:00:00.000Z"},
        {system_clock::time_point(-1ms), "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mqtt_messages::rfc3339(c.time), c.want) << c.want;
}

TEST(MqttMessages, OverStartAndEndInBothDirections) {
    const auto target = ysf_target("ES Spain", "20202", 42000);
    struct Case {
        bool start;
        OverDirection direction;
        OverEnd how;
        const char* source;
        const char* action;
    };
    // Only the direction decides the source. Only the end kind decides the action: timeout and
    // stream_change report lost, while local_ptt counts as an ordinary end.
    const Case cases[] = {
        {true, OverDirection::radio_to_net, OverEnd::end_mark, "rf", "start"},
        {true, OverDirection::net_to_radio, OverEnd::end_mark, "network", "start"},
        {false, OverDirection::radio_to_net, OverEnd::end_mark, "rf", "end"},
        {false, OverDirection::net_to_radio, OverEnd::end_mark, "network", "end"},
        {false, OverDirection::net_to_radio, OverEnd::timeout, "network", "lost"},
        {false, OverDirection::net_to_radio, OverEnd::stream_change, "network", "lost"},
        {false, OverDirection::net_to_radio, OverEnd::local_ptt, "network", "end"},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.source) + " " + c.action;
        // over_event starts every over on a whole second and, for an end, sets the end 12345ms
        // later. So the start stamp ends in 53.000 and the end stamp, twelve seconds on, ends in
        // 05.345 of the next minute.
        const auto event = over_event(c.start, c.direction, "EA1ABC", target, 12345ms, c.how);
        const Json j = Json::parse(mqtt_messages::over_message(event));
        ASSERT_TRUE(j.contains("YSF")) << label;
        const Json& y = j["YSF"];
        EXPECT_EQ(y["source_cs"], "EA1ABC") << label;
        EXPECT_EQ(y["source"], c.source) << label;
        EXPECT_EQ(y["action"], c.action) << label;
        // dg-id must be a JSON integer (not a string) and is 0 in every case here.
        EXPECT_TRUE(y["dg-id"].is_number_integer()) << label;
        EXPECT_EQ(y["dg-id"], 0) << label;
        EXPECT_EQ(y["reflector"], "ES Spain") << label;
        if (c.start) {
            EXPECT_EQ(y["timestamp"], "2025-03-14T09:26:53.000Z") << label;
            EXPECT_FALSE(y.contains("duration")) << label;
        } else {
            // The end carries the end time and the length in seconds, as a number.
            EXPECT_EQ(y["timestamp"], "2025-03-14T09:27:05.345Z") << label;
            ASSERT_TRUE(y["duration"].is_number()) << label;
            // 12345 ms divided by 1000 gives 12.345 seconds, compared as a double.
            EXPECT_DOUBLE_EQ(y["duration"].get<double>(), 12.345) << label;
        }
    }
}

TEST(MqttMessages, OverWithoutReflectorAndOddCallsign) {
    // A radio over that reached no server; a talker with bytes that are not UTF-8.
    const auto event = over_event(true, OverDirection::radio_to_net, "EA1\xff", std::nullopt);
    const Json j = Json::parse(mqtt_messages::over_message(event));
    EXPECT_EQ(j["YSF"]["reflector"], "");
    EXPECT_EQ(j["YSF"]["source_cs"], "EA1\xef\xbf\xbd");
}

TEST(MqttMessages, LinkChangesNameActionReasonReflectorAndProtocol) {
    // ysf_target always builds a plain YSF link, so the other protocols are set afterwards;
    // bm_ysf_direct is reported under the short word "bm".
    auto fcs = ysf_target("FCS 192.0.2.7:42000 sala 01", "", 42000);
    fcs.link.protocol = ysf_client::Protocol::fcs;
    auto xlx = ysf_target("XLX 192.0.2.8:42000 B", "", 42000);
    xlx.link.protocol = ysf_client::Protocol::xlx;
    auto bm = ysf_target("BM TG 214", "", 42001);
    bm.link.protocol = ysf_client::Protocol::bm_ysf_direct;
    const auto ysf = ysf_target("ES Spain", "20202", 42000);
    struct Case {
        ReflectorState state;
        LinkReason reason;
        station::Target target;
        const char* action;
        const char* reason_word;
        const char* protocol;
    };
    // Each reflector state maps to one action word, with no_answer reported as "failed". The
    // reason words match the LinkReason names.
    const Case cases[] = {
        {ReflectorState::connecting, LinkReason::startup, ysf, "linking", "startup", "ysf"},
        {ReflectorState::linked, LinkReason::user, fcs, "linked", "user", "fcs"},
        {ReflectorState::none, LinkReason::remote, xlx, "unlinked", "remote", "xlx"},
        {ReflectorState::relinking, LinkReason::timer, bm, "relinking", "timer", "bm"},
        {ReflectorState::no_answer, LinkReason::startup, ysf, "failed", "startup", "ysf"},
    };
    for (const auto& c : cases) {
        auto event = reflector_event(c.state, c.target, c.reason);
        // reflector_event stamps the current time, so the test overwrites it to get a fixed
        // expected timestamp.
        event.time = std::chrono::system_clock::time_point(1741944413589ms);
        const Json j = Json::parse(mqtt_messages::link_message(event));
        ASSERT_TRUE(j.contains("link")) << c.action;
        const Json& l = j["link"];
        EXPECT_EQ(l["timestamp"], "2025-03-14T09:26:53.589Z") << c.action;
        EXPECT_EQ(l["action"], c.action) << c.action;
        EXPECT_EQ(l["reason"], c.reason_word) << c.action;
        EXPECT_EQ(l["reflector"], c.target.name) << c.action;
        EXPECT_EQ(l["protocol"], c.protocol) << c.action;
    }
    // Nothing linked and nothing just left: no reflector, no protocol.
    const Json none = Json::parse(mqtt_messages::link_message(
        reflector_event(ReflectorState::none, std::nullopt, LinkReason::startup)));
    EXPECT_EQ(none["link"]["action"], "unlinked");
    EXPECT_EQ(none["link"]["reflector"], "");
    // With neither a current nor a just-left target, the protocol key is left out entirely rather
    // than sent empty.
    EXPECT_FALSE(none["link"].contains("protocol"));
}

TEST(MqttMessages, CommandsAreParsedOrRefused) {
    using Verb = mqtt_messages::Command::Verb;
    struct Case {
        std::string payload;
        std::optional<Verb> verb;  // none: refused
        std::string reflector;
    };
    // "LinkYSF " is 8 bytes, and 248 more make 256, the largest payload accepted; the 257-byte
    // case below must be refused.
    const std::string at_limit = "LinkYSF " + std::string(248, 'A');
    ASSERT_EQ(at_limit.size(), 256u);
    // The cases pin down the parser's rules. Surrounding whitespace and CR/LF are trimmed, and
    // runs of spaces between words are accepted. A tab as separator is refused, verbs match case
    // exactly, and extra words after UnLink or status are refused. Control bytes, an embedded NUL
    // (built with an explicit length of 13) and malformed UTF-8 are refused, while valid UTF-8
    // such as "España" passes through unchanged.
    const Case cases[] = {
        {"LinkYSF 20202", Verb::link_ysf, "20202"},
        {"LinkYSF ES Spain", Verb::link_ysf, "ES Spain"},
        {"  LinkYSF   20202 \r\n", Verb::link_ysf, "20202"},
        {"LinkYSF\t20202", std::nullopt, ""},
        {"UnLink", Verb::unlink, ""},
        {"UnLink\n", Verb::unlink, ""},
        {"status", Verb::status, ""},
        {"host", Verb::host, ""},
        {at_limit, Verb::link_ysf, std::string(248, 'A')},
        {at_limit + "A", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"   ", std::nullopt, ""},
        {"LinkYSF", std::nullopt, ""},
        {"LinkYSF   ", std::nullopt, ""},
        {"UnLink now", std::nullopt, ""},
        {"status please", std::nullopt, ""},
        {"linkysf 20202", std::nullopt, ""},
        {"STATUS", std::nullopt, ""},
        {"Link 20202", std::nullopt, ""},
        {"LinkYSF 202\x01"
         "02",
         std::nullopt, ""},
        {std::string("LinkYSF 20\0"
                     "202",
                     13),
         std::nullopt, ""},
        {"LinkYSF \xc3(", std::nullopt, ""},
        {"LinkYSF Espa\xc3\xb1"
         "a",
         Verb::link_ysf,
         "Espa\xc3\xb1"
         "a"},
    };
    for (const auto& c : cases) {
        // The label is escaped and cut to 40 bytes so that control and non-UTF-8 payloads print
        // readably in failure output.
        const std::string label = text::escape(c.payload.substr(0, 40));
        const auto parsed = mqtt_messages::parse_command(c.payload);
        if (!c.verb) {
            ASSERT_TRUE(std::holds_alternative<mqtt_messages::Refusal>(parsed)) << label;
            // Every refusal has to explain itself, so an empty reason fails the case.
            EXPECT_FALSE(std::get<mqtt_messages::Refusal>(parsed).reason.empty()) << label;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<mqtt_messages::Command>(parsed)) << label;
        const auto& command = std::get<mqtt_messages::Command>(parsed);
        EXPECT_EQ(command.verb, *c.verb) << label;
        EXPECT_EQ(command.reflector, c.reflector) << label;
    }
}

}  // namespace
