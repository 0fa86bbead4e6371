#pragma once

// One HTTPS GET from a worker thread, shared by the operator lookup and the host-list download:
// the request with its safe redirect rule and peer check, and a wait for the reply that ends at
// its finish, at a time limit, or when the owner asks to stop.

#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>

#include <atomic>
#include <optional>

class QNetworkReply;

namespace https_get {

// How often a wait looks at a stop request.
inline constexpr int STOP_POLL_MS = 25;

// A GET request for `url`. A redirect may go to another https address, never down to plain
// http. With `ssl` given (tests: their own trust anchors), the peer is still verified.
QNetworkRequest make_request(const QUrl& url, const std::optional<QSslConfiguration>& ssl);

enum class WaitEnd { Finished, TimedOut, Stopped };

// Runs an event loop on the calling thread until `reply` finishes, `time_limit_ms` passes or
// `stop` becomes true; the last two abort the reply. Other signal connections of the reply (a
// readyRead reader) are served meanwhile.
WaitEnd wait_for_reply(QNetworkReply* reply, int time_limit_ms, const std::atomic<bool>& stop);

}  // namespace https_get
