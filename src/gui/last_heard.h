#pragma once

// The last-heard list: one row per over, newest first, the last MAX_ROWS kept. It is fed by the
// station's over records (on the GUI thread): an over shows from its start, "en curso" with its
// running time, and is completed at its end. Ended overs are kept in a file of the data folder
// across restarts.

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTableView>
#include <QTimer>

#include <optional>

#include "voice/over_record.h"

struct HeardRow {
    QDateTime time;  // when the over started (UTC)
    QString callsign;
    QString name;  // the operator's name from the lookup; empty while unknown
    OverDirection direction = OverDirection::net_to_radio;
    qint64 duration_ms = 0;
    OverEnd how = OverEnd::end_mark;
    bool sent = true;  // false: a radio over that reached no server
    bool in_progress = false;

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
    // An over that has just started, at the top and in progress (not kept in the file).
    void start(const HeardRow& row);
    // The end of an over: the row of its start (same start time and direction) is completed;
    // without one (its start was not seen) the over is added.
    void finish(const HeardRow& row);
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
    void _insert_top(const HeardRow& row);
    // Redraws the running time of the overs in progress; stops when none is left.
    void _tick();

    QList<HeardRow> _rows;
    QString _file;
    QTimer _clock;
};

// The list as the window shows it: whole rows selected, one line each, no row numbers.
class LastHeardView : public QTableView {
    Q_OBJECT
public:
    explicit LastHeardView(LastHeardModel* model, QWidget* parent = nullptr);
};
