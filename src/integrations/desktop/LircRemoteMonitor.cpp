/*
 * Reads remote-control buttons from lircd over its Unix stream socket and reports them as action
 * codes. Listening needs both enable() and this program being the most recent player: the
 * tracker's blocks set secondary_ and start or stop listening. startListening connects, and a
 * failed connect or a lost daemon starts the retry timer, which calls connectToDaemon again.
 * readAvailable splits the byte stream into lines and drops overlong ones; handleLine parses each
 * line into a button name, which codeForButton maps to codes 0 to 5, and passes press or release
 * and the repeat flag to the handler.
 */
#include "integrations/desktop/LircRemoteMonitor.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "integrations/desktop/FrontApplicationTracker.h"

namespace desktop {

namespace {

struct Button {
    std::string_view name;
    uint32_t code;
};

// Names from the kernel's input key names, which lircd's remote files use.
constexpr std::array<Button, 18> kButtons = {{
    {"KEY_PLAY", 0},
    {"KEY_PLAYPAUSE", 0},
    {"KEY_PAUSE", 0},
    {"KEY_NEXT", 1},
    {"KEY_NEXTSONG", 1},
    {"KEY_FASTFORWARD", 1},
    {"KEY_FORWARD", 1},
    {"KEY_RIGHT", 1},
    {"KEY_PREVIOUS", 2},
    {"KEY_PREVIOUSSONG", 2},
    {"KEY_REWIND", 2},
    {"KEY_BACK", 2},
    {"KEY_LEFT", 2},
    {"KEY_VOLUMEUP", 3},
    {"KEY_UP", 3},
    {"KEY_VOLUMEDOWN", 4},
    {"KEY_DOWN", 4},
    {"KEY_MENU", 5},
}};

// lircd started with --release tells a release as the button's name with this suffix.
constexpr std::string_view kReleaseSuffix = "_UP";

// Splits off the first space- or tab-separated field and advances line past it: "  a b" gives "a"
// and leaves " b"; a blank rest gives an empty field.
std::string_view nextField(std::string_view &line) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    // With no separator left, find_first_of returns npos and the field runs to the end.
    const size_t end = std::min(line.find_first_of(" \t"), line.size());
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end);
    return field;
}

}  // namespace

LircRemoteMonitor::LircRemoteMonitor(FrontApplicationTracker &tracker, std::string socketPath,
                                     std::chrono::milliseconds retryInterval)
    : socketPath_(std::move(socketPath)) {
    retry_.setInterval(retryInterval);
    connect(&retry_, &QTimer::timeout, this, &LircRemoteMonitor::connectToDaemon);
    // Connects only when enabled; otherwise it only records that this program is in front again.
    tracker.addPrimaryBlock([this] {
        secondary_ = false;
        if (enabled_) {
            startListening();
        }
    });
    // enabled_ stays set, so the next primary block resumes listening.
    tracker.addSecondaryBlock([this] {
        secondary_ = true;
        stopListening();
    });
}

LircRemoteMonitor::~LircRemoteMonitor() {
    closeConnection();
}

std::optional<uint32_t> LircRemoteMonitor::codeForButton(std::string_view name) {
    for (const Button &button : kButtons) {
        if (button.name == name) {
            return button.code;
        }
    }
    return std::nullopt;
}

void LircRemoteMonitor::setKeyActionCallback(Handler handler) {
    handler_ = std::move(handler);
}

void LircRemoteMonitor::enable() {
    if (enabled_) {
        return;
    }
    enabled_ = true;
    // Another player in front keeps the remote until this program is the most recent again.
    if (!secondary_) {
        startListening();
    }
}

void LircRemoteMonitor::disable() {
    if (!enabled_) {
        return;
    }
    enabled_ = false;
    stopListening();
}

void LircRemoteMonitor::startListening() {
    // Keeps a second call from opening a second connection.
    if (listening_) {
        return;
    }
    listening_ = true;
    connectToDaemon();
}

void LircRemoteMonitor::stopListening() {
    // Cleared first so a pending retry tick or a later read does not reconnect.
    listening_ = false;
    retry_.stop();
    closeConnection();
}

void LircRemoteMonitor::connectToDaemon() {
    // A retry tick while stopped or already connected does nothing.
    if (!listening_ || fd_ >= 0) {
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its NUL must fit in sun_path; a longer path never connects and is not retried.
    if (socketPath_.size() >= sizeof(address.sun_path)) {
        return;
    }
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        // A QTimer repeats unless made single-shot, so the attempts go on until one connects or
        // listening stops.
        retry_.start();
        return;
    }
    // A local stream socket connects at once or not at all.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        retry_.start();
        return;
    }
    retry_.stop();
    fd_ = fd;
    // A new connection starts a new line stream.
    pending_.clear();
    discarding_ = false;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &LircRemoteMonitor::readAvailable);
}

void LircRemoteMonitor::closeConnection() {
    notifier_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void LircRemoteMonitor::readAvailable() {
    std::array<char, 1024> buffer;
    for (;;) {
        const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        // Zero is end of stream; any other error is handled the same.
        if (count <= 0) {
            // lircd went away; it may come back.
            closeConnection();
            if (listening_) {
                retry_.start();
            }
            return;
        }
        // One read may hold several lines, or end inside a line.
        std::string_view data(buffer.data(), static_cast<size_t>(count));
        while (!data.empty()) {
            const size_t end = data.find('\n');
            const std::string_view piece = data.substr(0, end);
            if (!discarding_) {
                pending_.append(piece);
                // A line over kMaximumLineLength is dropped as a whole: discarding_ carries across
                // reads until its newline.
                if (pending_.size() > kMaximumLineLength) {
                    pending_.clear();
                    discarding_ = true;
                }
            }
            // No newline yet: the partial line waits in pending_ for the next read.
            if (end == std::string_view::npos) {
                break;
            }
            data.remove_prefix(end + 1);
            if (!discarding_) {
                // pending_ is cleared after the move so it is a known empty string again.
                const std::string line = std::move(pending_);
                pending_.clear();
                handleLine(line);
                // The handler may have stopped the listening.
                if (fd_ < 0) {
                    return;
                }
            }
            // The newline ends any discarded line, so the following line is read normally.
            discarding_ = false;
        }
    }
}

void LircRemoteMonitor::handleLine(std::string_view line) {
    // "<code> <repeat count> <button> <remote>", the numbers in hexadecimal; anything else
    // (a reply to a command, a broadcast such as SIGHUP) is not a button.
    const std::string_view code = nextField(line);
    const std::string_view repeatField = nextField(line);
    std::string_view button = nextField(line);
    const std::string_view remote = nextField(line);
    // A line with fewer than four fields is not a button.
    if (code.empty() || remote.empty()) {
        return;
    }
    uint64_t repeatCount = 0;
    // The whole repeat field must be hexadecimal: "00" is a first press, "01" a repeat, and "0x"
    // rejects the line.
    auto [end, error] = std::from_chars(repeatField.data(), repeatField.data() + repeatField.size(),
                                        repeatCount, 16);
    if (error != std::errc() || end != repeatField.data() + repeatField.size()) {
        return;
    }
    bool pressed = true;
    std::optional<uint32_t> action = codeForButton(button);
    // "KEY_PLAY_UP" is not in the table, so the suffix is stripped, and "KEY_PLAY" gives code 0 as
    // a release.
    if (!action && button.ends_with(kReleaseSuffix)) {
        button.remove_suffix(kReleaseSuffix.size());
        action = codeForButton(button);
        pressed = false;
    }
    if (action && handler_) {
        // Any repeat count above zero marks the event as a held-button repeat.
        handler_(*action, pressed, repeatCount > 0);
    }
}

}  // namespace desktop
