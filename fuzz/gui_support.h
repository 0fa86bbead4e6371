#pragma once

// The desktop's fuzz targets run the real widgets: one application object for the whole run, on
// the offscreen platform so no display is needed, with the toolkit's chatter kept off the output.

#include <QApplication>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void start_gui() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The toolkit's messages only with FUZZ_LOG set (fatal ones always).
    static const bool verbose = std::getenv("FUZZ_LOG") != nullptr;
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
        if (verbose || type == QtFatalMsg) {
            std::fprintf(stderr, "%s\n", qPrintable(msg));
        }
        if (type == QtFatalMsg) {
            std::abort();
        }
    });
    static QApplication app(argc, argv);
}

}  // namespace fuzz
