#pragma once

#include <string>

#include "platform/Result.h"

namespace ui {

// Starting at login: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/orvella.desktop, that
// starts this program. The entry is the only record of the choice; nothing is kept elsewhere.
// Main thread.
class OVLoginItemManager {
public:
    // program: the executable the entry starts.
    explicit OVLoginItemManager(std::string program);

    // Present when the entry exists, is not hidden, and starts this program.
    bool isPresent() const;
    // Writes the entry, or removes it; a folder that add() had to make goes again with the
    // entry, so that toggling twice leaves the user's folders as they were.
    platform::Status add();
    platform::Status remove();

    std::string entryPath() const;

private:
    const std::string program_;
    bool madeFolder_ = false;
};

}  // namespace ui
