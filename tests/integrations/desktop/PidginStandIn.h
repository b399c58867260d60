#pragma once

#include <QObject>
#include <QString>

#include <mutex>
#include <vector>

// Pidgin's saved-status calls, enough to set the status message: records the message of every
// status activated. Served from its own thread; the accessor may be called from any thread.
class PidginStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "im.pidgin.purple.PurpleInterface")

public:
    static constexpr const char *kName = "im.pidgin.purple.PurpleService";
    static constexpr const char *kPath = "/im/pidgin/purple/PurpleObject";
    static constexpr int kCurrentStatus = 7;

    // The messages shown, in the order they were activated.
    std::vector<QString> shown() const;

public slots:
    int PurpleSavedstatusGetCurrent();
    void PurpleSavedstatusSetMessage(int status, const QString &message);
    void PurpleSavedstatusActivate(int status);

private:
    mutable std::mutex lock_;
    QString message_;             // guarded by lock_: the current status's message
    std::vector<QString> shown_;  // guarded by lock_
};
