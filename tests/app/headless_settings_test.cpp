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
    std::ofstream(dir.path() / "data/YSFHosts.txt") << "20202;Sala;x;192.0.2.9;42100;\n";
    const settings::Bm bm{"bm.example.org", "clave"};
    const hs::HostListPlaces places{dir.path() / "tarnvale.ini", dir.path() / "nowhere"};

    struct Case {
        const char* name;
        hs::TargetRequest request;
        const char* error;  // empty: accepted
        const char* protocol = "";
        const char* host = "";
        int port = 0;
        const char* room = "";
        const char* label = "";
    };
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
    const Case cases[] = {
        {"YSF", req("YSF", "h", "42000", {}), "", "YSF", "h", 42000, "", "YSF h:42000"},
        {"YSF by list", req("YSF", {}, {}, {}, "sala"), "", "YSF", "192.0.2.9", 42100, "",
         "YSF #20202"},
        {"YSF not in the list", req("YSF", {}, {}, {}, "30303"), "30303"},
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
        {"room with YSF", req("YSF", "h", "1", "5"), "room"},
        {"port zero", req("YSF", "h", "0", {}), "port"},
        {"port with sign", req("YSF", "h", "+1", {}), "port"},
        {"no protocol", req({}, "h", "1", {}), "protocol"},
        {"unknown protocol", req("D-STAR", "h", "1", {}), "protocol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.error != '\0') {
            try {
                hs::resolve_target(c.request, bm, places);
                ADD_FAILURE() << "accepted";
            } catch (const hs::TargetError& e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            }
            continue;
        }
        const auto t = hs::resolve_target(c.request, bm, places);
        EXPECT_EQ(ysf_client::protocol_name(t.link.protocol), c.protocol);
        EXPECT_EQ(t.link.host, c.host);
        EXPECT_EQ(t.link.port, c.port);
        EXPECT_EQ(t.link.room, c.room);
        EXPECT_EQ(t.label, c.label);
    }
    // The BM server and password come from [bm], trimmed.
    const auto bm_only = [&](settings::Bm given) {
        return hs::resolve_target(req("BM", {}, {}, "7220"), given, places);
    };
    EXPECT_EQ(bm_only({" bm2.example.org ", "clave"}).link.host, "bm2.example.org");
    EXPECT_THROW(bm_only({"bm.example.org", " "}), hs::TargetError);
    EXPECT_THROW(bm_only({" ", "clave"}), hs::TargetError);
}

// A reflector named by the list: the JSON list when it is the only one, and a clear refusal when
// the list found is no list.
TEST(HeadlessSettings, YsfHostFromTheJsonList) {
    test_support::TempDir dir;
    std::filesystem::create_directories(dir.path() / "data");
    const auto json = dir.path() / "data/YSFHosts.json";
    std::ofstream(json)
        << R"({"reflectors":[{"designator":"20202","name":"Sala","description":null,)"
        << R"("port":42100,"ipv4":"192.0.2.9","ipv6":null}]})";
    const settings::Bm bm;
    const hs::HostListPlaces places{dir.path() / "tarnvale.ini", dir.path() / "nowhere"};
    hs::TargetRequest request;
    request.protocol = "YSF";
    request.ysf_host = "SALA";
    const auto t = hs::resolve_target(request, bm, places);
    EXPECT_EQ(t.link.host, "192.0.2.9");
    EXPECT_EQ(t.link.port, 42100);
    EXPECT_EQ(t.ysf_id, "20202");

    std::ofstream(json, std::ios::trunc) << R"({"reflectors": 5})";
    try {
        hs::resolve_target(request, bm, places);
        ADD_FAILURE() << "accepted";
    } catch (const hs::TargetError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(json.string()), std::string::npos) << what;
        EXPECT_NE(what.find("\"reflectors\" no es una lista"), std::string::npos) << what;
    }
}

TEST(HeadlessSettings, CommandLineReplacesTheConfiguredFields) {
    config::Config cfg;
    cfg.set("reflector", "protocol", "YSF");
    cfg.set("reflector", "ysf_host", "20202");
    auto cli = hs::TargetRequest::command_line();
    cli.host = "otro";
    cli.port = "42005";
    const auto merged = hs::merge(hs::reflector_request(settings::Settings(cfg).reflector()), cli);
    EXPECT_EQ(merged.protocol, "YSF");
    EXPECT_EQ(merged.host, "otro");
    EXPECT_EQ(merged.port, "42005");
    EXPECT_FALSE(merged.ysf_host.has_value());
    EXPECT_EQ(merged.names.host, "--host");
    EXPECT_EQ(merged.names.protocol, "[reflector] protocol");
}

}  // namespace
