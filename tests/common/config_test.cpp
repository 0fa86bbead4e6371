/*
 * Tests of the INI reader and writer in common/config: how parse_config reads values, which
 * malformed texts it refuses, and how load_config treats absent, unreadable and broken files.
 * Saving is checked for its layout after a round trip, for owner-only permissions, for refusing
 * values that would read back differently, and for leaving the old file and no stray temporary
 * when a write fails. The numeric helpers to_double and to_int are checked to accept only text
 * that is wholly a number.
 */
#include "common/config.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using TempDir = test_support::TempDir;

// Reads bytes unchanged, so the tests can compare exact file text, line endings included.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Keeps only the permission bits; if stat fails, the zeroed struct gives 0, which fails any mode
// check.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

TEST(ConfigDialect, ValuesAsRead) {
    const std::string text =
        "# whole-line comment\n"
        "; another\n"
        "[general]\n"
        "LOG_MAXBYTES = 2048\n"
        "log_file: /tmp/x.log   # inline comment\n"
        "colour = red#blue\n"
        "semi = a;b ; dropped\n"
        "spaced   =   some value  \n"
        "percent = 50%% and %(x)s\n"
        "empty =\n"
        "multi = first\n"
        "   second\n"
        "\n"
        "      third\n"
        "after = x\n"
        "[Ft5d]\n"
        "port = /dev/ttyUSB1\n"
        "[DEFAULT]\n"
        "model = FT5D\n"
        "port = none\n";
    // Keys match without regard to case (LOG_MAXBYTES is read as log_maxBytes). A # or ; starts a
    // comment only after a blank. Percent signs are kept literally. Indented lines continue the
    // previous value, and a blank line inside it survives as an empty line.
    const config::Config cfg = config::parse_config(text, "t.ini");

    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"general", "log_maxBytes", "2048"},
        {"general", "log_file", "/tmp/x.log"},
        {"general", "colour", "red#blue"},
        {"general", "semi", "a;b"},
        {"general", "spaced", "some value"},
        {"general", "percent", "50%% and %(x)s"},
        {"general", "empty", ""},
        {"general", "multi", "first\nsecond\n\nthird"},
        {"general", "after", "x"},
        {"Ft5d", "port", "/dev/ttyUSB1"},
        {"Ft5d", "model", "FT5D"},     // from DEFAULT
        {"general", "model", "FT5D"},  // from DEFAULT
        {"DEFAULT", "port", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cfg.get(c.section, c.key, "<missing>"), c.expected)
            << "[" << c.section << "] " << c.key;
    }
    // Section names are exact; a missing section gives the fallback even where DEFAULT has the key.
    EXPECT_FALSE(cfg.has_section("ft5d"));
    EXPECT_TRUE(cfg.has_section("Ft5d"));
    // DEFAULT supplies its keys to every section but is not itself listed by has_section or
    // sections, which keep file order.
    EXPECT_FALSE(cfg.has_section("DEFAULT"));
    EXPECT_EQ(config::get(cfg, "ft5d", "model", "fb"), "fb");
    EXPECT_EQ(config::get(cfg, "general", "nothing"), "");
    EXPECT_EQ((std::vector<std::string>{"general", "Ft5d"}), cfg.sections());
}

TEST(ConfigDialect, UnparseableTextNamesFileAndLine) {
    struct Case {
        const char* name;
        const char* text;
        const char* line;
    };
    // Each error must give the file path and the place of the problem, for example the second [a]
    // on the fourth line of the text. Duplicate keys are caught even when only their case differs.
    const Case cases[] = {
        {"text before the first section", "port = x\n[ft5d]\n", "línea 1"},
        {"section given twice", "[a]\nk = 1\n[b]\n[a]\n", "línea 4"},
        {"key given twice, any case", "[a]\nKey = 1\nkey = 2\n", "línea 3"},
        {"DEFAULT given twice", "[DEFAULT]\n[x]\n[DEFAULT]\n", "línea 3"},
        {"line without delimiter", "[a]\njust words\n", "línea 2"},
        {"empty key", "[a]\n = 3\n", "línea 2"},
    };
    for (const auto& c : cases) {
        try {
            (void)config::parse_config(c.text, "/etc/t.ini");
            ADD_FAILURE() << c.name << ": no error";
        } catch (const config::ConfigError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("/etc/t.ini"), std::string::npos) << c.name << ": " << what;
            EXPECT_NE(what.find(c.line), std::string::npos) << c.name << ": " << what;
        }
    }
}

TEST(ConfigFile, MissingFileIsEmptyAndUnreadableFileIsAnError) {
    TempDir dir;
    // An absent file is not an error: it yields an empty configuration, so every lookup falls to
    // its fallback.
    const config::Config cfg = config::load_config(dir.path() / "absent.ini");
    EXPECT_TRUE(cfg.sections().empty());
    EXPECT_EQ(config::get(cfg, "general", "log_file", "tarnvale.log"), "tarnvale.log");

    // A folder where the file should be cannot be read: an error, not an empty configuration.
    fs::create_directory(dir.path() / "dir.ini");
    EXPECT_THROW(config::load_config(dir.path() / "dir.ini"), config::ConfigError);

    const fs::path bad = dir.path() / "bad.ini";
    write_file(bad, "junk\n[a]\n");
    EXPECT_THROW(config::load_config(bad), config::ConfigError);
    // The failed load leaves the file's bytes untouched.
    EXPECT_EQ(read_file(bad), "junk\n[a]\n");
}

TEST(ConfigFile, RoundTripKeepsOrderPercentAndDefault) {
    TempDir dir;
    const fs::path path = dir.path() / "tarnvale.ini";
    write_file(path,
               "[DEFAULT]\nshared = yes\n\n[ysf]\nCallsign = EA1ABC # me\nzeta = 1\n"
               "[bm]\npassword = p%ss%(w)s\n");
    config::Config cfg = config::load_config(path);
    cfg.set("ysf", "alpha", "2");
    cfg.set("ysf", "ZETA", "3");
    cfg.add_section("radio");
    cfg.set("radio", "freq", "145.500");
    cfg.save(path);

    // On save, DEFAULT comes first, key names are written lowercase and inline comments are lost.
    // A key set under another case (ZETA) replaces the existing one in place, new keys and
    // sections are appended, and each section ends with a blank line.
    EXPECT_EQ(read_file(path),
              "[DEFAULT]\nshared = yes\n\n"
              "[ysf]\ncallsign = EA1ABC\nzeta = 3\nalpha = 2\n\n"
              "[bm]\npassword = p%ss%(w)s\n\n"
              "[radio]\nfreq = 145.500\n\n");
    const config::Config back = config::load_config(path);
    EXPECT_EQ(back.get("bm", "password"), "p%ss%(w)s");
    // DEFAULT keys stay in their own section when written, yet still reach other sections after
    // reading back, here radio.shared.
    EXPECT_EQ(back.get("radio", "shared"), "yes");
    EXPECT_EQ(back.items("ysf"), cfg.items("ysf"));
}

TEST(ConfigFile, OwnerOnlyOnCreateAndRewrite) {
    TempDir dir;
    const fs::path path = dir.path() / "t.ini";
    config::Config cfg;
    cfg.set("bm", "password", "secret");
    ::umask(022);
    cfg.save(path);
    EXPECT_EQ(mode_of(path), 0600u);

    fs::permissions(path, fs::perms(0644));
    cfg.set("bm", "password", "other");
    cfg.save(path);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(config::load_config(path).get("bm", "password"), "other");
}

TEST(ConfigFile, RefusesValuesThatWouldReadBackDifferently) {
    TempDir dir;
    const fs::path path = dir.path() / "t.ini";
    const std::string before = "[bm]\npassword = old\n";
    write_file(path, before);

    struct Case {
        const char* name;
        const char* section;
        const char* key;
        const char* value;
    };
    // Each value, key or section name here would parse back differently: a comment marker after a
    // blank, a line break, trimmed blanks, a delimiter in the key, a bracket in the section. Save
    // must throw, name the section, and leave the file byte for byte as it was.
    const Case cases[] = {
        {"hash after blank", "bm", "password", "ab #1"},
        {"semicolon after blank", "bm", "password", "ab ;1"},
        {"leading hash", "bm", "password", "#ab"},
        {"line break", "bm", "password", "a\nb"},
        {"carriage return", "bm", "password", "a\rb"},
        {"surrounding blanks", "bm", "password", " ab "},
        {"key with delimiter", "bm", "pass=word", "x"},
        {"section with bracket and comment", "a ;x]", "k", "v"},
    };
    for (const auto& c : cases) {
        config::Config cfg = config::load_config(path);
        cfg.set(c.section, c.key, c.value);
        try {
            cfg.save(path);
            ADD_FAILURE() << c.name << ": saved";
        } catch (const config::ConfigError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.section), std::string::npos) << c.name << ": " << what;
        }
        EXPECT_EQ(read_file(path), before) << c.name;
    }
    // Values that only look risky are kept: no blank before the marker.
    config::Config ok = config::load_config(path);
    ok.set("bm", "password", "a#b;c%d");
    ok.save(path);
    EXPECT_EQ(config::load_config(path).get("bm", "password"), "a#b;c%d");
    // Only t.ini remains: neither the refused saves nor this one left a temporary file in the
    // folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

TEST(ConfigFile, FailedWriteKeepsOldFileAndLeavesNoTemporary) {
    TempDir dir;
    const fs::path path = dir.path() / "t.ini";
    const std::string before = "[ysf]\ncallsign = EA1ABC\n";
    write_file(path, before);

    // The child may write at most 8 bytes per file, so writing the new file fails half way.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignoring SIGXFSZ makes the oversized write fail with an error instead of killing the
        // child, so save can report the failure.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{8, 8};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        config::Config cfg = config::load_config(path);
        cfg.set("ysf", "callsign", std::string(100, 'X'));
        try {
            // Exit status 0 means save threw ConfigError; status 1 means it returned as if the
            // write had succeeded.
            cfg.save(path);
        } catch (const config::ConfigError&) {
            ::_exit(0);
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was not reported";
    // The parent sees the original text and a single entry in the folder, so the partial new file
    // was removed.
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);

    // A target that cannot be replaced: the error names it and nothing is left behind.
    fs::create_directory(dir.path() / "taken.ini");
    // A non-empty folder at the target cannot be replaced by a file, so saving there must fail.
    fs::create_directory(dir.path() / "taken.ini" / "keep");
    config::Config cfg;
    cfg.set("a", "b", "c");
    EXPECT_THROW(cfg.save(dir.path() / "taken.ini"), config::ConfigError);
    // Two entries remain, t.ini and taken.ini: whatever the failed save wrote is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 2);
}

TEST(ConfigNumbers, WholeTextOnly) {
    struct Case {
        const char* text;
        std::optional<double> number;
    };
    // Accepted text is a decimal number with an optional sign, exponent and surrounding blanks.
    // Trailing units, NaN, hexadecimal, a doubled sign or a bare sign give nullopt.
    const Case cases[] = {
        {"145.5", 145.5},
        {"  144.0 ", 144.0},
        {"-7.6", -7.6},
        {"+000.600000", 0.6},
        {"145.5 MHz", std::nullopt},
        {"", std::nullopt},
        {"nan", std::nullopt},
        {"1e3", 1000.0},
        {"0x10", std::nullopt},
        {"+-145.5", std::nullopt},
        {"+", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(config::to_double(c.text), c.number) << "'" << c.text << "'";
    }
    EXPECT_EQ(config::to_int(" 3 "), 3);
    EXPECT_EQ(config::to_int("+2"), 2);
    EXPECT_EQ(config::to_int("-1"), -1);
    EXPECT_EQ(config::to_int("+-1"), std::nullopt);
    EXPECT_EQ(config::to_int("1.0"), std::nullopt);
    EXPECT_EQ(config::to_int("5 copies"), std::nullopt);
    // A value beyond the int range is refused rather than wrapped.
    EXPECT_EQ(config::to_int("99999999999999999999"), std::nullopt);
}

TEST(ConfigSample, SampleFileReadsWithEveryDefault) {
    // Two levels above TARNVALE_TEST_DATA_DIR is taken as the folder that holds
    // dist/tarnvale.sample.ini.
    const config::Config cfg =
        config::load_config(fs::path(TARNVALE_TEST_DATA_DIR).parent_path().parent_path() / "dist" /
                            "tarnvale.sample.ini");
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"general", "log_file", "tarnvale.log"},
        {"general", "log_maxBytes", "1000000"},
        {"general", "log_backupCount", "5"},
        {"ft5d", "model", "FT5D"},
        {"ft5d", "rts", "1"},
        {"radio", "offset", "+000.000000"},
        {"radio", "power", "0"},
        {"bm", "password", ""},
    };
    for (const auto& c : cases) {
        // lookup gives nullopt for a missing key, so each case also proves the key is present,
        // even bm.password with its empty value.
        EXPECT_EQ(cfg.lookup(c.section, c.key), std::optional<std::string>(c.value))
            << "[" << c.section << "] " << c.key;
    }
    // Its default is another key's value, which only a missing key gives.
    EXPECT_EQ(cfg.lookup("ysf", "gateway_callsign"), std::nullopt);
}
