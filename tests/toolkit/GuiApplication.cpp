#include "GuiApplication.h"

#include <QGuiApplication>

void ensureGuiApplication() {
    static int argc = 1;
    static char name[] = "toolkit_tests";
    static char *argv[] = {name, nullptr};
    // Never destroyed: Qt's font database must outlive every test's fonts.
    static QGuiApplication *application = new QGuiApplication(argc, argv);
    (void)application;
}
