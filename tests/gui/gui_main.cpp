// Entry of the widget tests: one QApplication for the whole run, themed as the program is, on
// the offscreen platform unless another one is asked for.

#include <QApplication>

#include <gtest/gtest.h>

#include "gui/startup.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    main_gui::setup_application(app);
    return RUN_ALL_TESTS();
}
