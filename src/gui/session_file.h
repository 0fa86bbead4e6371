#pragma once

// What the window keeps between runs beside the configuration, in "data/session.json": the
// reflector choice, where the window was, and "Conectar al iniciar". A file that is missing or
// cannot be read gives the empty session.

#include <QJsonObject>
#include <QPoint>
#include <QString>

#include <optional>

struct Session {
    // The reflector group's choice (ReflectorGroup::remembered); empty when none is kept.
    QJsonObject reflector;
    std::optional<QPoint> position;
    bool connect_at_start = false;
};

namespace session_file {

// The session file of the configuration at `ini_path`.
QString path_for(const QString& ini_path);
Session read(const QString& path);
// Written whole through a temporary file; a failure is logged.
void write(const QString& path, const Session& session);

}  // namespace session_file
