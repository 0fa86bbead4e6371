#pragma once

// What the main-window tests share: a configuration folder with its data folder, a station
// configuration, and the radio link's timing shortened for the simulator.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <vector>

#include "coding/ysffich.h"
#include "common/config.h"
#include "common/constants.h"
#include "gui/session_file.h"
#include "net/utils_ysf.h"
#include "radio/fast_timing.h"
#include "radio/radio_serial.h"
#include "voice/ysfd_builder.h"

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
        const QString fixtures = QStringLiteral(TARNVALE_TEST_DATA_DIR "/hosts");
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
// The YSF reflector the window remembers in its session file ("" for none).
inline QString remembered_ysf_id(const QString& session_path) {
    return session_file::read(session_path).reflector.value(QStringLiteral("ysf_id")).toString();
}

inline RadioSerial::Timing quick_radio() {
    return radio_test::fast_timing();
}

inline std::vector<std::uint8_t> to_vector(const YSFDBuilder::Packet& p) {
    return {p.begin(), p.end()};
}

// Voice packet number `n` of another station (EA9XYZ through FARGW), as a server relays it.
inline std::vector<std::uint8_t> network_voice(unsigned n) {
    YSFDBuilder builder("FARGW", "EA9XYZ");
    auto packet = builder.build_voice(std::vector<std::uint8_t>(64, 0), 0, "EA9XYZ", "");
    std::vector<std::uint8_t> vch(constants::YSF_VCH_LEN);
    for (std::size_t i = 0; i < vch.size(); ++i) {
        vch[i] = static_cast<std::uint8_t>(n * 31 + i);
    }
    utils_ysf::insert_ambe_into_ysfd(packet, vch);
    ysffich::YSFFICH fich;
    fich.reset();
    fich.setFI(1);
    fich.setCS(2);
    fich.setCM(1);
    fich.setDT(2);
    fich.setFT(6);
    fich.encode(packet);
    return to_vector(packet);
}

}  // namespace gui_test
