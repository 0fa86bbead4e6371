#pragma once

// Helpers of the widget tests: answering modal windows, waiting with the event loop running,
// temporary folders and files.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

// Texts in failure messages as text, not as arrays of code units.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '{';
    for (qsizetype i = 0; i < list.size(); ++i) {
        *os << (i ? ", " : "") << '"' << list.at(i).toStdString() << '"';
    }
    *os << '}';
}

namespace gui_test {

// What a test saw of one modal window.
struct SeenModal {
    QString class_name;
    QString title;
    QString text;
    QString informative;
};

// Watches for modal windows while it lives. Each new modal window is recorded and handed to the
// next queued action; with no action queued it is closed (Escape for a message box, reject for
// a dialog). By default only message boxes are watched, so that a dialog under test that is shown
// modal is left alone.
class ModalAnswerer {
public:
    using Action = std::function<void(QWidget*)>;

    explicit ModalAnswerer(bool message_boxes_only = true)
        : _message_boxes_only(message_boxes_only) {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] { poll(); });
        _timer.start();
    }
    ~ModalAnswerer() { _timer.stop(); }

    void then(Action action) { _actions.push_back(std::move(action)); }

    const std::vector<SeenModal>& seen() const { return _seen; }

    // Clicks the message-box button with this text.
    static Action click(const QString& text) {
        return [text](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box) {
                ADD_FAILURE() << "no es un cuadro de mensaje: " << w->metaObject()->className();
                close_any(w);
                return;
            }
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == text) {
                    b->click();
                    return;
                }
            }
            ADD_FAILURE() << "sin botón " << text.toStdString();
            close_any(w);
        };
    }
    static Action press(QMessageBox::StandardButton which) {
        return [which](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->button(which)) {
                box->button(which)->click();
            } else {
                ADD_FAILURE() << "sin el botón pedido";
                close_any(w);
            }
        };
    }
    static void close_any(QWidget* w) {
        if (auto* dialog = qobject_cast<QDialog*>(w)) {
            dialog->reject();
        } else {
            w->close();
        }
    }

private:
    void poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || (_message_boxes_only && !qobject_cast<QMessageBox*>(w))) {
            return;
        }
        for (const QPointer<QWidget>& done : _handled) {
            if (done == w) {
                return;
            }
        }
        _handled.emplace_back(w);
        SeenModal seen{QString::fromLatin1(w->metaObject()->className()), w->windowTitle(), {}, {}};
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            seen.text = box->text();
            seen.informative = box->informativeText();
        }
        _seen.push_back(seen);
        Action action = _actions.empty() ? Action(close_any) : _actions.front();
        if (!_actions.empty()) {
            _actions.pop_front();
        }
        QPointer<QWidget> guard(w);
        QTimer::singleShot(0, [guard, action] {
            if (guard) {
                action(guard.data());
            }
        });
    }

    const bool _message_boxes_only;
    QTimer _timer;
    std::deque<Action> _actions;
    std::vector<QPointer<QWidget>> _handled;  // dead ones turn null, so addresses may repeat
    std::vector<SeenModal> _seen;
};

// Runs the event loop until `done` holds or the time is up; returns `done()`.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000) {
    return QTest::qWaitFor(done, timeout_ms);
}

inline std::string read_file(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const QString& path, const std::string& text) {
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace gui_test
