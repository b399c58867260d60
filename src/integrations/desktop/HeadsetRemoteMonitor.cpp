/*
 * Finds a headset remote among the kernel's evdev input devices and turns its button presses into
 * small action codes. probe opens each eventN device in turn and accepts the first whose key bits
 * include play/pause, next and previous and whose name reads like a headset's. A monitor opens and
 * grabs its device in start and lets it go in stop; these run from the tracker's primary and
 * secondary blocks, and stop also runs on end of input and in the destructor. While it is open, a
 * socket notifier drives readAvailable, which decodes raw input_event records and passes presses
 * through codeForKey to the handler.
 */
#include "integrations/desktop/HeadsetRemoteMonitor.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "integrations/desktop/FrontApplicationTracker.h"

namespace desktop {

namespace {

// Matched as substrings of the lowercased device name.
constexpr std::array<std::string_view, 7> kHeadsetWords = {
    "headset", "headphone", "earphone", "earbud", "hands-free", "handsfree", "avrcp"};

// The bits are packed into unsigned long words, as EVIOCGBIT fills them; a bit past the array
// reads as false. With 64-bit words, bit 130 is bit 2 of word 2.
bool hasBit(const std::vector<unsigned long> &bits, unsigned bit) {
    constexpr unsigned kBitsPerWord = sizeof(unsigned long) * 8;
    return bit / kBitsPerWord < bits.size() &&
           (bits[bit / kBitsPerWord] >> (bit % kBitsPerWord)) & 1;
}

bool isHeadsetRemote(int fd) {
    // One bit for each key code from 0 to KEY_MAX.
    std::vector<unsigned long> keys((KEY_MAX / (sizeof(unsigned long) * 8)) + 1);
    if (::ioctl(fd, EVIOCGBIT(EV_KEY, keys.size() * sizeof(unsigned long)), keys.data()) < 0) {
        return false;
    }
    // All three keys are needed; a keyboard with media keys also passes here, so the name decides.
    for (const unsigned key : {KEY_PLAYPAUSE, KEY_NEXTSONG, KEY_PREVIOUSSONG}) {
        if (!hasBit(keys, key)) {
            return false;
        }
    }
    // Zero-filled and one byte short of the buffer, so a truncated name still ends in NUL.
    std::array<char, 256> name{};
    if (::ioctl(fd, EVIOCGNAME(name.size() - 1), name.data()) < 0) {
        return false;
    }
    return HeadsetRemoteMonitor::isHeadsetName(name.data());
}

}  // namespace

std::optional<std::string> HeadsetRemoteMonitor::probe(const std::string &folder) {
    std::error_code error;
    std::vector<std::string> devices;
    // The error_code form yields no entries for a missing or unreadable folder instead of
    // throwing.
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("event")) {
            devices.push_back(entry.path().string());
        }
    }
    // eventN in the kernel's order, so the same headset is found each time.
    std::sort(devices.begin(), devices.end(), [](const std::string &a, const std::string &b) {
        // Length first, so event10 comes after event9; plain string order would put it before
        // event2.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string &device : devices) {
        // Non-blocking, so a device that does not answer cannot stall the scan; each one is closed
        // after its check.
        const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const bool found = isHeadsetRemote(fd);
        ::close(fd);
        if (found) {
            return device;
        }
    }
    return std::nullopt;
}

// Case-insensitive: "BT Headset AVRCP" lowercases to a name that contains "headset".
bool HeadsetRemoteMonitor::isHeadsetName(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(kHeadsetWords.begin(), kHeadsetWords.end(), [&lower](std::string_view word) {
        return lower.find(word) != std::string::npos;
    });
}

std::optional<uint32_t> HeadsetRemoteMonitor::codeForKey(uint16_t key) {
    switch (key) {
        case KEY_PLAYPAUSE:
        case KEY_MEDIA:  // the single button of a wired headset
            return 0;
        case KEY_NEXTSONG:
            return 1;
        case KEY_PREVIOUSSONG:
            return 2;
        case KEY_VOLUMEUP:
            return 3;
        case KEY_VOLUMEDOWN:
            return 4;
        default:
            return std::nullopt;
    }
}

HeadsetRemoteMonitor::HeadsetRemoteMonitor(FrontApplicationTracker &tracker, std::string devicePath)
    : devicePath_(std::move(devicePath)) {
    tracker.addPrimaryBlock([this] { start(); });
    tracker.addSecondaryBlock([this] { stop(); });
}

HeadsetRemoteMonitor::~HeadsetRemoteMonitor() {
    stop();
}

void HeadsetRemoteMonitor::setHandler(Handler handler) {
    handler_ = std::move(handler);
}

void HeadsetRemoteMonitor::start() {
    // Already open: a second primary block changes nothing.
    if (fd_ >= 0) {
        return;
    }
    fd_ = ::open(devicePath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A device that cannot be opened leaves the monitor stopped until the next primary block tries
    // again.
    if (fd_ < 0) {
        return;
    }
    // Taken from the desktop, so a press does not also reach the player the desktop picks. When
    // another program holds the device already, its events are still read.
    ::ioctl(fd_, EVIOCGRAB, 1);
    // Bytes left from an earlier session would misalign the first event.
    pending_.clear();
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this,
            &HeadsetRemoteMonitor::readAvailable);
}

void HeadsetRemoteMonitor::stop() {
    if (fd_ < 0) {
        return;
    }
    // The notifier goes before its descriptor is closed.
    notifier_.reset();
    ::ioctl(fd_, EVIOCGRAB, 0);
    ::close(fd_);
    fd_ = -1;
}

void HeadsetRemoteMonitor::readAvailable() {
    // Room for 64 whole events.
    std::array<char, 64 * sizeof(input_event)> buffer;
    for (;;) {
        // Reads until EAGAIN, so one notification drains everything queued.
        const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (count <= 0) {
            // Unplugged (ENODEV) or closed: nothing more will come.
            stop();
            return;
        }
        // pending_ keeps a read that ended inside an event: with 24-byte events, a 30-byte read
        // handles one event and keeps 6 bytes.
        pending_.append(buffer.data(), static_cast<size_t>(count));
        size_t used = 0;
        while (pending_.size() - used >= sizeof(input_event)) {
            input_event event;
            std::memcpy(&event, pending_.data() + used, sizeof(event));
            used += sizeof(event);
            // Value 1 is a press; 0 a release and 2 the key held.
            if (event.type != EV_KEY || event.value != 1) {
                continue;
            }
            if (const std::optional<uint32_t> code = codeForKey(event.code); code && handler_) {
                // Only presses get here, so pressed is always true and repeat always false.
                handler_(*code, true, false);
                // The handler may have stopped the monitor.
                if (fd_ < 0) {
                    return;
                }
            }
        }
        // Drops only whole events; a partial one waits for the next read.
        pending_.erase(0, used);
    }
}

}  // namespace desktop
