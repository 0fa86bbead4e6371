#include "gui/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <utility>
#include <variant>

#include "common/log.h"
#include "common/settings.h"
#include "gui/bridge_runner.h"
#include "gui/last_heard.h"
#include "gui/radio_group.h"
#include "gui/reflector_group.h"
#include "gui/setup_dialog.h"
#include "gui/styles.h"
#include "gui/widgets.h"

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
                       const QString& program_dir)
    : QMainWindow(parent),
      _cfg(cfg),
      _settings(cfg),
      _ini_path(ini_path),
      _program_dir(program_dir.isEmpty() ? QCoreApplication::applicationDirPath() : program_dir) {
    _read_station();
    _read_dmr_settings();
    setWindowTitle(QStringLiteral("Tarnvale V1.00 - by QZ7TRL"));
    // Taller than the 490 pixels of the first design: the last-heard list sits under the card.
    setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);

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
    _restore_session();
    _refresh_controls();
}

QString MainWindow::session_path() const {
    return QDir(QFileInfo(_ini_path).absolutePath()).filePath(QStringLiteral("data/session.json"));
}

void MainWindow::_restore_session() {
    QFile in(session_path());
    if (!in.open(QIODevice::ReadOnly)) {
        return;
    }
    const QJsonObject session = QJsonDocument::fromJson(in.read(64 * 1024)).object();
    _reflector_group->restore(session.value(QStringLiteral("reflector")).toObject());
    const QJsonObject where = session.value(QStringLiteral("window")).toObject();
    if (where.contains(QStringLiteral("x")) && where.contains(QStringLiteral("y"))) {
        const QPoint position(where.value(QStringLiteral("x")).toInt(),
                              where.value(QStringLiteral("y")).toInt());
        // Only where a screen still shows the window's title bar.
        if (const QScreen* screen = QGuiApplication::screenAt(position + QPoint(40, 10))) {
            if (screen->availableGeometry().contains(position + QPoint(40, 10))) {
                move(position);
            }
        }
    }
    const bool auto_connect = session.value(QStringLiteral("connect_at_start")).toBool();
    {
        const QSignalBlocker quiet(_act_auto_connect);
        _act_auto_connect->setChecked(auto_connect);
    }
    if (auto_connect) {
        _auto_reflector_pending = true;
        QTimer::singleShot(0, this, [this] {
            if (!_radio_running()) {
                _start_radio();
            }
        });
    }
}

void MainWindow::_save_session() const {
    const QJsonObject session{
        {QStringLiteral("reflector"), _reflector_group->remembered()},
        {QStringLiteral("window"),
         QJsonObject{{QStringLiteral("x"), pos().x()}, {QStringLiteral("y"), pos().y()}}},
        {QStringLiteral("connect_at_start"), _act_auto_connect->isChecked()},
    };
    QDir().mkpath(QFileInfo(session_path()).absolutePath());
    QSaveFile out(session_path());
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(QJsonDocument(session).toJson(QJsonDocument::Indented)) < 0 || !out.commit()) {
        LOG_WARNING("No se pudo guardar la sesi\u00f3n en {}: {}", session_path().toStdString(),
                    out.errorString().toStdString());
    }
}

MainWindow::~MainWindow() {
    _clear_timer.stop();
    for (DmrLookup* lookup : std::as_const(_dmr_threads)) {
        disconnect(lookup, nullptr, this, nullptr);
        delete lookup;  // stops its question and waits for its thread
    }
    _dmr_threads.clear();
    _retire(_reflector_runner);
    _reflector_runner = nullptr;
    _retire(_radio_runner);
    _radio_runner = nullptr;
    // The reflector workers go first: they give the radio link's reports back and unlink while
    // the radio link is still up. Each worker's destructor asks it to stop and waits for its
    // thread; every wait is bounded by the links' own time limits (a name lookup included).
    QList<QThread*> radios;
    for (const QPointer<QThread>& worker : std::as_const(_retired)) {
        if (worker && qobject_cast<ReflectorRunner*>(worker)) {
            disconnect(worker, nullptr, this, nullptr);
            delete worker.data();
        } else if (worker) {
            radios.append(worker);
        }
    }
    _retired.clear();
    for (QThread* worker : std::as_const(radios)) {
        disconnect(worker, nullptr, this, nullptr);
        if (worker->isRunning()) {
            LOG_INFO("Esperando el cierre de la radio antes de salir");
        }
        delete worker;
    }
}

void MainWindow::_read_station() {
    _port = qs(_settings.window().port);
    _callsign = qs(_settings.window().callsign);
}

void MainWindow::_read_dmr_settings() {
    _dmr_options.server = QUrl(qs(_settings.servers().dmr_lookup_url));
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
    connect(_act_auto_connect, &QAction::toggled, this, [this] { _save_session(); });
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
    _last_heard->set_file(QDir(QFileInfo(_ini_path).absolutePath())
                              .filePath(QStringLiteral("data/") + LastHeardModel::FILE_NAME));
    _last_heard_view = new QTableView;
    _last_heard_view->setObjectName(QStringLiteral("last_heard"));
    _last_heard_view->setAccessibleName(QStringLiteral("Escuchados recientemente"));
    _last_heard_view->setModel(_last_heard);
    _last_heard_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    _last_heard_view->setSelectionMode(QAbstractItemView::SingleSelection);
    _last_heard_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _last_heard_view->setWordWrap(false);
    _last_heard_view->setTextElideMode(Qt::ElideRight);
    _last_heard_view->verticalHeader()->hide();
    _last_heard_view->verticalHeader()->setDefaultSectionSize(20);
    _last_heard_view->horizontalHeader()->setStretchLastSection(true);
    _last_heard_view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    const int widths[] = {66, 70, 84, 82, 62};
    for (int column = 0; column < static_cast<int>(std::size(widths)); ++column) {
        _last_heard_view->setColumnWidth(column, widths[column]);
    }
    connect(_last_heard_view, &QTableView::doubleClicked, this, &MainWindow::_show_heard);

    layout->addWidget(_radio_group);
    layout->addWidget(_reflector_group);
    layout->addWidget(_monitor);
    layout->addWidget(_last_heard_view, 1);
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
    bar->addWidget(new QLabel(QStringLiteral("   ")));
    _lbl_sb_reflector = new ElidedLabel;
    _lbl_sb_reflector->setObjectName(QStringLiteral("sb_reflector"));
    _lbl_sb_reflector->setAccessibleName(QStringLiteral("Estado del reflector"));
    bar->addWidget(_lbl_sb_reflector, 1);
    _link_timer.setInterval(LINK_CHECK_MS);
    connect(&_link_timer, &QTimer::timeout, this, &MainWindow::_refresh_sb);
    _refresh_sb();
}

void MainWindow::_refresh_sb() {
    _lbl_sb_callsign->setText(QStringLiteral("Callsign: %1").arg(_callsign));
    _lbl_sb_port->setText(QStringLiteral("Port: %1").arg(_port));
    QString link;
    if (_reflector_state == QLatin1String("connecting")) {
        link = QStringLiteral("%1 (conectando\u2026)").arg(_reflector_target);
    } else if (_reflector_state == QLatin1String("connected")) {
        const bool up = _reflector_runner && _reflector_runner->link_up();
        link = QStringLiteral("%1 (%2)").arg(
            _reflector_target, up ? QStringLiteral("enlazado") : QStringLiteral("sin respuesta"));
    } else {
        link = QStringLiteral("sin enlace");
    }
    _lbl_sb_reflector->setText(QStringLiteral("Reflector: %1").arg(link));
    const bool watching = _reflector_state == QLatin1String("connecting") ||
                          _reflector_state == QLatin1String("connected");
    if (watching && !_link_timer.isActive()) {
        _link_timer.start();
    } else if (!watching) {
        _link_timer.stop();
    }
}

void MainWindow::_update_bm_option() {
    _reflector_group->set_bm_master(qs(_settings.bm().server), qs(_settings.bm().password));
}

void MainWindow::_refresh_controls() {
    _radio_group->show_state(_radio_state);
    _reflector_group->set_controls(_radio_state == QLatin1String("connected"),
                                   _reflector_state == QLatin1String("connected"),
                                   _reflector_state == QLatin1String("connecting"));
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

void MainWindow::_on_radio_info(const QVariantMap& info) {
    _radio_group->info_panel()->update_info(info);
}

void MainWindow::_on_radio_state(const QString& state) {
    _radio_state = state;
    if (state == QLatin1String("connected") && _auto_reflector_pending) {
        _auto_reflector_pending = false;
        _refresh_controls();
        _start_reflector();
        return;
    }
    if (state == QLatin1String("error") || state == QLatin1String("disconnected")) {
        _auto_reflector_pending = false;
    }
    if (state == QLatin1String("disconnected")) {
        // Nothing is received any more: the reception indication goes dark.
        _monitor->set_ptt(false);
    }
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
    ysf_hosts::Loaded<YSFHost> read = ysf_hosts::load_ysf_hosts(_ini_path, _program_dir);
    if (read.status == host_list::ReadStatus::missing) {
        _reflector_group->show_ysf_missing();
        return;
    }
    if (read.status == host_list::ReadStatus::malformed) {
        return;  // the reader has logged why; the list shown stays
    }
    // A list read again keeps the reflector chosen, where it is still there.
    const std::optional<YSFHost> chosen = _reflector_group->current_host();
    _hosts = std::move(read.entries);
    _reflector_group->set_ysf_hosts(_hosts, chosen ? chosen->id : QString());
}

void MainWindow::_load_fcs_masters() {
    const auto read = ysf_hosts::load_fcs_masters(_ini_path, _program_dir);
    if (read.status == host_list::ReadStatus::loaded) {
        _reflector_group->set_fcs_masters(read.entries);
    }
}

void MainWindow::_load_xlx_hosts() {
    const auto read = ysf_hosts::load_xlx_hosts(_ini_path, _program_dir);
    if (read.status == host_list::ReadStatus::loaded) {
        _reflector_group->set_xlx_hosts(read.entries);
    }
}

void MainWindow::_reload_hosts() {
    _load_hosts();
    _load_fcs_masters();
    _load_xlx_hosts();
    _reflector_group->refresh_protocol();
}

std::optional<YSFHost> MainWindow::_current_host() const {
    return _reflector_group->current_host();
}

void MainWindow::_warn(const QString& title, const QString& text) {
    QMessageBox::warning(this, title, text, QMessageBox::Ok);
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
    if (std::exchange(_download_on_open, false)) {
        QTimer::singleShot(0, &dialog, &SetupDialog::start_host_download);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    try {
        _cfg = config::load_config(_ini_path.toStdString());
    } catch (const config::ConfigError& e) {
        LOG_ERROR("No se pudo releer la configuraci\u00f3n: {}", e.what());
        _cfg = dialog.config();
    }
    _settings = settings::Settings(_cfg);
    _read_station();
    _read_dmr_settings();
    _radio_group->set_model(qs(_settings.window().model));
    _update_bm_option();
    _refresh_controls();
    std::unique_ptr<QMessageBox> box(widgets::_sized_msgbox(
        QMessageBox::Information, QStringLiteral("Configuraci\u00f3n guardada"),
        QStringLiteral("Los cambios fueron guardados correctamente."), QMessageBox::Ok, this, 420));
    box->exec();
}

void MainWindow::_open_setup_and_download() {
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
    _save_session();
    event->accept();
}
