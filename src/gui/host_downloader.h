#pragma once

// Downloads the three host lists from the host-list server into the data folder, on its own
// thread. Each file is written to a temporary file beside its target and renamed over it only
// once the whole body has arrived, so a failed or stopped download never leaves a truncated list.

#include <QSslConfiguration>
#include <QString>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <optional>

#include "common/settings.h"
#include "station/host_list.h"

class QNetworkAccessManager;

namespace host_downloader {

// The three files, in download order.
inline constexpr const char* HOST_FILES[] = {host_list::YSF_HOSTS_FILE, host_list::XLX_HOSTS_FILE,
                                             host_list::FCS_MASTERS_FILE};

// Address of the host-list server when the setting general / hosts_url is absent or blank. Only
// https addresses are accepted; the files are fetched from the path /api/<file name>.
inline constexpr const char* DEFAULT_HOSTS_URL = settings::DEFAULT_HOSTS_URL;

// Time limit of one file, from the request to the last byte.
inline constexpr int DEFAULT_TIME_LIMIT_MS = 30000;

// Largest file accepted: the real lists are a few hundred kB; anything far bigger is a wrong
// address or a hostile server, and must neither fill the disk nor reach the window.
inline constexpr qint64 MAX_FILE_BYTES = 4 * 1024 * 1024;

}  // namespace host_downloader

class HostDownloader : public QThread {
    Q_OBJECT
public:
    explicit HostDownloader(const QString& data_dir, QObject* parent = nullptr);
    // Joins the thread: a running download is stopped first (its file in flight is discarded).
    ~HostDownloader() override;

    // Set before start().
    void set_server(const QUrl& server) { _server = server; }
    void set_time_limit_ms(int ms) { _time_limit_ms = ms; }
    void set_max_file_bytes(qint64 bytes) { _max_file_bytes = bytes; }
    // TLS settings of the requests (for instance extra trusted certificates); peer and host-name
    // verification stay on whatever is given here.
    void set_ssl_configuration(const QSslConfiguration& ssl) { _ssl = ssl; }

    // Asks a running download to stop at once, keeping every file as it was before the file in
    // flight; no further signal is sent. Returns at once.
    void request_stop();

signals:
    void sig_progress(int done, int total, const QString& fname);
    void sig_error(const QString& message);
    void sig_done();

protected:
    void run() override;

private:
    // Fetches one file into the data folder; returns the error text, empty on success. Sets
    // `stopped` when a stop request ended it.
    QString _fetch(QNetworkAccessManager& nam, const QString& fname, bool& stopped);

    QString _data_dir;
    QUrl _server{QString::fromLatin1(host_downloader::DEFAULT_HOSTS_URL)};
    int _time_limit_ms = host_downloader::DEFAULT_TIME_LIMIT_MS;
    qint64 _max_file_bytes = host_downloader::MAX_FILE_BYTES;
    std::optional<QSslConfiguration> _ssl;
    std::atomic<bool> _stop{false};
};
