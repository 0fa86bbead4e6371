/*
 * Converts the host lists read by host_list from standard strings and paths into Qt values for the
 * window. Each load function turns the QString paths into filesystem paths, calls the matching
 * reader and passes its result through one template that keeps the status and maps every entry
 * with the from_list overload for its type.
 */
#include "gui/ysf_hosts.h"

#include <QFile>

#include <filesystem>
#include <string>

namespace ysf_hosts {

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

std::filesystem::path local_path(const QString& path) {
    // encodeName gives the path in the local file system's byte encoding, so non-ASCII paths reach
    // std::filesystem as the file system names them.
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

template <class Entry, class Plain>
Loaded<Entry> converted(host_list::ListRead<Plain> read) {
    Loaded<Entry> out;
    out.status = read.status;
    out.entries.reserve(static_cast<qsizetype>(read.entries.size()));
    for (const Plain& entry : read.entries) {
        out.entries.append(from_list(entry));
    }
    return out;
}

}  // namespace

YSFHost from_list(const host_list::YsfHost& h) {
    return {qs(h.id), qs(h.name), qs(h.desc), qs(h.host), h.port};
}

XlxHost from_list(const host_list::XlxHost& h) {
    return {qs(h.name), qs(h.host), h.port};
}

FcsMaster from_list(const host_list::FcsMaster& m) {
    return {qs(m.name), qs(m.host)};
}

Loaded<YSFHost> load_ysf_hosts(const QString& ini_path, const QString& program_dir) {
    return converted<YSFHost>(
        host_list::read_ysf_hosts(local_path(ini_path), local_path(program_dir)));
}

Loaded<XlxHost> load_xlx_hosts(const QString& ini_path, const QString& program_dir) {
    return converted<XlxHost>(
        host_list::read_xlx_hosts(local_path(ini_path), local_path(program_dir)));
}

Loaded<FcsMaster> load_fcs_masters(const QString& ini_path, const QString& program_dir) {
    return converted<FcsMaster>(
        host_list::read_fcs_masters(local_path(ini_path), local_path(program_dir)));
}

}  // namespace ysf_hosts
