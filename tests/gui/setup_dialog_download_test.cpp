// The host-list download started from the setup dialog, against a local HTTPS server.

#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "gui/gui_test_util.h"
#include "gui/host_downloader.h"
#include "gui/setup_dialog.h"
#include "gui/setup_fixture.h"
#include "gui/tls_test_server.h"

namespace {

using gui_test::ports_of;
using gui_test::read_file;
using gui_test::write_file;

// Fixture for the download tests. Each test gets its own temporary folder and a freshly started
// local TLS server. The test certificate is built once in SetUpTestSuite and shared by every test
// of the suite.
class SetupDialogDownload : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The ini path only names a file inside the temporary folder and is never created here. The
    // tests look for the downloaded files in data(), the "data" folder beside it.
    QString ini() const { return dir.filePath("tarnvale.ini"); }
    static void SetUpTestSuite() {
        // If making the certificate fails, its error text is kept rather than thrown. SetUp then
        // stops each test at its first assertion with that text.
        cert = new gui_test::TestCertificate(gui_test::TestCertificate::make());
    }
    static void TearDownTestSuite() {
        delete cert;
        cert = nullptr;
    }

    // An ASSERT in SetUp ends the test before its body runs when the certificate or the server is
    // unusable. The data folder is made up front so tests can seed old files with write_file
    // before clicking.
    void SetUp() override {
        ASSERT_TRUE(cert->error.isEmpty()) << cert->error.toStdString();
        server = std::make_unique<gui_test::TlsTestServer>(*cert);
        ASSERT_TRUE(server->start());
        QDir().mkpath(data());
    }

    QString data() const { return dir.filePath("data"); }
    QString data_file(const char* name) const { return QDir(data()).filePath(name); }

    // Builds a dialog whose configuration holds only hosts_url and which sees no ports. The client
    // TLS configuration trusts the test certificate, and the 1500 ms time limit keeps failing
    // cases short. The unique_ptr lets a test destroy the dialog mid-download with reset().
    std::unique_ptr<SetupDialog> dialog(const QString& url) {
        config::Config cfg;
        cfg.set("general", "hosts_url", url.toStdString());
        auto d = std::make_unique<SetupDialog>(cfg, ini(), nullptr, ports_of({}));
        d->set_download_ssl_configuration(cert->client_configuration());
        d->set_download_time_limit_ms(1500);
        d->show();
        return d;
    }

    // Replies for the three host files under /api/. A test overrides one entry afterwards to make
    // that file fail. ErrorStatusAndRefusedAddresses skips this call and expects the unanswered
    // path to produce a message containing 404.
    void serve_all() {
        server->replies["/api/YSFHosts.txt"] = {gui_test::TlsTestServer::Kind::Ok,
                                                "00001;Sala;Prueba;192.0.2.1;42000;\n"};
        server->replies["/api/XLXHosts.txt"] = {gui_test::TlsTestServer::Kind::Ok,
                                                "XLX001;192.0.2.5\n"};
        server->replies["/api/fcs_masters.txt"] = {gui_test::TlsTestServer::Kind::Ok,
                                                   "FCS001 - Demo, 192.0.2.7\n"};
    }

    // Lists every regular file, hidden ones included, so a leftover temporary file would break the
    // equality checks. QDir::Name sorts case-sensitively, with upper case first, which is why
    // "XLXHosts.txt" and "YSFHosts.txt" come before "fcs_masters.txt".
    QStringList data_entries() const {
        return QDir(data()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

    static gui_test::TestCertificate* cert;
    std::unique_ptr<gui_test::TlsTestServer> server;
};

gui_test::TestCertificate* SetupDialogDownload::cert = nullptr;

// While running, the button is disabled and relabelled. Afterwards it is restored, hosts_updated
// is emitted once, each file holds exactly the served body, and the server saw the three requests
// in the order YSF, XLX, fcs.
TEST_F(SetupDialogDownload, StoresTheThreeFiles) {
    serve_all();
    gui_test::ModalAnswerer answerer;
    auto d = dialog(server->url());
    QSignalSpy updated(d.get(), &SetupDialog::hosts_updated);
    d->btn_update_hosts()->click();
    EXPECT_FALSE(d->btn_update_hosts()->isEnabled());
    EXPECT_EQ(d->btn_update_hosts()->text(), QStringLiteral("Descargando\u2026"));
    // The answerer closes and records the first message box. That box marks the end of the
    // download on success and on failure, so the wait polls for it for up to 15 s.
    ASSERT_TRUE(gui_test::wait_until([&] { return !answerer.seen().empty(); }, 15000));
    EXPECT_EQ(answerer.seen()[0].title, "Hosts actualizados");
    EXPECT_EQ(answerer.seen()[0].text, "Los archivos de hosts fueron descargados correctamente.");
    EXPECT_EQ(updated.count(), 1);
    EXPECT_TRUE(d->btn_update_hosts()->isEnabled());
    EXPECT_EQ(d->btn_update_hosts()->text(), "Actualizar Hosts");
    EXPECT_EQ(read_file(data_file("YSFHosts.txt")), "00001;Sala;Prueba;192.0.2.1;42000;\n");
    EXPECT_EQ(read_file(data_file("XLXHosts.txt")), "XLX001;192.0.2.5\n");
    EXPECT_EQ(read_file(data_file("fcs_masters.txt")), "FCS001 - Demo, 192.0.2.7\n");
    EXPECT_EQ(data_entries(), QStringList({"XLXHosts.txt", "YSFHosts.txt", "fcs_masters.txt"}));
    EXPECT_EQ(server->requests,
              QStringList({"/api/YSFHosts.txt", "/api/XLXHosts.txt", "/api/fcs_masters.txt"}));
}

// The second reply is cut short. The first file is already replaced, the second keeps its old
// content, and the third is never requested. The files go one after another and the run stops at
// the first failure without emitting hosts_updated.
TEST_F(SetupDialogDownload, FailureOnTheSecondFileKeepsTheOthers) {
    serve_all();
    server->replies["/api/XLXHosts.txt"] = {gui_test::TlsTestServer::Kind::Truncated,
                                            "XLX001;192.0.2.5\n"};
    write_file(data_file("YSFHosts.txt"), "old ysf\n");
    write_file(data_file("XLXHosts.txt"), "old xlx\n");
    write_file(data_file("fcs_masters.txt"), "old fcs\n");
    gui_test::ModalAnswerer answerer;
    auto d = dialog(server->url());
    QSignalSpy updated(d.get(), &SetupDialog::hosts_updated);
    d->btn_update_hosts()->click();
    ASSERT_TRUE(gui_test::wait_until([&] { return !answerer.seen().empty(); }, 15000));
    EXPECT_EQ(answerer.seen()[0].title, "Error al descargar");
    EXPECT_TRUE(answerer.seen()[0].text.startsWith("Error descargando XLXHosts.txt:\n"))
        << answerer.seen()[0].text.toStdString();
    EXPECT_EQ(updated.count(), 0) << "no reload";
    EXPECT_EQ(read_file(data_file("YSFHosts.txt")), "00001;Sala;Prueba;192.0.2.1;42000;\n");
    EXPECT_EQ(read_file(data_file("XLXHosts.txt")), "old xlx\n") << "no partial file";
    EXPECT_EQ(read_file(data_file("fcs_masters.txt")), "old fcs\n");
    EXPECT_EQ(data_entries(), QStringList({"XLXHosts.txt", "YSFHosts.txt", "fcs_masters.txt"}))
        << "no temporary file left behind";
    EXPECT_FALSE(server->requests.contains("/api/fcs_masters.txt"));
    EXPECT_TRUE(d->btn_update_hosts()->isEnabled());
    EXPECT_EQ(d->btn_update_hosts()->text(), "Actualizar Hosts");
}

// One byte past host_downloader::MAX_FILE_BYTES is refused in two ways: with a declared length,
// and with the body streamed without a length so the limit is enforced while reading. The old file
// holds CRLF and a 0xff byte to show it is kept byte for byte.
TEST_F(SetupDialogDownload, FileOverTheSizeLimitKeepsThePreviousList) {
    struct Case {
        const char* name;
        gui_test::TlsTestServer::Kind kind;
    };
    const Case cases[] = {
        {"length declared", gui_test::TlsTestServer::Kind::Ok},
        {"no length, body streamed", gui_test::TlsTestServer::Kind::Unsized},
    };
    const QByteArray huge(host_downloader::MAX_FILE_BYTES + 1, 'x');
    for (const Case& c : cases) {
        serve_all();
        server->replies["/api/YSFHosts.txt"] = {c.kind, huge};
        write_file(data_file("YSFHosts.txt"), "old ysf\r\n\xff");
        gui_test::ModalAnswerer answerer;
        auto d = dialog(server->url());
        // Raised to 20000 ms so that the size limit, not the time limit, ends the streamed case.
        d->set_download_time_limit_ms(20000);
        QSignalSpy updated(d.get(), &SetupDialog::hosts_updated);
        d->btn_update_hosts()->click();
        ASSERT_TRUE(gui_test::wait_until([&] { return !answerer.seen().empty(); }, 30000))
            << c.name;
        EXPECT_EQ(answerer.seen()[0].title, "Error al descargar") << c.name;
        EXPECT_TRUE(answerer.seen()[0].text.startsWith("Error descargando YSFHosts.txt:\n"))
            << c.name << ": " << answerer.seen()[0].text.toStdString();
        EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("tama\u00f1o m\u00e1ximo")))
            << c.name << ": " << answerer.seen()[0].text.toStdString();
        EXPECT_EQ(updated.count(), 0) << c.name;
        EXPECT_EQ(read_file(data_file("YSFHosts.txt")), "old ysf\r\n\xff")
            << c.name << ": the previous list stays byte for byte";
        // Only YSFHosts.txt exists because the failure on the first file stops the run before XLX
        // and fcs are fetched, even though serve_all answers them.
        EXPECT_EQ(data_entries(), QStringList({"YSFHosts.txt"})) << c.name;
        // Each case tears down the dialog, rebuilds an empty data folder and clears the recorded
        // requests, so the next case starts from the same state.
        d.reset();
        QDir(data()).removeRecursively();
        QDir().mkpath(data());
        server->requests.clear();
    }
}

TEST_F(SetupDialogDownload, ErrorStatusAndRefusedAddresses) {
    struct Case {
        const char* name;
        QString url;
        const char* want_part;
    };
    const Case cases[] = {
        {"404", server->url(), "404"},
        {"plain http", QStringLiteral("http://127.0.0.1:%1").arg(server->serverPort()), "https://"},
    };
    for (const Case& c : cases) {
        gui_test::ModalAnswerer answerer;
        auto d = dialog(c.url);
        d->btn_update_hosts()->click();
        ASSERT_TRUE(gui_test::wait_until([&] { return !answerer.seen().empty(); }, 15000))
            << c.name;
        EXPECT_TRUE(answerer.seen()[0].text.startsWith("Error descargando YSFHosts.txt:\n"))
            << c.name;
        EXPECT_TRUE(answerer.seen()[0].text.contains(c.want_part))
            << c.name << ": " << answerer.seen()[0].text.toStdString();
    }
    EXPECT_TRUE(data_entries().isEmpty());
}

// No client SSL configuration is set here, so the default trust store does not know the test
// certificate. The handshake fails and nothing is written.
TEST_F(SetupDialogDownload, UntrustedCertificateIsRefused) {
    serve_all();
    gui_test::ModalAnswerer answerer;
    config::Config cfg;
    cfg.set("general", "hosts_url", server->url().toStdString());
    SetupDialog d(cfg, ini(), nullptr, ports_of({}));
    d.set_download_time_limit_ms(5000);
    d.show();
    d.btn_update_hosts()->click();
    ASSERT_TRUE(gui_test::wait_until([&] { return !answerer.seen().empty(); }, 15000));
    EXPECT_EQ(answerer.seen()[0].title, "Error al descargar");
    EXPECT_TRUE(data_entries().isEmpty());
}

// The Silent reply never answers. Finishing in under 10000 ms shows that the dialog's 1500 ms
// limit ended the download, not the 15 s wait_until, and the message mentions the time-out.
TEST_F(SetupDialogDownload, ServerThatNeverAnswersEndsInTheErrorPath) {
    server->replies["/api/YSFHosts.txt"] = {gui_test::TlsTestServer::Kind::Silent, {}};
    gui_test::ModalAnswerer answerer;
    auto d = dialog(server->url());
    QElapsedTimer clock;
    clock.start();
    d->btn_update_hosts()->click();
    ASSERT_TRUE(gui_test::wait_until([&] { return !answerer.seen().empty(); }, 15000));
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(answerer.seen()[0].text.startsWith("Error descargando YSFHosts.txt:\n"));
    EXPECT_TRUE(answerer.seen()[0].text.contains("tiempo de espera"));
    EXPECT_TRUE(d->btn_update_hosts()->isEnabled());
    EXPECT_TRUE(data_entries().isEmpty());
}

// Two direct clicks and a third through the meta-object system must still start a single download.
// The extra 100 ms leaves room for a second box to show up if a second run had started.
TEST_F(SetupDialogDownload, TwoQuickClicksStartOneDownload) {
    serve_all();
    gui_test::ModalAnswerer answerer;
    auto d = dialog(server->url());
    d->btn_update_hosts()->click();
    d->btn_update_hosts()->click();
    QMetaObject::invokeMethod(d->btn_update_hosts(), "click");
    ASSERT_TRUE(gui_test::wait_until([&] { return !answerer.seen().empty(); }, 15000));
    QTest::qWait(100);
    EXPECT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(server->requests.count("/api/YSFHosts.txt"), 1);
}

// With a Silent server and a 60000 ms limit, only the cancel button can end the download. The wait
// for the first request ensures the download is actually in flight before cancelling.
TEST_F(SetupDialogDownload, ClosingTheDialogStopsTheDownloadSafely) {
    server->replies["/api/YSFHosts.txt"] = {gui_test::TlsTestServer::Kind::Silent, {}};
    write_file(data_file("YSFHosts.txt"), "old ysf\n");
    gui_test::ModalAnswerer answerer;
    auto d = dialog(server->url());
    QSignalSpy updated(d.get(), &SetupDialog::hosts_updated);
    d->set_download_time_limit_ms(60000);
    d->btn_update_hosts()->click();
    ASSERT_TRUE(gui_test::wait_until([&] { return !server->requests.isEmpty(); }, 10000));
    ASSERT_TRUE(d->download_running());
    QElapsedTimer clock;
    clock.start();
    d->btn_cancel()->click();
    EXPECT_LT(clock.elapsed(), 5000) << "the stop does not wait for the time limit";
    EXPECT_FALSE(d->download_running());
    // After the dialog is destroyed and events run for 50 ms, no box, no hosts_updated and no file
    // change may appear from the stopped download.
    d.reset();
    QTest::qWait(50);
    EXPECT_TRUE(answerer.seen().empty()) << "no box after the dialog closed";
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(read_file(data_file("YSFHosts.txt")), "old ysf\n");
    EXPECT_EQ(data_entries(), QStringList({"YSFHosts.txt"}));
}

}  // namespace
