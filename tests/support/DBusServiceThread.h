#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QThread>

namespace testsupport {

// Serves a stand-in D-Bus object from a thread and a bus connection of its own, so that the code
// under test may call it the way it calls the real service, blocking calls included, from the
// main thread.
class DBusServiceThread {
public:
    // Takes object (no parent) and serves it at path under the bus name.
    DBusServiceThread(QObject *object, const QString &name, const QString &path);
    ~DBusServiceThread();
    DBusServiceThread(const DBusServiceThread &) = delete;
    DBusServiceThread &operator=(const DBusServiceThread &) = delete;

    // Whether the name and the object are on the bus.
    bool serving() const { return serving_; }
    // The stand-in's own connection, for signals it sends.
    QDBusConnection connection() const { return connection_; }

private:
    QObject *object_;
    const QString name_;
    const QString path_;
    QThread thread_;
    QDBusConnection connection_;
    bool serving_ = false;
};

}  // namespace testsupport
