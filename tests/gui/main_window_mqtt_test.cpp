// The desktop station on a real Mosquitto broker: the window's station publishes its link changes
// and its overs both ways, and obeys the remote commands as the headless program does, the window
// showing what they did.

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "gui/gui_test_util.h"
#include "gui/main_window.h"
#include "gui/radio_group.h"
#include "gui/reflector_group.h"
#include "gui/remote_control.h"
#include "gui/window_fixture.h"
#include "mqtt/mqtt_test_support.h"
#include "radio_sim.h"
#include "server_sim.h"
#include "station/station.h"

using namespace std::chrono_literals;

namespace {

using Json = nlohmann::json;
using mqtt_test::Broker;
using mqtt_test::Watcher;

// What `<name>/json` carried, in order: link changes as "link action reflector reason", overs as
// "YSF action source_cs source".
std::vector<std::string> published(const Watcher& watcher) {
    std::vector<std::string> out;
    for (const auto& payload : watcher.payloads("club/json")) {
        const Json j = Json::parse(payload, nullptr, false);
        if (j.contains("link")) {
            out.push_back("link " + j["link"]["action"].get<std::string>() + " " +
                          j["link"]["reflector"].get<std::string>() + " " +
                          j["link"]["reason"].get<std::string>());
        } else if (j.contains("YSF")) {
            out.push_back("YSF " + j["YSF"]["action"].get<std::string>() + " " +
                          j["YSF"]["source_cs"].get<std::string>() + " " +
                          j["YSF"]["source"].get<std::string>());
        }
    }
    return out;
}

bool has(const Watcher& watcher, const std::string& item) {
    const auto all = published(watcher);
    return std::find(all.begin(), all.end(), item) != all.end();
}

class WindowMqttTest : public ::testing::Test {
protected:
    void SetUp() override {
        broker.start();
        watcher = std::make_unique<Watcher>(broker.port(), "club/#");
        gui_test::write_file(f.data("YSFHosts.txt"), "00001;Club One;first;127.0.0.1;" +
                                                         std::to_string(first.port()) +
                                                         "\n00002;Club Two;second;127.0.0.1;" +
                                                         std::to_string(second.port()) + "\n");
    }
    config::Config mqtt_station(bool commands) const {
        config::Config cfg = gui_test::station(sim.device());
        cfg.set("mqtt", "host", "127.0.0.1");
        cfg.set("mqtt", "port", std::to_string(broker.port()));
        cfg.set("mqtt", "username", mqtt_test::USER);
        cfg.set("mqtt", "password", mqtt_test::PASSWORD);
        cfg.set("mqtt", "name", "club");
        cfg.set("mqtt", "commands", commands ? "1" : "0");
        return cfg;
    }
    void make_window(const config::Config& cfg) {
        w = std::make_unique<MainWindow>(cfg, f.ini(), nullptr, f.prog(),
                                         LinkTiming{gui_test::quick_radio(), {}});
        w->show();
    }
    void connect_radio() {
        w->radio_group()->radio_button()->click();
        ASSERT_TRUE(gui_test::wait_until(
            [&] { return w->radio_state() == station::RadioState::linked; }, 20000));
    }
    // Waits with the window's events running until `item` has been published.
    bool published_soon(const std::string& item, int ms = 20000) {
        return gui_test::wait_until([&] { return has(*watcher, item); }, ms);
    }
    QString state_line() const { return w->reflector_group()->_lbl_ref_state->text(); }
    void send_command(const std::string& command, std::size_t nth_reply) {
        watcher->publish("club/command", command);
        ASSERT_TRUE(gui_test::wait_until(
            [&] { return watcher->payloads("club/response").size() >= nth_reply; }, 20000))
            << command;
    }

    Broker broker;
    std::unique_ptr<Watcher> watcher;
    gui_test::Folders f;
    radio_sim::RadioSim sim;
    server_sim::ServerSim first;
    server_sim::ServerSim second;
    gui_test::ModalAnswerer answerer{false};
    std::unique_ptr<MainWindow> w;
};

// Linked by a remote command, switched by another, unlinked by a third; a bad one changes
// nothing. The window shows each change, and the overs of both directions are published.
TEST_F(WindowMqttTest, PublishesTheStationAndObeysCommands) {
    make_window(mqtt_station(true));
    ASSERT_NE(w->remote().link(), nullptr);
    ASSERT_TRUE(watcher->wait_for("club/status", "online")) << broker.log();
    connect_radio();

    send_command("LinkYSF 00001", 1);
    EXPECT_EQ(watcher->payloads("club/response").back(), "OK");
    ASSERT_TRUE(published_soon("link linked Club One remote"))
        << ::testing::PrintToString(published(*watcher));
    ASSERT_TRUE(gui_test::wait_until([&] { return state_line() == "Enlazado a Club One"; }, 5000))
        << state_line().toStdString();
    EXPECT_EQ(w->reflector_group()->_btn_ref_connect->text(), "Cambiar reflector");
    EXPECT_TRUE(w->reflector_group()->_btn_ref_disconnect->isEnabled());

    // The radio's over toward the network, then a far station's toward the radio.
    sim.transmit("QZ7TRL", "00042", 5);
    EXPECT_TRUE(published_soon("YSF start QZ7TRL rf"));
    EXPECT_TRUE(published_soon("YSF end QZ7TRL rf"));
    ASSERT_FALSE(first.clients().empty());
    const UdpEndpoint client = first.clients().front();
    YSFDBuilder far("FARGW", "EA9XYZ");
    first.send_to(client, gui_test::to_vector(far.build_header("EA9XYZ", "")));
    for (unsigned i = 0; i < 5; ++i) {
        first.send_to(client, gui_test::network_voice(i));
    }
    first.send_to(client, gui_test::to_vector(far.build_terminator()));
    EXPECT_TRUE(published_soon("YSF start EA9XYZ network"));
    EXPECT_TRUE(published_soon("YSF end EA9XYZ network"));

    // By name, case aside: the old reflector hears its unlink before the new one is linked.
    send_command("LinkYSF club two", 2);
    EXPECT_EQ(watcher->payloads("club/response").back(), "OK");
    ASSERT_TRUE(published_soon("link linked Club Two remote"));
    EXPECT_TRUE(first.wait_for("YSFU", 1, 5000ms));
    EXPECT_TRUE(has(*watcher, "link unlinked Club One remote"));
    ASSERT_TRUE(gui_test::wait_until([&] { return state_line() == "Enlazado a Club Two"; }, 5000));

    send_command("LinkYSF 99999", 3);
    EXPECT_EQ(watcher->payloads("club/response").back().rfind("KO ", 0), 0u);
    send_command("host", 4);
    EXPECT_EQ(watcher->payloads("club/response").back(), "ysf:\"Club Two\"");
    EXPECT_EQ(w->reflector_state(), station::ReflectorState::linked);

    send_command("UnLink", 5);
    EXPECT_EQ(watcher->payloads("club/response").back(), "OK");
    ASSERT_TRUE(published_soon("link unlinked Club Two remote"));
    ASSERT_TRUE(gui_test::wait_until([&] { return state_line() == "Sin enlace"; }, 5000));
    EXPECT_TRUE(w->reflector_group()->_btn_ref_connect->isEnabled());
    EXPECT_TRUE(second.wait_for("YSFU", 1, 5000ms));

    answerer.then(gui_test::ModalAnswerer::press(QMessageBox::Yes));
    w->close();
    w.reset();
    EXPECT_TRUE(watcher->wait_for("club/status", "offline")) << "a clean end says offline";
}

// With commands off a command changes nothing; without a host there is no link at all.
TEST_F(WindowMqttTest, CommandsOffAndNoHost) {
    make_window(mqtt_station(false));
    ASSERT_TRUE(watcher->wait_for("club/status", "online")) << broker.log();
    connect_radio();
    watcher->publish("club/command", "LinkYSF 00001");
    QTest::qWait(1500);
    EXPECT_EQ(w->reflector_state(), station::ReflectorState::none);
    EXPECT_TRUE(first.clients().empty());
    answerer.then(gui_test::ModalAnswerer::press(QMessageBox::Yes));
    w->close();
    w.reset();

    make_window(gui_test::station(sim.device()));
    EXPECT_EQ(w->remote().link(), nullptr);
}

// The link follows the settings, as the setup dialog changes them: made once a host is set, kept
// while they stay the same, made anew when they change, gone when the host is cleared or a
// setting cannot be used.
TEST_F(WindowMqttTest, LinkFollowsTheSettings) {
    station::Station s(station::Station::Options{});
    RemoteControl remote(s, f.ini(), f.prog());
    remote.apply(settings::Settings(gui_test::station(sim.device())));
    EXPECT_EQ(remote.link(), nullptr) << "no host, no link";

    config::Config cfg = mqtt_station(false);
    remote.apply(settings::Settings(cfg));
    const MqttLink* made = remote.link();
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(watcher->wait_for("club/status", "online")) << broker.log();
    remote.apply(settings::Settings(cfg));
    EXPECT_EQ(remote.link(), made) << "the same settings keep the link";
    EXPECT_FALSE(watcher->wait_for("club/status", "offline", 1, 300ms));

    cfg.set("mqtt", "name", "other");
    remote.apply(settings::Settings(cfg));
    ASSERT_NE(remote.link(), nullptr);
    EXPECT_TRUE(watcher->wait_for("club/status", "offline")) << "the old link has ended";

    cfg.set("mqtt", "name", "bad/#");
    remote.apply(settings::Settings(cfg));
    EXPECT_EQ(remote.link(), nullptr) << "a name that cannot be used";
    cfg.set("mqtt", "name", "club");
    remote.apply(settings::Settings(cfg));
    EXPECT_TRUE(watcher->wait_for("club/status", "online", 2)) << "made anew";
    cfg.set("mqtt", "host", "");
    remote.apply(settings::Settings(cfg));
    EXPECT_EQ(remote.link(), nullptr);
}

}  // namespace
