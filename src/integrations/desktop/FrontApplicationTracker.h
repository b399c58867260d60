#pragma once

#include <sys/types.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QObject>
#include <QSocketNotifier>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/desktop/XcbConnection.h"

namespace desktop {

// Which media player the user used last, so that the media keys and the remotes belong to that
// one. It follows the desktop's active window (_NET_ACTIVE_WINDOW on the root window) to its
// process (_NET_WM_PID) and keeps the known players among them, most recent first; a player
// that exits leaves the list, and when no other player is left this program is the most recent
// again. Whenever the most recent player changes between this program and another, the primary or
// the secondary blocks run.
//
// Main thread. The objects that add blocks go away before the tracker.
class FrontApplicationTracker : public QObject {
public:
    using Block = std::function<void()>;

    // Process names (/proc/PID/comm, or a program name on the command line) of the media players
    // that take the media keys.
    static constexpr std::array<std::string_view, 12> kMediaApplications = {
        "orvella",   "spotify", "vlc",   "rhythmbox", "strawberry", "clementine",
        "audacious", "mpv",     "totem", "elisa",     "lollypop",   "amarok"};

    // connection may be null (no X server): then only claimFront() feeds the list. ownProcess
    // is this program, whatever its process name.
    explicit FrontApplicationTracker(XcbConnection *connection, pid_t ownProcess = ::getpid());
    ~FrontApplicationTracker() override;

    void addPrimaryBlock(Block block);
    void addSecondaryBlock(Block block);
    // This program becomes the most recent player (its status menu opened).
    void claimFront();

    // Most recent first.
    std::vector<pid_t> recent() const;
    // Whether this program is the most recent player; empty until a player was seen in front.
    std::optional<bool> isPrimary() const { return primary_; }

private:
    struct Player {
        pid_t process;
        int exitFd;  // a pidfd, readable once the process is gone; -1 when the kernel has none
        std::unique_ptr<QSocketNotifier> exitWatch;
    };

    void handleEvent(const xcb_generic_event_t &event);
    void activeWindowChanged();
    void frontSwitched(pid_t process);
    void terminated(pid_t process);
    // Players whose process could not be watched are checked here instead.
    void dropExited();
    void evaluate();
    bool isMediaApplication(pid_t process) const;
    static void closePlayer(Player &player);

    XcbConnection *connection_;               // not owned, outlives the tracker; may be null
    XcbConnection::ListenerId listener_ = 0;  // on connection_, when there is one
    const pid_t ownProcess_;
    std::vector<Player> recent_;
    std::optional<bool> primary_;
    std::vector<Block> primaryBlocks_;
    std::vector<Block> secondaryBlocks_;
    xcb_atom_t activeWindowAtom_ = XCB_ATOM_NONE;
    xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
};

}  // namespace desktop
