// The queue toward the radio: bounded, oldest voice dropped first, end marks kept in order.

#include "radio/tx_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using radio_tx::TxQueue;

std::vector<std::uint8_t> frame(unsigned n) {
    return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
}

// The queue's content as text: "v<n>" per voice frame, "|" per end mark.
std::string drain(TxQueue& q) {
    std::string out;
    while (auto item = q.try_pop()) {
        if (item->end_mark) {
            out += "|";
        } else {
            out += "v" + std::to_string(item->vch[0] | item->vch[1] << 8);
        }
    }
    return out;
}

TEST(RadioTxQueue, OversAndEndMarksUnderAFloodKeepTheNewestFiftyFrames) {
    TxQueue q;
    std::size_t dropped = 0;
    for (unsigned n = 0; n < 300; ++n) {
        dropped += q.push_voice(frame(n), {});
        if (n % 3 == 2) {
            q.push_end();
            q.push_end();  // a second end mark adds nothing
        }
        ASSERT_LE(q.frames(), radio_tx::MAX_TX_BACKLOG);
    }
    EXPECT_EQ(dropped, 250u);
    EXPECT_EQ(q.frames(), 50u);
    std::string expected;
    for (unsigned n = 250; n < 300; ++n) {
        expected += "v" + std::to_string(n);
        if (n % 3 == 2) {
            expected += "|";
        }
    }
    // Frames 249 and 250 were split by an end mark that stays in front of frame 250's over.
    EXPECT_EQ(drain(q), "|" + expected);
}

TEST(RadioTxQueue, EndMarkOfAnOverWhoseFramesAreAllDroppedGoesWithThem) {
    TxQueue q;
    q.push_voice(frame(1), {});
    q.push_end();
    for (unsigned n = 100; n < 149; ++n) {
        EXPECT_EQ(q.push_voice(frame(n), {}), 0u);
    }
    q.push_end();
    EXPECT_EQ(q.push_voice(frame(150), {}), 1u);
    // Frame 1 dropped: its end mark now stands first, before frame 100's over.
    EXPECT_EQ(q.size(), 52u);
    EXPECT_EQ(q.push_voice(frame(151), {}), 1u);
    // Frame 100 dropped; the leading end mark is kept once.
    std::string expected = "|";
    for (unsigned n = 101; n < 149; ++n) {
        expected += "v" + std::to_string(n);
    }
    expected += "|v150v151";
    EXPECT_EQ(drain(q), expected);
}

TEST(RadioTxQueue, DiscardEmptiesAndCounts) {
    TxQueue q;
    for (unsigned n = 0; n < 7; ++n) {
        q.push_voice(frame(n), {});
    }
    q.push_end();
    const auto before = q.discards();
    EXPECT_EQ(q.discard(), 7u);
    EXPECT_EQ(q.discards(), before + 1);
    EXPECT_EQ(q.size(), 0u);
    q.push_voice(frame(9), {});
    const auto item = q.try_pop();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->discards, before + 1);
}

}  // namespace
