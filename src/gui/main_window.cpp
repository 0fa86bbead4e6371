/*
 * Builds the main window around one station. The constructor reads the settings, creates the
 * station with its radio and reflector runners and the remote control, then builds the menu,
 * widgets and status bar, loads the host lists and restores the saved session. Station events
 * arrive as queued signals from the runners. Reconfiguring goes through the setup dialog, after
 * which the configuration is read again and every part that depends on it is refreshed. Closing
 * asks before dropping an active radio and saves the session, and the destructor tears parts down
 * in dependency order.
 */
#include "gui/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <utility>

#include "common/log.h"
#include "common/settings.h"
#include "gui/bridge_runner.h"
#include "gui/last_heard.h"
#include "gui/radio_group.h"
#include "gui/reflector_group.h"
#include "gui/remote_control.h"
#include "gui/session_file.h"
#include "gui/setup_dialog.h"
#include "gui/styles.h"
#include "gui/widgets.h"
#include "station/station.h"

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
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
                       const QString& program_dir, const LinkTiming& timing)
    : QMainWindow(parent),
      _cfg(cfg),
      _settings(cfg),
      _ini_path(ini_path),
      _program_dir(program_dir.isEmpty() ? QCoreApplication::applicationDirPath() : program_dir),
      _lookups(new OperatorLookups(this)) {
    connect(_lookups, &OperatorLookups::answered, this, &MainWindow::_on_dmr_result);
    // Settings are read before the station and the widgets are made, since both use _port,
    // _callsign and _settings. _lookups already exists from the initializer list when its options
    // are written.
    _read_station();
    _read_dmr_settings();
    _make_station(timing);
    setWindowTitle(QStringLiteral("Tarnvale V1.00 - by QZ7TRL"));
    // Resizable; the extra room goes to the last-heard list.
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    resize(MIN_WIDTH, MIN_HEIGHT);

    _clear_timer.setSingleShot(true);
    _clear_timer.setInterval(MONITOR_CLEAR_MS);
    connect(&_clear_timer, &QTimer::timeout, this, &MainWindow::_clear_monitor);

    // The order is required. The menu creates _act_auto_connect and the UI creates
    // _reflector_group, and _restore_session uses both. The lists load before the session, so the
    // remembered reflector can be found in them.
    _build_menu();
    _build_ui();
    _build_statusbar();
    _load_lists();
    _update_bm_option();
    _restore_session();
    _refresh_controls();
}

QString MainWindow::session_path() const {
    return session_file::path_for(_ini_path);
}

void MainWindow::_restore_session() {
    const Session session = session_file::read(session_path());
    _remembered = session.reflector;
    _reflector_group->restore(_remembered);
    // Only where a screen still shows the window's title bar.
    if (session.position) {
        // A point just inside the window's top-left corner, within the title bar, must lie on a
        // screen's available area. A position saved on a screen that is now gone is ignored, and
        // the window stays at its default place.
        const QPoint title = *session.position + QPoint(40, 10);
        if (const QScreen* screen = QGuiApplication::screenAt(title);
            screen && screen->availableGeometry().contains(title)) {
            move(*session.position);
        }
    }
    {
        // Blocked so that restoring the check does not emit toggled and rewrite the session file.
        const QSignalBlocker quiet(_act_auto_connect);
        _act_auto_connect->setChecked(session.connect_at_start);
    }
    if (session.connect_at_start) {
        // Deferred to the event loop, so construction finishes before any connection starts.
        QTimer::singleShot(0, this, &MainWindow::_connect_at_start);
    }
}

void MainWindow::_save_session() const {
    session_file::write(session_path(), {_remembered, pos(), _act_auto_connect->isChecked()});
}

MainWindow::~MainWindow() {
    _clear_timer.stop();
    // Deleted explicitly, even though the window is its parent, so that it goes before the station
    // rather than with the other children after this body.
    delete _lookups;
    // The adapters and the MQTT link go before the station they listen to; the station's end
    // unlinks, closes the radio and waits for its thread, each step bounded by the links' own time
    // limits.
    delete _reflector_runner;
    delete _radio_runner;
    _remote.reset();
    // The station is reset last, after everything that refers to it.
    _station.reset();
}

void MainWindow::_make_station(const LinkTiming& timing) {
    station::Station::Options options;
    options.radio_timing = timing.radio;
    options.tuning = timing.reflector;
    _station = std::make_unique<station::Station>(std::move(options));
    // The station's threads emit: each signal reaches this window queued, in the station's order.
    _radio_runner = new RadioRunner(*_station, this);
    _reflector_runner = new ReflectorRunner(*_station, this);
    connect(_radio_runner, &RadioRunner::sig_radio_state, this, &MainWindow::_on_radio_state);
    connect(_radio_runner, &RadioRunner::sig_radio_info, this, &MainWindow::_on_radio_info);
    connect(_radio_runner, &RadioRunner::sig_ptt_change, this, &MainWindow::_on_ptt);
    connect(_radio_runner, &RadioRunner::sig_callsign, this, &MainWindow::_on_callsign);
    connect(_reflector_runner, &ReflectorRunner::sig_reflector_state, this,
            &MainWindow::_on_reflector_state);
    connect(_reflector_runner, &ReflectorRunner::sig_error, this, &MainWindow::_on_reflector_error);
    connect(_reflector_runner, &ReflectorRunner::sig_over_start, this, &MainWindow::_on_over_start);
    connect(_reflector_runner, &ReflectorRunner::sig_over_end, this, &MainWindow::_on_over_end);
    // Started only after every connection is made, so no early signal is lost.
    _radio_runner->start();
    _reflector_runner->start();
    _remote = std::make_unique<RemoteControl>(*_station, _ini_path, _program_dir);
    // The remote control receives the current settings here, and again from _open_setup() after
    // every change.
    _remote->apply(_settings);
}

void MainWindow::_read_station() {
    _port = qs(_settings.window().port);
    _callsign = qs(_settings.window().callsign);
}

void MainWindow::_read_dmr_settings() {
    _lookups->options().server = QUrl(qs(_settings.servers().dmr_lookup_url));
}

void MainWindow::set_dmr_ssl_configuration(const QSslConfiguration& ssl) {
    _lookups->options().ssl = ssl;
}

void MainWindow::set_dmr_time_limit_ms(int ms) {
    _lookups->options().time_limit_ms = ms;
}

void MainWindow::set_dmr_cache(std::shared_ptr<DmrLookupCache> cache) {
    _lookups->options().cache = std::move(cache);
}

const DmrLookup::Options& MainWindow::dmr_options() const {
    return _lookups->options();
}

const QList<DmrLookup*>& MainWindow::dmr_threads() const {
    return _lookups->workers();
}

void MainWindow::_build_menu() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&Archivo"));
    _act_setup = file->addAction(QStringLiteral("&Configuraci\u00f3n\u2026"));
    _act_setup->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    connect(_act_setup, &QAction::triggered, this, &MainWindow::_open_setup);
    file->addSeparator();
    _act_auto_connect = file->addAction(QStringLiteral("Conectar al &iniciar"));
    _act_auto_connect->setCheckable(true);
    _act_auto_connect->setToolTip(
        QStringLiteral("Al abrir el programa, conecta la radio y despu\u00e9s el \u00faltimo "
                       "reflector"));
    // Saved as soon as it changes, not only at close.
    connect(_act_auto_connect, &QAction::toggled, this, [this] { _save_session(); });
    file->addSeparator();
    _act_quit = file->addAction(QStringLiteral("&Salir"));
    _act_quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    // Quitting goes through close(), so the question and the session save in closeEvent() still
    // apply.
    connect(_act_quit, &QAction::triggered, this, &MainWindow::close);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Ayuda"));
    _act_about = help->addAction(QStringLiteral("&Acerca de\u2026"));
    connect(_act_about, &QAction::triggered, this, &MainWindow::_show_about);
}

void MainWindow::_build_ui() {
    auto* central = new QWidget;
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(10);
    auto* controls = new QVBoxLayout;
    controls->setSpacing(6);
    auto* station_side = new QVBoxLayout;
    station_side->setSpacing(6);

    _radio_group = new RadioGroup(qs(_settings.window().model));
    connect(_radio_group->radio_button(), &QPushButton::clicked, this, &MainWindow::_toggle_radio);
    _reflector_group = new ReflectorGroup;
    connect(_reflector_group, &ReflectorGroup::connect_clicked, this,
            &MainWindow::_start_reflector);
    connect(_reflector_group, &ReflectorGroup::disconnect_clicked, this,
            &MainWindow::_stop_reflector);
    connect(_reflector_group, &ReflectorGroup::download_requested, this,
            &MainWindow::_open_setup_and_download);
    _monitor = new YSFMonitor;
    // The card keeps its height; the last-heard list takes the rest.
    _monitor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    _last_heard = new LastHeardModel(this);
    // The file lies in data/ beside the configuration file; /x/app.ini gives
    // /x/data/last_heard.json.
    _last_heard->set_file(QDir(QFileInfo(_ini_path).absolutePath())
                              .filePath(QStringLiteral("data/") + LastHeardModel::FILE_NAME));
    _last_heard_view = new LastHeardView(_last_heard);
    connect(_last_heard_view, &QTableView::doubleClicked, this, &MainWindow::_show_heard);

    // Side by side, so that the window is wide rather than tall: radio and reflector on the left,
    // the card and the last-heard list on the right.
    _radio_group->setFixedWidth(CONTROLS_WIDTH);
    _reflector_group->setFixedWidth(CONTROLS_WIDTH);
    controls->addWidget(_radio_group);
    controls->addWidget(_reflector_group);
    controls->addStretch(1);
    station_side->addWidget(_monitor);
    // Stretch factor 1 gives the list the extra height, while the monitor keeps its fixed height.
    station_side->addWidget(_last_heard_view, 1);
    layout->addLayout(controls);
    layout->addLayout(station_side, 1);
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
    _reflector_group->set_bm_master(qs(_settings.bm().server), qs(_settings.bm().password));
}

void MainWindow::_load_lists() {
    // Lists read again keep the reflector chosen, where it is still there; at start the session
    // restores the remembered one once the lists are in.
    const std::optional<YSFHost> chosen = _reflector_group->current_host();
    // When the load gives nothing, _hosts keeps the lists it had.
    if (auto hosts = _reflector_group->load_lists(_ini_path, _program_dir,
                                                  chosen ? chosen->id : QString())) {
        _hosts = std::move(*hosts);
    }
}

void MainWindow::_reload_hosts() {
    _load_lists();
    // The protocol display is refreshed after the lists change.
    _reflector_group->refresh_protocol();
}

std::optional<YSFHost> MainWindow::_current_host() const {
    return _reflector_group->current_host();
}

void MainWindow::_warn(const QString& title, const QString& text) {
    QMessageBox::warning(this, title, text, QMessageBox::Ok);
}

void MainWindow::_open_setup() {
    // The question is asked only while the radio is active; otherwise the dialog opens at once.
    if (_radio_active()) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Radio conectada"),
            QStringLiteral("Hay que desconectar la radio para reconfigurar. \u00bfContinuar?"),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            return;
        }
        // The station unlinks the reflector first; the next connection takes the new settings.
        _station->close_radio();
    }

    SetupDialog dialog(_cfg, _ini_path, this);
    connect(&dialog, &SetupDialog::hosts_updated, this, &MainWindow::_reload_hosts);
    // Reads and clears the flag. The download is queued with a zero delay, so it starts once
    // exec() below is running the dialog's event loop.
    if (std::exchange(_download_on_open, false)) {
        QTimer::singleShot(0, &dialog, &SetupDialog::start_host_download);
    }
    // Cancelling leaves the settings unchanged, although hosts_updated may already have reloaded
    // the lists.
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    try {
        // Reads the file the dialog saved. On a ConfigError it falls back to the configuration the
        // dialog holds.
        _cfg = config::load_config(_ini_path.toStdString());
    } catch (const config::ConfigError& e) {
        LOG_ERROR("No se pudo releer la configuraci\u00f3n: {}", e.what());
        _cfg = dialog.config();
    }
    // Every part derived from the settings is refreshed, in the same order as in the constructor.
    _settings = settings::Settings(_cfg);
    _read_station();
    _read_dmr_settings();
    _remote->apply(_settings);
    _radio_group->set_model(qs(_settings.window().model));
    _update_bm_option();
    _refresh_controls();
    std::unique_ptr<QMessageBox> box(widgets::_sized_msgbox(
        QMessageBox::Information, QStringLiteral("Configuraci\u00f3n guardada"),
        QStringLiteral("Los cambios fueron guardados correctamente."), QMessageBox::Ok, this, 420));
    box->exec();
}

void MainWindow::_open_setup_and_download() {
    // The flag is cleared again afterwards, because _open_setup() returns before reading it when
    // the user declines to disconnect the radio.
    _download_on_open = true;
    _open_setup();
    _download_on_open = false;
}

void MainWindow::_show_about() {
    QMessageBox::about(this, QStringLiteral("Acerca de Tarnvale"),
                       QStringLiteral("<b>Tarnvale by QZ7TRL</b><br>Versi\u00f3n 1.00<br><br>"
                                      "Bridge serial/YSF para Yaesu FT5D via protocolo WiresX."));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (_radio_active()) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Conexiones activas"),
            QStringLiteral("Hay conexiones activas. \u00bfDesconectar y cerrar?"),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            // Ignoring the event keeps the window open with its connections untouched.
            event->ignore();
            return;
        }
        // The reflector is unlinked first, then the radio closed; the window's end waits.
        _station->close_radio();
    }
    // Saved on every accepted close, which also records the window position.
    _save_session();
    event->accept();
}
