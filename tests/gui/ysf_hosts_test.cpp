// The window's side of the host lists: what the reader gives, as the toolkit's values. How the
// files are parsed and found is tested with the reader itself (tests/station/host_list_test.cpp).

#include "gui/ysf_hosts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "gui/gui_test_util.h"

namespace {

using host_list::ReadStatus;

TEST(YsfHosts, ListsAreTheReadersEntriesAsText) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir base(root.path());
    ASSERT_TRUE(base.mkpath("conf/data"));
    const QString ini = base.filePath("conf/tarnvale.ini");
    const QString prog = base.filePath("prog");

    EXPECT_EQ(ysf_hosts::load_ysf_hosts(ini, prog).status, ReadStatus::missing);
    EXPECT_EQ(ysf_hosts::load_xlx_hosts(ini, prog).status, ReadStatus::missing);
    EXPECT_EQ(ysf_hosts::load_fcs_masters(ini, prog).status, ReadStatus::missing);

    gui_test::write_file(base.filePath("conf/data/YSFHosts.txt"),
                         "00001;Regi\xc3\xb3n;x\xffy;192.0.2.1;42000\n");
    gui_test::write_file(base.filePath("conf/data/XLXHosts.txt"), "XLX\xc3\x91;xlx.example.org\n");
    gui_test::write_file(base.filePath("conf/data/fcs_masters.txt"), "FCS001 - Demo, 192.0.2.7\n");

    const auto ysf = ysf_hosts::load_ysf_hosts(ini, prog);
    EXPECT_EQ(ysf.status, ReadStatus::loaded);
    EXPECT_EQ(ysf.entries, (QList<YSFHost>{{"00001", QStringLiteral("Regi\u00f3n"),
                                            QStringLiteral("x\uFFFDy"), "192.0.2.1", 42000}}));
    const auto xlx = ysf_hosts::load_xlx_hosts(ini, prog);
    EXPECT_EQ(xlx.entries,
              (QList<XlxHost>{{QStringLiteral("XLX\u00d1"), "xlx.example.org", 42000}}));
    const auto fcs = ysf_hosts::load_fcs_masters(ini, prog);
    EXPECT_EQ(fcs.entries, (QList<FcsMaster>{{"FCS001 - Demo", "192.0.2.7"}}));

    // A newer JSON list that is no list: nothing to show, the window keeps its own.
    gui_test::write_file(base.filePath("conf/data/YSFHosts.json"), "{");
    const auto malformed = ysf_hosts::load_ysf_hosts(ini, prog);
    EXPECT_EQ(malformed.status, ReadStatus::malformed);
    EXPECT_TRUE(malformed.entries.isEmpty());
}

}  // namespace
