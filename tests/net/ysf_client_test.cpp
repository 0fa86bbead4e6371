// The reflector client's own fields and text utility.

#include "net/ysf_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

// Each raw entry should come back upper-cased and trimmed, with a trailing "-suffix" dropped and
// only the part after the last slash kept. So "EA/F/ea1abc-p" gives "EA1ABC", and "EA1ABC/P-1"
// gives "P", because the piece after the last slash is "P-1". An empty input stays empty.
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
        // The raw text is streamed in quotes so that a failing case shows its leading and trailing
        // blanks.
        EXPECT_EQ(YSFClient::extract_callsign(c.raw), c.callsign) << "'" << c.raw << "'";
    }
}

TEST(YsfClientFields, ConstructorNormalisesItsArguments) {
    // The host is padded with blanks here, so the expected "reflector.example" shows the
    // constructor trims it. The protocol reads back as its display name, not as the enum.
    YSFClient client({.host = "  reflector.example  ",
                      .port = 42000,
                      .callsign = "EA1ABC",
                      .protocol = YSFClient::Protocol::bm_ysf_direct,
                      .room = "214"});
    EXPECT_EQ(client.host(), "reflector.example");
    EXPECT_EQ(client.port(), 42000);
    EXPECT_EQ(client.protocol(), "BM YSF DIRECT");
    EXPECT_EQ(client.room(), "214");
    EXPECT_FALSE(client.is_connected());
    // A client that has just been built is not linked, and its acknowledgement timer starts at
    // zero.
    EXPECT_DOUBLE_EQ(client.ack_timer(), 0.0);
    EXPECT_EQ(YSFClient::KEEPALIVE_PERIOD, std::chrono::seconds(10));
    EXPECT_EQ(YSFClient::ACK_TIMEOUT, std::chrono::seconds(30));
    EXPECT_EQ(YSFClient::BUFFER_SIZE, 2048u);

    // A default Tuning must match the class constants for keepalive and ack timeout. The 40 s
    // socket timeout and 15 s relink pause exist only as Tuning defaults.
    const YSFClient::Tuning defaults;
    EXPECT_EQ(defaults.keepalive_period, std::chrono::seconds(10));
    EXPECT_EQ(defaults.ack_timeout, std::chrono::seconds(30));
    EXPECT_EQ(defaults.socket_timeout, std::chrono::seconds(40));
    EXPECT_EQ(defaults.relink_pause, std::chrono::seconds(15));
}

TEST(YsfClientFields, ProtocolWords) {
    using P = YSFClient::Protocol;
    struct Case {
        const char* word;
        std::optional<P> protocol;
    };
    // Matching ignores case and outer whitespace, but the words inside must be split by single
    // spaces: "BM  YSF Direct" is refused. Joined, partial or unknown forms give nullopt instead
    // of a nearest match.
    const Case cases[] = {
        {"YSF", P::ysf},
        {"ysf", P::ysf},
        {"FCS", P::fcs},
        {"fcs", P::fcs},
        {" XLX ", P::xlx},
        {"Xlx", P::xlx},
        {"BM", P::bm_ysf_direct},
        {"bm", P::bm_ysf_direct},
        {"\tBm ", P::bm_ysf_direct},
        {"BM YSF Direct", P::bm_ysf_direct},
        {"BM YSF DIRECT", P::bm_ysf_direct},
        {"bm ysf direct", P::bm_ysf_direct},
        {"BMYSF", std::nullopt},
        {"BM YSF", std::nullopt},
        {"BM  YSF Direct", std::nullopt},
        {"YSF2", std::nullopt},
        {"D-STAR", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ysf_client::protocol_from_word(c.word), c.protocol) << "'" << c.word << "'";
    }
    // Every word the program itself writes reads back as its protocol.
    for (const P protocol : {P::ysf, P::fcs, P::xlx, P::bm_ysf_direct}) {
        // Both the short word and the display name must parse back. A change to either spelling
        // has to stay readable by protocol_from_word.
        EXPECT_EQ(ysf_client::protocol_from_word(ysf_client::protocol_word(protocol)), protocol)
            << ysf_client::protocol_word(protocol);
        EXPECT_EQ(ysf_client::protocol_from_word(ysf_client::protocol_name(protocol)), protocol)
            << ysf_client::protocol_name(protocol);
    }
}

TEST(YsfClientFields, DefaultPorts) {
    using P = YSFClient::Protocol;
    struct Case {
        P protocol;
        int port;
    };
    // Only the direct BrandMeister protocol uses 42001; the other three default to 42000.
    const Case cases[] = {
        {P::ysf, 42000}, {P::fcs, 42000}, {P::xlx, 42000}, {P::bm_ysf_direct, 42001}};
    for (const auto& c : cases) {
        EXPECT_EQ(ysf_client::default_port(c.protocol), c.port)
            << ysf_client::protocol_name(c.protocol);
    }
}

TEST(YsfClientFields, FrameSlotIsReplacedWhole) {
    YSFClient client({.host = "127.0.0.1", .port = 42000, .callsign = "EA1ABC"});
    EXPECT_FALSE(client.on_ysfd_frame);
    int calls = 0;
    // The lambda captures calls by reference, so it is only valid while this test's locals live.
    client.on_ysfd_frame = [&](std::span<const std::uint8_t>) { ++calls; };
    ASSERT_TRUE(client.on_ysfd_frame);
    // held is whatever get() returned while the slot still had the handler. It is kept across the
    // reset below.
    const auto held = client.on_ysfd_frame.get();
    // Assigning nullptr empties the slot, so it tests false afterwards.
    client.on_ysfd_frame = nullptr;
    EXPECT_FALSE(client.on_ysfd_frame);
    // A handler taken before the swap stays alive and callable.
    held({});
    EXPECT_EQ(calls, 1);
}

}  // namespace
