// The reflectors offered for what a user types in the dashboard's "Reflector" field, from real
// host-list files in a data folder.

#include "app/host_suggestions.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

// Each test gets a temporary data folder holding a YSF, an XLX and an FCS list; program_dir names
// a folder never created, so only that data folder is read.
class HostSuggestions : public ::testing::Test {
protected:
    HostSuggestions() {
        std::filesystem::create_directories(dir.path() / "data");
        places.ini_path = dir.path() / "tarnvale.ini";
        places.program_dir = dir.path() / "nowhere";
        // 12020 contains 2020 inside its id and 40404's name begins with Prueba, so the ranking
        // rows can tell id matches and name matches apart.
        write("YSFHosts.txt",
              "20202;Sala Prueba;Pruebas;192.0.2.1;42000;\n"
              "30303;Sala Dos;Otra;192.0.2.2;42001;\n"
              "12020;Norte;Tiene 2020 en el id;192.0.2.3;42000;\n"
              "40404;Prueba Sur;;192.0.2.4;42000;\n");
        write("XLXHosts.txt", "XLX307;xlx307.example.org;\nXLX020;192.0.2.20;\n");
        // FCS lines give the name, a comma, then the server.
        write("fcs_masters.txt", "FCS001 - Demo, fcs001.example.org\nFCS002 - Sala, 192.0.2.30\n");
    }
    void write(const char* name, const std::string& text) {
        std::ofstream(dir.path() / "data" / name) << text;
    }
    std::vector<Dashboard::HostSuggestion> suggest(const std::string& q, std::size_t max = 20) {
        return host_suggestions::suggest(places, q, max);
    }

    test_support::TempDir dir;
    headless_settings::HostListPlaces places;
};

TEST_F(HostSuggestions, ById_ByName_BestFirst) {
    struct Case {
        const char* query;
        std::vector<std::string> texts;  // the suggestions, in order
        bool first_exact;
    };
    // Queries are trimmed and matched in any case; an FCS suggestion carries a room, 01 when none
    // is typed and padded to two digits otherwise, and a room past 99 matches nothing, as does an
    // empty query.
    const Case cases[] = {
        {"20202", {"20202"}, true},
        // The whole id first, then ids that begin with it, then ids that hold it.
        {"2020", {"20202", "12020"}, false},
        {"SALA PRUEBA", {"20202"}, true},
        // A name's beginning before the middle of one; YSF before FCS on the same footing.
        {"prueba", {"40404", "20202"}, false},
        {"sala", {"20202", "30303", "FCS002 - Sala 01"}, false},
        {"  sala dos ", {"30303"}, true},
        {"xlx307", {"XLX307"}, true},
        {"xlx307 b", {"XLX307 B"}, true},
        // J is the last module: K is just text, and nothing holds it.
        {"xlx307 k", {}, false},
        {"xlx", {"XLX307", "XLX020"}, false},
        {"FCS001 - Demo 21", {"FCS001 - Demo 21"}, true},
        {"fcs001 - demo 5", {"FCS001 - Demo 05"}, true},
        {"fcs001 - demo", {"FCS001 - Demo 01"}, true},
        {"fcs001 - demo 100", {}, false},
        {"", {}, false},
        {"nada", {}, false},
    };
    for (const auto& c : cases) {
        const auto found = suggest(c.query);
        std::vector<std::string> texts;
        for (const auto& s : found) {
            texts.push_back(s.text());
        }
        EXPECT_EQ(texts, c.texts) << "'" << c.query << "'";
        // first_exact is checked only when something was found, since an empty result has no first
        // entry.
        if (!found.empty()) {
            EXPECT_EQ(found.front().exact, c.first_exact) << "'" << c.query << "'";
        }
    }
}

// A YSF suggestion links by its id through ysf_host; XLX links the list's server and upper-cases
// the module (c gives C), leaving room unset without one; FCS has no id, keeps the whole list name
// and pads room 7 to 07.
TEST_F(HostSuggestions, EachCarriesWhatLinksIt) {
    const auto ysf = suggest("30303");
    ASSERT_EQ(ysf.size(), 1u);
    EXPECT_EQ(ysf[0].protocol, "YSF");
    EXPECT_EQ(ysf[0].name, "Sala Dos");
    EXPECT_EQ(ysf[0].link.protocol, "YSF");
    EXPECT_EQ(ysf[0].link.ysf_host, "30303");

    const auto xlx = suggest("XLX307 c");
    ASSERT_EQ(xlx.size(), 1u);
    EXPECT_EQ(xlx[0].protocol, "XLX");
    EXPECT_EQ(xlx[0].room, "C");
    EXPECT_EQ(xlx[0].link.protocol, "XLX");
    EXPECT_EQ(xlx[0].link.host, "xlx307.example.org");
    EXPECT_EQ(xlx[0].link.room, "C");
    EXPECT_FALSE(suggest("XLX307")[0].link.room.has_value());

    const auto fcs = suggest("fcs002 - sala 7");
    ASSERT_EQ(fcs.size(), 1u);
    EXPECT_EQ(fcs[0].protocol, "FCS");
    EXPECT_EQ(fcs[0].id, "");
    EXPECT_EQ(fcs[0].name, "FCS002 - Sala");
    EXPECT_EQ(fcs[0].link.host, "192.0.2.30");
    EXPECT_EQ(fcs[0].link.room, "07");
}

// Sixty entries all match sala, so max alone decides the count: 20, 5, or none at 0; with the data
// folder removed the result is empty, not an error.
TEST_F(HostSuggestions, BoundedAndWithoutListsEmpty) {
    std::string many;
    for (int i = 0; i < 60; ++i) {
        many += std::to_string(50000 + i) + ";Sala " + std::to_string(i) + ";;192.0.2.9;42000;\n";
    }
    write("YSFHosts.txt", many);
    EXPECT_EQ(suggest("sala", 20).size(), 20u);
    EXPECT_EQ(suggest("sala", 5).size(), 5u);
    EXPECT_TRUE(suggest("sala", 0).empty());

    std::filesystem::remove_all(dir.path() / "data");
    EXPECT_TRUE(suggest("sala").empty());
}

}  // namespace
