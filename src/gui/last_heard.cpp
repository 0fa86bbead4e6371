/*
 * Keeps the last-heard rows as a table model. Overs enter at the top through add() or start(),
 * finish() completes a row in progress, and each insert trims the list to MAX_ROWS. After every
 * change, the ended rows are written as a JSON array to the file given to set_file(), through a
 * temporary file renamed over the old one. Rows in progress are left out of the file. A one-second
 * timer repaints running durations while any over is in progress and stops itself when none is
 * left.
 */
#include "gui/last_heard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <optional>

#include "common/config.h"
#include "common/log.h"

namespace {

// Pairs each end kind with its key in the file. Writing and reading both go through END_KEYS, so
// the two stay in step.
struct Named {
    const char* key;
    OverEnd how;
};
constexpr std::array<Named, 4> END_KEYS = {{{"end_mark", OverEnd::end_mark},
                                            {"timeout", OverEnd::timeout},
                                            {"local_ptt", OverEnd::local_ptt},
                                            {"stream_change", OverEnd::stream_change}}};

QString direction_key(OverDirection direction) {
    return direction == OverDirection::radio_to_net ? QStringLiteral("radio_to_net")
                                                    : QStringLiteral("net_to_radio");
}

QString end_key(OverEnd how) {
    for (const Named& named : END_KEYS) {
        if (named.how == how) {
            return QString::fromLatin1(named.key);
        }
    }
    // A kind not listed in END_KEYS is written as end_mark.
    return QStringLiteral("end_mark");
}

QString text_of(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "0:07", "1:05:09" for an over of an hour or more.
QString duration_text(qint64 ms) {
    // Rounds to the nearest second: 6500 ms gives 7 s, shown as "0:07", and 3909000 ms gives 3909
    // s, shown as "1:05:09".
    const qint64 seconds = (ms + 500) / 1000;
    if (seconds >= 3600) {
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

LastHeardModel::LastHeardModel(QObject* parent) : QAbstractTableModel(parent) {
    // Set up but not started; start() starts it when an over begins.
    _clock.setInterval(1000);
    connect(&_clock, &QTimer::timeout, this, &LastHeardModel::_tick);
}

void LastHeardModel::set_file(const QString& path) {
    _file = path;
    // The reset tells views to drop every row. The list is cleared before reading, so a missing or
    // unreadable file leaves it empty.
    beginResetModel();
    _rows.clear();
    QFile in(path);
    if (!path.isEmpty() && in.exists()) {
        if (in.open(QIODevice::ReadOnly)) {
            // A file of any size is not read whole: 50 rows take a few kilobytes.
            const QByteArray text = in.read(1024 * 1024);
            if (const auto rows = from_json(text)) {
                // Keeps the first MAX_ROWS, which are the newest because the file is written
                // newest first.
                _rows = rows->mid(0, MAX_ROWS);
            } else {
                LOG_WARNING("Lista de escuchados ilegible, empieza vac\u00eda: {}",
                            path.toStdString());
            }
        }
    }
    endResetModel();
}

HeardRow LastHeardModel::row_of(const OverRecord& over, const QString& name) {
    HeardRow row;
    // Kept in UTC, which is the form finish() compares start times in.
    row.time = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(over.start.time_since_epoch())
            .count(),
        Qt::UTC);
    // Trimmed so that padded callsigns still match in set_name().
    row.callsign = QString::fromStdString(over.talker).trimmed();
    row.name = name;
    row.direction = over.direction;
    row.duration_ms = over.duration().count();
    row.how = over.how;
    row.sent = over.sent;
    return row;
}

void LastHeardModel::_insert_top(const HeardRow& row) {
    // The insert is reported before the trim, so views see one row added and then the overflow
    // removed; with 50 rows, the row pushed to index 50 goes.
    beginInsertRows(QModelIndex(), 0, 0);
    _rows.prepend(row);
    endInsertRows();
    if (_rows.size() > MAX_ROWS) {
        beginRemoveRows(QModelIndex(), MAX_ROWS, static_cast<int>(_rows.size()) - 1);
        _rows.resize(MAX_ROWS);
        endRemoveRows();
    }
}

void LastHeardModel::add(const HeardRow& row) {
    _insert_top(row);
    _save();
}

void LastHeardModel::start(const HeardRow& row) {
    HeardRow running = row;
    running.in_progress = true;
    // The stored duration is zeroed; data() computes the running time from the start time instead.
    running.duration_ms = 0;
    _insert_top(running);
    if (!_clock.isActive()) {
        _clock.start();
    }
}

void LastHeardModel::finish(const HeardRow& row) {
    HeardRow done = row;
    done.in_progress = false;
    for (int i = 0; i < _rows.size(); ++i) {
        const HeardRow& old = _rows.at(i);
        // Matches the first in-progress row from the top with the same start time and direction. A
        // name found while the over was running is kept when the end brings none.
        if (old.in_progress && old.time == row.time && old.direction == row.direction) {
            if (done.name.isEmpty()) {
                done.name = old.name;
            }
            _rows[i] = done;
            // Every column of the row is repainted, since the duration and the end have both
            // changed.
            emit dataChanged(index(i, 0), index(i, COLUMNS - 1));
            _save();
            return;
        }
    }
    add(done);
}

void LastHeardModel::_tick() {
    bool running = false;
    for (int i = 0; i < _rows.size(); ++i) {
        if (_rows.at(i).in_progress) {
            running = true;
            // Only the duration cell of each running row is repainted.
            emit dataChanged(index(i, DURATION), index(i, DURATION));
        }
    }
    if (!running) {
        _clock.stop();
    }
}

void LastHeardModel::set_name(const QString& callsign, const QString& name) {
    // An empty name is ignored. Otherwise every nameless row of the callsign would count as
    // changed and trigger a save for nothing.
    if (name.isEmpty()) {
        return;
    }
    bool changed = false;
    for (int i = 0; i < _rows.size(); ++i) {
        HeardRow& row = _rows[i];
        // Callsigns match case-insensitively, and a row that already has a name keeps it.
        if (row.name.isEmpty() && row.callsign.compare(callsign, Qt::CaseInsensitive) == 0) {
            row.name = name;
            changed = true;
            emit dataChanged(index(i, NAME), index(i, NAME));
        }
    }
    if (changed) {
        _save();
    }
}

int LastHeardModel::rowCount(const QModelIndex& parent) const {
    // A flat table: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

int LastHeardModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMNS;
}

QVariant LastHeardModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size()) {
        return {};
    }
    const HeardRow& row = _rows.at(index.row());
    // The full date appears only as the tooltip of the time column.
    if (role == Qt::ToolTipRole && index.column() == TIME) {
        return row.time.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (index.column()) {
        case TIME:
            return row.time.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
        case CALLSIGN:
            return row.callsign.isEmpty() ? QStringLiteral("\u2014") : row.callsign;
        case NAME:
            return row.name.isEmpty() ? QStringLiteral("\u2014") : row.name;
        case DIRECTION:
            return text_of(direction_text(row.direction));
        case DURATION:
            // While running, the duration is the time from the start until now, never below zero;
            // an over that started 65 s ago shows "1:05".
            return duration_text(
                row.in_progress
                    ? std::max<qint64>(0, row.time.msecsTo(QDateTime::currentDateTimeUtc()))
                    : row.duration_ms);
        case END:
            if (row.in_progress) {
                return QStringLiteral("en curso");
            }
            // A radio over that reached no server shows NOT_SENT_TEXT instead of its end kind.
            return text_of(row.sent ? end_text(row.how) : NOT_SENT_TEXT);
        default:
            return {};
    }
}

QVariant LastHeardModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
        case TIME:
            return QStringLiteral("Hora");
        case CALLSIGN:
            return QStringLiteral("Indicativo");
        case NAME:
            return QStringLiteral("Nombre");
        case DIRECTION:
            return QStringLiteral("Sentido");
        case DURATION:
            return QStringLiteral("Duraci\u00f3n");
        case END:
            return QStringLiteral("Fin");
        default:
            return {};
    }
}

// Times are written as UTC ISO text with milliseconds, and direction and end as fixed keys, so the
// file does not depend on the display texts.
QByteArray LastHeardModel::to_json(const QList<HeardRow>& rows) {
    QJsonArray list;
    for (const HeardRow& row : rows) {
        if (row.in_progress) {
            continue;  // kept once it has ended
        }
        list.append(QJsonObject{
            {QStringLiteral("time"), row.time.toUTC().toString(Qt::ISODateWithMs)},
            {QStringLiteral("callsign"), row.callsign},
            {QStringLiteral("name"), row.name},
            {QStringLiteral("direction"), direction_key(row.direction)},
            {QStringLiteral("duration_ms"), row.duration_ms},
            {QStringLiteral("end"), end_key(row.how)},
            {QStringLiteral("sent"), row.sent},
        });
    }
    return QJsonDocument(list).toJson(QJsonDocument::Indented);
}

// The whole text must parse as a JSON array, or nullopt is returned. Inside the array, single bad
// rows are skipped rather than failing the list.
std::optional<QList<HeardRow>> LastHeardModel::from_json(const QByteArray& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        return std::nullopt;
    }
    QList<HeardRow> rows;
    for (const QJsonValue& value : doc.array()) {
        // A value that is not an object becomes an empty object, which the time and callsign check
        // below drops.
        const QJsonObject object = value.toObject();
        HeardRow row;
        row.time = QDateTime::fromString(object.value(QStringLiteral("time")).toString(),
                                         Qt::ISODateWithMs);
        row.callsign = object.value(QStringLiteral("callsign")).toString().trimmed();
        if (!row.time.isValid() || row.callsign.isEmpty()) {
            continue;  // a row that says nothing
        }
        row.time = row.time.toUTC();
        row.name = object.value(QStringLiteral("name")).toString();
        // Any direction other than "radio_to_net", including a missing one, is read as
        // net_to_radio.
        row.direction =
            object.value(QStringLiteral("direction")).toString() == QLatin1String("radio_to_net")
                ? OverDirection::radio_to_net
                : OverDirection::net_to_radio;
        row.duration_ms =
            std::max<qint64>(0, object.value(QStringLiteral("duration_ms")).toInteger());
        // A row without "sent" counts as sent.
        row.sent = object.value(QStringLiteral("sent")).toBool(true);
        const QString how = object.value(QStringLiteral("end")).toString();
        // An unknown end key leaves the default end_mark.
        for (const Named& named : END_KEYS) {
            if (how == QLatin1String(named.key)) {
                row.how = named.how;
            }
        }
        rows.append(row);
    }
    return rows;
}

void LastHeardModel::_save() const {
    // An empty path means the list is not kept.
    if (_file.isEmpty()) {
        return;
    }
    // Creates the folder when missing; a failure here shows up at open().
    QDir().mkpath(QFileInfo(_file).absolutePath());
    // Written to a temporary file and renamed over the old one: a crash never leaves half a list.
    QSaveFile out(_file);
    out.setDirectWriteFallback(false);
    // Stops at the first failing step and only logs it. The rows stay in memory and the previous
    // file stays whole.
    if (!out.open(QIODevice::WriteOnly) || out.write(to_json(_rows)) < 0 || !out.commit()) {
        LOG_WARNING("No se pudo guardar la lista de escuchados en {}: {}", _file.toStdString(),
                    out.errorString().toStdString());
    }
}

LastHeardView::LastHeardView(LastHeardModel* model, QWidget* parent) : QTableView(parent) {
    setObjectName(QStringLiteral("last_heard"));
    setAccessibleName(QStringLiteral("Escuchados recientemente"));
    setModel(model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(20);
    horizontalHeader()->setStretchLastSection(true);
    // Each title starts where its column's values start.
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Widths for the first five columns; the last column, END, stretches to fill.
    const int widths[] = {66, 70, 84, 82, 62};
    for (int column = 0; column < static_cast<int>(std::size(widths)); ++column) {
        setColumnWidth(column, widths[column]);
    }
}
