/*
 * Follows the desktop's active window to its process and keeps the media players among those
 * processes in a most-recent-first list; whenever the front of that list switches between this
 * program and another player, it runs the primary or the secondary blocks. A root-window property
 * event leads to activeWindowChanged, which reads _NET_ACTIVE_WINDOW and then that window's
 * _NET_WM_PID, filters the process by name, and hands it to frontSwitched, which moves or inserts
 * it and calls evaluate. A player's exit is noticed through a pidfd notifier that calls
 * terminated, or, where no pidfd could be opened, by the kill probe in dropExited on each
 * evaluate. claimFront enters this program through the same path.
 */
#include "integrations/desktop/FrontApplicationTracker.h"

#include <signal.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "integrations/desktop/XcbConnection.h"

namespace desktop {

namespace {

// The names a process goes by: its kernel name, then the program names of its first two
// arguments, since a player written in a scripting language runs as "python3 /usr/bin/player".
std::vector<std::string> processNames(pid_t process) {
    // names starts with one empty entry that comm fills; a process that is gone or unreadable
    // leaves it empty, and no listed player name is empty.
    const std::string folder = "/proc/" + std::to_string(process);
    std::vector<std::string> names(1);
    std::ifstream comm(folder + "/comm");
    std::getline(comm, names.front());
    std::ifstream commandLine(folder + "/cmdline");
    std::string argument;
    // cmdline separates arguments with NUL bytes. "python3 /usr/bin/player" gives "python3" and
    // "player"; with no '/', rfind's npos plus one wraps to 0 and the whole argument is kept.
    for (int i = 0; i < 2 && std::getline(commandLine, argument, '\0'); ++i) {
        names.push_back(argument.substr(argument.rfind('/') + 1));
    }
    return names;
}

// A window property of one 32-bit item, if the window has it.
std::optional<uint32_t> cardinalProperty(xcb_connection_t *connection, xcb_window_t window,
                                         xcb_atom_t property, xcb_atom_t type) {
    // Asks for one 32-bit item at offset 0 without deleting the property, and waits for the
    // answer; an error gives a null reply.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 1), nullptr);
    if (!reply) {
        return std::nullopt;
    }
    std::optional<uint32_t> value;
    // A property of another type or format, or an empty one, counts as absent.
    if (reply->type == type && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        value = *static_cast<const uint32_t *>(xcb_get_property_value(reply));
    }
    // xcb allocates replies with malloc, so they are released with free.
    std::free(reply);
    return value;
}

}  // namespace

FrontApplicationTracker::FrontApplicationTracker(XcbConnection *connection, pid_t ownProcess)
    : connection_(connection), ownProcess_(ownProcess) {
    // Without an X server no atoms are looked up and no events arrive.
    if (!connection_) {
        return;
    }
    activeWindowAtom_ = connection_->atom("_NET_ACTIVE_WINDOW");
    pidAtom_ = connection_->atom("_NET_WM_PID");
    // Other clients may listen on the root window too; this only adds this connection's mask.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // PROPERTY_CHANGE on the root window is what delivers _NET_ACTIVE_WINDOW changes; the flush
    // sends the request now rather than with the next one.
    xcb_change_window_attributes(connection_->get(), connection_->root(), XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_->get());
    listener_ =
        connection_->addListener([this](const xcb_generic_event_t &event) { handleEvent(event); });
}

FrontApplicationTracker::~FrontApplicationTracker() {
    if (connection_) {
        // Removed first, so the connection calls no handler on this tracker once it is gone.
        connection_->removeListener(listener_);
    }
    for (Player &player : recent_) {
        closePlayer(player);
    }
}

void FrontApplicationTracker::addPrimaryBlock(Block block) {
    primaryBlocks_.push_back(std::move(block));
}

void FrontApplicationTracker::addSecondaryBlock(Block block) {
    secondaryBlocks_.push_back(std::move(block));
}

void FrontApplicationTracker::claimFront() {
    // Goes through the same path as a window switch, so the blocks run if the front changes.
    frontSwitched(ownProcess_);
}

std::vector<pid_t> FrontApplicationTracker::recent() const {
    std::vector<pid_t> processes;
    for (const Player &player : recent_) {
        processes.push_back(player.process);
    }
    return processes;
}

void FrontApplicationTracker::handleEvent(const xcb_generic_event_t &event) {
    // The top bit marks an event sent by another client; masking it treats such events the same.
    if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) {
        return;
    }
    const auto &change = reinterpret_cast<const xcb_property_notify_event_t &>(event);
    if (change.window == connection_->root() && change.atom == activeWindowAtom_ &&
        change.state == XCB_PROPERTY_NEW_VALUE) {
        activeWindowChanged();
    }
}

void FrontApplicationTracker::activeWindowChanged() {
    xcb_connection_t *connection = connection_->get();
    const std::optional<uint32_t> window =
        cardinalProperty(connection, connection_->root(), activeWindowAtom_, XCB_ATOM_WINDOW);
    std::optional<uint32_t> process;
    if (window && *window != XCB_WINDOW_NONE) {
        process = cardinalProperty(connection, *window, pidAtom_, XCB_ATOM_CARDINAL);
    }
    connection_->dispatchSoon();
    // A missing PID, PID 0 or a program that is no player leaves the list as it is, so focusing a
    // terminal keeps the last player in front.
    if (process && *process > 0 && isMediaApplication(static_cast<pid_t>(*process))) {
        frontSwitched(static_cast<pid_t>(*process));
    }
}

bool FrontApplicationTracker::isMediaApplication(pid_t process) const {
    // This program counts whatever its process name.
    if (process == ownProcess_) {
        return true;
    }
    for (const std::string &name : processNames(process)) {
        if (std::find(kMediaApplications.begin(), kMediaApplications.end(), name) !=
            kMediaApplications.end()) {
            return true;
        }
    }
    return false;
}

void FrontApplicationTracker::frontSwitched(pid_t process) {
    auto found = std::find_if(recent_.begin(), recent_.end(), [process](const Player &player) {
        return player.process == process;
    });
    if (found != recent_.end()) {
        // Moves the found player to the front and keeps the others' order: [A, B, C] with C in
        // front becomes [C, A, B].
        std::rotate(recent_.begin(), found, found + 1);
    } else {
        // exitFd stays -1 when no pidfd can be opened; dropExited then checks the process instead.
        Player player{process, -1, nullptr};
        // This program outlives its own list; other players are watched for their exit.
        if (process != ownProcess_) {
#ifdef SYS_pidfd_open
            // Fails with -1 on a kernel without pidfd_open or for a process already gone.
            player.exitFd = static_cast<int>(::syscall(SYS_pidfd_open, process, 0));
#endif
            if (player.exitFd >= 0) {
                // A pidfd turns readable once its process has exited.
                player.exitWatch =
                    std::make_unique<QSocketNotifier>(player.exitFd, QSocketNotifier::Read);
                connect(player.exitWatch.get(), &QSocketNotifier::activated, this,
                        [this, process] { terminated(process); });
            }
        }
        recent_.insert(recent_.begin(), std::move(player));
    }
    evaluate();
}

void FrontApplicationTracker::terminated(pid_t process) {
    auto found = std::find_if(recent_.begin(), recent_.end(), [process](const Player &player) {
        return player.process == process;
    });
    if (found == recent_.end()) {
        return;
    }
    // exitFd is a plain descriptor, so it is closed by hand before erase destroys the Player.
    closePlayer(*found);
    recent_.erase(found);
    evaluate();
}

void FrontApplicationTracker::dropExited() {
    std::erase_if(recent_, [this](Player &player) {
        if (player.exitFd >= 0 || player.process == ownProcess_ || ::kill(player.process, 0) == 0 ||
            errno != ESRCH) {
            return false;
        }
        closePlayer(player);
        return true;
    });
}

void FrontApplicationTracker::evaluate() {
    dropExited();
    // Until a player has been seen, isPrimary() stays empty and no block runs.
    if (recent_.empty() && !primary_) {
        return;
    }
    // Once the last other player has quit, nobody else wants the keys.
    const bool primary = recent_.empty() || recent_.front().process == ownProcess_;
    // Blocks run only on a change: a switch from one other player to another keeps primary false
    // and runs nothing.
    if (primary_ == primary) {
        return;
    }
    primary_ = primary;
    // Copies: a block may add blocks.
    const std::vector<Block> blocks = primary ? primaryBlocks_ : secondaryBlocks_;
    for (const Block &block : blocks) {
        block();
    }
}

void FrontApplicationTracker::closePlayer(Player &player) {
    // The notifier goes before its descriptor is closed, so it never watches a closed or reused
    // descriptor.
    player.exitWatch.reset();
    if (player.exitFd >= 0) {
        ::close(player.exitFd);
        player.exitFd = -1;
    }
}

}  // namespace desktop
