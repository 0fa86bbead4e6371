/*
 * Builds the modal setup dialog and the port helpers it uses. The constructor lays out the form,
 * fills it from the configuration through settings::Settings, then lists the serial ports, in that
 * order because the port list matches against the configured port. Saving turns the fields into a
 * Form, stores it into a copy of the configuration and checks it as it would be read back, writing
 * the file only when no problem is found. A HostDownloader thread fetches host files on request
 * and is stopped in done() and the destructor, so it does not outlive the dialog.
 */
#include "gui/setup_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSerialPortInfo>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/log.h"
#include "common/settings.h"
#include "gui/host_downloader.h"
#include "gui/setup_checks.h"
#include "gui/setup_form.h"
#include "gui/styles.h"
#include "gui/widgets.h"

namespace {

// Shown in the description label when the current port matches no listed device.
const QString DASH = QStringLiteral("\u2014");

}  // namespace

using namespace setup_form;

namespace setup_dialog {

// Each port is paired with its description, or with its device name when the description is blank,
// and the list is sorted by device name so the combo order is stable.
PortList available_ports() {
    PortList ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const QString device = info.systemLocation();
        const QString desc = info.description().trimmed();
        ports.emplace_back(device, desc.isEmpty() ? device : desc);
    }
    std::sort(ports.begin(), ports.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return ports;
}

QString absent_port_text(const QString& port) {
    // Makes the label of a configured port that is not plugged in, e.g. "COM3 (no conectado)"; the
    // item's data keeps the bare name.
    return QStringLiteral("%1 (no conectado)").arg(port);
}

bool same_port(const QString& a, const QString& b) {
    // Equal names match at once; otherwise both are resolved to their real files, so a symlink
    // such as a by-id name matches the device it points to.
    if (a == b) {
        return true;
    }
    const QString real_a = QFileInfo(a).canonicalFilePath();
    // canonicalFilePath is empty for a name with no file, so a missing first name never matches by
    // resolution.
    return !real_a.isEmpty() && real_a == QFileInfo(b).canonicalFilePath();
}

}  // namespace setup_dialog

SetupDialog::SetupDialog(const config::Config& cfg, const QString& ini_path, QWidget* parent,
                         setup_dialog::PortLister ports)
    : QDialog(parent), _cfg(cfg), _ini_path(ini_path), _ports(std::move(ports)) {
    setWindowTitle(QStringLiteral("Tarnvale \u2014 Configuraci\u00f3n"));
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setStyleSheet(QString::fromLatin1(DIALOG_CSS));
    _build_ui();
    _load_values();
    // _load_values must come before _refresh_ports, which selects the entry matching the
    // configured port it stores.
    _refresh_ports();
    // 530 x 780 where the screen allows; on a lower screen (a 1366 x 768 laptop) the dialog
    // takes the height there is and the form scrolls.
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    // The height is the preferred one cut to the screen's available height less an allowance, then
    // raised back to the minimum if that is smaller.
    int height = PREFERRED_HEIGHT;
    // The parent's screen is used when there is a parent, otherwise the primary screen; without
    // either the preferred height stands.
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
        height = std::min(height, screen->availableGeometry().height() - SCREEN_ALLOWANCE);
    }
    resize(PREFERRED_WIDTH, std::max(height, MIN_HEIGHT));
}

SetupDialog::~SetupDialog() {
    // Waits for a running download so its thread does not outlive the dialog it signals.
    _stop_download();
}

void SetupDialog::_build_ui() {
    // The form scrolls when the screen is lower than the dialog; the buttons stay in view.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 14);
    outer->setSpacing(0);
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("setup_scroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    // Resizable so the form widget takes the viewport width, with no horizontal scrolling.
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("setup_form"));
    auto* root = new QVBoxLayout(form);
    root->setContentsMargins(0, 0, 6, 0);
    root->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    QLabel* title =
        widgets::_lbl(QStringLiteral("Configuraci\u00f3n del Bridge"), 13, styles::TEXT, true);
    QLabel* subtitle = widgets::_lbl(QStringLiteral("Puerto serie y par\u00e1metros de la radio"),
                                     9, styles::MUTED);
    header->addWidget(title, 0, Qt::AlignLeft);
    header->addWidget(subtitle, 0, Qt::AlignLeft);
    root->addLayout(header);
    root->addSpacing(12);
    root->addWidget(widgets::_hsep());
    root->addSpacing(14);

    // ---- Serial port ----
    root->addWidget(section_title(QStringLiteral("Puerto Serie")));
    root->addSpacing(8);
    QGridLayout* grid = section_grid();
    _combo_model = combo();
    // Item data equals the text, so _load_values can find the stored model with findData.
    for (const char* model : setup_dialog::MODELS) {
        _combo_model->addItem(QString::fromLatin1(model), QString::fromLatin1(model));
    }
    grid->addWidget(caption(QStringLiteral("&Modelo:"), _combo_model), 0, 0);
    grid->addWidget(_combo_model, 0, 1);

    _combo_port = combo();
    // A port may be typed: a stable name, or a device the enumeration does not list.
    _combo_port->setEditable(true);
    // NoInsert keeps typed text out of the list; _chosen_port reads it from the edit text instead.
    _combo_port->setInsertPolicy(QComboBox::NoInsert);
    _btn_refresh = button(QStringLiteral("Actualizar"), REFRESH_CSS, 9, false);
    _btn_refresh->setFixedSize(80, ROW_HEIGHT);
    auto* port_row = new QHBoxLayout;
    port_row->setSpacing(6);
    port_row->addWidget(_combo_port, 1);
    port_row->addWidget(_btn_refresh);
    grid->addWidget(caption(QStringLiteral("&Puerto:"), _combo_port), 1, 0);
    grid->addLayout(port_row, 1, 1);

    _lbl_port_desc = widgets::_lbl(DASH, 9, styles::CYAN);
    _lbl_port_desc->setFixedHeight(18);
    // An empty label fills the caption column so the description lines up under the combo.
    grid->addWidget(new QLabel, 2, 0);
    grid->addWidget(_lbl_port_desc, 2, 1);
    _lbl_port_warning = widgets::_lbl(
        QStringLiteral("\u26a0  Sin puertos detectados \u2014 conect\u00e1 la radio y "
                       "presion\u00e1 Actualizar"),
        9, styles::AMBER);
    _lbl_port_warning->setWordWrap(true);
    // Shown by _refresh_ports only when the port lister returns nothing.
    _lbl_port_warning->setVisible(false);
    grid->addWidget(_lbl_port_warning, 3, 1);
    root->addLayout(grid);
    root->addSpacing(14);
    root->addWidget(widgets::_hsep());
    root->addSpacing(10);

    // ---- WIRES-X parameters ----
    root->addWidget(section_title(QStringLiteral("Par\u00e1metros WiresX")));
    root->addSpacing(8);
    grid = section_grid();
    _edit_sysop = line_edit(QStringLiteral("ej: QZ7TRL"), 10);
    force_upper(_edit_sysop);
    _edit_callsign = line_edit(QStringLiteral("ej: QZ7TRL"), 10);
    force_upper(_edit_callsign);
    grid->addWidget(caption(QStringLiteral("&Sysop:"), _edit_sysop), 0, 0);
    grid->addWidget(_edit_sysop, 0, 1);
    grid->addWidget(caption(QStringLiteral("&Callsign YSF:"), _edit_callsign), 1, 0);
    grid->addWidget(_edit_callsign, 1, 1);
    root->addLayout(grid);
    root->addSpacing(14);
    root->addWidget(widgets::_hsep());
    root->addSpacing(10);

    // ---- Frequency and RF ----
    root->addWidget(section_title(QStringLiteral("Frecuencia y RF")));
    root->addSpacing(8);
    grid = section_grid();
    _edit_freq = line_edit(QStringLiteral("ej: 436.900000"), 12);
    _edit_offset = line_edit(QStringLiteral("+000.000000"), 13);
    QLabel* offset_label = widgets::_lbl(QStringLiteral("&Offset:"), 10, styles::CYAN);
    offset_label->setFixedHeight(ROW_HEIGHT);
    // The offset caption sits inside the frequency row, so its buddy is set here and its &O
    // mnemonic focuses the offset field.
    offset_label->setBuddy(_edit_offset);
    auto* freq_row = new QHBoxLayout;
    freq_row->setSpacing(8);
    freq_row->addWidget(_edit_freq, 2);
    freq_row->addWidget(offset_label);
    freq_row->addWidget(_edit_offset, 2);
    grid->addWidget(caption(QStringLiteral("&Frecuencia:"), _edit_freq), 0, 0);
    grid->addLayout(freq_row, 0, 1);
    _combo_power = combo();
    // Each power item shows its name and stores its code, which _form saves.
    for (const auto& [name, code] : setup_dialog::POWER_ITEMS) {
        _combo_power->addItem(QString::fromLatin1(name), QString::fromLatin1(code));
    }
    grid->addWidget(caption(QStringLiteral("Po&tencia:"), _combo_power), 1, 0);
    grid->addWidget(_combo_power, 1, 1);
    _edit_grid = line_edit(QStringLiteral("ej: JJ00AA"), 6);
    grid->addWidget(caption(QStringLiteral("&Grid Locator:"), _edit_grid), 2, 0);
    grid->addWidget(_edit_grid, 2, 1);
    _edit_dmr_id = line_edit(QStringLiteral("ej: 1234567"), 10);
    grid->addWidget(caption(QStringLiteral("&DMR ID:"), _edit_dmr_id), 3, 0);
    grid->addWidget(_edit_dmr_id, 3, 1);
    root->addLayout(grid);
    root->addSpacing(14);
    root->addWidget(widgets::_hsep());
    root->addSpacing(10);

    // ---- BM YSF Direct ----
    root->addWidget(section_title(QStringLiteral("BM YSF Direct")));
    root->addSpacing(8);
    grid = section_grid();
    _edit_bm_server = line_edit(QStringLiteral("ej: 2141.master.brandmeister.network"));
    _edit_bm_password = line_edit(QStringLiteral("Contrase\u00f1a del Selfcare"));
    _edit_bm_password->setEchoMode(QLineEdit::Password);
    grid->addWidget(caption(QStringLiteral("Ser&vidor:"), _edit_bm_server), 0, 0);
    grid->addWidget(_edit_bm_server, 0, 1);
    grid->addWidget(caption(QStringLiteral("&Hotspot Security:"), _edit_bm_password), 1, 0);
    grid->addWidget(_edit_bm_password, 1, 1);
    root->addLayout(grid);
    // The MQTT section is added last inside the scrolled form.
    _build_mqtt_group(root);

    // The stretch keeps the sections at the top when the form is shorter than the viewport.
    root->addStretch();
    _scroll->setWidget(form);
    outer->addWidget(_scroll, 1);
    outer->addWidget(widgets::_hsep());
    outer->addSpacing(10);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    _btn_hosts = button(QStringLiteral("Actualizar Hosts"), HOSTS_CSS, 11, false);
    _btn_hosts->setFixedHeight(32);
    _btn_hosts->setMinimumWidth(130);
    _btn_cancel = button(QStringLiteral("Cancelar"), CANCEL_CSS, 11, false);
    _btn_cancel->setFixedHeight(32);
    _btn_cancel->setMinimumWidth(100);
    _btn_save = button(QStringLiteral("Guardar"), SAVE_CSS, 11, true);
    _btn_save->setFixedHeight(32);
    _btn_save->setMinimumWidth(100);
    buttons->addWidget(_btn_hosts);
    buttons->addStretch();
    buttons->addWidget(_btn_cancel);
    buttons->addWidget(_btn_save);
    outer->addLayout(buttons);
    // Enter in any field saves.
    _btn_save->setAutoDefault(true);
    _btn_save->setDefault(true);

    connect(_btn_refresh, &QPushButton::clicked, this, &SetupDialog::_refresh_ports);
    connect(_combo_port, &QComboBox::currentIndexChanged, this, &SetupDialog::_on_port_changed);
    // Typing fires editTextChanged, so the description is refreshed from that too; the index
    // argument is ignored.
    connect(_combo_port, &QComboBox::editTextChanged, this, [this] { _on_port_changed(-1); });
    connect(_btn_hosts, &QPushButton::clicked, this, &SetupDialog::_on_update_hosts);
    // Cancel rejects through done(), which stops any download.
    connect(_btn_cancel, &QPushButton::clicked, this, &SetupDialog::reject);
    connect(_btn_save, &QPushButton::clicked, this, &SetupDialog::_on_save);
}

void SetupDialog::_load_values() {
    // Read through Settings, the same type _on_save checks with, so the fields show the values as
    // that layer parses them.
    const settings::Settings loaded(_cfg);
    const settings::Form& form = loaded.form();
    const auto q = [](const std::string& text) { return QString::fromStdString(text); };
    const int model_index = _combo_model->findData(q(form.model));
    // A stored model or power not among the items gives -1, and the first item is chosen instead.
    _combo_model->setCurrentIndex(model_index >= 0 ? model_index : 0);

    // Only remembered here; _refresh_ports puts it into the port combo.
    _current_port = q(form.port);
    _edit_sysop->setText(q(form.sysop));
    _edit_callsign->setText(q(form.callsign));
    _edit_freq->setText(q(form.freq));
    _edit_offset->setText(q(form.offset));

    const int power_index = _combo_power->findData(q(form.power));
    _combo_power->setCurrentIndex(power_index >= 0 ? power_index : 0);

    _edit_grid->setText(q(form.grid_locator));
    _edit_dmr_id->setText(q(form.dmr_id));
    _edit_bm_server->setText(q(form.bm_server));
    _edit_bm_password->setText(q(form.bm_password));
    _load_mqtt(form.mqtt);
    // Kept for the host download, which is pointed at this address.
    _hosts_url = q(loaded.servers().hosts_url);
}

void SetupDialog::_refresh_ports() {
    // Signals are blocked while the combo is emptied and refilled, since each change would run
    // _on_port_changed on a half-built list; it is called once at the end.
    const QSignalBlocker block(_combo_port);
    _combo_port->clear();
    _port_map.clear();
    const setup_dialog::PortList ports = _ports ? _ports() : setup_dialog::PortList{};
    _lbl_port_warning->setVisible(ports.empty());
    int index = -1;
    for (const auto& [device, desc] : ports) {
        // Only the first listed device that matches the configured port is selected.
        if (index < 0 && !_current_port.isEmpty() &&
            setup_dialog::same_port(device, _current_port)) {
            index = _combo_port->count();
        }
        _combo_port->addItem(device, device);
        _port_map.insert(device, desc);
    }
    if (index >= 0) {
        _combo_port->setCurrentIndex(index);
        // The configured name stays as written: a stable by-id name is not swapped for the
        // device it points to today.
        _combo_port->setEditText(_current_port);
    } else if (!_current_port.isEmpty()) {
        // A configured port that is not connected now stays the choice, marked, and is saved
        // back as it was: the radio may simply be unplugged.
        _combo_port->insertItem(0, setup_dialog::absent_port_text(_current_port), _current_port);
        _combo_port->setCurrentIndex(0);
    } else if (_combo_port->count() > 0) {
        // With no configured port, the first listed device is chosen.
        _combo_port->setCurrentIndex(0);
    }
    // Run by hand because signals were blocked above.
    _on_port_changed(_combo_port->currentIndex());
}

QString SetupDialog::_chosen_port() const {
    // What the list shows, typed or picked; a listed entry stands for its device name.
    const QString shown = _combo_port->currentText().trimmed();
    // Example: a shown "COM3 (no conectado)" finds its inserted item and yields its data "COM3";
    // text matching no item is returned as typed.
    const int index = _combo_port->findText(shown);
    return index >= 0 ? _combo_port->itemData(index).toString().trimmed() : shown;
}

void SetupDialog::_on_port_changed(int /*index*/) {
    const QString typed = _combo_port->currentText().trimmed();
    QString desc = DASH;
    // Searched with same_port rather than by key, so a typed by-id name shows the description of
    // the device it resolves to; blank text keeps the dash.
    for (auto it = _port_map.cbegin(); it != _port_map.cend(); ++it) {
        if (!typed.isEmpty() && setup_dialog::same_port(it.key(), typed)) {
            desc = it.value();
            break;
        }
    }
    _lbl_port_desc->setText(desc);
}

settings::Form SetupDialog::_form() const {
    // currentData is invalid when no item is current, and the defaults are saved then.
    const QVariant model = _combo_model->currentData();
    const QVariant power = _combo_power->currentData();
    settings::Form f;
    f.model = model.isValid() ? model.toString().toStdString() : settings::DEFAULT_MODEL;
    f.port = _chosen_port().toStdString();
    f.sysop = text_of(_edit_sysop);
    f.callsign = text_of(_edit_callsign);
    f.freq = text_of(_edit_freq);
    f.offset = text_of(_edit_offset);
    f.power = power.isValid() ? power.toString().toStdString() : settings::STORED_POWER;
    f.grid_locator = text_of(_edit_grid);
    f.dmr_id = text_of(_edit_dmr_id);
    f.bm_server = text_of(_edit_bm_server);
    f.bm_password = text_of(_edit_bm_password);
    // Mirrors _load_mqtt field for field.
    f.mqtt = {.host = text_of(_mqtt.host),
              .port = text_of(_mqtt.port),
              .username = text_of(_mqtt.username),
              .password = text_of(_mqtt.password),
              .name = text_of(_mqtt.name),
              .keepalive = text_of(_mqtt.keepalive),
              .commands = _mqtt.commands->isChecked(),
              .ca_file = text_of(_mqtt.ca_file)};
    return f;
}

bool SetupDialog::_refuse_problems(const settings::Settings& next) {
    // Returns true after showing the problems, so the caller stops; false means the settings may
    // be saved.
    const std::vector<setup_checks::Problem> problems = setup_checks::problems(next);
    if (problems.empty()) {
        return false;
    }
    QStringList lines;
    for (const setup_checks::Problem& problem : problems) {
        lines << QString::fromStdString(problem.message);
    }
    // All problems are listed in one box, one per line, in the dialog's order.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Revis\u00e1 la configuraci\u00f3n"),
                    lines.join(QLatin1Char('\n')), QMessageBox::Ok, this);
    // The messages quote what was typed: shown as plain text, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(
        QStringLiteral("No se guard\u00f3 nada. Correg\u00ed los campos y volv\u00e9 a guardar."));
    box.exec();

    QWidget* field = nullptr;
    // Focus goes to the first problem's field; problems come in the dialog's order, so this is the
    // topmost wrong field.
    switch (problems.front().field) {
        case setup_checks::Field::PORT:
            field = _combo_port;
            break;
        case setup_checks::Field::SYSOP:
            field = _edit_sysop;
            break;
        case setup_checks::Field::CALLSIGN:
            field = _edit_callsign;
            break;
        case setup_checks::Field::FREQ:
            field = _edit_freq;
            break;
        case setup_checks::Field::OFFSET:
            field = _edit_offset;
            break;
        case setup_checks::Field::DMR_ID:
            field = _edit_dmr_id;
            break;
    }
    // Scrolled into view first, since on a short screen the field may lie outside the scroll
    // area's viewport.
    _scroll->ensureWidgetVisible(field);
    field->setFocus();
    return true;
}

void SetupDialog::_on_save() {
    // The values are checked as they would be written; nothing changes while one is wrong.
    config::Config next = _cfg;
    settings::store(next, _form());
    const settings::Settings loaded(next);
    if (_refuse_problems(loaded)) {
        return;
    }
    // From here the dialog's copy holds the values, even when the file cannot be written.
    _cfg = std::move(next);

    const std::filesystem::path path = _ini_path.toStdString();
    QString error;
    // loaded.mqtt() throws ConfigError for an unusable MQTT value; the catch below then reports it
    // and the file is left as it was, though _cfg already holds the new values.
    try {
        // An MQTT value the programs would refuse is not written.
        (void)loaded.mqtt();
        if (path.has_parent_path()) {
            // Creates the folder of a new configuration file; a path with no folder part is saved
            // relative to the working directory.
            std::filesystem::create_directories(path.parent_path());
        }
        _cfg.save(path);
    } catch (const std::filesystem::filesystem_error& e) {
        // A filesystem failure is reported by its error code's message alone.
        error = QString::fromStdString(e.code().message());
    } catch (const config::ConfigError& e) {
        // The writer's message starts with its own "could not save <path>: "; the box names the
        // path already, so only the reason is kept.
        error = QString::fromStdString(e.what());
        const QString prefix = QStringLiteral("No se pudo guardar %1: ").arg(_ini_path);
        // Example: "No se pudo guardar /c/b.ini: permiso denegado" becomes "permiso denegado"; a
        // message with another start is kept whole.
        if (error.startsWith(prefix)) {
            error = error.mid(prefix.size());
        }
    }
    // Any error keeps the dialog open so the user can retry or cancel.
    if (!error.isEmpty()) {
        LOG_ERROR("No se pudo escribir {}: {}", _ini_path.toStdString(), error.toStdString());
        QMessageBox::critical(this, QStringLiteral("Error al guardar"),
                              QStringLiteral("No se pudo escribir %1:\n%2").arg(_ini_path, error));
        return;
    }
    LOG_INFO("Configuraci\u00f3n guardada en {}", _ini_path.toStdString());
    // Closes with Accepted only when the file was written.
    accept();
}

bool SetupDialog::download_running() const {
    // False before the first download and after the thread has finished.
    return _downloader && _downloader->isRunning();
}

void SetupDialog::_on_update_hosts() {
    // Ignored while a download runs or the button is disabled, so a double click starts only one
    // thread.
    if (download_running() || !_btn_hosts->isEnabled()) {
        return;
    }
    // Host files go to the data folder beside the configuration file.
    const QString data_dir = QDir(QFileInfo(_ini_path).absolutePath()).filePath("data");
    _btn_hosts->setEnabled(false);
    _btn_hosts->setText(QStringLiteral("Descargando\u2026"));

    // A finished earlier downloader is freed before the next; wait returns at once since it is no
    // longer running.
    if (_downloader) {
        _downloader->wait();
        delete _downloader;
        _downloader = nullptr;
    }
    _downloader = new HostDownloader(data_dir, this);
    _downloader->set_server(QUrl(_hosts_url));
    // The SSL configuration and time limit are applied only when set on the dialog; otherwise the
    // downloader's own are used.
    if (_download_ssl) {
        _downloader->set_ssl_configuration(*_download_ssl);
    }
    if (_download_time_limit_ms) {
        _downloader->set_time_limit_ms(*_download_time_limit_ms);
    }
    // The button is re-enabled only by the error or done slot, so it stays disabled for the whole
    // download.
    connect(_downloader, &HostDownloader::sig_progress, this, &SetupDialog::_on_hosts_progress);
    connect(_downloader, &HostDownloader::sig_error, this, &SetupDialog::_on_hosts_error);
    connect(_downloader, &HostDownloader::sig_done, this, &SetupDialog::_on_hosts_done);
    _downloader->start();
}

void SetupDialog::_on_hosts_progress(int done, int total, const QString& /*fname*/) {
    // Example: done 3 of total 7 shows "Descargando 3/7…".
    _btn_hosts->setText(QStringLiteral("Descargando %1/%2\u2026").arg(done).arg(total));
}

void SetupDialog::_on_hosts_error(const QString& message) {
    _btn_hosts->setEnabled(true);
    _btn_hosts->setText(QStringLiteral("Actualizar Hosts"));
    QMessageBox::critical(this, QStringLiteral("Error al descargar"), message);
}

void SetupDialog::_on_hosts_done() {
    _btn_hosts->setEnabled(true);
    _btn_hosts->setText(QStringLiteral("Actualizar Hosts"));
    // Emitted before the modal box, so receivers act on the new files without waiting for it to
    // close.
    emit hosts_updated();
    QMessageBox::information(this, QStringLiteral("Hosts actualizados"),
                             QStringLiteral("Los archivos de hosts fueron descargados "
                                            "correctamente."));
}

void SetupDialog::_stop_download() {
    if (_downloader) {
        // Asks the thread to stop, then blocks until it ends; a finished thread returns at once.
        _downloader->request_stop();
        _downloader->wait();
    }
}

void SetupDialog::done(int result) {
    // Accept, reject and the close button all pass through done(), so the download is stopped
    // before the dialog hides.
    _stop_download();
    QDialog::done(result);
}

void SetupDialog::_build_mqtt_group(QVBoxLayout* root) {
    root->addSpacing(14);
    root->addWidget(widgets::_hsep());
    root->addSpacing(10);
    root->addWidget(section_title(QStringLiteral("MQTT")));
    root->addSpacing(8);
    QGridLayout* grid = section_grid();
    // Placeholders state what empty means; port and keepalive show their defaults.
    _mqtt.host = line_edit(QStringLiteral("vac\u00edo: sin MQTT"));
    _mqtt.port = line_edit(QString::number(settings::DEFAULT_MQTT_PORT), 5);
    // The validator limits the port field to integers from 1 to 65535.
    _mqtt.port->setValidator(new QIntValidator(1, 65535, _mqtt.port));
    _mqtt.username = line_edit(QString());
    _mqtt.password = line_edit(QString());
    _mqtt.password->setEchoMode(QLineEdit::Password);
    _mqtt.name = line_edit(QString::fromLatin1(settings::DEFAULT_MQTT_NAME));
    _mqtt.keepalive = line_edit(QString::number(settings::DEFAULT_MQTT_KEEPALIVE), 5);
    // Keepalive, in seconds, is limited to integers from 5 to 65535.
    _mqtt.keepalive->setValidator(new QIntValidator(5, 65535, _mqtt.keepalive));
    _mqtt.ca_file = line_edit(QStringLiteral("vac\u00edo: sin TLS"));
    _mqtt.commands =
        new QCheckBox(QStringLiteral("&Aceptar \u00f3rdenes remotas (LinkYSF, UnLink)"));
    _mqtt.commands->setStyleSheet(QString::fromLatin1(CHECK_CSS));
    // Caption and field pairs, laid out in this order, one grid row each; the & letters are the
    // captions' mnemonics.
    const std::pair<const char*, QLineEdit*> rows[] = {
        {"Serv&idor:", _mqtt.host},    {"Pue&rto:", _mqtt.port},
        {"&Usuario:", _mqtt.username}, {"Co&ntrase\u00f1a:", _mqtt.password},
        {"Pr&efijo:", _mqtt.name},     {"&Keepalive (s):", _mqtt.keepalive},
        {"CA T&LS:", _mqtt.ca_file},
    };
    int row = 0;
    for (const auto& [text, field] : rows) {
        grid->addWidget(caption(QString::fromUtf8(text), field), row, 0);
        grid->addWidget(field, row, 1);
        ++row;
    }
    // The checkbox goes under the last row, in the field column.
    grid->addWidget(_mqtt.commands, row, 1);
    root->addLayout(grid);
}

// Fills the MQTT fields from the form; the reverse of the MQTT part of _form.
void SetupDialog::_load_mqtt(const settings::Form::Mqtt& mqtt) {
    const auto q = [](const std::string& text) { return QString::fromStdString(text); };
    _mqtt.host->setText(q(mqtt.host));
    _mqtt.port->setText(q(mqtt.port));
    _mqtt.username->setText(q(mqtt.username));
    _mqtt.password->setText(q(mqtt.password));
    _mqtt.name->setText(q(mqtt.name));
    _mqtt.keepalive->setText(q(mqtt.keepalive));
    _mqtt.commands->setChecked(mqtt.commands);
    _mqtt.ca_file->setText(q(mqtt.ca_file));
}
