#pragma once

// Who holds a callsign, asked of the DMR ID database over HTTPS: one worker thread per question,
// answers cached for the rest of the run.
//
// The operator record is a map of texts: callsign, name, city, state, country, dmr_id,
// lastheard. The empty map means no result (not in the database, or the lookup failed).

#include <QSslConfiguration>
#include <QString>
#include <QThread>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "common/settings.h"

class QByteArray;

namespace dmr_lookup {

// Address of the database when the setting general / dmr_lookup_url is absent or blank. Only
// https addresses are asked; the question is GET <address>/api/dmr/user/?callsign=<callsign>.
inline constexpr const char* DEFAULT_URL = settings::DEFAULT_DMR_LOOKUP_URL;
inline constexpr const char* USER_PATH = "/api/dmr/user/";
inline constexpr const char* USER_AGENT = "Tarnvale/1.0";
// Time limit of one question, from the request to the last byte.
inline constexpr int TIME_LIMIT_MS = 5000;
// Largest answer read: one operator's record takes well under a kilobyte.
inline constexpr qint64 MAX_ANSWER_BYTES = 64 * 1024;

// The form a callsign is asked and cached in: trimmed, upper case.
QString normalize(const QString& callsign);

// The question's address for a callsign, the callsign percent-encoded as a query value ("/" and
// blanks included).
QUrl request_url(const QUrl& server, const QString& callsign);

// What an answer body says: a record (found), the empty record (not found), or an error text.
struct Answer {
    QString error;  // empty when the body was understood
    bool found = false;
    QVariantMap record;
};
Answer parse_answer(const QByteArray& body);

}  // namespace dmr_lookup

// Answers already known: callsign (normalised) to an operator record, or to a not-found mark.
// Every read and write is made under one lock; entries never expire.
class DmrLookupCache {
public:
    struct Entry {
        bool found = false;
        QVariantMap record;
    };
    std::optional<Entry> lookup(const QString& callsign) const;
    void store(const QString& callsign, Entry entry);
    std::size_t size() const;

private:
    mutable std::mutex _lock;
    std::map<QString, Entry> _entries;
};

namespace dmr_lookup {
// The cache shared by every lookup of the process that is not given one of its own.
std::shared_ptr<DmrLookupCache> process_cache();
}  // namespace dmr_lookup

// One question to the database on its own thread. Its run emits sig_result exactly once.
class DmrLookup : public QThread {
    Q_OBJECT
public:
    struct Options {
        QUrl server{QString::fromLatin1(dmr_lookup::DEFAULT_URL)};
        int time_limit_ms = dmr_lookup::TIME_LIMIT_MS;
        // TLS settings of the request (extra trusted certificates); peer verification stays on.
        std::optional<QSslConfiguration> ssl;
        // Null: the process-wide cache.
        std::shared_ptr<DmrLookupCache> cache;
    };

    explicit DmrLookup(const QString& callsign, QObject* parent = nullptr);
    DmrLookup(const QString& callsign, Options options, QObject* parent = nullptr);
    // Stops a question in flight and waits for the thread.
    ~DmrLookup() override;

    // The callsign asked, trimmed and in upper case.
    const QString& callsign() const { return _callsign; }
    // Ends a question in flight at once (it then gives the empty record). Returns at once.
    void request_stop() { _stop = true; }

signals:
    // The callsign asked comes with its record, so that the receiver can tell whose it is.
    void sig_result(const QString& callsign, const QVariantMap& record);

protected:
    void run() override;

private:
    // The record, or nullopt with `error` set.
    std::optional<QVariantMap> _ask(QString& error);

    const QString _callsign;
    const Options _options;
    std::shared_ptr<DmrLookupCache> _cache;
    std::atomic<bool> _stop{false};
};

namespace dmr_lookup {

using ResultCallback = std::function<void(const QString& callsign, const QVariantMap& record)>;

// Builds a lookup without parent, delivers its result to `callback` on the thread of `context`
// (queued), starts it and returns it. The caller keeps it alive until its thread has finished.
DmrLookup* fetch(const QString& callsign, QObject* context, ResultCallback callback,
                 const DmrLookup::Options& options = {});

}  // namespace dmr_lookup
