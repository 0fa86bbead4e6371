// The desktop program.

#include <QApplication>
#include <QStringList>

#include "gui/startup.h"

int main(int argc, char* argv[]) {
    // The arguments as given: the application removes the toolkit's own options from argv, and a
    // configuration file counts only when it is the very first argument.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QApplication app(argc, argv);
    main_gui::setup_application(app);
    return main_gui::run(app,
                         main_gui::_ini_path(arguments, QCoreApplication::applicationDirPath()));
}
