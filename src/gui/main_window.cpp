#include "gui/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include <memory>

#include "common/log.h"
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

MainWindow::MainWindow(const config::Config& cfg, const QString& ini_path, QWidget* parent,
                       const QString& program_dir)
    : QMainWindow(parent),
      _cfg(cfg),
      _ini_path(ini_path),
      _program_dir(program_dir.isEmpty() ? QCoreApplication::applicationDirPath() : program_dir) {
    _read_station();
    _read_dmr_settings();
    setWindowTitle(QStringLiteral("Tarnvale V1.00 - by QZ7TRL"));
    setFixedSize(500, 490);

    _clear_timer.setSingleShot(true);
    _clear_timer.setInterval(MONITOR_CLEAR_MS);
    connect(&_clear_timer, &QTimer::timeout, this, &MainWindow::_clear_monitor);

    _build_menu();
    _build_ui();
    _build_statusbar();
    _load_hosts();
    _load_fcs_masters();
    _load_xlx_hosts();
    _update_bm_option();
    _refresh_controls();
}

MainWindow::~MainWindow() {
    _clear_timer.stop();
    for (DmrLookup* lookup : std::as_const(_dmr_threads)) {
        disconnect(lookup, nullptr, this, nullptr);
        delete lookup;  // stops its question and waits for its thread
    }
    _dmr_threads.clear();
    // The reflector worker goes first: it gives the radio link's reports back and unlinks while
    // the radio link is still up.
    if (_reflector_runner) {
        disconnect(_reflector_runner, nullptr, this, nullptr);
        delete _reflector_runner;
        _reflector_runner = nullptr;
    }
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

void MainWindow::_read_dmr_settings() {
    const QString url = QString::fromStdString(_cfg.get("general", "dmr_lookup_url")).trimmed();
    _dmr_options.server = QUrl(url.isEmpty() ? QString::fromLatin1(dmr_lookup::DEFAULT_URL) : url);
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
    connect(_reflector_group->_btn_ref_connect, &QPushButton::clicked, this,
            &MainWindow::_start_reflector);
    connect(_reflector_group->_btn_ref_disconnect, &QPushButton::clicked, this,
            &MainWindow::_stop_reflector);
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

bool MainWindow::_reflector_running() const {
    return _reflector_runner && _reflector_runner->isRunning();
}

void MainWindow::_toggle_radio() {
    if (_radio_running()) {
        if (_reflector_running()) {
            _stop_reflector();
        }
        _stop_radio();
    } else {
        _start_radio();
    }
}

void MainWindow::_start_radio() {
    _radio_group->info_panel()->clear();
    _clear_timer.stop();
    _clear_monitor();
    _monitor->set_ptt(false);
    _read_station();

    // A reflector worker borrows the radio worker: it goes before the radio worker it points to.
    if (_reflector_runner) {
        ++_reflector_generation;
        delete _reflector_runner;
        _reflector_runner = nullptr;
        _reflector_state = QStringLiteral("disconnected");
    }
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

void MainWindow::_clear_monitor() {
    _monitor->clear();
    _card_callsign.clear();
}

void MainWindow::_on_callsign(const QString& callsign, const QString& second) {
    if (!callsign.trimmed().isEmpty()) {
        _clear_timer.stop();
    }
    _monitor->set_callsign(callsign, second);
    _card_callsign = dmr_lookup::normalize(callsign);
    if (_card_callsign.isEmpty()) {
        return;
    }
    for (auto it = _dmr_threads.begin(); it != _dmr_threads.end();) {
        if ((*it)->isFinished()) {
            // Later, so that a result it has already queued is still delivered first.
            (*it)->deleteLater();
            it = _dmr_threads.erase(it);
        } else {
            ++it;
        }
    }
    _dmr_threads.append(dmr_lookup::fetch(
        callsign, this,
        [this](const QString& asked, const QVariantMap& record) { _on_dmr_result(asked, record); },
        _dmr_options));
}

void MainWindow::_on_dmr_result(const QString& callsign, const QVariantMap& record) {
    if (callsign != _card_callsign) {
        // An answer for an earlier talker must not overwrite or clear the current one's card.
        LOG_DEBUG("DMR lookup: resultado de {} descartado (tarjeta de {})", callsign.toStdString(),
                  _card_callsign.toStdString());
        return;
    }
    _monitor->update_operator(record);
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

void MainWindow::_on_reflector_error(const QString& message) {
    QMessageBox::critical(this, QStringLiteral("Error \u2014 Reflector"),
                          QStringLiteral("Error al conectar con el reflector:\n\n%1").arg(message));
}

void MainWindow::_on_reflector_finished() {
    _reflector_state = QStringLiteral("disconnected");
    _refresh_controls();
}

void MainWindow::_load_hosts() {
    const QString file = QString::fromLatin1(ysf_hosts::YSF_HOSTS_FILE);
    const std::optional<ysf_hosts::HostFile> found =
        ysf_hosts::read_host_file(file, _ini_path, _program_dir);
    if (!found) {
        _reflector_group->_lbl_host_count->setText(file + QStringLiteral(" no encontrado"));
        return;
    }
    _hosts = ysf_hosts::parse_ysf_hosts(found->bytes);
    const QString last_id = QString::fromStdString(_cfg.get("ysf", "last_reflector_id")).trimmed();
    _reflector_group->set_ysf_hosts(_hosts, last_id);
    _reflector_group->_lbl_host_count->setText(
        QStringLiteral("%1 reflectores cargados").arg(_hosts.size()));
}

void MainWindow::_load_fcs_masters() {
    const std::optional<ysf_hosts::HostFile> found = ysf_hosts::read_host_file(
        QString::fromLatin1(ysf_hosts::FCS_MASTERS_FILE), _ini_path, _program_dir);
    if (found) {
        _reflector_group->set_fcs_masters(ysf_hosts::parse_fcs_masters(found->bytes));
    }
}

void MainWindow::_load_xlx_hosts() {
    const std::optional<ysf_hosts::HostFile> found = ysf_hosts::read_host_file(
        QString::fromLatin1(ysf_hosts::XLX_HOSTS_FILE), _ini_path, _program_dir);
    if (found) {
        _reflector_group->set_xlx_hosts(ysf_hosts::parse_xlx_hosts(found->bytes));
    }
}

void MainWindow::_reload_hosts() {
    _load_hosts();
    _load_fcs_masters();
    _load_xlx_hosts();
    _reflector_group->_on_protocol_changed(_reflector_group->_combo_protocol->currentText());
}

std::optional<YSFHost> MainWindow::_current_host() const {
    return _reflector_group->current_host();
}

void MainWindow::_warn(const QString& title, const QString& text) {
    QMessageBox::warning(this, title, text, QMessageBox::Ok);
}

void MainWindow::_start_reflector() {
    if (!_radio_running()) {
        _warn(QStringLiteral("Radio desconectada"),
              QStringLiteral("Conect\u00e1 primero la radio."));
        return;
    }
    if (_reflector_running()) {
        return;
    }
    ReflectorGroup* group = _reflector_group;
    const QString protocol = group->_combo_protocol->currentText();
    QString host;
    int port = 0;
    QString room;
    if (protocol == QLatin1String("YSF")) {
        const std::optional<YSFHost> chosen = _current_host();
        if (!chosen) {
            _warn(QStringLiteral("Sin reflector"), QStringLiteral("Seleccion\u00e1 un reflector."));
            return;
        }
        host = chosen->host;
        port = chosen->port;
        _cfg.set("ysf", "last_reflector_id", chosen->id.toStdString());
    } else if (protocol == QLatin1String("FCS")) {
        host = group->current_fcs_host();
        if (host.isEmpty()) {
            _warn(QStringLiteral("Sin servidor"),
                  QStringLiteral("Seleccion\u00e1 un servidor FCS."));
            return;
        }
        port = FCS_PORT;
        room = group->_combo_fcs_room->currentText();
    } else if (protocol == QLatin1String("XLX")) {
        const std::optional<XlxHost> chosen = group->current_xlx();
        if (!chosen) {
            _warn(QStringLiteral("Sin reflector"),
                  QStringLiteral("Seleccion\u00e1 un reflector XLX."));
            return;
        }
        host = chosen->host;
        port = chosen->port;
    } else if (protocol == QLatin1String(ReflectorGroup::BM_PROTOCOL)) {
        room = group->_bm_tg_edit->text().trimmed();
        if (room.isEmpty()) {
            _warn(QStringLiteral("Sin TG"), QStringLiteral("Ingres\u00e1 el TG para conectar."));
            return;
        }
        host = QString::fromStdString(_cfg.get("bm", "server")).trimmed();
        port = BM_PORT;
    } else {
        return;
    }

    // The previous worker has ended by now (a running one is left alone above).
    delete _reflector_runner;
    _reflector_runner = new ReflectorRunner(_cfg, _radio_runner, host, port, protocol, room);
    _reflector_runner->set_client_tuning(_reflector_tuning);
    const std::uint64_t generation = ++_reflector_generation;
    ReflectorRunner* runner = _reflector_runner;
    auto current = [this, generation] { return generation == _reflector_generation; };
    connect(runner, &ReflectorRunner::sig_reflector_state, this,
            [this, current](const QString& state) {
                if (current()) {
                    _on_reflector_state(state);
                }
            });
    connect(runner, &ReflectorRunner::sig_ptt_change, this, [this, current](bool active) {
        if (current()) {
            _on_ptt(active);
        }
    });
    connect(runner, &ReflectorRunner::sig_callsign, this,
            [this, current](const QString& callsign, const QString& serial) {
                if (current()) {
                    _on_callsign(callsign, serial);
                }
            });
    connect(runner, &ReflectorRunner::sig_error, this, [this, current](const QString& message) {
        if (current()) {
            _on_reflector_error(message);
        }
    });
    connect(runner, &QThread::finished, this, [this, current] {
        if (current()) {
            _on_reflector_finished();
        }
    });
    runner->start();
}

void MainWindow::_stop_reflector() {
    if (!_reflector_runner) {
        return;
    }
    _reflector_runner->request_stop();
    if (!_reflector_runner->wait(QDeadlineTimer(_reflector_stop_wait_ms))) {
        LOG_WARNING("YSF: el hilo del reflector sigue activo tras {} ms", _reflector_stop_wait_ms);
    }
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
        if (_reflector_running()) {
            _stop_reflector();
        }
        _stop_radio();
    }

    SetupDialog dialog(_cfg, _ini_path, this);
    connect(&dialog, &SetupDialog::hosts_updated, this, &MainWindow::_reload_hosts);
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
    _read_dmr_settings();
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
    if (_radio_running() || _reflector_running()) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Conexiones activas"),
            QStringLiteral("Hay conexiones activas. \u00bfDesconectar y cerrar?"),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        if (_reflector_running()) {
            _stop_reflector();
        }
        if (_radio_running()) {
            _stop_radio();
        }
    }
    event->accept();
}
