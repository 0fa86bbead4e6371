// The desktop program.

#include <QApplication>

#include "gui/startup.h"

// Sets up the Qt application, then runs it with the ini path that main_gui::_ini_path gives for
// its arguments and directory.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    main_gui::setup_application(app);
    return main_gui::run(app, main_gui::_ini_path(QCoreApplication::arguments(),
                                                  QCoreApplication::applicationDirPath()));
}
