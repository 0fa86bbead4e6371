#pragma once

#include "radio/radio_serial.h"

namespace radio_test {

// The radio link's timing for tests that are about order, not about the link's working pace:
// short reply waits and pauses against a simulator that answers at once.
inline RadioSerialTiming fast_timing() {
    RadioSerialTiming t;
    t.v_handshake_delay = 0.05;
    t.v_response_timeout = 0.3;
    t.m_response_timeout = 0.3;
    t.b_response_timeout = 0.3;
    t.open_settle = 0.02;
    t.reconnect_pause = 0.05;
    t.room_reply_timeout = 0.3;
    t.room_last_reply_timeout = 0.2;
    t.close_pause = 0.02;
    return t;
}

}  // namespace radio_test
