// Measures the main window's YSF host list on the offscreen platform and prints:
//  - loading a YSFHosts.txt of N lines into the window (find, read, parse, fill the list),
//  - one keystroke in the filter field over that list (filter and repaint).
//
//   bench_gui_host_list [--lines N] [--runs R]

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "gui/main_window.h"
#include "gui/reflector_group.h"
#include "gui/startup.h"

namespace {

// Percentiles are nearest rank: p of n sorted values is value number ceil(p × n). With 20 samples
// the median is the 10th value (index 9) and p90 is the 18th (index 17).
struct Figures {
    double median = 0.0;
    double p90 = 0.0;
    double max = 0.0;
};

Figures figures(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto at = [&](double p) {
        const auto i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
        return v[std::min(v.size() - 1, i == 0 ? 0 : i - 1)];
    };
    return {at(0.5), at(0.9), v.back()};
}

void print(const char* what, const Figures& f, double goal) {
    std::printf("%-42s median %7.2f ms   p90 %7.2f ms   max %7.2f ms   (goal < %.0f ms)\n", what,
                f.median, f.p90, f.max, goal);
}

// Lines shaped like the real list: five-digit ids, names, descriptions, hosts and ports.
void write_hosts(const QString& path, int lines) {
    // The file is opened in binary mode, so each line ends in \r\n as written. For i = 1 the line
    // is "07919;Norte Sala 1;Reflector Sala de prueba;1.example.org;42001".
    std::ofstream out(path.toStdString(), std::ios::binary);
    const char* words[] = {"Sala", "Norte", "Sur", "Enlace", "Regional", "Club", "Puente", "Red"};
    for (int i = 0; i < lines; ++i) {
        // snprintf cuts any longer line to 159 characters, but lines in this shape stay well below
        // that.
        char line[160];
        std::snprintf(line, sizeof line,
                      "%05d;%s %s %d;Reflector %s de prueba;%d.example.org;%d\r\n",
                      (i * 7919) % 100000, words[i % 8], words[(i / 8) % 8], i, words[(i / 3) % 8],
                      i, 42000 + i % 10);
        out << line;
    }
}

}  // namespace

int main(int argc, char** argv) {
    int lines = 5000;
    int runs = 20;
    // Arguments are read in pairs. A final flag without a value is ignored, and a non-numeric
    // value gives 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view arg = argv[i];
        if (arg == "--lines") {
            lines = std::atoi(argv[i + 1]);
        } else if (arg == "--runs") {
            runs = std::atoi(argv[i + 1]);
        }
    }
    // Offscreen is used only when no platform is set, so the environment can still choose one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    main_gui::setup_application(app);

    QTemporaryDir dir;
    QDir(dir.path()).mkpath("data");
    write_hosts(dir.filePath("data/YSFHosts.txt"), lines);
    config::Config cfg;
    cfg.set("ysf", "callsign", "QZ7TRL");
    MainWindow window(cfg, dir.filePath("tarnvale.ini"), nullptr, dir.filePath("prog"));
    window.show();
    // Runs the events queued by showing the window, so they aren't counted in the first timed
    // load.
    QApplication::processEvents();
    ReflectorGroup* ref = window.reflector_group();

    std::vector<double> load_ms;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer clock;
        clock.start();
        // processEvents runs inside the timing, so the repaint the load queues is part of each
        // figure.
        window._load_lists();
        QApplication::processEvents();
        load_ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }

    // Type a name letter by letter, then a number, then erase: every keystroke counts.
    std::vector<double> key_ms;
    const QString typed[] = {QStringLiteral("sala"), QStringLiteral("#001")};
    for (int r = 0; r < runs; ++r) {
        for (const QString& text : typed) {
            for (const QChar c : text) {
                QElapsedTimer clock;
                clock.start();
                // Each run types "sala", erases it, then types "#001" and erases that: 16 timed
                // keystrokes per run, 320 with the default 20 runs.
                ref->_search_edit->insert(QString(c));
                QApplication::processEvents();
                key_ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
            }
            for (qsizetype k = 0; k < text.size(); ++k) {
                QElapsedTimer clock;
                clock.start();
                ref->_search_edit->backspace();
                QApplication::processEvents();
                key_ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
            }
        }
    }

    // The entry count comes from the window, so lines it drops while parsing show up as a gap
    // between the two numbers.
    std::printf("YSF host list: %d lines, %lld entries loaded, %d runs\n", lines,
                static_cast<long long>(window.hosts().size()), runs);
    // The goals are only printed, never checked. The program returns 0 either way.
    print("load into the window", figures(load_ms), 150);
    print("one filter keystroke", figures(key_ms), 15);
    return 0;
}
