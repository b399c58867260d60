/*
 * Each time the current saved status is activated, the message set last for it is recorded; calls
 * naming any other status id are ignored, and lock_ guards all shared state.
 */
#include "PidginStandIn.h"

std::vector<QString> PidginStandIn::shown() const {
    std::lock_guard guard(lock_);
    return shown_;
}

int PidginStandIn::PurpleSavedstatusGetCurrent() {
    return kCurrentStatus;
}

void PidginStandIn::PurpleSavedstatusSetMessage(int status, const QString &message) {
    std::lock_guard guard(lock_);
    if (status == kCurrentStatus) {
        message_ = message;
    }
}

void PidginStandIn::PurpleSavedstatusActivate(int status) {
    std::lock_guard guard(lock_);
    if (status == kCurrentStatus) {
        // Activating twice with no new message records the same text twice, and activating before
        // any message is set records an empty QString.
        shown_.push_back(message_);
    }
}
