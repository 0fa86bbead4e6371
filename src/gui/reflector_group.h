#pragma once

// The reflector group of the main window: protocol, destination (host lists, FCS room, talk
// group) and the connect and disconnect buttons.

#include <QList>
#include <QString>

#include <optional>

#include "gui/widgets.h"
#include "gui/ysf_hosts.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QWidget;

class ReflectorGroup : public CapsGroupBox {
    Q_OBJECT
public:
    static constexpr const char* BM_PROTOCOL = "BM YSF Direct";

    explicit ReflectorGroup(QWidget* parent = nullptr);

    // Enables the choosing controls as the two connection states allow.
    void set_controls(bool radio_on, bool ref_on);
    // Offers "BM YSF Direct" as the last protocol, or removes it.
    void _update_bm_option(bool offer);

    // Fills the YSF list, one entry per host in file order, and makes current the first host
    // whose id is `current_id` (when not empty), else the first entry.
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

    QComboBox* _combo_protocol = nullptr;
    QLabel* _lbl_host_count = nullptr;
    QLineEdit* _search_edit = nullptr;
    QComboBox* _combo_ref = nullptr;
    QComboBox* _combo_fcs_server = nullptr;
    QComboBox* _combo_fcs_room = nullptr;
    QLineEdit* _search_edit_xlx = nullptr;
    QComboBox* _combo_xlx = nullptr;
    QLineEdit* _bm_tg_edit = nullptr;
    QPushButton* _btn_ref_connect = nullptr;
    QPushButton* _btn_ref_disconnect = nullptr;

    QStandardItemModel* _host_model = nullptr;
    QSortFilterProxyModel* _proxy = nullptr;
    QStandardItemModel* _xlx_model = nullptr;
    QSortFilterProxyModel* _xlx_proxy = nullptr;

    QWidget* _row_ysf = nullptr;
    QWidget* _row_fcs = nullptr;
    QWidget* _row_xlx = nullptr;
    QWidget* _row_bm = nullptr;

public slots:
    // Shows the row of the protocol, sets the button texts and the count line.
    void _on_protocol_changed(const QString& protocol);
    void _filter_hosts(const QString& text);
    void _filter_xlx_hosts(const QString& text);
};
