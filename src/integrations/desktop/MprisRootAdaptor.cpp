#include "integrations/desktop/MprisRootAdaptor.h"

#include "integrations/desktop/CoreMprisPlayer.h"

// The player is the QObject parent, so it owns the adaptor.
MprisRootAdaptor::MprisRootAdaptor(CoreMprisPlayer &player)
    : QDBusAbstractAdaptor(&player), player_(player) {}

void MprisRootAdaptor::Raise() {
    player_.raise();
}
