/*
 * Tests the callsign lookup against a DMR user database in two ways: its pure parts (callsign
 * normalization, request URL, answer parsing) as plain functions, and whole lookups against a
 * local HTTPS server. The fixture starts a TlsTestServer with a certificate made once per run. It
 * points DmrLookup::Options at that server, with the client trust configuration and a cache shared
 * with the test. Each lookup goes through dmr_lookup::fetch, which reports through a callback tied
 * to a context object; the tests run the event loop until the result and the worker's end. The
 * server records request paths and heads, so tests can tell cache hits from real requests.
 */
#include "gui/dmr_lookup.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gui/gui_test_util.h"
#include "gui/tls_test_server.h"

namespace {

// The key under which the server's replies are looked up. The callsign must already be in the
// percent-encoded form the lookup sends, e.g. "QZ7BBB%2FP".
QString path_for(const QString& encoded_callsign) {
    return QStringLiteral("/api/dmr/user/?callsign=") + encoded_callsign;
}

// Wraps a JSON results array in an answer envelope. count is always 1, yet an empty array is still
// expected to mean "not found", so the parser must go by results alone.
QByteArray answer(const char* results_json) {
    return QByteArray("{\"count\": 1, \"results\": ") + results_json + "}";
}

// A local HTTPS database, trusted by the lookups of the test, with a cache of the test's own.
class DmrLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Static, so the certificate is made once and every test of the fixture reuses it.
        static const gui_test::TestCertificate made = gui_test::TestCertificate::make();
        ASSERT_TRUE(made.error.isEmpty()) << made.error.toStdString();
        server = std::make_unique<gui_test::TlsTestServer>(made);
        ASSERT_TRUE(server->start());
        options.server = QUrl(server->url());
        options.ssl = made.client_configuration();
        // The same cache object the test holds, so tests can inspect what a lookup stored.
        options.cache = cache;
    }

    // Runs one lookup to its end; returns its one result.
    QVariantMap lookup(const QString& callsign, int* results = nullptr) {
        std::vector<QVariantMap> got;
        // The context object lives only for this call.
        QObject context;
        std::unique_ptr<DmrLookup> worker(dmr_lookup::fetch(
            callsign, &context,
            [&](const QString&, const QVariantMap& record) { got.push_back(record); }, options));
        // Waits, up to 10 s, until a result has arrived and the worker reports that it has
        // finished.
        EXPECT_TRUE(
            gui_test::wait_until([&] { return !got.empty() && worker->isFinished(); }, 10000))
            << callsign.toStdString();
        // The short extra wait gives a second, unwanted result time to show in the count.
        QTest::qWait(20);  // a second result would arrive now
        if (results) {
            *results = static_cast<int>(got.size());
        }
        // An empty map when no result arrived at all.
        return got.empty() ? QVariantMap{} : got.front();
    }

    // Each test gets a new fixture object, so the cache starts empty every time.
    std::shared_ptr<DmrLookupCache> cache = std::make_shared<DmrLookupCache>();
    std::unique_ptr<gui_test::TlsTestServer> server;
    DmrLookup::Options options;
};

TEST(DmrLookupParts, CallsignIsTrimmedUpperCasedAndPercentEncoded) {
    struct Case {
        const char* name;
        const char* callsign;
        const char* want_query;
    };
    const Case cases[] = {
        {"trimmed, upper case", " qz7trl ", "callsign=QZ7TRL"},
        {"slash", "QZ7TRL/P", "callsign=QZ7TRL%2FP"},
        {"blank inside", "QZ7 TRL", "callsign=QZ7%20TRL"},
        {"ampersand and equals", "A&B=C", "callsign=A%26B%3DC"},
    };
    // normalize trims and upper-cases the callsign. request_url appends the fixed path and puts
    // reserved characters of the query value in percent-encoded form. For example, "A&B=C" becomes
    // callsign=A%26B%3DC, so it cannot split the query.
    for (const Case& c : cases) {
        const QUrl url = dmr_lookup::request_url(QUrl("https://db.example.org"),
                                                 dmr_lookup::normalize(c.callsign));
        EXPECT_EQ(url.path(), "/api/dmr/user/") << c.name;
        EXPECT_EQ(url.query(QUrl::FullyEncoded), c.want_query) << c.name;
        EXPECT_EQ(url.scheme(), "https") << c.name;
    }
    // The constructor normalizes as well.
    EXPECT_EQ(DmrLookup(" qz7trl ").callsign(), "QZ7TRL");
}

TEST(DmrLookupParts, AnswerBodies) {
    struct Case {
        const char* name;
        QByteArray body;
        bool error;
        bool found;
        QVariantMap record;
    };
    // The expected record shape: name comes from fname with blanks trimmed, not from the "name"
    // field ("Ana P" in the first case). A null state becomes an empty string. dmr_id comes from
    // radio_id, falling back to id, as text. Other fields such as surname are dropped.
    const QVariantMap ana{
        {"callsign", "QZ7TRL"},   {"name", "Ana"},       {"city", "Rosario"},        {"state", ""},
        {"country", "Argentina"}, {"dmr_id", "7220001"}, {"lastheard", "2025-01-02"}};
    // by_id and no_id differ from ana only in dmr_id: the id fallback, and the empty value when
    // neither field is there.
    QVariantMap by_id = ana;
    by_id["dmr_id"] = "7220002";
    QVariantMap no_id = ana;
    no_id["dmr_id"] = "";
    // In "found", only the first result counts; the second object is ignored. Results that are
    // empty or missing mean "not found" without an error. A body that is not JSON or not UTF-8, a
    // results value that is not a list, a first result that is not an object, and a list at the
    // top are all errors.
    const Case cases[] = {
        {"found",
         answer("[{\"callsign\":\"QZ7TRL\",\"fname\":\" Ana \",\"surname\":\"P\",\"name\":\"Ana "
                "P\",\"city\":\"Rosario\",\"state\":null,\"country\":\"Argentina\",\"radio_id\":"
                "7220001,\"id\":1,\"lastheard\":\"2025-01-02\"},{\"callsign\":\"X\"}]"),
         false, true, ana},
        {"id when radio_id is absent",
         answer("[{\"callsign\":\"QZ7TRL\",\"fname\":\"Ana\",\"city\":\"Rosario\",\"country\":"
                "\"Argentina\",\"id\":7220002,\"lastheard\":\"2025-01-02\"}]"),
         false, true, by_id},
        {"neither id",
         answer("[{\"callsign\":\"QZ7TRL\",\"fname\":\"Ana\",\"city\":\"Rosario\",\"country\":"
                "\"Argentina\",\"lastheard\":\"2025-01-02\"}]"),
         false, true, no_id},
        {"empty results", answer("[]"), false, false, {}},
        {"results missing", "{\"count\":0}", false, false, {}},
        {"not JSON", "<html>error</html>", true, false, {}},
        {"not UTF-8", QByteArray("{\"results\":[{\"fname\":\"\xff\"}]}"), true, false, {}},
        {"results not a list", "{\"results\":{\"callsign\":\"X\"}}", true, false, {}},
        {"first result not an object", answer("[3]"), true, false, {}},
        {"a list at the top", "[]", true, false, {}},
    };
    for (const Case& c : cases) {
        const dmr_lookup::Answer a = dmr_lookup::parse_answer(c.body);
        EXPECT_EQ(!a.error.isEmpty(), c.error) << c.name << ": " << a.error.toStdString();
        EXPECT_EQ(a.found, c.found) << c.name;
        EXPECT_EQ(a.record, c.record)
            << c.name << ": " << QJsonDocument::fromVariant(a.record).toJson().toStdString();
    }
}

TEST_F(DmrLookupTest, FoundIsCachedAndNotAskedAgain) {
    server->replies[path_for("QZ7TRL")] = {
        gui_test::TlsTestServer::Kind::Ok,
        answer("[{\"callsign\":\"QZ7TRL\",\"fname\":\"Ana\",\"radio_id\":7220001}]")};
    int results = 0;
    // Blanks and lower case in the callsign still yield the normalized request path checked below.
    const QVariantMap first = lookup(" qz7trl ", &results);
    EXPECT_EQ(results, 1) << "exactly one result per run";
    EXPECT_EQ(first.value("name").toString(), "Ana");
    EXPECT_EQ(first.value("dmr_id").toString(), "7220001");
    ASSERT_EQ(server->requests, QStringList({path_for("QZ7TRL")}));
    EXPECT_TRUE(server->request_heads.front().contains("\r\nUser-Agent: Tarnvale/1.0"))
        << server->request_heads.front().toStdString();
    // The cache key is the normalized callsign.
    ASSERT_TRUE(cache->lookup("QZ7TRL"));
    EXPECT_TRUE(cache->lookup("QZ7TRL")->found);

    // The second lookup is answered from the cache with an identical record, and no second request
    // reaches the server.
    const QVariantMap second = lookup("QZ7TRL");
    EXPECT_EQ(second, first);
    EXPECT_EQ(server->requests.size(), 1) << "answered from the cache";
}

TEST_F(DmrLookupTest, NotFoundIsCachedToo) {
    server->replies[path_for("QZ7NON")] = {gui_test::TlsTestServer::Kind::Ok, answer("[]")};
    // An empty record without an error is cached as not found, so the repeated lookup asks
    // nothing.
    EXPECT_TRUE(lookup("QZ7NON").isEmpty());
    EXPECT_TRUE(lookup("QZ7NON").isEmpty());
    EXPECT_EQ(server->requests.size(), 1);
    ASSERT_TRUE(cache->lookup("QZ7NON"));
    EXPECT_FALSE(cache->lookup("QZ7NON")->found);
}

// Failures give the empty record and leave no cache entry: the next arrival asks again.
TEST_F(DmrLookupTest, FailuresAreNotCached) {
    // The body is padded with MAX_ANSWER_BYTES letters, so with the envelope it exceeds the limit
    // while staying valid JSON. Only the size limit can reject it, with or without a declared
    // length.
    const QByteArray huge =
        answer(("[{\"callsign\":\"QZ7ERR\",\"fname\":\"" +
                QByteArray(dmr_lookup::MAX_ANSWER_BYTES, 'a') + "\",\"radio_id\":1}]")
                   .constData());
    struct Case {
        const char* name;
        gui_test::TlsTestServer::Kind kind;
        QByteArray body;
    };
    const Case cases[] = {
        {"HTTP error", gui_test::TlsTestServer::Kind::NotFound, {}},
        {"time limit", gui_test::TlsTestServer::Kind::Silent, {}},
        {"bad JSON", gui_test::TlsTestServer::Kind::Ok, "{\"results\": [ {\"callsign\":"},
        {"cut short", gui_test::TlsTestServer::Kind::Truncated, answer("[]")},
        // A well-formed answer, but far bigger than any record: read no further.
        {"over the size limit, length declared", gui_test::TlsTestServer::Kind::Ok, huge},
        {"over the size limit, no length", gui_test::TlsTestServer::Kind::Unsized, huge},
    };
    // A short time limit, so the Silent case fails within the 10 s the helper waits.
    options.time_limit_ms = 1000;
    for (const Case& c : cases) {
        const QString callsign = QStringLiteral("QZ7ERR");
        // Cleared for each case, so a count of 2 means both lookups of this case reached the
        // server.
        server->requests.clear();
        server->replies[path_for(callsign)] = {c.kind, c.body};
        EXPECT_TRUE(lookup(callsign).isEmpty()) << c.name;
        EXPECT_FALSE(cache->lookup(callsign)) << c.name;
        EXPECT_TRUE(lookup(callsign).isEmpty()) << c.name;
        EXPECT_EQ(server->requests.size(), 2) << c.name << ": asked again";
    }
}

TEST_F(DmrLookupTest, UntrustedCertificateAndPlainHttpFail) {
    server->replies[path_for("QZ7TRL")] = {gui_test::TlsTestServer::Kind::Ok,
                                           answer("[{\"callsign\":\"QZ7TRL\"}]")};
    options.ssl.reset();  // the system's trust only: the test certificate is refused
    EXPECT_TRUE(lookup("QZ7TRL").isEmpty());
    EXPECT_FALSE(cache->lookup("QZ7TRL"));

    // requests is still empty after the untrusted-certificate lookup, and must stay so after the
    // http URL too: neither may deliver a request.
    options.server = QUrl(server->url().replace("https://", "http://"));
    EXPECT_TRUE(lookup("QZ7TRL").isEmpty());
    EXPECT_TRUE(server->requests.isEmpty()) << "nothing reached the database in clear text";
}

TEST_F(DmrLookupTest, EmptyCallsignAsksNothing) {
    int results = 0;
    // A blank callsign still delivers exactly one result, the empty record, yet makes no request
    // and adds no cache entry.
    EXPECT_TRUE(lookup("   ", &results).isEmpty());
    EXPECT_EQ(results, 1);
    EXPECT_TRUE(server->requests.isEmpty());
    EXPECT_EQ(cache->size(), 0u);
}

TEST_F(DmrLookupTest, SeveralAtOnceAndEncodedCallsigns) {
    const QStringList callsigns = {"QZ7AAA", "QZ7BBB/P", "QZ7 CCC", "QZ7DDD"};
    const QStringList encoded = {"QZ7AAA", "QZ7BBB%2FP", "QZ7%20CCC", "QZ7DDD"};
    for (int i = 0; i < callsigns.size(); ++i) {
        server->replies[path_for(encoded[i])] = {
            gui_test::TlsTestServer::Kind::Ok,
            answer(QStringLiteral("[{\"callsign\":\"%1\",\"fname\":\"N%2\",\"id\":%2}]")
                       .arg(callsigns[i])
                       .arg(i)
                       .toUtf8()
                       .constData())};
    }
    // Four lookups run at once. The callback stores each record under the callsign that was asked,
    // so an answer delivered to the wrong question would show up as a wrong name.
    QObject context;
    std::map<QString, QVariantMap> got;
    std::vector<std::unique_ptr<DmrLookup>> workers;
    for (const QString& callsign : callsigns) {
        workers.emplace_back(dmr_lookup::fetch(
            callsign, &context,
            [&](const QString& asked, const QVariantMap& record) { got[asked] = record; },
            options));
    }
    // Waits until all four callbacks have run.
    ASSERT_TRUE(gui_test::wait_until([&] { return got.size() == 4; }, 10000));
    for (int i = 0; i < callsigns.size(); ++i) {
        EXPECT_EQ(got[callsigns[i]].value("name").toString(), QString("N%1").arg(i))
            << callsigns[i].toStdString() << ": each answer with its own callsign";
        EXPECT_TRUE(server->requests.contains(path_for(encoded[i])))
            << encoded[i].toStdString() << " in " << server->requests.join(" ").toStdString();
    }
    EXPECT_EQ(cache->size(), 4u);
}

TEST_F(DmrLookupTest, StopEndsAQuestionInFlight) {
    server->replies[path_for("QZ7SLO")] = {gui_test::TlsTestServer::Kind::Silent, {}};
    QObject context;
    bool got = false;
    auto* worker = dmr_lookup::fetch(
        "QZ7SLO", &context, [&](const QString&, const QVariantMap&) { got = true; }, options);
    // Waits until the request reaches the server, so the deletion below stops a question that is
    // in flight.
    ASSERT_TRUE(gui_test::wait_until([&] { return !server->requests.isEmpty(); }, 5000));
    QElapsedTimer clock;
    clock.start();
    // fetch hands back ownership, so deleting the worker is how a lookup is stopped.
    delete worker;
    EXPECT_LT(clock.elapsed(), 2000) << "the destructor does not sit out the 5 s limit";
    // Gives any late callback a chance to run before checking that none did.
    QTest::qWait(50);
    EXPECT_FALSE(got) << "a stopped question delivers no result";
    EXPECT_FALSE(cache->lookup("QZ7SLO"));
}

}  // namespace
