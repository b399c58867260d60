#include <gtest/gtest.h>

#include <QApplication>

#include <clocale>

// Widgets need an application object; nothing is shown on a real screen.
int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
