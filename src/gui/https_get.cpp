/*
 * Builds the GET request and waits for its reply in a local event loop. The loop ends on the
 * reply's finished signal, which also follows the abort done by the deadline timer or the stop
 * poll. A reply that has already finished returns at once.
 */
#include "gui/https_get.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QSslSocket>
#include <QTimer>

namespace https_get {

QNetworkRequest make_request(const QUrl& url, const std::optional<QSslConfiguration>& ssl) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    if (ssl) {
        QSslConfiguration config = *ssl;
        // Forces peer verification, whatever mode the given configuration carried.
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        request.setSslConfiguration(config);
    }
    return request;
}

WaitEnd wait_for_reply(QNetworkReply* reply, int time_limit_ms, const std::atomic<bool>& stop) {
    WaitEnd end = WaitEnd::Finished;
    if (reply->isFinished()) {
        return end;
    }
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    // The cause is recorded before abort(), which makes the reply emit finished and so quits the
    // loop.
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        end = WaitEnd::TimedOut;
        reply->abort();
    });
    QTimer stop_poll;
    QObject::connect(&stop_poll, &QTimer::timeout, &loop, [&] {
        // Read once per STOP_POLL_MS; the flag is set from another thread.
        if (stop) {
            end = WaitEnd::Stopped;
            reply->abort();
        }
    });
    deadline.start(time_limit_ms);
    stop_poll.start(STOP_POLL_MS);
    loop.exec();
    return end;
}

}  // namespace https_get
