// tarnvale-bridge on a broker: the real program between the radio simulator and two simulated YSF
// reflectors, its link changes published and a remote command obeyed.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "mqtt/mqtt_test_support.h"
#include "radio_sim.h"
#include "server_sim.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using mqtt_test::Broker;
using mqtt_test::Watcher;

// The link changes published on `<name>/json`, as "action reflector reason".
std::vector<std::string> link_changes(const Watcher& watcher) {
    // Each payload seen on club/json is parsed with exceptions off. A malformed one yields a
    // discarded value, and contains() is false on it, so it is skipped instead of throwing. The
    // changes keep their arrival order, which the ordering checks below rely on.
    std::vector<std::string> out;
    for (const auto& payload : watcher.payloads("club/json")) {
        const Json j = Json::parse(payload, nullptr, false);
        if (j.contains("link")) {
            out.push_back(j["link"]["action"].get<std::string>() + " " +
                          j["link"]["reflector"].get<std::string>() + " " +
                          j["link"]["reason"].get<std::string>());
        }
    }
    return out;
}

// Exact match on the "action reflector reason" string.
bool has(const std::vector<std::string>& changes, const std::string& change) {
    return std::find(changes.begin(), changes.end(), change) != changes.end();
}

TEST(BridgeProgramMqtt, PublishesItsLinkAndSwitchesOnARemoteCommand) {
    Broker broker;
    broker.start();
    Watcher watcher(broker.port(), "club/#");
    radio_sim::RadioSim radio;
    server_sim::ServerSim first({.kind = server_sim::Kind::ysf});
    server_sim::ServerSim second({.kind = server_sim::Kind::ysf});
    test_support::TempDir dir("tarnvale-bridge-mqtt");
    std::filesystem::create_directories(dir.path() / "data");
    // Both hosts point at the simulated reflectors on loopback. ysf_host = 00001 links the first
    // one at startup, which is why "linked Club One startup" is awaited before any command.
    std::ofstream(dir.path() / "data" / "YSFHosts.txt")
        << "00001;Club One;first;127.0.0.1;" << first.port() << ";001;\n"
        << "00002;Club Two;second;127.0.0.1;" << second.port() << ";002;\n";
    const auto ini = (dir.path() / "tarnvale.ini").string();
    // commands = 1 turns on the command topic, without which the LinkYSF published below would get
    // no response.
    std::ofstream(ini) << "[general]\nlog_file = " << (dir.path() / "bridge.log").string()
                       << "\n[ft5d]\nport = " << radio.device()
                       << "\nsysop = QZ7TRL\n[ysf]\ncallsign = QZ7TRL\n"
                       << "[reflector]\nprotocol = YSF\nysf_host = 00001\n"
                       << "[mqtt]\nhost = 127.0.0.1\nport = " << broker.port()
                       << "\nusername = " << mqtt_test::USER << "\npassword = "
                       << mqtt_test::PASSWORD << "\nname = club\ncommands = 1\n";
    // The real program runs as a child with the ini as its only argument; its stderr is attached
    // to the failures.
    e2e::Process program({e2e::bridge_program().string(), ini}, dir.path());

    ASSERT_TRUE(watcher.wait_for("club/status", "online")) << program.err() << broker.log();
    ASSERT_TRUE(e2e::eventually([&] { return has(link_changes(watcher), "linked Club One startup"); },
                                20s))
        << ::testing::PrintToString(link_changes(watcher));

    // A command naming the second reflector. "OK" only acknowledges it, so the test then requires
    // a YSFP packet to reach that simulator within 10 s.
    watcher.publish("club/command", "LinkYSF Club Two");
    ASSERT_TRUE(watcher.wait_for("club/response", "OK"));
    ASSERT_TRUE(second.wait_for("YSFP", 1, 10s)) << program.err();
    ASSERT_TRUE(e2e::eventually(
        [&] { return has(link_changes(watcher), "linked Club Two remote"); }, 20s));
    // The old reflector went first: its unlink, then the new one's linking and linked.
    const auto changes = link_changes(watcher);
    // Gives a change's index, or changes.size() when it is absent. With any of the three changes
    // missing, at least one comparison below fails.
    const auto at = [&](const std::string& c) {
        return std::find(changes.begin(), changes.end(), c) - changes.begin();
    };
    EXPECT_LT(at("unlinked Club One remote"), at("linking Club Two remote"));
    EXPECT_LT(at("linking Club Two remote"), at("linked Club Two remote"));
    EXPECT_TRUE(first.wait_for("YSFU", 1, 5s));

    // An unknown id must be refused: the wait ends on a second response that starts with "KO ",
    // since rfind at position 0 is a prefix test.
    watcher.publish("club/command", "LinkYSF 99999");
    ASSERT_TRUE(e2e::eventually([&] {
        const auto r = watcher.payloads("club/response");
        return r.size() >= 2 && r.back().rfind("KO ", 0) == 0;
    }));
    // host answers with the linked reflector's name in quotes, showing that the refused command
    // left the switch in place.
    watcher.publish("club/command", "host");
    EXPECT_TRUE(watcher.wait_for("club/response", "ysf:\"Club Two\""));

    // SIGTERM is the clean stop. The process must exit with 0 within 15 s, publish "offline" and
    // report the unlink with reason user.
    program.signal(SIGTERM);
    const auto status = program.wait(15s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << program.err();
    EXPECT_TRUE(watcher.wait_for("club/status", "offline"));
    EXPECT_TRUE(has(link_changes(watcher), "unlinked Club Two user"));
}

}  // namespace
