/*
 * Takes the desktop program from a freshly created application to one of three endings. The
 * helpers pick the configuration path (an argument, the file beside the executable, or the user's
 * folder), resolve the log path against it and create the folder. run() then loads the
 * configuration, starts logging and, in this order of checks, opens the first-run setup dialog,
 * warns about a missing radio port, or shows the main window. Both setup paths return 0 without
 * entering the event loop. A configuration or log error shows a critical box and returns 1.
 */
#include "gui/startup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleFactory>
#include <QTranslator>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/log.h"
#include "common/settings.h"
#include "gui/main_window.h"
#include "gui/styles.h"

// The images compiled into the library (a static library keeps them only when asked for).
static void init_images() {
    // Q_INIT_RESOURCE has to be used outside any namespace, which is why this call sits in a
    // file-scope function instead of inside main_gui.
    Q_INIT_RESOURCE(tarnvale_gui);
}

namespace {

// Plain text, so a message holding "<" or "&" is shown exactly as written and not taken for
// markup. The 1 it returns becomes run's exit status.
int config_failure(const QString& ini_path, const QString& message) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error de configuraci\u00f3n"),
                    QStringLiteral("No se pudo iniciar con la configuraci\u00f3n %1:\n\n%2")
                        .arg(ini_path, message),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return 1;
}

}  // namespace

namespace main_gui {

// stat comes first so that a missing path or a regular file is refused before the access check.
// Creating an entry in a folder needs both write and search permission.
bool folder_writable(const QString& dir) {
    const QByteArray native = QFile::encodeName(dir);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    // Effective ids, as the creation of a file would use; a read-only mount fails for root too.
    return ::faccessat(AT_FDCWD, native.constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

// A relative or empty XDG_CONFIG_HOME is ignored. Example: ("", "/home/u") gives
// "/home/u/.config/tarnvale".
QString user_config_dir(const QString& xdg_config_home, const QString& home) {
    if (QDir::isAbsolutePath(xdg_config_home)) {
        return QDir(xdg_config_home).filePath(QStringLiteral("tarnvale"));
    }
    return QDir(home).filePath(QStringLiteral(".config/tarnvale"));
}

// When the password database lookup fails too, home stays empty.
QString user_config_dir() {
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr && found->pw_dir != nullptr) {
            home = QFile::decodeName(found->pw_dir);
        }
    }
    return user_config_dir(qEnvironmentVariable("XDG_CONFIG_HOME"), home);
}

// Example: {"tarnvale", "site.ini"} returns "site.ini" unchanged, resolved later from the current
// folder, while "SITE.INI" falls through to the other choices. An existing file beside the
// executable wins even when its folder is read-only. An empty `writable` counts as not writable.
QString _ini_path(const QStringList& arguments, const QString& executable_dir,
                  const QString& user_dir, const WritableCheck& writable) {
    if (arguments.size() > 1 && arguments.at(1).endsWith(QLatin1String(".ini"))) {
        return arguments.at(1);
    }
    const QString beside = QDir(executable_dir).filePath(QStringLiteral("tarnvale.ini"));
    if (QFileInfo::exists(beside) || (writable && writable(executable_dir))) {
        return beside;
    }
    return QDir(user_dir).filePath(QStringLiteral("tarnvale.ini"));
}

// Example: "tarnvale.log" with the configuration "/home/u/.config/tarnvale/tarnvale.ini" gives
// "/home/u/.config/tarnvale/tarnvale.log". An empty or absolute name is returned as it is.
QString log_path(const std::string& log_file, const QString& ini_path) {
    const QString file = QString::fromStdString(log_file);
    if (file.isEmpty() || QDir::isAbsolutePath(file)) {
        return file;
    }
    return QDir(QFileInfo(ini_path).absolutePath()).filePath(file);
}

QString make_config_folder(const QString& ini_path) {
    const QString folder = QFileInfo(ini_path).absolutePath();
    QStringList missing;
    // Walks upward while the path is missing, prepending each folder so that they are created from
    // the top down. The walk stops at the root, whose parent path is itself.
    for (QString dir = folder; !QFileInfo::exists(dir);) {
        missing.prepend(dir);
        const QString up = QFileInfo(dir).absolutePath();
        if (up == dir) {
            break;
        }
        dir = up;
    }
    for (const QString& dir : missing) {
        // EEXIST is tolerated in case the folder appears between the check and the creation. The
        // first other failure stops the loop and returns "folder: reason".
        if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST) {
            return QStringLiteral("%1: %2").arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    return {};
}

void _show_restart(QApplication& app) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Configuraci\u00f3n guardada"),
                    QStringLiteral("La configuraci\u00f3n fue guardada correctamente."),
                    QMessageBox::Ok);
    box.setInformativeText(
        QStringLiteral("Reinici\u00e1 la aplicaci\u00f3n para aplicar los "
                       "cambios."));
    // The box is modal: quit is only requested after the user closes it.
    box.exec();
    app.quit();
}

bool _port_available(const QString& port, const setup_dialog::PortLister& ports) {
    if (port.isEmpty()) {
        return false;
    }
    setup_dialog::PortList list;
    try {
        // An empty lister gives an empty list, so the port counts as missing; an exception counts
        // as present instead, so a failed enumeration never triggers the port warning.
        list = ports ? ports() : setup_dialog::PortList{};
    } catch (const std::exception&) {
        return true;
    }
    for (const auto& entry : list) {
        if (setup_dialog::same_port(entry.first, port)) {
            return true;
        }
    }
    return false;
}

void setup_application(QApplication& app) {
    QApplication::setApplicationName(QStringLiteral("Tarnvale"));
    QApplication::setOrganizationName(QStringLiteral("QZ7TRL"));
    // Lets the desktop match the windows to the installed menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("tarnvale"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setStyleSheet(QString::fromLatin1(styles::DARK));
    QApplication::setFont(QFont(QString::fromLatin1(styles::FONT_UI), 10));
    // The images must be registered before the window icon below is read from them.
    init_images();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tarnvale/tarnvale.png")));
    load_translations(app);
}

bool load_translations(QApplication& app) {
    // The program speaks Spanish whatever the system's language: the toolkit's own texts
    // (standard buttons, context menus, network errors) follow it.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qt_es"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        LOG_WARNING("No se encontraron las traducciones de Qt al espa\u00f1ol en {}",
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString());
        delete translator;
        return false;
    }
    QApplication::installTranslator(translator);
    return true;
}

int run(QApplication& app, const QString& ini_path, const setup_dialog::PortLister& ports) {
    config::Config cfg;
    settings::Settings loaded;
    QString folder_error;
    try {
        cfg = config::load_config(ini_path.toStdString());
        loaded = settings::Settings(cfg);
        // The log goes beside the configuration by default, and the setup dialog writes the
        // configuration there: the folder must exist before either.
        folder_error = make_config_folder(ini_path);
        const settings::Log& log = loaded.log();
        logging::setup_logging(log_path(log.file, ini_path).toStdString(), log.max_bytes,
                               log.backup_count);
    } catch (const config::ConfigError& e) {
        return config_failure(ini_path, QString::fromUtf8(e.what()));
    } catch (const logging::LogError& e) {
        return config_failure(ini_path, QString::fromUtf8(e.what()));
    }
    LOG_INFO("Tarnvale iniciado con la configuraci\u00f3n {}", ini_path.toStdString());
    if (!folder_error.isEmpty()) {
        LOG_WARNING("No se pudo crear la carpeta de la configuraci\u00f3n {}",
                    folder_error.toStdString());
    }

    // The first-run path always ends with status 0, whether the dialog is saved or cancelled; the
    // main window is not shown.
    if (!loaded.form().configured()) {
        SetupDialog dialog(cfg, ini_path, nullptr, ports);
        dialog.setWindowTitle(QStringLiteral("Tarnvale Bridge \u2014 Primera configuraci\u00f3n"));
        if (dialog.exec() == QDialog::Accepted) {
            _show_restart(app);
        }
        return 0;
    }

    const QString port = QString::fromStdString(loaded.form().port);
    if (!_port_available(port, ports)) {
        LOG_WARNING("RADIO el puerto {} no est\u00e1 disponible", port.toStdString());
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Puerto no disponible"),
                        QStringLiteral("El puerto <b>%1</b> no est\u00e1 disponible.")
                            .arg(port.toHtmlEscaped()));
        box.setTextFormat(Qt::RichText);
        // Rich text, like the line above it: a plain line break would be taken for a blank.
        box.setInformativeText(
            QStringLiteral("El dispositivo puede estar desconectado.<br>"
                           "Pod\u00e9s reconfigurar el puerto o continuar de todas formas<br>"
                           "(el bridge te avisar\u00e1 si no puede conectar)."));
        QPushButton* reconfigure =
            box.addButton(QStringLiteral("Reconfigurar"), QMessageBox::AcceptRole);
        QPushButton* go_on =
            box.addButton(QStringLiteral("Continuar igual"), QMessageBox::RejectRole);
        // Esc and closing the box count as "Continuar igual", so only an explicit "Reconfigurar"
        // leads to the setup dialog; every other answer falls through to the main window.
        box.setEscapeButton(go_on);
        box.exec();
        if (box.clickedButton() == reconfigure) {
            SetupDialog dialog(cfg, ini_path, nullptr, ports);
            if (dialog.exec() == QDialog::Accepted) {
                _show_restart(app);
            }
            return 0;
        }
    }

    MainWindow window(cfg, ini_path);
    window.show();
    // The event loop's return value becomes the process's exit status.
    return app.exec();
}

}  // namespace main_gui
