// A question to the DMR ID database and its answer: the callsign heard on the network becomes the
// question's address, the answer body becomes the operator record, and the record is shown on the
// operator card.
//
// Input: a length-prefixed callsign, then the answer body.
//
// Checks: the address asks exactly the normalised callsign on the user path; an answer is an
// error, not found, or a record of the seven text fields, never a mix; a record written back as
// an answer reads back the same; the card shows the record's texts as plain text, a dash for what
// is missing.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

#include <cstdint>

#include "fuzz_input.h"
#include "gui/dmr_lookup.h"
#include "gui/widgets.h"
#include "gui_support.h"

namespace {

OperatorCard* card = nullptr;

const QStringList KEYS = {"callsign", "name", "city", "state", "country", "dmr_id", "lastheard"};
const QString DASH = QStringLiteral("\u2014");

void check_question(const QString& heard) {
    const QString callsign = dmr_lookup::normalize(heard);
    FUZZ_CHECK(callsign == callsign.trimmed().toUpper());
    const QUrl url = dmr_lookup::request_url(QUrl(QString::fromLatin1(dmr_lookup::DEFAULT_URL)),
                                             callsign);
    FUZZ_CHECK(url.isValid());
    FUZZ_CHECK(url.scheme() == QLatin1String("https"));
    FUZZ_CHECK(url.host() == QUrl(QString::fromLatin1(dmr_lookup::DEFAULT_URL)).host());
    FUZZ_CHECK(url.path() == QLatin1String(dmr_lookup::USER_PATH));
    // Read back from the bytes sent: the toolkit's own decoding would turn noncharacters into
    // U+FFFD, while the address carries them as they are.
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    FUZZ_CHECK(query.startsWith("callsign="));
    const QByteArray value = query.sliced(9);
    FUZZ_CHECK(!value.contains('&') && !value.contains('#') && !value.contains('+') &&
               !value.contains(' '));
    FUZZ_CHECK(QString::fromUtf8(QByteArray::fromPercentEncoding(value)) == callsign);
}

QByteArray answer_body(const QVariantMap& record) {
    QJsonObject first;
    first.insert("callsign", record["callsign"].toString());
    first.insert("fname", record["name"].toString());
    first.insert("city", record["city"].toString());
    first.insert("state", record["state"].toString());
    first.insert("country", record["country"].toString());
    first.insert("radio_id", record["dmr_id"].toString());
    first.insert("lastheard", record["lastheard"].toString());
    QJsonObject body;
    body.insert("results", QJsonArray{first});
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

void check_card(const QVariantMap& record) {
    card->update_operator(record);
    for (QLabel* label : {card->callsign_label(), card->dmr_id_label(), card->name_label(),
                          card->location_label()}) {
        FUZZ_CHECK(label->textFormat() == Qt::PlainText);
    }
    if (record.isEmpty()) {
        FUZZ_CHECK(card->callsign_label()->text() == DASH);
        FUZZ_CHECK(card->location_label()->text() == DASH);
        return;
    }
    const QString callsign = record["callsign"].toString().trimmed();
    FUZZ_CHECK(card->callsign_label()->text() == (callsign.isEmpty() ? DASH : callsign));
    const QString name = record["name"].toString();
    FUZZ_CHECK(card->name_label()->text() == (name.isEmpty() ? DASH : name));
    const QString id = record["dmr_id"].toString();
    FUZZ_CHECK(card->dmr_id_label()->text() == (id.isEmpty() ? DASH : id));
    QStringList parts;  // blank parts are left out
    for (const char* key : {"city", "state", "country"}) {
        if (!record[key].toString().trimmed().isEmpty()) {
            parts << record[key].toString();
        }
    }
    FUZZ_CHECK(card->location_label()->text() ==
               (parts.isEmpty() ? DASH : parts.join(QStringLiteral(", "))));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::log_if_asked();
    fuzz::start_gui();
    card = new OperatorCard;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const auto heard = in.piece();
    check_question(QString::fromUtf8(reinterpret_cast<const char*>(heard.data()),
                                     static_cast<qsizetype>(heard.size())));

    const auto rest = in.rest();
    const QByteArray body(reinterpret_cast<const char*>(rest.data()),
                          static_cast<qsizetype>(rest.size()));
    const dmr_lookup::Answer answer = dmr_lookup::parse_answer(body);
    if (!answer.error.isEmpty()) {
        FUZZ_CHECK(!answer.found && answer.record.isEmpty());
        check_card({});
        return 0;
    }
    if (!answer.found) {
        FUZZ_CHECK(answer.record.isEmpty());
        check_card({});
        return 0;
    }
    FUZZ_CHECK(answer.record.keys() == [] {
        QStringList sorted = KEYS;
        sorted.sort();
        return sorted;
    }());
    for (const QVariant& v : answer.record) {
        FUZZ_CHECK(v.typeId() == QMetaType::QString);
    }
    FUZZ_CHECK(answer.record["name"].toString() == answer.record["name"].toString().trimmed());

    const dmr_lookup::Answer again = dmr_lookup::parse_answer(answer_body(answer.record));
    FUZZ_CHECK(again.error.isEmpty() && again.found && again.record == answer.record);
    check_card(answer.record);
    return 0;
}
