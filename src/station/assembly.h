#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "common/settings.h"
#include "net/ysf_client.h"
#include "radio/radio_serial.h"
#include "voice/bridge.h"

// How the typed settings become the radio link, the reflector client and the voice bridge, shared
// by the desktop program's workers and the headless program so both connect in exactly the same
// way.
namespace assembly {

std::unique_ptr<RadioSerial> make_radio_serial(const settings::Radio& radio,
                                               RadioSerial::Timing timing = {});

// Where to link: host, UDP port, protocol and room (FCS room, talk group or XLX module).
struct ReflectorTarget {
    std::string host;
    int port = 0;
    ysf_client::Protocol protocol = ysf_client::Protocol::ysf;
    std::string room;

    friend bool operator==(const ReflectorTarget&, const ReflectorTarget&) = default;
};

// The reflector client's settings: the station's settings and where to link. The frequency and
// the offset go as numbers in their shortest form; one that is not a number goes as written, so
// the client refuses the station information with the value in its message.
YSFClient::Settings client_link(const settings::Client& client, ReflectorTarget target,
                                YSFClient::Tuning tuning = {});

// One reflector connection over a running radio link: the client, the voice bridge, and the
// caller's PTT and callsign reports chained in front of the bridge's handlers.
class ReflectorSession {
public:
    using PttReport = std::function<void(bool active)>;
    using CallsignReport =
        std::function<void(const std::string& callsign, const std::string& serial)>;

    // Gives the radio link the source callsign as its remote callsign when it has none, creates
    // the client and the bridge and installs the reports.
    ReflectorSession(const settings::Client& client, RadioSerial& radio, ReflectorTarget target,
                     PttReport ptt_report, CallsignReport callsign_report,
                     YSFClient::Tuning tuning = {});
    // Drops the bridge before the client, so no bridge handler can reach a released client.
    ~ReflectorSession();
    ReflectorSession(const ReflectorSession&) = delete;
    ReflectorSession& operator=(const ReflectorSession&) = delete;

    // Logs in; blocks while the server is awaited and returns whether or not the link came up.
    void connect();
    // From any thread: ends a login that is still waiting for the server (or makes a login that
    // has not started yet return at once). Does nothing once the login has finished.
    void abort_login();
    // Hands the radio link's handler slots to the given reports (voice frames are dropped again)
    // and unlinks from the server.
    void disconnect(PttReport radio_ptt, CallsignReport radio_callsign);

    YSFClient& client() { return *_client; }
    Bridge& bridge() { return *_bridge; }
    const settings::StationCallsigns& callsigns() const { return _callsigns; }

private:
    RadioSerial& _radio;
    settings::StationCallsigns _callsigns;
    std::unique_ptr<YSFClient> _client;
    std::unique_ptr<Bridge> _bridge;
    std::atomic<bool> _login_done{false};
};

}  // namespace assembly
