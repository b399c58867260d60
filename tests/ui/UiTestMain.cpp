#include <gtest/gtest.h>

#include <QApplication>

#include "ui/OVImages.h"

// Widgets need an application object; the tests draw nothing on a screen.
int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvella"));
    // The drawings of the source tree: a test program is not installed beside them.
    ui::OVImages::setFolder(QStringLiteral(ORVELLA_IMAGES_DIR));
    return RUN_ALL_TESTS();
}
