#pragma once

// The host lists as the window shows them: the entries read by host_list, turned into toolkit
// values that the reflector group keeps in its items. Nothing here reads or parses a file.

#include <QList>
#include <QMetaType>
#include <QString>

#include <vector>

#include "station/host_list.h"


// One YSF reflector of the host list.
struct YSFHost {
    QString id;  // exactly as written, leading zeros kept
    QString name;
    QString desc;
    QString host;
    int port = 0;

    friend bool operator==(const YSFHost&, const YSFHost&) = default;
};
Q_DECLARE_METATYPE(YSFHost)

// One XLX reflector; its YSF interface always listens on the same port.
struct XlxHost {
    QString name;
    QString host;
    int port = host_list::XLX_PORT;

    friend bool operator==(const XlxHost&, const XlxHost&) = default;
};
Q_DECLARE_METATYPE(XlxHost)

// One FCS server.
struct FcsMaster {
    QString name;
    QString host;

    friend bool operator==(const FcsMaster&, const FcsMaster&) = default;
};

namespace ysf_hosts {

inline constexpr const char* YSF_HOSTS_FILE = host_list::YSF_HOSTS_FILE;

YSFHost from_list(const host_list::YsfHost& h);
XlxHost from_list(const host_list::XlxHost& h);
FcsMaster from_list(const host_list::FcsMaster& m);

// A list as read for the window: `entries` holds it when `status` is loaded; otherwise the window
// keeps what it shows (see host_list::ReadStatus).
template <class Entry>
struct Loaded {
    host_list::ReadStatus status = host_list::ReadStatus::missing;
    QList<Entry> entries;
};

// The three lists, looked for beside the configuration file `ini_path`, in `program_dir` and in
// the working directory.
Loaded<YSFHost> load_ysf_hosts(const QString& ini_path, const QString& program_dir);
Loaded<XlxHost> load_xlx_hosts(const QString& ini_path, const QString& program_dir);
Loaded<FcsMaster> load_fcs_masters(const QString& ini_path, const QString& program_dir);

}  // namespace ysf_hosts
