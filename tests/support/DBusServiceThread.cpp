/*
 * Serves a QObject over D-Bus from a dedicated thread with its own named session-bus connection.
 * Registration and teardown run inside that thread through blocking queued calls, so the
 * constructor and destructor each wait until the object's thread has finished the step.
 */
#include "support/DBusServiceThread.h"

#include <QMetaObject>

namespace testsupport {

namespace {

QString connectionName(const QString &name) {
    // The counter keeps every connection name in the process distinct, since connectToBus hands
    // back an existing connection of the same name.
    static int count = 0;
    return QStringLiteral("stand-in-%1-%2").arg(name).arg(++count);
}

}  // namespace

DBusServiceThread::DBusServiceThread(QObject *object, const QString &name, const QString &path)
    : object_(object),
      name_(name),
      path_(path),
      connection_(
          QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName(name))) {
    // The thread must be running before the blocking invocation below, or that call would wait on
    // a thread with no event loop.
    thread_.start();
    object_->moveToThread(&thread_);
    // In the object's thread: registering gives the object helpers of its own.
    QMetaObject::invokeMethod(
        object_,
        [this] {
            // serving_ is true only if all three steps succeed; && stops at the first failure, so
            // a failed object registration never claims the name.
            serving_ =
                connection_.isConnected() &&
                connection_.registerObject(path_, object_, QDBusConnection::ExportAllContents) &&
                connection_.registerService(name_);
        },
        Qt::BlockingQueuedConnection);
}

DBusServiceThread::~DBusServiceThread() {
    QMetaObject::invokeMethod(
        object_,
        [this] {
            connection_.unregisterService(name_);
            connection_.unregisterObject(path_);
            // The object is deleted in its own thread while that thread still runs its loop.
            delete object_;
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    // The connection is dropped only after the thread has finished and nothing in it uses the
    // connection.
    QDBusConnection::disconnectFromBus(connection_.name());
}

}  // namespace testsupport
