// The reflector client's own fields and text utility.

#include "net/ysf_client.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(YsfClientText, ExtractCallsign) {
    struct Case {
        const char* raw;
        const char* callsign;
    };
    const Case cases[] = {
        {"  ea1abc  ", "EA1ABC"},    {"EA1ABC-7", "EA1ABC"}, {"F/EA1ABC", "EA1ABC"},
        {"EA/F/ea1abc-p", "EA1ABC"}, {"lu1abc", "LU1ABC"},   {"", ""},
        {"EA1ABC/P-1", "P"},         {"ea1abc-9", "EA1ABC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(YSFClient::extract_callsign(c.raw), c.callsign) << "'" << c.raw << "'";
    }
}

TEST(YsfClientFields, ConstructorNormalisesItsArguments) {
    YSFClient client("  reflector.example  ", 42000, "EA1ABC", true, "bm ysf direct", "214");
    EXPECT_EQ(client.host(), "reflector.example");
    EXPECT_EQ(client.port(), 42000);
    EXPECT_EQ(client.protocol(), "BM YSF DIRECT");
    EXPECT_EQ(client.room(), "214");
    EXPECT_TRUE(client.remove_prefix());
    EXPECT_FALSE(client.is_connected());
    EXPECT_DOUBLE_EQ(client.ack_timer(), 0.0);
    EXPECT_DOUBLE_EQ(YSFClient::KEEPALIVE_PERIOD, 10.0);
    EXPECT_DOUBLE_EQ(YSFClient::ACK_TIMEOUT, 30.0);
    EXPECT_EQ(YSFClient::BUFFER_SIZE, 2048u);

    const YSFClient::Tuning defaults;
    EXPECT_EQ(defaults.keepalive_period, std::chrono::seconds(10));
    EXPECT_EQ(defaults.ack_timeout, std::chrono::seconds(30));
    EXPECT_EQ(defaults.socket_timeout, std::chrono::seconds(40));
    EXPECT_EQ(defaults.clock_tick, std::chrono::milliseconds(100));
    EXPECT_EQ(defaults.check_period, std::chrono::seconds(15));
}

TEST(YsfClientFields, FrameSlotIsReplacedWhole) {
    YSFClient client("127.0.0.1", 42000, "EA1ABC");
    EXPECT_FALSE(client.on_ysfd_frame);
    int calls = 0;
    client.on_ysfd_frame = [&](std::span<const std::uint8_t>) { ++calls; };
    ASSERT_TRUE(client.on_ysfd_frame);
    const auto held = client.on_ysfd_frame.load();
    client.on_ysfd_frame = nullptr;
    EXPECT_FALSE(client.on_ysfd_frame);
    // A handler taken before the swap stays alive and callable.
    (*held)({});
    EXPECT_EQ(calls, 1);
}

}  // namespace
