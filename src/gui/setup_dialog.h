#pragma once

// The form in which the user edits the configuration, and the host-list download.

#include <QDialog>
#include <QMap>
#include <QSslConfiguration>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "common/config.h"
#include "common/settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class HostDownloader;

namespace setup_dialog {

// (device name, description) of one serial port; the device name is the device's location, such
// as /dev/ttyUSB0.
using PortList = std::vector<std::pair<QString, QString>>;
using PortLister = std::function<PortList()>;

// The serial ports present, sorted by device name; a port without description gets its device
// name as description.
PortList available_ports();

// How the port list shows a configured port that is not connected now:
// "/dev/ttyUSB0 (no conectado)".
QString absent_port_text(const QString& port);

// Whether two port names name the same device: the same text, or links that lead to the same
// device (a stable /dev/serial/by-id/… name and the /dev/ttyUSB0 it points to).
bool same_port(const QString& a, const QString& b);

// Power codes of the radio link, in list order.
inline constexpr std::pair<const char*, const char*> POWER_ITEMS[] = {
    {"HIGH", "0"}, {"LOW3", "1"}, {"LOW2", "2"}, {"LOW1", "3"}};
inline constexpr const char* MODELS[] = {"FT5D", "FTM-100D", "FTM-510D"};

}  // namespace setup_dialog

// The dialog edits its own copy of the configuration; after a successful save (the dialog ends
// accepted) `config()` holds what was written. A cancelled or failed save leaves the caller's
// configuration untouched. "Guardar" first checks the values (see setup_checks.h): while one has
// a problem, a box names each field concerned and nothing is written.
class SetupDialog : public QDialog {
    Q_OBJECT
public:
    // The dialog's size where the screen allows; never smaller than the minimum. The allowance
    // leaves room for the desktop's panels and the title bar.
    static constexpr int PREFERRED_WIDTH = 530;
    static constexpr int PREFERRED_HEIGHT = 780;
    static constexpr int MIN_WIDTH = 460;
    static constexpr int MIN_HEIGHT = 360;
    static constexpr int SCREEN_ALLOWANCE = 80;

    SetupDialog(const config::Config& cfg, const QString& ini_path, QWidget* parent = nullptr,
                setup_dialog::PortLister ports = setup_dialog::available_ports);
    // Stops a running download first (see done()).
    ~SetupDialog() override;

    const config::Config& config() const { return _cfg; }

    // TLS settings and time limit of the host-list downloads started from now on.
    void set_download_ssl_configuration(const QSslConfiguration& ssl) { _download_ssl = ssl; }
    void set_download_time_limit_ms(int ms) { _download_time_limit_ms = ms; }
    bool download_running() const;
    // Starts the host-list download as "Actualizar Hosts" does.
    void start_host_download() { _on_update_hosts(); }

    // Closing the dialog in any way stops a running download: the file in flight is discarded,
    // the lists already stored stay, and hosts_updated is not sent.
    void done(int result) override;

    // The widgets, for the window's tests and screenshots.
    QComboBox* combo_model() const { return _combo_model; }
    QComboBox* combo_port() const { return _combo_port; }
    QComboBox* combo_power() const { return _combo_power; }
    QLineEdit* edit_sysop() const { return _edit_sysop; }
    QLineEdit* edit_callsign() const { return _edit_callsign; }
    QLineEdit* edit_freq() const { return _edit_freq; }
    QLineEdit* edit_offset() const { return _edit_offset; }
    QLineEdit* edit_grid() const { return _edit_grid; }
    QLineEdit* edit_dmr_id() const { return _edit_dmr_id; }
    QLineEdit* edit_bm_server() const { return _edit_bm_server; }
    QLineEdit* edit_bm_password() const { return _edit_bm_password; }
    QLineEdit* edit_mqtt_host() const { return _mqtt.host; }
    QLineEdit* edit_mqtt_port() const { return _mqtt.port; }
    QLineEdit* edit_mqtt_username() const { return _mqtt.username; }
    QLineEdit* edit_mqtt_password() const { return _mqtt.password; }
    QLineEdit* edit_mqtt_name() const { return _mqtt.name; }
    QLineEdit* edit_mqtt_keepalive() const { return _mqtt.keepalive; }
    QCheckBox* check_mqtt_commands() const { return _mqtt.commands; }
    QLineEdit* edit_mqtt_ca_file() const { return _mqtt.ca_file; }
    QLabel* port_description() const { return _lbl_port_desc; }
    QLabel* port_warning() const { return _lbl_port_warning; }
    QPushButton* btn_refresh_ports() const { return _btn_refresh; }
    QPushButton* btn_update_hosts() const { return _btn_hosts; }
    QPushButton* btn_cancel() const { return _btn_cancel; }
    QPushButton* btn_save() const { return _btn_save; }
    QScrollArea* scroll_area() const { return _scroll; }

signals:
    void hosts_updated();

private slots:
    void _refresh_ports();
    void _on_port_changed(int index);
    void _on_save();
    void _on_update_hosts();
    void _on_hosts_progress(int done, int total, const QString& fname);
    void _on_hosts_error(const QString& message);
    void _on_hosts_done();

private:
    void _build_ui();
    void _load_values();
    // The port to save: the device of the entry shown, or the name typed.
    QString _chosen_port() const;
    // The fields as they would be saved.
    settings::Form _form() const;
    // When the values about to be saved have problems, lists them in a warning box, puts the
    // focus on the first field concerned and returns true.
    bool _refuse_problems(const settings::Settings& next);
    void _stop_download();
    // The MQTT group, built under the others, and its loading.
    void _build_mqtt_group(QVBoxLayout* root);
    void _load_mqtt(const settings::Form::Mqtt& mqtt);

    config::Config _cfg;
    QString _ini_path;
    setup_dialog::PortLister _ports;
    QMap<QString, QString> _port_map;
    QString _current_port;
    QString _hosts_url;  // the host-list server, read with the values
    HostDownloader* _downloader = nullptr;
    std::optional<QSslConfiguration> _download_ssl;
    std::optional<int> _download_time_limit_ms;

    QComboBox* _combo_model = nullptr;
    QComboBox* _combo_port = nullptr;
    QComboBox* _combo_power = nullptr;
    QPushButton* _btn_refresh = nullptr;
    QLabel* _lbl_port_desc = nullptr;
    QLabel* _lbl_port_warning = nullptr;
    QLineEdit* _edit_sysop = nullptr;
    QLineEdit* _edit_callsign = nullptr;
    QLineEdit* _edit_freq = nullptr;
    QLineEdit* _edit_offset = nullptr;
    QLineEdit* _edit_grid = nullptr;
    QLineEdit* _edit_dmr_id = nullptr;
    QLineEdit* _edit_bm_server = nullptr;
    QLineEdit* _edit_bm_password = nullptr;
    struct MqttFields {
        QLineEdit* host = nullptr;
        QLineEdit* port = nullptr;
        QLineEdit* username = nullptr;
        QLineEdit* password = nullptr;
        QLineEdit* name = nullptr;
        QLineEdit* keepalive = nullptr;
        QCheckBox* commands = nullptr;
        QLineEdit* ca_file = nullptr;
    } _mqtt;
    QPushButton* _btn_hosts = nullptr;
    QPushButton* _btn_cancel = nullptr;
    QPushButton* _btn_save = nullptr;
    QScrollArea* _scroll = nullptr;
};
