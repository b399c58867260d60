#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace desktop {

class FrontApplicationTracker;

// The buttons of a headset's remote: the headset's consumer-control input device, taken for this
// program alone (EVIOCGRAB) while it is the most recent media player and let go while another
// one is. Presses give codes 0 play/pause, 1 next, 2 previous, 3 volume up, 4 volume down;
// releases and held-key repeats give nothing. A device that cannot be opened or goes away
// produces nothing.
//
// Main thread.
class HeadsetRemoteMonitor : public QObject {
public:
    using Handler = std::function<void(uint32_t code, bool pressed, bool repeat)>;

    // The first event device in folder with play/pause, next and previous keys and a
    // headset's name; empty when there is none or none may be read.
    static std::optional<std::string> probe(const std::string &folder = "/dev/input");
    // Whether a device name is a headset's (or a Bluetooth audio remote's).
    static bool isHeadsetName(std::string_view name);
    // The code of an input key code, if it is a headset button.
    static std::optional<uint32_t> codeForKey(uint16_t key);

    // devicePath is what probe() found; the tracker outlives the monitor. Stays stopped until
    // the tracker first finds this program the most recent player.
    HeadsetRemoteMonitor(FrontApplicationTracker &tracker, std::string devicePath);
    ~HeadsetRemoteMonitor() override;

    void setHandler(Handler handler);
    bool isRunning() const { return fd_ >= 0; }

private:
    void start();
    void stop();
    void readAvailable();

    const std::string devicePath_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::string pending_;  // the start of an event not yet read whole
    Handler handler_;
};

}  // namespace desktop
