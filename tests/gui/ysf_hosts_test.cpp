#include "gui/ysf_hosts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include "gui/gui_test_util.h"

namespace {

const QString FIXTURES = QStringLiteral(TARNVALE_TEST_DATA_DIR "/hosts");

QByteArray bytes(const char* text) {
    return QByteArray(text);
}

std::string show(const QList<YSFHost>& hosts) {
    std::string out;
    for (const YSFHost& h : hosts) {
        out += (h.id + "|" + h.name + "|" + h.desc + "|" + h.host + "|").toStdString() +
               std::to_string(h.port) + "\n";
    }
    return out;
}

TEST(YsfHosts, LinesEndAtLfCrLfOrLoneCrAndAreTrimmed) {
    struct Case {
        const char* name;
        QByteArray input;
        QStringList want;
    };
    const Case cases[] = {
        {"LF", bytes("a\nb\n"), {"a", "b"}},
        {"CR LF", bytes("a\r\nb\r\n"), {"a", "b"}},
        {"lone CR", bytes("a\rb\r"), {"a", "b"}},
        {"mixed, no final end", bytes("a\r\n\rb\nc"), {"a", "b", "c"}},
        {"blank and white lines skipped", bytes("\n \t \n  a  \n\r\n"), {"a"}},
        {"empty file", QByteArray(), {}},
        {"undecodable byte",
         QByteArray("x\xff"
                    "y\n",
                    4),
         {QStringLiteral("x\uFFFDy")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ysf_hosts::text_lines(c.input), c.want) << c.name;
    }
}

TEST(YsfHosts, YsfHostLines) {
    struct Case {
        const char* name;
        const char* line;
        bool kept;
        YSFHost want;
    };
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
        {"port not a number", "00001;Sala;Prueba;192.0.2.1;x", false, {}},
        {"port with a fraction", "00001;Sala;Prueba;192.0.2.1;42000.5", false, {}},
        {"empty port", "00001;Sala;Prueba;192.0.2.1;", false, {}},
        {"cut after the fourth field", "00001;Sala;Prueba;192.0.2.1", false, {}},
        {"comma separated", "00001,Sala,Prueba,192.0.2.1,42000", false, {}},
    };
    for (const Case& c : cases) {
        const QList<YSFHost> got = ysf_hosts::parse_ysf_hosts(QByteArray(c.line));
        if (c.kept) {
            ASSERT_EQ(got.size(), 1) << c.name;
            EXPECT_EQ(got[0], c.want) << c.name << "\n" << show(got);
        } else {
            EXPECT_TRUE(got.isEmpty()) << c.name << "\n" << show(got);
        }
    }
}

TEST(YsfHosts, XlxAndFcsLines) {
    struct XlxCase {
        const char* name;
        const char* line;
        QList<XlxHost> want;
    };
    const XlxCase xlx_cases[] = {
        {"name and host", "XLX001;xlx001.example.org", {{"XLX001", "xlx001.example.org", 42000}}},
        {"extra fields, blanks", " XLX002 ; 192.0.2.20 ; 4 ", {{"XLX002", "192.0.2.20", 42000}}},
        {"one field", "XLX003", {}},
    };
    for (const XlxCase& c : xlx_cases) {
        EXPECT_EQ(ysf_hosts::parse_xlx_hosts(QByteArray(c.line)), c.want) << c.name;
    }

    struct FcsCase {
        const char* name;
        const char* line;
        QList<FcsMaster> want;
    };
    const FcsCase fcs_cases[] = {
        {"name and host", "FCS001 - Demo, 192.0.2.7", {{"FCS001 - Demo", "192.0.2.7"}}},
        {"only the first comma splits", "FCS002,a,b", {{"FCS002", "a,b"}}},
        {"no comma", "FCS003 192.0.2.8", {}},
        {"semicolons are no separator", "FCS004;192.0.2.9", {}},
    };
    for (const FcsCase& c : fcs_cases) {
        EXPECT_EQ(ysf_hosts::parse_fcs_masters(QByteArray(c.line)), c.want) << c.name;
    }
}

// The small fixtures: mixed line ends, a blank line, bad lines among good ones, file order kept.
TEST(YsfHosts, FixtureFiles) {
    const QByteArray ysf =
        QByteArray::fromStdString(gui_test::read_file(FIXTURES + QStringLiteral("/YSFHosts.txt")));
    const QList<YSFHost> hosts = ysf_hosts::parse_ysf_hosts(ysf);
    ASSERT_EQ(hosts.size(), 4) << show(hosts);
    EXPECT_EQ(hosts[0], (YSFHost{"00001", "Sala", "Prueba", "192.0.2.1", 42000}));
    EXPECT_EQ(hosts[1].id, "00002");
    EXPECT_EQ(hosts[2], (YSFHost{"00004", "Sur", "Enlace sur", "sur.example.org", 42002}));
    EXPECT_EQ(hosts[3].id, "12345") << "a line after a lone CR";

    const QList<XlxHost> xlx = ysf_hosts::parse_xlx_hosts(
        QByteArray::fromStdString(gui_test::read_file(FIXTURES + QStringLiteral("/XLXHosts.txt"))));
    EXPECT_EQ(xlx, (QList<XlxHost>{{"XLX001", "xlx001.example.org", 42000},
                                   {"XLX002", "192.0.2.20", 42000}}));

    const QList<FcsMaster> fcs = ysf_hosts::parse_fcs_masters(QByteArray::fromStdString(
        gui_test::read_file(FIXTURES + QStringLiteral("/fcs_masters.txt"))));
    EXPECT_EQ(fcs, (QList<FcsMaster>{{"FCS001 - Demo", "192.0.2.7"},
                                     {"FCS002 - Dos", "fcs002.example.org"}}));
}

// Restores the working directory when the test ends.
struct CurrentDir {
    explicit CurrentDir(const QString& dir) : saved(QDir::currentPath()) { QDir::setCurrent(dir); }
    ~CurrentDir() { QDir::setCurrent(saved); }
    QString saved;
};

TEST(YsfHosts, SearchOrder) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir base(root.path());
    for (const char* sub : {"conf/data", "prog/data", "cwd/data"}) {
        ASSERT_TRUE(base.mkpath(sub));
    }
    const QString ini = base.filePath("conf/tarnvale.ini");
    const QString prog = base.filePath("prog");
    CurrentDir cwd(base.filePath("cwd"));
    const QString name = QStringLiteral("YSFHosts.txt");

    const QStringList paths = ysf_hosts::search_paths(name, ini, prog);
    ASSERT_EQ(paths.size(), 3);
    EXPECT_EQ(paths[0], base.filePath("conf/data/YSFHosts.txt"));
    EXPECT_EQ(paths[1], base.filePath("prog/data/YSFHosts.txt"));
    EXPECT_EQ(paths[2], "data/YSFHosts.txt");
    EXPECT_EQ(ysf_hosts::search_paths(name, "tarnvale.ini", prog)[0], "data/YSFHosts.txt")
        << "a bare configuration name: the working directory's data folder";

    EXPECT_FALSE(ysf_hosts::read_host_file(name, ini, prog)) << "nowhere";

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
    for (const Step& s : steps) {
        gui_test::write_file(base.filePath(s.create), s.create);
        const auto found = ysf_hosts::read_host_file(name, ini, prog);
        ASSERT_TRUE(found) << s.name;
        EXPECT_EQ(found->bytes, QByteArray(s.want)) << s.name;
    }

    // The installation folder on its own.
    QFile::remove(base.filePath("conf/data/YSFHosts.txt"));
    QFile::remove(base.filePath("cwd/data/YSFHosts.txt"));
    auto found = ysf_hosts::read_host_file(name, ini, prog);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bytes, "prog/data/YSFHosts.txt");

    // A folder of that name is no file; a file that cannot be read counts as missing. Either
    // way the next place is used.
    ASSERT_TRUE(base.mkpath("conf/data/YSFHosts.txt"));
    found = ysf_hosts::read_host_file(name, ini, prog);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, base.filePath("prog/data/YSFHosts.txt"));

    QFile::remove(base.filePath("prog/data/YSFHosts.txt"));
    // Reading the start of a process's own memory file fails, even for root.
    ASSERT_TRUE(QFile::link("/proc/self/mem", base.filePath("prog/data/YSFHosts.txt")));
    gui_test::write_file(base.filePath("cwd/data/YSFHosts.txt"), "cwd");
    found = ysf_hosts::read_host_file(name, ini, prog);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bytes, "cwd");

    QFile::remove(base.filePath("cwd/data/YSFHosts.txt"));
    EXPECT_FALSE(ysf_hosts::read_host_file(name, ini, prog))
        << "only an unreadable file left: missing";
}

}  // namespace
