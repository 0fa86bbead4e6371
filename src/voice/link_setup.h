#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "common/config.h"
#include "net/ysf_client.h"
#include "radio/radio_serial.h"
#include "voice/bridge.h"

// How the configuration becomes the radio link and the reflector link, shared by the desktop
// program's workers and the headless program so both connect in exactly the same way.
namespace link_setup {

// The radio link's arguments. `rts` not being an integer is an error (ConfigError): it ends the
// connection attempt. Numbers that do not convert fall back: frequency 144.0, offset 0.0, power 0.
struct RadioArgs {
    std::string port;
    int baud = 38400;
    std::string room_id = "00000";
    std::string node;
    std::string sysop;
    std::string rx_callsign;
    std::string rx_node;
    double freq_mhz = 144.0;
    double offset_mhz = 0.0;
    int power = 0;
    bool rts_enabled = true;
    std::string model;
};
RadioArgs radio_args(const config::Config& cfg);
std::unique_ptr<RadioSerial> make_radio_serial(const RadioArgs& args,
                                               RadioSerial::Timing timing = {});

// The station's three callsigns: the configured one (control packets), the source (the part
// before "-" and "/", trimmed, 10 characters) and the gateway (`ysf`/`gateway_callsign`, else the
// configured one).
struct StationCallsigns {
    std::string configured;
    std::string source;
    std::string gateway;
};
StationCallsigns station_callsigns(const config::Config& cfg);

// Where to link: host, UDP port, protocol word ("YSF", "FCS", "XLX" or "BM YSF Direct") and room
// (FCS room or talk group).
struct ReflectorTarget {
    std::string host;
    int port = 0;
    std::string protocol = "YSF";
    std::string room;
};

// The reflector client's arguments; `remove_prefix` not being an integer is a ConfigError.
struct ClientArgs {
    std::string callsign;
    bool remove_prefix = false;
    std::string password;
    std::string freq_mhz;
    std::string offset_mhz;
    std::string grid_locator;
    std::string dmr_id;
};
ClientArgs client_args(const config::Config& cfg);

// One reflector connection over a running radio link: the client, the voice bridge, and the
// caller's PTT and callsign reports chained in front of the bridge's handlers.
class ReflectorSession {
public:
    using PttReport = std::function<void(bool active)>;
    using CallsignReport =
        std::function<void(const std::string& callsign, const std::string& serial)>;

    // Derives the callsigns, gives the radio link the source callsign as its remote callsign when
    // it has none, creates the client and the bridge and installs the reports. Throws ConfigError
    // for a bad setting.
    ReflectorSession(const config::Config& cfg, RadioSerial& radio, ReflectorTarget target,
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
    const StationCallsigns& callsigns() const { return _callsigns; }

private:
    RadioSerial& _radio;
    StationCallsigns _callsigns;
    std::unique_ptr<YSFClient> _client;
    std::unique_ptr<Bridge> _bridge;
    std::atomic<bool> _login_done{false};
};

}  // namespace link_setup
