#pragma once

// The program's main window: menu, radio group, reflector group, station monitor, last-heard list
// and status bar. It holds the station for its whole life: its buttons ask the station, and
// everything it shows comes from the station's events, passed on by the two adapters.

#include <QJsonObject>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <memory>
#include <optional>

#include "common/config.h"
#include "common/settings.h"
#include "gui/dmr_lookup.h"
#include "gui/operator_lookups.h"
#include "gui/ysf_hosts.h"
#include "net/ysf_client.h"
#include "radio/radio_serial.h"
#include "station/station_events.h"

class QAction;
class QCloseEvent;
class QLabel;
class QTableView;
class LastHeardModel;
struct OverRecord;
class RadioGroup;
class RadioRunner;
class ReflectorGroup;
class ReflectorRunner;
class RemoteControl;
class YSFMonitor;

namespace station {
class Station;
}

// Timing of the radio link and of the reflector link: the working values unless a test shortens
// them.
struct LinkTiming {
    RadioSerial::Timing radio{};
    YSFClient::Tuning reflector{};
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // How long after a PTT release the station monitor is cleared.
    static constexpr int MONITOR_CLEAR_MS = 3000;
    static constexpr int MAX_LOOKUPS = OperatorLookups::MAX_RUNNING;
    // The smallest window: it fits a 1024 x 600 screen with a title bar and a panel. The radio
    // and reflector groups keep a column of CONTROLS_WIDTH; the last-heard list takes the rest.
    static constexpr int MIN_WIDTH = 960;
    static constexpr int MIN_HEIGHT = 520;
    static constexpr int CONTROLS_WIDTH = 460;

    // `program_dir` is the installation folder searched for host lists; empty: the folder that
    // holds the executable. The window's station is made here and lives as long as the window.
    MainWindow(const config::Config& cfg, const QString& ini_path, QWidget* parent = nullptr,
               const QString& program_dir = QString(), const LinkTiming& timing = {});
    // Unlinks and closes the radio through the station, and waits for it.
    ~MainWindow() override;

    // TLS settings, time limit and cache of the operator lookups (tests trust their own server
    // and keep their own cache). The database address comes from the configuration.
    void set_dmr_ssl_configuration(const QSslConfiguration& ssl);
    void set_dmr_time_limit_ms(int ms);
    void set_dmr_cache(std::shared_ptr<DmrLookupCache> cache);
    const DmrLookup::Options& dmr_options() const;

    // The states as the last events told them.
    station::RadioState radio_state() const { return _radio_state; }
    station::ReflectorState reflector_state() const { return _reflector_state; }
    station::Station& station() const { return *_station; }
    // The station on the MQTT broker, made from the [mqtt] settings.
    const RemoteControl& remote() const { return *_remote; }
    const QList<YSFHost>& hosts() const { return _hosts; }
    const QList<DmrLookup*>& dmr_threads() const;
    bool monitor_clear_pending() const { return _clear_timer.isActive(); }

    RadioGroup* radio_group() const { return _radio_group; }
    ReflectorGroup* reflector_group() const { return _reflector_group; }
    YSFMonitor* monitor() const { return _monitor; }
    LastHeardModel* last_heard() const { return _last_heard; }
    QTableView* last_heard_view() const { return _last_heard_view; }
    QLabel* callsign_label() const { return _lbl_sb_callsign; }
    QLabel* port_label() const { return _lbl_sb_port; }
    QAction* action_setup() const { return _act_setup; }
    QAction* action_quit() const { return _act_quit; }
    QAction* action_about() const { return _act_about; }
    QAction* action_auto_connect() const { return _act_auto_connect; }
    // Where the reflector choice, the window position and "Conectar al iniciar" are kept.
    QString session_path() const;

public slots:
    void _toggle_radio();
    void _open_setup();
    // The setup dialog, with the host-list download already started.
    void _open_setup_and_download();
    void _show_about();

    // The station's events, as the adapters pass them on.
    void _on_radio_state(station::RadioState state, const QString& message);
    void _on_radio_info(const QVariantMap& info);
    void _on_ptt(bool active);
    void _on_callsign(const QString& callsign, const QString& second);
    void _on_reflector_state(station::ReflectorState state,
                             const std::optional<station::Target>& target,
                             station::LinkReason reason);
    void _on_reflector_error(const QString& message);
    // Each over shows in the last-heard list from its start; a network talker lights the
    // reception indication like the radio's PTT.
    void _on_over_start(const OverRecord& over);
    void _on_over_end(const OverRecord& over);
    // A double-click on a last-heard row shows that station's operator card.
    void _show_heard(const QModelIndex& index);
    // A lookup's answer; shown only while the card still shows the callsign it was asked for.
    void _on_dmr_result(const QString& callsign, const QVariantMap& record);

    // Host lists and the reflector link.
    // The YSF, FCS and XLX lists, read again.
    void _load_lists();
    void _reload_hosts();
    std::optional<YSFHost> _current_host() const;
    void _start_reflector();
    void _stop_reflector();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _make_station(const LinkTiming& timing);
    void _build_menu();
    void _build_ui();
    void _build_statusbar();
    void _read_station();
    void _refresh_controls();
    void _refresh_sb();
    void _update_bm_option();
    // Asks the station to bring the radio up with the live configuration; false (after the error
    // box) when the configuration cannot be used.
    bool _start_radio();
    void _show_radio_error(const QString& message);
    bool _radio_active() const;
    // The reflector group's choice as the station's target, or nothing after a warning.
    std::optional<station::Target> _chosen_target();
    void _read_dmr_settings();
    void _clear_monitor();
    void _warn(const QString& title, const QString& text);
    // The session file: read once the lists are loaded, written when a reflector has linked,
    // when "Conectar al iniciar" changes and when the window closes.
    void _restore_session();
    void _save_session() const;
    // A reflector linked: it becomes the one remembered and linked by "Conectar al iniciar".
    void _remember(const station::Target& target);
    // At start with "Conectar al iniciar": the radio, then the reflector remembered when the lists
    // still hold it.
    void _connect_at_start();

    config::Config _cfg;
    settings::Settings _settings;  // what _cfg held when it was last loaded
    QString _ini_path;
    QString _program_dir;
    std::unique_ptr<station::Station> _station;
    RadioRunner* _radio_runner = nullptr;
    ReflectorRunner* _reflector_runner = nullptr;
    std::unique_ptr<RemoteControl> _remote;
    station::RadioState _radio_state = station::RadioState::off;
    station::ReflectorState _reflector_state = station::ReflectorState::none;
    std::optional<station::Target> _target;
    // The last reflector that linked (ReflectorGroup::remembered_of); empty when none has.
    QJsonObject _remembered;
    QString _port;
    QString _callsign;
    QTimer _clear_timer;
    QList<YSFHost> _hosts;
    OperatorLookups* _lookups = nullptr;
    // The callsign the operator card stands for (as asked: trimmed, upper case); empty once the
    // monitor has been cleared.
    QString _card_callsign;

    RadioGroup* _radio_group = nullptr;
    ReflectorGroup* _reflector_group = nullptr;
    YSFMonitor* _monitor = nullptr;
    LastHeardModel* _last_heard = nullptr;
    QTableView* _last_heard_view = nullptr;
    QLabel* _lbl_sb_callsign = nullptr;
    QLabel* _lbl_sb_port = nullptr;
    QAction* _act_setup = nullptr;
    QAction* _act_quit = nullptr;
    QAction* _act_about = nullptr;
    QAction* _act_auto_connect = nullptr;
    bool _download_on_open = false;
};
