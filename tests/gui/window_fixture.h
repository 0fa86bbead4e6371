#pragma once

// What the main-window tests share: a configuration folder with its data folder, a station
// configuration, and the radio link's timing shortened for the simulator.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <string>

#include "common/config.h"
#include "radio/fast_timing.h"
#include "radio/radio_serial.h"

namespace gui_test {

// A configuration folder with a data folder, and an empty installation folder, so that only the
// files a test puts there are found.
struct Folders {
    Folders() {
        QDir(root.path()).mkpath("conf/data");
        QDir(root.path()).mkpath("prog");
    }
    QString ini() const { return root.filePath("conf/tarnvale.ini"); }
    QString data(const QString& name) const { return root.filePath("conf/data/" + name); }
    QString prog() const { return root.filePath("prog"); }
    void copy_fixtures() const {
        const QString fixtures = QStringLiteral(TARNVALE_TEST_DATA_DIR "/gui/hosts");
        for (const char* name : {"YSFHosts.txt", "XLXHosts.txt", "fcs_masters.txt"}) {
            QFile::copy(fixtures + "/" + name, data(name));
        }
    }
    QTemporaryDir root;
};

inline config::Config station(const std::string& port = "/dev/ttyUSB0") {
    config::Config cfg;
    cfg.set("ft5d", "port", port);
    cfg.set("ft5d", "sysop", "QZ7TRL");
    cfg.set("ysf", "callsign", "QZ7TRL");
    return cfg;
}

// The radio tests' one fast timing.
inline RadioSerial::Timing quick_radio() {
    return radio_test::fast_timing();
}

}  // namespace gui_test
