/*
 * Serves HTTPS on the loopback address for download tests, with answers chosen per request path.
 * TestCertificate::make runs the openssl tool to create a self-signed certificate and key; a
 * non-empty `error` means they are unusable. TlsTestServer uses that pair as its server identity,
 * and `client_configuration` gives the client a configuration that trusts it. The order of use is:
 * make the certificate, construct the server, call `start`, fill `replies`, then request `url()`
 * paths. Each connection buffers its input until the header block is complete, records the
 * request, and answers according to the `Kind` of its path.
 */
#pragma once

// A small HTTPS server on 127.0.0.1 for the download tests, with a certificate made at test
// time; the client trusts it through its own TLS settings.

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <map>

namespace gui_test {

// A self-signed certificate for 127.0.0.1 and its key, made with the openssl tool.
struct TestCertificate {
    // Null whenever `error` is set, because every failure path returns before assigning it.
    QSslCertificate certificate;
    QSslKey key;
    QString error;

    static TestCertificate make() {
        TestCertificate out;
        // The folder and both PEM files are deleted when `make` returns. Their contents have
        // already been read into memory by then.
        QTemporaryDir dir;
        const QString key_path = dir.filePath("key.pem");
        const QString cert_path = dir.filePath("cert.pem");
        QProcess openssl;
        openssl.start("openssl",
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", key_path, "-out", cert_path, "-days", "2", "-subj",
                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        // A run longer than 30 s or a non-zero exit code reports openssl's standard error output.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            out.error = "openssl: " + QString::fromUtf8(openssl.readAllStandardError());
            return out;
        }
        QFile cert_file(cert_path);
        QFile key_file(key_path);
        if (!cert_file.open(QIODevice::ReadOnly) || !key_file.open(QIODevice::ReadOnly)) {
            out.error = "no se pudieron leer el certificado y la clave";
            return out;
        }
        out.certificate = QSslCertificate(cert_file.readAll(), QSsl::Pem);
        // The algorithm must be given as Ec, to match the `-newkey ec` key. Otherwise the key
        // loads as null.
        out.key = QSslKey(key_file.readAll(), QSsl::Ec, QSsl::Pem);
        if (out.certificate.isNull() || out.key.isNull()) {
            out.error = "certificado o clave inválidos";
        }
        return out;
    }

    // Client settings that trust this certificate besides the system's.
    QSslConfiguration client_configuration() const {
        // Adding the certificate on top of the default configuration keeps the system's CAs
        // trusted as well.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificate(certificate);
        return ssl;
    }
};

class TlsTestServer : public QTcpServer {
public:
    // Unsized: a 200 answer without a length, ended by closing the connection.
    enum class Kind { Ok, NotFound, Truncated, Silent, Unsized };
    struct Reply {
        Kind kind = Kind::Ok;
        QByteArray body;
        int delay_ms = 0;  // Ok only: the answer is sent this long after the request
    };

    explicit TlsTestServer(const TestCertificate& cert) {
        _ssl = QSslConfiguration::defaultConfiguration();
        _ssl.setLocalCertificate(cert.certificate);
        _ssl.setPrivateKey(cert.key);
        // The server does not ask the client for a certificate.
        _ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    }

    // Port 0 lets the system choose a free port. `url` reads the chosen port back, so it is only
    // meaningful after `start` succeeds.
    bool start() { return listen(QHostAddress::LocalHost, 0); }
    QString url() const { return QStringLiteral("https://127.0.0.1:%1").arg(serverPort()); }

    // Answers by request path; a path without an entry gets 404.
    std::map<QString, Reply> replies;
    // Holds the path of each request, in arrival order. The entry is empty when the request line
    // has no second word.
    QStringList requests;
    // The request line and header lines of each request, in arrival order.
    QList<QByteArray> request_heads;

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setSslConfiguration(_ssl);
        // This buffer is heap-allocated for each connection and shared by the two handlers below.
        // Only the `disconnected` handler frees it.
        auto* buffer = new QByteArray;
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // Reads are appended until the blank line that ends the headers arrives, so a request
            // split across reads is still parsed whole. Any request body is never looked at.
            if (!buffer->contains("\r\n\r\n")) {
                return;
            }
            // The request line is split on spaces. For example, "GET /list HTTP/1.1" gives
            // words[1] = "/list".
            const QList<QByteArray> words = buffer->left(buffer->indexOf("\r\n")).split(' ');
            const QString path = words.size() > 1 ? QString::fromLatin1(words[1]) : QString();
            request_heads << buffer->left(buffer->indexOf("\r\n\r\n"));
            // Clearing the buffer lets a later request on a connection that stays open, as with
            // Silent, be parsed from scratch.
            buffer->clear();
            requests << path;
            const auto found = replies.find(path);
            const Reply reply = found == replies.end() ? Reply{Kind::NotFound, {}} : found->second;
            switch (reply.kind) {
                case Kind::Ok: {
                    const QByteArray answer =
                        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                        QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n" +
                        reply.body;
                    // The socket can be deleted before the delay ends. Both the guard and the
                    // socket used as the timer's context keep the delayed write from touching a
                    // dead socket.
                    QPointer<QSslSocket> guard(socket);
                    QTimer::singleShot(reply.delay_ms, socket, [guard, answer] {
                        if (guard) {
                            guard->write(answer);
                            guard->disconnectFromHost();
                        }
                    });
                    break;
                }
                case Kind::NotFound:
                    socket->write(
                        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                    break;
                case Kind::Truncated:
                    // Promises more than it sends, then drops the connection.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " +
                                  QByteArray::number(reply.body.size() + 5000) + "\r\n\r\n" +
                                  reply.body);
                    socket->flush();
                    socket->disconnectFromHost();
                    break;
                case Kind::Unsized:
                    // There is no Content-Length, so the client can only find the end of the body
                    // when the connection closes.
                    socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + reply.body);
                    socket->disconnectFromHost();
                    break;
                // Nothing is written and the connection stays open; only the client or its timeout
                // can end it.
                case Kind::Silent:
                    break;
            }
        });
        QObject::connect(socket, &QSslSocket::disconnected, socket, [socket, buffer] {
            delete buffer;
            socket->deleteLater();
        });
        // The handshake starts only after both handlers are connected, so no early `readyRead` can
        // be missed.
        socket->startServerEncryption();
    }

private:
    QSslConfiguration _ssl;
};

}  // namespace gui_test
