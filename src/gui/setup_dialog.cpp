#include "gui/setup_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSerialPortInfo>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/log.h"
#include "common/settings.h"
#include "gui/host_downloader.h"
#include "gui/styles.h"
#include "gui/widgets.h"

namespace {

const QString DASH = QStringLiteral("\u2014");
constexpr int ROW_HEIGHT = 30;
constexpr int CAPTION_WIDTH = 120;

// Local sheet of the dialog, over the application's dark theme.
const char* const DIALOG_CSS = R"(
QDialog { background-color: #0d1117; }
QScrollArea#setup_scroll, QWidget#setup_form { background: transparent; }
QLineEdit, QComboBox {
    font-family: "Consolas";
    font-size: 12px;
    background-color: #161b22;
    color: #c9d1d9;
    border: 1px solid #30363d;
    border-radius: 5px;
    padding: 0px 10px;
}
QLineEdit:focus { border: 1px solid #00d4d8; }
QComboBox:hover { border: 1px solid #00d4d8; }
QComboBox::drop-down { border: none; width: 20px; }
QComboBox::down-arrow {
    image: url(:/tarnvale/down_arrow.png);
    width: 8px; height: 5px;
    margin-right: 6px;
}
)";

const char* const REFRESH_CSS = R"(
QPushButton { background-color: #161b22; color: #c9d1d9; border: 1px solid #30363d;
              border-radius: 5px; font-family: "Segoe UI"; font-size: 11px; padding: 0px; }
QPushButton:hover { border: 1px solid #00d4d8; color: #00d4d8; }
)";

const char* const HOSTS_CSS = R"(
QPushButton { background-color: #161b22; color: #e8a020; border: 1px solid #e8a020;
              border-radius: 5px; font-family: "Segoe UI"; font-size: 12px; }
QPushButton:hover { background-color: #2a1f0a; }
QPushButton:pressed { background-color: #1a1205; }
QPushButton:disabled { color: #4a5568; border: 1px solid #30363d; }
)";

const char* const CANCEL_CSS = R"(
QPushButton { background-color: #161b22; color: #c9d1d9; border: 1px solid #30363d;
              border-radius: 5px; font-family: "Segoe UI"; font-size: 12px; }
QPushButton:hover { border: 1px solid #00d4d8; color: #00d4d8; background-color: #1f2937; }
QPushButton:pressed { background-color: #0d2233; }
)";

const char* const SAVE_CSS = R"(
QPushButton { background-color: #0d2233; color: #00d4d8; border: 1px solid #00d4d8;
              border-radius: 5px; font-family: "Segoe UI"; font-size: 12px; font-weight: bold; }
QPushButton:hover { background-color: #0a3347; }
QPushButton:pressed { background-color: #061a26; }
)";

std::string text_of(const QLineEdit* edit) {
    return edit->text().trimmed().toStdString();
}

// A field's caption; its marked letter (after "&") moves the focus to the field.
QLabel* caption(const QString& text, QWidget* field) {
    QLabel* label = widgets::_lbl(text, 10, styles::CYAN);
    label->setFixedSize(CAPTION_WIDTH, ROW_HEIGHT);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setBuddy(field);
    return label;
}

QLabel* section_title(const QString& text) {
    auto* label = new QLabel(text.toUpper());
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; font-size: 10px; "
                                        "font-weight: bold; letter-spacing: 1px;")
                             .arg(styles::CYAN));
    return label;
}

QGridLayout* section_grid() {
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    grid->setColumnMinimumWidth(0, CAPTION_WIDTH);
    grid->setColumnStretch(1, 1);
    return grid;
}

QLineEdit* line_edit(const QString& placeholder, int max_length = 0) {
    auto* edit = new QLineEdit;
    QFont font(QString::fromLatin1(styles::FONT_MONO), 11);
    edit->setFont(font);
    edit->setFixedHeight(ROW_HEIGHT);
    edit->setPlaceholderText(placeholder);
    if (max_length > 0) {
        edit->setMaxLength(max_length);
    }
    return edit;
}

QComboBox* combo() {
    auto* box = new QComboBox;
    box->setFont(QFont(QString::fromLatin1(styles::FONT_MONO), 11));
    box->setFixedHeight(ROW_HEIGHT);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return box;
}

// Upper-cases the field's text whenever it changes to something that is not upper case.
void force_upper(QLineEdit* edit) {
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) {
        const QString upper = text.toUpper();
        if (upper != text) {
            const int pos = edit->cursorPosition();
            edit->setText(upper);
            edit->setCursorPosition(std::min(pos, static_cast<int>(upper.size())));
        }
    });
}

QPushButton* button(const QString& text, const char* css, int pt, bool bold) {
    auto* btn = new QPushButton(text);
    QFont font(QString::fromLatin1(styles::FONT_UI), pt);
    font.setBold(bold);
    btn->setFont(font);
    btn->setStyleSheet(QString::fromLatin1(css));
    btn->setAutoDefault(false);
    return btn;
}

}  // namespace

namespace setup_dialog {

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

bool same_port(const QString& a, const QString& b) {
    if (a == b) {
        return true;
    }
    const QString real_a = QFileInfo(a).canonicalFilePath();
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
    _refresh_ports();
    // 530 x 780 where the screen allows; on a lower screen (a 1366 x 768 laptop) the dialog
    // takes the height there is and the form scrolls.
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    int height = PREFERRED_HEIGHT;
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
        height = std::min(height, screen->availableGeometry().height() - SCREEN_ALLOWANCE);
    }
    resize(PREFERRED_WIDTH, std::max(height, MIN_HEIGHT));
}

SetupDialog::~SetupDialog() {
    _stop_download();
}

bool SetupDialog::is_configured(const config::Config& cfg) {
    return settings::Settings(cfg).form().configured();
}

void SetupDialog::_build_ui() {
    // The form scrolls when the screen is lower than the dialog; the buttons stay in view.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 14);
    outer->setSpacing(0);
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("setup_scroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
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
    for (const char* model : setup_dialog::MODELS) {
        _combo_model->addItem(QString::fromLatin1(model), QString::fromLatin1(model));
    }
    grid->addWidget(caption(QStringLiteral("&Modelo:"), _combo_model), 0, 0);
    grid->addWidget(_combo_model, 0, 1);

    _combo_port = combo();
    // A port may be typed: a stable name, or a device the enumeration does not list.
    _combo_port->setEditable(true);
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
    grid->addWidget(new QLabel, 2, 0);
    grid->addWidget(_lbl_port_desc, 2, 1);
    _lbl_port_warning = widgets::_lbl(
        QStringLiteral("\u26a0  Sin puertos detectados \u2014 conect\u00e1 la radio y "
                       "presion\u00e1 Actualizar"),
        9, styles::AMBER);
    _lbl_port_warning->setWordWrap(true);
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
    offset_label->setBuddy(_edit_offset);
    auto* freq_row = new QHBoxLayout;
    freq_row->setSpacing(8);
    freq_row->addWidget(_edit_freq, 2);
    freq_row->addWidget(offset_label);
    freq_row->addWidget(_edit_offset, 2);
    grid->addWidget(caption(QStringLiteral("&Frecuencia:"), _edit_freq), 0, 0);
    grid->addLayout(freq_row, 0, 1);
    _combo_power = combo();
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
    connect(_combo_port, &QComboBox::editTextChanged, this, [this] { _on_port_changed(-1); });
    connect(_btn_hosts, &QPushButton::clicked, this, &SetupDialog::_on_update_hosts);
    connect(_btn_cancel, &QPushButton::clicked, this, &SetupDialog::reject);
    connect(_btn_save, &QPushButton::clicked, this, &SetupDialog::_on_save);
}

void SetupDialog::_load_values() {
    const settings::Settings loaded(_cfg);
    const settings::Form& form = loaded.form();
    const auto qs = [](const std::string& s) { return QString::fromStdString(s); };
    const int model_index = _combo_model->findData(qs(form.model));
    _combo_model->setCurrentIndex(model_index >= 0 ? model_index : 0);

    _current_port = qs(form.port);

    _edit_sysop->setText(qs(form.sysop));
    _edit_callsign->setText(qs(form.callsign));
    _edit_freq->setText(qs(form.freq));
    _edit_offset->setText(qs(form.offset));

    const int power_index = _combo_power->findData(qs(form.power));
    _combo_power->setCurrentIndex(power_index >= 0 ? power_index : 0);

    _edit_grid->setText(qs(form.grid_locator));
    _edit_dmr_id->setText(qs(form.dmr_id));
    _edit_bm_server->setText(qs(form.bm_server));
    _edit_bm_password->setText(qs(form.bm_password));
    _hosts_url = qs(loaded.servers().hosts_url);
}

void SetupDialog::_refresh_ports() {
    const QSignalBlocker block(_combo_port);
    _combo_port->clear();
    _port_map.clear();
    const setup_dialog::PortList ports = _ports ? _ports() : setup_dialog::PortList{};
    if (!ports.empty()) {
        _lbl_port_warning->setVisible(false);
        int index = -1;
        for (const auto& [device, desc] : ports) {
            if (index < 0 && !_current_port.isEmpty() &&
                setup_dialog::same_port(device, _current_port)) {
                index = _combo_port->count();
            }
            _combo_port->addItem(device, device);
            _port_map.insert(device, desc);
        }
        _combo_port->setCurrentIndex(index >= 0 ? index : 0);
        if (index >= 0) {
            // The configured name stays as written: a stable by-id name is not swapped for the
            // device it points to today.
            _combo_port->setEditText(_current_port);
        }
    } else {
        _lbl_port_warning->setVisible(true);
    }
    _on_port_changed(_combo_port->currentIndex());
}

void SetupDialog::_on_port_changed(int /*index*/) {
    const QString typed = _combo_port->currentText().trimmed();
    QString desc = DASH;
    for (auto it = _port_map.cbegin(); it != _port_map.cend(); ++it) {
        if (!typed.isEmpty() && setup_dialog::same_port(it.key(), typed)) {
            desc = it.value();
            break;
        }
    }
    _lbl_port_desc->setText(desc);
}

void SetupDialog::_on_save() {
    const QVariant model = _combo_model->currentData();
    // What the list shows, typed or picked.
    const QString port = _combo_port->currentText().trimmed();
    const QVariant power = _combo_power->currentData();

    settings::Form form;
    form.model = model.isValid() ? model.toString().toStdString() : settings::DEFAULT_MODEL;
    form.port = port.toStdString();
    form.sysop = text_of(_edit_sysop);
    form.callsign = text_of(_edit_callsign);
    form.freq = text_of(_edit_freq);
    form.offset = text_of(_edit_offset);
    form.power = power.isValid() ? power.toString().toStdString() : settings::STORED_POWER;
    form.grid_locator = text_of(_edit_grid);
    form.dmr_id = text_of(_edit_dmr_id);
    form.bm_server = text_of(_edit_bm_server);
    form.bm_password = text_of(_edit_bm_password);
    settings::store(_cfg, form);

    const std::filesystem::path path = _ini_path.toStdString();
    QString error;
    try {
        if (path.has_parent_path()) {
            std::filesystem::create_directories(path.parent_path());
        }
        _cfg.save(path);
    } catch (const std::filesystem::filesystem_error& e) {
        error = QString::fromStdString(e.code().message());
    } catch (const config::ConfigError& e) {
        // The writer's message starts with its own "could not save <path>: "; the box names the
        // path already, so only the reason is kept.
        error = QString::fromStdString(e.what());
        const QString prefix = QStringLiteral("No se pudo guardar %1: ").arg(_ini_path);
        if (error.startsWith(prefix)) {
            error = error.mid(prefix.size());
        }
    }
    if (!error.isEmpty()) {
        LOG_ERROR("No se pudo escribir {}: {}", _ini_path.toStdString(), error.toStdString());
        QMessageBox::critical(this, QStringLiteral("Error al guardar"),
                              QStringLiteral("No se pudo escribir %1:\n%2").arg(_ini_path, error));
        return;
    }
    LOG_INFO("Configuraci\u00f3n guardada en {}", _ini_path.toStdString());
    accept();
}

bool SetupDialog::download_running() const {
    return _downloader && _downloader->isRunning();
}

void SetupDialog::_on_update_hosts() {
    if (download_running() || !_btn_hosts->isEnabled()) {
        return;
    }
    const QString data_dir = QDir(QFileInfo(_ini_path).absolutePath()).filePath("data");
    _btn_hosts->setEnabled(false);
    _btn_hosts->setText(QStringLiteral("Descargando\u2026"));

    if (_downloader) {
        _downloader->wait();
        delete _downloader;
        _downloader = nullptr;
    }
    _downloader = new HostDownloader(data_dir, this);
    _downloader->set_server(QUrl(_hosts_url));
    if (_download_ssl) {
        _downloader->set_ssl_configuration(*_download_ssl);
    }
    if (_download_time_limit_ms) {
        _downloader->set_time_limit_ms(*_download_time_limit_ms);
    }
    connect(_downloader, &HostDownloader::sig_progress, this, &SetupDialog::_on_hosts_progress);
    connect(_downloader, &HostDownloader::sig_error, this, &SetupDialog::_on_hosts_error);
    connect(_downloader, &HostDownloader::sig_done, this, &SetupDialog::_on_hosts_done);
    _downloader->start();
}

void SetupDialog::_on_hosts_progress(int done, int total, const QString& /*fname*/) {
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
    emit hosts_updated();
    QMessageBox::information(this, QStringLiteral("Hosts actualizados"),
                             QStringLiteral("Los archivos de hosts fueron descargados "
                                            "correctamente."));
}

void SetupDialog::_stop_download() {
    if (_downloader) {
        _downloader->request_stop();
        _downloader->wait();
    }
}

void SetupDialog::done(int result) {
    _stop_download();
    QDialog::done(result);
}
