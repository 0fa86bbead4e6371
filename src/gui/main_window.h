#pragma once

// The program's main window: menu, radio group, reflector group, station monitor and status bar.
// It owns the radio and reflector workers and the operator lookups, and keeps every control in
// step with the two connection states. The reflector worker is always stopped before the radio
// worker it borrows the radio link from.

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <cstdint>
#include <optional>

#include "common/config.h"
#include "common/settings.h"
#include "gui/dmr_lookup.h"
#include "gui/ysf_hosts.h"
#include "net/ysf_client.h"
#include "radio/radio_serial.h"

class QAction;
class QCloseEvent;
class QLabel;
class QTableView;
class LastHeardModel;
struct OverRecord;
class QThread;
class RadioGroup;
class RadioRunner;
class ReflectorGroup;
class ReflectorRunner;
class YSFMonitor;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // How long the window waits for a stopping radio worker, and for the reflector worker.
    static constexpr int RADIO_STOP_WAIT_MS = 8000;
    static constexpr int REFLECTOR_STOP_WAIT_MS = 5000;
    // How long after a PTT release the station monitor is cleared.
    static constexpr int MONITOR_CLEAR_MS = 3000;
    // Operator lookups running at once; each is a thread with its own TLS handshake.
    static constexpr int MAX_LOOKUPS = 4;
    static constexpr int WINDOW_WIDTH = 500;
    static constexpr int WINDOW_HEIGHT = 660;
    static constexpr int LINK_CHECK_MS = 1000;

    // `program_dir` is the installation folder searched for host lists; empty: the folder that
    // holds the executable.
    MainWindow(const config::Config& cfg, const QString& ini_path, QWidget* parent = nullptr,
               const QString& program_dir = QString());
    // Stops every worker and waits for it: the reflector workers first, then the radio workers.
    ~MainWindow() override;

    // How long a stop waits for the radio worker, and the radio link's timing (the working
    // values unless a test shortens them).
    void set_radio_stop_wait_ms(int ms) { _radio_stop_wait_ms = ms; }
    void set_radio_link_timing(const RadioSerial::Timing& timing) { _radio_link_timing = timing; }
    // The same for the reflector worker and its link.
    void set_reflector_stop_wait_ms(int ms) { _reflector_stop_wait_ms = ms; }
    void set_reflector_tuning(const YSFClient::Tuning& tuning) { _reflector_tuning = tuning; }
    // TLS settings, time limit and cache of the operator lookups (tests trust their own server
    // and keep their own cache). The database address comes from the configuration.
    void set_dmr_ssl_configuration(const QSslConfiguration& ssl) { _dmr_options.ssl = ssl; }
    void set_dmr_time_limit_ms(int ms) { _dmr_options.time_limit_ms = ms; }
    void set_dmr_cache(std::shared_ptr<DmrLookupCache> cache) { _dmr_options.cache = cache; }
    const DmrLookup::Options& dmr_options() const { return _dmr_options; }

    const config::Config& live_config() const { return _cfg; }
    QString radio_state() const { return _radio_state; }
    QString reflector_state() const { return _reflector_state; }
    QString room() const { return _room; }
    RadioRunner* radio_runner() const { return _radio_runner; }
    ReflectorRunner* reflector_runner() const { return _reflector_runner; }
    const QList<YSFHost>& hosts() const { return _hosts; }
    const QList<DmrLookup*>& dmr_threads() const { return _dmr_threads; }
    // Replaced workers whose threads have not ended yet.
    int retired_workers() const { return static_cast<int>(_retired.size()); }
    bool monitor_clear_pending() const { return _clear_timer.isActive(); }

    RadioGroup* radio_group() const { return _radio_group; }
    ReflectorGroup* reflector_group() const { return _reflector_group; }
    YSFMonitor* monitor() const { return _monitor; }
    LastHeardModel* last_heard() const { return _last_heard; }
    QTableView* last_heard_view() const { return _last_heard_view; }
    QLabel* callsign_label() const { return _lbl_sb_callsign; }
    QLabel* port_label() const { return _lbl_sb_port; }
    QLabel* reflector_label() const { return _lbl_sb_reflector; }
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

    // Handlers of the workers' signals.
    void _on_radio_info(const QVariantMap& info);
    void _on_ptt(bool active);
    void _on_callsign(const QString& callsign, const QString& second);
    void _on_radio_state(const QString& state);
    void _on_room(const QString& room);
    void _on_radio_error(const QString& message);
    void _on_radio_finished();
    void _on_reflector_state(const QString& state);
    void _on_reflector_error(const QString& message);
    void _on_reflector_finished();
    // The bridge's overs: a network talker lights the reception indication like the radio's
    // PTT; each ended over becomes a row of the last-heard list.
    void _on_over_start(const OverRecord& over);
    void _on_over_end(const OverRecord& over);
    // A double-click on a last-heard row shows that station's operator card.
    void _show_heard(const QModelIndex& index);
    // A lookup's answer; shown only while the card still shows the callsign it was asked for.
    void _on_dmr_result(const QString& callsign, const QVariantMap& record);

    // Host lists and the reflector worker.
    void _load_hosts();
    void _load_fcs_masters();
    void _load_xlx_hosts();
    void _reload_hosts();
    std::optional<YSFHost> _current_host() const;
    void _start_reflector();
    void _stop_reflector();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _build_menu();
    void _build_ui();
    void _build_statusbar();
    void _read_station();
    void _refresh_controls();
    void _refresh_sb();
    void _update_bm_option();
    void _start_radio();
    void _stop_radio();
    bool _radio_running() const;
    bool _reflector_running() const;
    void _read_dmr_settings();
    void _clear_monitor();
    void _warn(const QString& title, const QString& text);
    // The session file: read once the lists are loaded, written when a reflector is started,
    // when "Conectar al iniciar" changes and when the window closes.
    void _restore_session();
    void _save_session() const;
    // Asks who holds `callsign` (normalised) unless a question for it is already in flight; with
    // every lookup slot taken it waits for the next free one, replacing any callsign waiting.
    void _ask_operator(const QString& callsign);
    void _drop_finished_lookups();
    int _running_lookups() const;
    // Lets go of a worker that is being replaced: deleted now when its thread has ended, else
    // kept aside and deleted when it ends, so the window never waits for it.
    void _retire(QThread* worker);
    void _sweep_retired();

    // Connects a worker's signal to a handler of this window that runs only while `generation`
    // still equals the number the worker was given: signals still queued from a replaced worker
    // are ignored.
    template <typename Sender, typename... Args>
    void _connect_current(Sender* worker, void (Sender::*signal)(Args...),
                          const std::uint64_t& generation, void (MainWindow::*handler)(Args...)) {
        const std::uint64_t mine = generation;
        connect(worker, signal, this, [this, &generation, mine, handler](Args... args) {
            if (generation == mine) {
                (this->*handler)(args...);
            }
        });
    }
    // The same for the end of a worker's thread.
    void _connect_finished(QThread* worker, const std::uint64_t& generation,
                           void (MainWindow::*handler)());

    config::Config _cfg;
    settings::Settings _settings;  // what _cfg held when it was last loaded
    QString _ini_path;
    QString _program_dir;
    RadioRunner* _radio_runner = nullptr;
    ReflectorRunner* _reflector_runner = nullptr;
    std::uint64_t _reflector_generation = 0;
    // Number of the current radio worker: signals still queued from an earlier one are ignored.
    std::uint64_t _radio_generation = 0;
    QString _radio_state = QStringLiteral("disconnected");
    QString _reflector_state = QStringLiteral("disconnected");
    QString _port;
    QString _callsign;
    QString _room = QStringLiteral("\u2014");
    QTimer _clear_timer;
    int _radio_stop_wait_ms = RADIO_STOP_WAIT_MS;
    RadioSerial::Timing _radio_link_timing;
    int _reflector_stop_wait_ms = REFLECTOR_STOP_WAIT_MS;
    YSFClient::Tuning _reflector_tuning;
    QList<YSFHost> _hosts;
    QList<QPointer<QThread>> _retired;
    QList<DmrLookup*> _dmr_threads;
    DmrLookup::Options _dmr_options;
    // The callsign the operator card stands for (as asked: trimmed, upper case); empty once the
    // monitor has been cleared.
    QString _card_callsign;
    // The callsign to ask once a lookup slot frees; empty when none waits.
    QString _waiting_lookup;

    RadioGroup* _radio_group = nullptr;
    ReflectorGroup* _reflector_group = nullptr;
    YSFMonitor* _monitor = nullptr;
    LastHeardModel* _last_heard = nullptr;
    QTableView* _last_heard_view = nullptr;
    QLabel* _lbl_sb_callsign = nullptr;
    QLabel* _lbl_sb_port = nullptr;
    QLabel* _lbl_sb_reflector = nullptr;
    // What the reflector worker links to, as the status bar names it.
    QString _reflector_target;
    // Looks at the reflector link each second while a worker runs: the server may answer late,
    // or stop answering.
    QTimer _link_timer;
    QAction* _act_setup = nullptr;
    QAction* _act_quit = nullptr;
    QAction* _act_about = nullptr;
    QAction* _act_auto_connect = nullptr;
    // Set at start with "Conectar al iniciar": the reflector follows once the radio is up.
    bool _auto_reflector_pending = false;
    bool _download_on_open = false;
};
