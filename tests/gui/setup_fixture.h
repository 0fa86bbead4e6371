#pragma once

// What the setup-dialog tests share: a fixed port lister, a station that passes the checks of
// "Guardar", and a folder for the configuration file.

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "common/config.h"
#include "gui/setup_dialog.h"

namespace gui_test {

inline setup_dialog::PortLister ports_of(setup_dialog::PortList list) {
    return [list] { return list; };
}

inline const setup_dialog::PortList TWO_PORTS = {{"/dev/ttyUSB0", "Adaptador A"},
                                                 {"/dev/ttyUSB1", "Adaptador B"}};

// What "Guardar" needs: the port, the sysop and the station callsign.
inline config::Config station(const char* port = "/dev/ttyUSB0") {
    config::Config cfg;
    cfg.set("ft5d", "port", port);
    cfg.set("ft5d", "sysop", "QZ7TRL");
    cfg.set("ysf", "callsign", "QZ7ABC");
    return cfg;
}

class SetupDialogFiles : public ::testing::Test {
protected:
    QString ini() const { return dir.filePath("tarnvale.ini"); }
    QTemporaryDir dir;
};

}  // namespace gui_test
