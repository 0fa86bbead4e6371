// Destinations from the configuration, the command line and the dashboard.

#include "app/headless_settings.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace hs = headless_settings;

namespace {

TEST(HeadlessSettings, TargetsAreCheckedAndCompleted) {
    test_support::TempDir dir;
    std::filesystem::create_directories(dir.path() / "data");
    // The list has one usable entry and one whose server field, a/b, is not a host name, so naming
    // that entry must fail on its server rather than on the lookup.
    std::ofstream(dir.path() / "data/YSFHosts.txt") << "20202;Sala;x;192.0.2.9;42100;\n"
                                                    << "30404;Bad;x;a/b;42100;\n";
    // Only the BM rows read these: with no host in the request, the BM link takes [bm] server as
    // its host.
    config::Config cfg;
    cfg.set("bm", "server", "bm.example.org");
    cfg.set("bm", "password", "clave");
    // program_dir names a folder that is never created, so the host list can only be the one in
    // the data folder beside the ini path.
    const hs::HostListPlaces places{dir.path() / "tarnvale.ini", dir.path() / "nowhere"};

    struct Case {
        const char* name;
        hs::TargetRequest request;
        // A non-empty error is text that the TargetError message must contain, not the whole
        // message.
        const char* error;  // empty: accepted
        const char* protocol = "";
        const char* host = "";
        int port = 0;
        const char* room = "";
        const char* label = "";
    };
    // Builds a request field by field; {} leaves a field unset, and ysf_host defaults to unset so
    // most rows can omit it.
    const auto req = [](std::optional<std::string> protocol, std::optional<std::string> host,
                        std::optional<std::string> port, std::optional<std::string> room,
                        std::optional<std::string> ysf_host = std::nullopt) {
        hs::TargetRequest r;
        r.protocol = protocol;
        r.host = host;
        r.port = port;
        r.room = room;
        r.ysf_host = ysf_host;
        return r;
    };
    // Rules these rows pin down: XLX and FCS default to port 42000 and BM to 42001, while YSF
    // needs a port or a list entry; a list entry is found by name in any case and labelled by its
    // id (sala gives YSF #20202); FCS rooms run 1 to 99, padded to two digits (7 gives 07); XLX
    // modules stop at J; YSF takes no room; ports 0 and +1 are refused; hosts with blanks, line
    // breaks, a NUL or 254 characters are refused.
    const Case cases[] = {
        {"YSF", req("YSF", "h", "42000", {}), "", "YSF", "h", 42000, "", "YSF h:42000"},
        {"YSF by list", req("YSF", {}, {}, {}, "sala"), "", "YSF", "192.0.2.9", 42100, "",
         "YSF #20202"},
        {"YSF not in the list", req("YSF", {}, {}, {}, "30303"), "30303"},
        {"YSF in the list with a bad server", req("YSF", {}, {}, {}, "bad"), "servidor"},
        {"YSF without port", req("YSF", "h", {}, {}), "port"},
        {"XLX default port", req("XLX", "xlx", {}, {}), "", "XLX", "xlx", 42000, "",
         "XLX xlx:42000"},
        {"XLX module", req("XLX", "xlx", {}, "B"), "", "XLX", "xlx", 42000, "B", "XLX xlx:42000 B"},
        {"XLX module past J", req("XLX", "xlx", {}, "K"), "room"},
        {"FCS room padded", req("FCS", "f", {}, "7"), "", "FCS", "f", 42000, "07",
         "FCS f:42000 sala 07"},
        {"FCS room 100", req("FCS", "f", {}, "100"), "room"},
        {"FCS room 0", req("FCS", "f", {}, "0"), "room"},
        {"BM from [bm] server", req("BM", {}, {}, "7220"), "", "BM YSF Direct", "bm.example.org",
         42001, "7220", "BM TG 7220"},
        {"BM group not digits", req("BM", {}, {}, "72x"), "room"},
        {"protocol words in any case", req("bm ysf direct", {}, {}, "7220"), "", "BM YSF Direct",
         "bm.example.org", 42001, "7220", "BM TG 7220"},
        {"fcs in lower case", req("fcs", "f", {}, "12"), "", "FCS", "f", 42000, "12",
         "FCS f:42000 sala 12"},
        {"room with YSF", req("YSF", "h", "1", "5"), "room"},
        {"port zero", req("YSF", "h", "0", {}), "port"},
        {"port with sign", req("YSF", "h", "+1", {}), "port"},
        {"host with a line break", req("YSF", "h\r\nx", "1", {}), "host"},
        {"host with a blank", req("XLX", "a b", {}, {}), "host"},
        {"host too long", req("FCS", std::string(254, 'h'), {}, "1"), "host"},
        {"IPv6 host", req("YSF", "2001:db8::7", "1", {}), "", "YSF", "2001:db8::7", 1, "",
         "YSF 2001:db8::7:1"},
        {"BM host with a NUL", req("BM", std::string("bm\0x", 4), {}, "1"), "host"},
        {"no protocol", req({}, "h", "1", {}), "protocol"},
        {"unknown protocol", req("D-STAR", "h", "1", {}), "protocol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal must throw TargetError, and returning at all counts as a failure.
        if (*c.error != '\0') {
            try {
                // A fresh Settings is built from cfg on each call, so the BM settings passed are
                // always the ones set above.
                hs::resolve_target(c.request, settings::Settings(cfg).bm(), places);
                ADD_FAILURE() << "accepted";
            } catch (const hs::TargetError& e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            }
            continue;
        }
        const auto t = hs::resolve_target(c.request, settings::Settings(cfg).bm(), places);
        // protocol_name turns the resolved protocol back into its display name, which shows inputs
        // such as bm ysf direct ending up as BM YSF Direct.
        EXPECT_EQ(ysf_client::protocol_name(t.link.protocol), c.protocol);
        EXPECT_EQ(t.link.host, c.host);
        EXPECT_EQ(t.link.port, c.port);
        EXPECT_EQ(t.link.room, c.room);
        // The label joins protocol, host:port and room on one line, so an IPv6 host is followed
        // directly by :port, with no brackets.
        EXPECT_EQ(t.label, c.label);
    }
}

// A reflector named by the list: the JSON list when it is the only one, and a clear refusal when
// the list found is no list.
TEST(HeadlessSettings, YsfHostFromTheJsonList) {
    test_support::TempDir dir;
    std::filesystem::create_directories(dir.path() / "data");
    // Only the JSON form of the list exists here, so the lookup has to read it.
    const auto json = dir.path() / "data/YSFHosts.json";
    std::ofstream(json)
        << R"({"reflectors":[{"designator":"20202","name":"Sala","description":null,)"
        << R"("port":42100,"ipv4":"192.0.2.9","ipv6":null}]})";
    const hs::HostListPlaces places{dir.path() / "tarnvale.ini", dir.path() / "nowhere"};
    hs::TargetRequest request;
    request.protocol = "YSF";
    // The name is given in capitals to show that the JSON lookup also ignores case.
    request.ysf_host = "SALA";
    const auto t = hs::resolve_target(request, settings::Bm{}, places);
    EXPECT_EQ(t.link.host, "192.0.2.9");
    EXPECT_EQ(t.link.port, 42100);
    // ysf_id comes from the entry's designator, not from what was typed.
    EXPECT_EQ(t.ysf_id, "20202");

    // Rewriting the same file with reflectors as a number makes the list unusable; the refusal
    // must give the file's full path and the Spanish text saying reflectors is not a list.
    std::ofstream(json, std::ios::trunc) << R"({"reflectors": 5})";
    try {
        hs::resolve_target(request, settings::Bm{}, places);
        ADD_FAILURE() << "accepted";
    } catch (const hs::TargetError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(json.string()), std::string::npos) << what;
        EXPECT_NE(what.find("\"reflectors\" no es una lista"), std::string::npos) << what;
    }
}

// An unknown name fails with UnknownReflectorError, and control bytes in the typed name must not
// reach the message raw.
TEST(HeadlessSettings, AnUnknownYsfHostIsAnUnknownReflector) {
    test_support::TempDir dir;
    std::filesystem::create_directories(dir.path() / "data");
    std::ofstream(dir.path() / "data/YSFHosts.txt") << "20202;Sala;x;192.0.2.9;42100;\n";
    const hs::HostListPlaces places{dir.path() / "tarnvale.ini", dir.path() / "nowhere"};
    hs::TargetRequest r;
    r.protocol = "YSF";
    // The typed name carries an ESC byte, which the message must show as the four characters \x1b.
    r.ysf_host = "sala\x1b[2J";
    try {
        hs::resolve_target(r, {}, places);
        ADD_FAILURE() << "accepted";
    } catch (const hs::UnknownReflectorError& e) {
        // What the user typed is shown escaped.
        EXPECT_NE(std::string(e.what()).find("sala\\x1b[2J"), std::string::npos) << e.what();
    }
}

TEST(HeadlessSettings, HostNamesAndAddresses) {
    struct Case {
        std::string host;
        bool valid;
    };
    // Names with dots, hyphens and mixed case up to 253 characters pass, as do dotted IPv4 and
    // bare IPv6; empty text, 254 characters, blanks, line breaks, underscores, slashes, bracketed
    // IPv6, an embedded NUL and non-ASCII bytes do not.
    const Case cases[] = {
        {"ysf.example.org", true},
        {"192.0.2.1", true},
        {"::1", true},
        {"2001:db8::1", true},
        {"XLX-307.Example", true},
        {std::string(253, 'a'), true},
        {"", false},
        {std::string(254, 'a'), false},
        {"a b", false},
        {"a\r\nb", false},
        {"a_b", false},
        {"a/b", false},
        {"[::1]", false},
        {std::string("a\0b", 3), false},
        {"h\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hs::is_host_name_or_address(c.host), c.valid) << c.host;
    }
}

// merge lays the command-line request over the configured one: fields the command line sets win,
// the rest stay, and names records where each field came from.
TEST(HeadlessSettings, CommandLineReplacesTheConfiguredFields) {
    config::Config cfg;
    cfg.set("reflector", "protocol", "YSF");
    cfg.set("reflector", "ysf_host", "20202");
    // command_line() starts an empty request whose field names are option flags such as --host.
    auto cli = hs::TargetRequest::command_line();
    cli.host = "otro";
    cli.port = "42005";
    const auto merged = hs::merge(hs::reflector_request(settings::Settings(cfg).reflector()), cli);
    EXPECT_EQ(merged.protocol, "YSF");
    EXPECT_EQ(merged.host, "otro");
    EXPECT_EQ(merged.port, "42005");
    // The configured ysf_host is dropped once the command line gives a host and port, so the
    // merged request does not hold both ways of choosing a server.
    EXPECT_FALSE(merged.ysf_host.has_value());
    EXPECT_EQ(merged.names.host, "--host");
    EXPECT_EQ(merged.names.protocol, "[reflector] protocol");
}

TEST(HeadlessSettings, WebAndHomeSettings) {
    struct Case {
        const char* port;
        const char* bind;
        const char* token;
        bool accepted;
    };
    const Case cases[] = {
        {"", "0.0.0.0", "", true},  // off: nothing else matters
        {"8080", "", "", true},
        {"8080", "127.0.0.2", "", true},
        {"8080", "::1", "", true},
        {"8080", "0.0.0.0", "", false},
        {"8080", "192.168.1.10", "", false},
        {"8080", "0.0.0.0", "t0ken", true},
        {"0", "", "", false},
        {"65536", "", "", false},
    };
    // A fresh Config per row keeps one row's values out of the next.
    for (const auto& c : cases) {
        config::Config cfg;
        cfg.set("web", "port", c.port);
        cfg.set("web", "bind", c.bind);
        cfg.set("web", "token", c.token);
        bool accepted = true;
        try {
            settings::Settings(cfg).web();
        } catch (const config::ConfigError&) {
            accepted = false;
        }
        EXPECT_EQ(accepted, c.accepted) << c.port << " " << c.bind << " " << c.token;
    }
    // HTTPS needs both files.
    struct Tls {
        const char* cert;
        const char* key;
        bool accepted;
    };
    // cert and key must come together or not at all; one alone is refused with a message naming
    // [web] cert.
    for (const Tls& t : {Tls{"/etc/a.crt", "/etc/a.key", true}, Tls{"/etc/a.crt", "", false},
                         Tls{"", "/etc/a.key", false}, Tls{"", "", true}}) {
        config::Config cfg;
        cfg.set("web", "port", "8443");
        cfg.set("web", "cert", t.cert);
        cfg.set("web", "key", t.key);
        bool accepted = true;
        try {
            const auto web = settings::Settings(cfg).web();
            // tls() is on exactly when a cert is set, and key is kept as written.
            EXPECT_EQ(web.tls(), *t.cert != '\0');
            EXPECT_EQ(web.key, t.key);
        } catch (const config::ConfigError& e) {
            accepted = false;
            EXPECT_NE(std::string(e.what()).find("[web] cert"), std::string::npos) << e.what();
        }
        EXPECT_EQ(accepted, t.accepted) << t.cert << " " << t.key;
    }
    config::Config cfg;
    // home_after is empty while home_minutes is unset or 0, accepts fractions (0.5 minutes is
    // 30000 ms) and throws ConfigError on a negative value.
    EXPECT_FALSE(settings::Settings(cfg).home_after().has_value());
    cfg.set("reflector", "home_minutes", "0.5");
    EXPECT_EQ(settings::Settings(cfg).home_after(), std::chrono::milliseconds(30000));
    cfg.set("reflector", "home_minutes", "0");
    EXPECT_FALSE(settings::Settings(cfg).home_after().has_value());
    cfg.set("reflector", "home_minutes", "-1");
    EXPECT_THROW(settings::Settings(cfg).home_after(), config::ConfigError);
}

}  // namespace
