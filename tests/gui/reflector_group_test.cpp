// The reflector group on its own: what the user chose, or what is missing.

#include <QComboBox>
#include <QJsonObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <variant>

#include "gui/reflector_group.h"

namespace {

// The talk group reaches the BrandMeister login as the room: only 1 to 7 digits, not starting
// with 0, whatever the locale would make of the text.
TEST(ReflectorGroupChoice, TalkGroups) {
    // Each case is a text put in the talk-group field and what choice() must give for it: a target
    // whose room is want_room, or, when want_room is null, a warning titled want_title.
    struct Case {
        const char* name;
        QString typed;
        const char* want_room;  // null: a warning
        const char* want_title;
    };
    // Empty and blank-only texts give "Sin TG". Every other rejected text gives "TG no válido":
    // signs, the locale group separators, an inner blank, an eighth digit, digits from another
    // script and letters. Only the blanks around "7220" are trimmed away.
    const Case cases[] = {
        {"four digits", "7220", "7220", nullptr},
        {"one digit", "9", "9", nullptr},
        {"seven digits", "9999999", "9999999", nullptr},
        {"blanks around", " 7220 ", "7220", nullptr},
        {"empty", "", nullptr, "Sin TG"},
        {"blanks only", "   ", nullptr, "Sin TG"},
        {"zero", "0", nullptr, "TG no v\u00e1lido"},
        {"leading zero", "07220", nullptr, "TG no v\u00e1lido"},
        {"plus sign", "+7220", nullptr, "TG no v\u00e1lido"},
        {"minus sign", "-7220", nullptr, "TG no v\u00e1lido"},
        {"group separator (Spanish)", "7.220", nullptr, "TG no v\u00e1lido"},
        {"group separator (English)", "7,220", nullptr, "TG no v\u00e1lido"},
        {"blank inside", "72 20", nullptr, "TG no v\u00e1lido"},
        {"eight digits", "12345678", nullptr, "TG no v\u00e1lido"},
        {"other digits", QStringLiteral("\u0667\u0662\u0662\u0660"), nullptr, "TG no v\u00e1lido"},
        {"letters", "TG7220", nullptr, "TG no v\u00e1lido"},
    };
    ReflectorGroup group;
    group.set_bm_master(" 127.0.0.1 ", "x");
    group._combo_protocol->setCurrentText(ReflectorGroup::BM_PROTOCOL);
    // If the combo had no BM entry, setCurrentText would leave the current protocol in place and
    // every case would be checked against the wrong protocol.
    ASSERT_EQ(group._combo_protocol->currentText(), ReflectorGroup::BM_PROTOCOL);
    for (const Case& c : cases) {
        // setText puts the text in as it is, without the filtering that typing gets in the next
        // test, so choice() itself must turn each bad text into a warning.
        group._bm_tg_edit->setText(c.typed);
        const auto chosen = group.choice();
        if (c.want_room) {
            // get_if gives null when the variant holds the other alternative, and the ASSERT stops
            // the case before that null is used.
            const auto* target = std::get_if<ReflectorChoice>(&chosen);
            ASSERT_NE(target, nullptr) << c.name;
            EXPECT_EQ(target->room, c.want_room) << c.name;
            EXPECT_EQ(target->host, "127.0.0.1") << c.name;
            // set_bm_master is given no port, so 42001 has to come from the group itself.
            EXPECT_EQ(target->port, 42001) << c.name;
            EXPECT_EQ(target->protocol, ysf_client::Protocol::bm_ysf_direct) << c.name;
        } else {
            const auto* warning = std::get_if<ChoiceWarning>(&chosen);
            ASSERT_NE(warning, nullptr) << c.name;
            EXPECT_EQ(warning->title, QString::fromUtf8(c.want_title)) << c.name;
        }
    }
}

// Typing keeps only what a talk group can hold.
TEST(ReflectorGroupChoice, TypingKeepsDigitsOnly) {
    ReflectorGroup group;
    group.set_bm_master("127.0.0.1", "x");
    group._combo_protocol->setCurrentText(ReflectorGroup::BM_PROTOCOL);
    group.show();
    struct Case {
        const char* typed;
        const char* want;
    };
    // The dot and the plus are dropped, a leading zero is refused ("0722" becomes "722"), and of
    // "123456789" only the first seven digits are kept.
    const Case cases[] = {
        {"7.220", "7220"},
        {"+7220", "7220"},
        {"0722", "722"},
        {"123456789", "1234567"},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty field. Otherwise the keys would add to the previous text
        // and hit the seven-digit limit.
        group._bm_tg_edit->clear();
        QTest::keyClicks(group._bm_tg_edit, c.typed);
        EXPECT_EQ(group._bm_tg_edit->text(), c.want) << c.typed;
    }
}

// Enter in the talk-group field or a filter field connects, as the button does; not while the
// button is disabled.
TEST(ReflectorGroupChoice, EnterConnects) {
    ReflectorGroup group;
    group.set_bm_master("127.0.0.1", "x");
    // The spy counts every emission of connect_clicked, whichever field pressed Enter.
    QSignalSpy clicked(&group, &ReflectorGroup::connect_clicked);
    group.show();
    const std::pair<const char*, QLineEdit*> fields[] = {
        {"YSF", group._search_edit},
        {"XLX", group._search_edit_xlx},
        {"BM YSF Direct", group._bm_tg_edit},
    };
    // A talk group the field accepts: the field reports Enter only for acceptable input.
    group._bm_tg_edit->setText("7220");
    for (const auto& [protocol, edit] : fields) {
        group._combo_protocol->setCurrentText(protocol);
        // With true the controls are enabled, and Enter must emit once. With false it must not
        // emit, so the count stays at before + 1.
        group.set_controls(true, station::ReflectorState::none);
        // The count is taken relative to the previous protocols' emissions.
        const qsizetype before = clicked.count();
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(clicked.count(), before + 1) << protocol;
        group.set_controls(false, station::ReflectorState::none);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(clicked.count(), before + 1) << protocol << ": disabled, nothing";
    }
}

// The XLX module chosen beside the list travels as the room; none by default.
TEST(ReflectorGroupChoice, XlxModule) {
    ReflectorGroup group;
    group.set_xlx_hosts({{"XLX001", "xlx001.example.org", 42000}});
    group._combo_protocol->setCurrentText("XLX");
    // The em dash entry stands for no module and is the default.
    EXPECT_EQ(group._combo_xlx_module->currentText(), QStringLiteral("\u2014"));
    // One "none" entry and ten letters make 11 entries, so index 10 is "J".
    ASSERT_EQ(group._combo_xlx_module->count(), 11) << "none, then A to J";
    EXPECT_EQ(group._combo_xlx_module->itemText(10), "J");
    // std::get throws if choice() returned a warning, and that fails the test.
    auto chosen = std::get<ReflectorChoice>(group.choice());
    EXPECT_EQ(chosen.room, "");
    EXPECT_EQ(chosen.host, "xlx001.example.org");
    group._combo_xlx_module->setCurrentText("C");
    chosen = std::get<ReflectorChoice>(group.choice());
    EXPECT_EQ(chosen.room, "C");
    // The port comes from the single XLX host entry, 42000.
    EXPECT_EQ(chosen.port, 42000);
}

// The whole choice comes back in a new group once its lists are loaded.
TEST(ReflectorGroupChoice, RememberedChoiceIsRestored) {
    // Each list has two entries and each case picks the second. If restore left the default first
    // entry in place, the host check would fail.
    const QList<YSFHost> ysf = {{"00001", "Sala", "", "192.0.2.1", 42000},
                                {"00002", "Norte", "", "192.0.2.2", 42001}};
    const QList<XlxHost> xlx = {{"XLX001", "xlx001.example.org", 42000},
                                {"XLX002", "xlx002.example.org", 42000}};
    const QList<FcsMaster> fcs = {{"FCS001 - Demo", "192.0.2.7"}, {"FCS002 - Dos", "192.0.2.8"}};
    struct Case {
        const char* protocol;
        std::function<void(ReflectorGroup&)> choose;
        const char* want_host;
        const char* want_room;
    };
    // The BM host is the master given to set_bm_master, and the room is the typed talk group.
    const Case cases[] = {
        {"YSF", [](ReflectorGroup& g) { g._combo_ref->setCurrentIndex(1); }, "192.0.2.2", ""},
        {"FCS",
         [](ReflectorGroup& g) {
             g._combo_fcs_server->setCurrentIndex(1);
             g._combo_fcs_room->setCurrentText("42");
         },
         "192.0.2.8", "42"},
        {"XLX",
         [](ReflectorGroup& g) {
             g._combo_xlx->setCurrentIndex(1);
             g._combo_xlx_module->setCurrentText("D");
         },
         "xlx002.example.org", "D"},
        {"BM YSF Direct", [](ReflectorGroup& g) { g._bm_tg_edit->setText("214"); }, "bm.example",
         "214"},
    };
    for (const Case& c : cases) {
        QJsonObject kept;
        {
            // The first group is destroyed at the end of this scope, so only the JSON in kept
            // carries the choice over to the new group.
            ReflectorGroup first;
            first.set_bm_master("bm.example", "x");
            first.set_ysf_hosts(ysf, "");
            first.set_xlx_hosts(xlx);
            first.set_fcs_masters(fcs);
            first._combo_protocol->setCurrentText(c.protocol);
            c.choose(first);
            const auto chosen = first.choice();
            ASSERT_TRUE(std::holds_alternative<ReflectorChoice>(chosen)) << c.protocol;
            // The choice goes to a target and then to the JSON that restore() reads back.
            kept = ReflectorGroup::remembered_of(
                ReflectorGroup::target_of(std::get<ReflectorChoice>(chosen)));
        }
        // The same lists are loaded before restore(), so the remembered host can be found in them.
        ReflectorGroup again;
        again.set_bm_master("bm.example", "x");
        again.set_ysf_hosts(ysf, "");
        again.set_xlx_hosts(xlx);
        again.set_fcs_masters(fcs);
        again.restore(kept);
        EXPECT_EQ(again._combo_protocol->currentText(), c.protocol);
        const auto choice = again.choice();
        const auto* chosen = std::get_if<ReflectorChoice>(&choice);
        ASSERT_NE(chosen, nullptr) << c.protocol;
        EXPECT_EQ(chosen->host, c.want_host) << c.protocol;
        EXPECT_EQ(chosen->room, c.want_room) << c.protocol;
    }
}

}  // namespace
