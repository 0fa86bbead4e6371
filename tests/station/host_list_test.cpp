// The host lists: the three text forms, the registries' JSON list, where each file is looked for,
// which file wins, the lookup by id or name and the suggestions.

#include "station/host_list.h"

#include <spdlog/sinks/ostream_sink.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using host_list::FcsMaster;
using host_list::ReadStatus;
using host_list::XlxHost;
using host_list::YsfHost;

namespace {

// Folder of the fixture files; the build must define TARNVALE_TEST_DATA_DIR.
const fs::path FIXTURES = fs::path(TARNVALE_TEST_DATA_DIR) / "hosts";

// Binary mode keeps every CR and LF as written, so the parsers see the fixtures' line ends
// unchanged; a file that cannot be opened gives an empty string.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Creates the parent folders first, and truncates so rewriting a file replaces its whole content.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One line per host with its five fields joined by '|', for readable failure messages.
std::string show(const std::vector<YsfHost>& hosts) {
    std::string out;
    for (const YsfHost& h : hosts) {
        out +=
            h.id + "|" + h.name + "|" + h.desc + "|" + h.host + "|" + std::to_string(h.port) + "\n";
    }
    return out;
}

std::vector<std::string> ids(const std::vector<YsfHost>& hosts) {
    std::vector<std::string> out;
    for (const YsfHost& h : hosts) {
        out.push_back(h.id);
    }
    return out;
}

// The log records written while it exists.
class LogCapture {
public:
    // The sink writes formatted records into _text; _text is declared before _sink, so it is built
    // first and destroyed last, after the sink that writes into it.
    LogCapture() : _sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(_text)) {
        logging::add_log_sink(_sink);
    }
    ~LogCapture() { logging::remove_log_sink(_sink); }
    // Holds whole formatted records; the tests below look for the level marker in them.
    std::string text() const { return _text.str(); }

private:
    std::ostringstream _text;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> _sink;
};

TEST(HostList, LinesEndAtLfCrLfOrLoneCrAndAreTrimmed) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> want;
    };
    // Lines end at LF, CR LF or a lone CR, each is trimmed, and lines left empty are skipped. In
    // "mixed, no final end" the CR LF, lone CR and LF give "a", an empty line and "b", and the
    // unterminated "c" still counts. A lone 0xFF, or 0xC3 before '(', becomes one fixed three-byte
    // sequence while the bytes around it stay. A byte-order mark is dropped only at the very start
    // of the input, not at the start of a later line.
    const Case cases[] = {
        {"LF", "a\nb\n", {"a", "b"}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"lone CR", "a\rb\r", {"a", "b"}},
        {"mixed, no final end", "a\r\n\rb\nc", {"a", "b", "c"}},
        {"blank and white lines skipped", "\n \t \n  a  \n\r\n", {"a"}},
        {"empty file", "", {}},
        {"undecodable bytes",
         "x\xff"
         "y\n\xc3(\n",
         {"x\xef\xbf\xbdy", "\xef\xbf\xbd("}},
        {"valid UTF-8 kept", "Regi\xc3\xb3n\n", {"Regi\xc3\xb3n"}},
        {"a byte-order mark at the start is dropped",
         "\xef\xbb\xbf"
         "a\n\xef\xbb\xbf"
         "b",
         {"a",
          "\xef\xbb\xbf"
          "b"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host_list::text_lines(c.input), c.want) << c.name;
    }
}

TEST(HostList, YsfHostLines) {
    struct Case {
        const char* name;
        const char* line;
        bool kept;
        YsfHost want;
    };
    // A line needs at least five ';' fields, each trimmed; fields past the fifth are ignored and
    // empty text fields are kept. The port must be a whole decimal number from 1 to 65535, a
    // leading '+' allowed, and anything else, even a value too large for any integer, drops the
    // line. A leading '#' is part of the id, not a comment.
    const Case cases[] = {
        {"plain with trailing separator",
         "00001;Sala;Prueba;192.0.2.1;42000;",
         true,
         {"00001", "Sala", "Prueba", "192.0.2.1", 42000}},
        {"fields trimmed, extra fields ignored",
         " 7 ; A b ; c ; h.example.org ; 42001 ; z ; w",
         true,
         {"7", "A b", "c", "h.example.org", 42001}},
        {"a leading # is no comment", "#9;N;D;192.0.2.9;1", true, {"#9", "N", "D", "192.0.2.9", 1}},
        {"empty fields are kept", ";;;;42000", true, {"", "", "", "", 42000}},
        {"port with a plus sign", "1;N;D;h;+42000", true, {"1", "N", "D", "h", 42000}},
        {"highest port", "1;N;D;h;65535", true, {"1", "N", "D", "h", 65535}},
        {"port not a number", "00001;Sala;Prueba;192.0.2.1;x", false, {}},
        {"port with a fraction", "00001;Sala;Prueba;192.0.2.1;42000.5", false, {}},
        {"port with a unit", "00001;Sala;Prueba;192.0.2.1;42000udp", false, {}},
        {"port 0", "00001;Sala;Prueba;192.0.2.1;0", false, {}},
        {"negative port", "00001;Sala;Prueba;192.0.2.1;-1", false, {}},
        {"port past 65535", "00001;Sala;Prueba;192.0.2.1;65536", false, {}},
        {"port past every integer", "1;N;D;h;99999999999999999999999", false, {}},
        {"empty port", "00001;Sala;Prueba;192.0.2.1;", false, {}},
        {"cut after the fourth field", "00001;Sala;Prueba;192.0.2.1", false, {}},
        {"comma separated", "00001,Sala,Prueba,192.0.2.1,42000", false, {}},
    };
    for (const Case& c : cases) {
        const std::vector<YsfHost> got = host_list::parse_ysf_hosts(c.line);
        if (c.kept) {
            ASSERT_EQ(got.size(), 1u) << c.name;
            // The case name and the parsed hosts go into the failure message.
            EXPECT_EQ(got[0], c.want) << c.name << "\n" << show(got);
        } else {
            EXPECT_TRUE(got.empty()) << c.name << "\n" << show(got);
        }
    }
}

TEST(HostList, XlxAndFcsLines) {
    struct XlxCase {
        const char* name;
        const char* line;
        std::vector<XlxHost> want;
    };
    // An XLX line needs at least a name and a host, split at ';'; both kept cases get port 42000,
    // and a third field such as "4" does not change it.
    const XlxCase xlx_cases[] = {
        {"name and host", "XLX001;xlx001.example.org", {{"XLX001", "xlx001.example.org", 42000}}},
        {"extra fields, blanks", " XLX002 ; 192.0.2.20 ; 4 ", {{"XLX002", "192.0.2.20", 42000}}},
        {"one field", "XLX003", {}},
    };
    for (const XlxCase& c : xlx_cases) {
        EXPECT_EQ(host_list::parse_xlx_hosts(c.line), c.want) << c.name;
    }

    struct FcsCase {
        const char* name;
        const char* line;
        std::vector<FcsMaster> want;
    };
    // An FCS line splits at its first comma only, so later commas stay in the host; a line with no
    // comma is dropped, and ';' does not split.
    const FcsCase fcs_cases[] = {
        {"name and host", "FCS001 - Demo, 192.0.2.7", {{"FCS001 - Demo", "192.0.2.7"}}},
        {"only the first comma splits", "FCS002,a,b", {{"FCS002", "a,b"}}},
        {"no comma", "FCS003 192.0.2.8", {}},
        {"semicolons are no separator", "FCS004;192.0.2.9", {}},
    };
    for (const FcsCase& c : fcs_cases) {
        EXPECT_EQ(host_list::parse_fcs_masters(c.line), c.want) << c.name;
    }
}

// The small fixtures: mixed line ends, a blank line, bad lines among good ones, file order kept.
TEST(HostList, TextFixtureFiles) {
    // The kept entries come back in file order.
    const std::vector<YsfHost> hosts =
        host_list::parse_ysf_hosts(read_all(FIXTURES / "YSFHosts.txt"));
    ASSERT_EQ(hosts.size(), 4u) << show(hosts);
    EXPECT_EQ(hosts[0], (YsfHost{"00001", "Sala", "Prueba", "192.0.2.1", 42000}));
    EXPECT_EQ(hosts[1].id, "00002");
    EXPECT_EQ(hosts[2], (YsfHost{"00004", "Sur", "Enlace sur", "sur.example.org", 42002}));
    EXPECT_EQ(hosts[3].id, "12345") << "a line after a lone CR";

    EXPECT_EQ(host_list::parse_xlx_hosts(read_all(FIXTURES / "XLXHosts.txt")),
              (std::vector<XlxHost>{{"XLX001", "xlx001.example.org", 42000},
                                    {"XLX002", "192.0.2.20", 42000}}));
    EXPECT_EQ(host_list::parse_fcs_masters(read_all(FIXTURES / "fcs_masters.txt")),
              (std::vector<FcsMaster>{{"FCS001 - Demo", "192.0.2.7"},
                                      {"FCS002 - Dos", "fcs002.example.org"}}));
}

// A few entries as a registry publishes them: null description and addresses, one entry with
// only IPv6, one with no address and one with a port out of range.
TEST(HostList, JsonFixtureFile) {
    const host_list::JsonHosts got =
        host_list::parse_ysf_hosts_json(read_all(FIXTURES / "YSFHosts.json"));
    // An empty problem means the file as a whole parsed; skipped counts the entries dropped one by
    // one.
    EXPECT_EQ(got.problem, "");
    EXPECT_EQ(got.skipped, 2u);
    EXPECT_EQ(got.hosts, (std::vector<YsfHost>{
                             {"00001", "Sala", "Prueba", "192.0.2.1", 42000},
                             {"00002", "Solo IPv6", "", "2001:db8::2", 42001},
                             {"12345", "Dos pilas", "Ambas", "192.0.2.5", 42005},
                         }))
        << show(got.hosts);
}

TEST(HostList, JsonEntries) {
    struct Case {
        const char* name;
        const char* entry;
        bool kept;
        YsfHost want;
    };
    // Each entry is placed alone inside {"reflectors":[...]} below. designator must be a string,
    // name and description a string or null, and all are trimmed; keys such as country or
    // user_count are ignored. ipv4 is used unless it is blank, then ipv6, and with neither the
    // entry is dropped. port must be a JSON integer from 1 to 65535; text, fractions, null, 0,
    // negatives, larger values and an entry that is no object all drop the entry.
    const Case cases[] = {
        {"every field",
         R"({"designator":"00007","country":"QZ","name":"N","description":"D","use_xx_prefix":true,
             "port":42000,"ipv4":"192.0.2.7","ipv6":"2001:db8::7","user_count":4})",
         true,
         {"00007", "N", "D", "192.0.2.7", 42000}},
        {"only what is used",
         R"({"designator":"7","port":1,"ipv4":"h"})",
         true,
         {"7", "", "", "h", 1}},
        {"null name and description",
         R"({"designator":"7","name":null,"description":null,"port":42000,"ipv4":"h"})",
         true,
         {"7", "", "", "h", 42000}},
        {"an empty IPv4 gives way to IPv6",
         R"({"designator":"7","port":2,"ipv4":" ","ipv6":"::1"})",
         true,
         {"7", "", "", "::1", 2}},
        {"texts trimmed",
         R"({"designator":" 7 ","name":" N ","port":3,"ipv4":" h "})",
         true,
         {"7", "N", "", "h", 3}},
        {"no designator", R"({"port":42000,"ipv4":"h"})", false, {}},
        {"designator as a number", R"({"designator":7,"port":42000,"ipv4":"h"})", false, {}},
        {"name as a number", R"({"designator":"7","name":5,"port":42000,"ipv4":"h"})", false, {}},
        {"address as a number", R"({"designator":"7","port":42000,"ipv4":3221225985})", false, {}},
        {"no address", R"({"designator":"7","port":42000,"ipv4":null,"ipv6":null})", false, {}},
        {"port as text", R"({"designator":"7","port":"42000","ipv4":"h"})", false, {}},
        {"port with a fraction", R"({"designator":"7","port":42000.5,"ipv4":"h"})", false, {}},
        {"port 0", R"({"designator":"7","port":0,"ipv4":"h"})", false, {}},
        {"negative port", R"({"designator":"7","port":-42000,"ipv4":"h"})", false, {}},
        {"port past 65535", R"({"designator":"7","port":65536,"ipv4":"h"})", false, {}},
        {"huge port", R"({"designator":"7","port":18446744073709551615,"ipv4":"h"})", false, {}},
        {"null port", R"({"designator":"7","port":null,"ipv4":"h"})", false, {}},
        {"no object", R"("00007;N;D;h;42000")", false, {}},
    };
    for (const Case& c : cases) {
        const host_list::JsonHosts got =
            host_list::parse_ysf_hosts_json(std::string(R"({"reflectors":[)") + c.entry + "]}");
        // A bad entry is never a problem with the file: it only raises skipped to 1 and leaves
        // hosts empty.
        EXPECT_EQ(got.problem, "") << c.name;
        if (c.kept) {
            ASSERT_EQ(got.hosts.size(), 1u) << c.name;
            EXPECT_EQ(got.hosts[0], c.want) << c.name << "\n" << show(got.hosts);
            EXPECT_EQ(got.skipped, 0u) << c.name;
        } else {
            EXPECT_TRUE(got.hosts.empty()) << c.name << "\n" << show(got.hosts);
            EXPECT_EQ(got.skipped, 1u) << c.name;
        }
    }
}

TEST(HostList, MalformedJsonSaysWhatIsWrong) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* problem;
    };
    // For broken JSON the problem text carries line and column; the cut-short input breaks on its
    // second line, after its only newline. A number too large for a double gets its own wording,
    // and a parsed document must still be an object holding a "reflectors" list.
    const Case cases[] = {
        {"cut short", "{\"reflectors\": [\n  {\"designator\": \"1\"", "no es JSON válido (línea 2"},
        {"not JSON at all", "00001;Sala;Prueba;192.0.2.1;42000\n",
         "no es JSON válido (línea 1, columna"},
        {"empty file", "", "no es JSON válido"},
        {"bytes that are not UTF-8", "{\"reflectors\": [{\"name\": \"\xff\"}]}",
         "no es JSON válido"},
        {"a number beyond a double", "{\"reflectors\": [{\"port\": 1e400}]}",
         "no es JSON válido (un número fuera de rango)"},
        {"a list, not an object", "[]", "no es un objeto JSON"},
        {"no list of reflectors", "{\"hosts\": []}", "le falta la lista \"reflectors\""},
        {"reflectors not a list", "{\"reflectors\": {}}", "\"reflectors\" no es una lista"},
    };
    for (const Case& c : cases) {
        const host_list::JsonHosts got = host_list::parse_ysf_hosts_json(c.bytes);
        // Only part of the message is matched, so the column number and any detail after it may
        // differ.
        EXPECT_NE(got.problem.find(c.problem), std::string::npos) << c.name << ": " << got.problem;
        EXPECT_TRUE(got.hosts.empty()) << c.name;
    }
    // A byte-order mark is no fault; an empty list is a list.
    const auto bom = host_list::parse_ysf_hosts_json("\xef\xbb\xbf{\"reflectors\": []}");
    EXPECT_EQ(bom.problem, "");
    EXPECT_TRUE(bom.hosts.empty());
}

// Restores the working directory when the test ends.
struct CurrentDir {
    // Changes the process-wide working directory, which the relative "data/" place depends on; the
    // destructor changes it back even when an assertion ends the test early.
    explicit CurrentDir(const fs::path& dir) : saved(fs::current_path()) { fs::current_path(dir); }
    ~CurrentDir() { fs::current_path(saved); }
    fs::path saved;
};

TEST(HostList, SearchOrder) {
    test_support::TempDir root;
    const fs::path base = root.path();
    // Three sibling folders stand for the configuration folder, the program folder and the working
    // directory.
    for (const char* sub : {"conf/data", "prog/data", "cwd/data"}) {
        fs::create_directories(base / sub);
    }
    const fs::path ini = base / "conf/tarnvale.ini";
    const fs::path prog = base / "prog";
    CurrentDir cwd(base / "cwd");
    const std::string name = "YSFHosts.txt";

    // The places are the configuration file's folder, then the program folder, each with a data
    // subfolder, then "data" relative to the working directory.
    const auto paths = host_list::search_paths(name, ini, prog);
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], base / "conf/data/YSFHosts.txt");
    EXPECT_EQ(paths[1], base / "prog/data/YSFHosts.txt");
    EXPECT_EQ(paths[2], fs::path("data/YSFHosts.txt"));
    // A configuration path with no folder part makes the first place the relative data folder.
    EXPECT_EQ(host_list::search_paths(name, "tarnvale.ini", prog)[0], fs::path("data/YSFHosts.txt"))
        << "a bare configuration name: the working directory's data folder";

    EXPECT_FALSE(host_list::read_host_file(name, ini, prog)) << "nowhere";

    struct Step {
        const char* name;
        const char* create;  // file written now, with its own path as content
        const char* want;    // the place that must be used afterwards
    };
    // Each place on its own, then each earlier place taking precedence over a later one.
    const Step steps[] = {
        {"working directory only", "cwd/data/YSFHosts.txt", "cwd/data/YSFHosts.txt"},
        {"installation folder before working directory", "prog/data/YSFHosts.txt",
         "prog/data/YSFHosts.txt"},
        {"configuration folder first", "conf/data/YSFHosts.txt", "conf/data/YSFHosts.txt"},
    };
    // Files are added from the lowest place to the highest, so each step keeps the earlier files
    // and shows that the newly added, higher place wins; each file holds its own relative path, so
    // the bytes read tell which one was used.
    for (const Step& s : steps) {
        write_file(base / s.create, s.create);
        const auto found = host_list::read_host_file(name, ini, prog);
        ASSERT_TRUE(found) << s.name;
        EXPECT_EQ(found->bytes, s.want) << s.name;
    }

    // The installation folder on its own.
    fs::remove(base / "conf/data/YSFHosts.txt");
    fs::remove(base / "cwd/data/YSFHosts.txt");
    // With the conf and cwd files removed, only the program folder holds the file.
    auto found = host_list::read_host_file(name, ini, prog);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bytes, "prog/data/YSFHosts.txt");

    // A folder of that name is no file; a file that cannot be read counts as missing. Either
    // way the next place is used.
    fs::create_directories(base / "conf/data/YSFHosts.txt");
    // The folder with the file's name at the first place is passed over and the program folder's
    // file is used.
    found = host_list::read_host_file(name, ini, prog);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, base / "prog/data/YSFHosts.txt");

    fs::remove(base / "prog/data/YSFHosts.txt");
    // Reading the start of a process's own memory file fails, even for root.
    fs::create_symlink("/proc/self/mem", base / "prog/data/YSFHosts.txt");
    write_file(base / "cwd/data/YSFHosts.txt", "cwd");
    // The symlink at the program place opens but cannot be read, so the search goes on to the
    // working directory's file holding "cwd".
    found = host_list::read_host_file(name, ini, prog);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bytes, "cwd");

    fs::remove(base / "cwd/data/YSFHosts.txt");
    EXPECT_FALSE(host_list::read_host_file(name, ini, prog))
        << "only an unreadable file left: missing";
}

// YSFHosts.txt and YSFHosts.json: the first place holding either is used, and within it the file
// changed last; the JSON file on a tie.
TEST(HostList, WhichYsfFileIsRead) {
    const std::string text = "00001;Texto;D;192.0.2.1;42000\n";
    const std::string json =
        R"({"reflectors":[{"designator":"00002","name":"JSON","port":42001,"ipv4":"192.0.2.2"}]})";
    // Write times are set from one clock reading, so which file is newer does not depend on how
    // quickly they were written; older is one hour earlier.
    const auto now = fs::file_time_type::clock::now();
    const auto older = now - std::chrono::hours(1);

    struct Case {
        const char* name;
        const char* text_at;  // where each file is put, nullptr: absent
        fs::file_time_type text_time;
        const char* json_at;
        fs::file_time_type json_time;
        const char* want_id;  // empty: missing
        const char* want_path;
    };
    const Case cases[] = {
        {"text only", "conf", now, nullptr, now, "00001", "conf/data/YSFHosts.txt"},
        {"JSON only", nullptr, now, "conf", now, "00002", "conf/data/YSFHosts.json"},
        {"JSON only, in the installation folder", nullptr, now, "prog", now, "00002",
         "prog/data/YSFHosts.json"},
        {"text newer", "conf", now, "conf", older, "00001", "conf/data/YSFHosts.txt"},
        {"JSON newer", "conf", older, "conf", now, "00002", "conf/data/YSFHosts.json"},
        {"same time: JSON", "conf", now, "conf", now, "00002", "conf/data/YSFHosts.json"},
        {"an earlier place wins over a newer file", "conf", older, "prog", now, "00001",
         "conf/data/YSFHosts.txt"},
        {"neither", nullptr, now, nullptr, now, "", ""},
    };
    // A fresh folder for each case, so files from one case never reach the next.
    for (const Case& c : cases) {
        test_support::TempDir root;
        const fs::path base = root.path();
        fs::create_directories(base / "conf");
        if (c.text_at) {
            const fs::path p = base / c.text_at / "data/YSFHosts.txt";
            write_file(p, text);
            fs::last_write_time(p, c.text_time);
        }
        if (c.json_at) {
            const fs::path p = base / c.json_at / "data/YSFHosts.json";
            write_file(p, json);
            fs::last_write_time(p, c.json_time);
        }
        // The working directory is the configuration folder, so the relative data place is the
        // same folder as the first place.
        CurrentDir cwd(base / "conf");  // no data folder there
        const auto got = host_list::read_ysf_hosts(base / "conf/tarnvale.ini", base / "prog");
        // An empty want_id marks the case with no file at all, where the read reports missing.
        if (*c.want_id == '\0') {
            EXPECT_EQ(got.status, ReadStatus::missing) << c.name;
            continue;
        }
        EXPECT_EQ(got.status, ReadStatus::loaded) << c.name;
        ASSERT_EQ(got.entries.size(), 1u) << c.name;
        EXPECT_EQ(got.entries[0].id, c.want_id) << c.name;
        // The path shows which of the two files in the chosen place was read.
        EXPECT_EQ(got.path, base / c.want_path) << c.name;
    }
}

// A newer JSON file that cannot be read gives way to the text file beside it; one that is no
// list is reported, with nothing in its place, so the caller keeps the list it had.
TEST(HostList, UnreadableAndMalformedJson) {
    test_support::TempDir root;
    const fs::path data = root.path() / "data";
    write_file(data / "YSFHosts.txt", "00001;Texto;D;192.0.2.1;42000\n");
    // The text file is made an hour older so the JSON file beside it would win on time; the JSON
    // file is a symlink to /proc/self/mem, which opens but cannot be read from its start.
    fs::last_write_time(data / "YSFHosts.txt",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    fs::create_symlink("/proc/self/mem", data / "YSFHosts.json");
    const fs::path ini = root.path() / "tarnvale.ini";
    const fs::path prog = root.path() / "prog";

    // The unreadable JSON file counts as missing, so the older text file is loaded.
    auto got = host_list::read_ysf_hosts(ini, prog);
    EXPECT_EQ(got.status, ReadStatus::loaded);
    EXPECT_EQ(ids(got.entries), std::vector<std::string>{"00001"});

    fs::remove(data / "YSFHosts.json");
    write_file(data / "YSFHosts.json", "{\"reflectors\": [\n  {\"designator\": \"1\",\n");
    // The capture starts only now, so only the second read's log is checked.
    const LogCapture log;
    got = host_list::read_ysf_hosts(ini, prog);
    // A malformed JSON file yields no entries and no fallback to the text file, and its path is
    // reported.
    EXPECT_EQ(got.status, ReadStatus::malformed);
    EXPECT_TRUE(got.entries.empty());
    EXPECT_EQ(got.path, data / "YSFHosts.json");
    EXPECT_NE(got.problem.find("no es JSON válido (línea 3"), std::string::npos) << got.problem;
    const std::string logged = log.text();
    EXPECT_NE(logged.find("[WARNING]"), std::string::npos) << logged;
    EXPECT_NE(logged.find((data / "YSFHosts.json").string()), std::string::npos) << logged;
    EXPECT_NE(logged.find(got.problem), std::string::npos) << logged;
    // The warning names the file, repeats the problem and says the previous list stays in use.
    EXPECT_NE(logged.find("sigue la lista anterior"), std::string::npos) << logged;
}

TEST(HostList, XlxAndFcsFilesAreFound) {
    test_support::TempDir root;
    const fs::path ini = root.path() / "tarnvale.ini";
    const fs::path prog = root.path() / "prog";
    // With no file anywhere both reads report missing.
    EXPECT_EQ(host_list::read_xlx_hosts(ini, prog).status, ReadStatus::missing);
    EXPECT_EQ(host_list::read_fcs_masters(ini, prog).status, ReadStatus::missing);

    fs::create_directories(prog / "data");
    fs::copy(FIXTURES / "XLXHosts.txt", prog / "data/XLXHosts.txt");
    // The configuration file lies in the temporary root, so root/data is the first place searched.
    write_file(root.path() / "data/fcs_masters.txt", "sin coma\n");
    const auto xlx = host_list::read_xlx_hosts(ini, prog);
    EXPECT_EQ(xlx.status, ReadStatus::loaded);
    EXPECT_EQ(xlx.path, prog / "data/XLXHosts.txt");
    EXPECT_EQ(xlx.entries.size(), 2u);
    const auto fcs = host_list::read_fcs_masters(ini, prog);
    EXPECT_EQ(fcs.status, ReadStatus::loaded) << "a file without a usable line is still a list";
    EXPECT_TRUE(fcs.entries.empty());
}

TEST(HostList, LookupByIdOrName) {
    // The 00002 line has a non-numeric port, the 00003 line only four fields and one line is
    // blank, so three hosts remain: 00001, 20202 and 30303, with the leading space of " 00001"
    // trimmed.
    const auto hosts = host_list::parse_ysf_hosts(
        " 00001;Sala;Prueba;192.0.2.1;42000;\r\n"
        "00002;Sin puerto;x;192.0.2.2;x;\r"
        "00003;Corta;x;192.0.2.3\n"
        "\n"
        "20202;Sala Grande ; Otra ;ysf.example.org;42001\n"
        "30303;20202;Nombre que es un número;192.0.2.4;42002\n");
    ASSERT_EQ(hosts.size(), 3u);
    EXPECT_EQ(hosts[0], (YsfHost{"00001", "Sala", "Prueba", "192.0.2.1", 42000}));
    EXPECT_EQ(hosts[1], (YsfHost{"20202", "Sala Grande", "Otra", "ysf.example.org", 42001}));
    struct Case {
        const char* key;
        const char* id;  // empty: not found
    };
    // An id matches only as written, so "1" does not find "00001"; a name matches whole, ignoring
    // case and surrounding blanks, so "Sala Gr" finds nothing; an empty or blank key finds
    // nothing. "20202" is both host 20202's id and host 30303's name, and returns 20202.
    const Case cases[] = {{"00001", "00001"},  {"1", ""},          {"sala grande", "20202"},
                          {" SALA ", "00001"}, {"20202", "20202"}, {"", ""},
                          {"  ", ""},          {"Sala Gr", ""}};
    for (const auto& c : cases) {
        const auto found = host_list::find_ysf_host(hosts, c.key);
        EXPECT_EQ(found ? found->id : "", c.id) << "'" << c.key << "'";
    }
}

TEST(HostList, SuggestionsPutIdsFirst) {
    const std::vector<YsfHost> hosts = {
        {"20202", "Sala Grande", "", "h", 1}, {"02020", "Norte", "", "h", 1},
        {"2020", "Sur 2020", "", "h", 1},     {"00001", "sala", "", "h", 1},
        {"12020", "Centro", "", "h", 1},      {"30303", "Salamanca", "", "h", 1},
        {"40404", "La Sala", "", "h", 1},     {"50505", "Enlace", "", "h", 1},
    };
    struct Case {
        const char* name;
        const char* query;
        std::size_t max;
        std::vector<std::string> want;
    };
    // Ranking ignores case and lists each host once. For "2020": the equal id, then "20202", which
    // begins with it, then "02020" and "12020", which hold it, in list order; "Sur 2020" belongs
    // to host 2020, already listed. For "SALA": name "sala", then "Sala Grande" and "Salamanca",
    // which begin with it, then "La Sala", which holds it. max cuts the result, and a blank query
    // gives the list's first max hosts.
    const Case cases[] = {
        {"id equal, then ids that begin with it, then the rest",
         "2020",
         10,
         {"2020", "20202", "02020", "12020"}},
        {"bounded", "2020", 2, {"2020", "20202"}},
        {"name equal, then names that begin with it, then names that hold it",
         "SALA",
         10,
         {"00001", "20202", "30303", "40404"}},
        {"blanks around the query", "  sala  ", 1, {"00001"}},
        {"inside a name", "tr", 10, {"12020"}},
        {"nothing", "zz", 10, {}},
        {"blank query: the list's start", " ", 3, {"20202", "02020", "2020"}},
        {"max 0", "sala", 0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ids(host_list::suggest(hosts, c.query, c.max)), c.want) << c.name;
    }
}

}  // namespace
