/*
 * Builds and runs the reflector group box: a state line, a protocol selector, a count line with a
 * download button, one destination row per protocol, and the connect and disconnect buttons. A
 * protocol change shows only that protocol's row and rewrites the button texts and the count line.
 * The YSF and XLX lists are item models seen through case-insensitive filter proxies, so combo
 * indices are proxy rows that must be mapped back before a host is read. load_lists and the set_*
 * functions fill the lists and drop a protocol from _missing, while show_missing adds it. choice()
 * turns the visible row into a ReflectorChoice or a warning.
 */
#include "gui/reflector_group.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSortFilterProxyModel>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "gui/styles.h"
#include "gui/widgets.h"

namespace {

// Height of every combo box and line edit in the group.
constexpr int FIELD_HEIGHT = 28;

// Returns a margin-free row widget and hands back its layout through `layout`, so the caller can
// fill the row and then show or hide it as one widget.
QWidget* row_container(int spacing, QHBoxLayout*& layout) {
    auto* row = new QWidget;
    layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return row;
}

QLabel* text_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(QFont(QString::fromLatin1(styles::FONT_UI), 10));
    label->setStyleSheet(widgets::_label_css(styles::TEXT, styles::FONT_UI, 10, false));
    return label;
}

QComboBox* list_combo() {
    auto* box = new QComboBox;
    box->setFixedHeight(FIELD_HEIGHT);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return box;
}

QLineEdit* filter_edit() {
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(QStringLiteral("Filtrar\u2026"));
    edit->setFixedSize(90, FIELD_HEIGHT);
    return edit;
}

// Filters column 0 without regard to case: typing "abc" keeps an item whose text is "#01 | ABC
// room".
QSortFilterProxyModel* filter_proxy(QStandardItemModel* source, QObject* parent) {
    auto* proxy = new QSortFilterProxyModel(parent);
    proxy->setSourceModel(source);
    proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy->setFilterKeyColumn(0);
    return proxy;
}

}  // namespace

ReflectorGroup::ReflectorGroup(QWidget* parent)
    : CapsGroupBox(QStringLiteral("Reflector"), parent) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 6, 8, 8);
    root->setSpacing(5);

    auto* state_row = new QHBoxLayout;
    state_row->setSpacing(8);
    _ref_dot = new StatusDot;
    _lbl_ref_state = new ElidedLabel;
    _lbl_ref_state->setObjectName(QStringLiteral("reflector_state"));
    state_row->addWidget(_ref_dot);
    state_row->addWidget(_lbl_ref_state, 1);
    root->addLayout(state_row);
    // Sets the initial "Sin enlace" look early; show_state touches only the dot and the label made
    // just above.
    show_state(station::ReflectorState::none, QString());

    auto* protocol_row = new QHBoxLayout;
    protocol_row->setSpacing(6);
    _combo_protocol = new QComboBox;
    _combo_protocol->setFixedHeight(FIELD_HEIGHT);
    _combo_protocol->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // These texts are the words protocol_of reads. A text it does not know maps to no protocol,
    // and choice() then falls back to YSF.
    _combo_protocol->addItems(
        {QStringLiteral("YSF"), QStringLiteral("FCS"), QStringLiteral("XLX")});
    protocol_row->addWidget(text_label(QStringLiteral("Protocolo:")));
    protocol_row->addWidget(_combo_protocol, 1);
    root->addLayout(protocol_row);

    _lbl_host_count =
        widgets::_lbl(QStringLiteral("Cargando reflectores\u2026"), 10, styles::MUTED);
    _btn_download = new QPushButton(QStringLiteral("Descargar listas\u2026"));
    _btn_download->setObjectName(QStringLiteral("btn_primary"));
    _btn_download->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _btn_download->setToolTip(
        QStringLiteral("Descarga las listas de reflectores desde el servidor de hosts"));
    // Hidden until _on_protocol_changed finds the chosen protocol in _missing.
    _btn_download->setVisible(false);
    connect(_btn_download, &QPushButton::clicked, this, &ReflectorGroup::download_requested);
    auto* count_row = new QHBoxLayout;
    count_row->setSpacing(6);
    count_row->addWidget(_lbl_host_count, 1);
    count_row->addWidget(_btn_download);
    root->addLayout(count_row);

    // Set by each row_container call below and reused for the next row.
    QHBoxLayout* row = nullptr;

    _host_model = new QStandardItemModel(this);
    _proxy = filter_proxy(_host_model, this);
    _row_ysf = row_container(6, row);
    _search_edit = filter_edit();
    _combo_ref = list_combo();
    // The combo shows the proxy, so its current index is a proxy row; current_host and restore go
    // through _proxy for that reason.
    _combo_ref->setModel(_proxy);
    _combo_ref->setMaxVisibleItems(18);
    row->addWidget(_search_edit);
    row->addWidget(_combo_ref, 1);
    root->addWidget(_row_ysf);

    _row_fcs = row_container(5, row);
    _combo_fcs_server = list_combo();
    _combo_fcs_server->setPlaceholderText(QStringLiteral("Servidor FCS\u2026"));
    _combo_fcs_room = new QComboBox;
    _combo_fcs_room->setFixedSize(70, FIELD_HEIGHT);
    // Rooms 01 to 99, zero-padded to two digits, so index 0 is room "01". restore finds a room by
    // this text, and choice() sends the same text as the room.
    for (int room = 1; room <= 99; ++room) {
        _combo_fcs_room->addItem(QStringLiteral("%1").arg(room, 2, 10, QLatin1Char('0')));
    }
    _combo_fcs_room->setCurrentIndex(0);
    row->addWidget(_combo_fcs_server, 1);
    row->addWidget(_combo_fcs_room);
    _row_fcs->setVisible(false);
    root->addWidget(_row_fcs);

    _xlx_model = new QStandardItemModel(this);
    _xlx_proxy = filter_proxy(_xlx_model, this);
    _row_xlx = row_container(5, row);
    _search_edit_xlx = filter_edit();
    _combo_xlx = list_combo();
    _combo_xlx->setModel(_xlx_proxy);
    _combo_xlx->setMaxVisibleItems(18);
    _combo_xlx_module = new QComboBox;
    _combo_xlx_module->setFixedSize(58, FIELD_HEIGHT);
    _combo_xlx_module->setToolTip(QStringLiteral("M\u00f3dulo del reflector XLX"));
    _combo_xlx_module->setAccessibleName(QStringLiteral("M\u00f3dulo XLX"));
    // The dash entry carries empty data, meaning no module; each letter entry carries its letter,
    // which choice() sends as the room.
    _combo_xlx_module->addItem(QStringLiteral("\u2014"), QString());
    for (char module = 'A'; module <= 'J'; ++module) {
        _combo_xlx_module->addItem(QString(QLatin1Char(module)), QString(QLatin1Char(module)));
    }
    row->addWidget(_search_edit_xlx);
    row->addWidget(_combo_xlx, 1);
    row->addWidget(_combo_xlx_module);
    _row_xlx->setVisible(false);
    root->addWidget(_row_xlx);

    _row_bm = row_container(5, row);
    _bm_tg_edit = new QLineEdit;
    _bm_tg_edit->setFixedHeight(FIELD_HEIGHT);
    _bm_tg_edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _bm_tg_edit->setPlaceholderText(QStringLiteral("ej: 7220"));
    // Digits only: a locale-aware number check would let "7.220" or "+7220" through.
    _bm_tg_edit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QString::fromLatin1(TALK_GROUP_PATTERN)), _bm_tg_edit));
    row->addWidget(text_label(QStringLiteral("TG para conectar:")));
    row->addWidget(_bm_tg_edit, 1);
    _row_bm->setVisible(false);
    root->addWidget(_row_bm);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    _btn_ref_connect = new QPushButton(QStringLiteral("Conectar reflector"));
    _btn_ref_connect->setObjectName(QStringLiteral("btn_primary"));
    _btn_ref_connect->setFixedHeight(30);
    _btn_ref_disconnect = new QPushButton(QStringLiteral("Desconectar reflector"));
    _btn_ref_disconnect->setObjectName(QStringLiteral("btn_danger"));
    _btn_ref_disconnect->setFixedHeight(30);
    _btn_ref_disconnect->setEnabled(false);
    buttons->addWidget(_btn_ref_connect, 1);
    buttons->addWidget(_btn_ref_disconnect, 1);
    root->addLayout(buttons);
    connect(_btn_ref_connect, &QPushButton::clicked, this, &ReflectorGroup::connect_clicked);
    connect(_btn_ref_disconnect, &QPushButton::clicked, this, &ReflectorGroup::disconnect_clicked);

    // Connected only now, so that adding the items above did not run the handler.
    connect(_combo_protocol, &QComboBox::currentTextChanged, this,
            &ReflectorGroup::_on_protocol_changed);
    connect(_search_edit, &QLineEdit::textChanged, this, &ReflectorGroup::_filter_hosts);
    // Enter in the talk-group or a filter field connects, as the button would.
    for (QLineEdit* edit : {_search_edit, _search_edit_xlx, _bm_tg_edit}) {
        // Acts only while the connect button is enabled, which set_controls ties to the radio
        // being on, so Enter cannot connect when a click could not.
        connect(edit, &QLineEdit::returnPressed, this, [this] {
            if (_btn_ref_connect->isEnabled()) {
                emit connect_clicked();
            }
        });
    }
    connect(_search_edit_xlx, &QLineEdit::textChanged, this, &ReflectorGroup::_filter_xlx_hosts);
}

void ReflectorGroup::set_controls(bool radio_on, station::ReflectorState state) {
    // Every state other than none counts as active, so connecting, no_answer and relinking also
    // enable the disconnect button and the "Cambiar reflector" text.
    _active = state != station::ReflectorState::none;
    // While linked the lists stay usable: the connect button then switches to the new choice.
    _btn_ref_connect->setEnabled(radio_on);
    _btn_ref_disconnect->setEnabled(_active);
    // All destination inputs follow the radio state alone, not the link state; the protocol
    // selector is not in this list and is left as it is.
    for (QWidget* w :
         {static_cast<QWidget*>(_combo_ref), static_cast<QWidget*>(_search_edit),
          static_cast<QWidget*>(_combo_fcs_server), static_cast<QWidget*>(_combo_fcs_room),
          static_cast<QWidget*>(_combo_xlx), static_cast<QWidget*>(_search_edit_xlx),
          static_cast<QWidget*>(_combo_xlx_module), static_cast<QWidget*>(_bm_tg_edit)}) {
        w->setEnabled(radio_on);
    }
    // Runs last, so the texts see the new _active.
    _set_button_texts();
}

void ReflectorGroup::_set_button_texts() {
    // Reads the selector at call time, so both set_controls and a protocol change keep the texts
    // current.
    const bool bm = protocol_of(_combo_protocol->currentText()) == Protocol::bm_ysf_direct;
    // An active link gives "Cambiar reflector" whatever the protocol; only without one does BM get
    // its TG wording.
    _btn_ref_connect->setText(_active ? QStringLiteral("Cambiar reflector")
                              : bm    ? QStringLiteral("Conectar con TG")
                                      : QStringLiteral("Conectar reflector"));
    _btn_ref_disconnect->setText(bm ? QStringLiteral("Desconectar TG")
                                    : QStringLiteral("Desconectar reflector"));
}

void ReflectorGroup::show_state(station::ReflectorState state, const QString& name) {
    using station::ReflectorState;
    QString text;
    // Defaults are the look of the none state; each case overrides what differs.
    const char* dot = "disconnected";
    const char* colour = styles::MUTED;
    switch (state) {
        case ReflectorState::none:
            text = QStringLiteral("Sin enlace");
            break;
        case ReflectorState::connecting:
            text = QStringLiteral("Conectando\u2026");
            dot = "connecting";
            colour = styles::AMBER;
            break;
        case ReflectorState::linked:
            text = QStringLiteral("Enlazado a %1").arg(name);
            dot = "connected";
            colour = styles::GREEN;
            break;
        // no_answer and relinking share one look: red text, the error dot and the same retry
        // message.
        case ReflectorState::no_answer:
        case ReflectorState::relinking:
            text = QStringLiteral("Sin respuesta \u2014 reintentando");
            dot = "error";
            colour = styles::RED;
            break;
    }
    _lbl_ref_state->setText(text);
    _lbl_ref_state->setStyleSheet(widgets::_label_css(colour, styles::FONT_UI, 10, true));
    // A screen reader reads the state itself.
    _lbl_ref_state->setAccessibleName(text);
    _ref_dot->set_state(QString::fromLatin1(dot));
}

void ReflectorGroup::_update_bm_option(bool offer) {
    // Looked up by text, so the BM item is found wherever it sits. Adding it only when it is
    // absent keeps repeated calls from making duplicates.
    const int index = _combo_protocol->findText(QString::fromLatin1(BM_PROTOCOL));
    if (offer && index < 0) {
        _combo_protocol->addItem(QString::fromLatin1(BM_PROTOCOL));
    } else if (!offer && index >= 0) {
        // When it was current the selector moves on and the protocol handling runs for the new one.
        _combo_protocol->removeItem(index);
    }
}

void ReflectorGroup::set_bm_master(const QString& server, const QString& password) {
    _bm_server = server.trimmed();
    // Both values must be non-blank after trimming, so a password of spaces removes the option
    // just as an empty one does. Only the server is kept, for choice().
    _update_bm_option(!_bm_server.isEmpty() && !password.trimmed().isEmpty());
}

station::Target ReflectorGroup::target_of(const ReflectorChoice& choice) {
    station::Target target;
    target.link = {choice.host.toStdString(), choice.port, choice.protocol,
                   choice.room.toStdString()};
    // A choice without a list name, such as a talk group, is named by station::address_name of its
    // link.
    target.name =
        choice.name.isEmpty() ? station::address_name(target.link) : choice.name.toStdString();
    target.ysf_id = choice.ysf_id.toStdString();
    return target;
}

// Writes every key for every protocol, with empty strings in the others' keys. For example, an FCS
// target gives fcs_server = host and fcs_room = room, while ysf_id, xlx_host, xlx_module and
// talk_group are empty.
QJsonObject ReflectorGroup::remembered_of(const station::Target& target) {
    const Protocol protocol = target.link.protocol;
    const QString host = QString::fromStdString(target.link.host);
    const QString room = QString::fromStdString(target.link.room);
    const std::string_view name = ysf_client::protocol_name(protocol);
    const auto when = [protocol](Protocol p, const QString& value) {
        return protocol == p ? value : QString();
    };
    return QJsonObject{
        {QStringLiteral("protocol"),
         QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))},
        {QStringLiteral("ysf_id"), when(Protocol::ysf, QString::fromStdString(target.ysf_id))},
        {QStringLiteral("fcs_server"), when(Protocol::fcs, host)},
        {QStringLiteral("fcs_room"), when(Protocol::fcs, room)},
        {QStringLiteral("xlx_host"), when(Protocol::xlx, host)},
        {QStringLiteral("xlx_module"), when(Protocol::xlx, room)},
        {QStringLiteral("talk_group"), when(Protocol::bm_ysf_direct, room)},
    };
}

void ReflectorGroup::restore(const QJsonObject& choice) {
    // An unknown protocol word leaves the selector as it is. Each field below is restored on its
    // own, whichever protocol ends up current.
    const int protocol =
        _combo_protocol->findText(choice.value(QStringLiteral("protocol")).toString());
    if (protocol >= 0) {
        _combo_protocol->setCurrentIndex(protocol);
    }
    const QString ysf_id = choice.value(QStringLiteral("ysf_id")).toString();
    // Searches the proxy rows, which are the rows the combo indexes, so a matching row goes
    // straight to setCurrentIndex. An empty id skips the loop, and a host hidden by the current
    // filter is not found.
    for (int row = 0; !ysf_id.isEmpty() && row < _proxy->rowCount(); ++row) {
        if (_proxy->index(row, 0).data(Qt::UserRole).value<YSFHost>().id == ysf_id) {
            _combo_ref->setCurrentIndex(row);
            break;
        }
    }
    // After the protocol: a switch to FCS makes the first server current.
    const int server =
        _combo_fcs_server->findData(choice.value(QStringLiteral("fcs_server")).toString());
    if (server >= 0) {
        _combo_fcs_server->setCurrentIndex(server);
    }
    // Matched by the two-digit text; a value that is not one of 01 to 99 leaves the room as it is.
    const int room = _combo_fcs_room->findText(choice.value(QStringLiteral("fcs_room")).toString());
    if (room >= 0) {
        _combo_fcs_room->setCurrentIndex(room);
    }
    const QString xlx_host = choice.value(QStringLiteral("xlx_host")).toString();
    for (int row = 0; !xlx_host.isEmpty() && row < _xlx_proxy->rowCount(); ++row) {
        if (_xlx_proxy->index(row, 0).data(Qt::UserRole).value<XlxHost>().host == xlx_host) {
            _combo_xlx->setCurrentIndex(row);
            break;
        }
    }
    const int module =
        _combo_xlx_module->findData(choice.value(QStringLiteral("xlx_module")).toString());
    // An empty or unknown module gives index 0 or -1, and both end on the no-module entry.
    _combo_xlx_module->setCurrentIndex(std::max(module, 0));
    const QString talk_group = choice.value(QStringLiteral("talk_group")).toString();
    // Only a valid talk group is written, so the empty value kept for another protocol leaves the
    // field's text alone.
    if (is_talk_group(talk_group)) {
        _bm_tg_edit->setText(talk_group);
    }
}

void ReflectorGroup::show_missing(Protocol protocol) {
    // Each protocol is kept once, so repeated misses add nothing.
    if (!_missing.contains(protocol)) {
        _missing.append(protocol);
    }
    // Redraws only while that protocol is shown; otherwise the next protocol change reads
    // _missing.
    if (protocol_of(_combo_protocol->currentText()) == protocol) {
        refresh_protocol();
    }
}

void ReflectorGroup::_forget_missing(Protocol protocol) {
    _missing.removeAll(protocol);
    // Only the button is hidden here. The count line keeps its text until something rewrites it,
    // such as set_ysf_hosts or refresh_protocol.
    if (protocol_of(_combo_protocol->currentText()) == protocol) {
        _btn_download->setVisible(false);
    }
}

void ReflectorGroup::refresh_protocol() {
    // Runs the same handler as the selector's signal, including its pick of the first FCS server.
    _on_protocol_changed(_combo_protocol->currentText());
}

bool ReflectorGroup::is_talk_group(const QString& text) {
    // The anchored pattern must cover the whole text: "7220" passes, while "07220", "72200000" (8
    // digits) and "7220x" fail. It is static, so it is compiled once.
    static const QRegularExpression whole(
        QRegularExpression::anchoredPattern(QString::fromLatin1(TALK_GROUP_PATTERN)));
    return whole.match(text).hasMatch();
}

std::optional<ReflectorGroup::Protocol> ReflectorGroup::protocol_of(const QString& text) {
    // Goes through the client's word parser, so selector texts and saved protocol words must be
    // words it knows; any other text gives nullopt.
    return ysf_client::protocol_from_word(text.toStdString());
}

std::variant<ReflectorChoice, ChoiceWarning> ReflectorGroup::choice() const {
    // Unknown selector text is treated as YSF.
    const Protocol protocol = protocol_of(_combo_protocol->currentText()).value_or(Protocol::ysf);
    if (protocol == Protocol::ysf) {
        const std::optional<YSFHost> chosen = current_host();
        if (!chosen) {
            return ChoiceWarning{QStringLiteral("Sin reflector"),
                                 QStringLiteral("Seleccion\u00e1 un reflector.")};
        }
        // YSF has no room; the id is carried so that remembered_of can store it.
        return ReflectorChoice{protocol, chosen->host, chosen->port, {}, chosen->id, chosen->name};
    }
    if (protocol == Protocol::fcs) {
        const QString host = current_fcs_host();
        if (host.isEmpty()) {
            return ChoiceWarning{QStringLiteral("Sin servidor"),
                                 QStringLiteral("Seleccion\u00e1 un servidor FCS.")};
        }
        // FCS: a fixed port, the two-digit room text as the room, and the server's shown name as
        // the name.
        return ReflectorChoice{protocol, host,
                               FCS_PORT, _combo_fcs_room->currentText(),
                               {},       _combo_fcs_server->currentText()};
    }
    if (protocol == Protocol::xlx) {
        const std::optional<XlxHost> chosen = current_xlx();
        if (!chosen) {
            return ChoiceWarning{QStringLiteral("Sin reflector"),
                                 QStringLiteral("Seleccion\u00e1 un reflector XLX.")};
        }
        // The module letter, when one is chosen, travels as the room.
        const QString module = _combo_xlx_module->currentData().toString();
        // The dash entry's empty data gives an empty room.
        return ReflectorChoice{protocol, chosen->host, chosen->port, module, {}, chosen->name};
    }
    // Any other protocol is taken as BM. An empty field gets its own warning before the pattern
    // check.
    const QString room = _bm_tg_edit->text().trimmed();
    if (room.isEmpty()) {
        return ChoiceWarning{QStringLiteral("Sin TG"),
                             QStringLiteral("Ingres\u00e1 el TG para conectar.")};
    }
    if (!is_talk_group(room)) {
        return ChoiceWarning{
            QStringLiteral("TG no v\u00e1lido"),
            QStringLiteral("El TG lleva de 1 a 7 d\u00edgitos y no empieza con 0.")};
    }
    // The host is the stored BM master and the name stays empty, so target_of names it by its
    // address.
    return ReflectorChoice{protocol, _bm_server, BM_PORT, room, {}, {}};
}

void ReflectorGroup::_on_protocol_changed(const QString& text) {
    const std::optional<Protocol> protocol = protocol_of(text);
    const bool bm = protocol == Protocol::bm_ysf_direct;
    _row_ysf->setVisible(protocol == Protocol::ysf);
    _row_fcs->setVisible(protocol == Protocol::fcs);
    _row_xlx->setVisible(protocol == Protocol::xlx);
    _row_bm->setVisible(bm);

    _set_button_texts();

    // Every switch to FCS, refresh_protocol included, makes the first server current. This is why
    // restore sets the server after the protocol.
    if (protocol == Protocol::fcs && _combo_fcs_server->count() > 0) {
        _combo_fcs_server->setCurrentIndex(0);
    }

    // A text that maps to no protocol is never shown as missing.
    const bool missing = protocol && _missing.contains(*protocol);
    _btn_download->setVisible(missing);
    if (missing) {
        // The last branch names the XLX file for any protocol other than YSF and FCS.
        _lbl_host_count->setText(
            QString::fromLatin1(*protocol == Protocol::ysf   ? host_list::YSF_HOSTS_FILE
                                : *protocol == Protocol::fcs ? host_list::FCS_MASTERS_FILE
                                                             : host_list::XLX_HOSTS_FILE) +
            QStringLiteral(" no encontrado"));
    } else if (protocol == Protocol::ysf) {
        // An empty model reads as still loading rather than as an empty file.
        const int n = _host_model->rowCount();
        _lbl_host_count->setText(n > 0 ? QStringLiteral("%1 reflectores cargados").arg(n)
                                       : QStringLiteral("Cargando reflectores\u2026"));
    } else if (protocol == Protocol::fcs) {
        _lbl_host_count->setText(QStringLiteral("Seleccion\u00e1 un servidor FCS"));
    } else if (protocol == Protocol::xlx) {
        const int n = _xlx_model->rowCount();
        // For XLX, an empty model reads as the file not being found, even when XLX is not in
        // _missing.
        _lbl_host_count->setText(n > 0 ? QStringLiteral("%1 reflectores cargados").arg(n)
                                       : QStringLiteral("XLXHosts.txt no encontrado"));
    } else if (bm) {
        _lbl_host_count->setText(QStringLiteral("Ingres\u00e1 el TG para conectar"));
    }
}

void ReflectorGroup::_filter_hosts(const QString& text) {
    // A plain substring match with no wildcards or regex, so "a.b" matches only the literal text.
    _proxy->setFilterFixedString(text);
}

void ReflectorGroup::_filter_xlx_hosts(const QString& text) {
    _xlx_proxy->setFilterFixedString(text);
}

std::optional<QList<YSFHost>> ReflectorGroup::load_lists(const QString& ini_path,
                                                         const QString& program_dir,
                                                         const QString& last_ysf_id) {
    using host_list::ReadStatus;
    std::optional<QList<YSFHost>> hosts;
    // Each list is read on its own, and a failure in one does not stop the others.
    ysf_hosts::Loaded<YSFHost> ysf = ysf_hosts::load_ysf_hosts(ini_path, program_dir);
    if (ysf.status == ReadStatus::loaded) {
        // The entries are moved into the result and shown; only a loaded YSF list is returned, and
        // nullopt otherwise.
        hosts = std::move(ysf.entries);
        set_ysf_hosts(*hosts, last_ysf_id);
    }
    const auto fcs = ysf_hosts::load_fcs_masters(ini_path, program_dir);
    if (fcs.status == ReadStatus::loaded) {
        set_fcs_masters(fcs.entries);
    }
    const auto xlx = ysf_hosts::load_xlx_hosts(ini_path, program_dir);
    if (xlx.status == ReadStatus::loaded) {
        set_xlx_hosts(xlx.entries);
    }
    // A malformed list was logged by its reader and changes nothing here.
    for (const auto& [status, protocol] :
         {std::pair{ysf.status, Protocol::ysf}, std::pair{fcs.status, Protocol::fcs},
          std::pair{xlx.status, Protocol::xlx}}) {
        // Only a missing file triggers the offer; other statuses leave the list and the count line
        // as they were.
        if (status == ReadStatus::missing) {
            show_missing(protocol);
        }
    }
    return hosts;
}

void ReflectorGroup::set_ysf_hosts(const QList<YSFHost>& hosts, const QString& current_id) {
    // clear() also empties the proxy, so the combo's current index is set again below.
    _host_model->clear();
    QList<QStandardItem*> items;
    items.reserve(hosts.size());
    int current_row = -1;
    for (const YSFHost& host : hosts) {
        // Item text is "#id | name": id 12345 and name "Room" give "#12345 | Room", and the filter
        // matches against this text.
        auto* item = new QStandardItem(QStringLiteral("#%1 | %2").arg(host.id, host.name));
        item->setData(QVariant::fromValue(host), Qt::UserRole);
        item->setToolTip(widgets::_plain_tooltip(
            // One substitution for every field: a chained arg() would take a "%1" written in the
            // description or the host for the port's place.
            QStringLiteral("%1  %2:%3").arg(host.desc, host.host, QString::number(host.port))));
        item->setEditable(false);
        // The first host with the wanted id wins, and later duplicates are ignored. items.size()
        // before the append is the source row this host will get.
        if (current_row < 0 && !current_id.isEmpty() && host.id == current_id) {
            current_row = static_cast<int>(items.size());
        }
        items.append(item);
    }
    // One insertion for the whole list: the views are told once, not once per line.
    _host_model->invisibleRootItem()->appendRows(items);
    int proxy_row = 0;
    if (current_row >= 0) {
        // The source row is mapped through the proxy because the combo shows proxy rows. A host
        // hidden by the current filter maps to an invalid index, and row 0 is used instead.
        const QModelIndex mapped = _proxy->mapFromSource(_host_model->index(current_row, 0));
        if (mapped.isValid()) {
            proxy_row = mapped.row();
        }
    }
    // -1 when the proxy shows no rows, so the combo then has no current host.
    _combo_ref->setCurrentIndex(_proxy->rowCount() > 0 ? proxy_row : -1);
    _forget_missing(Protocol::ysf);
    if (protocol_of(_combo_protocol->currentText()) == Protocol::ysf) {
        // Counts hosts.size(), the whole list, not the rows left after filtering.
        _lbl_host_count->setText(QStringLiteral("%1 reflectores cargados").arg(hosts.size()));
    }
}

void ReflectorGroup::set_xlx_hosts(const QList<XlxHost>& hosts) {
    _xlx_model->clear();
    QList<QStandardItem*> items;
    items.reserve(hosts.size());
    for (const XlxHost& host : hosts) {
        auto* item = new QStandardItem(host.name);
        item->setData(QVariant::fromValue(host), Qt::UserRole);
        item->setToolTip(widgets::_plain_tooltip(host.host));
        item->setEditable(false);
        items.append(item);
    }
    _xlx_model->invisibleRootItem()->appendRows(items);
    // The first proxy row, which is the first host only when no filter hides it.
    _combo_xlx->setCurrentIndex(_xlx_proxy->rowCount() > 0 ? 0 : -1);
    _forget_missing(Protocol::xlx);
}

void ReflectorGroup::set_fcs_masters(const QList<FcsMaster>& masters) {
    _combo_fcs_server->clear();
    for (const FcsMaster& master : masters) {
        // The shown name is the item text and the host is the item data, which current_fcs_host
        // and restore read.
        _combo_fcs_server->addItem(master.name, master.host);
    }
    // No server is current after filling; a switch to FCS or refresh_protocol makes the first one
    // current.
    _combo_fcs_server->setCurrentIndex(-1);
    _forget_missing(Protocol::fcs);
}

std::optional<YSFHost> ReflectorGroup::current_host() const {
    const int row = _combo_ref->currentIndex();
    if (row < 0) {
        return std::nullopt;
    }
    // Maps the combo row to a proxy index and then to a source index, and reads the host from the
    // UserRole data set by set_ysf_hosts.
    const QModelIndex source = _proxy->mapToSource(_proxy->index(row, 0));
    const QVariant data = source.isValid() ? source.data(Qt::UserRole) : QVariant();
    // A row without YSFHost data gives nothing rather than an empty host.
    if (!data.canConvert<YSFHost>()) {
        return std::nullopt;
    }
    return data.value<YSFHost>();
}

std::optional<XlxHost> ReflectorGroup::current_xlx() const {
    const int row = _combo_xlx->currentIndex();
    if (row < 0) {
        return std::nullopt;
    }
    // Same mapping as current_host, through the XLX proxy and the data set by set_xlx_hosts.
    const QModelIndex source = _xlx_proxy->mapToSource(_xlx_proxy->index(row, 0));
    const QVariant data = source.isValid() ? source.data(Qt::UserRole) : QVariant();
    if (!data.canConvert<XlxHost>()) {
        return std::nullopt;
    }
    return data.value<XlxHost>();
}

QString ReflectorGroup::current_fcs_host() const {
    // Empty while no server is selected, even when the list holds servers.
    return _combo_fcs_server->currentIndex() < 0 ? QString()
                                                 : _combo_fcs_server->currentData().toString();
}
