#include <gtest/gtest.h>

#include <QCoreApplication>

// Socket notifiers need an application object; nothing here draws.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
