// Where the desktop program keeps its configuration and its log: beside the executable in a build
// tree or a portable copy, in the user's configuration folder once installed under a folder it
// cannot write.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "common/config.h"
#include "gui/gui_test_util.h"
#include "gui/main_window.h"
#include "gui/setup_dialog.h"
#include "gui/startup.h"

namespace {

using gui_test::ModalAnswerer;
using gui_test::read_file;
using gui_test::write_file;

// Returns only the permission bits of path (the 07777 mask keeps the set-id and sticky bits and
// drops the file type), or 0 when stat fails, so a missing path never matches an expected mode
// such as 0700.
unsigned mode_of(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return 0;
    }
    return st.st_mode & 07777;
}

// The writability check is injected so that each case can say whether the executable's folder is
// writable: the tests run as root, for whom permission bits stop nothing. The real check is
// tested on its own below, under an unprivileged user.
TEST(ConfigPath, ChoiceOfFile) {
    // Each case names which of three candidate paths it expects; the concrete path is built in the
    // loop once that case's temporary folders exist.
    enum Want { BESIDE, USER, ARGUMENT };
    struct Case {
        const char* name;
        QStringList args;
        bool folder_writable;
        bool file_beside;
        Want want;
    };
    // The cases expect this: a file beside the executable wins whenever it is there; with none,
    // the folder's writability alone picks beside or the user folder; a lower-case ".ini" argument
    // overrides both. An upper-case suffix, or a toolkit option followed by its value, is not
    // taken as the configuration.
    const Case cases[] = {
        {"build tree", {"tarnvale"}, true, false, BESIDE},
        {"portable copy with its file", {"tarnvale"}, true, true, BESIDE},
        {"installed, first start", {"tarnvale"}, false, false, USER},
        {"installed beside a file someone put there", {"tarnvale"}, false, true, BESIDE},
        {"argument, installed", {"tarnvale", "ARG"}, false, false, ARGUMENT},
        {"argument, build tree", {"tarnvale", "ARG"}, true, true, ARGUMENT},
        {"upper-case suffix is no argument", {"tarnvale", "/etc/mine.INI"}, false, false, USER},
        {"toolkit option first", {"tarnvale", "-style", "x.ini"}, false, false, USER},
    };
    // Fresh temporary folders for each case, so a file written beside the executable in one case
    // cannot leak into the next.
    for (const Case& c : cases) {
        QTemporaryDir exe_dir;
        QTemporaryDir other;
        const QString beside = exe_dir.filePath("tarnvale.ini");
        // The user folder is never created by the test, so the choice cannot depend on whether it
        // exists.
        const QString user_dir = other.filePath("xdg/tarnvale");
        const QString argument = other.filePath("mine.ini");
        if (c.file_beside) {
            write_file(beside, "[ft5d]\n");
        }
        QStringList args = c.args;
        // replaceInStrings substitutes within each element; only the argument cases contain "ARG",
        // so the others pass through unchanged.
        args.replaceInStrings("ARG", argument);
        QString asked;
        // Stub for the writability check: it records the folder it was asked about and answers
        // with the case's flag.
        const auto writable = [&](const QString& dir) {
            asked = dir;
            return c.folder_writable;
        };
        // For example, "installed, first start" expects <other>/xdg/tarnvale/tarnvale.ini.
        const QString want = c.want == BESIDE ? beside
                             : c.want == USER ? QDir(user_dir).filePath("tarnvale.ini")
                                              : argument;
        EXPECT_EQ(main_gui::_ini_path(args, exe_dir.path(), user_dir, writable), want) << c.name;
        // Only the user-folder cases check which folder was asked about, and it must be the
        // executable's own folder. The other cases say nothing about whether the check ran at all.
        if (c.want == USER) {
            EXPECT_EQ(asked, exe_dir.path()) << c.name;
        }
    }
}

// The cases expect XDG_CONFIG_HOME to be used only when it is absolute, with any trailing slash
// dropped. Otherwise the path is HOME/.config. The folder name tarnvale is appended either way.
TEST(ConfigPath, UserFolder) {
    struct Case {
        const char* name;
        const char* xdg_config_home;
        const char* home;
        const char* want;
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME set", "/srv/cfg", "/home/op", "/srv/cfg/tarnvale"},
        {"XDG_CONFIG_HOME with trailing slash", "/srv/cfg/", "/home/op", "/srv/cfg/tarnvale"},
        {"XDG_CONFIG_HOME empty", "", "/home/op", "/home/op/.config/tarnvale"},
        {"XDG_CONFIG_HOME relative is ignored", "cfg", "/home/op", "/home/op/.config/tarnvale"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(main_gui::user_config_dir(c.xdg_config_home, c.home), c.want) << c.name;
    }

    // The same from the process's environment.
    const QByteArray old_home = qgetenv("HOME");
    // Both variables are saved so that later tests see the environment unchanged. had_xdg is
    // needed because qgetenv returns an empty value both for an unset variable and for one set to
    // empty.
    const QByteArray old_xdg = qgetenv("XDG_CONFIG_HOME");
    const bool had_xdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("HOME", "/home/op");
    qputenv("XDG_CONFIG_HOME", "/srv/cfg");
    EXPECT_EQ(main_gui::user_config_dir(), "/srv/cfg/tarnvale");
    // The variable is unset, not emptied, so this covers the overload without arguments when the
    // variable is absent.
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(main_gui::user_config_dir(), "/home/op/.config/tarnvale");
    qputenv("HOME", old_home);
    // If the variable was unset before the test, it is left unset rather than set to empty.
    if (had_xdg) {
        qputenv("XDG_CONFIG_HOME", old_xdg);
    }
}

// Runs folder_writable on each folder in a child process as an unprivileged user (nobody when
// the test runs as root, the user itself otherwise). Bit i of the exit status is the answer for
// folders[i].
int writable_as_unprivileged(const QStringList& folders) {
    // Privileges are dropped in a forked child, so the test process keeps its own user for the
    // rest of the run.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only root changes user. The supplementary groups are cleared first, and the group is
        // changed before the user, because once setresuid has dropped root the process can no
        // longer change its groups.
        if (::getuid() == 0) {
            const uid_t nobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                ::setresuid(nobody, nobody, nobody) != 0) {
                ::_exit(255);
            }
        }
        // Bit i is set when folders[i] is writable. With the three folders used below the value is
        // at most 7, so it cannot be confused with the 255 of a failed privilege drop.
        int bits = 0;
        for (int i = 0; i < folders.size(); ++i) {
            if (main_gui::folder_writable(folders.at(i))) {
                bits |= 1 << i;
            }
        }
        ::_exit(bits);
    }
    int status = 0;
    // A result of -1 covers a failed fork, a failed wait, and a child that ended by a signal
    // instead of an exit.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST(ConfigPath, FolderWritable) {
    QTemporaryDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    // The chmod above opens the parent to 0755. QTemporaryDir creates it owner-only, and the
    // unprivileged child could then not reach open or closed at all.
    const QString open_dir = dir.filePath("open");
    const QString closed_dir = dir.filePath("closed");
    const QString file = dir.filePath("file");
    ASSERT_TRUE(QDir().mkdir(open_dir));
    ASSERT_TRUE(QDir().mkdir(closed_dir));
    write_file(file, "x");
    ::chmod(QFile::encodeName(open_dir).constData(), 0777);
    ::chmod(QFile::encodeName(closed_dir).constData(), 0555);

    // In the calling process: an existing folder counts as writable, while a missing path and a
    // plain file do not.
    EXPECT_TRUE(main_gui::folder_writable(dir.path()));
    EXPECT_FALSE(main_gui::folder_writable(dir.filePath("missing")));
    EXPECT_FALSE(main_gui::folder_writable(file));

    // An installed program's folder, as its user sees it: readable, not writable.
    const int bits = writable_as_unprivileged({open_dir, closed_dir, file});
    // The bits follow the list order: bit 0 is open_dir, bit 1 is closed_dir and bit 2 is file, so
    // the expected value is 1.
    ASSERT_NE(bits, -1);
    ASSERT_NE(bits, 255) << "could not drop to an unprivileged user";
    EXPECT_EQ(bits & 1, 1) << "folder open to everyone";
    EXPECT_EQ(bits & 2, 0) << "folder read-only for the user";
    EXPECT_EQ(bits & 4, 0) << "a file";
}

// The cases expect a relative log name to be resolved against the configuration's folder, and that
// folder to be made absolute from the current directory when the ini path is relative. An absolute
// log path is kept as given. For example, "conf/mine.ini" with "t.log" gives <cwd>/conf/t.log.
TEST(ConfigPath, LogBesideTheConfiguration) {
    struct Case {
        const char* name;
        const char* log_file;
        QString ini;
        QString want;
    };
    // Read once, because the expected paths of the two relative cases depend on it.
    const QString cwd = QDir::currentPath();
    const Case cases[] = {
        {"default name", "tarnvale.log", "/home/op/.config/tarnvale/tarnvale.ini",
         "/home/op/.config/tarnvale/tarnvale.log"},
        {"relative subfolder", "logs/t.log", "/opt/tv/tarnvale.ini", "/opt/tv/logs/t.log"},
        {"absolute stays", "/var/log/t.log", "/opt/tv/tarnvale.ini", "/var/log/t.log"},
        {"configuration given relative", "t.log", "conf/mine.ini", cwd + "/conf/t.log"},
        {"configuration without folder", "t.log", "mine.ini", cwd + "/t.log"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(main_gui::log_path(c.log_file, c.ini), c.want) << c.name;
    }
}

TEST(ConfigPath, MakeConfigFolder) {
    QTemporaryDir dir;
    const QString nested = dir.filePath("home/.config/tarnvale");
    // The function takes the ini path and is expected to create every missing folder above it,
    // returning an empty string on success. The two levels checked, .config and tarnvale, must
    // both be owner-only.
    EXPECT_EQ(main_gui::make_config_folder(nested + "/tarnvale.ini"), QString());
    EXPECT_TRUE(QFileInfo(nested).isDir());
    EXPECT_EQ(mode_of(nested), 0700u);
    EXPECT_EQ(mode_of(dir.filePath("home/.config")), 0700u);

    // An existing folder keeps its mode.
    const QString shared = dir.filePath("shared");
    ASSERT_TRUE(QDir().mkdir(shared));
    ::chmod(QFile::encodeName(shared).constData(), 0755);
    // The folder already exists at 0755 and must keep that mode: only folders the call itself
    // creates are made owner-only.
    EXPECT_EQ(main_gui::make_config_folder(shared + "/tarnvale.ini"), QString());
    EXPECT_EQ(mode_of(shared), 0755u);

    // A file in the way: the reason names the folder.
    write_file(dir.filePath("blocker"), "x");
    // blocker is a file, so blocker/sub cannot be made; the returned reason must contain that
    // folder's path.
    const QString error = main_gui::make_config_folder(dir.filePath("blocker/sub/tarnvale.ini"));
    EXPECT_TRUE(error.contains(dir.filePath("blocker/sub"))) << error.toStdString();
}

// An installed program (its folder not writable) on its first start: the setup dialog saves into
// the user's folder, owner-only; the log is there too; the next start opens the main window.
TEST(ConfigPath, InstalledFirstStartSavesInTheUserFolder) {
    QTemporaryDir exe_dir;
    QTemporaryDir home;
    // The empty XDG value puts the user folder at <home>/.config/tarnvale, whatever the
    // environment the test runs in.
    const QString user_dir = main_gui::user_config_dir("", home.path());
    // The writability stub answers false and no file lies beside the executable: the installed
    // first start, so the user folder is chosen.
    const QString ini = main_gui::_ini_path({"tarnvale"}, exe_dir.path(), user_dir,
                                            [](const QString&) { return false; });
    ASSERT_EQ(ini, home.filePath(".config/tarnvale/tarnvale.ini"));
    // A fixed port list, so the dialog does not depend on the machine's serial ports.
    const setup_dialog::PortLister ports = [] {
        return setup_dialog::PortList{{"/dev/ttyUSB0", "Adaptador"}};
    };

    {
        // false makes the answerer handle dialogs as well, because the setup dialog opens modal.
        // The first action fills in and saves the dialog; the second confirms the message box that
        // follows.
        ModalAnswerer answerer(false);
        answerer.then([](QWidget* w) {
            auto* dialog = qobject_cast<SetupDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            dialog->edit_sysop()->setText("QZ7TRL");
            dialog->edit_callsign()->setText("QZ7TRL");
            dialog->btn_save()->click();
        });
        answerer.then(ModalAnswerer::press(QMessageBox::Ok));
        EXPECT_EQ(main_gui::run(*qApp, ini, ports), 0);
        // Exactly two modal windows are expected: the setup dialog and the saved-configuration
        // box.
        ASSERT_EQ(answerer.seen().size(), 2u);
        EXPECT_EQ(answerer.seen()[1].title, QStringLiteral("Configuraci\u00f3n guardada"));
    }
    EXPECT_EQ(mode_of(user_dir), 0700u);
    EXPECT_EQ(mode_of(ini), 0600u);
    EXPECT_EQ(config::load_config(ini.toStdString()).get("ysf", "callsign"), "QZ7TRL");
    const std::string log = read_file(QDir(user_dir).filePath("tarnvale.log"));
    EXPECT_NE(log.find("Tarnvale iniciado con la configuraci\u00f3n " + ini.toStdString()),
              std::string::npos)
        << log;
    // Nothing, not even the log, may be written beside the executable.
    EXPECT_TRUE(QDir(exe_dir.path()).isEmpty());

    // No actions are queued, so any message box would be closed and recorded; an empty seen()
    // shows that none appeared.
    ModalAnswerer answerer;
    bool shown = false;
    // Polls every 20 ms and closes the main window once it is visible, which lets run return.
    // shown records that the main window, not the setup dialog, was what opened.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<MainWindow*>(w); window && window->isVisible()) {
                shown = true;
                window->close();
            }
        }
    });
    closer.start(20);
    EXPECT_EQ(main_gui::run(*qApp, ini, ports), 0);
    closer.stop();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(answerer.seen().empty());
}

}  // namespace
