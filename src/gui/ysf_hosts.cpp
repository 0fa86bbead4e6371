#include "gui/ysf_hosts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/log.h"

namespace ysf_hosts {

QStringList text_lines(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    auto take = [&](qsizetype end) {
        const QString line = text.sliced(start, end - start).trimmed();
        if (!line.isEmpty()) {
            lines << line;
        }
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            take(i);
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n')) {
                ++i;
            }
            start = i + 1;
        }
    }
    if (start < n) {
        take(n);
    }
    return lines;
}

QList<YSFHost> parse_ysf_hosts(const QByteArray& bytes) {
    QList<YSFHost> hosts;
    for (const QString& line : text_lines(bytes)) {
        const QStringList fields = line.split(QLatin1Char(';'));
        if (fields.size() < 5) {
            continue;
        }
        bool ok = false;
        const int port = fields[4].trimmed().toInt(&ok, 10);
        if (!ok) {
            continue;
        }
        hosts.append(YSFHost{fields[0].trimmed(), fields[1].trimmed(), fields[2].trimmed(),
                             fields[3].trimmed(), port});
    }
    return hosts;
}

QList<XlxHost> parse_xlx_hosts(const QByteArray& bytes) {
    QList<XlxHost> hosts;
    for (const QString& line : text_lines(bytes)) {
        const QStringList fields = line.split(QLatin1Char(';'));
        if (fields.size() < 2) {
            continue;
        }
        hosts.append(XlxHost{fields[0].trimmed(), fields[1].trimmed()});
    }
    return hosts;
}

QList<FcsMaster> parse_fcs_masters(const QByteArray& bytes) {
    QList<FcsMaster> masters;
    for (const QString& line : text_lines(bytes)) {
        const qsizetype comma = line.indexOf(QLatin1Char(','));
        if (comma < 0) {
            continue;
        }
        masters.append(FcsMaster{line.left(comma).trimmed(), line.mid(comma + 1).trimmed()});
    }
    return masters;
}

QStringList search_paths(const QString& file_name, const QString& ini_path,
                         const QString& program_dir) {
    // QFileInfo::path() gives "." for a bare file name, so the first place is then the same as
    // the last one.
    return {QDir::cleanPath(
                QDir(QFileInfo(ini_path).path()).filePath(QStringLiteral("data/") + file_name)),
            QDir::cleanPath(QDir(program_dir).filePath(QStringLiteral("data/") + file_name)),
            QStringLiteral("data/") + file_name};
}

std::optional<HostFile> read_host_file(const QString& file_name, const QString& ini_path,
                                       const QString& program_dir) {
    for (const QString& path : search_paths(file_name, ini_path, program_dir)) {
        if (!QFileInfo(path).isFile()) {
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            LOG_WARNING("No se pudo leer {}: {}", path.toStdString(),
                        file.errorString().toStdString());
            continue;
        }
        QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            LOG_WARNING("No se pudo leer {}: {}", path.toStdString(),
                        file.errorString().toStdString());
            continue;
        }
        return HostFile{path, std::move(bytes)};
    }
    return std::nullopt;
}

}  // namespace ysf_hosts
