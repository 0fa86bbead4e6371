/*
 * Looks up a callsign's operator record in the DMR ID database over HTTPS, on a worker thread per
 * lookup, with answers kept in a cache. fetch builds a DmrLookup and queues its sig_result to a
 * context object. Its run first checks the cache, and only on a miss calls _ask, which sends the
 * GET request, caps the answer size and turns the reply into a record through parse_answer. Found
 * and not-found answers are stored in the cache; failures are not, so a later lookup asks again.
 * The cache is shared across threads behind its own mutex.
 */
#include "gui/dmr_lookup.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

#include <string>

#include "common/log.h"
#include "common/text.h"
#include "gui/https_get.h"

namespace {

// Callsigns come from the radio and the network: made safe for one log line.
std::string log_text(const QString& value) {
    return text::escape(value.toStdString());
}

// Turns one field of a result into text, whatever JSON type the server sent it as.
QString text_of(const QJsonObject& result, const char* key) {
    const QJsonValue v = result.value(QLatin1String(key));
    if (v.isString()) {
        return v.toString();
    }
    if (v.isDouble()) {
        const double d = v.toDouble();
        const qint64 whole = v.toInteger();
        // Identifiers are whole numbers; anything else keeps its own decimal form.
        return static_cast<double>(whole) == d ? QString::number(whole) : QString::number(d);
    }
    if (v.isBool()) {
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    }
    return {};  // absent, null, or a nested value
}

}  // namespace

namespace dmr_lookup {

QString normalize(const QString& callsign) {
    return callsign.trimmed().toUpper();
}

QUrl request_url(const QUrl& server, const QString& callsign) {
    QUrl url = server;
    // The server's path, fragment and whole query are replaced, so only the scheme, host and port
    // of `server` are kept.
    url.setPath(QString::fromLatin1(USER_PATH));
    url.setFragment(QString());
    url.setQuery(
        QStringLiteral("callsign=") + QString::fromLatin1(QUrl::toPercentEncoding(callsign)),
        QUrl::StrictMode);
    return url;
}

Answer parse_answer(const QByteArray& body) {
    Answer answer;
    // The decoder is stateless and strict, and the body is checked before JSON parsing; otherwise
    // invalid bytes would be replaced silently.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(body);
    if (decoder.hasError()) {
        answer.error = QStringLiteral("la respuesta no es UTF-8");
        return answer;
    }
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        answer.error = QStringLiteral("JSON inválido: %1").arg(parse_error.errorString());
        return answer;
    }
    if (!doc.isObject()) {
        answer.error = QStringLiteral("la respuesta no es un objeto JSON");
        return answer;
    }
    const QJsonValue results = doc.object().value(QLatin1String("results"));
    // An absent or null "results" means not found: `found` stays false and `error` stays empty.
    if (results.isUndefined() || results.isNull()) {
        return answer;  // not found
    }
    if (!results.isArray()) {
        answer.error = QStringLiteral("«results» no es una lista");
        return answer;
    }
    const QJsonArray list = results.toArray();
    if (list.isEmpty()) {
        return answer;
    }
    // Only the first result is read; any others are ignored.
    if (!list.first().isObject()) {
        answer.error = QStringLiteral("el primer resultado no es un objeto");
        return answer;
    }
    const QJsonObject first = list.first().toObject();
    answer.found = true;
    answer.record = {
        {"callsign", text_of(first, "callsign")},
        {"name", text_of(first, "fname").trimmed()},
        {"city", text_of(first, "city")},
        {"state", text_of(first, "state")},
        {"country", text_of(first, "country")},
        {"dmr_id", text_of(first, first.contains(QLatin1String("radio_id")) ? "radio_id" : "id")},
        {"lastheard", text_of(first, "lastheard")},
    };
    return answer;
}

std::shared_ptr<DmrLookupCache> process_cache() {
    // A function-local static, so its initialisation is thread-safe; every call returns a pointer
    // to the same cache.
    static const auto cache = std::make_shared<DmrLookupCache>();
    return cache;
}

DmrLookup* fetch(const QString& callsign, QObject* context, ResultCallback callback,
                 const DmrLookup::Options& options) {
    auto* lookup = new DmrLookup(callsign, options);
    // A queued connection runs the callback on the context's thread, even though sig_result is
    // emitted on the worker thread.
    QObject::connect(lookup, &DmrLookup::sig_result, context, std::move(callback),
                     Qt::QueuedConnection);
    lookup->start();
    return lookup;
}

}  // namespace dmr_lookup

std::optional<DmrLookupCache::Entry> DmrLookupCache::lookup(const QString& callsign) const {
    std::lock_guard guard(_lock);
    const auto found = _entries.find(callsign);
    if (found == _entries.end()) {
        return std::nullopt;
    }
    // This returns a copy made under the lock, so the caller never holds a reference into the map.
    return found->second;
}

void DmrLookupCache::store(const QString& callsign, Entry entry) {
    std::lock_guard guard(_lock);
    // This overwrites an earlier entry for the same callsign.
    _entries[callsign] = std::move(entry);
}

std::size_t DmrLookupCache::size() const {
    std::lock_guard guard(_lock);
    return _entries.size();
}

DmrLookup::DmrLookup(const QString& callsign, QObject* parent)
    : DmrLookup(callsign, Options{}, parent) {}

DmrLookup::DmrLookup(const QString& callsign, Options options, QObject* parent)
    : QThread(parent),
      _callsign(dmr_lookup::normalize(callsign)),
      _options(std::move(options)),
      _cache(_options.cache ? _options.cache : dmr_lookup::process_cache()) {
    setObjectName(QStringLiteral("dmr-lookup"));
}

DmrLookup::~DmrLookup() {
    // The stop request comes before wait(), so a lookup in flight ends early instead of blocking
    // the destructor for up to its time limit.
    request_stop();
    wait();
}

void DmrLookup::run() {
    if (_callsign.isEmpty()) {
        // A blank callsign is answered with the empty record, without a request and without
        // caching.
        emit sig_result(_callsign, {});
        return;
    }
    if (const std::optional<DmrLookupCache::Entry> cached = _cache->lookup(_callsign)) {
        // A cached not-found entry is turned back into the empty record.
        emit sig_result(_callsign, cached->found ? cached->record : QVariantMap{});
        return;
    }
    QString error;
    const std::optional<QVariantMap> record = _ask(error);
    if (!record) {
        LOG_DEBUG("DMR lookup error ({}): {}", log_text(_callsign), error.toStdString());
        // A question stopped by its owner has no answer to give: an empty result would clear the
        // card as if the database had failed.
        if (!_stop)
            emit sig_result(_callsign, {});
        return;
    }
    if (record->isEmpty()) {
        _cache->store(_callsign, {false, {}});
        LOG_DEBUG("DMR lookup: {} no encontrado", log_text(_callsign));
    } else {
        _cache->store(_callsign, {true, *record});
        LOG_DEBUG("DMR lookup OK: {} \u2192 id={}", log_text(_callsign),
                  log_text(record->value("dmr_id").toString()));
    }
    emit sig_result(_callsign, *record);
}

std::optional<QVariantMap> DmrLookup::_ask(QString& error) {
    // The address is checked before any network use, so a plain http or hostless address never
    // sends a request.
    if (_options.server.scheme() != QLatin1String("https") || _options.server.host().isEmpty()) {
        error = QStringLiteral("la dirección de la base DMR debe empezar con https:// (%1)")
                    .arg(_options.server.toString());
        return std::nullopt;
    }
    QNetworkAccessManager nam;
    QNetworkRequest request =
        https_get::make_request(dmr_lookup::request_url(_options.server, _callsign), _options.ssl);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QString::fromLatin1(dmr_lookup::USER_AGENT));
    QNetworkReply* reply = nam.get(request);
    bool too_big = false;
    // Aborts once, as soon as either the declared Content-Length or the bytes already buffered
    // exceed the limit.
    const auto check_size = [reply, &too_big] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!too_big && ((length.isValid() && length.toLongLong() > dmr_lookup::MAX_ANSWER_BYTES) ||
                         reply->bytesAvailable() > dmr_lookup::MAX_ANSWER_BYTES)) {
            too_big = true;
            reply->abort();
        }
    };
    // These connections use the reply as their context object.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, check_size);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, check_size);
    const https_get::WaitEnd end = https_get::wait_for_reply(reply, _options.time_limit_ms, _stop);

    std::optional<QVariantMap> out;
    const QVariant status_attr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = status_attr.toInt();
    if (end == https_get::WaitEnd::Stopped) {
        error = QStringLiteral("consulta detenida");
    } else if (too_big) {
        error =
            QStringLiteral("respuesta de m\u00e1s de %1 bytes").arg(dmr_lookup::MAX_ANSWER_BYTES);
    } else if (end == https_get::WaitEnd::TimedOut) {
        // For example, the default of 5000 ms reads "5 s".
        error =
            QStringLiteral("tiempo de espera agotado (%1 s)").arg(_options.time_limit_ms / 1000.0);
    } else if (status_attr.isValid() && (status < 200 || status > 299)) {
        error = QStringLiteral("respuesta HTTP %1").arg(status);
    } else if (reply->error() != QNetworkReply::NoError) {
        error = reply->errorString();
    } else if (!status_attr.isValid()) {
        error = QStringLiteral("respuesta sin estado HTTP");
    } else {
        const dmr_lookup::Answer answer = dmr_lookup::parse_answer(reply->readAll());
        if (!answer.error.isEmpty()) {
            error = answer.error;
        } else {
            out = answer.found ? answer.record : QVariantMap{};
        }
    }
    // Deleted here, while the QNetworkAccessManager it came from is still alive.
    delete reply;
    return out;
}
