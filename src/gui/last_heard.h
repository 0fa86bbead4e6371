#pragma once

// The last-heard list: one row per over, newest first, the last MAX_ROWS kept. It is fed by the
// bridge's over records (on the GUI thread) and kept in a file of the data folder across
// restarts.

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include "voice/over_record.h"

struct HeardRow {
    QDateTime time;  // when the over started (UTC)
    QString callsign;
    QString name;  // the operator's name from the lookup; empty while unknown
    OverDirection direction = OverDirection::net_to_radio;
    qint64 duration_ms = 0;
    OverEnd how = OverEnd::end_mark;

    bool operator==(const HeardRow&) const = default;
};

class LastHeardModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int MAX_ROWS = 50;
    static constexpr const char* FILE_NAME = "last_heard.json";
    enum Column { TIME, CALLSIGN, NAME, DIRECTION, DURATION, END, COLUMNS };

    explicit LastHeardModel(QObject* parent = nullptr);

    // The file the list is kept in; empty: not kept. Reads what it holds (a missing or unreadable
    // file gives an empty list, with a log line when it cannot be understood).
    void set_file(const QString& path);
    const QString& file() const { return _file; }

    // A new over, at the top; the oldest row past MAX_ROWS goes. The file is rewritten whole.
    void add(const HeardRow& row);
    static HeardRow row_of(const OverRecord& over, const QString& name = QString());
    // Gives `name` to every row of `callsign` that has none yet.
    void set_name(const QString& callsign, const QString& name);

    const QList<HeardRow>& rows() const { return _rows; }
    const HeardRow& row_at(int row) const { return _rows.at(row); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The file's text for these rows, and the rows of such a text (nullopt when it is not one).
    static QByteArray to_json(const QList<HeardRow>& rows);
    static std::optional<QList<HeardRow>> from_json(const QByteArray& text);

private:
    void _save() const;

    QList<HeardRow> _rows;
    QString _file;
};
