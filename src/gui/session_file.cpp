/*
 * Reads and writes the window's session as JSON beside the configuration; read falls back to
 * defaults for any missing or bad content, and write replaces the file through a temporary one.
 */
#include "gui/session_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include "common/log.h"

namespace session_file {

QString path_for(const QString& ini_path) {
    // Example: "/a/b.ini" gives "/a/data/session.json".
    return QDir(QFileInfo(ini_path).absolutePath()).filePath(QStringLiteral("data/session.json"));
}

Session read(const QString& path) {
    Session session;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        return session;
    }
    // The file holds a few lines; a larger one is not read whole.
    const QJsonObject root = QJsonDocument::fromJson(in.read(64 * 1024)).object();
    session.reflector = root.value(QStringLiteral("reflector")).toObject();
    const QJsonObject where = root.value(QStringLiteral("window")).toObject();
    // The position is kept only when both coordinates are present; a missing one would read as 0.
    if (where.contains(QStringLiteral("x")) && where.contains(QStringLiteral("y"))) {
        session.position = QPoint(where.value(QStringLiteral("x")).toInt(),
                                  where.value(QStringLiteral("y")).toInt());
    }
    session.connect_at_start = root.value(QStringLiteral("connect_at_start")).toBool();
    return session;
}

void write(const QString& path, const Session& session) {
    QJsonObject root{
        {QStringLiteral("reflector"), session.reflector},
        {QStringLiteral("connect_at_start"), session.connect_at_start},
    };
    if (session.position) {
        root.insert(QStringLiteral("window"),
                    QJsonObject{{QStringLiteral("x"), session.position->x()},
                                {QStringLiteral("y"), session.position->y()}});
    }
    // Creates the data folder first so QSaveFile can place its temporary file there.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile out(path);
    // Without the fallback, a temporary file that cannot be made fails the save instead of
    // overwriting the old file in place.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(QJsonDocument(root).toJson(QJsonDocument::Indented)) < 0 || !out.commit()) {
        LOG_WARNING("No se pudo guardar la sesi\u00f3n en {}: {}", path.toStdString(),
                    out.errorString().toStdString());
    }
}

}  // namespace session_file
