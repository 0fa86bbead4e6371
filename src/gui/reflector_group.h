#pragma once

// The reflector group of the main window: protocol, destination (host lists, FCS room, talk
// group) and the connect and disconnect buttons.

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

#include "gui/widgets.h"
#include "gui/ysf_hosts.h"
#include "net/ysf_client.h"
#include "station/station_events.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QWidget;
class ElidedLabel;
class StatusDot;

// Where the user chose to link: the protocol, the server and its UDP port, the room (FCS room,
// talk group or XLX module, empty otherwise) and, for a YSF reflector, its id.
struct ReflectorChoice {
    ysf_client::Protocol protocol = ysf_client::Protocol::ysf;
    QString host;
    int port = 0;
    QString room;
    QString ysf_id;
    QString name;  // the destination's name in its host list; empty for a talk group
};

// Why nothing can be linked yet: the title and text of the warning to show.
struct ChoiceWarning {
    QString title;
    QString text;
};

class ReflectorGroup : public CapsGroupBox {
    Q_OBJECT
public:
    using Protocol = ysf_client::Protocol;
    static constexpr const char* BM_PROTOCOL = "BM YSF Direct";
    // The protocol of a selector text ("YSF", "FCS", "XLX", BM_PROTOCOL).
    static std::optional<Protocol> protocol_of(const QString& text);
    // Fixed UDP ports of FCS and XLX servers and of BrandMeister masters.
    static constexpr int FCS_PORT = ysf_client::default_port(Protocol::fcs);
    static constexpr int BM_PORT = ysf_client::default_port(Protocol::bm_ysf_direct);
    // A talk group: 1 to 7 ASCII digits, the first not 0.
    static constexpr const char* TALK_GROUP_PATTERN = "[1-9][0-9]{0,6}";
    static bool is_talk_group(const QString& text);

    explicit ReflectorGroup(QWidget* parent = nullptr);

    // Enables the controls as the radio's and the reflector's states allow: a destination is
    // chosen while the radio is up, linked or not ("Cambiar reflector" switches to it while
    // linked); "Desconectar" ends a link in any state, a login still waiting included.
    void set_controls(bool radio_on, station::ReflectorState state);
    // The state line: what the reflector link is doing, and where to (`name`).
    void show_state(station::ReflectorState state, const QString& name);
    // Offers "BM YSF Direct" as the last protocol, or removes it.
    void _update_bm_option(bool offer);
    // The BrandMeister master (trimmed) and password: the option is offered when both are set.
    void set_bm_master(const QString& server, const QString& password);

    // What the user chose, or the warning that says what is missing.
    std::variant<ReflectorChoice, ChoiceWarning> choice() const;

    // The station's destination for a choice, named by its list, else by host:port.
    static station::Target target_of(const ReflectorChoice& choice);
    // A destination the station linked as kept between runs (protocol, YSF reflector, FCS server
    // and room, XLX reflector and module, talk group; only the keys of its protocol hold a value),
    // and its restoring once the lists are loaded. What is no longer in the lists is left as the
    // lists have it; a record of older runs may hold every key.
    static QJsonObject remembered_of(const station::Target& target);
    void restore(const QJsonObject& choice);

    // The list of `protocol` was not found: while that protocol is chosen the count line says so
    // and offers to download the lists; the lists keep what they held.
    void show_missing(Protocol protocol);
    // Shows the row, buttons and count line of the current protocol again (after a reload).
    void refresh_protocol();

    // Reads the YSF, FCS and XLX lists of the configuration at `ini_path` (the installation
    // folder's when it has none) into the lists: a missing one is offered for download, one that
    // cannot be read leaves its list as it was. The YSF hosts, when their list was read.
    std::optional<QList<YSFHost>> load_lists(const QString& ini_path, const QString& program_dir,
                                             const QString& last_ysf_id);
    // Fills the YSF list, one entry per host in file order, and makes current the first host
    // whose id is `current_id` (when not empty), else the first entry. The count line tells how
    // many were loaded.
    void set_ysf_hosts(const QList<YSFHost>& hosts, const QString& current_id);
    // Fills the XLX list; the first entry becomes current.
    void set_xlx_hosts(const QList<XlxHost>& hosts);
    // Fills the FCS server list; no server is current until a protocol switch picks one.
    void set_fcs_masters(const QList<FcsMaster>& masters);

    // The current entry of each list, or nothing.
    std::optional<YSFHost> current_host() const;
    std::optional<XlxHost> current_xlx() const;
    // The host of the current FCS server; empty when none.
    QString current_fcs_host() const;

    // The widgets, reached by the tests; the window goes through the functions above.
    StatusDot* _ref_dot = nullptr;
    ElidedLabel* _lbl_ref_state = nullptr;
    QComboBox* _combo_protocol = nullptr;
    QLabel* _lbl_host_count = nullptr;
    QLineEdit* _search_edit = nullptr;
    QComboBox* _combo_ref = nullptr;
    QComboBox* _combo_fcs_server = nullptr;
    QComboBox* _combo_fcs_room = nullptr;
    QLineEdit* _search_edit_xlx = nullptr;
    QComboBox* _combo_xlx = nullptr;
    QComboBox* _combo_xlx_module = nullptr;  // none (default) or A to J
    QLineEdit* _bm_tg_edit = nullptr;
    QPushButton* _btn_ref_connect = nullptr;
    QPushButton* _btn_ref_disconnect = nullptr;
    QPushButton* _btn_download = nullptr;  // shown while the chosen protocol's list is missing

    QStandardItemModel* _host_model = nullptr;
    QSortFilterProxyModel* _proxy = nullptr;
    QStandardItemModel* _xlx_model = nullptr;
    QSortFilterProxyModel* _xlx_proxy = nullptr;

    QWidget* _row_ysf = nullptr;
    QWidget* _row_fcs = nullptr;
    QWidget* _row_xlx = nullptr;
    QWidget* _row_bm = nullptr;

private:
    // The connect button's text by the protocol and by whether a link exists.
    void _set_button_texts();
    // A list of `protocol` was loaded: no offer to download it any more.
    void _forget_missing(Protocol protocol);

    QString _bm_server;
    bool _active = false;      // a reflector is linked or being linked
    QList<Protocol> _missing;  // the protocols whose list file was not found

signals:
    // The connect and disconnect buttons were clicked.
    void connect_clicked();
    void disconnect_clicked();
    // The user accepted the offer to download the missing host lists.
    void download_requested();

public slots:
    // Shows the row of the protocol, sets the button texts and the count line.
    void _on_protocol_changed(const QString& text);
    void _filter_hosts(const QString& text);
    void _filter_xlx_hosts(const QString& text);
};
