// The main window's shape and finish: resizable down to a size that fits a 1024 x 600 screen, the
// last-heard list taking the extra room with each title over its values, no clipped text, the
// download offered for every missing list, and "Conectar al iniciar" drawn ticked or not.

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>

#include <gtest/gtest.h>

#include <string>

#include "gui/gui_test_util.h"
#include "gui/last_heard.h"
#include "gui/main_window.h"
#include "gui/radio_group.h"
#include "gui/reflector_group.h"
#include "gui/setup_dialog.h"
#include "gui/styles.h"
#include "gui/widgets.h"
#include "gui/window_fixture.h"

namespace {

using gui_test::Folders;
using gui_test::station;

// Maps the widget's top-left corner into the window's coordinates and pairs it with the widget's
// size, giving the rectangle it covers inside the window, so it can be tested against the window's
// own rect.
QRect in_window(const QWidget* w, const QWidget* widget) {
    return QRect(widget->mapTo(w, QPoint(0, 0)), widget->size());
}

// Every visible button, label, list and field lies inside the window and has at least the room
// its text needs.
void expect_nothing_clipped(const MainWindow& w, const std::string& where) {
    // Counts the widgets that were actually measured; the closing check needs more than 20, so a
    // filter that let almost nothing through fails instead of passing with nothing tested.
    int checked = 0;
    for (const QWidget* widget : w.findChildren<QWidget*>()) {
        const bool text_widget = qobject_cast<const QAbstractButton*>(widget) ||
                                 qobject_cast<const QLabel*>(widget) ||
                                 qobject_cast<const QComboBox*>(widget);
        // Leaves out widgets that belong to another top-level window, such as a popup, and those
        // that would stay hidden even while the window shows.
        if (!text_widget || widget->window() != &w || !widget->isVisibleTo(&w)) {
            continue;
        }
        // Label for the failure messages, built from the place, the class name and the "text"
        // property; a combo box has no such property, so its part stays empty.
        const std::string name = where + ": " + widget->metaObject()->className() + " \"" +
                                 widget->property("text").toString().toStdString() + "\"";
        EXPECT_TRUE(w.rect().contains(in_window(&w, widget))) << name << " inside the window";
        // The minimum size hint is the least room the widget's style says still shows its content;
        // every text widget must get at least its height.
        const QSize needs = widget->minimumSizeHint();
        EXPECT_GE(widget->height(), needs.height()) << name;
        // Width is checked for all but ElidedLabel, which may be narrower than its text.
        if (!qobject_cast<const ElidedLabel*>(widget)) {  // shortens its text on purpose
            EXPECT_GE(widget->width(), needs.width()) << name;
        }
        // Push buttons must also reach their full preferred height, not just the minimum, so they
        // are not drawn squashed.
        if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
            EXPECT_GE(button->height(), button->sizeHint().height()) << name;
        }
        ++checked;
    }
    EXPECT_GT(checked, 20) << where;
}

// One row of data, so that row 0 exists when the alignment of each column's cells is read at the
// end of the layout test.
void add_heard(LastHeardModel& model) {
    HeardRow row;
    row.time = QDateTime::currentDateTimeUtc();
    row.callsign = QStringLiteral("QZ7DEF");
    row.name = QStringLiteral("Carlos");
    row.direction = OverDirection::net_to_radio;
    row.duration_ms = 12300;
    row.how = OverEnd::end_mark;
    model.add(row);
}

TEST(MainWindowLayout, ResizableFromASizeThatFitsSmallScreens) {
    Folders f;
    f.copy_fixtures();
    MainWindow w(station(), f.ini(), nullptr, f.prog());
    add_heard(*w.last_heard());
    w.show();
    EXPECT_LT(w.minimumWidth(), w.maximumWidth()) << "resizable";
    EXPECT_LT(w.minimumHeight(), w.maximumHeight()) << "resizable";
    // 1024 x 600 less a title bar and a desktop panel.
    const QSize smallest = w.minimumSize().expandedTo(w.minimumSizeHint());
    // 1000 x 540 leaves 24 pixels of the screen's width and 60 of its height for the window frame,
    // the title bar and a panel.
    EXPECT_LE(smallest.width(), 1000);
    EXPECT_LE(smallest.height(), 540);

    w.resize(smallest);
    // Lets the layouts handle the resize before anything is measured.
    QTest::qWait(50);
    // If the size was refused, every later measurement would be of some other size, so the test
    // stops here.
    ASSERT_EQ(w.size(), smallest);
    expect_nothing_clipped(w, "smallest");
    EXPECT_TRUE(w.rect().contains(in_window(&w, w.statusBar()))) << "the status bar shows";
    EXPECT_TRUE(w.statusBar()->isVisible());
    QTableView* heard = w.last_heard_view();
    EXPECT_GE(heard->height(), 150) << "a few rows of the last-heard list show";

    // Sizes taken at the smallest size, to compare against after growing.
    const QSize heard_before = heard->size();
    const int radio_height = w.radio_group()->height();
    const int reflector_height = w.reflector_group()->height();
    const int card_height = w.monitor()->height();
    // Chosen so that the grown window is exactly 1366 x 708: for a smallest size of 980 x 520 it
    // grows by 386 x 188.
    const QSize grow(1366 - smallest.width(), 708 - smallest.height());
    w.resize(smallest + grow);
    QTest::qWait(50);
    expect_nothing_clipped(w, "1366 x 708");
    // Within 4 pixels, the whole growth in both directions goes to the last-heard list; the three
    // groups below keep their heights.
    EXPECT_NEAR(heard->width(), heard_before.width() + grow.width(), 4)
        << "the last-heard list takes the extra width";
    EXPECT_NEAR(heard->height(), heard_before.height() + grow.height(), 4)
        << "and the extra height";
    EXPECT_EQ(w.radio_group()->height(), radio_height);
    EXPECT_EQ(w.reflector_group()->height(), reflector_height);
    EXPECT_EQ(w.monitor()->height(), card_height);

    // Each title starts where its values start, the stretched last column included.
    const QHeaderView* header = heard->horizontalHeader();
    // For each column, the horizontal alignment of the title must match that of the row-0 value.
    // The title falls back to the header's default alignment and the value to left alignment when
    // the model gives none; the mask drops the vertical bits, so a difference in vertical centring
    // does not count.
    for (int column = 0; column < w.last_heard()->columnCount(); ++column) {
        const QVariant own =
            w.last_heard()->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole);
        const Qt::Alignment title =
            own.isValid() ? Qt::Alignment(own.toInt()) : header->defaultAlignment();
        const QVariant cell =
            w.last_heard()->data(w.last_heard()->index(0, column), Qt::TextAlignmentRole);
        const Qt::Alignment value =
            cell.isValid() ? Qt::Alignment(cell.toInt()) : Qt::Alignment(Qt::AlignLeft);
        EXPECT_EQ(title & Qt::AlignHorizontal_Mask, value & Qt::AlignHorizontal_Mask)
            << "column " << column;
    }
}

// With no lists at all the offer to download them shows, whole.
TEST(MainWindowLayout, NothingClippedWithTheDownloadOffer) {
    // Folders alone, with no fixtures copied, has no host lists, so the download offer is visible.
    Folders f;
    MainWindow w(station(), f.ini(), nullptr, f.prog());
    w.show();
    ASSERT_FALSE(w.reflector_group()->_btn_download->isHidden());
    // The same smallest size as in the resize test, now with the offer's button taking room.
    w.resize(w.minimumSize().expandedTo(w.minimumSizeHint()));
    QTest::qWait(50);
    expect_nothing_clipped(w, "no lists");
}

// Each protocol whose list is missing offers the download while it is chosen; the protocols
// whose lists are there do not.
TEST(MainWindowLayout, EveryMissingListOffersTheDownload) {
    struct Case {
        const char* missing;
        const char* protocol;
        const char* other;  // a protocol whose list is there
    };
    // Each case removes one list and switches between a protocol whose list remains and the one
    // whose list is gone.
    const Case cases[] = {
        {"YSFHosts.txt", "YSF", "FCS"},
        {"fcs_masters.txt", "FCS", "XLX"},
        {"XLXHosts.txt", "XLX", "YSF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        Folders f;
        f.copy_fixtures();
        // If the file was not there to remove, the case would test nothing, so the test stops.
        ASSERT_TRUE(QFile::remove(f.data(c.missing)));
        config::Config cfg = station();
        // An address that cannot be served: the download ends in its error path.
        cfg.set("general", "hosts_url", "http://127.0.0.1:1");
        MainWindow w(cfg, f.ini(), nullptr, f.prog());
        w.show();
        ReflectorGroup* ref = w.reflector_group();
        // Choosing a protocol with its list first and then the one without shows the offer
        // following the chosen protocol, not the first-run state.
        ref->_combo_protocol->setCurrentText(c.other);
        EXPECT_TRUE(ref->_btn_download->isHidden()) << c.other << "'s list is there";
        ref->_combo_protocol->setCurrentText(c.protocol);
        EXPECT_EQ(ref->_lbl_host_count->text(), QString::fromLatin1(c.missing) + " no encontrado");
        ASSERT_FALSE(ref->_btn_download->isHidden()) << "the offer shows";

        // The two callbacks answer the modal windows in the order they appear: the first keeps the
        // setup dialog, the second closes the download's error box and then rejects that dialog.
        // The QPointer is null if the dialog is already gone.
        gui_test::ModalAnswerer answerer(false);
        QPointer<SetupDialog> opened;
        answerer.then([&opened](QWidget* widget) { opened = qobject_cast<SetupDialog*>(widget); });
        answerer.then([&opened](QWidget* box) {
            gui_test::ModalAnswerer::close_any(box);
            if (opened) {
                opened->reject();
            }
        });
        ref->_btn_download->click();
        // Only the setup dialog is required here; the error box that follows is not counted.
        ASSERT_GE(answerer.seen().size(), 1u);
        EXPECT_EQ(answerer.seen()[0].class_name, "SetupDialog") << "the download was started";

        // Puts back the test-data copy of the list that was removed, so the reload finds it.
        ASSERT_TRUE(QFile::copy(QStringLiteral(TARNVALE_TEST_DATA_DIR "/hosts/") + c.missing,
                                f.data(c.missing)));
        w._reload_hosts();
        EXPECT_TRUE(ref->_btn_download->isHidden()) << "no offer once the list is there";
        EXPECT_NE(ref->_lbl_host_count->text(), QString::fromLatin1(c.missing) + " no encontrado");
    }
}

// Pixels of exactly `colour` in the check box's part of the "Conectar al iniciar" entry.
int indicator_pixels(MainWindow& w, const QColor& colour) {
    // Uses the first menu among the objects the action belongs to.
    QAction* action = w.action_auto_connect();
    QMenu* menu = nullptr;
    for (QObject* object : action->associatedObjects()) {
        menu = menu ? menu : qobject_cast<QMenu*>(object);
    }
    if (!menu) {
        ADD_FAILURE() << "the entry is in a menu";
        return 0;
    }
    // The menu has to be shown and painted before it can be grabbed.
    menu->popup(w.mapToGlobal(QPoint(0, 0)));
    QTest::qWait(100);
    const QImage image = menu->grab().toImage();
    // The entry's geometry is in logical pixels and the grabbed image in device pixels, so each
    // bound is scaled: at a ratio of 2, an entry 24 pixels high covers 48 rows of the image.
    const qreal dpr = menu->devicePixelRatio();
    const QRect entry = menu->actionGeometry(action);
    int count = 0;
    for (int y = static_cast<int>(entry.top() * dpr); y < static_cast<int>(entry.bottom() * dpr);
         ++y) {
        // Only the leftmost 28 logical pixels of the entry are scanned, where the check box is
        // drawn.
        for (int x = static_cast<int>(entry.left() * dpr);
             x < static_cast<int>((entry.left() + 28) * dpr); ++x) {
            // Counts only exact colour matches, so blended edge pixels are left out and the
            // thresholds are lower bounds.
            count += image.pixelColor(x, y) == colour ? 1 : 0;
        }
    }
    // Hidden again so the next call pops it up and paints it afresh.
    menu->hide();
    return count;
}

TEST(MainWindowLayout, ConnectAtStartIsDrawnTickedOrNot) {
    Folders f;
    MainWindow w(station(), f.ini(), nullptr, f.prog());
    w.show();
    w.action_auto_connect()->setChecked(false);
    // An empty box needs at least 12 pixels of the outline colour; a ticked one needs at least 40
    // of the accent colour.
    EXPECT_GE(indicator_pixels(w, QColor(QStringLiteral("#8b949e"))), 12)
        << "the empty box has its outline";
    w.action_auto_connect()->setChecked(true);
    EXPECT_GE(indicator_pixels(w, QColor(QString::fromLatin1(styles::CYAN))), 40)
        << "the ticked box is filled";
    w.action_auto_connect()->setChecked(false);
}

}  // namespace
