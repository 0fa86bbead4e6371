/*
 * Runs on its own thread and fetches each host list in order from the configured https server into
 * the data folder, one file at a time over a single network access manager. run() checks the
 * server address and creates the folder, then calls _fetch() for each file and reports progress
 * after each one, stopping at the first error or stop request. sig_done is sent only when every
 * file has arrived. _fetch() streams the reply into a QSaveFile, checks the size limit against
 * both the declared length and the bytes received, and commits only a complete 2xx body. The _stop
 * flag is set from another thread by request_stop(), which is why it is atomic.
 */
#include "gui/host_downloader.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

#include <filesystem>
#include <iterator>
#include <system_error>

#include "common/log.h"
#include "gui/https_get.h"

namespace {

QString download_error(const QString& fname, const QString& error) {
    return QStringLiteral("Error descargando %1:\n%2").arg(fname, error);
}

}  // namespace

HostDownloader::HostDownloader(const QString& data_dir, QObject* parent)
    : QThread(parent), _data_dir(data_dir) {}

// Stops first, then joins. Without request_stop() the destructor would block until every remaining
// file had finished or reached its time limit.
HostDownloader::~HostDownloader() {
    request_stop();
    wait();
}

void HostDownloader::request_stop() {
    // Only sets a flag. The wait loop in https_get polls it, so the download ends within one poll
    // interval rather than during this call.
    _stop = true;
}

void HostDownloader::run() {
    // total is the fixed file count given in every progress report. first names the file that
    // setup errors are reported under, since no file has started yet.
    constexpr int total = static_cast<int>(std::size(host_downloader::HOST_FILES));
    const QString first = QString::fromLatin1(host_downloader::HOST_FILES[0]);

    if (_server.scheme() != QLatin1String("https") || _server.host().isEmpty()) {
        emit sig_error(download_error(
            first, QStringLiteral("la dirección del servidor de hosts debe empezar con https:// "
                                  "(%1)")
                       .arg(_server.toString())));
        return;
    }
    std::error_code ec;
    // The error_code overload reports failure without throwing, and a folder that already exists
    // is not an error.
    std::filesystem::create_directories(_data_dir.toStdString(), ec);
    if (ec) {
        emit sig_error(
            download_error(first, QStringLiteral("no se pudo crear la carpeta %1: %2")
                                      .arg(_data_dir, QString::fromStdString(ec.message()))));
        return;
    }

    // Created on the worker thread, so its replies belong to this thread and emit here. The one
    // manager serves every file in turn.
    QNetworkAccessManager nam;
    int done = 0;
    for (const char* name : host_downloader::HOST_FILES) {
        const QString fname = QString::fromLatin1(name);
        bool stopped = false;
        const QString error = _fetch(nam, fname, stopped);
        // A stop ends the run quietly, with neither sig_error nor sig_done. Files fetched before
        // it stay replaced.
        if (stopped) {
            LOG_INFO("Descarga de hosts detenida en {}", fname.toStdString());
            return;
        }
        // The first failing file ends the run, and every later file keeps its previous contents.
        if (!error.isEmpty()) {
            LOG_WARNING("Error descargando {}: {}", fname.toStdString(), error.toStdString());
            emit sig_error(download_error(fname, error));
            return;
        }
        ++done;
        LOG_INFO("Hosts: {} descargado ({}/{})", fname.toStdString(), done, total);
        emit sig_progress(done, total, fname);
    }
    emit sig_done();
}

QString HostDownloader::_fetch(QNetworkAccessManager& nam, const QString& fname, bool& stopped) {
    // The save file writes to a temporary file beside the target. Opening fails here, before any
    // request is made, when the folder cannot be written.
    QSaveFile out(QDir(_data_dir).filePath(fname));
    // Never fall back to writing the target in place: the old list stays whole until the rename.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly)) {
        return out.errorString();
    }

    QUrl url = _server;
    url.setPath(QStringLiteral("/api/") + fname);
    url.setQuery(QString());
    url.setFragment(QString());
    const QNetworkRequest request = https_get::make_request(url, _ssl);
    QNetworkReply* reply = nam.get(request);
    QString write_error;
    qint64 received = 0;
    // Built once, so the header check and the streaming check report the same text.
    const QString too_big =
        QStringLiteral("el archivo supera el tama\u00f1o m\u00e1ximo (%1 bytes)")
            .arg(_max_file_bytes);
    // Moves every buffered byte into the save file. Once write_error is set it still empties the
    // buffer but stores nothing. The count grows before the check, so a body exactly at the limit
    // passes: with 4 MiB, 4194304 bytes are kept and 4194305 abort.
    auto drain = [&] {
        const QByteArray chunk = reply->readAll();
        if (!write_error.isEmpty() || chunk.isEmpty()) {
            return;
        }
        received += chunk.size();
        if (received > _max_file_bytes) {
            write_error = too_big;
            reply->abort();
        } else if (out.write(chunk) != chunk.size()) {
            write_error = out.errorString();
            reply->abort();
        }
    };
    // A declared length over the limit ends the download before any byte is stored.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        // Without a Content-Length header the variant is invalid, and only drain() enforces the
        // limit.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (write_error.isEmpty() && length.isValid() && length.toLongLong() > _max_file_bytes) {
            write_error = too_big;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);
    // Blocks in a local event loop on this thread, and the two connected lambdas run from that
    // loop while data arrives.
    const https_get::WaitEnd end = https_get::wait_for_reply(reply, _time_limit_ms, _stop);

    QString error;
    // The order of checks matters. A stop wins over everything, including one that arrives just
    // after the finish. Next comes our own abort reason, which must come before the reply's error
    // because abort() also leaves a cancellation error. Then the timeout, then the HTTP outcome.
    if (end == https_get::WaitEnd::Stopped || _stop) {
        stopped = true;
    } else if (!write_error.isEmpty()) {
        error = write_error;
    } else if (end == https_get::WaitEnd::TimedOut) {
        // A 30000 ms limit shows as "30 s".
        error = QStringLiteral("tiempo de espera agotado (%1 s)").arg(_time_limit_ms / 1000.0);
    } else {
        const QVariant status_attr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int status = status_attr.toInt();
        // A status outside 200–299 is reported with its reason phrase, for example 404 with "Not
        // Found", even when the reply also carries a network error.
        if (status_attr.isValid() && (status < 200 || status > 299)) {
            error =
                QStringLiteral("respuesta HTTP %1 %2")
                    .arg(status)
                    .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        } else if (reply->error() != QNetworkReply::NoError) {
            error = reply->errorString();
        } else if (!status_attr.isValid()) {
            error = QStringLiteral("respuesta sin estado HTTP");
        } else {
            // The last bytes may still be buffered after finished. Reading them before the commit
            // keeps the file whole and checks the size limit one final time.
            drain();
            if (!write_error.isEmpty()) {
                error = write_error;
            } else if (!out.commit()) {
                error = out.errorString();
            }
        }
    }
    // Deleted directly, since no event loop runs on this thread once the wait has returned.
    delete reply;
    if (stopped || !error.isEmpty()) {
        // Drops the temporary file, so the previous list stays whole. On success commit() has
        // already renamed it.
        out.cancelWriting();
    }
    return error;
}
