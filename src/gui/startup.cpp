#include "gui/startup.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleFactory>

#include <exception>
#include <optional>
#include <string>

#include "common/config.h"
#include "gui/main_window.h"
#include "gui/styles.h"

namespace {

// A decimal integer with optional sign and blanks around it.
std::optional<long long> to_integer(const std::string& text) {
    const QString t = QString::fromStdString(text).trimmed();
    bool ok = false;
    const long long value = t.toLongLong(&ok, 10);
    return ok ? std::optional<long long>(value) : std::nullopt;
}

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

QString _ini_path(const QStringList& arguments, const QString& executable_dir) {
    if (arguments.size() > 1 && arguments.at(1).endsWith(QLatin1String(".ini"))) {
        return arguments.at(1);
    }
    return QDir(executable_dir).filePath(QStringLiteral("tarnvale.ini"));
}

void _show_restart(QApplication& app) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Configuraci\u00f3n guardada"),
                    QStringLiteral("La configuraci\u00f3n fue guardada correctamente."),
                    QMessageBox::Ok);
    box.setInformativeText(
        QStringLiteral("Reinici\u00e1 la aplicaci\u00f3n para aplicar los "
                       "cambios."));
    box.exec();
    app.quit();
}

bool _port_available(const QString& port, const setup_dialog::PortLister& ports) {
    if (port.isEmpty()) {
        return false;
    }
    setup_dialog::PortList list;
    try {
        list = ports ? ports() : setup_dialog::PortList{};
    } catch (const std::exception&) {
        return true;
    }
    for (const auto& entry : list) {
        if (entry.first == port) {
            return true;
        }
    }
    return false;
}

void setup_application(QApplication& app) {
    QApplication::setApplicationName(QStringLiteral("Tarnvale"));
    QApplication::setOrganizationName(QStringLiteral("QZ7TRL"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setStyleSheet(QString::fromLatin1(styles::DARK));
    QApplication::setFont(QFont(QString::fromLatin1(styles::FONT_UI), 10));
}

int run(QApplication& app, const QString& ini_path, const setup_dialog::PortLister& ports) {
    config::Config cfg;
    try {
        cfg = config::load_config(ini_path.toStdString());
        const std::string log_file = cfg.get("general", "log_file", "tarnvale.log");
        const std::string max_bytes_text = cfg.get("general", "log_maxBytes", "1000000");
        const std::string backups_text = cfg.get("general", "log_backupCount", "5");
        const std::optional<long long> max_bytes = to_integer(max_bytes_text);
        const std::optional<long long> backups = to_integer(backups_text);
        if (!max_bytes || *max_bytes < 0) {
            throw config::ConfigError("[general] log_maxBytes no es un entero v\u00e1lido: '" +
                                      max_bytes_text + "'");
        }
        if (!backups || *backups < 0) {
            throw config::ConfigError("[general] log_backupCount no es un entero v\u00e1lido: '" +
                                      backups_text + "'");
        }
        config::setup_logging(log_file, static_cast<std::size_t>(*max_bytes),
                              static_cast<std::size_t>(*backups));
    } catch (const config::ConfigError& e) {
        return config_failure(ini_path, QString::fromUtf8(e.what()));
    }
    LOG_INFO("Tarnvale iniciado con la configuraci\u00f3n {}", ini_path.toStdString());

    if (!SetupDialog::is_configured(cfg)) {
        SetupDialog dialog(cfg, ini_path, nullptr, ports);
        dialog.setWindowTitle(QStringLiteral("Tarnvale Bridge \u2014 Primera configuraci\u00f3n"));
        if (dialog.exec() == QDialog::Accepted) {
            _show_restart(app);
        }
        return 0;
    }

    const QString port = QString::fromStdString(cfg.get("ft5d", "port")).trimmed();
    if (!_port_available(port, ports)) {
        LOG_WARNING("RADIO el puerto {} no est\u00e1 disponible", port.toStdString());
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Puerto no disponible"),
                        QStringLiteral("El puerto <b>%1</b> no est\u00e1 disponible.")
                            .arg(port.toHtmlEscaped()));
        box.setTextFormat(Qt::RichText);
        box.setInformativeText(
            QStringLiteral("El dispositivo puede estar desconectado.\n"
                           "Pod\u00e9s reconfigurar el puerto o continuar de todas formas\n"
                           "(el bridge te avisar\u00e1 si no puede conectar)."));
        QPushButton* reconfigure =
            box.addButton(QStringLiteral("Reconfigurar"), QMessageBox::AcceptRole);
        QPushButton* go_on =
            box.addButton(QStringLiteral("Continuar igual"), QMessageBox::RejectRole);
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
    return app.exec();
}

}  // namespace main_gui
