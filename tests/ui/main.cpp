// The Qt tests run in one application object on the offscreen platform.
#include "ui/SiaDesktop.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // As the program runs: Qt's texts in Japanese, file type icons from a theme.
    LoadQtTranslation(app);
    ChooseIconTheme();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
