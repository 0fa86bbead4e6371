#pragma once

// The desktop program's start-up: configuration path, logging, and the three roads (first-run
// setup, missing-port warning, main window).

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

#include "gui/setup_dialog.h"

class QApplication;

namespace main_gui {

// Whether `dir` is an existing folder in which this process may create files.
bool folder_writable(const QString& dir);
using WritableCheck = std::function<bool(const QString& dir)>;

// The user's own folder for this program's configuration: "$XDG_CONFIG_HOME/tarnvale" when the
// variable holds an absolute path, else "$HOME/.config/tarnvale" (the password database's home
// folder when HOME is unset or empty).
QString user_config_dir(const QString& xdg_config_home, const QString& home);
QString user_config_dir();  // from this process's environment

// The configuration path: the first argument when it ends with ".ini" (case matters). Otherwise
// "tarnvale.ini" beside the executable when that file exists or that folder is writable (a build
// tree, a portable copy); else "tarnvale.ini" in the user's configuration folder, so that a program
// installed under /usr/bin can still save its configuration. `arguments` includes the program name
// first.
QString _ini_path(const QStringList& arguments, const QString& executable_dir,
                  const QString& user_dir = user_config_dir(),
                  const WritableCheck& writable = folder_writable);

// The log file for `log_file` of the configuration at `ini_path`: a relative path is taken from
// the configuration's folder, so the log lands beside the configuration wherever the program
// was started from.
QString log_path(const std::string& log_file, const QString& ini_path);

// Creates the configuration's folder, and any missing folder above it, readable by the owner
// only (the configuration holds a password). An existing folder is left as it is. Returns the
// empty text on success, else the reason.
QString make_config_folder(const QString& ini_path);

// The restart notice; tells the application to quit when it is closed.
void _show_restart(QApplication& app);

// Whether the port is among the enumerated serial devices. An empty port is not available; an
// enumeration that fails counts as available.
bool _port_available(const QString& port,
                     const setup_dialog::PortLister& ports = setup_dialog::available_ports);

// Application name, organisation, widget style, the dark theme, the default font, the window
// icon and the toolkit's Spanish texts.
void setup_application(QApplication& app);
// Installs the toolkit's Spanish translations; false (and a log line) when they are missing.
bool load_translations(QApplication& app);

// Steps after the application exists: reads the configuration at `ini_path`, creates its folder
// when missing, starts logging and
// takes one of the roads. Returns the process's exit status: 0 after the first-run or
// "Reconfigurar" road, 1 for a configuration that cannot be read or a log that cannot be opened,
// else the event loop's.
int run(QApplication& app, const QString& ini_path,
        const setup_dialog::PortLister& ports = setup_dialog::available_ports);

}  // namespace main_gui
