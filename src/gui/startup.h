#pragma once

// The desktop program's start-up: configuration path, logging, and the three roads (first-run
// setup, missing-port warning, main window).

#include <QString>
#include <QStringList>

#include "gui/setup_dialog.h"

class QApplication;

namespace main_gui {

// The configuration path: the first argument when it ends with ".ini" (case matters), else
// "tarnvale.ini" beside the executable. `arguments` includes the program name first.
QString _ini_path(const QStringList& arguments, const QString& executable_dir);

// The restart notice; tells the application to quit when it is closed.
void _show_restart(QApplication& app);

// Whether the port is among the enumerated serial devices. An empty port is not available; an
// enumeration that fails counts as available.
bool _port_available(const QString& port,
                     const setup_dialog::PortLister& ports = setup_dialog::available_ports);

// Application name, organisation, widget style, the dark theme and the default font.
void setup_application(QApplication& app);

// Steps after the application exists: reads the configuration at `ini_path`, starts logging and
// takes one of the roads. Returns the process's exit status: 0 after the first-run or "Reconfigurar" road, 1
// for a configuration that cannot be read or a log that cannot be opened, else the event loop's.
int run(QApplication& app, const QString& ini_path,
        const setup_dialog::PortLister& ports = setup_dialog::available_ports);

}  // namespace main_gui
