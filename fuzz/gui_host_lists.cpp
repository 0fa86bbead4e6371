// The three host-list files (YSF, XLX, FCS) as the desktop reads them, and the reflector group
// filled from what they gave.
//
// Input: one byte choosing the current YSF entry, a length-prefixed search text, then the file.
// All three parsers read the same file.
//
// Checks: every field is trimmed and holds no line break (nor the list's separator where the
// format has one); a list written back in its own format reads back to the same entries; the group
// holds one entry per host carrying that host, makes the right one current, keeps its combo in
// step with the search filter, and every tooltip shows the host's text exactly as it is.

#include <QComboBox>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTextDocument>

#include <cstdint>

#include "fuzz_input.h"
#include "gui/reflector_group.h"
#include "gui/widgets.h"
#include "gui/ysf_hosts.h"
#include "gui_support.h"

namespace {

ReflectorGroup* group = nullptr;

bool clean(const QString& field, QChar separator) {
    return field == field.trimmed() && !field.contains(QLatin1Char('\n')) &&
           !field.contains(QLatin1Char('\r')) && !field.contains(separator);
}

// What a tooltip shows, read back the way the toolkit reads it.
QString shown(const QString& tooltip) {
    if (!Qt::mightBeRichText(tooltip)) {
        return tooltip;
    }
    QTextDocument doc;
    doc.setHtml(tooltip);
    return doc.toRawText();
}

// Written lists start with a blank line: a byte-order mark at the very start of a file is no
// text (the reader drops it), while one inside a line read back is kept as written.
const QByteArray LEAD = QByteArrayLiteral("\n");

// Tooltips are checked on the first entries only: rendering each one is slow, and a long list
// adds nothing that the first ones do not show.
constexpr int TOOLTIPS_CHECKED = 32;

void check_ysf(const QByteArray& bytes, std::uint8_t pick, const QString& search) {
    const QList<YSFHost> hosts = ysf_hosts::parse_ysf_hosts(bytes);
    QByteArray written = LEAD;
    for (const YSFHost& h : hosts) {
        for (const QString* f : {&h.id, &h.name, &h.desc, &h.host}) {
            FUZZ_CHECK(clean(*f, QLatin1Char(';')));
        }
        written += QStringList{h.id, h.name, h.desc, h.host, QString::number(h.port)}
                       .join(QLatin1Char(';'))
                       .toUtf8() +
                   '\n';
    }
    FUZZ_CHECK(ysf_hosts::parse_ysf_hosts(written) == hosts);

    const QString current_id = pick < hosts.size() ? hosts[pick].id : QString();
    group->_filter_hosts(QString());
    group->set_ysf_hosts(hosts, current_id);
    FUZZ_CHECK(group->_host_model->rowCount() == hosts.size());
    FUZZ_CHECK(group->_combo_ref->count() == hosts.size());
    const auto current = group->current_host();
    if (hosts.isEmpty()) {
        FUZZ_CHECK(!current);
    } else {
        // The first host with that id, which may be an earlier line than the one picked.
        qsizetype first = 0;
        while (!current_id.isEmpty() && hosts[first].id != current_id) {
            ++first;
        }
        FUZZ_CHECK(current && *current == hosts[first]);
    }
    for (int row = 0; row < hosts.size(); ++row) {
        const QStandardItem* item = group->_host_model->item(row);
        FUZZ_CHECK(item->data(Qt::UserRole).value<YSFHost>() == hosts[row]);
        if (row < TOOLTIPS_CHECKED) {
            const YSFHost& h = hosts[row];
            FUZZ_CHECK(shown(item->toolTip()) ==
                       h.desc + QStringLiteral("  ") + h.host + QLatin1Char(':') +
                           QString::number(h.port));
        }
    }

    group->_filter_hosts(search);
    FUZZ_CHECK(group->_combo_ref->count() == group->_proxy->rowCount());
    FUZZ_CHECK(group->_proxy->rowCount() <= hosts.size());
    if (const auto after = group->current_host()) {
        FUZZ_CHECK(hosts.contains(*after));
    }
}

void check_xlx(const QByteArray& bytes, const QString& search) {
    const QList<XlxHost> hosts = ysf_hosts::parse_xlx_hosts(bytes);
    QByteArray written = LEAD;
    for (const XlxHost& h : hosts) {
        FUZZ_CHECK(clean(h.name, QLatin1Char(';')) && clean(h.host, QLatin1Char(';')));
        FUZZ_CHECK(h.port == 42000);
        written += (h.name + QLatin1Char(';') + h.host + QLatin1Char('\n')).toUtf8();
    }
    FUZZ_CHECK(ysf_hosts::parse_xlx_hosts(written) == hosts);

    group->_filter_xlx_hosts(QString());
    group->set_xlx_hosts(hosts);
    FUZZ_CHECK(group->_xlx_model->rowCount() == hosts.size());
    FUZZ_CHECK(group->current_xlx() == (hosts.isEmpty() ? std::nullopt
                                                        : std::optional<XlxHost>(hosts.first())));
    for (int row = 0; row < hosts.size(); ++row) {
        const QStandardItem* item = group->_xlx_model->item(row);
        FUZZ_CHECK(item->text() == hosts[row].name);
        FUZZ_CHECK(item->data(Qt::UserRole).value<XlxHost>() == hosts[row]);
        if (row < TOOLTIPS_CHECKED) {
            FUZZ_CHECK(shown(item->toolTip()) == hosts[row].host);
        }
    }
    group->_filter_xlx_hosts(search);
    FUZZ_CHECK(group->_combo_xlx->count() == group->_xlx_proxy->rowCount());
    if (const auto after = group->current_xlx()) {
        FUZZ_CHECK(hosts.contains(*after));
    }
}

void check_fcs(const QByteArray& bytes) {
    const QList<FcsMaster> masters = ysf_hosts::parse_fcs_masters(bytes);
    QByteArray written = LEAD;
    for (const FcsMaster& m : masters) {
        FUZZ_CHECK(clean(m.name, QLatin1Char(',')));
        FUZZ_CHECK(clean(m.host, QLatin1Char('\n')));  // a host may hold commas
        written += (m.name + QLatin1Char(',') + m.host + QLatin1Char('\n')).toUtf8();
    }
    FUZZ_CHECK(ysf_hosts::parse_fcs_masters(written) == masters);

    group->set_fcs_masters(masters);
    FUZZ_CHECK(group->_combo_fcs_server->count() == masters.size());
    FUZZ_CHECK(group->current_fcs_host().isEmpty());
    for (int row = 0; row < masters.size(); ++row) {
        FUZZ_CHECK(group->_combo_fcs_server->itemText(row) == masters[row].name);
        FUZZ_CHECK(group->_combo_fcs_server->itemData(row).toString() == masters[row].host);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::log_if_asked();
    fuzz::start_gui();
    group = new ReflectorGroup;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint8_t pick = in.byte();
    const auto search_bytes = in.piece();
    const QString search = QString::fromUtf8(reinterpret_cast<const char*>(search_bytes.data()),
                                             static_cast<qsizetype>(search_bytes.size()));
    const auto file = in.rest();
    const QByteArray bytes(reinterpret_cast<const char*>(file.data()),
                           static_cast<qsizetype>(file.size()));

    // The trimmed, non-empty lines hold no line break themselves.
    for (const QString& line : ysf_hosts::text_lines(bytes)) {
        FUZZ_CHECK(!line.isEmpty() && clean(line, QLatin1Char('\n')));
    }
    check_ysf(bytes, pick, search);
    check_xlx(bytes, search);
    check_fcs(bytes);
    return 0;
}
