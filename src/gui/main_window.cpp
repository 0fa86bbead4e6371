#include "gui/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include <memory>

#include "gui/bridge_runner.h"
#include "gui/radio_group.h"
#include "gui/reflector_group.h"
#include "gui/setup_dialog.h"
#include "gui/styles.h"
#include "gui/widgets.h"

namespace {

const QString DASH = QStringLiteral("\u2014");

QString cfg_get(const config::Config& cfg, const char* section, const char* key) {
    const std::optional<std::string> value = cfg.lookup(section, key);
    return value ? QString::fromStdString(*value) : DASH;
}

QString model_of(const config::Config& cfg) {
    const QString model = QString::fromStdString(cfg.get("ft5d", "model", "FT5D")).trimmed();
    return model.isEmpty() ? QStringLiteral("FT5D") : model;
}

QLabel* status_bar_label() {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFont(QFont(QString::fromLatin1(styles::FONT_MONO), 10));
    label->setStyleSheet(QStringLiteral("font-family: \"%1\"; font-size: 10pt;")
                             .arg(QString::fromLatin1(styles::FONT_MONO)));
    return label;
}

}  // namespace

MainWindow::MainWindow(const config::Config& cfg, const QString& ini_path, QWidget* parent)
    : QMainWindow(parent), _cfg(cfg), _ini_path(ini_path) {
    _read_station();
    setWindowTitle(QStringLiteral("Tarnvale V1.00 - by QZ7TRL"));
    setFixedSize(500, 490);

    _clear_timer.setSingleShot(true);
    _clear_timer.setInterval(MONITOR_CLEAR_MS);
    connect(&_clear_timer, &QTimer::timeout, this, [this] { _monitor->clear(); });

    _build_menu();
    _build_ui();
    _build_statusbar();
    _update_bm_option();
    _refresh_controls();
}

MainWindow::~MainWindow() {
    _clear_timer.stop();
    if (_radio_runner) {
        disconnect(_radio_runner, nullptr, this, nullptr);
        if (_radio_runner->isRunning()) {
            LOG_INFO("Esperando el cierre de la radio antes de salir");
        }
        // Its destructor asks it to stop and waits until its thread has ended.
        delete _radio_runner;
        _radio_runner = nullptr;
    }
}

void MainWindow::_read_station() {
    _port = cfg_get(_cfg, "ft5d", "port");
    _callsign = cfg_get(_cfg, "ysf", "callsign").trimmed();
}

void MainWindow::_build_menu() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&Archivo"));
    _act_setup = file->addAction(QStringLiteral("&Configuraci\u00f3n\u2026"));
    _act_setup->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    connect(_act_setup, &QAction::triggered, this, &MainWindow::_open_setup);
    file->addSeparator();
    _act_quit = file->addAction(QStringLiteral("&Salir"));
    _act_quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(_act_quit, &QAction::triggered, this, &MainWindow::close);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Ayuda"));
    _act_about = help->addAction(QStringLiteral("&Acerca de\u2026"));
    connect(_act_about, &QAction::triggered, this, &MainWindow::_show_about);
}

void MainWindow::_build_ui() {
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(6);

    _radio_group = new RadioGroup(model_of(_cfg));
    connect(_radio_group->radio_button(), &QPushButton::clicked, this, &MainWindow::_toggle_radio);
    _reflector_group = new ReflectorGroup;
    _monitor = new YSFMonitor;
    _monitor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    layout->addWidget(_radio_group);
    layout->addWidget(_reflector_group);
    layout->addWidget(_monitor, 1);
    setCentralWidget(central);
}

void MainWindow::_build_statusbar() {
    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(false);
    _lbl_sb_callsign = status_bar_label();
    _lbl_sb_port = status_bar_label();
    bar->addWidget(_lbl_sb_callsign);
    bar->addWidget(new QLabel(QStringLiteral("   ")));
    bar->addWidget(_lbl_sb_port);
    _refresh_sb();
}

void MainWindow::_refresh_sb() {
    _lbl_sb_callsign->setText(QStringLiteral("Callsign: %1").arg(_callsign));
    _lbl_sb_port->setText(QStringLiteral("Port: %1").arg(_port));
}

void MainWindow::_update_bm_option() {
    const bool offer = !QString::fromStdString(_cfg.get("bm", "server")).trimmed().isEmpty() &&
                       !QString::fromStdString(_cfg.get("bm", "password")).trimmed().isEmpty();
    _reflector_group->_update_bm_option(offer);
}

void MainWindow::_refresh_controls() {
    _radio_group->show_state(_radio_state);
    _reflector_group->set_controls(_radio_state == QLatin1String("connected"),
                                   _reflector_state == QLatin1String("connected"));
    _refresh_sb();
}

bool MainWindow::_radio_running() const {
    return _radio_runner && _radio_runner->isRunning();
}

void MainWindow::_toggle_radio() {
    if (_radio_running()) {
        _stop_radio();
    } else {
        _start_radio();
    }
}

void MainWindow::_start_radio() {
    _radio_group->info_panel()->clear();
    _clear_timer.stop();
    _monitor->clear();
    _monitor->set_ptt(false);
    _read_station();

    // The previous worker has ended by now (a running one is stopped instead of replaced).
    delete _radio_runner;
    _radio_runner = new RadioRunner(_cfg);
    _radio_runner->set_link_timing(_radio_link_timing);
    const std::uint64_t generation = ++_radio_generation;
    RadioRunner* runner = _radio_runner;
    auto current = [this, generation] { return generation == _radio_generation; };
    connect(runner, &RadioRunner::sig_radio_info, this, [this, current](const QVariantMap& info) {
        if (current()) {
            _on_radio_info(info);
        }
    });
    connect(runner, &RadioRunner::sig_ptt_change, this, [this, current](bool active) {
        if (current()) {
            _on_ptt(active);
        }
    });
    connect(runner, &RadioRunner::sig_callsign, this,
            [this, current](const QString& callsign, const QString& serial) {
                if (current()) {
                    _on_callsign(callsign, serial);
                }
            });
    connect(runner, &RadioRunner::sig_radio_state, this, [this, current](const QString& state) {
        if (current()) {
            _on_radio_state(state);
        }
    });
    connect(runner, &RadioRunner::sig_room, this, [this, current](const QString& room) {
        if (current()) {
            _on_room(room);
        }
    });
    connect(runner, &RadioRunner::sig_error, this, [this, current](const QString& message) {
        if (current()) {
            _on_radio_error(message);
        }
    });
    connect(runner, &QThread::finished, this, [this, current] {
        if (current()) {
            _on_radio_finished();
        }
    });
    runner->start();
}

void MainWindow::_stop_radio() {
    if (!_radio_runner) {
        return;
    }
    _radio_runner->request_stop();
    if (!_radio_runner->wait(QDeadlineTimer(_radio_stop_wait_ms))) {
        LOG_WARNING("RADIO el hilo de la radio sigue activo tras {} ms", _radio_stop_wait_ms);
    }
}

void MainWindow::_on_radio_info(const QVariantMap& info) {
    _radio_group->info_panel()->update_info(info);
}

void MainWindow::_on_ptt(bool active) {
    if (active) {
        // A new over: the card of the new talker must not be wiped by the last release.
        _clear_timer.stop();
    }
    _monitor->set_ptt(active);
    if (!active) {
        _clear_timer.start();
    }
}

void MainWindow::_on_callsign(const QString& callsign, const QString& second) {
    if (!callsign.trimmed().isEmpty()) {
        _clear_timer.stop();
    }
    _monitor->set_callsign(callsign, second);
}

void MainWindow::_on_radio_state(const QString& state) {
    _radio_state = state;
    _refresh_controls();
}

void MainWindow::_on_room(const QString& room) {
    _room = room;
}

void MainWindow::_on_radio_error(const QString& message) {
    QMessageBox::critical(this, QStringLiteral("Error \u2014 Radio"),
                          QStringLiteral("Error al conectar con la radio:\n\n%1").arg(message));
}

void MainWindow::_on_radio_finished() {
    _radio_state = QStringLiteral("disconnected");
    _refresh_controls();
}

void MainWindow::_on_reflector_state(const QString& state) {
    _reflector_state = state;
    _refresh_controls();
}

void MainWindow::_open_setup() {
    if (_radio_running()) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Radio conectada"),
            QStringLiteral("Hay que desconectar la radio para reconfigurar. \u00bfContinuar?"),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            return;
        }
        _stop_radio();
    }

    SetupDialog dialog(_cfg, _ini_path, this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    try {
        _cfg = config::load_config(_ini_path.toStdString());
    } catch (const config::ConfigError& e) {
        LOG_ERROR("No se pudo releer la configuraci\u00f3n: {}", e.what());
        _cfg = dialog.config();
    }
    _read_station();
    _radio_group->set_model(model_of(_cfg));
    _update_bm_option();
    _refresh_controls();
    std::unique_ptr<QMessageBox> box(widgets::_sized_msgbox(
        QMessageBox::Information, QStringLiteral("Configuraci\u00f3n guardada"),
        QStringLiteral("Los cambios fueron guardados correctamente."), QMessageBox::Ok, this, 420));
    box->exec();
}

void MainWindow::_show_about() {
    QMessageBox::about(this, QStringLiteral("Acerca de Tarnvale"),
                       QStringLiteral("<b>Tarnvale by QZ7TRL</b><br>Versi\u00f3n 1.00<br><br>"
                                      "Bridge serial/YSF para Yaesu FT5D via protocolo WiresX."));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (_radio_running()) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Conexiones activas"),
            QStringLiteral("Hay conexiones activas. \u00bfDesconectar y cerrar?"),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        _stop_radio();
    }
    event->accept();
}
