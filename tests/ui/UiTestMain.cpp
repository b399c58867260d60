#include <gtest/gtest.h>

#include <QApplication>

// Widgets need an application object; the tests draw nothing on a screen.
int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvella"));
    return RUN_ALL_TESTS();
}
