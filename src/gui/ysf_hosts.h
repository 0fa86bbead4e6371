#pragma once

// The three host lists (YSFHosts.txt, XLXHosts.txt, fcs_masters.txt): where they are looked for
// and how each is read. Every file is UTF-8 text, one entry a line (LF, CR LF or a lone CR ends a
// line); blank lines are skipped, lines and fields are trimmed, and there is no comment syntax.
// Bytes that are not UTF-8 become U+FFFD.

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

#include "net/ysf_client.h"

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
    int port = ysf_client::default_port(ysf_client::Protocol::xlx);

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

inline constexpr const char* YSF_HOSTS_FILE = "YSFHosts.txt";
inline constexpr const char* XLX_HOSTS_FILE = "XLXHosts.txt";
inline constexpr const char* FCS_MASTERS_FILE = "fcs_masters.txt";

// The trimmed, non-empty lines of a host-list file, decoded as UTF-8.
QStringList text_lines(const QByteArray& bytes);

// "id;name;desc;host;port;..." — lines with fewer than five fields or a port that is not a
// decimal integer are skipped.
QList<YSFHost> parse_ysf_hosts(const QByteArray& bytes);
// "name;host;..." — lines with fewer than two fields are skipped.
QList<XlxHost> parse_xlx_hosts(const QByteArray& bytes);
// "name,host" split at the first comma only — lines without a comma are skipped.
QList<FcsMaster> parse_fcs_masters(const QByteArray& bytes);

// The places a host-list file is looked for, in order: the data folder beside the configuration
// file, the data folder in the program's installation folder, then "data/<file>" relative to the
// working directory.
QStringList search_paths(const QString& file_name, const QString& ini_path,
                         const QString& program_dir);

// A host-list file found and read.
struct HostFile {
    QString path;
    QByteArray bytes;
};

// The first file of the search order that exists as a regular file and can be read. A file that
// exists but cannot be read counts as missing (logged as a warning) and the search goes on.
std::optional<HostFile> read_host_file(const QString& file_name, const QString& ini_path,
                                       const QString& program_dir);

}  // namespace ysf_hosts
