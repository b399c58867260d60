#include <gtest/gtest.h>

#include <QCoreApplication>

// QtDBus delivers calls and answers through the application's event loop, which the tests pump.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
