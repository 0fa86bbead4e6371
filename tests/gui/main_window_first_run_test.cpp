// The main window's first run: with no host lists, the reflector group offers to download them
// with the setup dialog's download.

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include "gui/gui_test_util.h"
#include "gui/main_window.h"
#include "gui/reflector_group.h"
#include "gui/setup_dialog.h"
#include "gui/window_fixture.h"

namespace {

using gui_test::Folders;
using gui_test::station;

TEST(MainWindowFirstRun, MissingListsOfferTheDownload) {
    Folders f;
    config::Config cfg = station();
    // An address that cannot be served: the download ends in its error path.
    cfg.set("general", "hosts_url", "http://127.0.0.1:1");
    MainWindow w(cfg, f.ini(), nullptr, f.prog());
    w.show();
    ReflectorGroup* ref = w.reflector_group();
    EXPECT_EQ(ref->_lbl_host_count->text(), "YSFHosts.txt no encontrado");
    ASSERT_FALSE(ref->_btn_download->isHidden()) << "the offer shows";

    gui_test::ModalAnswerer answerer(false);
    QPointer<SetupDialog> opened;
    answerer.then([&opened](QWidget* widget) { opened = qobject_cast<SetupDialog*>(widget); });
    // The download's own error box proves it ran; closing it, then the dialog.
    answerer.then([&opened](QWidget* box) {
        gui_test::ModalAnswerer::close_any(box);
        if (opened) {
            opened->reject();
        }
    });
    ref->_btn_download->click();
    ASSERT_EQ(answerer.seen().size(), 2u);
    EXPECT_EQ(answerer.seen()[0].class_name, "SetupDialog");
    EXPECT_EQ(answerer.seen()[1].title, "Error al descargar");
    EXPECT_TRUE(answerer.seen()[1].text.startsWith("Error descargando YSFHosts.txt:\n"))
        << answerer.seen()[1].text.toStdString();

    gui_test::write_file(f.data("YSFHosts.txt"), "00001;Sala;Prueba;192.0.2.1;42000\n");
    w._reload_hosts();
    EXPECT_TRUE(ref->_btn_download->isHidden()) << "no offer once the lists are there";
}

}  // namespace
